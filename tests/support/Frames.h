// M-Bus frames and the mode-4 cipher as the tests build and read them,
// written here apart from the tool's own encoders.
#pragma once
#include <cstdint>

#include <gtest/gtest.h>

#include "Bytes.h"

// 68 L L 68 C A data CS 16, the checksum summed here.
Bytes long_frame(uint8_t c, uint8_t a, const Bytes& data);
// L = 255 with a valid checksum: the longest long frame, 261 bytes.
Bytes longest_long_frame();
// A complete long frame: 68 L L 68, L bytes, their 8-bit sum, 16.
::testing::AssertionResult well_formed(const Bytes& frame);

// AES-128-CBC with a zero IV under a 16-byte key, straight from the block
// cipher; a tail short of a block is left as it is.
Bytes cbc_encrypt(const Bytes& key, Bytes data);
Bytes cbc_decrypt(const Bytes& key, Bytes data);

// What the tool's parser makes of the bytes: its first result other than
// "in progress" and the frame it holds then. The parser is reset after.
struct ToolParse {
    int result;
    Bytes frame;
};
ToolParse tool_parse(const Bytes& wire);
// Feeds every byte to the tool's parser as the poll loop does and leaves the
// frame in its buffer for the dispatcher; true for a good long frame.
bool parse_long_frame(const Bytes& frame);

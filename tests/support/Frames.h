// M-Bus frames and the mode-4 cipher as the tests build and read them,
// written here apart from the tool's own encoders.
#pragma once
#include <cstdint>
#include <string>
#include <ctime>

#include <gtest/gtest.h>

#include "Bytes.h"

// 68 L L 68 C A data CS 16, the checksum summed here.
Bytes long_frame(uint8_t c, uint8_t a, const Bytes& data);
// L = 255 with a valid checksum: the longest long frame, 261 bytes.
Bytes longest_long_frame();
// A meter's RSP_UD from `a`: CI 0x72, the data header (ID 12345678, KAM,
// version 1, `medium`, access number 1, status and configuration word 0),
// then `records` from frame byte 19 on.
Bytes rsp_ud(uint8_t a, uint8_t medium, const Bytes& records);
// The date and time record 06 6D (type I) as EN 13757-3 lays it out, the
// year from 2000 split over the day and month bytes, no day of the week.
Bytes date_time_record(int year, int month, int day, int hour, int minute, int second);
// The same record of the moment `when` in local time: what a meter whose
// clock was set to that moment answers.
Bytes present_record(time_t when);
// A telegram the radio stick overheard and forwards from 0xFB: the meter's
// address at frame bytes 7 to 14 (manufacturer 2324, the four bytes of `id`
// in radio order, version 2B, medium 07), the radio header, then `data`.
Bytes forwarded(const Bytes& id, const Bytes& data = {0x0C, 0x13, 0x34, 0x12, 0x00, 0x00});
// An answer of the radio stick itself (RSP_UD from 0xFB, medium 0x0E):
// its 0x0F, `code` and the payload.
Bytes stick_answer(uint8_t code, const Bytes& payload = {});
// The stick's version answer (0x93) carrying `text` and its terminating zero.
Bytes version_answer(const std::string& text);
// A complete long frame: 68 L L 68, L bytes, their 8-bit sum, 16.
::testing::AssertionResult well_formed(const Bytes& frame);

// AES-128-CBC with a zero IV under a 16-byte key, straight from the block
// cipher; a tail short of a block is left as it is.
Bytes cbc_encrypt(const Bytes& key, Bytes data);
Bytes cbc_decrypt(const Bytes& key, Bytes data);
// The key 00 01 .. 0F as the tests type it into a key field.
constexpr const char* kCountingKeyText = "000102030405060708090a0b0c0d0e0f";
// A request's blocks as the Dongle reads them when kCountingKeyText was
// typed into the key field.
Bytes decrypt_cbc(const Bytes& data);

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

// A request to the Dongle (SND_UD to 0xFB) as the tool's own frame builder
// makes it from `data` (CI onwards); the parser is reset after.
Bytes tool_request(const Bytes& data);

// CRC-16/MODBUS bit by bit (reflected polynomial 0xA001 from 0xFFFF),
// written apart from the tool's own.
uint16_t modbus_crc(const Bytes& data);

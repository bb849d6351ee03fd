// The "Convert" page's calculator: how its input text becomes bytes and how
// its results are written. Pure functions; the page's handlers are members
// of the window.
#pragma once
#include <cstdint>
#include <string>

// The counts handed to the cipher, the CRC and the checksum are 8 bits wide;
// the cipher takes whole blocks only.
#define CONVERTER_AES_LIMIT 240
#define CONVERTER_SUM_LIMIT 255
#define CONVERTER_MAX_BYTES 255
#define CONVERTER_KEY_DIGITS 32
#define CONVERTER_LINE_BYTES 32

// Drops line feeds, carriage returns, "0x" (lower-case x only) and blanks,
// in that order; every other character stays and reads as a digit.
std::string converter_clean(const std::string& text);
// True when the text begins with 32 hex digits, the 16 bytes of a key or IV.
bool converter_key_text(const char* text);
// "XX " per byte, a line feed after every 32nd.
std::string converter_hex_lines(const uint8_t* bytes, unsigned n);

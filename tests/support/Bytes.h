// Byte strings as the tests write, compare and print them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// "68 0A 0F " : each byte in upper case with its blank, for failure messages
// and expected trace texts.
std::string hex(const Bytes& bytes);
// "0C 13 34" or "0C1334" -> bytes; anything but runs of hex-digit pairs
// between blanks fails the running test.
Bytes from_hex(const std::string& text);
// The text's characters as bytes, without a terminating zero: a zero inside
// the text (a "..."s literal) stays.
Bytes text_bytes(const std::string& text);

// Bytes [from, to), both cut to the size: a short frame gives a short slice
// for the comparison to show, not a crash.
Bytes slice(const Bytes& b, size_t from, size_t to);
Bytes cat(Bytes a, const Bytes& b);
Bytes cat(std::initializer_list<Bytes> parts);
// As many whole copies of `unit` as fit into `most` bytes.
Bytes repeated_within(const Bytes& unit, size_t most);
// n bytes of a firmware image, from a generator, so that a block sent from
// the wrong offset or a byte lost on the way shows.
Bytes image_of(size_t n);

// The trace's dump lines: "Rx: " with upper-case bytes for what came in,
// "Tx: " with lower-case bytes for what went out, 32 bytes a line.
std::vector<std::string> rx_lines(const Bytes& bytes);
std::vector<std::string> tx_lines(const Bytes& bytes);

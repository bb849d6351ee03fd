/*
 * Byte-vector helpers for the tests: hex formatting and parsing, clamped slicing, joining,
 * repetition, a repeatable pseudo-random image, and the Rx/Tx dump lines that traces are compared
 * with.
 */
#include "Bytes.h"

#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

// Two uppercase digits and a blank for each byte, so {0x10, 0xE5} gives "10 E5 " with a trailing
// blank.
std::string hex(const Bytes& bytes)
{
    std::string out;
    for (uint8_t b : bytes) {
        char h[4];
        std::snprintf(h, sizeof h, "%02X ", b);
        out += h;
    }
    return out;
}

Bytes from_hex(const std::string& text)
{
    Bytes out;
    std::istringstream in(text);
    std::string run;
    while (in >> run) {
        // Whitespace-separated runs of even length, so "10 5B01" gives 10 5B 01; a bad run adds a
        // nonfatal failure and stops, keeping the bytes before it.
        if (run.size() % 2 != 0 || run.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            ADD_FAILURE() << '"' << run << "\" in \"" << text << "\" is no run of hex bytes";
            break;
        }
        for (size_t i = 0; i < run.size(); i += 2)
            out.push_back(static_cast<uint8_t>(std::stoul(run.substr(i, 2), nullptr, 16)));
    }
    return out;
}

Bytes text_bytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Bounds are clamped: five bytes sliced from 3 to 9 give the last two, and a from past to gives
// nothing.
Bytes slice(const Bytes& b, size_t from, size_t to)
{
    if (to > b.size())
        to = b.size();
    if (from > to)
        from = to;
    return Bytes(b.begin() + from, b.begin() + to);
}

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// As many whole copies of unit as fit in most: a 3-byte unit with most 8 gives 6 bytes; an empty
// unit gives nothing.
Bytes repeated_within(const Bytes& unit, size_t most)
{
    Bytes out;
    while (!unit.empty() && out.size() + unit.size() <= most)
        out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// The same n always gives the same bytes: a linear congruential step per byte, keeping bits 16 to
// 23.
Bytes image_of(size_t n)
{
    Bytes b(n);
    uint32_t x = 0x2545F491;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

// Thirty-two bytes per line after the prefix; no bytes give no lines.
static std::vector<std::string> dump_lines(const char* prefix, bool lower, const Bytes& bytes)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < bytes.size(); at += 32) {
        std::string line = prefix;
        for (size_t i = at; i < bytes.size() && i < at + 32; i++) {
            char pair[4];
            std::snprintf(pair, sizeof pair, lower ? "%02x " : "%02X ", bytes[i]);
            line += pair;
        }
        lines.push_back(line);
    }
    return lines;
}

// Received bytes are dumped in uppercase, sent ones in lowercase.
std::vector<std::string> rx_lines(const Bytes& bytes)
{
    return dump_lines("Rx: ", false, bytes);
}

std::vector<std::string> tx_lines(const Bytes& bytes)
{
    return dump_lines("Tx: ", true, bytes);
}

/*
 * Wire helpers for the simulated Dongle: M-Bus long and short frame builders with their 8-bit sum,
 * hex text in both directions, and AES-128-CBC over whole blocks using the TI_aes routines.
 * WireFramer keeps unfinished bytes across push() calls and cuts complete frames out of them.
 * Frames come out with their checksum verdict rather than being dropped, and every byte it
 * discards is counted for takeSkipped().
 */
#include "SimWire.h"

#include <cstdio>
#include <cstring>

#include "TI_aes.h"

namespace sim {

uint8_t wire_checksum(const uint8_t* bytes, size_t n)
{
    unsigned sum = 0;
    for (size_t i = 0; i < n; i++)
        sum += bytes[i];
    return static_cast<uint8_t>(sum & 0xFF);
}

Bytes wire_long_frame(uint8_t control, uint8_t address, const Bytes& data)
{
    // L counts C and A as well as the data, so 253 data bytes give L = 255, the most one byte
    // holds. Longer data returns an empty frame. For example, 3 data bytes give L = 5 and an
    // 11-byte frame.
    if (data.size() > 253)
        return Bytes();
    const uint8_t l = static_cast<uint8_t>(data.size() + 2);
    Bytes frame = {SIM_FRAME_LONG_START, l, l, SIM_FRAME_LONG_START, control, address};
    frame.insert(frame.end(), data.begin(), data.end());
    // The sum covers the L bytes starting at C.
    frame.push_back(wire_checksum(frame.data() + 4, l));
    frame.push_back(SIM_FRAME_STOP);
    return frame;
}

Bytes wire_short_frame(uint8_t control, uint8_t address)
{
    return {SIM_FRAME_SHORT_START, control, address, static_cast<uint8_t>(control + address), SIM_FRAME_STOP};
}

std::string wire_hex(const Bytes& bytes)
{
    std::string out;
    out.reserve(bytes.size() * 3);
    for (size_t i = 0; i < bytes.size(); i++) {
        char pair[4];
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", bytes[i]);
        out += pair;
    }
    return out;
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Blanks may sit between pairs but not inside one. A lone trailing digit or a non-hex character
// fails and leaves *out untouched. Empty text yields no bytes and true.
bool wire_parse_hex(const std::string& text, Bytes* out)
{
    Bytes bytes;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            i++;
            continue;
        }
        if (i + 1 >= text.size())
            return false;
        const int high = hex_digit(text[i]);
        const int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
        i += 2;
    }
    *out = bytes;
    return true;
}

void wire_cbc_encrypt(const uint8_t* key, uint8_t* data, size_t n)
{
    uint8_t schedule[AES_KEY_SCHEDULE_SIZE];
    TI_aes_expand_key(key, schedule);
    // The zeroed chain is the IV. Each block is XORed with the previous ciphertext before being
    // encrypted in place, so a 20-byte buffer has 16 bytes encrypted and 4 left as they were.
    uint8_t chain[AES_BLOCK_SIZE] = {0};
    for (size_t at = 0; at + AES_BLOCK_SIZE <= n; at += AES_BLOCK_SIZE) {
        for (int i = 0; i < AES_BLOCK_SIZE; i++)
            data[at + i] ^= chain[i];
        TI_aes_encr(data + at, schedule);
        std::memcpy(chain, data + at, AES_BLOCK_SIZE);
    }
}

void wire_cbc_decrypt(const uint8_t* key, uint8_t* data, size_t n)
{
    uint8_t schedule[AES_KEY_SCHEDULE_SIZE];
    TI_aes_expand_key(key, schedule);
    uint8_t chain[AES_BLOCK_SIZE] = {0};
    for (size_t at = 0; at + AES_BLOCK_SIZE <= n; at += AES_BLOCK_SIZE) {
        uint8_t cipher[AES_BLOCK_SIZE];
        // The ciphertext is saved before decryption overwrites it, because it chains into the next
        // block.
        std::memcpy(cipher, data + at, AES_BLOCK_SIZE);
        TI_aes_decr(data + at, schedule);
        for (int i = 0; i < AES_BLOCK_SIZE; i++)
            data[at + i] ^= chain[i];
        std::memcpy(chain, cipher, AES_BLOCK_SIZE);
    }
}

std::vector<WireFrame> WireFramer::push(const uint8_t* data, size_t n)
{
    // New bytes join the leftovers. A frame still incomplete stops the loop and stays buffered for
    // the next push; only bytes before at are erased.
    buffer_.insert(buffer_.end(), data, data + n);
    std::vector<WireFrame> frames;
    size_t at = 0;
    auto skip = [&]() {
        at++;
        skipped_++;
    };
    while (at < buffer_.size()) {
        const size_t left = buffer_.size() - at;
        const uint8_t* p = buffer_.data() + at;
        if (p[0] == SIM_FRAME_SHORT_START) {
            if (left < 5)
                break;
            if (p[4] != SIM_FRAME_STOP) {
                skip();
                continue;
            }
            frames.push_back({WireFrame::SHORT, Bytes(p, p + 5), p[3] == static_cast<uint8_t>(p[1] + p[2])});
            at += 5;
            continue;
        }
        if (p[0] == SIM_FRAME_LONG_START) {
            // A header that cannot be one is given up as soon as it shows.
            if ((left >= 2 && p[1] < 3) || (left >= 3 && p[2] != p[1]) ||
                (left >= 4 && p[3] != SIM_FRAME_LONG_START)) {
                skip();
                continue;
            }
            if (left < 4)
                break;
            // Four header bytes, L bytes, then checksum and stop: L = 9 gives 15 bytes.
            const size_t total = static_cast<size_t>(p[1]) + 6;
            if (left < total)
                break;
            // Only the start byte is skipped, so a real frame beginning inside these bytes is
            // still found.
            if (p[total - 1] != SIM_FRAME_STOP) {
                skip();
                continue;
            }
            const bool ok = wire_checksum(p + 4, p[1]) == p[total - 2];
            frames.push_back({WireFrame::LONG, Bytes(p, p + total), ok});
            at += total;
            continue;
        }
        skip();
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at));
    return frames;
}

size_t WireFramer::takeSkipped()
{
    const size_t n = skipped_;
    skipped_ = 0;
    return n;
}

void WireFramer::reset()
{
    // Discarded bytes count as skipped, so takeSkipped() reports them too.
    skipped_ += buffer_.size();
    buffer_.clear();
}

} // namespace sim

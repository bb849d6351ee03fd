/*
 * Builds the M-Bus frames the tests feed in and checks those that come out, summing checksums
 * here. AES-128-CBC is built from the single-block functions of TI_aes. The tool's own parser and
 * frame builder share one global state: tool_parse and tool_request reset it before or after use,
 * while parse_long_frame leaves its frame behind.
 */
#include "Frames.h"

#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "TI_aes.h"
#include "mbus.h"

Bytes long_frame(uint8_t c, uint8_t a, const Bytes& data)
{
    // L counts C and A plus the data: 6 data bytes give L = 8. More than 253 data bytes wrap in
    // the 8-bit cast.
    const uint8_t l = static_cast<uint8_t>(data.size() + 2);
    Bytes f = cat({{0x68, l, l, 0x68, c, a}, data});
    uint8_t sum = 0;
    // Sums from C to the last data byte, before the checksum is added, wrapping at 8 bits.
    for (size_t i = 4; i < f.size(); i++)
        sum = static_cast<uint8_t>(sum + f[i]);
    f.push_back(sum);
    f.push_back(0x16);
    return f;
}

Bytes rsp_ud(uint8_t a, uint8_t medium, const Bytes& records)
{
    const Bytes header = {0x72, 0x78, 0x56, 0x34, 0x12, 0x2D, 0x2C, 0x01, medium, 0x01, 0x00, 0x00, 0x00};
    return long_frame(0x08, a, cat(header, records));
}

Bytes date_time_record(int year, int month, int day, int hour, int minute, int second)
{
    // The year counts from 2000. Its low three bits go into bits 5 to 7 of the day byte, the rest
    // into bits 4 to 7 of the month byte: 2024 gives 24, so day bits 0 and month bits 3, and March
    // becomes 0x33.
    const int years = year - 2000;
    return {0x06,
            0x6D,
            static_cast<uint8_t>(second),
            static_cast<uint8_t>(minute),
            static_cast<uint8_t>(hour),
            static_cast<uint8_t>(day | (years & 7) << 5),
            static_cast<uint8_t>(month | (years >> 3) << 4),
            0x00};
}

Bytes present_record(time_t when)
{
    struct tm t;
    // tm_year counts from 1900 and tm_mon from 0, hence the corrections.
    localtime_r(&when, &t);
    return date_time_record(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

Bytes forwarded(const Bytes& id, const Bytes& data)
{
    return long_frame(0x08, 0xFB,
                      cat({{0x72, 0x24, 0x23}, id, {0x2B, 0x07, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x16, 0x9C, 0x44, 0x00,
                                                    0x02, 0x01},
                           data}));
}

Bytes longest_long_frame()
{
    Bytes data = {0x72};
    // Data grows to 253 bytes, so L reaches 255. Each byte is i * 7 + 3, so a byte moved or lost
    // changes the frame.
    for (int i = 0; data.size() < 255 - 2; i++)
        data.push_back(static_cast<uint8_t>(i * 7 + 3));
    return long_frame(0x08, 0x01, data);
}

::testing::AssertionResult well_formed(const Bytes& f)
{
    // The size check comes first so no index reads past the frame. A long frame has L + 6 bytes.
    if (f.size() < 6 || f[0] != 0x68 || f[3] != 0x68 || f[1] != f[2] || f.size() != f[1] + 6u)
        return ::testing::AssertionFailure() << "not a long frame: " << hex(f);
    uint8_t sum = 0;
    for (size_t i = 4; i < f.size() - 2; i++)
        sum = static_cast<uint8_t>(sum + f[i]);
    if (f[f.size() - 2] != sum || f.back() != 0x16)
        return ::testing::AssertionFailure() << "bad checksum or stop byte: " << hex(f);
    return ::testing::AssertionSuccess();
}

static void expand_key(const Bytes& key, uint8_t* schedule)
{
    // A key of the wrong length throws before any schedule is built.
    if (key.size() != 16)
        throw std::invalid_argument("an AES-128 key has 16 bytes");
    TI_aes_expand_key(key.data(), schedule);
}

Bytes cbc_encrypt(const Bytes& key, Bytes data)
{
    uint8_t schedule[AES_KEY_SCHEDULE_SIZE];
    expand_key(key, schedule);
    uint8_t chain[16] = {};
    // The chain starts at zero, which is the IV. Each ciphertext block becomes the next chain, and
    // a tail short of 16 bytes is not touched.
    for (size_t at = 0; at + 16 <= data.size(); at += 16) {
        for (int i = 0; i < 16; i++)
            data[at + i] ^= chain[i];
        TI_aes_encr(&data[at], schedule);
        std::memcpy(chain, &data[at], 16);
    }
    return data;
}

Bytes cbc_decrypt(const Bytes& key, Bytes data)
{
    uint8_t schedule[AES_KEY_SCHEDULE_SIZE];
    expand_key(key, schedule);
    uint8_t chain[16] = {};
    for (size_t at = 0; at + 16 <= data.size(); at += 16) {
        uint8_t cipher[16];
        // The ciphertext is kept before decrypting in place, since it is the chain for the next
        // block.
        std::memcpy(cipher, &data[at], 16);
        TI_aes_decr(&data[at], schedule);
        for (int i = 0; i < 16; i++)
            data[at + i] ^= chain[i];
        std::memcpy(chain, cipher, 16);
    }
    return data;
}

Bytes decrypt_cbc(const Bytes& data)
{
    return cbc_decrypt(from_hex(kCountingKeyText), data);
}

ToolParse tool_parse(const Bytes& wire)
{
    MBUS_reset_parser();
    int result = MBUS_NO_FRAME;
    for (uint8_t b : wire) {
        result = MBUS_parse_byte(b);
        // Stops at the first result other than in progress; the bytes after it are not fed.
        if (result != MBUS_IN_PROGRESS)
            break;
    }
    uint16_t n = 0;
    const uint8_t* f = MBUS_get_raw_frame(&n);
    ToolParse p{result, Bytes(f, f + n)};
    MBUS_reset_parser();
    return p;
}

bool parse_long_frame(const Bytes& frame)
{
    MBUS_reset_parser();
    // Every byte is fed, and the result after the last one decides.
    MBUS_parse_result r = MBUS_IN_PROGRESS;
    for (uint8_t b : frame)
        r = MBUS_parse_byte(b);
    return r == MBUS_LONG_FRAME_OK;
}

Bytes tool_request(const Bytes& data)
{
    // The data length is cast to 8 bits.
    MBUS_create_long_frame(0xFB, 0x53, data.data(), static_cast<uint8_t>(data.size()));
    uint16_t n = 0;
    const uint8_t* f = MBUS_get_raw_frame(&n);
    Bytes frame(f, f + n);
    // Reset only after the frame has been copied out of the parser's buffer.
    MBUS_reset_parser();
    return frame;
}

uint16_t modbus_crc(const Bytes& data)
{
    // Empty data leaves 0xFFFF.
    uint16_t crc = 0xFFFF;
    for (uint8_t b : data) {
        crc ^= b;
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

Bytes stick_answer(uint8_t code, const Bytes& payload)
{
    return long_frame(0x08, 0xFB,
                      cat({{0x72, 0x01, 0x00, 0x23, 0x20, 0x74, 0x2E, 0x13, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x0F, code},
                           payload}));
}

Bytes version_answer(const std::string& text)
{
    Bytes payload(text.begin(), text.end());
    payload.push_back(0);
    return stick_answer(0x93, payload);
}

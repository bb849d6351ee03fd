/*
 * Builds and parses the text records of a login section. Each record is a line of hex length
 * digits, the name, ';', the encrypted password digits, ';' and the Dongle's digits, followed by
 * one line per meter. The writers put each field into fixed byte positions and encrypt key fields
 * under the profile key. login_find and login_record_at locate a record and check its layout. The
 * image readers turn the stored digits back into bytes and decrypt any key that was stored.
 */
#include "LoginRecord.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "utilityfunctions.h"

namespace {

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Readers take a character that is no hex digit for "0"; writing the "0"
// keeps the record pure hex digits with the same meaning.
char record_digit(const char* text, size_t at)
{
    // Measured on every call, so a position past the end of a short text reads as "0".
    const size_t length = std::strlen(text);
    return at < length && is_hex_digit(text[at]) ? text[at] : '0';
}

void append_digits(std::string& out, const char* text, std::initializer_list<size_t> positions)
{
    // Positions pick byte pairs in stored order: for id {6,7,4,5,2,3,0,1}, "12345678" becomes
    // "78563412"; for manufacturer {4,5,2,3}, "ABCDEF" becomes "EFCD".
    for (size_t at : positions)
        out += record_digit(text, at);
}

// An options text shorter than two characters stands for the byte 0x00.
void append_option_digits(std::string& out, const char* options)
{
    if (std::strlen(options) < 2)
        out += "00";
    else
        append_digits(out, options, {0, 1});
}

void append_hex(std::string& out, const uint8_t* bytes, size_t n)
{
    char pair[3];
    for (size_t i = 0; i < n; i++) {
        // Two lowercase digits per byte; the fixed "FF" runs written elsewhere are uppercase, and
        // is_hex_digit accepts both cases.
        std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
        out += pair;
    }
}

void append_byte(std::string& out, unsigned value)
{
    const uint8_t byte = static_cast<uint8_t>(value);
    append_hex(out, &byte, 1);
}

// A key field holding a key of 32 characters gives its bytes encrypted under
// the profile key; anything else (empty, the masked text, a checksum text)
// is stored as "no key".
void append_key(std::string& out, const char* text, const char* mark, const char* loginKey)
{
    // A 32-digit key that record_key_hidden judges to be the masked text is also written as the
    // all-F digits.
    if (std::strlen(text) != LOGIN_BLOCK_DIGITS || record_key_hidden(text, mark)) {
        out += "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";
        return;
    }
    uint8_t key[LOGIN_BLOCK_SIZE] = {};
    // convertStringToHex fills LOGIN_BLOCK_SIZE bytes, which encrypt then changes in place under
    // the profile key.
    convertStringToHex(text, key, sizeof(key));
    encrypt(loginKey, key, sizeof(key));
    append_hex(out, key, sizeof(key));
}

uint8_t checked_byte(const char* text)
{
    uint8_t value = 0;
    // Text that login_byte_value refuses, such as "300" or "-5", falls back to record_decimal's
    // value cut to its low byte.
    if (!login_byte_value(text, &value))
        value = static_cast<uint8_t>(record_decimal(text));
    return value;
}

bool no_key(const uint8_t* key)
{
    for (int i = 0; i < LOGIN_BLOCK_SIZE; i++)
        if (key[i] != LOGIN_NO_KEY_BYTE)
            return false;
    return true;
}

// Decrypts a stored key in place unless it was stored as "no key".
bool restore_key(uint8_t* key, const char* loginKey)
{
    // A key whose every byte equals LOGIN_NO_KEY_BYTE is left as it is and reported as not given.
    if (no_key(key))
        return false;
    decrypt(loginKey, key, LOGIN_BLOCK_SIZE);
    return true;
}

} // namespace

size_t login_section_start(const std::string& text)
{
    size_t at = text.find(LOGIN_SECTION);
    if (at == std::string::npos)
        return at;
    at += std::strlen(LOGIN_SECTION);
    // Skips one line feed after the section header, so the result points at the first record line.
    if (at < text.size() && text[at] == '\n')
        at++;
    return at;
}

size_t login_find(const std::string& text, const std::string& name)
{
    size_t at = login_section_start(text);
    if (name.empty() || at == std::string::npos)
        return std::string::npos;
    const size_t n = name.size();
    for (;;) {
        // A line matches only when it starts with four hex digits, then the name exactly, then
        // ';'. The bounds test makes sure the ';' position is inside the text, so a name that is
        // only a prefix of a longer one fails at the ';' check.
        if (at + LOGIN_LENGTH_DIGITS + n < text.size() && is_hex_digit(text[at]) && is_hex_digit(text[at + 1]) &&
            is_hex_digit(text[at + 2]) && is_hex_digit(text[at + 3]) &&
            text.compare(at + LOGIN_LENGTH_DIGITS, n, name) == 0 && text[at + LOGIN_LENGTH_DIGITS + n] == ';')
            return at;
        // Lines are stepped from line start to line start, so text in the middle of a line is
        // never taken for a name.
        const size_t lineEnd = text.find('\n', at);
        if (lineEnd == std::string::npos)
            return std::string::npos;
        at = lineEnd + 1;
    }
}

LoginRecord login_record_at(const std::string& text, size_t start, size_t nameLength)
{
    LoginRecord r;
    r.start = start;
    if (start + LOGIN_LENGTH_DIGITS > text.size())
        return r;
    for (size_t i = 0; i < LOGIN_LENGTH_DIGITS; i++)
        r.length = 16 * r.length + valtohex(text[start + i]);

    // The + 1 skips the ';' after the name.
    r.passwordAt = start + LOGIN_LENGTH_DIGITS + nameLength + 1;
    const size_t passwordEnd = r.passwordAt + LOGIN_BLOCK_DIGITS;
    // The password is readable only when a ';' follows its digits and no line feed comes before
    // that ';'.
    r.passwordReadable = passwordEnd < text.size() && text[passwordEnd] == ';' &&
                         text.find('\n', r.passwordAt) > passwordEnd;

    const size_t end = start + r.length;
    // When the record runs past the text or does not end in a line feed, extentSound and
    // layoutSound keep their defaults.
    if (r.length == 0 || end > text.size() || text[end - 1] != '\n')
        return r;
    const size_t firstLineEnd = text.find('\n', start);
    // Meter lines carry no ';', so a ';' after the first line inside the record means the extent
    // is wrong.
    r.extentSound = text.find(';', firstLineEnd) >= end;
    if (!r.extentSound || !r.passwordReadable)
        return r;

    r.dongleAt = passwordEnd + 1;
    // The first line must end exactly after the Dongle image's hex digits; otherwise layoutSound
    // stays false.
    if (firstLineEnd != r.dongleAt + 2 * LOGIN_DONGLE_IMAGE_SIZE)
        return r;
    // Every further line: a line feed and exactly one meter image.
    size_t line = firstLineEnd;
    while (line + 1 < end) {
        const size_t next = text.find('\n', line + 1);
        // Each meter line is measured from the line feed before it, so LOGIN_METER_LINE covers
        // that line feed and the meter digits.
        if (next != line + LOGIN_METER_LINE)
            return r;
        r.meterAt.push_back(line + 1);
        line = next;
    }
    r.layoutSound = true;
    return r;
}

std::string login_password_digits(const char* password, const char* loginKey)
{
    uint8_t block[LOGIN_BLOCK_SIZE];
    // Unused bytes stay '/'; a longer password is cut to LOGIN_PASSWORD_LENGTH characters.
    std::memset(block, '/', sizeof(block));
    const size_t n = std::strlen(password);
    std::memcpy(block, password, n < LOGIN_PASSWORD_LENGTH ? n : LOGIN_PASSWORD_LENGTH);
    encrypt(loginKey, block, sizeof(block));
    std::string out;
    append_hex(out, block, sizeof(block));
    return out;
}

std::string login_dongle_digits(const DongleTexts& t, const char* loginKey)
{
    std::string out;
    // Layout: options, 16 fixed F digits, manufacturer, id, version, media, then the encrypted key
    // or the all-F digits.
    append_option_digits(out, t.options);
    out += "FFFFFFFFFFFFFFFF";
    append_digits(out, t.manufacturer, {4, 5, 2, 3});
    append_digits(out, t.id, {6, 7, 4, 5, 2, 3, 0, 1});
    append_digits(out, t.version, {0, 1});
    append_digits(out, t.media, {2, 3});
    append_key(out, t.key, HIDDEN_KEY_MARK_AES, loginKey);
    return out;
}

std::string login_meter_digits(uint8_t slot, const MeterTexts& t, const char* loginKey)
{
    std::string out;
    // Layout: slot, options, install state, M-Bus address, "FF", id, manufacturer, version, media,
    // 16 F digits, both periods with the low byte first, IEK, key, then fixed filler digits.
    append_byte(out, slot);
    append_option_digits(out, t.options);
    append_byte(out, checked_byte(t.installState));
    append_byte(out, checked_byte(t.mbusAddress));
    out += "FF";
    append_digits(out, t.id, {6, 7, 4, 5, 2, 3, 0, 1});
    append_digits(out, t.manufacturer, {4, 5, 2, 3});
    append_digits(out, t.version, {0, 1});
    append_digits(out, t.media, {2, 3});
    out += "FFFFFFFFFFFFFFFF";
    // For example, a t1 of 300 (0x012C) is written "2c01".
    const uint16_t t1 = record_decimal(t.t1Period);
    const uint16_t t2 = record_decimal(t.t2Fraction);
    append_byte(out, t1 & 0xFFu);
    append_byte(out, t1 >> 8);
    append_byte(out, t2 & 0xFFu);
    append_byte(out, t2 >> 8);
    append_key(out, t.iek, HIDDEN_KEY_MARK_IEK, loginKey);
    append_key(out, t.key, HIDDEN_KEY_MARK_KEY, loginKey);
    out += "3030303030303030303030303030303030";
    out += "FF";
    out += std::string(64, '0');
    return out;
}

std::string login_record_text(const std::string& name, const std::string& passwordDigits,
                              const std::string& dongleDigits, const std::vector<std::string>& meterDigits)
{
    std::string body = name + ";" + passwordDigits + ";" + dongleDigits;
    for (const std::string& meter : meterDigits)
        body += "\n" + meter;
    body += "\n";
    char length[8];
    // The length counts its own digits plus the body, zero-padded to four lowercase hex digits; it
    // is the value login_record_at reads back.
    std::snprintf(length, sizeof(length), "%04zx", body.size() + LOGIN_LENGTH_DIGITS);
    return length + body;
}

bool login_byte_value(const char* text, uint8_t* value)
{
    // Leading blanks and one sign are allowed. Digits stop at the first non-digit, so "12abc"
    // gives 12 and "" gives 0. "-0" is accepted as 0, "-5" and "256" are refused.
    while (*text == ' ' || *text == '\t')
        text++;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    unsigned v = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        v = 10 * v + static_cast<unsigned>(*text - '0');
        if (v > 255)
            return false;
    }
    if (negative && v != 0)
        return false;
    *value = static_cast<uint8_t>(v);
    return true;
}

bool login_password_matches(const char* passwordDigits, const char* typed, const char* loginKey)
{
    uint8_t block[LOGIN_BLOCK_SIZE] = {};
    char digits[LOGIN_BLOCK_DIGITS + 1] = {};
    // Only LOGIN_BLOCK_DIGITS characters are copied, so the stored digits need no terminator after
    // them.
    std::memcpy(digits, passwordDigits, LOGIN_BLOCK_DIGITS);
    convertStringToHex(digits, block, sizeof(block));
    decrypt(loginKey, block, sizeof(block));
    // Each of the LOGIN_PASSWORD_LENGTH bytes must match, so a typed text that ends before that
    // length is no match.
    for (int i = 0; i < LOGIN_PASSWORD_LENGTH; i++)
        if (typed[i] == '\0' || static_cast<uint8_t>(typed[i]) != block[i])
            return false;
    return true;
}

void login_dongle_image(const char* digits, const char* loginKey, uint8_t* image, bool* keyGiven)
{
    // Zeroed first, so any bytes convertStringToHex leaves unwritten read as 0.
    std::memset(image, 0, LOGIN_DONGLE_IMAGE_SIZE);
    convertStringToHex(digits, image, LOGIN_DONGLE_IMAGE_SIZE);
    *keyGiven = restore_key(image + LOGIN_DONGLE_KEY_AT, loginKey);
}

void login_meter_image(const char* digits, const char* loginKey, uint8_t* image, bool* iekGiven, bool* keyGiven)
{
    std::memset(image, 0, LOGIN_METER_IMAGE_SIZE);
    // The IEK and the key are restored separately; either may be reported as not given while the
    // other is decrypted.
    convertStringToHex(digits, image, LOGIN_METER_IMAGE_SIZE);
    *iekGiven = restore_key(image + LOGIN_METER_IEK_AT, loginKey);
    *keyGiven = restore_key(image + LOGIN_METER_KEY_AT, loginKey);
}

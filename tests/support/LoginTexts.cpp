/*
 * Builds login records and settings texts for the tests without the tool's own writer. Passwords
 * and stored keys become one cipher block under the build's profile key, written as lower-case
 * hex, and login_record puts name, password digits, Dongle digits and meter lines behind four
 * length digits. hostile_settings_text draws every choice from the caller's mt19937 through pick,
 * mixing whole records from whole_record with cut, relengthened or altered ones and random bytes,
 * so a fixed seed gives the same text each run.
 */
#include "LoginTexts.h"

#include <cstdio>

#include "Frames.h"
#include "build_config.h"

Bytes login_key_bytes()
{
    // Each cbc call below takes this result as its key, so all digits made here follow the build's
    // key.
    return from_hex(QUARNEL_LOGIN_KEY);
}

std::string hex_digits(const Bytes& bytes)
{
    std::string out;
    char pair[3];
    for (uint8_t b : bytes) {
        // The three-character buffer holds two digits and the terminator, so each byte adds
        // exactly two characters: 10 gives "0a".
        std::snprintf(pair, sizeof(pair), "%02x", b);
        out += pair;
    }
    return out;
}

std::string password_digits(const std::string& password)
{
    // Sixteen '/' bytes whose front the password overwrites: "secret" gives "secret" and ten '/',
    // a longer password is cut to six characters, an empty one leaves all sixteen '/'.
    Bytes block(16, '/');
    for (size_t i = 0; i < 6 && i < password.size(); i++)
        block[i] = static_cast<uint8_t>(password[i]);
    return hex_digits(cbc_encrypt(login_key_bytes(), block));
}

std::string stored_key_digits(const Bytes& key)
{
    return hex_digits(cbc_encrypt(login_key_bytes(), key));
}

Bytes restored_block(const std::string& digits)
{
    return cbc_decrypt(login_key_bytes(), from_hex(digits));
}

std::string login_record(const std::string& name, const std::string& passwordDigits, const std::string& dongleDigits,
                         const std::vector<std::string>& meterDigits, bool upperCaseLength)
{
    std::string body = name + ";" + passwordDigits + ";" + dongleDigits;
    for (const std::string& m : meterDigits)
        body += "\n" + m;
    body += "\n";
    char length[8];
    // The length counts the body plus its own four digits: a body of 100 characters gives 104,
    // written "0068", or "0068" in either case here since it has no letters.
    std::snprintf(length, sizeof(length), upperCaseLength ? "%04zX" : "%04zx", body.size() + 4);
    return length + body;
}

std::string dongle_filler(char digit)
{
    return std::string(66, digit);
}

std::string meter_filler(char digit)
{
    return std::string(214, digit);
}

namespace {

size_t pick(std::mt19937& rng, size_t n)
{
    // For n == 0 it returns 0 without drawing, which avoids a modulo by zero and leaves the
    // generator's sequence untouched.
    return n == 0 ? 0 : rng() % n;
}

std::string whole_record(std::mt19937& rng, const std::vector<std::string>& names)
{
    const std::string& name = names[pick(rng, names.size())];
    std::vector<std::string> meters;
    // Zero to four meters per record.
    const size_t count = pick(rng, 5);
    for (size_t i = 0; i < count; i++)
        meters.push_back("0" + std::to_string(i) + meter_filler("0123456789abcdefABCDEF"[pick(rng, 22)]).substr(2));
    // Every record uses the password "secret" and Dongle digits of all '1'; one in two writes its
    // length in upper case.
    return login_record(name, password_digits("secret"), dongle_filler('1'), meters, pick(rng, 2) == 1);
}

std::string random_bytes(std::mt19937& rng)
{
    std::string out;
    // Zero to 59 characters.
    const size_t n = pick(rng, 60);
    for (size_t i = 0; i < n; i++) {
        // Mostly the characters records are made of, now and then any byte
        // but the zero a text cannot hold.
        static const char common[] = "0123456789abcdefABCDEF;\n\nUsers:bobjim";
        // One draw in four takes a byte from 1 to 255, since pick(rng, 255) gives 0 to 254; the
        // others pick from common, whose size minus one leaves its terminator out.
        out += pick(rng, 4) == 0 ? static_cast<char>(1 + pick(rng, 255)) : common[pick(rng, sizeof(common) - 1)];
    }
    return out;
}

} // namespace

std::string hostile_settings_text(std::mt19937& rng, const std::vector<std::string>& names, size_t limit)
{
    // Three texts in four begin with the port line.
    std::string text = pick(rng, 4) == 0 ? "" : "COM  1;\n";
    // Half of them begin their section at once, so records are looked at.
    if (pick(rng, 2) == 0)
        text += "\nUsers:\n";
    // One to eight pieces.
    const size_t pieces = 1 + pick(rng, 8);
    for (size_t p = 0; p < pieces; p++) {
        std::string piece;
        // Cases 0 to 5 each make one kind of damage; 6, 7 and 8 fall to the default, so a third of
        // the pieces are whole records.
        switch (pick(rng, 9)) {
        case 0: piece = pick(rng, 2) ? "Users:\n" : "Users:"; break;
        case 1: piece = random_bytes(rng); break;
        case 2: {
            // cut short anywhere
            const std::string r = whole_record(rng, names);
            // pick(rng, r.size()) gives 0 to size − 1, so a cut record is always shorter than the
            // whole and may be empty.
            piece = r.substr(0, pick(rng, r.size()));
            break;
        }
        case 3: {
            // length digits at random, "0000" and "ffff" among them
            piece = whole_record(rng, names);
            for (int i = 0; i < 4; i++)
                piece[i] = "0123456789abcdefF"[pick(rng, 17)];
            break;
        }
        case 4: {
            // a length a little off, or pointing past any end
            piece = whole_record(rng, names);
            const long length = std::stol(piece.substr(0, 4), nullptr, 16);
            // One in three points at 0xFFFF; otherwise the length moves by −4 to +4. A record's
            // length is its body plus four, so the shift never goes below zero, and the 16-bit
            // mask keeps four digits.
            const long shifted = pick(rng, 3) == 0 ? 0xFFFF : length + static_cast<long>(pick(rng, 9)) - 4;
            char digits[8];
            std::snprintf(digits, sizeof(digits), "%04lx", static_cast<unsigned long>(shifted) & 0xFFFFu);
            piece.replace(0, 4, digits);
            break;
        }
        case 5: {
            // one character of a record changed into a line feed or a ";"
            piece = whole_record(rng, names);
            // Any position can be hit, the length digits included.
            piece[pick(rng, piece.size())] = pick(rng, 2) ? '\n' : ';';
            break;
        }
        default: piece = whole_record(rng, names); break;
        }
        // The first piece that would pass limit ends the text; later pieces are not tried.
        if (text.size() + piece.size() > limit)
            break;
        text += piece;
    }
    return text;
}

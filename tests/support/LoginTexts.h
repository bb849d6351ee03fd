// Login records as the tests write them, apart from the tool's own writer,
// and settings texts no program would write, for the fuzz loops.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Bytes.h"

// The build's profile key as 16 bytes.
Bytes login_key_bytes();
// Lower-case hex of the bytes, no blanks.
std::string hex_digits(const Bytes& bytes);
// One block under the profile key, in lower-case digits: the password's
// first six characters over ten "/", or a stored key.
std::string password_digits(const std::string& password);
std::string stored_key_digits(const Bytes& key);
// The block of stored digits decrypted again.
Bytes restored_block(const std::string& digits);

// A record: length digits ("%04x", or "%04X" when asked), name, ";",
// password digits, ";", Dongle digits, a line feed and the digits of each
// meter image, the final line feed.
std::string login_record(const std::string& name, const std::string& passwordDigits, const std::string& dongleDigits,
                         const std::vector<std::string>& meterDigits, bool upperCaseLength = false);
// Images of the right width made of one repeated digit.
std::string dongle_filler(char digit);
std::string meter_filler(char digit);

// A settings text of hostile pieces: bytes at random, records of the given
// names (their password "secret") whole, cut short, with wrong or upper-case
// length digits or one pointing past the end, "Users:" more than once or not
// at all. At most `limit` characters.
std::string hostile_settings_text(std::mt19937& rng, const std::vector<std::string>& names, size_t limit);

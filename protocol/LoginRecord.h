// Login profiles as text: the section "Users:" of the settings text and its
// records. Pure functions on the text; the window reads and fills the pages.
//
// A record: four hex digits of its length (themselves and the final line
// feed included), the user name, ";", the password block in hex, ";", the
// Dongle image in hex, then for each stored meter slot a line feed and the
// slot's meter image in hex, then a line feed. Each record starts right
// behind the line "Users:" or behind the line feed that ends the one before.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "MeterRecord.h"

#define LOGIN_SECTION "Users:"
#define LOGIN_NAME_MAX 98
#define LOGIN_PASSWORD_LENGTH 6
#define LOGIN_LENGTH_DIGITS 4
#define LOGIN_BLOCK_SIZE 16
#define LOGIN_BLOCK_DIGITS 32
#define LOGIN_DONGLE_IMAGE_SIZE 33
#define LOGIN_DONGLE_KEY_AT 17
#define LOGIN_METER_IMAGE_SIZE 107
#define LOGIN_METER_IEK_AT 25
#define LOGIN_METER_KEY_AT 41
// Length digits, ";", password digits, ";", Dongle image digits, final line feed.
#define LOGIN_RECORD_FIXED (LOGIN_LENGTH_DIGITS + 1 + LOGIN_BLOCK_DIGITS + 1 + 2 * LOGIN_DONGLE_IMAGE_SIZE + 1)
// A line feed and the meter image's digits.
#define LOGIN_METER_LINE (1 + 2 * LOGIN_METER_IMAGE_SIZE)
// The "no key" form of a stored key: sixteen 0xFF, never encrypted.
#define LOGIN_NO_KEY_BYTE 0xFF

// Where the records begin: behind the first "Users:" and the line feed that
// ends it; std::string::npos when the text has no section.
size_t login_section_start(const std::string& text);

// The first record of `name`: a record start holding four hex digits, the
// whole name and ";". std::string::npos when there is none, and always for
// an empty name.
size_t login_find(const std::string& text, const std::string& name);

// A found record as far as the text lets it be read. Offsets are into the
// text; nothing is valid beyond what the flags say.
struct LoginRecord {
    size_t start = 0;
    size_t length = 0;    // from the length digits
    size_t passwordAt = 0;
    bool passwordReadable = false; // 32 characters and ";" behind the name's ";"
    // The length ends on a line feed inside the text, and no line it covers
    // after the first holds a ";": cutting it takes this record and no other.
    bool extentSound = false;
    // The first line holds exactly the password and the Dongle image, and
    // every further line exactly one meter image.
    bool layoutSound = false;
    size_t dongleAt = 0;
    std::vector<size_t> meterAt;
};
LoginRecord login_record_at(const std::string& text, size_t start, size_t nameLength);

// ---- building a record from the pages' texts ----
// The password's first six characters over ten "/", encrypted as one block.
std::string login_password_digits(const char* password, const char* loginKey);
// Page texts into image digits: address digits copied as they stand (a
// character that is no hex digit as "0", which is what every reader takes
// it for), keys encrypted under the profile key, or their "no key" form when
// the field holds no key of 32 characters (the masked and checksum texts
// stand for a key the page was never shown).
std::string login_dongle_digits(const DongleTexts& texts, const char* loginKey);
std::string login_meter_digits(uint8_t slot, const MeterTexts& texts, const char* loginKey);
// Length digits in front, final line feed behind.
std::string login_record_text(const std::string& name, const std::string& passwordDigits,
                              const std::string& dongleDigits, const std::vector<std::string>& meterDigits);

// A number field of one byte: 0 to 255, blanks in front allowed, a text
// without digits counts 0. False for anything above or below.
bool login_byte_value(const char* text, uint8_t* value);

// ---- reading a record back ----
// Whether the typed password's first six characters are those of the block.
bool login_password_matches(const char* passwordDigits, const char* typed, const char* loginKey);
// Image digits into bytes, each stored key decrypted; a key kept in its "no
// key" form stays sixteen 0xFF and its flag says so.
void login_dongle_image(const char* digits, const char* loginKey, uint8_t* image, bool* keyGiven);
void login_meter_image(const char* digits, const char* loginKey, uint8_t* image, bool* iekGiven, bool* keyGiven);

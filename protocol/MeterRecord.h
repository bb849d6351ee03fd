// Byte images of the Dongle's settings record and of a meter slot, built
// from the texts on their pages. Pure functions: the pages' input checks
// and error boxes stay with the window.
#pragma once
#include <cstddef>
#include <cstdint>

#define DONGLE_RECORD_SIZE 33
#define METER_RECORD_SIZE 74
#define RECORD_KEY_SIZE 16

// The Dongle's settings record: the option byte, the Dongle's address twice
// (in wired data-header order: ID 4 bytes, manufacturer 2, version, medium;
// then in radio link-address order: manufacturer 2, ID 4, version, medium),
// then its key. Multi-byte fields low byte first.
#define DONGLE_RECORD_OPTIONS 0
#define DONGLE_RECORD_WIRED_ADDRESS 1
#define DONGLE_RECORD_RADIO_ADDRESS 9
// The fields the decoder shows, all read from the radio-order copy.
#define DONGLE_RECORD_MANUFACTURER 9
#define DONGLE_RECORD_ID 11
#define DONGLE_RECORD_VERSION 15
#define DONGLE_RECORD_MEDIUM 16
#define DONGLE_RECORD_KEY 17

// What the decoders put in a key field when the device keeps its key to
// itself; a sender finding it there leaves the stored key alone.
#define HIDDEN_KEY_MARK_AES "Crc16 for AES:"
#define HIDDEN_KEY_MARK_IEK "Crc16 for IEK:"
#define HIDDEN_KEY_MARK_KEY "Crc16 for key:"

// High nibble from the hex digit at `high`, low nibble from the one at `low`;
// a position at or past the end of the text, or a non-digit, counts 0.
uint8_t record_hex_byte(const char* text, size_t high, size_t low);
// The option byte of an options text: its first pair of hex digits, 0 when
// the text has fewer than two characters.
uint8_t record_option_byte(const char* text);
// The Dongle's and a meter's option byte alike show bit 7 inverted on its
// check button ("Dongle initiated", "Meter data valid"): checked while clear.
#define OPTION_INVERTED_MASK 0x80
bool option_bit_checked(uint8_t options, int bit);
// The bit of a single-bit mask, -1 for any other mask.
int option_mask_bit(uint8_t mask);
// The option byte after the check button of `mask` became `checked`.
uint8_t option_byte_from_check(uint8_t options, uint8_t mask, bool checked);
// Decimal value modulo 65536: leading blanks, an optional sign, then digits
// up to the first non-digit. A text without digits counts 0; the low bits
// stay right however long the digit string is.
uint16_t record_decimal(const char* text);
// Code fields are typed as hex with a leading "0x" (lower-case x only).
bool record_has_hex_prefix(const char* text);
// The text the decoders show for a key outside service mode: 32 "*".
#define RECORD_MASKED_KEY_LENGTH 32
bool record_key_masked(const char* text);
// True for a text holding `mark` and for the masked text: neither is a key.
bool record_key_hidden(const char* text, const char* mark);
// Sixteen KEY_UNCHANGED bytes for a hidden key (see record_key_hidden), else
// the text's hex pairs with the bytes it does not reach set to 0.
void record_key(const char* text, const char* mark, uint8_t* key);
// The address texts (manufacturer "0x" + four digits, ID eight digits most
// significant first, version two digits, medium "0x" + two digits) in wired
// data-header order (ID, manufacturer, version, medium; low bytes first) and
// in radio link-address order (manufacturer, ID, version, medium).
void record_address(const char* manufacturer, const char* id, const char* version, const char* media,
                    uint8_t* wired, uint8_t* radio);

struct DongleTexts {
    const char* options;
    const char* manufacturer;
    const char* id;
    const char* version;
    const char* media;
    const char* key;
};
// `removeEncryption` clears the M-Bus encryption bit of the option byte.
void dongle_record_build(const DongleTexts& texts, bool removeEncryption, uint8_t* record);

struct MeterTexts {
    const char* options;
    const char* installState;
    const char* mbusAddress;
    const char* manufacturer;
    const char* id;
    const char* version;
    const char* media;
    const char* t1Period;
    const char* t2Fraction;
    const char* iek;
    const char* key;
};
// `cnvHyd` is the "Cnv HYD" check; it matters only for hydrometer options.
void meter_record_build(const MeterTexts& texts, bool cnvHyd, uint8_t* record);
// Hydrometers expect their address blocks in another order; the check says
// which block gives way.
void meter_record_hydrometer_order(uint8_t* record, bool cnvHyd);

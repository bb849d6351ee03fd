/*
 * Turns the texts of the Dongle and meter pages into fixed byte records. Hex helpers read digit
 * pairs at given positions, and record_address lays one address out in two byte orders. record_key
 * writes either a key or the keep-stored placeholder, and the two build functions place all of
 * these into the Dongle's 33-byte record and a meter's 74-byte record. The option helpers
 * translate between an option byte and its check buttons, with bit 7 shown inverted.
 */
#include "MeterRecord.h"

#include <cstring>

#include "dongle_codes.h"
#include "meter_options.h"
#include "utilityfunctions.h"

uint8_t record_hex_byte(const char* text, size_t high, size_t low)
{
    const size_t length = std::strlen(text);
    // Positions at or past the end count 0, so "0x12" read at 4 and 5 gives 0.
    const uint8_t h = high < length ? valtohex(text[high]) : 0;
    const uint8_t l = low < length ? valtohex(text[low]) : 0;
    return static_cast<uint8_t>(16 * h + l);
}

uint8_t record_option_byte(const char* text)
{
    uint8_t value = 0;
    convertStringToHex(text, &value, 1);
    return value;
}

bool option_bit_checked(uint8_t options, int bit)
{
    const bool set = (options >> bit) & 1;
    // Example: options 0x80 and bit 7 give a set bit, so the button shows unchecked.
    return (1 << bit) == OPTION_INVERTED_MASK ? !set : set;
}

int option_mask_bit(uint8_t mask)
{
    for (int bit = 0; bit < 8; bit++)
        if (mask == (1 << bit))
            return bit;
    return -1;
}

uint8_t option_byte_from_check(uint8_t options, uint8_t mask, bool checked)
{
    const bool set = mask == OPTION_INVERTED_MASK ? !checked : checked;
    return static_cast<uint8_t>(set ? options | mask : options & ~mask);
}

uint16_t record_decimal(const char* text)
{
    while (*text == ' ' || *text == '\t')
        text++;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; text++)
        value = (value * 10 + static_cast<uint32_t>(*text - '0')) & 0xFFFFu;
    if (negative)
        value = (0x10000u - value) & 0xFFFFu;
    return static_cast<uint16_t>(value);
}

bool record_has_hex_prefix(const char* text)
{
    return text[0] == '0' && text[1] == 'x';
}

bool record_key_masked(const char* text)
{
    // strspn counts the leading "*". Only exactly 32 of them followed by the end count as masked,
    // so 31 or 33 stars go on to be read as hex.
    return std::strspn(text, "*") == RECORD_MASKED_KEY_LENGTH && text[RECORD_MASKED_KEY_LENGTH] == '\0';
}

// The masked text stands for a key the tool was not shown; taking it as hex
// would write sixteen zero bytes over the stored key.
bool record_key_hidden(const char* text, const char* mark)
{
    return std::strstr(text, mark) != nullptr || record_key_masked(text);
}

void record_key(const char* text, const char* mark, uint8_t* key)
{
    if (record_key_hidden(text, mark)) {
        std::memset(key, KEY_UNCHANGED, RECORD_KEY_SIZE);
        return;
    }
    // Zeroed first, so a short text leaves the remaining key bytes at 0 rather than whatever the
    // buffer held.
    std::memset(key, 0, RECORD_KEY_SIZE);
    convertStringToHex(text, key, RECORD_KEY_SIZE);
}

void record_address(const char* manufacturer, const char* id, const char* version, const char* media,
                    uint8_t* wired, uint8_t* radio)
{
    // Example: manufacturer "0x1234" gives 0x34 then 0x12, and ID "12345678" gives 0x78, 0x56,
    // 0x34, 0x12, low byte first.
    radio[0] = record_hex_byte(manufacturer, 4, 5);
    radio[1] = record_hex_byte(manufacturer, 2, 3);
    radio[2] = record_hex_byte(id, 6, 7);
    radio[3] = record_hex_byte(id, 4, 5);
    radio[4] = record_hex_byte(id, 2, 3);
    radio[5] = record_hex_byte(id, 0, 1);
    radio[6] = record_hex_byte(version, 0, 1);
    radio[7] = record_hex_byte(media, 2, 3);
    // The wired copy takes the ID, then the manufacturer, then version and medium from the radio
    // bytes.
    std::memcpy(wired, radio + 2, 4);
    std::memcpy(wired + 4, radio, 2);
    std::memcpy(wired + 6, radio + 6, 2);
}

void dongle_record_build(const DongleTexts& texts, bool removeEncryption, uint8_t* record)
{
    record[DONGLE_RECORD_OPTIONS] = record_option_byte(texts.options);
    if (removeEncryption)
        record[DONGLE_RECORD_OPTIONS] &= static_cast<uint8_t>(~DONGLE_OPT_ENCRYPTION_MBUS);
    record_address(texts.manufacturer, texts.id, texts.version, texts.media, record + DONGLE_RECORD_WIRED_ADDRESS,
                   record + DONGLE_RECORD_RADIO_ADDRESS);
    record_key(texts.key, HIDDEN_KEY_MARK_AES, record + DONGLE_RECORD_KEY);
}

void meter_record_hydrometer_order(uint8_t* record, bool cnvHyd)
{
    if (cnvHyd) {
        // With the check, the radio block at 12 becomes manufacturer, version and medium, then the
        // ID taken from the wired block. Without it, the wired block at 4 is rewritten from the
        // radio block.
        std::memcpy(record + 14, record + 10, 2);
        std::memcpy(record + 16, record + 4, 4);
    } else {
        std::memcpy(record + 4, record + 16, 4);
        std::memcpy(record + 8, record + 12, 4);
    }
}

void meter_record_build(const MeterTexts& texts, bool cnvHyd, uint8_t* record)
{
    record[0] = record_option_byte(texts.options);
    // Only the low byte of the decimal is kept: "300" gives 44.
    record[1] = static_cast<uint8_t>(record_decimal(texts.installState));
    record[2] = static_cast<uint8_t>(record_decimal(texts.mbusAddress));
    record[3] = 0x00;
    // The wired address goes to bytes 4 to 11 and the radio address to 12 to 19. The hydrometer
    // step below needs both filled first.
    record_address(texts.manufacturer, texts.id, texts.version, texts.media, record + 4, record + 12);
    if (record[0] & METER_OPT_HYDROMETER)
        meter_record_hydrometer_order(record, cnvHyd);
    const uint16_t t1 = record_decimal(texts.t1Period);
    const uint16_t t2 = record_decimal(texts.t2Fraction);
    record[20] = static_cast<uint8_t>(t1);
    record[21] = static_cast<uint8_t>(t1 >> 8);
    record[22] = static_cast<uint8_t>(t2);
    record[23] = static_cast<uint8_t>(t2 >> 8);
    record_key(texts.iek, HIDDEN_KEY_MARK_IEK, record + 24);
    record_key(texts.key, HIDDEN_KEY_MARK_KEY, record + 40);
    // Bytes 56 to 72 hold the character '0', not zero bytes.
    std::memset(record + 56, '0', 17);
    record[73] = 0xFF;
}

/*
 * Turns hex text into bytes, builds and converts M-Bus date and time records, turns manufacturer
 * codes and medium bytes into text, and matches overheard telegram IDs against a filter. It also
 * formats a forwarded telegram into one trace line and wraps the TI AES calls so that keys and IVs
 * can be passed as hex text. Each cipher wrapper expands its key text into a schedule on its own
 * stack before the cipher call. The IV variants also hand the IV to TI_aes_setIV between the
 * expansion and the cipher call.
 */
#include "utilityfunctions.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "TI_aes.h"
#include "frame_layout.h"
#include "meter_commands.h"

// Any character that is not a hex digit counts as 0, so "G1" gives 16*0+1 = 0x01.
uint8_t valtohex(char c)
{
    if (c >= '0' && c <= '9') {
        return static_cast<uint8_t>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<uint8_t>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<uint8_t>(c - 'a' + 10);
    }
    return 0;
}

// Stops at the terminating zero or when `out` is full, so a long text is never
// read further than the digits that fit.
int convertStringToHex(const char* text, uint8_t* out, size_t capacity)
{
    if (text == nullptr || out == nullptr) {
        return 0;
    }
    size_t written = 0;
    // With text of odd length the last lone digit is dropped, because its partner is the
    // terminator: "ABC" gives one byte, 0xAB, and returns 1.
    while (written < capacity && text[0] != '\0' && text[1] != '\0') {
        out[written++] = static_cast<uint8_t>(16 * valtohex(text[0]) + valtohex(text[1]));
        text += 2;
    }
    return static_cast<int>(written);
}

void set_date_time_record(uint8_t* record, time_t when)
{
    record[0] = DIF_INT48;
    record[1] = VIF_DATE_TIME;
    struct tm local;
    // When the time cannot be converted, the DIF and VIF stay in place and only the six value
    // bytes become zero.
    if (localtime_r(&when, &local) == nullptr) {
        memset(record + 2, 0, 6);
        return;
    }
    // The year is split across two bytes. For 2025, years = 25: the day byte keeps 25's low three
    // bits in bits 5-7 (32*25 = 800, stored as 32), and the month byte gets 16*(25>>3) = 48.
    // records.cpp's year_of reads this back as 2000 + 8*3 + 1 = 2025.
    const int years = local.tm_year - 100;
    record[2] = static_cast<uint8_t>(local.tm_sec);
    record[3] = static_cast<uint8_t>(local.tm_min);
    record[4] = static_cast<uint8_t>(local.tm_hour);
    record[5] = static_cast<uint8_t>(local.tm_mday + 32 * years);
    record[6] = static_cast<uint8_t>(local.tm_mon + 1 + 16 * (years >> 3));
    record[7] = 0;
}

void set_actual_date_time(uint8_t* record)
{
    set_date_time_record(record, time(nullptr));
}

void cnv_date_I_to_F(uint8_t* record)
{
    // Converts in place: clearing bit 1 turns 0x06 into 0x04, and the move drops the seconds byte.
    // The hour then sits at record[3], where the mask clears its top three bits. Bytes 6 and 7 are
    // left as they were.
    record[0] &= 0xFD; // DIF_INT48 becomes DIF_INT32
    memmove(record + 2, record + 3, 4);
    record[3] &= 0x1F;
}

void secondtime_to_data(uint32_t seconds, uint8_t* year, uint8_t* month, uint8_t* day,
                        uint8_t* hour, uint8_t* minute, uint8_t* second)
{
    // Meters count in a signed 32-bit time; anything past 2038-01-19 has no date.
    if (seconds > 0x7FFFFFFFu) {
        // On this early return, and on the next one, the outputs are not written, so they keep
        // whatever the caller put in them.
        return;
    }
    const time_t when = static_cast<time_t>(seconds);
    // Unlike set_date_time_record, the result is in UTC rather than local time.
    struct tm utc;
    if (gmtime_r(&when, &utc) == nullptr) {
        return;
    }
    *year = static_cast<uint8_t>(utc.tm_year - 100);
    *month = static_cast<uint8_t>(utc.tm_mon + 1);
    *day = static_cast<uint8_t>(utc.tm_mday);
    *hour = static_cast<uint8_t>(utc.tm_hour);
    *minute = static_cast<uint8_t>(utc.tm_min);
    *second = static_cast<uint8_t>(utc.tm_sec);
}

void manufacturer_code(const uint8_t* code, char* text)
{
    // The code is little-endian and packs three 5-bit letters, each shown as value+64. For
    // example, 0x0421 gives 1, 1, 1, which is "AAA" and the text "0x0421:AAA". That text is 10
    // characters plus the terminator, so it exactly fills MANUFACTURER_TEXT_SIZE. When bit 15 is
    // set, only the hex is shown.
    const unsigned value = code[0] | (code[1] << 8);
    if (value & 0x8000) {
        snprintf(text, MANUFACTURER_TEXT_SIZE, "0x%02x%02x:", code[1], code[0]);
        return;
    }
    snprintf(text, MANUFACTURER_TEXT_SIZE, "0x%02x%02x:%c%c%c", code[1], code[0],
             static_cast<char>((value >> 10) + 64), static_cast<char>(((value >> 5) & 0x1F) + 64),
             static_cast<char>((value & 0x1F) + 64));
}

const char* dev_type_id(uint8_t medium, char* buffer)
{
    // Known mediums return a literal, and `buffer` is left unused. Only the default case writes to
    // it.
    switch (medium) {
    case 0x00: return "0x00:Other";
    case 0x01: return "0x01:Oil";
    case 0x02: return "0x02:Electricity";
    case 0x03: return "0x03:Gas";
    case 0x04: return "0x04:Heat";
    case 0x05: return "0x05:Steam";
    case 0x06: return "0x06:Warm Water";
    case 0x07: return "0x07:Water";
    case 0x08: return "0x08:Heat Cost Allocator";
    case 0x09: return "0x09:Compressed Air";
    case 0x0A: return "0x0a:Cooling load meter(Volume measured at return temperature: outlet)";
    case 0x0B: return "0x0b:Cooling load meter(Volume measured at flow temperature: inlet)";
    case 0x0C: return "0x0c:Heat (volume measured at flow temperature: inlet)";
    case 0x0D: return "0x0d:Heat / Cooling load meter";
    case 0x0E: return "0x0e:Bus / System component";
    case 0x0F: return "0x0f:Unknown Medium";
    case 0x15: return "0x15:Hot water";
    case 0x16: return "0x16:Cold water";
    case 0x17: return "0x17:Dual register";
    case 0x18: return "0x18:Pressure";
    case 0x19: return "0x19:A/D Converter";
    default:
        // Callers promise room for 14 characters, the length of this text.
        snprintf(buffer, 14, "0x%02x:Reserved", medium);
        return buffer;
    }
}

// Filter places beyond the end of a short filter match any digit, so typing
// "1234" selects every ID that starts with 1234.
bool id_passes_filter(const char* filter, const uint8_t* id)
{
    if (filter == nullptr) {
        return true;
    }
    // Place 0 is the high nibble of id[3], so the ID is read from its last byte back. Filter "12"
    // matches id[3] = 0x12. 'F' in any place matches anything.
    for (int place = 0; place < 8; ++place) {
        const char f = filter[place];
        if (f == '\0') {
            return true;
        }
        if (f == 'F' || f == 'f') {
            continue;
        }
        const uint8_t idByte = id[3 - place / 2];
        const uint8_t digit = (place % 2 == 0) ? (idByte >> 4) : (idByte & 0x0F);
        if (valtohex(f) != digit) {
            return false;
        }
    }
    return true;
}

namespace {

// Collects formatted text in a caller's buffer, and `used` never passes size - 1.
struct LineWriter {
    char* line;
    size_t size;
    size_t used;

    void add(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (used + 1 >= size) {
            return;
        }
        va_list args;
        va_start(args, format);
        const int n = vsnprintf(line + used, size - used, format, args);
        va_end(args);
        if (n > 0) {
            used += static_cast<size_t>(n);
            // vsnprintf reports the length it would have written, so after truncation `used` is
            // clamped to what the buffer really holds.
            if (used >= size) {
                used = size - 1;
            }
        }
    }
};

} // namespace

int format_forwarded_telegram(const uint8_t* frame, uint16_t count, int rssi, char* line, size_t size)
{
    if (line == nullptr || size == 0) {
        return 0;
    }
    line[0] = '\0';
    // A header byte the frame does not reach shows as 0 rather than reading past it.
    auto at = [frame, count](unsigned index) -> uint8_t { return index < count ? frame[index] : 0; };

    const uint8_t code[2] = {at(FORWARDED_MANUFACTURER), at(FORWARDED_MANUFACTURER + 1)};
    char manufacturer[MANUFACTURER_TEXT_SIZE];
    manufacturer_code(code, manufacturer);

    LineWriter out{line, size, 0};
    // manufacturer + 2 skips the "0x" of the manufacturer text, so the MF field reads like
    // "0421:AAA". L is computed in int, so a short frame can print a negative value.
    out.add("ID %02X%02X%02X%02X, MF %s, V %02X, M %02X, C %02X, S %02X%02X, RSSI:%03d, L %03d, Data ",
            at(FORWARDED_ID + 3), at(FORWARDED_ID + 2), at(FORWARDED_ID + 1), at(FORWARDED_ID), manufacturer + 2,
            at(FORWARDED_VERSION), at(FORWARDED_DEVICE_TYPE), at(FORWARDED_C), at(FORWARDED_VALUE + 1),
            at(FORWARDED_VALUE), rssi, at(FRAME_L) - FORWARDED_L_OVERHEAD);
    // A C-mode telegram begins with these two bytes.
    if (count > FORWARDED_DATA + 1 && frame[FORWARDED_DATA] == 0x54 && frame[FORWARDED_DATA + 1] == 0x3D) {
        out.add("modeC ");
    }
    for (unsigned i = FORWARDED_DATA; i < count; ++i) {
        out.add("%02X", frame[i]);
    }
    out.add("\n");
    return static_cast<int>(out.used);
}

namespace {

// Missing digits of a short text stay zero bytes.
void key_bytes(const char* text, uint8_t* bytes)
{
    memset(bytes, 0, AES_BLOCK_SIZE);
    convertStringToHex(text, bytes, AES_BLOCK_SIZE);
}

void expand_key_text(const char* keyText, uint8_t* schedule)
{
    uint8_t key[AES_BLOCK_SIZE];
    key_bytes(keyText, key);
    TI_aes_expand_key(key, schedule);
}

void load_iv_text(const char* ivText)
{
    uint8_t iv[AES_BLOCK_SIZE];
    key_bytes(ivText, iv);
    TI_aes_setIV(iv);
}

} // namespace

void encrypt(const char* keyText, uint8_t* data, uint8_t length)
{
    uint8_t schedule[AES_KEY_SCHEDULE_SIZE];
    expand_key_text(keyText, schedule);
    TI_aes_encrypt_0IV(data, length, schedule);
}

void decrypt(const char* keyText, uint8_t* data, uint32_t length)
{
    uint8_t schedule[AES_KEY_SCHEDULE_SIZE];
    expand_key_text(keyText, schedule);
    TI_aes_decrypt_0IV(data, length, schedule);
}

void encrypt_with_IV(const char* keyText, const char* ivText, uint8_t* data, uint8_t length)
{
    uint8_t schedule[AES_KEY_SCHEDULE_SIZE];
    expand_key_text(keyText, schedule);
    // The IV is stored by the cipher module; it must be loaded after the key is expanded and
    // before the cipher call uses it.
    load_iv_text(ivText);
    TI_aes_encrypt(data, length, schedule);
}

void decrypt_with_IV(const char* keyText, const char* ivText, uint8_t* data, uint32_t length)
{
    uint8_t schedule[AES_KEY_SCHEDULE_SIZE];
    expand_key_text(keyText, schedule);
    load_iv_text(ivText);
    TI_aes_decrypt(data, length, schedule);
}

#include "records.h"

#include <cstdio>
#include <cstring>

namespace {

enum record_value {
    RV_DATE_TIME_I,  // s m h D M, "dd/mm yyyy hh:mm:ss"
    RV_DATE_TIME_F,  // m h D M, "dd/mm yyyy hh:mm"
    RV_DATE_G,       // D M, "dd/mm yyyy"
    RV_BARCODE,      // 17 characters, last first
    RV_UPPER_LOWER,  // BCD8 as upper part and three-digit lower part
    RV_3_DECIMALS,   // BCD8 with three decimals
    RV_2_DECIMALS,   // BCD8 with two decimals
    RV_TENTHS,       // 32-bit binary in tenths
    RV_VALVE,        // state digit and its text
    RV_HEX_BYTE
};

struct record_kind {
    uint8_t header[4];
    uint8_t headerLength;
    uint8_t length; // header and value
    record_value value;
    const char* label;
    bool setsVolume;
};

const record_kind record_kinds[] = {
    {{0x06, 0x6D}, 2, 8, RV_DATE_TIME_I, "Date:", false},
    {{0x46, 0x6D}, 2, 8, RV_DATE_TIME_I, "LogDate:", false},
    {{0x04, 0x6D}, 2, 6, RV_DATE_TIME_F, "Date:", false},
    {{0x44, 0x6D}, 2, 6, RV_DATE_TIME_F, "LogDate:", false},
    {{0x0D, 0x78, 0x11}, 3, 20, RV_BARCODE, "Barc:", false},
    {{0x8C, 0x30, 0x16}, 3, 7, RV_UPPER_LOWER, "BattLeft:", false},
    {{0x0C, 0x03}, 2, 6, RV_UPPER_LOWER, "Wh:", false},
    {{0x4C, 0x13}, 2, 6, RV_3_DECIMALS, "S1Vol:", false},
    {{0x4C, 0x14}, 2, 6, RV_2_DECIMALS, "S1Vol:", false},
    {{0x0C, 0x93, 0x3A}, 3, 7, RV_3_DECIMALS, "Vol:", false},
    {{0x4C, 0x93, 0x3A}, 3, 7, RV_3_DECIMALS, "S1UVol:", false},
    {{0x4C, 0x94, 0x3A}, 3, 7, RV_2_DECIMALS, "S1UVol:", false},
    {{0x0C, 0x13}, 2, 6, RV_3_DECIMALS, "Vol:", true},
    {{0x0C, 0x14}, 2, 6, RV_2_DECIMALS, "Vol:", false},
    {{0x04, 0x15}, 2, 6, RV_TENTHS, "HYDVol:", false},
    {{0x44, 0x15}, 2, 6, RV_TENTHS, "S1HYDVol:", false},
    {{0x42, 0x6C}, 2, 4, RV_DATE_G, "S1Date:", false},
    {{VALVE_RECORD_DIF, VALVE_RECORD_VIF, VALVE_RECORD_VIFE1, VALVE_RECORD_VIFE2}, 4, 5, RV_VALVE, "Valve:", false},
    {{0x01, 0xFD, 0x67}, 3, 4, RV_HEX_BYTE, "CfgMask:", false},
};

// d[0] is the lowest digit (low nibble of the first byte). Nibbles above 9
// keep their face value: meters put them there to mark errors, and the
// trace shows what came.
void bcd_digits(const uint8_t* value, unsigned d[8])
{
    for (int i = 0; i < 4; i++) {
        d[2 * i] = value[i] & 0x0F;
        d[2 * i + 1] = value[i] >> 4;
    }
}

unsigned year_of(uint8_t day, uint8_t month)
{
    return 2000u + 8u * (month >> 4) + (day >> 5);
}

// The text of one record (value only for the valve, which carries its own
// separator); returns its length.
int format_record(const record_kind& kind, const uint8_t* v, bool volumeSeen, char* out, size_t size)
{
    unsigned d[8];
    switch (kind.value) {
    case RV_DATE_TIME_I:
        return std::snprintf(out, size, "%s%02u/%02u %04u %02u:%02u:%02u, ", kind.label, v[3] & 0x1Fu, v[4] & 0x0Fu,
                             year_of(v[3], v[4]), v[2] & 0x1Fu, v[1] & 0x3Fu, v[0] & 0x3Fu);
    case RV_DATE_TIME_F:
        return std::snprintf(out, size, "%s%02u/%02u %04u %02u:%02u, ", kind.label, v[2] & 0x1Fu, v[3] & 0x0Fu,
                             year_of(v[2], v[3]), v[1] & 0x1Fu, v[0] & 0x3Fu);
    case RV_DATE_G:
        return std::snprintf(out, size, "%s%02u/%02u %04u, ", kind.label, v[0] & 0x1Fu, v[1] & 0x0Fu,
                             year_of(v[0], v[1]));
    case RV_BARCODE: {
        char reversed[18];
        for (int i = 0; i < 17; i++)
            reversed[i] = static_cast<char>(v[16 - i]);
        reversed[17] = '\0';
        return std::snprintf(out, size, "%s%.17s, ", kind.label, reversed);
    }
    case RV_UPPER_LOWER:
        bcd_digits(v, d);
        return std::snprintf(out, size, "%s%u%03u, ", kind.label,
                             d[3] + 10 * d[4] + 100 * d[5] + 1000 * d[6] + 10000 * d[7], d[0] + 10 * d[1] + 100 * d[2]);
    case RV_3_DECIMALS:
        bcd_digits(v, d);
        return std::snprintf(out, size, "%s%u.%03u, ", kind.label,
                             d[3] + 10 * d[4] + 100 * d[5] + 1000 * d[6] + 10000 * d[7], d[0] + 10 * d[1] + 100 * d[2]);
    case RV_2_DECIMALS:
        bcd_digits(v, d);
        return std::snprintf(out, size, "%s%u.%02u, ", kind.label,
                             d[2] + 10 * d[3] + 100 * d[4] + 1000 * d[5] + 10000 * d[6] + 100000 * d[7],
                             d[0] + 10 * d[1]);
    case RV_TENTHS: {
        const uint32_t value = v[0] | (v[1] << 8) | (v[2] << 16) | (static_cast<uint32_t>(v[3]) << 24);
        return std::snprintf(out, size, "%s%u.%u, ", kind.label, value / 10, value % 10);
    }
    case RV_VALVE: {
        const char* state = "";
        switch (v[0]) {
        case 0: state = "Closed, "; break;
        case 1: state = "Open, "; break;
        case 2: state = volumeSeen ? "Wait f KeyPress, " : "Busy, "; break;
        case 4: state = "Wait f KeyPress, "; break;
        default: break; // no text: the next record follows the "=" directly
        }
        return std::snprintf(out, size, "%s%x=%s", kind.label, v[0], state);
    }
    case RV_HEX_BYTE:
        return std::snprintf(out, size, "%s0x%x, ", kind.label, v[0]);
    }
    return 0;
}

const record_kind* match(const uint8_t* frame, unsigned at, unsigned n)
{
    for (const record_kind& kind : record_kinds) {
        if (at + kind.headerLength <= n && std::memcmp(frame + at, kind.header, kind.headerLength) == 0)
            return &kind;
    }
    return nullptr;
}

} // namespace

size_t records_build_line(const uint8_t* frame, uint16_t n, uint16_t start, char line[RECORD_TEXT_MAX])
{
    const size_t room = RECORD_TEXT_MAX - 2; // for "\n" and the terminator
    size_t used = 0;
    bool volumeSeen = false;
    line[0] = '\0';

    unsigned at = start;
    while (at < n) {
        const record_kind* kind = match(frame, at, n);
        if (!kind) {
            at++;
            continue;
        }
        if (at + kind->length > n)
            break;
        char text[64];
        const int length = format_record(*kind, frame + at + kind->headerLength, volumeSeen, text, sizeof(text));
        // Whole texts only: a cut-off value would read as a different number.
        if (length <= 0 || used + static_cast<size_t>(length) > room)
            break;
        std::memcpy(line + used, text, static_cast<size_t>(length));
        used += static_cast<size_t>(length);
        if (kind->setsVolume)
            volumeSeen = true;
        at += kind->length;
    }
    if (used > 0)
        line[used++] = '\n';
    line[used] = '\0';
    return used;
}

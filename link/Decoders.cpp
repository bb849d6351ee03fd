// Answer decoders: the payload of a Dongle answer into the texts of the
// Dongle tab, a meter page, the realtime table and the EEPROM dump. The
// texts are the forms the senders and the login store parse back.
#include <cstdio>
#include <cstring>

#include "MeterRecord.h"
#include "Quarnel.h"

#define METER_ANSWER_LONG_FORM 107
#define METER_ANSWER_SHORT_FORM 75
#define STATS_RECORD_SIZE 14
#define EEPROM_ROWS 8
#define EEPROM_ROW_BYTES 16

// Key bytes as the device reveals them: fourteen "*" and a CRC when it
// hides the key, all digits in service mode, stars otherwise.
static void key_text(const uint8_t* key, const char* name, bool serviceMode, char text[40])
{
    bool hidden = true;
    for (int i = 0; i < KEY_HIDDEN_COUNT; i++)
        hidden = hidden && key[i] == KEY_HIDDEN;
    if (hidden) {
        // The CRC stands behind the stars, low byte first.
        const unsigned crc = key[KEY_HIDDEN_COUNT] | (key[KEY_HIDDEN_COUNT + 1] << 8);
        std::snprintf(text, 40, "Crc16 for %s: 0x%04x ", name, crc);
    } else if (serviceMode) {
        for (int i = 0; i < 16; i++)
            std::snprintf(text + 2 * i, 3, "%02X", key[i]);
    } else {
        std::snprintf(text, 40, "%s", aes_cmp);
    }
}

static void id_text(uint8_t high, uint8_t b2, uint8_t b1, uint8_t low, char text[9])
{
    std::snprintf(text, 9, "%02x%02x%02x%02x", high, b2, b1, low);
}

// Type I date and time from its second, minute, hour, day and month bytes;
// empty when all but the second are 0 (the board has no clock set).
static void option_board_date(const uint8_t* v, char text[32])
{
    if (v[1] == 0 && v[2] == 0 && v[3] == 0 && v[4] == 0) {
        text[0] = '\0';
        return;
    }
    std::snprintf(text, 32, "%02u/%02u %04u %02u:%02u:%02u", v[3] & 0x1Fu, v[4] & 0x0Fu,
                  2000u + 8u * (v[4] >> 4) + (v[3] >> 5), v[2] & 0x1Fu, v[1] & 0x3Fu, v[0] & 0x3Fu);
}

// Only fields that lie wholly inside the `held` bytes of the record are
// shown: bytes past them belong to an earlier frame, not to this answer.
void Quarnel::handleBus(uint8_t* record, unsigned held)
{
    auto inside = [held](unsigned last) { return last < held; };
    char text[64];
    if (inside(DONGLE_RECORD_OPTIONS)) {
        std::snprintf(text, sizeof(text), "%02X", record[DONGLE_RECORD_OPTIONS]);
        dongleOptionsHex->setText(text, false);
        for (int b = 0; b < 8; b++)
            dongleOptionCheck[b]->setCheck(option_bit_checked(record[DONGLE_RECORD_OPTIONS], b), false);
    }
    if (inside(DONGLE_RECORD_MANUFACTURER + 1)) {
        manufacturer_code(record + DONGLE_RECORD_MANUFACTURER, text);
        dongleManufacturer->setText(text, false);
    }
    if (inside(DONGLE_RECORD_ID + 3)) {
        const uint8_t* id = record + DONGLE_RECORD_ID;
        id_text(id[3], id[2], id[1], id[0], text);
        dongleIdNo->setText(text, false);
    }
    if (inside(DONGLE_RECORD_VERSION)) {
        std::snprintf(text, sizeof(text), "%02x", record[DONGLE_RECORD_VERSION]);
        dongleVersion->setText(text, false);
    }
    if (inside(DONGLE_RECORD_MEDIUM))
        dongleMedia->setText(dev_type_id(record[DONGLE_RECORD_MEDIUM], text), false);
    if (inside(DONGLE_RECORD_KEY + RECORD_KEY_SIZE - 1)) {
        key_text(record + DONGLE_RECORD_KEY, "AES", serviceMode, text);
        dongleAesKey->setText(text, false);
    }
}

// The text at bytes[at], or null when its terminating zero is not among
// the first `size` bytes.
static const char* payload_text(const uint8_t* bytes, unsigned at, unsigned size)
{
    if (at >= size || std::memchr(bytes + at, 0, size - at) == nullptr)
        return nullptr;
    return reinterpret_cast<const char*>(bytes + at);
}

// n only chooses the form; what is read is bounded by the `held` bytes the
// caller has: only fields that lie wholly inside them are shown. A slot
// above 3 names no page.
void Quarnel::handleMeter(uint8_t* answer, uint8_t n, unsigned held)
{
    const unsigned payload = held;
    if (payload == 0 || answer[0] >= METER_SLOTS)
        return;
    const int s = answer[0];
    const uint8_t* r = answer + 1;
    // Record byte k is answer byte k + 1.
    auto inside = [payload](unsigned last) { return last + 1 < payload; };
    char text[64];

    if (inside(0)) {
        std::snprintf(text, sizeof(text), "%02x", r[0]);
        meterOptionsHex[s]->setText(text, false);
        for (int b = 0; b < 8; b++)
            meterOptionCheck[b][s]->setCheck(option_bit_checked(r[0], b), false);
    }
    if (inside(1)) {
        std::snprintf(text, sizeof(text), "%d", r[1]);
        meterInstallState[s]->setText(text, false);
    }
    if (inside(2)) {
        std::snprintf(text, sizeof(text), "%d", r[2]);
        meterMbusAddress[s]->setText(text, false);
    }
    if (inside(7)) {
        id_text(r[7], r[6], r[5], r[4], text);
        meterIdNo[s]->setText(text, false);
    }
    if (inside(9)) {
        manufacturer_code(r + 8, text);
        meterManufacturer[s]->setText(text, false);
    }
    if (inside(10)) {
        std::snprintf(text, sizeof(text), "%02x", r[10]);
        meterVersion[s]->setText(text, false);
    }
    if (inside(11))
        meterMedia[s]->setText(dev_type_id(r[11], text), false);
    if (inside(21)) {
        std::snprintf(text, sizeof(text), "%d", r[20] | (r[21] << 8));
        meterT1Period[s]->setText(text, false);
    }
    if (inside(23)) {
        std::snprintf(text, sizeof(text), "%d", r[22] | (r[23] << 8));
        meterT2Fraction[s]->setText(text, false);
    }
    if (inside(39)) {
        key_text(r + 24, "IEK", serviceMode, text);
        meterIek[s]->setText(text, false);
    }
    if (inside(55)) {
        key_text(r + 40, "key", serviceMode, text);
        meterKey[s]->setText(text, false);
    }

    if (n < METER_ANSWER_SHORT_FORM)
        return;
    const bool longForm = n >= METER_ANSWER_LONG_FORM;
    const unsigned textAt = longForm ? 75 : 57;
    const unsigned dateAt = longForm ? 100 : 81;
    if (!longForm || inside(74)) {
        if (const char* board = payload_text(r, textAt, payload - 1)) {
            if (longForm && r[74] == 0 && std::strlen(board) == 23) {
                std::snprintf(text, sizeof(text), "%.3s-%.1s.%.2s-%.1s-%.8s-%.8s", board, board + 3, board + 4,
                              board + 6, board + 7, board + 15);
                optionBoardInfo[s]->setText(text, false);
            } else {
                optionBoardInfo[s]->setText(board, false);
            }
        }
    }
    if (inside(dateAt + 4)) {
        option_board_date(r + dateAt, text);
        optionBoardDateTime[s]->setText(text, false);
    }
}

// Meters the Cnv HYD check names send version and device type before the ID.
static bool hydrometer_order(uint16_t manufacturer)
{
    return manufacturer == 0x2324 || manufacturer == 0x16F4 || manufacturer == 0x1EE6;
}

// Rows, and fields of a row, that the `held` bytes do not reach are not
// written: they would show another answer's bytes.
void Quarnel::handleStats(uint8_t* payload, unsigned held)
{
    for (int k = 0; k < REALTIME_ROWS; k++) {
        const unsigned at = STATS_RECORD_SIZE * k;
        if (at >= held)
            break;
        const uint8_t* rec = payload + at;
        auto inside = [held, at](unsigned last) { return at + last < held; };
        char text[64];

        if (inside(3)) {
            const uint32_t seconds = rec[0] | (rec[1] << 8) | (rec[2] << 16) | (static_cast<uint32_t>(rec[3]) << 24);
            uint8_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
            text[0] = '\0';
            // A time the converter cannot take shows as no time at all.
            if (seconds < 0x80000000u) {
                secondtime_to_data(seconds, &year, &month, &day, &hour, &minute, &second);
                std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", 2000 + year, month, day, hour,
                              minute, second);
            }
            rtTimeStamp[k]->setText(text, false);
        }

        if (inside(13)) {
            const char* kind = "";
            switch (rec[13]) {
            case 0x06: kind = "T2_U"; break;
            case 0x44: kind = "T1  "; break;
            case 0x46: kind = "T1_U"; break;
            case 0x48: kind = "T2  "; break;
            default: break;
            }
            std::snprintf(text, sizeof(text), "0x%02x:%s", rec[13], kind);
            rtCField[k]->setText(text, false);
        }

        if (!inside(5))
            continue;
        manufacturer_code(rec + 4, text);
        rtManufacturer[k]->setText(text, false);

        // Both orders need the bytes up to the medium (byte 11).
        if (inside(11)) {
            uint8_t version = rec[10], medium = rec[11];
            if (cnvHydCheck->getCheck() == TRUE && hydrometer_order(static_cast<uint16_t>(rec[4] | (rec[5] << 8)))) {
                version = rec[6];
                medium = rec[7];
                id_text(rec[11], rec[10], rec[9], rec[8], text);
            } else {
                id_text(rec[9], rec[8], rec[7], rec[6], text);
            }
            rtIdNo[k]->setText(text, false);
            std::snprintf(text, sizeof(text), "%02x", version);
            rtVersion[k]->setText(text, false);
            rtMedia[k]->setText(dev_type_id(medium, text), false);
        }
        if (inside(12)) {
            std::snprintf(text, sizeof(text), "%d", convert_RSSI(rec[12]));
            rtRssi[k]->setText(text, false);
        }
    }
}

// Rows the `held` bytes do not reach are not printed, and a row cut short
// shows only the bytes received: the dump never shows another page's bytes
// under this page's address.
void Quarnel::handleEEPROM(uint8_t* payload, unsigned held)
{
    if (held <= 2)
        return;
    const unsigned start = payload[0] | (payload[1] << 8);
    const uint8_t* data = payload + 2;
    const unsigned received = held - 2 < EEPROM_ROWS * EEPROM_ROW_BYTES ? held - 2 : EEPROM_ROWS * EEPROM_ROW_BYTES;
    // "\n", then eight rows of "0xAAAA: " (a fifth digit past 0xFFFF) and sixteen "XX "
    char text[1 + EEPROM_ROWS * (9 + 3 * EEPROM_ROW_BYTES + 1) + 1];
    char* p = text;
    p += std::sprintf(p, "\n");
    for (unsigned row = 0; row * EEPROM_ROW_BYTES < received; row++) {
        p += std::sprintf(p, "0x%04X: ", start + EEPROM_ROW_BYTES * row);
        for (unsigned i = row * EEPROM_ROW_BYTES; i < (row + 1) * EEPROM_ROW_BYTES && i < received; i++)
            p += std::sprintf(p, "%02X ", data[i]);
        p += std::sprintf(p, "\n");
    }
    if (!eepromText)
        return;
    eepromText->appendText(text, static_cast<FXint>(p - text));
    eepromText->makePositionVisible(eepromText->rowStart(eepromText->getLength()));
}

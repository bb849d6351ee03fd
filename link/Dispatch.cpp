// Dispatch of received long frames: decryption of mode-4 answers, the
// Dongle's answer codes, and the record line of meter telegrams.
#include <cstdio>
#include <cstring>

#include "MeterRecord.h"
#include "Quarnel.h"
#include "frame_layout.h"
#include "mbus.h"
#include "records.h"


// The key of an encrypted answer: the Dongle's own, or that of the first
// meter slot holding the frame's primary address. Null when no slot does.
static const char* answer_key_text(const Quarnel* w, const uint8_t* frame, FXString& key)
{
    if (frame[FRAME_MEDIUM] == DONGLE_MEDIUM) {
        key = w->dongleAesKey->getText();
        return key.text();
    }
    const int slot = w->meterSlotFor(frame[FRAME_A]);
    if (slot < 0)
        return nullptr;
    key = w->meterKey[slot]->getText();
    return key.text();
}

// A byte the frame does not reach reads as 0: no CI, code or mode looked
// for in the dispatch, so a short frame falls through every test.
static uint8_t frame_byte(const uint8_t* frame, uint16_t n, unsigned i)
{
    return i < n ? frame[i] : 0;
}

// A mode-4 answer is decrypted in place.
void Quarnel::decryptAnswer(uint8_t* frame, uint16_t n)
{
    if (frame_byte(frame, n, FRAME_C) != MBUS_C_RSP_UD || frame_byte(frame, n, FRAME_CI) != CI_LONG_HEADER ||
        frame_byte(frame, n, FRAME_ENC_MODE) != ENCRYPTION_MODE_4)
        return;
    // Only whole blocks that end before the checksum are decrypted; any
    // other count is the device's fault and the frame is taken as it came.
    // Zero blocks need no key and change nothing, but are still shown.
    const unsigned count = frame[FRAME_ENC_COUNT];
    FXString key;
    const char* keyText = answer_key_text(this, frame, key);
    if (count % 16 == 0 && FRAME_DIF + count <= n - FRAME_TRAILER && (keyText || count == 0)) {
        if (count != 0)
            decrypt(keyText, frame + FRAME_DIF, count);
        writeToRS232IN("Decrypted:\n");
        writeRxLines(frame, n);
    }
}

int Quarnel::handleReceivedMBUSmessage()
{
    uint16_t n = 0;
    uint8_t* const received = MBUS_get_raw_frame(&n);
    decryptAnswer(received, n);
    // A box below runs the event loop, and a timer that sends meanwhile
    // builds its frame where this one was received: the rest of the
    // dispatch reads its own copy.
    uint8_t frame[MBUS_MESSAGE_SIZE] = {};
    std::memcpy(frame, received, n);
    int result = 1;
    auto byte = [&frame, n](unsigned i) { return frame_byte(frame, n, i); };
    const uint8_t ci = byte(FRAME_CI);

    if (ci == CI_LONG_HEADER && n > FRAME_CODE && frame[FRAME_DIF] == MBUS_DIF_MANUFACTURER) {
        const uint8_t code = frame[FRAME_CODE];
        uint8_t* payload = frame + FRAME_PAYLOAD;
        // The payload bytes before the checksum and the stop byte.
        const unsigned payloadHeld = n > FRAME_PAYLOAD + FRAME_TRAILER ? n - FRAME_PAYLOAD - FRAME_TRAILER : 0;
        switch (code) {
        case CMD_ANS_STATS:
            handleStats(payload, payloadHeld);
            break;
        case CMD_ANS_DONGLE:
            handleBus(payload, payloadHeld);
            break;
        case CMD_ANS_METER:
            handleMeter(payload, frame[FRAME_L], payloadHeld);
            break;
        case CMD_ANS_EEPROM:
            handleEEPROM(payload, payloadHeld);
            break;
        case CMD_ANS_DONGLE_VER:
            handleDongleVer(payload, payloadHeld);
            break;
        case CMD_ANS_SCAN:
            handleScan(payload, payloadHeld);
            break;
        case CMD_ANS_STICK_VERSION:
            handleUSBVersion(payload, payloadHeld);
            break;
        case CMD_ERROR_WRONG_CRC:
            writeToRS232IN("Message from USB-Stick: CMD_ERROR_WRONG_CRC\n");
            errorBox("CRC Error in message\nTry to move closer to the Dongle");
            result = 0;
            break;
        default:
            if (code >= CMD_ERROR_NO_ANSWER && code <= CMD_ERROR_NO_ANSWER_LAST) {
                char line[128];
                std::snprintf(line, sizeof(line),
                              "Message from USB-Stick: CMD_ERROR_NO_ANSWER:0x%x, expected WRONG AES KEY (or bad "
                              "signal)\n",
                              code);
                writeToRS232IN(line);
                errorBox("Check for correct AES key in the USB-Stick\nelse try to move closer to the dongle");
            } else {
                writeToRS232IN("Message not supported\n");
            }
            result = 0;
            break;
        }
    } else if (ci == CI_LONG_HEADER && byte(FRAME_MEDIUM) == DONGLE_MEDIUM &&
               byte(FRAME_ENC_MODE) == ENCRYPTION_MODE_4) {
        errorBox("The Dongle is encrypted\nPlease check the AES key on the Dongle tab");
    }

    uint16_t recordsStart = 0;
    if (ci == CI_LONG_HEADER && byte(FRAME_MEDIUM) != DONGLE_MEDIUM)
        recordsStart = FRAME_RECORDS;
    else if (ci == CI_SHORT_HEADER)
        recordsStart = FRAME_SHORT_HEADER_RECORDS;
    if (recordsStart != 0) {
        char line[RECORD_TEXT_MAX];
        if (records_build_line(frame, n, recordsStart, line) > 0)
            writeToRS232IN(line);
    }

    // While the auto test runs it judges every frame, whatever it was.
    if (autoTestState != ATST_STATE_OFF)
        atst_ongoing(frame, n);
    return result;
}

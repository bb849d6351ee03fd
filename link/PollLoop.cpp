// The 100 ms poll: the only reader of the link. It assembles frames, traces
// them, dispatches them, times out the awaited answer, and on the wired link
// answers like a meter.
#include <cstdio>
#include <cstring>

#include "Quarnel.h"
#include "mbus.h"

#define MBUS_C_SND_NKE 0x40
#define MBUS_C_REQ_UD2 0x5B

// The meter telegram sent in answer to REQ_UD2.
static const uint8_t meter_telegram[71] = {
    0x68, 0x41, 0x41, 0x68, 0x08, 0x00, 0x72, 0xD0, 0x62, 0xD0, 0x94, 0x2A, 0x62, 0x07, 0x03, 0x01,
    0x52, 0x00, 0x00, 0x0D, 0x78, 0x11, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x46, 0x6D, 0x00, 0x00, 0x03, 0x65, 0x03, 0x00, 0x4C,
    0x13, 0x08, 0x01, 0x00, 0x00, 0x4C, 0x93, 0x3A, 0x17, 0x01, 0x00, 0x00, 0x89, 0x40, 0xFD, 0x1A,
    0x00, 0x01, 0xFD, 0x67, 0x07, 0xB2, 0x16};

// Frames acknowledged with 0xE5 instead of being dispatched.
static const uint8_t pattern_a[11] = {0x68, 0x05, 0x05, 0x68, 0x08, 0x00, 0x72, 0x06, 0x6D, 0xED, 0x16};
static const uint8_t pattern_b[12] = {0x68, 0x06, 0x06, 0x68, 0x53, 0xFE, 0x51, 0x01, 0x7A, 0x00, 0x1D, 0x16};

static const char ack_byte[1] = {static_cast<char>(MBUS_ACK)};

long Quarnel::onTimer(FXObject*, FXSelector, void*)
{
    if (serialConnected)
        pollWired();
    else if (wiredMode == 1 && pendingRequest != PENDING_NONE)
        reportNotConnected();
    getApp()->addTimeout(this, ID_TIMER, POLL_PERIOD_MS);
    return 1;
}

void Quarnel::reportNotConnected()
{
    showCommStatus(COMM_BAR_READY_TEXT);
    errorBox("Serial NOT connected.");
    pendingRequest = PENDING_NONE;
    answerTicks = WIRED_ANSWER_TICKS;
}

void Quarnel::pollWired()
{
    uint8_t buffer[POLL_READ_SIZE];
    long n = serial_read(comHandle, buffer, sizeof(buffer));
    if (n < 0)
        return;
    if (n == 0) {
        countEmptyTick(WIRED_ANSWER_TICKS, 3);
        return;
    }

    // One frame a read: whatever follows the byte that completed or broke
    // a frame is dropped.
    MBUS_parse_result result = MBUS_parse_byte(buffer[0]);
    for (long i = 1; i < n && result == MBUS_IN_PROGRESS; i++)
        result = MBUS_parse_byte(buffer[i]);
    if (result == MBUS_NO_FRAME) {
        MBUS_reset_parser();
        return;
    }
    if (result == MBUS_IN_PROGRESS)
        return;

    uint16_t count = 0;
    const uint8_t* frame = MBUS_get_raw_frame(&count);
    if (result == MBUS_ZERO_BYTE || result == MBUS_SINGLE_E5)
        writeDataToRS232IN(reinterpret_cast<const char*>(buffer), static_cast<int>(n));
    else
        writeRxLines(reinterpret_cast<const char*>(frame), count);

    switch (result) {
    case MBUS_SHORT_FRAME_OK:
        MBUS_reset_parser();
        answerAsMeter(frame[1]);
        break;
    case MBUS_LONG_FRAME_OK:
        if (updateState == 3)
            finishUpdate();
        if (std::memcmp(frame, pattern_a, sizeof(pattern_a)) == 0 ||
            std::memcmp(frame, pattern_b, sizeof(pattern_b)) == 0)
            COMwrite(ack_byte, 1);
        else
            handleReceivedMBUSmessage();
        MBUS_reset_parser();
        break;
    case MBUS_SINGLE_E5:
        if (autoTestState != 0) {
            atst_ack_0xe5();
        } else if (updateState == 2) {
            getApp()->addTimeout(this, ID_SW_UPDATE_TIMER, 200);
        } else if (updateState == 3) {
            writeToRS232IN("LONG timeout\n");
            getApp()->addTimeout(this, ID_SW_UPDATE_TIMER, 20000);
        }
        MBUS_reset_parser();
        break;
    case MBUS_LONG_FRAME_BAD_CS: {
        const uint8_t length = frame[1];
        const uint8_t should = MBUS_calc_checksum(frame + 4, length);
        if (should != frame[length + 4]) {
            char warning[64];
            std::snprintf(warning, sizeof(warning), "WARNING: CHECKSUM FALSE Should be: 0x%x\n", should);
            writeToRS232IN(warning);
        }
        MBUS_reset_parser();
        return;
    }
    default: // a zero byte: nothing to react to, nothing answered
        return;
    }
    pendingRequest = PENDING_NONE;
    showCommStatus(COMM_BAR_DONE_TEXT);
    answerTicks = WIRED_ANSWER_TICKS;
}

// The wired link stands in for a meter: SND_NKE is acknowledged, REQ_UD2
// gets the fixed telegram, whatever the address.
void Quarnel::answerAsMeter(uint8_t control)
{
    if (control == MBUS_C_SND_NKE)
        COMwrite(ack_byte, 1);
    else if (control == MBUS_C_REQ_UD2)
        COMwrite(reinterpret_cast<const char*>(meter_telegram), sizeof(meter_telegram));
}

void Quarnel::finishUpdate()
{
    if (updateStatusField)
        updateStatusField->setText("Update finished!");
    if (updateProgressBar)
        updateProgressBar->setProgress(100);
    writeToRS232IN("UPDATE FINISHED !!!\n");
    updateState = 0;
}

// An empty run while an answer is awaited: a dot every five runs, then
// the time-out. `baseDots` is the dot count the first step starts from.
void Quarnel::countEmptyTick(uint8_t fullTicks, int baseDots)
{
    if (pendingRequest == PENDING_NONE)
        return;
    const uint8_t t = answerTicks;
    answerTicks = static_cast<uint8_t>(t - 1);
    if (t == 0) {
        showCommStatus(COMM_BAR_TIMEOUT_TEXT);
        pendingRequest = PENDING_NONE;
        answerTicks = fullTicks;
    } else if ((t - 1) % 5 == 0) {
        char text[64] = COMM_BAR_WAIT_TEXT;
        const int dots = baseDots - (t - 1) / 5;
        for (int i = 0; i < dots && std::strlen(text) + 1 < sizeof(text); i++)
            std::strcat(text, ".");
        showCommStatus(text);
    }
}

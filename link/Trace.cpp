// The one sender of every frame, and the time-stamped trace.
#include <climits>
#include <cstdio>
#include <cstring>

#include "DongleWireless.h"
#include "LocalTime.h"
#include "Quarnel.h"
#include "frame_layout.h"

#define DUMP_BYTES_PER_LINE 32

void Quarnel::writeToRS232IN(const char* text)
{
    char stamp[64];
    int milliseconds = 0;
    local_time_now(stamp, sizeof(stamp), &milliseconds);
    FXString line;
    line.format("%s.%03d:  %s", stamp, milliseconds, text);
    traceText->appendLine(line);
}

// One dump line: prefix, each byte in `format`, line end. Silent while the
// radio stick forwards overheard telegrams, which are logged in their own form.
void Quarnel::writeDumpLine(const char* prefix, const char* format, const uint8_t* data, int n)
{
    if (loggingActive)
        return;
    char line[8 + 3 * POLL_READ_SIZE + 2];
    if (n > POLL_READ_SIZE)
        n = POLL_READ_SIZE;
    char* p = line + std::sprintf(line, "%s", prefix);
    for (int i = 0; i < n; i++)
        p += std::sprintf(p, format, data[i]);
    std::strcpy(p, "\n");
    writeToRS232IN(line);
}

void Quarnel::writeDataToRS232OUT(const uint8_t* data, int n)
{
    writeDumpLine("Tx: ", "%02x ", data, n);
}

void Quarnel::writeDataToRS232IN(const uint8_t* data, int n)
{
    writeDumpLine("Rx: ", "%02X ", data, n);
}

void Quarnel::writeDumpLines(void (Quarnel::*dump)(const uint8_t*, int), const uint8_t* data, int length)
{
    for (int at = 0; at < length; at += DUMP_BYTES_PER_LINE)
        (this->*dump)(data + at, length - at < DUMP_BYTES_PER_LINE ? length - at : DUMP_BYTES_PER_LINE);
}

void Quarnel::writeTxLines(const uint8_t* data, int length)
{
    writeDumpLines(&Quarnel::writeDataToRS232OUT, data, length);
}

void Quarnel::writeRxLines(const uint8_t* data, int length)
{
    writeDumpLines(&Quarnel::writeDataToRS232IN, data, length);
}

void Quarnel::COMwrite(const uint8_t* data, int length)
{
    // Inside a poll run (the answers of the wired link's meter emulation,
    // what the dispatch sends) the writes share the run's budget: once it is
    // spent a frame is dropped, not traced as sent, and counted.
    const bool inRun = pollRunDeadline != 0;
    const long long left = inRun ? pollRunDeadline - monotonic_ms() : LONG_MAX;
    if (left <= 0) {
        pollRunDropped++;
        return;
    }
    showCommStatus(COMM_BAR_WAIT_TEXT);
    writeTxLines(data, length);
    if (serialConnected) {
        const long written = serial_write_within(comHandle, data, static_cast<size_t>(length), static_cast<long>(left));
        if (inRun && written != length)
            pollRunDropped++;
    } else if (dongle_open()) {
        unsigned written = 0;
        stick_write(config_handle, data, static_cast<unsigned>(length), &written);
    }
}

void Quarnel::WriteEncryptDataToDisp(const uint8_t* data, uint8_t length, uint8_t address)
{
    uint8_t frame[FRAME_CI + 255];
    frame[0] = MBUS_FRAME_LONG_START;
    frame[FRAME_L] = static_cast<uint8_t>(length + 2);
    frame[FRAME_L2] = static_cast<uint8_t>(length + 2);
    frame[FRAME_START2] = MBUS_FRAME_LONG_START;
    frame[FRAME_C] = MBUS_C_SND_UD;
    frame[FRAME_A] = address;
    std::memcpy(frame + FRAME_CI, data, length);
    writeTxLines(frame, FRAME_CI + length);
    writeToRS232IN("Encrypted:\n");
}

long Quarnel::onCmdrs232INClear(FXObject*, FXSelector, void*)
{
    traceText->setText("", 0);
    return 1;
}

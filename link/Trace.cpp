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

// One dump line: prefix, each byte in `format`, line end; more bytes than a
// read brings (a long run of zero bytes) go on in further lines. Silent while
// the radio stick forwards overheard telegrams, which are logged in their
// own form.
void Quarnel::writeDumpLine(const char* prefix, const char* format, const uint8_t* data, int n)
{
    if (loggingActive)
        return;
    int at = 0;
    do {
        const int count = n - at < POLL_READ_SIZE ? n - at : POLL_READ_SIZE;
        char line[8 + 3 * POLL_READ_SIZE + 2];
        char* p = line + std::sprintf(line, "%s", prefix);
        for (int i = 0; i < count; i++)
            p += std::sprintf(p, format, data[at + i]);
        std::strcpy(p, "\n");
        writeToRS232IN(line);
        at += count;
    } while (at < n);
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

// The tool's own frames (requests, the auto test's steps, the update's
// blocks) have no retry: each is written with the serial layer's own bound,
// whatever a poll run it is sent from has spent, and the trace says when it
// still did not go out whole.
void Quarnel::COMwrite(const uint8_t* data, int length)
{
    showCommStatus(COMM_BAR_WAIT_TEXT);
    writeTxLines(data, length);
    long written = length;
    if (serialConnected) {
        written = serial_write(comHandle, data, static_cast<size_t>(length));
    } else if (dongle_open()) {
        unsigned n = 0;
        written = stick_write(config_handle, data, static_cast<unsigned>(length), &n) == STICK_OK ? n : 0;
    }
    if (written != length) {
        char line[96];
        std::snprintf(line, sizeof(line), "Line busy: only %ld of %d bytes sent\n", written < 0 ? 0L : written,
                      length);
        writeToRS232IN(line);
    }
}

// A peer that floods the link with requests and reads nothing back makes
// every answer wait on the line. What the line takes at once always goes;
// beyond that the answers of one poll run wait no longer than its budget
// together, and an answer that would wait once it is spent is dropped and
// counted. The peer asks again.
void Quarnel::writeMeterAnswer(const uint8_t* data, int length)
{
    if (!serialConnected)
        return;
    const size_t total = static_cast<size_t>(length);
    long done = serial_write_within(comHandle, data, total, 0);
    if (done >= 0 && static_cast<size_t>(done) < total && pollRunWaitLeftMs != 0) {
        const bool inRun = pollRunWaitLeftMs != POLL_RUN_NONE;
        const long long start = linkClock();
        const long more = serial_write_within(comHandle, data + done, total - static_cast<size_t>(done),
                                              inRun ? pollRunWaitLeftMs : LONG_MAX);
        if (inRun) {
            const long long spent = linkClock() - start;
            pollRunWaitLeftMs = spent >= pollRunWaitLeftMs ? 0 : pollRunWaitLeftMs - static_cast<long>(spent);
        }
        done = more < 0 ? more : done + more;
    }
    if (done > 0) {
        showCommStatus(COMM_BAR_WAIT_TEXT);
        writeTxLines(data, static_cast<int>(done));
    }
    if (done != length)
        pollRunDropped++;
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

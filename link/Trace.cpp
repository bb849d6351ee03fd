// The one sender of every frame, and the time-stamped trace.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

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

void Quarnel::traceShortWrite(long written, int length)
{
    char line[96];
    std::snprintf(line, sizeof(line), "Line busy: only %ld of %d bytes sent\n", written, length);
    writeToRS232IN(line);
}

// The tool's own frames (requests, the auto test's steps, the update's
// blocks) have no retry and are not held back: each is written with the
// serial layer's own bound, and the trace says when it did not go out whole.
// The frame walk counts them: a frame held from before one of them may
// never be completed by what the peer sends after it.
void Quarnel::COMwrite(const uint8_t* data, int length)
{
    framesSent++;
    writeFrame(data, length);
}

void Quarnel::writeFrame(const uint8_t* data, int length)
{
    showCommStatus(COMM_BAR_WAIT_TEXT);
    writeTxLines(data, length);
    if (serialConnected) {
        writeSerialFrame(data, length);
    } else if (dongle_open()) {
        unsigned n = 0;
        const long written = stick_write(config_handle, data, static_cast<unsigned>(length), &n) == STICK_OK ? n : 0;
        if (written != length)
            traceShortWrite(written, length);
    }
}

// The line's time for `bytes` at its baud rate, rounded up.
static long long line_ms(long bytes, unsigned baud)
{
    return baud == 0 ? 0 : (static_cast<long long>(bytes) * LINE_BITS_PER_BYTE * 1000 + baud - 1) / baud;
}

void Quarnel::writeSerialFrame(const uint8_t* data, int length)
{
    const long written = serial_write(comHandle, data, static_cast<size_t>(length));
    const int error = errno;
    if (written > 0) {
        const long long now = linkClock();
        lineFreeAtMs = (lineFreeAtMs > now ? lineFreeAtMs : now) + line_ms(written, lineBaud);
    }
    if (written < 0) {
        const std::string line = std::string("Serial write failed: ") + std::strerror(error) + "\n";
        writeToRS232IN(line.c_str());
    } else if (written != length) {
        traceShortWrite(written, length);
    }
}

// An answer is started only when what the tool wrote before has had time
// to leave at the line's rate, and when the line takes bytes at all (a
// pseudo-terminal whose peer has stopped reading keeps what it was given).
// Answering every request of a peer that floods the link would otherwise
// fill the line, cutting answers and leaving no room for the tool's own
// frames.
bool Quarnel::lineTakesAnswer()
{
    return lineFreeAtMs - linkClock() <= METER_ANSWER_ALLOWANCE_MS && serial_writable(comHandle);
}

// A dropped answer costs the peer a request it makes again.
void Quarnel::writeMeterAnswer(const uint8_t* data, int length)
{
    if (!serialConnected)
        return;
    if (lineTakesAnswer())
        writeFrame(data, length);
    else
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

// A pseudo-terminal pair standing in for a serial device: the tool opens
// slavePath() (usually through a ports/COMn link), the test plays the device
// on the master side.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <termios.h>

class PtyPair {
public:
    // holdSlave keeps a slave descriptor open for the pair's lifetime so the
    // master never sees a hang-up between the tool's open and close. It does
    // not block the tool: an exclusive lock only refuses later opens.
    explicit PtyPair(bool holdSlave = true);
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // e.g. "/dev/pts/3"
    const std::string& slavePath() const { return slavePath_; }

    // Bytes the device sends; they wait on the slave side for the tool.
    // True when all were written within a second.
    bool writeToTool(const void* data, size_t length);
    bool writeToTool(const std::vector<uint8_t>& bytes);
    bool writeToTool(const std::string& bytes);
    // writeToTool, then waits (up to a second) until all the bytes wait in
    // the slave's input queue, so a poll run that follows finds them.
    bool sendToTool(const std::vector<uint8_t>& bytes);
    // Bytes in the slave's input queue that the tool has not read; -1 when
    // it cannot be told.
    int waitingForTool() const;

    // Collects what the tool wrote, waiting up to timeoutMs; returns early
    // once at least `atLeast` bytes are in.
    std::vector<uint8_t> readFromTool(int timeoutMs, size_t atLeast = SIZE_MAX);
    // What the tool wrote and the device has received by now, `most` bytes
    // at the most: a device that reads slowly. Does not wait.
    std::vector<uint8_t> readFromToolAtMost(size_t most);

    // The device side goes away: the tool's writes then fail with EIO.
    void hangUp();

    // The slave's line settings as the tool left them.
    bool slaveAttributes(struct termios* out) const;
    // Whether the slave is in exclusive mode (TIOCEXCL).
    bool slaveExclusive() const;

private:
    int openSlave() const;

    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

// Writes to the tool's end `fd` until the pair takes no more, as a device
// that has stopped reading leaves the line; false when it never filled.
bool fill_line_from_tool(int fd);

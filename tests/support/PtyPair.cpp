/*
 * Plays a serial device on the master side of a pseudo-terminal whose slave path the tool opens.
 * The master is made nonblocking and close-on-exec in the constructor; the slave is either held
 * for the pair's lifetime or opened briefly for each query through openSlave. Writes retry under a
 * one-second deadline, reads gather until a count or a timeout, and waitingForTool counts the
 * slave's input queue with FIONREAD. After hangUp the master is closed and every later call on it
 * fails.
 */
#include "PtyPair.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

static std::runtime_error pty_error(const std::string& what, int err)
{
    return std::runtime_error("PtyPair: " + what + ": " + std::strerror(err));
}

static int ms_left(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A passed deadline gives 0, which each caller treats as time up; otherwise the count becomes
    // poll's timeout.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

PtyPair::PtyPair(bool holdSlave)
{
    // O_NOCTTY keeps the master from becoming the test process's controlling terminal.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0)
        throw pty_error("posix_openpt", errno);
    char name[128];
    // grantpt and unlockpt must succeed before the slave can be opened; ptsname_r fills name with
    // its path. Each failure closes the master itself, since no destructor runs for a constructor
    // that throws.
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        int err = errno;
        close(master_);
        throw pty_error("grantpt/unlockpt/ptsname", err);
    }
    slavePath_ = name;
    int flags = fcntl(master_, F_GETFL);
    // With O_NONBLOCK, read and write return EAGAIN instead of blocking, which the deadline loops
    // below rely on.
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0 ||
        fcntl(master_, F_SETFD, FD_CLOEXEC) != 0) {
        int err = errno;
        close(master_);
        throw pty_error("fcntl", err);
    }
    if (holdSlave) {
        slave_ = openSlave();
        if (slave_ < 0) {
            int err = errno;
            close(master_);
            throw pty_error("open " + slavePath_, err);
        }
    }
}

PtyPair::~PtyPair()
{
    if (slave_ >= 0)
        close(slave_);
    if (master_ >= 0)
        close(master_);
}

int PtyPair::openSlave() const
{
    return open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

bool PtyPair::writeToTool(const void* data, size_t length)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    size_t done = 0;
    while (done < length) {
        // Partial writes move done forward; the deadline is set once, so one second covers all of
        // the data rather than each attempt.
        ssize_t n = write(master_, bytes + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // A zero result, EAGAIN or EINTR fall through to the wait; any other error ends the write
        // at once.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        int left = ms_left(deadline);
        if (left == 0)
            return false;
        pollfd pfd{master_, POLLOUT, 0};
        // Poll's result is not checked: the loop tries the write again either way and the deadline
        // ends it.
        poll(&pfd, 1, left);
    }
    return true;
}

bool PtyPair::writeToTool(const std::vector<uint8_t>& bytes)
{
    return writeToTool(bytes.data(), bytes.size());
}

bool PtyPair::writeToTool(const std::string& bytes)
{
    return writeToTool(bytes.data(), bytes.size());
}

bool PtyPair::sendToTool(const std::vector<uint8_t>& bytes)
{
    // The queue's count before the write is the base: with 3 bytes waiting and 5 sent, it waits
    // for 8.
    const int before = waitingForTool();
    if (before < 0 || !writeToTool(bytes))
        return false;
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    for (;;) {
        const int waiting = waitingForTool();
        if (waiting < 0)
            return false;
        if (waiting >= before + static_cast<int>(bytes.size()))
            return true;
        if (Clock::now() > deadline)
            return false;
        // Checks again every 50 microseconds until the deadline.
        usleep(50);
    }
}

int PtyPair::waitingForTool() const
{
    // Without a held slave it opens one only for the query and closes it afterwards.
    int fd = slave_;
    if (fd < 0)
        fd = openSlave();
    if (fd < 0)
        return -1;
    int n = 0;
    const bool ok = ioctl(fd, FIONREAD, &n) == 0;
    if (fd != slave_)
        close(fd);
    return ok ? n : -1;
}

std::vector<uint8_t> PtyPair::readFromTool(int timeoutMs, size_t atLeast)
{
    std::vector<uint8_t> got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t buffer[4096];
    // atLeast defaults to SIZE_MAX, so without it the loop runs to the deadline; reads of up to
    // 4096 bytes can overshoot atLeast.
    while (got.size() < atLeast) {
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) {
            got.insert(got.end(), buffer, buffer + n);
            continue;
        }
        // EINTR retries at once, before the deadline is checked.
        if (n < 0 && errno == EINTR)
            continue;
        int left = ms_left(deadline);
        if (left == 0)
            break;
        if (n < 0 && errno == EIO) {
            // Nobody holds the slave open: nothing can arrive until the tool
            // opens it, and poll would report a hang-up at once.
            usleep(1000);
            continue;
        }
        pollfd pfd{master_, POLLIN, 0};
        poll(&pfd, 1, left);
    }
    return got;
}

std::vector<uint8_t> PtyPair::readFromToolAtMost(size_t most)
{
    // On the nonblocking master, read fails with EAGAIN once nothing is queued, which ends the
    // loop; only EINTR retries.
    std::vector<uint8_t> got(most);
    size_t n = 0;
    while (n < most) {
        const ssize_t r = read(master_, got.data() + n, most - n);
        if (r > 0)
            n += static_cast<size_t>(r);
        else if (!(r < 0 && errno == EINTR))
            break;
    }
    // Trims the buffer to what was read.
    got.resize(n);
    return got;
}

void PtyPair::hangUp()
{
    if (master_ >= 0)
        close(master_);
    // At -1 the destructor skips it and later reads and writes fail on a bad descriptor.
    master_ = -1;
}

bool PtyPair::slaveAttributes(struct termios* out) const
{
    if (slave_ >= 0)
        return tcgetattr(slave_, out) == 0;
    // On Linux the master reports the slave's settings.
    return tcgetattr(master_, out) == 0;
}

bool PtyPair::slaveExclusive() const
{
    int fd = slave_;
    if (fd < 0)
        fd = openSlave();
    // An exclusive slave refuses new opens with EBUSY, so that failure itself counts as exclusive;
    // any other failure gives false.
    if (fd < 0)
        return errno == EBUSY;
    int exclusive = 0;
    bool ok = ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    if (fd != slave_)
        close(fd);
    return ok && exclusive != 0;
}

bool fill_line_from_tool(int fd)
{
    // The kernel keeps moving bytes towards the master's buffer for a short
    // while after the first EAGAIN, so fill until it stays full.
    std::vector<uint8_t> chunk(64 * 1024, 0x55);
    for (int i = 0; i < 256; ++i) {
        if (write(fd, chunk.data(), chunk.size()) >= 0)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        // After 20 ms a one-byte write that still fails shows the buffer stayed full; if it goes
        // through, filling resumes.
        usleep(20000);
        if (write(fd, chunk.data(), 1) < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    // 256 rounds of 64 KiB without staying full give false.
    return false;
}

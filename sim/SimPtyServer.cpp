/*
 * Serves a simulated device on a pseudo-terminal pair. start() opens and unlocks the master, opens
 * the slave itself in raw mode, and launches serve() on a background thread. serve() hands the
 * tool's bytes to the SimPeer and writes each WirePlan it returns part by part, with pauses
 * between parts, through sendPlan, pause and writeAll. It also collects the peer's unasked output
 * and drops a half-received frame after a quiet gap. linkAs publishes the slave path as a symbolic
 * link under the settings folder, and removeLink removes that link only while it still points at
 * this slave.
 */
#include "SimPtyServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

using Clock = std::chrono::steady_clock;

// Builds "what: reason" from errno; a null pointer means the caller wants no text.
static void set_error(std::string* error, const std::string& what, int err)
{
    if (error)
        *error = what + ": " + std::strerror(err);
}

SimPtyServer::SimPtyServer(SimPeer& model) : model_(model) {}

SimPtyServer::~SimPtyServer()
{
    stop();
}

// A start while the thread runs succeeds without doing anything. Each failure after posix_openpt
// goes through stop(), which closes what is open and resets both descriptors to -1.
bool SimPtyServer::start(std::string* error)
{
    if (running())
        return true;
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        set_error(error, "posix_openpt", errno);
        return false;
    }
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
        set_error(error, "grantpt/unlockpt/ptsname", errno);
        stop();
        return false;
    }
    slavePath_ = name;
    // With the master non-blocking, neither read nor write can hang the thread; waiting happens in
    // poll instead.
    const int flags = fcntl(master_, F_GETFL);
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
        set_error(error, "fcntl", errno);
        stop();
        return false;
    }
    slave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0) {
        set_error(error, std::string("open ") + name, errno);
        stop();
        return false;
    }
    // Raw from the start: a slave in its default cooked mode would echo the
    // tool's bytes back before the tool has set up the line.
    struct termios tio;
    if (tcgetattr(slave_, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave_, TCSANOW, &tio);
    }
    stopping_ = false;
    thread_ = std::thread(&SimPtyServer::serve, this);
    return true;
}

// The flag is set before the join so that serve, pause and writeAll all leave their loops. The
// join must come before the closes because the thread still uses master_. A later call finds no
// thread and descriptors of -1.
void SimPtyServer::stop()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
    removeLink();
    if (slave_ >= 0)
        close(slave_);
    if (master_ >= 0)
        close(master_);
    slave_ = -1;
    master_ = -1;
}

bool SimPtyServer::linkComPort(const std::string& settingsDir, int n, std::string* error)
{
    return linkAs(settingsDir, "ports", "COM" + std::to_string(n), error);
}

bool SimPtyServer::linkStick(const std::string& settingsDir, const std::string& serial, std::string* error)
{
    return linkAs(settingsDir, "sticks", serial, error);
}

// Drops this server's earlier link first, so it keeps at most one link.
bool SimPtyServer::linkAs(const std::string& settingsDir, const std::string& folder, const std::string& name,
                          std::string* error)
{
    if (slavePath_.empty()) {
        if (error)
            *error = "the pseudo-terminal is not open";
        return false;
    }
    removeLink();
    const std::string ports = settingsDir + "/" + folder;
    if (mkdir(ports.c_str(), 0755) != 0 && errno != EEXIST) {
        set_error(error, "mkdir " + ports, errno);
        return false;
    }
    const std::string link = ports + "/" + name;
    struct stat st;
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            if (error)
                *error = link + " exists and is no symbolic link";
            return false;
        }
        if (unlink(link.c_str()) != 0) {
            set_error(error, "unlink " + link, errno);
            return false;
        }
    }
    if (symlink(slavePath_.c_str(), link.c_str()) != 0) {
        set_error(error, "symlink " + link, errno);
        return false;
    }
    linkPath_ = link;
    return true;
}

void SimPtyServer::removeLink()
{
    if (linkPath_.empty())
        return;
    // Only our own link: someone may have pointed it elsewhere meanwhile.
    char target[4096];
    // readlink does not terminate the text, hence the size minus one and the explicit terminator.
    // A failed or empty read leaves the file in place.
    const ssize_t n = readlink(linkPath_.c_str(), target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        if (slavePath_ == target)
            unlink(linkPath_.c_str());
    }
    linkPath_.clear();
}

void SimPtyServer::serve()
{
    uint8_t buffer[512];
    auto lastByte = Clock::now();
    while (!stopping_) {
        pollfd pfd{master_, POLLIN, 0};
        // The 20 ms timeout means due() and the stop flag are checked that often even on a silent
        // line.
        const int ready = poll(&pfd, 1, 20);
        bool took = false;
        if (ready > 0 && (pfd.revents & POLLIN)) {
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) {
                took = true;
                lastByte = Clock::now();
                // Answers go out in order; a plan that fails because of a stop or a stuck reader
                // abandons the rest of this batch.
                for (const WirePlan& plan : model_.feed(buffer, static_cast<size_t>(n)))
                    if (!sendPlan(plan))
                        break;
            }
        }
        for (const WirePlan& plan : model_.due(Clock::now()))
            if (!sendPlan(plan))
                break;
        // This runs only after a round that read nothing. For example, a frame begun and then
        // followed by 600 ms of silence passes the 500 ms FRAME_GAP_MS, so the peer forgets it.
        if (!took && model_.partialFrame() &&
            Clock::now() - lastByte > std::chrono::milliseconds(FRAME_GAP_MS))
            model_.dropPartialFrame();
    }
}

// Returns false as soon as a stop is requested, so the caller stops sending. A pause of 0 or less
// returns !stopping_ at once.
bool SimPtyServer::pause(int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    // Short naps, so a stop is noticed soon and the pause ends on time.
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        if (stopping_)
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, std::chrono::milliseconds(5)));
    }
    return !stopping_;
}

bool SimPtyServer::sendPlan(const WirePlan& plan)
{
    for (const WirePart& part : plan) {
        if (!pause(part.pauseMs))
            return false;
        if (!writeAll(part.bytes))
            return false;
    }
    return true;
}

bool SimPtyServer::writeAll(const Bytes& bytes)
{
    // Nobody reading the slave fills its queue; give up on the answer after a second.
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // EAGAIN and EINTR are waited out with a 10 ms poll for room; any other error abandons the
        // remaining bytes.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (stopping_ || Clock::now() >= deadline)
            return false;
        pollfd pfd{master_, POLLOUT, 0};
        poll(&pfd, 1, 10);
    }
    return true;
}

} // namespace sim

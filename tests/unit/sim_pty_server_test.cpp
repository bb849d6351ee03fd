// The simulator's pseudo-terminal server: the COM link in the settings
// folder, a port the tool opens and closes again, and a half frame that a
// pause on the line clears away.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "SimPtyServer.h"
#include "TempConfig.h"

namespace {

using sim::Bytes;

const Bytes kStats = {0x10, 0x5B, 0xFB, 0x56, 0x16};
const Bytes kSndNke = {0x10, 0x40, 0xFB, 0x3B, 0x16};

// readlink does not end the text with a NUL, so one byte is held back and the returned length
// builds the string; an error or an empty target gives an empty string, which the tests read as no
// link.
std::string link_target(const std::string& path)
{
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return std::string();
    return std::string(target, static_cast<size_t>(n));
}

// lstat looks at the link itself rather than its target, so a link whose target is gone still
// counts, and a regular file at the path does not.
bool exists_as_link(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Opens the port the way the tool does: raw, not blocking.
int open_port(const std::string& path)
{
    // O_NONBLOCK lets read_for's read return at once when nothing is waiting, and O_NOCTTY keeps
    // the test process from taking the pty as its controlling terminal.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fd;
    struct termios tio;
    tcgetattr(fd, &tio);
    // cfmakeraw turns off echo, line editing and byte translation, so frame bytes pass through
    // unchanged in both directions.
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

// Polls in 10 ms steps until at least expected bytes have come or ms has passed. One read may
// bring more than expected, and a timeout returns whatever came so far, so callers compare the
// size.
Bytes read_for(int fd, size_t expected, int ms)
{
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < expected && std::chrono::steady_clock::now() < end) {
        pollfd pfd{fd, POLLIN, 0};
        poll(&pfd, 1, 10);
        uint8_t buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

// Members are built in order and torn down in reverse, so the server, which is given the model, is
// destroyed before the model.
class SimServer : public ::testing::Test {
protected:
    TempConfig config;
    sim::DongleModel model;
    sim::SimPtyServer server{model};
};

TEST_F(SimServer, LinksTheComPortAndRemovesTheLinkOnStop)
{
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    EXPECT_TRUE(server.running());
    // rfind with position 0 can only match at the start, so a result of 0 means the slave path
    // begins with /dev/pts/.
    EXPECT_EQ(0u, server.slavePath().rfind("/dev/pts/", 0)) << server.slavePath();
    ASSERT_TRUE(server.linkComPort(config.settingsDir(), 7, &error)) << error;
    const std::string link = config.settingsDir() + "/ports/COM7";
    EXPECT_EQ(link, server.linkPath());
    EXPECT_EQ(server.slavePath(), link_target(link));

    server.stop();
    EXPECT_FALSE(server.running());
    EXPECT_FALSE(exists_as_link(link));
    // A second stop on a stopped server must pass without failing.
    server.stop();
}

TEST_F(SimServer, LinkReplacesAStaleLinkButNeverAFile)
{
    std::string error;
    EXPECT_FALSE(server.linkComPort(config.settingsDir(), 1, &error)) << "linked before start";
    ASSERT_TRUE(server.start(&error)) << error;

    // A link already at COM2 that points elsewhere; linkComPort has to replace it with one to the
    // slave.
    config.mapComPort(2, "/dev/null");
    ASSERT_TRUE(server.linkComPort(config.settingsDir(), 2, &error)) << error;
    EXPECT_EQ(server.slavePath(), link_target(config.settingsDir() + "/ports/COM2"));

    const std::string file = config.settingsDir() + "/ports/COM3";
    std::ofstream(file) << "not a link\n";
    EXPECT_FALSE(server.linkComPort(config.settingsDir(), 3, &error));
    EXPECT_NE(std::string::npos, error.find("no symbolic link")) << error;

    // Moving to another number leaves no link behind at the first.
    ASSERT_TRUE(server.linkComPort(config.settingsDir(), 4, &error)) << error;
    EXPECT_FALSE(exists_as_link(config.settingsDir() + "/ports/COM2"));
    server.stop();
    EXPECT_FALSE(exists_as_link(config.settingsDir() + "/ports/COM4"));
    // The regular file at COM3 must survive both the refused link and stop.
    std::ifstream kept(file);
    EXPECT_TRUE(kept.good());
}

TEST_F(SimServer, LinkSomeoneElseRepointedIsLeftAlone)
{
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    ASSERT_TRUE(server.linkComPort(config.settingsDir(), 5, &error)) << error;
    // COM5 is repointed after the server made it, so stop finds a link that no longer leads to its
    // slave and must leave it in place.
    config.mapComPort(5, "/dev/null");
    server.stop();
    EXPECT_EQ("/dev/null", link_target(config.settingsDir() + "/ports/COM5"));
}

TEST_F(SimServer, ServesAcrossTheToolsOpenAndClose)
{
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    ASSERT_TRUE(server.linkComPort(config.settingsDir(), 1, &error)) << error;
    const std::string port = config.settingsDir() + "/ports/COM1";
    // Each round opens and closes the port as the tool does, so the server has to keep answering
    // after every last close of the slave side.
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int fd = open_port(port);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ASSERT_EQ(5, write(fd, kSndNke.data(), kSndNke.size()));
        EXPECT_EQ(Bytes{0xE5}, read_for(fd, 1, 1000));
        close(fd);
    }
}

TEST_F(SimServer, PauseClearsAHalfFrame)
{
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    const int fd = open_port(server.slavePath());
    ASSERT_GE(fd, 0);
    // L = 0x40 would take the next 64 bytes as its own.
    const Bytes half = {0x68, 0x40, 0x40, 0x68, 0x53, 0xFB, 0x7A};
    ASSERT_EQ(static_cast<ssize_t>(half.size()), write(fd, half.data(), half.size()));
    // Sleeps past the server's frame gap while the half frame is still held, so the pause alone
    // has to clear it.
    std::this_thread::sleep_for(std::chrono::milliseconds(sim::SimPtyServer::FRAME_GAP_MS + 200));
    EXPECT_FALSE(model.partialFrame());
    ASSERT_EQ(5, write(fd, kStats.data(), kStats.size()));
    // Had the half frame been kept, the five request bytes would be taken into its 64-byte body
    // and no answer would come.
    const Bytes answer = read_for(fd, 163, 1000);
    EXPECT_EQ(163u, answer.size());
    close(fd);
}

} // namespace

/*
 * Tests the serial layer against a pseudo-terminal pair. A COM name is resolved first through a
 * ports/ link in the settings folder and then through a fixed default map. Each SerialPortTest
 * links COM7 to the pty's slave end, so the tool opens that end while the test reads its termios
 * and moves bytes through the pty. The connect helper runs the tool's order of calls: open, read
 * the settings, set the line, then set the timeouts. Later tests check the raw line this leaves,
 * refused baud rates, exclusive access, non-blocking reads, bounded writes, hang-ups, open failure
 * kinds and probing.
 */
#include "SerialPort.h"

#include "PtyPair.h"
#include "TempConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds on the steady clock since `since`, truncated toward zero, for the timing bounds
// below.
long elapsed_ms(Clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Resolves links and relative parts so a link and its target compare equal; yields an empty string
// when realpath fails.
std::string real_path(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Bytes a cooked line discipline would alter: CR, LF, XON/XOFF, Ctrl-C,
// DEL and high-bit values.
const std::vector<uint8_t> kRawProbe = {0x68, 0x0D, 0x0A, 0x11, 0x13, 0x03, 0x1C,
                                        0x7F, 0x80, 0xFF, 0x00, 0x16, 0x04, 0x16};

// Default map traced: COM1..COM16 go to ttyUSB0..15, COM17..COM32 to ttyACM0..15 (COM17 gives ACM
// 17-17=0), COM33..COM64 to ttyS0..31. Anything past 64, zero, signed, padded, lower-case,
// leading-zero or overflowing must map to nothing.
TEST(SerialMapTest, ComNamesMapToTheDefaultDevices)
{
    TempConfig config;  // no ports/ links, whatever the user's own folder holds
    struct Case {
        const char* name;
        const char* device;  // nullptr: maps to nothing
    };
    const Case cases[] = {
        {"COM1", "/dev/ttyUSB0"},   {"COM16", "/dev/ttyUSB15"}, {"COM17", "/dev/ttyACM0"},
        {"COM32", "/dev/ttyACM15"}, {"COM33", "/dev/ttyS0"},    {"COM64", "/dev/ttyS31"},
        {"COM65", nullptr},         {"COM100", nullptr},        {"COM0", nullptr},
        {"COM101", nullptr},        {"COMx", nullptr},          {"", nullptr},
        {"COM", nullptr},           {"COM+3", nullptr},         {"COM-3", nullptr},
        {" COM3", nullptr},         {"COM 3", nullptr},         {"COM3 ", nullptr},
        {"COM3x", nullptr},         {"com3", nullptr},          {"COM07", nullptr},
        {"COM4294967297", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("name \"") + c.name + "\"");
        // Prefilled so that a mapping which writes the path without reporting success does not
        // pass by accident.
        char path[256] = "untouched";
        bool mapped = serial_map_com_name(c.name, path, sizeof path);
        if (c.device) {
            ASSERT_TRUE(mapped);
            EXPECT_STREQ(c.device, path);
        } else {
            EXPECT_FALSE(mapped);
        }
    }
}

TEST(SerialMapTest, PathThatDoesNotFitIsRefused)
{
    TempConfig config;
    char path[12];  // "/dev/ttyUSB0" needs 13 with its terminator
    EXPECT_FALSE(serial_map_com_name("COM1", path, sizeof path));
    // Exactly the path plus its terminator fits, so the size limit counts the terminator and
    // nothing more.
    char exact[13];
    EXPECT_TRUE(serial_map_com_name("COM1", exact, sizeof exact));
}

class SerialPortTest : public ::testing::Test {
protected:
    // Every test in this fixture reaches the pty through COM7 by way of this link in the temporary
    // settings folder.
    void SetUp() override { config.mapComPort(7, pty.slavePath()); }

    // Tests that close the port themselves reset handle to SERIAL_INVALID_HANDLE;
    // InvalidHandleFailsEveryStep shows serial_close accepts that value, which TearDown then
    // passes.
    void TearDown() override { serial_close(handle); }

    // Runs the tool's connect sequence on COM7.
    void connect(unsigned baud)
    {
        // ASSERTs in a void helper only return from the helper, so callers wrap connect in
        // ASSERT_NO_FATAL_FAILURE to stop the test too.
        SerialOpenStatus status = SERIAL_OPEN_FAILED;
        handle = serial_open("COM7", &status);
        ASSERT_EQ(SERIAL_OPEN_OK, status);
        ASSERT_NE(SERIAL_INVALID_HANDLE, handle);
        SerialSettings settings;
        ASSERT_TRUE(serial_get_settings(handle, &settings));
        ASSERT_TRUE(serial_set_line(handle, &settings, baud));
        ASSERT_TRUE(serial_set_timeouts(handle));
    }

    // Reads termios on the slave end through the pty, so checks see the settings the tool's open
    // descriptor left; a failed read is flagged and a zeroed struct is returned.
    termios slaveAttributes()
    {
        termios tio{};
        EXPECT_TRUE(pty.slaveAttributes(&tio));
        return tio;
    }

    TempConfig config;
    PtyPair pty;
    SerialHandle handle = SERIAL_INVALID_HANDLE;
};

TEST_F(SerialPortTest, LinkInSettingsFolderWinsOverDefaultMap)
{
    // COM100 lies beyond the default map, so it can only resolve through the link.
    config.mapComPort(100, pty.slavePath());
    for (const char* name : {"COM7", "COM100"}) {
        SCOPED_TRACE(name);
        char path[512];
        ASSERT_TRUE(serial_map_com_name(name, path, sizeof path));
        EXPECT_EQ(real_path(pty.slavePath()), real_path(path));
    }
    char path[512];
    // COM8 has no link here, so it falls back to the default map: 8-1=7 gives ttyUSB7.
    ASSERT_TRUE(serial_map_com_name("COM8", path, sizeof path));
    EXPECT_STREQ("/dev/ttyUSB7", path);

    // A broken link still wins: the user chose that port, the default
    // device behind the same name must not be opened instead.
    const std::string link = config.settingsDir() + "/ports/COM8";
    const std::string target = config.root() + "/unplugged";
    config.mapComPort(8, target);
    ASSERT_TRUE(serial_map_com_name("COM8", path, sizeof path));
    // The mapper may report either the link itself or the path it points to; both mean the chosen
    // port.
    EXPECT_TRUE(path == link || path == target) << path;
}

// Each parameter pairs the baud number the tool passes with the termios speed constant it must
// produce.
class SerialLineTest : public SerialPortTest,
                       public ::testing::WithParamInterface<std::pair<unsigned, speed_t>> {};

TEST_P(SerialLineTest, ConnectSequenceLeavesARawLine)
{
    const unsigned baud = GetParam().first;
    ASSERT_NO_FATAL_FAILURE(connect(baud));

    termios tio = slaveAttributes();
    // Checking the output speed alone; the input speed is not compared.
    EXPECT_EQ(GetParam().second, cfgetospeed(&tio));
    EXPECT_EQ(static_cast<tcflag_t>(CS8), tio.c_cflag & CSIZE);
    // Parity is not checked: Linux ptys drop PARENB.
    EXPECT_FALSE(tio.c_cflag & CSTOPB);
    EXPECT_FALSE(tio.c_cflag & CRTSCTS);
    EXPECT_TRUE(tio.c_cflag & CREAD);
    EXPECT_TRUE(tio.c_cflag & CLOCAL);
    EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP));
    EXPECT_FALSE(tio.c_oflag & OPOST);
    EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
    // VMIN 0 and VTIME 0 make a read return at once with whatever is waiting, which
    // ReadReturnsAtOnceWhenNothingWaits relies on.
    EXPECT_EQ(0, tio.c_cc[VMIN]);
    EXPECT_EQ(0, tio.c_cc[VTIME]);
}

INSTANTIATE_TEST_SUITE_P(Bauds, SerialLineTest,
                         ::testing::Values(std::make_pair(115200u, speed_t(B115200)),
                                           std::make_pair(2400u, speed_t(B2400))));

TEST_F(SerialPortTest, SetLineKeepsFieldsItDoesNotNeed)
{
    SerialOpenStatus status;
    handle = serial_open("COM7", &status);
    ASSERT_EQ(SERIAL_OPEN_OK, status);
    // VKILL gets a marker and HUPCL is flipped with XOR, so whichever default the pty had, both
    // now differ from a fresh setup. serial_set_line must keep them, so it edits the settings it
    // was given rather than building new ones.
    termios marked{};
    ASSERT_EQ(0, tcgetattr(handle, &marked));
    marked.c_cc[VKILL] = 0x01;
    marked.c_cflag ^= HUPCL;
    ASSERT_EQ(0, tcsetattr(handle, TCSANOW, &marked));

    SerialSettings settings;
    ASSERT_TRUE(serial_get_settings(handle, &settings));
    ASSERT_TRUE(serial_set_line(handle, &settings, 115200));

    termios after = slaveAttributes();
    EXPECT_EQ(0x01, after.c_cc[VKILL]);
    EXPECT_EQ(marked.c_cflag & HUPCL, after.c_cflag & HUPCL);
}

TEST_F(SerialPortTest, OtherBaudRatesAreRefusedAndLeaveTheLineAlone)
{
    ASSERT_NO_FATAL_FAILURE(connect(2400));
    // 115201 checks that the match is exact, 0 that a zero rate is refused; after each refusal the
    // speed must still be the 2400 set by connect.
    for (unsigned baud : {0u, 300u, 9600u, 38400u, 115201u}) {
        SCOPED_TRACE(baud);
        SerialSettings settings;
        ASSERT_TRUE(serial_get_settings(handle, &settings));
        EXPECT_FALSE(serial_set_line(handle, &settings, baud));
        termios tio = slaveAttributes();
        EXPECT_EQ(speed_t(B2400), cfgetospeed(&tio));
    }
}

TEST_F(SerialPortTest, PortIsExclusiveWhileOpen)
{
    SerialOpenStatus status;
    handle = serial_open("COM7", &status);
    ASSERT_EQ(SERIAL_OPEN_OK, status);
    // The exclusive state must follow the handle: set while open, gone once serial_close runs.
    EXPECT_TRUE(pty.slaveExclusive());
    serial_close(handle);
    handle = SERIAL_INVALID_HANDLE;
    EXPECT_FALSE(pty.slaveExclusive());
}

TEST_F(SerialPortTest, ReadReturnsAtOnceWhenNothingWaits)
{
    ASSERT_NO_FATAL_FAILURE(connect(115200));
    // Should the read block, a late byte turns the hang into a failure.
    std::atomic<bool> done{false};
    // Waits up to 100 x 10 ms = 1 s, then writes one byte. A read that blocked would then return 1
    // after about 1000 ms, failing both checks instead of hanging the suite.
    std::thread rescue([&] {
        for (int i = 0; i < 100 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done)
            pty.writeToTool(std::string("\x01", 1));
    });
    uint8_t buffer[64];
    auto start = Clock::now();
    long n = serial_read(handle, buffer, sizeof buffer);
    long took = elapsed_ms(start);
    // Set before join so the helper thread stops polling on its next 10 ms tick.
    done = true;
    rescue.join();
    EXPECT_EQ(0, n);
    EXPECT_LT(took, 100);
}

TEST_F(SerialPortTest, BytesFromTheDeviceArriveUnchanged)
{
    ASSERT_NO_FATAL_FAILURE(connect(2400));
    ASSERT_TRUE(pty.writeToTool(kRawProbe));

    std::vector<uint8_t> got;
    auto start = Clock::now();
    // Reads are non-blocking, so bytes are gathered over several calls for up to 1 s, with a 1 ms
    // pause after an empty read to avoid spinning.
    while (got.size() < kRawProbe.size() && elapsed_ms(start) < 1000) {
        uint8_t buffer[64];
        long n = serial_read(handle, buffer, sizeof buffer);
        // Checked before the insert because n = -1 would make buffer + n point before the array.
        ASSERT_GE(n, 0);
        got.insert(got.end(), buffer, buffer + n);
        if (n == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(kRawProbe, got);
}

TEST_F(SerialPortTest, BytesFromTheToolArriveUnchanged)
{
    ASSERT_NO_FATAL_FAILURE(connect(115200));
    EXPECT_EQ(static_cast<long>(kRawProbe.size()),
              serial_write(handle, kRawProbe.data(), kRawProbe.size()));
    EXPECT_EQ(kRawProbe, pty.readFromTool(1000, kRawProbe.size()));
}

TEST_F(SerialPortTest, WriteGivesUpWhenTheDeviceNeverReads)
{
    ASSERT_NO_FATAL_FAILURE(connect(115200));
    // Leaves the pty's buffer full so that the next write cannot complete.
    ASSERT_TRUE(fill_line_from_tool(handle)) << "the pty buffer never filled";
    const std::vector<uint8_t> chunk(100, 0x55);

    const size_t length = 100;
    auto start = Clock::now();
    long n = serial_write(handle, chunk.data(), length);
    long took = elapsed_ms(start);
    EXPECT_GE(n, 0);
    EXPECT_LT(n, static_cast<long>(length));
    // The bounds expect about 10 ms per requested byte plus 50 ms: 100 bytes give 1050 ms,
    // accepted from 1045 up to 1350 ms for scheduling delay.
    EXPECT_GE(took, 10 * 100 + 50 - 5);
    EXPECT_LE(took, 10 * 100 + 50 + 300);
}

TEST_F(SerialPortTest, WritableTellsALineThatTakesNoMore)
{
    ASSERT_NO_FATAL_FAILURE(connect(115200));
    EXPECT_TRUE(serial_writable(handle));
    ASSERT_TRUE(fill_line_from_tool(handle)) << "the pty buffer never filled";
    EXPECT_FALSE(serial_writable(handle));
    // One long read then short ones until nothing arrives empties the buffer, so the line must
    // report writable again.
    pty.readFromTool(200);
    while (!pty.readFromTool(50).empty()) {
    }
    EXPECT_TRUE(serial_writable(handle));
}

// A line whose device has gone is "writable": the write then says why not.
TEST_F(SerialPortTest, HungUpLineIsWritableAndItsWriteFailsWithTheReason)
{
    ASSERT_NO_FATAL_FAILURE(connect(115200));
    pty.hangUp();
    EXPECT_TRUE(serial_writable(handle));
    errno = 0;
    EXPECT_EQ(-1, serial_write(handle, kRawProbe.data(), kRawProbe.size()));
    EXPECT_EQ(EIO, errno);
}

TEST_F(SerialPortTest, OpenTellsAMissingPortFromOtherFailures)
{
    const std::string dir = config.root() + "/a-directory";
    // A directory exists at the link's end yet cannot be opened read-write, which must read as
    // FAILED rather than NOT_FOUND.
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    config.mapComPort(8, config.root() + "/no-such-device");
    config.mapComPort(9, dir);
    struct Case {
        const char* name;
        SerialOpenStatus status;
    };
    const Case cases[] = {
        {"COM8", SERIAL_OPEN_NOT_FOUND},   // dangling link
        {"COM65", SERIAL_OPEN_NOT_FOUND},  // no map entry
        {"COMx", SERIAL_OPEN_NOT_FOUND},   // not a port name
        {"COM9", SERIAL_OPEN_FAILED},      // exists but cannot be opened read-write
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerialOpenStatus status = SERIAL_OPEN_OK;
        SerialHandle h = serial_open(c.name, &status);
        EXPECT_EQ(c.status, status);
        EXPECT_EQ(SERIAL_INVALID_HANDLE, h);
        // Called even on the invalid handle, matching what TearDown does for tests that never
        // opened.
        serial_close(h);
    }
}

TEST_F(SerialPortTest, FileThatIsNoTerminalOpensButHasNoSettings)
{
    const std::string file = config.root() + "/plain-file";
    // Exists and opens, but tcgetattr on a regular file gives ENOTTY, which serial_get_settings
    // must pass on in errno.
    std::ofstream(file) << "not a tty";
    config.mapComPort(9, file);

    SerialOpenStatus status = SERIAL_OPEN_FAILED;
    handle = serial_open("COM9", &status);
    ASSERT_EQ(SERIAL_OPEN_OK, status);
    SerialSettings settings;
    errno = 0;
    EXPECT_FALSE(serial_get_settings(handle, &settings));
    EXPECT_EQ(ENOTTY, errno);
}

TEST_F(SerialPortTest, ProbeFindsPresentPortsOnlyAndLeavesTheLineAlone)
{
    ASSERT_NO_FATAL_FAILURE(connect(2400));
    // Closed first so the probe can open the port itself; the termios snapshot taken after is what
    // the probe must not change.
    serial_close(handle);
    handle = SERIAL_INVALID_HANDLE;
    const termios before = slaveAttributes();

    config.mapComPort(8, config.root() + "/no-such-device");
    EXPECT_TRUE(serial_probe("COM7"));
    EXPECT_FALSE(serial_probe("COM8"));
    EXPECT_FALSE(serial_probe("COM65"));
    EXPECT_FALSE(serial_probe("COM0"));

    const termios after = slaveAttributes();
    EXPECT_EQ(cfgetospeed(&before), cfgetospeed(&after));
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
    EXPECT_EQ(before.c_cflag, after.c_cflag);
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    // The probe's own open must not leave the exclusive flag behind.
    EXPECT_FALSE(pty.slaveExclusive());
}

// Every call on the invalid handle reports failure: false from the boolean calls, -1 from read and
// write.
TEST(SerialHandleTest, InvalidHandleFailsEveryStep)
{
    SerialSettings settings{};
    uint8_t byte = 0x10;
    EXPECT_FALSE(serial_get_settings(SERIAL_INVALID_HANDLE, &settings));
    EXPECT_FALSE(serial_set_line(SERIAL_INVALID_HANDLE, &settings, 2400));
    EXPECT_FALSE(serial_set_timeouts(SERIAL_INVALID_HANDLE));
    EXPECT_EQ(-1, serial_read(SERIAL_INVALID_HANDLE, &byte, 1));
    EXPECT_EQ(-1, serial_write(SERIAL_INVALID_HANDLE, &byte, 1));
    EXPECT_FALSE(serial_writable(SERIAL_INVALID_HANDLE));
    serial_close(SERIAL_INVALID_HANDLE);
}

}  // namespace

// The wired link end to end: the tool's window on one side, a pseudo-terminal
// playing the Dongle (or meter master) on the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "AutoTestRun.h"
#include "FileSizeLimit.h"
#include "Frames.h"
#include "QuarnelTest.h"
#include "mbus.h"

namespace {

// Short frames here are start byte, control, address, checksum, stop; the checksum is control plus
// address modulo 256, so 0x40 + 0x05 gives 0x45. ShortFrameBadChecksum sends the same frame with
// 0x46.
const Bytes kSndNke = {0x10, 0x40, 0x05, 0x45, 0x16};
// Same short layout: 0x5B + 0x01 = 0x5C. The broadcast and frame-count-bit variants in read_cases
// follow the same sum, e.g. 0x5B + 0xFE = 0x159, kept as 0x59.
const Bytes kReqUd2 = {0x10, 0x5B, 0x01, 0x5C, 0x16};
const Bytes kPatternA = {0x68, 0x05, 0x05, 0x68, 0x08, 0x00, 0x72, 0x06, 0x6D, 0xED, 0x16};
const Bytes kPatternB = {0x68, 0x06, 0x06, 0x68, 0x53, 0xFE, 0x51, 0x01, 0x7A, 0x00, 0x1D, 0x16};
// Both length bytes hold 3, the number of bytes from control to the last data byte (08 01 72).
// Their sum 0x08 + 0x01 + 0x72 = 0x7B is the checksum that LongFrameBadChecksum expects to see in
// its warning.
const Bytes kLongFrame = {0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x72, 0x7B, 0x16};
// Two meter telegrams from primary address 7 (water), records from byte 19.
const Bytes kMeterHeader = {0x72, 0x78, 0x56, 0x34, 0x12, 0x24, 0x23, 0x01, 0x07, 0x05, 0x00, 0x00, 0x00};
// The volume telegram carries one record more than kTelegramValve. That is why one traces
// "Vol:1.234" before the valve state and the other traces only the valve.
const Bytes kTelegramVol =
    long_frame(0x08, 0x07, cat({kMeterHeader, {0x0C, 0x13, 0x34, 0x12, 0x00, 0x00, 0x89, 0x40, 0xFD, 0x1A, 0x02}}));
const Bytes kTelegramValve = long_frame(0x08, 0x07, cat(kMeterHeader, {0x89, 0x40, 0xFD, 0x1A, 0x02}));

// The telegram the wired link answers REQ_UD2 with, record by record.
Bytes meter_telegram()
{
    // L is 0x41 = 65 in both length fields, counting from the control byte to the last record. The
    // frame is therefore 4 + 65 + 2 = 71 bytes, which MeterTelegramIsAValidLongFrame checks.
    // Adding or removing a record means changing both length bytes and the checksum.
    Bytes t = {0x68, 0x41, 0x41, 0x68, 0x08, 0x00, 0x72};
    t = cat(t, {0xD0, 0x62, 0xD0, 0x94});                   // ID 94D062D0
    t = cat(t, {0x2A, 0x62});                               // manufacturer XQJ
    t = cat(t, {0x07, 0x03, 0x01, 0x52, 0x00, 0x00});       // version, gas, access, status, config
    t = cat(t, {0x0D, 0x78, 0x11});                         // fabrication number, 17 blanks
    // The fabrication field's 17 bytes are spaces (0x20), inserted after its three header bytes.
    t.insert(t.end(), 17, 0x20);
    t = cat(t, {0x46, 0x6D, 0x00, 0x00, 0x03, 0x65, 0x03, 0x00}); // date and time
    t = cat(t, {0x4C, 0x13, 0x08, 0x01, 0x00, 0x00});             // volume
    t = cat(t, {0x4C, 0x93, 0x3A, 0x17, 0x01, 0x00, 0x00});       // uncorrected volume
    t = cat(t, {0x89, 0x40, 0xFD, 0x1A, 0x00});                   // valve
    t = cat(t, {0x01, 0xFD, 0x67, 0x07});                         // configuration mask
    // 0xB2 is the low byte of the sum of bytes 4 through 68, which the length test recomputes,
    // followed by the stop byte 0x16.
    t = cat(t, {0xB2, 0x16});
    return t;
}

// Descriptors of this process open on `path` (the tool's port among them).
int open_fds_to(const std::string& path)
{
    // Walks /proc/self/fd, so it only works on Linux-like systems. If the directory cannot be
    // opened, -1 is returned, and that never equals an expected count.
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    // The loop also meets ".", ".." and the descriptor opendir itself holds. For the first two
    // readlink fails, and the last points at the fd directory, so none of them match `path`.
    while (dirent* e = readdir(dir)) {
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        char target[4096];
        // readlink does not terminate its output. Reading at most sizeof - 1 bytes leaves room for
        // the zero written below.
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        if (path == target)
            count++;
    }
    closedir(dir);
    return count;
}

// Drives the tool's window directly through its message handlers, with the pseudo-terminal from
// PtyWindowTest as the peer. The helpers wrap connect, disconnect, sending, reading replies and
// reading both status bars and the trace.
class WiredLink : public PtyWindowTest {
protected:
    // Each test opens and connects the window itself.
    void SetUp() override
    {
        // The parser keeps its state in globals. Resetting it keeps a half frame left by an
        // earlier test from swallowing this test's first bytes.
        MBUS_reset_parser();
        // Every test starts with an empty settings file unless it writes its own before opening
        // the window.
        config.writeIni("");
    }

    // The tests run the poll by hand, one run at a time.
    void open_window() { w = open_quarnel(PollTimer::Stopped); }

    // Makes `item` current, appending it when the search did not list it.
    void select_port(const char* item)
    {
        // findItem gives a negative index when the item is absent, as with a port that is not
        // mapped or a list the test emptied.
        FXint index = w->comPortList->findItem(item);
        if (index < 0)
            index = w->comPortList->appendItem(item);
        w->comPortList->setCurrentItem(index);
    }

    // Goes through the same command handler as the window's controls, so connect and disconnect
    // run exactly as they do for a user.
    void connect() { w->handle(w, FXSEL(SEL_COMMAND, Quarnel::ID_CONNECT), nullptr); }
    void disconnect() { w->handle(w, FXSEL(SEL_COMMAND, Quarnel::ID_DISCONNECT), nullptr); }

    // The peer sends; returns once the bytes wait for the tool.
    void send(const Bytes& bytes) { ASSERT_TRUE(pty.sendToTool(bytes)) << "bytes did not reach the slave"; }

    // Waits up to timeoutMs for `expected` bytes. A result shorter than expected shows up as a
    // mismatch in the caller's comparison.
    Bytes reply(size_t expected, int timeoutMs = 500) { return pty.readFromTool(timeoutMs, expected); }
    // A short 50 ms wait; enough to see that the tool wrote nothing after a run that should stay
    // silent.
    Bytes no_reply() { return pty.readFromTool(50); }

    std::string conn_status() const { return w->statusBar->getStatusLine()->getNormalText().text(); }
    std::string comm_status() const { return w->commStatusBar->getStatusLine()->getNormalText().text(); }

    std::vector<std::string> trace() const { return trace_messages(w); }
};

// ---- port search and connect ----

TEST_F(WiredLink, SearchListsMappedPortsInOrderWithTwoCharacterNumbers)
{
    // Ports 3, 10 and 100 all map to the same slave, so the search finds three usable entries from
    // one device. Port 4 maps to a path that does not exist.
    config.mapComPort(3, pty.slavePath());
    config.mapComPort(10, pty.slavePath());
    config.mapComPort(100, pty.slavePath());
    config.mapComPort(4, config.settingsDir() + "/no-such-device");
    open_window();

    // Numbers below 100 are padded to two characters ("COM  3", "COM 10"), while 100 takes three,
    // so the list order is checked by index rather than by text.
    const FXint i3 = w->comPortList->findItem("COM  3");
    const FXint i10 = w->comPortList->findItem("COM 10");
    const FXint i100 = w->comPortList->findItem("COM 100");
    ASSERT_GE(i3, 0);
    EXPECT_GT(i10, i3);
    EXPECT_GT(i100, i10);
    EXPECT_LT(w->comPortList->findItem("COM  4"), 0);
    // All items are visible at once; the drop-down does not hide any found ports behind a scroll.
    EXPECT_EQ(w->comPortList->getNumItems(), w->comPortList->getNumVisible());
    // The probes are not kept.
    EXPECT_EQ(1, open_fds_to(pty.slavePath()));
    EXPECT_EQ(SERIAL_INVALID_HANDLE, w->comHandle);
}

TEST_F(WiredLink, SettingsFilePortLinePreselectsThatPort)
{
    config.mapComPort(3, pty.slavePath());
    config.mapComPort(10, pty.slavePath());
    // A port line in the settings file picks the current item when the window opens, over the
    // first item found.
    config.writeIni("COM 10;\n");
    open_window();
    EXPECT_EQ(FXString("COM 10"), w->comPortList->getItemText(w->comPortList->getCurrentItem()));
}

struct ConnectCase {
    int port;
    int baudIndex;
    const char* item;
    const char* baud;
    speed_t speed;
};

class WiredConnect : public WiredLink, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(WiredConnect, OpensConfiguresAndRemembersThePort)
{
    const ConnectCase& c = GetParam();
    config.mapComPort(c.port, pty.slavePath());
    // The file starts with another port's line, so the final check shows it being replaced by the
    // chosen port rather than just kept.
    config.writeIni("COM  1;\n");
    open_window();
    select_port(c.item);
    // Baud index 0 is 2400 and index 1 is 115200, as the instantiated cases pair them.
    w->baudRateList->setCurrentItem(c.baudIndex);
    connect();

    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(1, w->serialConnected);
    EXPECT_EQ(std::string("Connected to serial ") + c.item + " - " + c.baud + " Baud", conn_status());
    EXPECT_EQ(std::string("Serial connected:") + c.item + " - " + c.baud + " Baud", trace().back());
    EXPECT_EQ(std::string(c.item) + ";\n", config.readIni());

    struct termios tio;
    ASSERT_TRUE(pty.slaveAttributes(&tio));
    // The port must be set to 8 data bits and one stop bit, with the chosen speed in both
    // directions.
    EXPECT_EQ(static_cast<tcflag_t>(CS8), tio.c_cflag & CSIZE);
    EXPECT_EQ(0u, tio.c_cflag & CSTOPB);
    EXPECT_EQ(c.speed, cfgetospeed(&tio));
    EXPECT_EQ(c.speed, cfgetispeed(&tio));
    // Non-canonical mode with VMIN and VTIME at zero makes each read return at once with whatever
    // is waiting, which the poll timer relies on.
    EXPECT_EQ(0u, tio.c_lflag & ICANON);
    EXPECT_EQ(0, tio.c_cc[VMIN]);
    EXPECT_EQ(0, tio.c_cc[VTIME]);
    // The tool takes the terminal exclusively while connected, and disconnect releases it.
    EXPECT_TRUE(pty.slaveExclusive());

    disconnect();
    EXPECT_EQ(0, w->serialConnected);
    EXPECT_EQ(SERIAL_INVALID_HANDLE, w->comHandle);
    EXPECT_EQ("Serial not connected.", conn_status());
    EXPECT_EQ("Ready", comm_status());
    EXPECT_FALSE(pty.slaveExclusive());
    // After disconnect, only the test's own descriptor to the slave remains.
    EXPECT_EQ(1, open_fds_to(pty.slavePath()));
}

// The cases cover a padded one-digit port, a two-digit port and a three-digit port, each with one
// of the two baud rates.
INSTANTIATE_TEST_SUITE_P(Ports, WiredConnect,
                         ::testing::Values(ConnectCase{3, 1, "COM  3", "115200", B115200},
                                           ConnectCase{10, 0, "COM 10", "2400", B2400},
                                           ConnectCase{100, 1, "COM 100", "115200", B115200}));

struct SettingsCase {
    const char* name;
    std::string before;
    std::string after;
};

class WiredConnectSettings : public WiredLink, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(WiredConnectSettings, OnlyThePortLineChanges)
{
    config.mapComPort(3, pty.slavePath());
    // Whatever the file held, connecting rewrites only its first port line and keeps every other
    // line byte for byte.
    config.writeIni(GetParam().before);
    open_window();
    select_port("COM  3");
    connect();
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(1, w->serialConnected);
    EXPECT_EQ(GetParam().after, config.readIni());
}

const std::string kMarker = QUARNEL_SERVICE_MARKER;

INSTANTIATE_TEST_SUITE_P(
    Files, WiredConnectSettings,
    ::testing::Values(
        SettingsCase{"MarkerOnLine2", "COM 100;\n" + kMarker + "\n", "COM  3;\n" + kMarker + "\n"},
        SettingsCase{"UsersAfterPortLine", "COM  7;\nUsers:\nalice;00112233\nbob;44556677\n",
                     "COM  3;\nUsers:\nalice;00112233\nbob;44556677\n"},
        SettingsCase{"UsersFirst", "Users:\nalice;00112233\n", "COM  3;\nUsers:\nalice;00112233\n"},
        SettingsCase{"ComWithoutSemicolon", "COM 10\nnext\n", "COM  3;\nCOM 10\nnext\n"},
        SettingsCase{"PortLineWithoutLineEnd", "COM  7;", "COM  3;\n"},
        SettingsCase{"Empty", "", "COM  3;\n"}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

// The settings text the reader takes back holds at most 8190 characters (its
// buffer keeps one line feed too many and the terminating zero). A port line
// that would push the text past that is not written: the file keeps its
// profiles and marker readable, and the port still connects.
struct GrowthCase {
    const char* name;
    int port;
    const char* item;
    std::string before;
    bool written;
};

class WiredConnectGrowth : public WiredLink, public ::testing::WithParamInterface<GrowthCase> {};

// `written` tells whether the new port line reached the file. Either way the file must still read
// back in full through rdCfgFile and equal what is on disk.
TEST_P(WiredConnectGrowth, PortLineIsWrittenOnlyWhenTheTextStaysReadable)
{
    const GrowthCase& c = GetParam();
    config.mapComPort(c.port, pty.slavePath());
    config.writeIni(c.before);
    open_window();
    select_port(c.item);
    connect();

    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(1, w->serialConnected);
    const std::string after = config.readIni();
    if (c.written)
        EXPECT_EQ(std::string(c.item) + ";", after.substr(0, std::strlen(c.item) + 1));
    else
        EXPECT_EQ(c.before, after);
    char text[CFG_BUFFER_SIZE];
    // rdCfgFile returns 1 when it read the file. Streaming `text` shows what it got if the read
    // failed or was cut short.
    EXPECT_EQ(1, rdCfgFile(text, sizeof text)) << text;
    EXPECT_EQ(after, std::string(text));
}

// Filler lines of 200 characters up to `total` characters, after `head`.
std::string settings_of(const std::string& head, size_t total)
{
    // Pads `head` up to exactly `total` characters when head is not longer. With head "Users:\n"
    // (7) and total 8182, that is 40 full lines of 199 'u' plus a line feed, then a last line of
    // 175 characters.
    std::string text = head;
    while (text.size() < total) {
        // The last line is shortened so that the total comes out exact. If only one character is
        // missing, line - 1 is 0 and the line is a bare line feed.
        const size_t line = std::min<size_t>(200, total - text.size());
        text += std::string(line - 1, 'u') + "\n";
    }
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, WiredConnectGrowth,
    ::testing::Values(
        // No port line: one of 8 characters goes in front.
        GrowthCase{"NewLineFits", 3, "COM  3", settings_of("Users:\n", 8182), true},
        GrowthCase{"NewLinePassesTheLimit", 3, "COM  3", settings_of("Users:\n", 8185), false},
        // "COM 10;" becomes "COM 100;": one character more.
        GrowthCase{"LongerNumberFits", 100, "COM 100", settings_of("COM 10;\n", 8189), true},
        GrowthCase{"LongerNumberPassesTheLimit", 100, "COM 100", settings_of("COM 10;\n", 8190), false}),
    [](const ::testing::TestParamInfo<GrowthCase>& info) { return std::string(info.param.name); });

// A driver that refuses even parity leaves the port useless for M-Bus: the
// user must see the error, not "Connected". Only a pseudo-terminal, which
// has no line to carry parity, may go without it.
TEST_F(WiredLink, PortThatDropsEvenParityIsRefusedUnlessItIsAPseudoTerminal)
{
    config.mapComPort(3, pty.slavePath());
    config.writeIni("COM  3;\n");
    open_window();
    select_port("COM  3");
    connect();
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(1, w->serialConnected);
    disconnect();

    // The same device, taken for a real port.
    serial_set_pty_check([](int) { return false; });
    connect();
    // The hook is reset before any assertion can end the test, so no later test runs with it.
    serial_set_pty_check(nullptr);
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ("Serial Error\nError setting serial parameters.", boxes.boxes()[0].text);
    EXPECT_EQ(0, w->serialConnected);
    EXPECT_EQ(SERIAL_INVALID_HANDLE, w->comHandle);
    EXPECT_EQ("Serial not connected.", conn_status());
}

TEST_F(WiredLink, UnreadableSettingsFileIsLeftAloneAndTheConnectionGoesOn)
{
    struct Case {
        const char* name;
        bool writeFile;
        std::string content;
        const char* box;
    };
    // The missing file is never written. The oversized one has 9000 characters on one line, well
    // past the 8190 the reader accepts.
    const Case cases[] = {
        {"missing file", false, "", "File error\nError msg:Unable to open file\n"},
        {"too big", true, "COM  7;\n" + std::string(9000, 'x') + "\n", "File error\nError msg:File too big\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case brings its own settings and its own port, so the two cases cannot see each
        // other's files.
        TempConfig own;
        PtyPair port;
        own.mapComPort(3, port.slavePath());
        if (c.writeFile)
            own.writeIni(c.content);
        open_window();
        // Opening the window already reports the unreadable file. Clearing here leaves only the
        // box that connect raises.
        boxes.clear();
        select_port("COM  3");
        connect();

        ASSERT_EQ(1u, boxes.boxes().size());
        EXPECT_EQ(c.box, boxes.boxes()[0].text);
        EXPECT_EQ(app_title, boxes.boxes()[0].caption);
        EXPECT_EQ(1, w->serialConnected);
        EXPECT_TRUE(port.slaveExclusive());
        // Connect must neither create the missing file nor rewrite the oversized one.
        EXPECT_EQ(c.writeFile, own.iniExists());
        EXPECT_EQ(c.content, own.readIni());
        // The window is deleted and nulled, so the next case's open_window starts from a fresh
        // window.
        delete w;
        w = nullptr;
    }
}

// The port line is only remembered: a settings file that cannot take it is
// said so in the trace, and the connection is made all the same.
TEST_F(WiredLink, SettingsFileNotWrittenIsTracedAndTheConnectionGoesOn)
{
    config.mapComPort(3, pty.slavePath());
    struct Case {
        const char* name;
        std::string before;
        rlim_t limit;
        const char* reason;
    };
    const Case cases[] = {
        {"write fails", "COM  1;\nUsers:\n", 8, "File too large"},
        {"text would pass the limit", settings_of("Users:\n", 8185), RLIM_INFINITY,
         "The text is too long for the settings file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config.writeIni(c.before);
        open_window();
        // Clearing the trace leaves exactly the two lines connect adds: the reason and the connect
        // line.
        w->onCmdrs232INClear(nullptr, 0, nullptr);
        select_port("COM  3");
        {
            // The limit is held only around connect. Leaving the block lifts it before readIni and
            // the assertions touch files.
            FileSizeLimit limit(c.limit);
            connect();
        }
        EXPECT_TRUE(boxes.boxes().empty());
        EXPECT_EQ(1, w->serialConnected);
        const std::vector<std::string> t = trace();
        ASSERT_EQ(2u, t.size());
        EXPECT_EQ("Settings file not written: " + config.iniPath() + ": " + c.reason, t[0]);
        EXPECT_EQ(0u, t[1].rfind("Serial connected:COM  3", 0)) << t[1];
        EXPECT_EQ(c.before, config.readIni()) << "the old file stays as it was";
        delete w;
        w = nullptr;
    }
}

// A read that fails leaves the text cut short: written back with the port
// line, it would lose the marker and the profiles behind the failure. The
// file linked to /proc/self/mem opens, but its first read fails.
TEST_F(WiredLink, SettingsFileNotReadIsTracedAndLeftAloneAndTheConnectionGoesOn)
{
    config.mapComPort(3, pty.slavePath());
    // The settings file becomes a symlink to /proc/self/mem. Opening it works, but reading at
    // offset 0 fails with EIO, since nothing is mapped there.
    config.linkIni("/proc/self/mem");
    open_window();
    EXPECT_TRUE(boxes.boxes().empty()) << "start-up shows nothing";
    w->onCmdrs232INClear(nullptr, 0, nullptr);
    select_port("COM  3");
    connect();
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(1, w->serialConnected);
    const std::vector<std::string> t = trace();
    ASSERT_EQ(2u, t.size());
    EXPECT_EQ("Settings file not read: " + config.iniPath() + ": Input/output error", t[0]);
    EXPECT_EQ(0u, t[1].rfind("Serial connected:COM  3", 0)) << t[1];
    // The link still points where it did, so connect did not replace the file after the failed
    // read.
    EXPECT_EQ("/proc/self/mem", config.iniLinkTarget()) << "the file was written";
}

// A zero byte in the file must not end the text that Connect writes back.
TEST_F(WiredLink, ConnectKeepsWhatStandsBehindAZeroByte)
{
    config.mapComPort(3, pty.slavePath());
    const std::string profiles = "Users:\n0010alice;x\n0010bob;yy\n";
    // The explicit length of 25 keeps the embedded zero bytes in the string. The profiles and a
    // trailing zero follow.
    config.writeIni(std::string("COM  1;\0\n\0@kzr_30492617;\n", 25) + profiles + std::string("\0", 1));
    open_window();
    EXPECT_EQ(1, w->serviceMode) << "the marker behind the zero byte is found";
    select_port("COM  3");
    connect();
    EXPECT_EQ(1, w->serialConnected);
    // The zero bytes are gone from the rewritten file, the port line is replaced, and everything
    // after the first zero is kept.
    EXPECT_EQ("COM  3;\n@kzr_30492617;\n" + profiles, config.readIni());
}

TEST_F(WiredLink, MissingSettingsFolderIsReportedAndNotCreated)
{
    // The TempConfig is built without its settings folder.
    TempConfig bare(false);
    open_window();
    select_port("COM  3");
    connect();
    // Without the folder there is no port map either, so the attempt goes on
    // to the missing port.
    ASSERT_EQ(2u, boxes.boxes().size());
    EXPECT_EQ("File error\nError msg:Unable to open file\n", boxes.boxes()[0].text);
    EXPECT_EQ("Serial Error\nCOM port COM  3 not found", boxes.boxes()[1].text);
    EXPECT_FALSE(bare.iniExists());
    EXPECT_EQ(0, w->serialConnected);
}

// ---- connect failures ----

struct FailureCase {
    const char* name;
    int port;
    const char* item;
    // Each target fails at a different step: a missing path cannot be found, a directory cannot be
    // opened as a port, and a regular file opens but has no terminal attributes to read.
    enum { MISSING, DIRECTORY, REGULAR_FILE } target;
    const char* box;
};

class WiredConnectFailure : public WiredLink, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WiredConnectFailure, ShowsTheErrorAndEndsNotConnected)
{
    const FailureCase& c = GetParam();
    const std::string file = config.root() + "/plain-file";
    switch (c.target) {
    case FailureCase::MISSING:
        config.mapComPort(c.port, config.root() + "/no-such-device");
        break;
    case FailureCase::DIRECTORY:
        config.mapComPort(c.port, config.root());
        break;
    case FailureCase::REGULAR_FILE:
        std::ofstream(file) << "not a tty\n";
        config.mapComPort(c.port, file);
        break;
    }
    config.writeIni("COM  1;\nkeep\n");
    open_window();
    // Clearing the trace lets the check below show that a failed connect adds no trace line.
    w->onCmdrs232INClear(nullptr, 0, nullptr);
    select_port(c.item);
    connect();

    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ(c.box, boxes.boxes()[0].text);
    EXPECT_EQ("Kestrane Dongle wired/wireless install tool", boxes.boxes()[0].caption);
    EXPECT_EQ(0, w->serialConnected);
    EXPECT_EQ(SERIAL_INVALID_HANDLE, w->comHandle);
    EXPECT_EQ("Serial not connected.", conn_status());
    EXPECT_TRUE(w->traceText->getText().empty());
    // The port is remembered before it is opened.
    EXPECT_EQ(std::string(c.item) + ";\nkeep\n", config.readIni());
    if (c.target == FailureCase::REGULAR_FILE) {
        // The regular file was opened before the attribute read failed; no descriptor to it may
        // stay open.
        EXPECT_EQ(0, open_fds_to(file)) << "the port was not closed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ports, WiredConnectFailure,
    ::testing::Values(
        FailureCase{"Missing", 5, "COM  5", FailureCase::MISSING, "Serial Error\nCOM port COM  5 not found"},
        FailureCase{"Directory", 6, "COM  6", FailureCase::DIRECTORY, "Serial Error\nError opening COM port COM  6"},
        FailureCase{"RegularFile", 7, "COM  7", FailureCase::REGULAR_FILE,
                    "Serial Error\nError getting serial parameters."}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(WiredLink, SecondConnectClosesTheFirstPortEvenWhenItFails)
{
    config.mapComPort(3, pty.slavePath());
    config.mapComPort(5, config.root() + "/no-such-device");
    open_window();
    select_port("COM  3");
    connect();
    ASSERT_EQ(1, w->serialConnected);
    // Two descriptors: the test's own and the tool's port.
    ASSERT_EQ(2, open_fds_to(pty.slavePath()));

    select_port("COM  5");
    connect();
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ("Serial Error\nCOM port COM  5 not found", boxes.boxes()[0].text);
    EXPECT_EQ(0, w->serialConnected);
    EXPECT_EQ("Serial not connected.", conn_status());
    // The failing second connect still released the first port's lock and descriptor.
    EXPECT_FALSE(pty.slaveExclusive());
    EXPECT_EQ(1, open_fds_to(pty.slavePath()));
}

TEST_F(WiredLink, SecondConnectMovesToTheOtherPort)
{
    PtyPair other;
    config.mapComPort(3, pty.slavePath());
    config.mapComPort(4, other.slavePath());
    open_window();
    select_port("COM  3");
    connect();
    select_port("COM  4");
    connect();
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(1, w->serialConnected);
    EXPECT_EQ("Connected to serial COM  4 - 2400 Baud", conn_status());
    EXPECT_FALSE(pty.slaveExclusive());
    EXPECT_TRUE(other.slaveExclusive());
    // The first port is back to the test's single descriptor, and the second one is now held
    // exclusively.
    EXPECT_EQ(1, open_fds_to(pty.slavePath()));

    // Reconnecting to the port, already on the line settings, works and
    // leaves one descriptor, not two.
    connect();
    EXPECT_EQ(std::vector<std::string>{}, boxes.texts());
    EXPECT_EQ(1, w->serialConnected);
    // The test's descriptor plus exactly one of the tool's: the old handle was closed before the
    // port was opened again.
    EXPECT_EQ(2, open_fds_to(other.slavePath()));
}

TEST_F(WiredLink, ConnectWithAnEmptyPortListChangesNothingElse)
{
    config.writeIni("COM  9;\nkeep\n");
    open_window();
    // With no items there is no current item, so the port name in the error box comes out empty.
    w->comPortList->clearItems();
    w->showCommStatus("untouched");
    const FXString traceBefore = w->traceText->getText();

    connect();
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ("Serial Error\nCOM port  not found", boxes.boxes()[0].text);
    EXPECT_EQ(0, w->serialConnected);
    EXPECT_EQ(SERIAL_INVALID_HANDLE, w->comHandle);
    EXPECT_EQ("Serial not connected.", conn_status());
    // An empty list is refused before the communication status, trace or settings file are
    // touched.
    EXPECT_EQ("untouched", comm_status());
    EXPECT_EQ(traceBefore, w->traceText->getText());
    EXPECT_EQ("COM  9;\nkeep\n", config.readIni());
}

TEST_F(WiredLink, DisconnectWhileNotConnectedOnlyResetsTheCommunicationLine)
{
    open_window();
    w->showCommStatus("  ...timeout");
    disconnect();
    EXPECT_EQ("Ready", comm_status());
    EXPECT_EQ("Serial not connected.", conn_status());
    EXPECT_EQ(0, w->serialConnected);
}

TEST_F(WiredLink, PortSearchClosesAnOpenPort)
{
    // connect_com3 comes from the test base and leaves the tool connected to COM 3.
    ASSERT_NO_FATAL_FAILURE(connect_com3());
    // Searching for ports first disconnects, then lists ports again, COM 3 among them.
    w->handle(w, FXSEL(SEL_COMMAND, Quarnel::ID_COM_SEARCH), nullptr);
    EXPECT_EQ(0, w->serialConnected);
    EXPECT_FALSE(pty.slaveExclusive());
    EXPECT_EQ("Serial not connected.", conn_status());
    EXPECT_GE(w->comPortList->findItem("COM  3"), 0);
}

// ---- poll loop, seen from the peer ----

struct ReadCase {
    const char* name;
    Bytes in;
    Bytes out;
    std::vector<std::string> traced;
    // `answered` also means answerTicks is reset to WIRED_ANSWER_TICKS and the status shows "
    // ...Done". Otherwise both keep the values the test set.
    bool answered; // ends the wait for the pending request
};

std::vector<std::string> with_tx(std::vector<std::string> lines, const Bytes& sent)
{
    for (const std::string& l : tx_lines(sent))
        lines.push_back(l);
    return lines;
}

const std::vector<ReadCase>& read_cases()
{
    // Built once, in a function-local static, because the cases call meter_telegram() and
    // with_tx(); ValuesIn then copies them into the suite.
    static const std::vector<ReadCase> cases = {
        {"SndNke", kSndNke, {0xE5}, {"Rx: 10 40 05 45 16 ", "Tx: e5 "}, true},
        {"ReqUd2", kReqUd2, meter_telegram(), with_tx({"Rx: 10 5B 01 5C 16 "}, meter_telegram()), true},
        {"ReqUd2Broadcast", {0x10, 0x5B, 0xFE, 0x59, 0x16}, meter_telegram(),
         with_tx({"Rx: 10 5B FE 59 16 "}, meter_telegram()), true},
        // A master toggles the frame count bit from one request to the next.
        {"ReqUd2WithFcb", {0x10, 0x7B, 0x01, 0x7C, 0x16}, meter_telegram(),
         with_tx({"Rx: 10 7B 01 7C 16 "}, meter_telegram()), true},
        {"ReqUd2WithFcbBroadcast", {0x10, 0x7B, 0xFD, 0x78, 0x16}, meter_telegram(),
         with_tx({"Rx: 10 7B FD 78 16 "}, meter_telegram()), true},
        // SND_NKE has no frame count bit: 0x60 is no SND_NKE.
        {"SndNkeControlWithFcbBit", {0x10, 0x60, 0x05, 0x65, 0x16}, {}, {"Rx: 10 60 05 65 16 "}, true},
        {"ShortFrameBadChecksum", {0x10, 0x40, 0x05, 0x46, 0x16}, {}, {}, false},
        {"PatternA", kPatternA, {0xE5}, {"Rx: " + hex(kPatternA), "Tx: e5 "}, true},
        {"PatternB", kPatternB, {0xE5}, {"Rx: " + hex(kPatternB), "Tx: e5 "}, true},
        {"OtherLongFrameIsDispatched", kLongFrame, {}, {"Rx: 68 03 03 68 08 01 72 7B 16 "}, true},
        // Every frame of a read is handled, in order; noise is skipped.
        {"NoiseBeforeFrame", cat({0x33}, kSndNke), {0xE5}, {"Rx: 10 40 05 45 16 ", "Tx: e5 "}, true},
        {"NoiseBetweenFrames", cat({kSndNke, {0x33, 0x01, 0x16}, kPatternB}), {0xE5, 0xE5},
         {"Rx: 10 40 05 45 16 ", "Tx: e5 ", "Rx: " + hex(kPatternB), "Tx: e5 "}, true},
        {"TwoLongFrames", cat(kLongFrame, kPatternB), {0xE5},
         {"Rx: 68 03 03 68 08 01 72 7B 16 ", "Rx: " + hex(kPatternB), "Tx: e5 "}, true},
        {"TwoShortFrames", cat(kSndNke, kReqUd2), cat({0xE5}, meter_telegram()),
         with_tx({"Rx: 10 40 05 45 16 ", "Tx: e5 ", "Rx: 10 5B 01 5C 16 "}, meter_telegram()), true},
        {"TwoMeterTelegrams", cat(kTelegramVol, kTelegramValve), {},
         {"Rx: " + hex(kTelegramVol), "Vol:1.234, Valve:2=Wait f KeyPress, ", "Rx: " + hex(kTelegramValve),
          "Valve:2=Busy, "},
         true},
        {"LoneE5", {0xE5}, {}, {"Rx: E5 "}, true},
        {"E5ThenFrame", cat({0xE5}, kSndNke), {0xE5}, {"Rx: E5 ", "Rx: 10 40 05 45 16 ", "Tx: e5 "}, true},
        {"E5ThenTelegram", cat({0xE5}, kTelegramVol), {},
         {"Rx: E5 ", "Rx: " + hex(kTelegramVol), "Vol:1.234, Valve:2=Wait f KeyPress, "}, true},
        // A frame broken by the start of the next one does not take that one with it.
        {"BrokenFrameThenFrame", cat({0x68, 0x03, 0x03}, kSndNke), {0xE5}, {"Rx: 10 40 05 45 16 ", "Tx: e5 "}, true},
        // A false start (line noise, half a frame) takes the first bytes of
        // the frame behind it until it breaks; the frame is found all the same.
        {"Noise10BeforeSndNke", cat({0x10}, kSndNke), {0xE5}, {"Rx: 10 40 05 45 16 ", "Tx: e5 "}, true},
        {"Noise68BeforeSndNke", cat({0x68}, kSndNke), {0xE5}, {"Rx: 10 40 05 45 16 ", "Tx: e5 "}, true},
        {"Noise68LBeforeSndNke", cat({0x68, 0x05}, kSndNke), {0xE5}, {"Rx: 10 40 05 45 16 ", "Tx: e5 "}, true},
        {"Noise68LL68BeforeSndNke", cat({0x68, 0x02, 0x02, 0x68}, kSndNke), {0xE5},
         {"Rx: 10 40 05 45 16 ", "Tx: e5 "}, true},
        {"Noise10BeforeTelegram", cat({0x10}, kTelegramVol), {},
         {"Rx: " + hex(kTelegramVol), "Vol:1.234, Valve:2=Wait f KeyPress, "}, true},
        {"Noise68BeforeTelegram", cat({0x68}, kTelegramVol), {},
         {"Rx: " + hex(kTelegramVol), "Vol:1.234, Valve:2=Wait f KeyPress, "}, true},
        {"Noise68LBeforeTelegram", cat({0x68, 0x05}, kTelegramVol), {},
         {"Rx: " + hex(kTelegramVol), "Vol:1.234, Valve:2=Wait f KeyPress, "}, true},
        {"Noise68LL68BeforeTelegram", cat({0x68, 0x05, 0x05, 0x68}, kTelegramVol), {},
         {"Rx: " + hex(kTelegramVol), "Vol:1.234, Valve:2=Wait f KeyPress, "}, true},
        {"NoiseBeforeEachOfTwoFrames", cat({{0x10}, kSndNke, {0x68, 0x05}, kPatternB}), {0xE5, 0xE5},
         {"Rx: 10 40 05 45 16 ", "Tx: e5 ", "Rx: " + hex(kPatternB), "Tx: e5 "}, true},
        {"ZeroBytes", cat({0x00, 0x00}, kSndNke), {0xE5}, {"Rx: 00 00 ", "Rx: 10 40 05 45 16 ", "Tx: e5 "}, true},
        {"ZeroByteAlone", {0x00}, {}, {"Rx: 00 "}, false},
        {"LongFrameBadChecksum", {0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x72, 0x7C, 0x16}, {},
         {"Rx: 68 03 03 68 08 01 72 7C 16 ", "WARNING: CHECKSUM FALSE Should be: 0x7b"}, false},
        {"LongFrameBadStop", {0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x72, 0x7B, 0x17}, {}, {}, false},
        {"LongFrameLengthsDiffer", {0x68, 0x03, 0x04, 0x68, 0x08, 0x01, 0x72, 0x7B, 0x16}, {}, {}, false},
    };
    return cases;
}

class PollRead : public WiredLink, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(PollRead, AnswersTracesAndEndsTheWait)
{
    const ReadCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(connect_com3());
    // answerTicks 7 and the "sentinel" status differ from what an answer sets, so the checks can
    // tell an answered run from an untouched one.
    w->pendingRequest = PENDING_DONGLE_GET;
    w->answerTicks = 7;
    w->showCommStatus("sentinel");

    ASSERT_NO_FATAL_FAILURE(send(c.in));
    tick();

    if (c.out.empty())
        EXPECT_TRUE(no_reply().empty());
    else
        EXPECT_EQ(c.out, reply(c.out.size()));
    EXPECT_EQ(c.traced, trace());
    EXPECT_TRUE(boxes.boxes().empty());
    if (c.answered) {
        EXPECT_EQ(PENDING_NONE, w->pendingRequest);
        EXPECT_EQ(WIRED_ANSWER_TICKS, w->answerTicks);
        EXPECT_EQ("  ...Done", comm_status());
    } else {
        // A read that brings no answer is not an empty run either.
        EXPECT_EQ(PENDING_DONGLE_GET, w->pendingRequest);
        EXPECT_EQ(7, w->answerTicks);
        EXPECT_EQ("sentinel", comm_status());
    }

    // Whatever the read held, the next frame starts from a clean parser.
    ASSERT_NO_FATAL_FAILURE(send(kSndNke));
    tick();
    // A frame sent after any case must be answered, so no partial state may be left in the parser.
    EXPECT_EQ(Bytes{0xE5}, reply(1));
}

INSTANTIATE_TEST_SUITE_P(Reads, PollRead, ::testing::ValuesIn(read_cases()),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST_F(WiredLink, MeterTelegramIsAValidLongFrame)
{
    ASSERT_NO_FATAL_FAILURE(connect_com3());
    ASSERT_NO_FATAL_FAILURE(send(kReqUd2));
    tick();
    // 71 bytes is the whole telegram: 4 header bytes, L = 65 bytes, checksum and stop.
    const Bytes t = reply(71);
    ASSERT_EQ(71u, t.size());
    EXPECT_EQ((Bytes{0x68, 0x41, 0x41, 0x68, 0x08, 0x00, 0x72}), Bytes(t.begin(), t.begin() + 7));
    EXPECT_EQ(0xB2, t[69]);
    EXPECT_EQ(0x16, t[70]);
    unsigned sum = 0;
    // The checksum covers the 0x41 bytes from the control byte (index 4) up to index 68.
    for (size_t i = 4; i < 4 + 0x41; i++)
        sum += t[i];
    EXPECT_EQ(t[69], sum & 0xFF);

    std::vector<std::string> tx;
    for (const std::string& line : trace())
        if (line.rfind("Tx: ", 0) == 0)
            tx.push_back(line);
    ASSERT_EQ(3u, tx.size());
    // Tx trace lines hold 32 bytes each, three characters per byte after "Tx: ": 71 bytes make
    // lines of 32, 32 and 7 bytes.
    EXPECT_EQ(4 + 32 * 3, tx[0].size());
    EXPECT_EQ(4 + 32 * 3, tx[1].size());
    EXPECT_EQ(4 + 7 * 3, tx[2].size());
}

// The false start may have come in an earlier read: the bytes the parser
// holds from it are scanned again too.
TEST_F(WiredLink, FalseStartFromAnEarlierReadDoesNotSwallowTheFrame)
{
    ASSERT_NO_FATAL_FAILURE(connect_com3());
    // A long frame header announcing 5 data bytes leaves the parser waiting for the rest, and
    // traces nothing.
    ASSERT_NO_FATAL_FAILURE(send({0x68, 0x05, 0x05, 0x68}));
    tick();
    EXPECT_EQ(std::vector<std::string>{}, trace());
    ASSERT_NO_FATAL_FAILURE(send(kSndNke));
    // The SND_NKE's 5 bytes arrive while the parser still holds that header. They must be found as
    // a frame rather than counted as the header's data.
    tick();
    ASSERT_NO_FATAL_FAILURE(send(kReqUd2));
    tick();
    // One 0xE5 for the SND_NKE plus the 71-byte telegram for the REQ_UD2.
    EXPECT_EQ(cat({0xE5}, meter_telegram()), reply(72));
    EXPECT_EQ(with_tx({"Rx: 10 40 05 45 16 ", "Tx: e5 ", "Rx: 10 5B 01 5C 16 "}, meter_telegram()), trace());
}

TEST_F(WiredLink, FrameSplitOverTwoReadsIsAssembled)
{
    ASSERT_NO_FATAL_FAILURE(connect_com3());
    w->pendingRequest = PENDING_DONGLE_GET;
    w->answerTicks = 7;
    // Only the 4 header bytes arrive in the first read; the wait and its counter must not move.
    ASSERT_NO_FATAL_FAILURE(send(Bytes(kPatternB.begin(), kPatternB.begin() + 4)));
    tick();
    EXPECT_EQ(7, w->answerTicks);
    EXPECT_EQ(PENDING_DONGLE_GET, w->pendingRequest);
    EXPECT_EQ(std::vector<std::string>{}, trace());

    ASSERT_NO_FATAL_FAILURE(send(Bytes(kPatternB.begin() + 4, kPatternB.end())));
    tick();
    EXPECT_EQ(Bytes{0xE5}, reply(1));
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
}


TEST_F(WiredLink, LongestFrameTakesTwoRunsAndIsTracedInLinesOf32)
{
    ASSERT_NO_FATAL_FAILURE(connect_com3());
    const Bytes frame = longest_long_frame();
    // 261 = 4 header bytes + 255 data bytes + checksum + stop. The first run does not take in the
    // whole frame, so the answer comes on the second run.
    ASSERT_EQ(261u, frame.size());
    w->pendingRequest = PENDING_DONGLE_GET;
    ASSERT_NO_FATAL_FAILURE(send(frame));
    tick();
    EXPECT_EQ(PENDING_DONGLE_GET, w->pendingRequest);
    EXPECT_EQ(std::vector<std::string>{}, trace());
    tick();
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
    std::vector<std::string> expected = rx_lines(frame);
    // 261 bytes at 32 per line make 8 full lines and one of 5.
    EXPECT_EQ(9u, expected.size());
    // The filler happens to hold one volume record, 0C 13 1A 21 28 2F: BCD
    // digits 2 F 2 8 2 1 1 A read with their face values.
    expected.push_back("Vol:35282.120, ");
    EXPECT_EQ(expected, trace());
}

struct AckRoute {
    const char* name;
    uint8_t autoTestState;
    uint8_t updateState;
    bool armsUpdateTimer;
    bool longTimeout;
};

TEST_F(WiredLink, LoneAcknowledgeIsRouted)
{
    // The cases are checked in order: a running auto test takes the acknowledge before any update
    // state, and only UPDATE_RESTART adds the "LONG timeout" trace.
    const AckRoute routes[] = {
        {"auto test wins over update", ATST_STATE_START, UPDATE_BLOCKS, false, false},
        {"update block acknowledged", ATST_STATE_OFF, UPDATE_BLOCKS, true, false},
        {"update finishing", ATST_STATE_OFF, UPDATE_RESTART, true, true},
        {"nothing running", ATST_STATE_OFF, UPDATE_IDLE, false, false},
    };
    AutoTestRun run;
    ASSERT_NO_FATAL_FAILURE(connect_com3());
    for (const AckRoute& r : routes) {
        SCOPED_TRACE(r.name);
        // Each route starts with an empty trace, and the timer left by the previous route was
        // removed at the end of that iteration.
        w->onCmdrs232INClear(nullptr, 0, nullptr);
        w->autoTestState = r.autoTestState;
        w->updateState = r.updateState;
        ASSERT_NO_FATAL_FAILURE(send({0xE5}));
        tick();
        EXPECT_EQ(r.armsUpdateTimer, test_app()->hasTimeout(w, Quarnel::ID_SW_UPDATE_TIMER));
        const std::vector<std::string> t = trace();
        EXPECT_EQ(r.longTimeout, std::find(t.begin(), t.end(), "LONG timeout") != t.end());
        test_app()->removeTimeout(w, Quarnel::ID_SW_UPDATE_TIMER);
    }
    // Both states are put back to idle so that teardown does not meet a running test or update.
    w->autoTestState = ATST_STATE_OFF;
    w->updateState = UPDATE_IDLE;
}

TEST_F(WiredLink, LongFrameEndsAnUpdateInItsLastState)
{
    ASSERT_NO_FATAL_FAILURE(connect_com3());
    // An update runs inside its dialog, so the dialog's bar and status text
    // are there for the end to show on; built without its modal loop.
    std::unique_ptr<FXDialogBox> dialog(w->buildUpdateDialog());
    dialog->create();
    w->updateState = UPDATE_RESTART;
    ASSERT_NO_FATAL_FAILURE(send(kLongFrame));
    tick();
    EXPECT_EQ(UPDATE_IDLE, w->updateState);
    const std::vector<std::string> t = trace();
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ("Rx: 68 03 03 68 08 01 72 7B 16 ", t[0]);
    EXPECT_EQ("UPDATE FINISHED !!!", t[1]);
    ASSERT_NE(nullptr, w->updateStatusField);
    EXPECT_EQ(FXString("Update finished!"), w->updateStatusField->getText());
    ASSERT_NE(nullptr, w->updateProgressBar);
    EXPECT_EQ(100u, w->updateProgressBar->getProgress());
    w->endUpdate();
}

TEST_F(WiredLink, UnansweredRequestGetsDotsThenTimesOut)
{
    ASSERT_NO_FATAL_FAILURE(connect_com3());
    w->pendingRequest = PENDING_DONGLE_GET;
    w->showCommStatus("sentinel");
    // Indexed by run number, 1 to 21; index 0 is unused. The status stays as it was for 4 empty
    // runs, gains a dot every 5 runs, and run 21 times out.
    const char* expected[22] = {};
    for (int run = 1; run <= 4; run++)
        expected[run] = "sentinel";
    for (int run = 5; run <= 9; run++)
        expected[run] = "Waiting.";
    for (int run = 10; run <= 14; run++)
        expected[run] = "Waiting..";
    for (int run = 15; run <= 19; run++)
        expected[run] = "Waiting...";
    expected[20] = "Waiting....";
    expected[21] = "  ...timeout";
    for (int run = 1; run <= 21; run++) {
        SCOPED_TRACE("empty run " + std::to_string(run));
        // The request must still be pending before each run; the loop stops early if it ends
        // sooner.
        ASSERT_EQ(PENDING_DONGLE_GET, w->pendingRequest);
        tick();
        EXPECT_EQ(expected[run], comm_status());
    }
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
    EXPECT_EQ(WIRED_ANSWER_TICKS, w->answerTicks);
    // Once timed out, more empty runs change nothing.
    tick();
    EXPECT_EQ("  ...timeout", comm_status());
    EXPECT_EQ(WIRED_ANSWER_TICKS, w->answerTicks);
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(WiredLink, AnswerEndsTheWait)
{
    ASSERT_NO_FATAL_FAILURE(connect_com3());
    w->pendingRequest = PENDING_DONGLE_GET;
    for (int run = 0; run < 7; run++)
        tick();
    EXPECT_EQ("Waiting.", comm_status());
    ASSERT_NO_FATAL_FAILURE(send({0xE5}));
    tick();
    EXPECT_EQ("  ...Done", comm_status());
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
    EXPECT_EQ(WIRED_ANSWER_TICKS, w->answerTicks);
    for (int run = 0; run < 25; run++)
        tick();
    EXPECT_EQ("  ...Done", comm_status());
}

TEST_F(WiredLink, PendingRequestWithoutAPortIsReported)
{
    open_window();
    w->showCommStatus("Waiting.");
    w->pendingRequest = PENDING_DONGLE_GET;
    w->answerTicks = 3;
    // Calls the timer handler directly with no port open. It returns 1 and re-arms its own timer,
    // which is removed so that it cannot fire later in the test.
    EXPECT_EQ(1, w->onTimer(nullptr, 0, nullptr));
    EXPECT_TRUE(test_app()->hasTimeout(w, Quarnel::ID_TIMER));
    test_app()->removeTimeout(w, Quarnel::ID_TIMER);

    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ("Serial NOT connected.", boxes.boxes()[0].text);
    EXPECT_EQ(app_title, boxes.boxes()[0].caption);
    EXPECT_EQ("Ready", comm_status());
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
    EXPECT_EQ(WIRED_ANSWER_TICKS, w->answerTicks);

    // Nothing pending: the run only re-arms.
    tick();
    EXPECT_EQ(1u, boxes.boxes().size());
}

// ---- bad input ----

TEST_F(WiredLink, RandomReadsNeverCrashOrWedgeTheParser)
{
    // A fixed seed makes every failure repeatable; the trace prints it with each failing
    // assertion.
    const unsigned seed = 0x5EED2B1u;
    const int reads = 10000;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> length(1, 256);
    std::uniform_int_distribution<int> byte(0, 255);
    // Uniform noise alone almost never gets past a long frame's header, so
    // half the bytes are framing bytes and a quarter of the reads start a
    // long frame of random length.
    const uint8_t framing[] = {0x00, 0x10, 0x16, 0x40, 0x5B, 0x68, 0xE5};
    std::uniform_int_distribution<int> pick(0, sizeof framing - 1);
    std::uniform_int_distribution<int> quarter(0, 3);

    ASSERT_NO_FATAL_FAILURE(connect_com3());
    int midLongFrame = 0;
    int frames = 0;
    for (int i = 0; i < reads; i++) {
        Bytes chunk;
        if (quarter(rng) == 0) {
            // Both length fields get the same random value, so the header passes the length check
            // and the parser takes in that many data bytes.
            const uint8_t l = static_cast<uint8_t>(byte(rng));
            chunk = {0x68, l, l, 0x68};
        }
        const size_t n = static_cast<size_t>(length(rng));
        while (chunk.size() < n)
            chunk.push_back(quarter(rng) < 2 ? framing[pick(rng)] : static_cast<uint8_t>(byte(rng)));
        // Cuts the chunk to n again, since a header of 4 can be longer than a drawn length of 1 to
        // 3.
        chunk.resize(n);
        ASSERT_NO_FATAL_FAILURE(send(chunk));
        tick();
        // The parser's write position must stay within its buffer whatever the input.
        ASSERT_LE(MBUS_parser_message_pointer, MBUS_MAX_FRAME_COUNT) << "read " << i;
        // Nothing may be left waiting on the slave; each read must be consumed in the run that
        // follows it.
        ASSERT_EQ(0, pty.waitingForTool()) << "read " << i << " was not taken in one run";
        // Counts runs that end past the header of a long frame, proving the noise does reach the
        // long-frame path.
        if (MBUS_parser_state == MBUS_PARSER_LONG && MBUS_parser_message_pointer > 4)
            midLongFrame++;
        // Drains whatever the tool answered, so replies do not pile up on the line.
        pty.readFromTool(0);
        // Every 500 reads the Rx lines are counted and the trace is cleared, which keeps the trace
        // widget small.
        if (i % 500 == 499) {
            for (const std::string& line : trace())
                frames += line.rfind("Rx: ", 0) == 0;
            w->onCmdrs232INClear(nullptr, 0, nullptr);
        }
    }
    std::printf("%d random reads: %d runs ended inside a long frame, %d Rx lines\n", reads, midLongFrame, frames);
    EXPECT_GT(midLongFrame, 0);
    EXPECT_GT(frames, 0);
    EXPECT_TRUE(boxes.boxes().empty());
    pty.readFromTool(100);

    // A long frame begun by the noise may swallow up to 261 bytes first.
    bool answered = false;
    // Each SND_NKE adds 5 bytes. Up to 60 of them give 300 bytes, more than the 261 a long frame
    // started by the noise can take in.
    for (int attempt = 0; attempt < 60 && !answered; attempt++) {
        ASSERT_NO_FATAL_FAILURE(send(kSndNke));
        tick();
        const Bytes got = reply(1, 20);
        answered = std::find(got.begin(), got.end(), 0xE5) != got.end();
    }
    EXPECT_TRUE(answered) << "SND_NKE went unanswered after the noise";
}

// A peer that floods the link with REQ_UD2 and never reads the answers, 51
// of them in one read: answered as fast as the line carries them, each
// would wait once the line is full. A run must give the window back soon,
// drop what the line cannot carry and say so.
TEST_F(WiredLink, FloodingPeerThatReadsNothingNeverHoldsTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(connect_com3());
    // As many REQ_UD2 frames as fit into one read of POLL_READ_SIZE bytes; perRun is their count.
    const Bytes flood = repeated_within(kReqUd2, POLL_READ_SIZE);
    const size_t perRun = flood.size() / kReqUd2.size();

    long longestMs = 0;
    size_t answered = 0;
    size_t dropped = 0;
    int runs = 0;
    // Floods until the tool reports a dropped answer, with 40 runs at most.
    for (; runs < 40 && dropped == 0; runs++) {
        ASSERT_NO_FATAL_FAILURE(send(flood));
        const auto start = std::chrono::steady_clock::now();
        tick();
        const long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        longestMs = std::max(longestMs, ms);
        for (const std::string& line : trace()) {
            unsigned n = 0;
            // Dropped answers are counted from the tool's trace line, and sent answers from Tx
            // lines starting with the telegram's header.
            if (std::sscanf(line.c_str(), "Line busy: %u meter answer(s) not sent", &n) == 1)
                dropped += n;
            answered += line.rfind("Tx: 68 41 41 68", 0) == 0;
        }
        w->onCmdrs232INClear(nullptr, 0, nullptr);
    }
    std::printf("longest run %ld ms, %zu answers sent, %zu dropped\n", longestMs, answered, dropped);
    EXPECT_GT(dropped, 0u) << "every request was answered";
    EXPECT_LE(longestMs, 500) << "a run held the window";
    // Every request is answered or counted as dropped, never both.
    EXPECT_EQ(answered + dropped, runs * perRun);

    // Once the peer reads again, requests are answered as before.
    pty.readFromTool(200);
    while (!pty.readFromTool(50).empty()) {
    }
    ASSERT_NO_FATAL_FAILURE(send(kSndNke));
    tick();
    EXPECT_EQ(Bytes{0xE5}, reply(1));
}

} // namespace

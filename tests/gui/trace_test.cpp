/*
 * Tests of the trace pane. Each line starts with the local time to the millisecond and two blanks.
 * Bytes sent are dumped as lowercase "Tx:" lines of at most 32 bytes, and received bytes as
 * uppercase "Rx:". An encrypted request appears as its plain long-frame head, followed by
 * "Encrypted:". While loggingActive is set, the dumps fall silent, but the note and the sending
 * itself do not. TraceLog works on the fixture's window, and its messages() strips the stamps and
 * fails on any line without one. TraceLogClear builds its own window from each case's ini to cover
 * both normal and service mode.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "PtyPair.h"
#include "QuarnelTest.h"

namespace {

// Two digits each for hour, minute and second, a dot, three digits of milliseconds, then a colon
// and two blanks, e.g. "14:03:07.125:  ".
const char* const kStamp = R"(\d\d:\d\d:\d\d\.\d{3}:  )";

// Each int is narrowed to uint8_t, so a literal above 0xFF would wrap.
std::vector<uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> out;
    for (int b : list)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

// Bytes 0xA0, 0xA1 and so on, each different from its neighbours, so a wrong split between lines
// shows in the text. Past 96 bytes the values wrap through 0x00.
std::vector<uint8_t> counting(size_t n)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n; i++)
        out.push_back(static_cast<uint8_t>(0xA0 + i));
    return out;
}

// The dump text of `data` in the given byte format, each byte with its blank.
std::string hex_of(const std::vector<uint8_t>& data, size_t from, size_t count, const char* format)
{
    // Dumps `count` bytes starting at `from`, e.g. from 32, count 14 covers bytes 32 to 45. `b`
    // holds two digits and the terminator, with `format` being "%02x" or "%02X".
    std::string out;
    for (size_t i = from; i < from + count; i++) {
        char b[4];
        std::snprintf(b, sizeof b, format, data[i]);
        out += b;
        out += ' ';
    }
    return out;
}

class TraceLog : public QuarnelWindowTest {
protected:

    std::string text() const { return w->traceText->getText().text(); }
    // The trace lines without their time stamps; fails on a line without one.
    std::vector<std::string> messages() const
    {
        // Compiled once. The stamp must open the line, and group 1 is the message after it.
        static const std::regex stamped(std::string("^") + kStamp + "(.*)$");
        std::vector<std::string> out;
        for (const std::string& line : split_lines(text())) {
            std::smatch m;
            if (std::regex_match(line, m, stamped))
                out.push_back(m[1]);
            else
                ADD_FAILURE() << "line without a time stamp: \"" << line << "\"";
        }
        return out;
    }
    std::string commStatus() const { return w->commStatusBar->getStatusLine()->getNormalText().text(); }
    void comWrite(const std::vector<uint8_t>& data)
    {
        w->COMwrite(data.data(), static_cast<int>(data.size()));
    }
};

TEST_F(TraceLog, StartsEmptyAndReadOnly)
{
    EXPECT_TRUE(text().empty());
    EXPECT_FALSE(w->traceText->isEditable());
}

TEST_F(TraceLog, LineIsTheLocalTimeWithMillisecondsThenTheMessage)
{
    // The stamp is checked against every whole second from before to after, so a second boundary
    // crossed during the write still matches.
    const time_t before = time(nullptr);
    w->writeToRS232IN("Serial connected:COM  3 - 2400 Baud\n");
    const time_t after = time(nullptr);

    const std::string all = text();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(all, m,
                                 std::regex(R"(^(\d\d):(\d\d):(\d\d)\.\d{3}:  Serial connected:COM  3 - 2400 Baud\n$)")))
        << all;
    // Seconds since midnight, e.g. 14:03:07 gives 14*3600 + 3*60 + 7 = 50587.
    const int stamped = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]);
    EXPECT_LT(std::stoi(m[1]), 24) << "24-hour form";
    bool matchesClock = false;
    for (time_t t = before; t <= after; t++) {
        tm local{};
        localtime_r(&t, &local);
        matchesClock |= stamped == local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    }
    EXPECT_TRUE(matchesClock) << "the stamp is the local time";
}

TEST_F(TraceLog, MessageWithoutLineEndRunsOnIntoTheNextStamp)
{
    // Without a "\n" the line stays open, so the next write's stamp lands on the same line right
    // after "first ".
    w->writeToRS232IN("first ");
    w->writeToRS232IN("second\n");
    w->writeToRS232IN("third\n");
    EXPECT_TRUE(std::regex_match(text(), std::regex(std::string("^") + kStamp + "first " + kStamp + "second\n" +
                                                    kStamp + "third\n$")))
        << text();
}

struct DumpCase {
    const char* name;
    bool sent;
    std::vector<uint8_t> data;
    std::string message;
};

class TraceLogDump : public TraceLog, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(TraceLogDump, ShowsEachByteInHexWithABlank)
{
    const DumpCase& c = GetParam();
    const uint8_t* data = c.data.data();
    // `sent` picks the OUT dump, with "Tx:" and lowercase; otherwise the IN dump, with "Rx:" and
    // uppercase. Every byte, the last included, is followed by a blank.
    if (c.sent)
        w->writeDataToRS232OUT(data, static_cast<int>(c.data.size()));
    else
        w->writeDataToRS232IN(data, static_cast<int>(c.data.size()));
    EXPECT_EQ(std::vector<std::string>{c.message}, messages());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TraceLogDump,
    ::testing::Values(DumpCase{"SentLowerCase", true, bytes({0xAB, 0x01, 0xFF, 0x00, 0x5C}), "Tx: ab 01 ff 00 5c "},
                      DumpCase{"ReceivedUpperCase", false, bytes({0xAB, 0x01, 0xFF, 0x00, 0x5C}),
                               "Rx: AB 01 FF 00 5C "},
                      DumpCase{"SentSingleByte", true, bytes({0xE5}), "Tx: e5 "},
                      DumpCase{"ReceivedSingleByte", false, bytes({0xE5}), "Rx: E5 "}),
    [](const ::testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.name); });

struct FrameCase {
    const char* name;
    std::vector<uint8_t> frame;
    // The number of bytes on each Tx line, in order. Together they must add up to the frame's
    // size.
    std::vector<size_t> lineBytes;
};

class TraceLogComWrite : public TraceLog, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(TraceLogComWrite, LogsTxLinesOf32BytesAndShowsWaiting)
{
    const FrameCase& c = GetParam();
    // COMwrite turns the status from "Ready" to "Waiting.".
    ASSERT_EQ("Ready", commStatus());
    comWrite(c.frame);
    EXPECT_EQ("Waiting.", commStatus());

    std::vector<std::string> expected;
    size_t at = 0;
    // Splits the frame by the case's line counts, e.g. Bytes71 gives lines from offsets 0, 32 and
    // 64 with 32, 32 and 7 bytes.
    for (size_t n : c.lineBytes) {
        expected.push_back("Tx: " + hex_of(c.frame, at, n, "%02x"));
        at += n;
    }
    // Checks the table itself: the line counts must cover the frame exactly.
    ASSERT_EQ(c.frame.size(), at);
    EXPECT_EQ(expected, messages());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, TraceLogComWrite,
    ::testing::Values(FrameCase{"Acknowledge", bytes({0xE5}), {1}},
                      FrameCase{"ShortFrame", bytes({0x10, 0x5B, 0xFB, 0x56, 0x16}), {5}},
                      FrameCase{"Exactly32", counting(32), {32}},
                      FrameCase{"Bytes33", counting(33), {32, 1}},
                      FrameCase{"Bytes71", counting(71), {32, 32, 7}}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

TEST_F(TraceLog, KnownFramesGiveTheirLines)
{
    comWrite(bytes({0xE5}));
    comWrite(bytes({0x10, 0x5B, 0xFB, 0x56, 0x16}));
    EXPECT_EQ((std::vector<std::string>{"Tx: e5 ", "Tx: 10 5b fb 56 16 "}), messages());
}

TEST_F(TraceLog, EncryptedRequestIsLoggedAsItsPlainLongFrameHead)
{
    const std::vector<uint8_t> data = bytes({0x0F, 0x01, 0x2F});
    // The traced head is 68, the length twice, 68, control 53, the address and the data, with no
    // checksum or stop byte. The length 05 counts control, address and the three data bytes.
    w->WriteEncryptDataToDisp(data.data(), static_cast<uint8_t>(data.size()), 0xFB);
    EXPECT_EQ((std::vector<std::string>{"Tx: 68 05 05 68 53 fb 0f 01 2f ", "Encrypted:"}), messages());
}

TEST_F(TraceLog, LongEncryptedRequestIsSplitInto32ByteLines)
{
    const std::vector<uint8_t> data = counting(40);
    w->WriteEncryptDataToDisp(data.data(), static_cast<uint8_t>(data.size()), 0x01);
    // A length of 2 + 40 = 42 = 0x2A. The 46 traced bytes give lines of 32 and 14.
    std::vector<uint8_t> frame = bytes({0x68, 0x2A, 0x2A, 0x68, 0x53, 0x01});
    frame.insert(frame.end(), data.begin(), data.end());
    EXPECT_EQ((std::vector<std::string>{"Tx: " + hex_of(frame, 0, 32, "%02x"), "Tx: " + hex_of(frame, 32, 14, "%02x"),
                                        "Encrypted:"}),
              messages());
}

// While the radio stick forwards overheard telegrams the dumps stay quiet;
// only the note of an encrypted request gets through.
TEST_F(TraceLog, LoggingActiveSilencesTheDumps)
{
    w->loggingActive = 1;
    comWrite(counting(71));
    // The status still changes, though nothing is traced.
    EXPECT_EQ("Waiting.", commStatus());
    const std::vector<uint8_t> data = bytes({0xE5, 0x16});
    w->writeDataToRS232OUT(data.data(), 2);
    w->writeDataToRS232IN(data.data(), 2);
    EXPECT_TRUE(text().empty()) << text();

    w->WriteEncryptDataToDisp(data.data(), 2, 0xFB);
    EXPECT_EQ(std::vector<std::string>{"Encrypted:"}, messages());
}

// Over an open port the frame goes out whether or not it is logged.
TEST_F(TraceLog, ComWriteSendsOnTheOpenPortEvenWhileLoggingIsActive)
{
    // A pseudo-terminal mapped to COM 3, so the connect opens a real port whose far side the test
    // reads.
    PtyPair com3;
    config.mapComPort(3, com3.slavePath());
    config.writeIni("COM  3;\n");
    ModalRecorder boxes;
    // The search must list "COM  3" before it can be chosen and connected.
    w->handle(w, FXSEL(SEL_COMMAND, Quarnel::ID_COM_SEARCH), nullptr);
    FXint item = w->comPortList->findItem("COM  3");
    ASSERT_GE(item, 0);
    w->comPortList->setCurrentItem(item);
    w->handle(w, FXSEL(SEL_COMMAND, Quarnel::ID_CONNECT), nullptr);
    ASSERT_EQ(1, w->serialConnected) << ::testing::PrintToString(boxes.texts());
    w->onCmdrs232INClear(nullptr, 0, nullptr);

    comWrite(bytes({0x10, 0x5B, 0xFB, 0x56, 0x16}));
    EXPECT_EQ(bytes({0x10, 0x5B, 0xFB, 0x56, 0x16}), com3.readFromTool(1000, 5));
    EXPECT_EQ(std::vector<std::string>{"Tx: 10 5b fb 56 16 "}, messages());

    w->loggingActive = 1;
    comWrite(bytes({0xE5}));
    EXPECT_EQ(bytes({0xE5}), com3.readFromTool(1000, 1));
    // The second frame reached the port but added no trace line, so the trace still holds only the
    // first.
    EXPECT_EQ(std::vector<std::string>{"Tx: 10 5b fb 56 16 "}, messages());
    EXPECT_TRUE(boxes.texts().empty());
}

TEST_F(TraceLog, TextFollowsTheNewestLine)
{
    FXint trace = 0;
    // setCurrent takes a tab index, so the code counts the FXTabItem children before traceTab. In
    // a tab book, tab items and their panes alternate as children.
    for (FXWindow* c = w->tabBook->getFirst(); c && c != w->traceTab; c = c->getNext())
        if (c->isMemberOf(FXMETACLASS(FXTabItem)))
            trace++;
    w->tabBook->setCurrent(trace);
    pump_events();
    // 300 lines are more than the pane shows, so the text must scroll to the newest and leave
    // position 0 out of view.
    for (int i = 0; i < 300; i++)
        w->writeToRS232IN(("line " + std::to_string(i) + "\n").c_str());
    pump_events();
    // The start of the last row of text.
    const FXint last = w->traceText->rowStart(w->traceText->getLength() - 1);
    EXPECT_TRUE(w->traceText->isPosVisible(last));
    EXPECT_FALSE(w->traceText->isPosVisible(0));
}

struct ClearCase {
    const char* name;
    std::string ini;
    int serviceMode;
};

// Not a TraceLog: each case writes its own ini, builds and deletes its own window.
class TraceLogClear : public ::testing::TestWithParam<ClearCase> {};

TEST_P(TraceLogClear, ClearDisplayEmptiesTheTrace)
{
    TempConfig config;
    config.writeIni(GetParam().ini);
    Quarnel* w = new Quarnel(test_app());
    w->create();
    pump_events();
    // The marker line in the Service case gives serviceMode 1, and its absence gives 0.
    ASSERT_EQ(GetParam().serviceMode, w->serviceMode);

    w->writeToRS232IN("note\n");
    const std::vector<uint8_t> frame = counting(40);
    w->COMwrite(frame.data(), static_cast<int>(frame.size()));
    ASSERT_FALSE(w->traceText->getText().empty());

    // handle returns 1 when the command was handled.
    EXPECT_EQ(1, w->handle(w, FXSEL(SEL_COMMAND, Quarnel::ID_RS232IN_CLEAR), nullptr));
    EXPECT_TRUE(w->traceText->getText().empty());

    w->writeToRS232IN("after\n");
    // After clearing, the next message is the only line and has its own stamp.
    EXPECT_TRUE(std::regex_match(std::string(w->traceText->getText().text()),
                                 std::regex(std::string("^") + kStamp + "after\n$")));
    delete w;
}

INSTANTIATE_TEST_SUITE_P(Modes, TraceLogClear,
                         ::testing::Values(ClearCase{"Normal", "COM  3;\n", 0},
                                           ClearCase{"Service", "COM  3;\n" QUARNEL_SERVICE_MARKER "\n", 1}),
                         [](const ::testing::TestParamInfo<ClearCase>& info) { return std::string(info.param.name); });

} // namespace

// How the poll loop's frame walk treats bytes it has already rejected, and a
// line that falls silent with part of a frame held: on the wired link (a
// pseudo-terminal whose far side the test plays) and on the radio stick (a
// pseudo-terminal linked as sticks/<serial>). Silence is told by a clock the
// test sets; the poll runs by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "AutoTestRun.h"
#include "Autotest.h"
#include "DongleWireless.h"
#include "FakeUsbBus.h"
#include "FirmwareImage.h"
#include "Frames.h"
#include "QuarnelTest.h"
#include "mbus.h"
#include "meter_commands.h"

namespace {

const Bytes kSndNke = {0x10, 0x40, 0x05, 0x45, 0x16};
// A water meter's telegram with one volume record, from primary address 7.
const Bytes kTelegram = rsp_ud(0x07, 0x07, from_hex("0C 13 34 12 00 00"));

bool frame_held()
{
    return MBUS_parser_state == MBUS_PARSER_SHORT || MBUS_parser_state == MBUS_PARSER_LONG;
}

// What the trace shows of a long frame whose checksum is wrong.
std::vector<std::string> bad_checksum_lines(const Bytes& frame)
{
    unsigned sum = 0;
    for (size_t i = 4; i < frame.size() - 2; i++)
        sum += frame[i];
    char warning[64];
    std::snprintf(warning, sizeof warning, "WARNING: CHECKSUM FALSE Should be: 0x%x", sum & 0xFF);
    return rx_lines(frame) + std::vector<std::string>{warning};
}

class WiredWalk : public ClockedPtyWindowTest {
protected:
    // Empty runs until the line has been silent long enough.
    void silence()
    {
        test_clock_ms += LINE_SILENCE_MS;
        tick();
    }
    std::vector<std::string> trace() const { return trace_messages(w); }
};

// ---- noise before a frame, then silence ----

struct NoiseCase {
    const char* name;
    Bytes noise;
    // The noise is a long frame's header whose length ends it on the
    // frame's stop byte: a whole frame with a wrong checksum.
    bool endsOnStop;
    // The noise holds the frame until the line falls silent.
    bool heldUntilSilence;
};

void PrintTo(const NoiseCase& c, std::ostream* os)
{
    *os << c.name << ": " << hex(c.noise);
}

class NoiseThenSilence : public WiredWalk, public ::testing::WithParamInterface<NoiseCase> {};

const std::vector<NoiseCase>& snd_nke_noise()
{
    static const std::vector<NoiseCase> cases = {
        {"Start10", {0x10}, false, false},
        {"Start68", {0x68}, false, false},
        {"Start68L", {0x68, 0x05}, false, false},
        {"HeaderEndingOnStop", {0x68, 0x03, 0x03, 0x68}, true, false},
        {"SmallHeader", {0x68, 0x05, 0x05, 0x68}, false, true},
        {"LargeHeader", {0x68, 0xFD, 0xFD, 0x68}, false, true},
    };
    return cases;
}

const std::vector<NoiseCase>& telegram_noise()
{
    static const std::vector<NoiseCase> cases = {
        {"Start10", {0x10}, false, false},
        {"Start68", {0x68}, false, false},
        {"Start68L", {0x68, 0x05}, false, false},
        {"SmallHeader", {0x68, 0x05, 0x05, 0x68}, false, false},
        {"HeaderEndingOnStop", {0x68, 0x19, 0x19, 0x68}, true, false},
        {"LargeHeader", {0x68, 0xFD, 0xFD, 0x68}, false, true},
    };
    return cases;
}

std::string noise_name(const ::testing::TestParamInfo<NoiseCase>& info)
{
    return info.param.name;
}

class SndNkeAfterNoise : public NoiseThenSilence {};

TEST_P(SndNkeAfterNoise, IsAnsweredOnceTheNoiseIsGivenUp)
{
    const NoiseCase& c = GetParam();
    const Bytes wire = cat(c.noise, kSndNke);
    if (c.endsOnStop) {
        ASSERT_EQ(c.noise[1] + 6u, wire.size());
    }
    w->pendingRequest = PENDING_DONGLE_GET;
    ASSERT_NO_FATAL_FAILURE(send(wire));
    tick();
    EXPECT_EQ(c.heldUntilSilence, nothing_sent().empty());
    silence();

    std::vector<std::string> expected = c.endsOnStop ? bad_checksum_lines(wire) : std::vector<std::string>{};
    expected = expected + std::vector<std::string>{"Rx: 10 40 05 45 16 ", "Tx: e5 "};
    if (c.heldUntilSilence) {
        EXPECT_EQ(Bytes{0xE5}, pty.readFromTool(500, 1));
    }
    EXPECT_EQ(expected, trace());
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
    EXPECT_FALSE(frame_held());
}

INSTANTIATE_TEST_SUITE_P(Noise, SndNkeAfterNoise, ::testing::ValuesIn(snd_nke_noise()), noise_name);

class TelegramAfterNoise : public NoiseThenSilence {};

TEST_P(TelegramAfterNoise, IsDecodedOnceTheNoiseIsGivenUp)
{
    const NoiseCase& c = GetParam();
    const Bytes wire = cat(c.noise, kTelegram);
    if (c.endsOnStop) {
        ASSERT_EQ(c.noise[1] + 6u, wire.size());
    }
    ASSERT_NO_FATAL_FAILURE(send(wire));
    tick();
    EXPECT_EQ(c.heldUntilSilence, !has_line(trace(), "Vol:1.234, "));
    silence();

    std::vector<std::string> expected = c.endsOnStop ? bad_checksum_lines(wire) : std::vector<std::string>{};
    expected = expected + rx_lines(kTelegram) + std::vector<std::string>{"Vol:1.234, "};
    EXPECT_EQ(expected, trace());
    EXPECT_FALSE(frame_held());
    EXPECT_TRUE(nothing_sent().empty());
}

INSTANTIATE_TEST_SUITE_P(Noise, TelegramAfterNoise, ::testing::ValuesIn(telegram_noise()), noise_name);

// The false header came in an earlier read: the bytes it took there are
// scanned again all the same.
TEST_F(WiredWalk, HeaderFromAnEarlierReadEndingOnStopGivesUpItsFrame)
{
    const Bytes header = {0x68, 0x03, 0x03, 0x68};
    ASSERT_NO_FATAL_FAILURE(send(header));
    tick();
    ASSERT_NO_FATAL_FAILURE(send(kSndNke));
    tick();
    EXPECT_EQ(Bytes{0xE5}, pty.readFromTool(500, 1));
    const std::vector<std::string> sndNke = {"Rx: 10 40 05 45 16 ", "Tx: e5 "};
    EXPECT_EQ(bad_checksum_lines(cat(header, kSndNke)) + sndNke, trace());
}

// ---- silence ----

TEST_F(WiredWalk, SilenceGivesUpAHeldFrameAtItsTimeAndNotBefore)
{
    ASSERT_NO_FATAL_FAILURE(send(cat({0x68, 0x05, 0x05, 0x68}, kSndNke)));
    tick();
    const long long lastByte = test_clock_ms;
    for (long long at : {100LL, 300LL, static_cast<long long>(LINE_SILENCE_MS) - 1}) {
        SCOPED_TRACE(at);
        test_clock_ms = lastByte + at;
        tick();
        EXPECT_TRUE(frame_held());
        EXPECT_TRUE(nothing_sent().empty());
    }
    test_clock_ms = lastByte + LINE_SILENCE_MS;
    tick();
    EXPECT_FALSE(frame_held());
    EXPECT_EQ(Bytes{0xE5}, pty.readFromTool(500, 1));
}

// The halves of one frame up to 300 ms apart, with empty runs between them.
TEST_F(WiredWalk, FrameWhoseHalvesComeApartIsStillOneFrame)
{
    const Bytes patternB = {0x68, 0x06, 0x06, 0x68, 0x53, 0xFE, 0x51, 0x01, 0x7A, 0x00, 0x1D, 0x16};
    ASSERT_NO_FATAL_FAILURE(send(slice(patternB, 0, 6)));
    tick();
    for (int run = 1; run <= 3; run++) {
        test_clock_ms += 100;
        tick();
    }
    ASSERT_NO_FATAL_FAILURE(send(slice(patternB, 6, patternB.size())));
    tick();
    EXPECT_EQ(Bytes{0xE5}, pty.readFromTool(500, 1));
    EXPECT_EQ(rx_lines(patternB) + std::vector<std::string>{"Tx: e5 "}, trace());
}

// Each false start found in the held bytes is given up in turn, in the
// same run, until nothing incomplete is held.
TEST_F(WiredWalk, SilenceGivesUpFalseStartsUntilNothingIsHeld)
{
    const Bytes noise(40, 0x68);
    ASSERT_NO_FATAL_FAILURE(send(cat(noise, kSndNke)));
    tick();
    EXPECT_TRUE(frame_held());
    silence();
    EXPECT_FALSE(frame_held());
    EXPECT_EQ(Bytes{0xE5}, pty.readFromTool(500, 1));
    EXPECT_EQ((std::vector<std::string>{"Rx: 10 40 05 45 16 ", "Tx: e5 "}), trace());
}

// ---- an acknowledge inside a frame given up ----

struct DamagedCase {
    const char* name;
    Bytes wire;
    // The trace's lines of the frame itself (a wrong checksum is shown).
    std::vector<std::string> traced;
};

void PrintTo(const DamagedCase& c, std::ostream* os)
{
    *os << c.name << ": " << hex(c.wire);
}

const std::vector<DamagedCase>& damaged_frames()
{
    static const Bytes badStop = {0x68, 0x04, 0x04, 0x68, 0x08, 0xFB, 0x72, 0xE5, 0x62, 0x17};
    static const Bytes badChecksum = {0x68, 0x04, 0x04, 0x68, 0x08, 0xFB, 0x72, 0xE5, 0x63, 0x16};
    static const std::vector<DamagedCase> cases = {
        {"StopByteDamaged", badStop, {}},
        {"ChecksumWrong", badChecksum, bad_checksum_lines(badChecksum)},
        {"EndedBySilence", {0x68, 0x05, 0x05, 0x68, 0x08, 0xFB, 0x72, 0xE5, 0x62}, {}},
        {"ShortStartThenSilence", {0x10, 0xE5}, {}},
        // A short frame started among the bytes read again breaks in turn.
        {"FrameInsideBreaksToo", {0x68, 0x06, 0x06, 0x68, 0x10, 0xE5, 0x40, 0x01, 0x02, 0x03, 0x04, 0x17}, {}},
        // A whole frame with a wrong checksum among them is not the peer's
        // either: it is not shown.
        {"WrongChecksumInside", {0x68, 0x0A, 0x0A, 0x68, 0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0xE5, 0xEF, 0x16}, {}},
    };
    return cases;
}

std::string damaged_name(const ::testing::TestParamInfo<DamagedCase>& info)
{
    return info.param.name;
}

class DamagedFrame : public WiredWalk, public ::testing::WithParamInterface<DamagedCase> {
protected:
    // The frame, then silence: whatever it held is given up.
    void receive()
    {
        ASSERT_NO_FATAL_FAILURE(send(GetParam().wire));
        tick();
        silence();
        EXPECT_FALSE(frame_held());
        EXPECT_FALSE(has_line(trace(), "Rx: E5 "));
        EXPECT_EQ(GetParam().traced, trace());
    }
};

TEST_P(DamagedFrame, AcknowledgesNoBlockOfAnUpdate)
{
    w->updateState = UPDATE_BLOCKS;
    ASSERT_NO_FATAL_FAILURE(receive());
    EXPECT_FALSE(test_app()->hasTimeout(w, Quarnel::ID_SW_UPDATE_TIMER));
    w->updateState = UPDATE_IDLE;
}

TEST_P(DamagedFrame, AcknowledgesNoStepOfTheAutoTest)
{
    AutoTestRun run;
    w->autoTestState = ATST_STATE_VALVE_FIRST;
    ASSERT_NO_FATAL_FAILURE(receive());
    EXPECT_FALSE(test_app()->hasTimeout(w, Quarnel::ID_AUTO_TEST_TIMER));
    w->autoTestState = ATST_STATE_OFF;
}

TEST_P(DamagedFrame, EndsNoWaitOnAnIdleLink)
{
    w->pendingRequest = PENDING_DONGLE_GET;
    w->showCommStatus("sentinel");
    ASSERT_NO_FATAL_FAILURE(receive());
    EXPECT_EQ(PENDING_DONGLE_GET, w->pendingRequest);
    EXPECT_NE("  ...Done", std::string(w->commStatusBar->getStatusLine()->getNormalText().text()));
}

INSTANTIATE_TEST_SUITE_P(Frames, DamagedFrame, ::testing::ValuesIn(damaged_frames()), damaged_name);

// A lone 0xE5 that no frame had taken is still the peer's acknowledge,
// also right behind a frame given up.
TEST_F(WiredWalk, FreshAcknowledgeBehindABrokenFrameStillCounts)
{
    w->updateState = UPDATE_BLOCKS;
    ASSERT_NO_FATAL_FAILURE(send({0x68, 0x04, 0x04, 0x68, 0x08, 0xFB, 0x72, 0x01, 0x62, 0x17, 0xE5}));
    tick();
    EXPECT_TRUE(test_app()->hasTimeout(w, Quarnel::ID_SW_UPDATE_TIMER));
    EXPECT_EQ(std::vector<std::string>{"Rx: E5 "}, trace());
    test_app()->removeTimeout(w, Quarnel::ID_SW_UPDATE_TIMER);
    w->updateState = UPDATE_IDLE;
}

// ---- zero bytes ----

// A false header takes zero bytes in as its data; when it breaks, they are
// idle bytes after all, and every one of them is traced, a read's worth to
// a line at most.
TEST_F(WiredWalk, EveryZeroByteOfALongRunIsTraced)
{
    ASSERT_NO_FATAL_FAILURE(send(cat({0x68, 0xC8, 0xC8, 0x68}, Bytes(200, 0x00))));
    tick();
    ASSERT_TRUE(frame_held());
    ASSERT_NO_FATAL_FAILURE(send(Bytes(POLL_READ_SIZE, 0x00)));
    tick();
    size_t zeros = 0;
    for (const std::string& line : trace()) {
        ASSERT_EQ(0u, line.rfind("Rx: ", 0)) << line;
        const size_t bytes = (line.size() - 4) / 3;
        EXPECT_LE(bytes, static_cast<size_t>(POLL_READ_SIZE));
        EXPECT_EQ(line, "Rx: " + hex(Bytes(bytes, 0x00)));
        zeros += bytes;
    }
    EXPECT_EQ(200u + POLL_READ_SIZE, zeros);
    EXPECT_FALSE(frame_held());
}

// The zero bytes of a frame shown with its wrong checksum are not shown a
// second time when its bytes are scanned again, also when the frame began
// in an earlier read.
TEST_F(WiredWalk, ZeroBytesOfAFrameShownAreNotShownAgain)
{
    const Bytes frame = {0x68, 0x06, 0x06, 0x68, 0x08, 0x01, 0x72, 0x00, 0x00, 0x00, 0x7C, 0x16};
    for (size_t firstRead : {frame.size(), size_t{8}, size_t{10}}) {
        SCOPED_TRACE(firstRead);
        w->onCmdrs232INClear(nullptr, 0, nullptr);
        ASSERT_NO_FATAL_FAILURE(send(slice(frame, 0, firstRead)));
        tick();
        ASSERT_NO_FATAL_FAILURE(send(slice(frame, firstRead, frame.size())));
        tick();
        EXPECT_EQ(bad_checksum_lines(frame), trace());
        EXPECT_FALSE(frame_held());
    }
}

// Zero bytes a false frame had taken, given up when the line falls silent,
// were idle bytes after all: they are shown.
TEST_F(WiredWalk, ZeroBytesOfAFrameGivenUpOnSilenceAreShown)
{
    ASSERT_NO_FATAL_FAILURE(send({0x68, 0x05, 0x05, 0x68, 0x00, 0x00}));
    tick();
    ASSERT_TRUE(frame_held());
    silence();
    EXPECT_EQ(std::vector<std::string>{"Rx: 00 00 "}, trace());
    EXPECT_FALSE(frame_held());
}

// ---- a frame partly received when the tool sends ----

// A meter telegram whose access number is 0xE5: its rest, read as fresh
// bytes from there on, would give an acknowledge.
const Bytes kTelegramHoldingE5 =
    long_frame(0x08, 0x07, from_hex("72 78 56 34 12 2D 2C 01 07 E5 00 00 00 0C 13 34 12 00 00"));
const size_t kE5At = 15;

// Something the tool sends of its own accord while a frame comes in: the
// state it needs, the send, whether an acknowledge moved it on, and the
// state taken back.
struct Sender {
    const char* name;
    void (*prepare)(Quarnel* w);
    void (*send)(Quarnel* w);
    bool (*acknowledged)(Quarnel* w);
    void (*finish)(Quarnel* w);
};

void PrintTo(const Sender& s, std::ostream* os)
{
    *os << s.name;
}

bool never(Quarnel*)
{
    return false;
}

const std::vector<Sender>& senders()
{
    static const std::vector<Sender> list = {
        {"UpdateStartMessage",
         [](Quarnel* w) {
             w->updateImage.reset(new uint8_t[400]());
             w->updateBytesLeft = 400;
             w->updateState = UPDATE_START;
         },
         [](Quarnel* w) { w->onSwUpdateTimer(nullptr, 0, nullptr); },
         [](Quarnel* w) { return test_app()->hasTimeout(w, Quarnel::ID_SW_UPDATE_TIMER) != 0; },
         [](Quarnel* w) {
             test_app()->removeTimeout(w, Quarnel::ID_SW_UPDATE_TIMER);
             w->updateState = UPDATE_IDLE;
             w->updateImage.reset();
         }},
        {"AutoTestDataRequest", [](Quarnel* w) { w->autoTestState = ATST_STATE_VALVE_FIRST; },
         [](Quarnel* w) { w->atst_data_req(1); },
         [](Quarnel* w) { return test_app()->hasTimeout(w, Quarnel::ID_AUTO_TEST_TIMER) != 0; },
         [](Quarnel* w) {
             test_app()->removeTimeout(w, Quarnel::ID_AUTO_TEST_TIMER);
             w->autoTestState = ATST_STATE_OFF;
         }},
        {"GetStatisticsButton", [](Quarnel*) {},
         [](Quarnel* w) { w->handle(w, FXSEL(SEL_COMMAND, Quarnel::ID_STATS), nullptr); }, never,
         [](Quarnel* w) { w->pendingRequest = PENDING_NONE; }},
    };
    return list;
}

class SendWhileReceiving : public WiredWalk,
                           public ::testing::WithParamInterface<std::tuple<Sender, size_t>> {
protected:
    // The trace lines a frame adds when it comes whole, with nothing sent.
    std::vector<std::string> asUsual(const Sender& sender, const Bytes& frame)
    {
        sender.prepare(w);
        w->onCmdrs232INClear(nullptr, 0, nullptr);
        send(frame);
        tick();
        std::vector<std::string> lines = trace();
        sender.finish(w);
        pty.readFromTool(50);
        w->onCmdrs232INClear(nullptr, 0, nullptr);
        return lines;
    }
    AutoTestRun run;
};

// The frame survives the send: it completes and is handled as it is
// without one, and nothing in it is taken for an acknowledge.
TEST_P(SendWhileReceiving, FrameCompletesAndIsHandledAsUsual)
{
    const Sender& sender = std::get<0>(GetParam());
    const size_t split = std::get<1>(GetParam());
    const std::vector<std::string> usual = asUsual(sender, kTelegramHoldingE5);
    ASSERT_TRUE(has_line(usual, "Vol:1.234, "));

    sender.prepare(w);
    ASSERT_NO_FATAL_FAILURE(send(slice(kTelegramHoldingE5, 0, split)));
    tick();
    sender.send(w);
    ASSERT_FALSE(pty.readFromTool(50).empty()) << "nothing was sent";
    const std::vector<std::string> afterSend = trace();
    ASSERT_NO_FATAL_FAILURE(send(slice(kTelegramHoldingE5, split, kTelegramHoldingE5.size())));
    tick();

    EXPECT_EQ(afterSend + usual, trace());
    EXPECT_FALSE(sender.acknowledged(w));
    EXPECT_FALSE(frame_held());
    sender.finish(w);
}

INSTANTIATE_TEST_SUITE_P(
    Splits, SendWhileReceiving,
    ::testing::Combine(::testing::ValuesIn(senders()),
                       ::testing::Values(size_t{1}, size_t{4}, size_t{7}, kE5At, kE5At + 1,
                                         kTelegramHoldingE5.size() - 2, kTelegramHoldingE5.size() - 1)),
    [](const ::testing::TestParamInfo<std::tuple<Sender, size_t>>& info) {
        return std::string(std::get<0>(info.param).name) + "SplitAt" + std::to_string(std::get<1>(info.param));
    });

// The rest of a frame cut by a send that begins with 0xE5 and has bytes
// behind it, then a quiet line: no acknowledge, whether the rest fails the
// frame's checksum or stops short, in one read or with the 0xE5 read alone.
struct RestCase {
    const char* name;
    std::vector<Bytes> reads;
};

void PrintTo(const RestCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<RestCase>& rests_beginning_with_e5()
{
    static const std::vector<RestCase> cases = [] {
        const size_t end = kTelegramHoldingE5.size();
        Bytes wrongChecksum = slice(kTelegramHoldingE5, kE5At, end);
        wrongChecksum[wrongChecksum.size() - 2] ^= 0x01;
        return std::vector<RestCase>{
            {"ChecksumWrong", {wrongChecksum}},
            {"StopsShort", {slice(kTelegramHoldingE5, kE5At, kE5At + 3)}},
            {"StopsShortAfterTheE5ReadAlone", {{0xE5}, slice(kTelegramHoldingE5, kE5At + 1, kE5At + 3)}},
        };
    }();
    return cases;
}

class RestBeginningWithE5 : public WiredWalk, public ::testing::WithParamInterface<std::tuple<Sender, RestCase>> {
protected:
    AutoTestRun run;
};

TEST_P(RestBeginningWithE5, AcknowledgesNothing)
{
    const Sender& sender = std::get<0>(GetParam());
    sender.prepare(w);
    ASSERT_NO_FATAL_FAILURE(send(slice(kTelegramHoldingE5, 0, kE5At)));
    tick();
    sender.send(w);
    ASSERT_FALSE(pty.readFromTool(50).empty()) << "nothing was sent";
    for (const Bytes& read : std::get<1>(GetParam()).reads) {
        ASSERT_NO_FATAL_FAILURE(send(read));
        test_clock_ms += POLL_PERIOD_MS;
        tick();
    }
    silence();

    EXPECT_FALSE(sender.acknowledged(w));
    EXPECT_FALSE(has_line(trace(), "Rx: E5 "));
    EXPECT_FALSE(frame_held());
    sender.finish(w);
}

INSTANTIATE_TEST_SUITE_P(Rests, RestBeginningWithE5,
                         ::testing::Combine(::testing::ValuesIn(senders()),
                                            ::testing::ValuesIn(rests_beginning_with_e5())),
                         [](const ::testing::TestParamInfo<std::tuple<Sender, RestCase>>& info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

// The rest that completes the frame held is also the start of a frame that
// the peer's next bytes would make whole: the held frame has taken those
// first bytes, so only it is handled.
TEST_F(WiredWalk, RestCompletingTheHeldFrameBeginsNoFrameOfItsOwn)
{
    const Bytes held = {0x68, 0x06, 0x06, 0x68, 0x08, 0x01};
    const Bytes rest = {0x68, 0x03, 0x03, 0x68, 0xDF, 0x16};
    const Bytes completed = cat(held, rest);
    const Bytes following = cat(rest, {0x72, 0x67, 0x16});
    ASSERT_TRUE(well_formed(completed));
    ASSERT_TRUE(well_formed(following));
    ASSERT_NO_FATAL_FAILURE(send(held));
    tick();
    press(Quarnel::ID_STATS);
    ASSERT_FALSE(pty.readFromTool(50).empty()) << "nothing was sent";
    w->onCmdrs232INClear(nullptr, 0, nullptr);
    ASSERT_NO_FATAL_FAILURE(send(following));
    tick();
    EXPECT_EQ(rx_lines(completed), trace());
    EXPECT_FALSE(frame_held());
}

// A short frame the peer is sending when a button sends: it still gets its
// acknowledge.
TEST_F(WiredWalk, SndNkeSplitByAButtonIsStillAcknowledged)
{
    ASSERT_NO_FATAL_FAILURE(send(slice(kSndNke, 0, 2)));
    tick();
    press(Quarnel::ID_STATS);
    pty.readFromTool(50);
    ASSERT_NO_FATAL_FAILURE(send(slice(kSndNke, 2, kSndNke.size())));
    tick();
    EXPECT_EQ(Bytes{0xE5}, pty.readFromTool(500, 1));
    EXPECT_TRUE(has_line(trace(), "Rx: 10 40 05 45 16 "));
}

// Connect and Disconnect start the walk afresh: what a line brings after
// them is not taken into a frame held from before.
TEST_F(WiredWalk, ConnectAndDisconnectGiveUpAHeldFrame)
{
    const std::vector<std::pair<const char*, std::vector<FXSelector>>> actions = {
        {"DisconnectThenConnect", {Quarnel::ID_DISCONNECT, Quarnel::ID_CONNECT}},
        {"ConnectAgain", {Quarnel::ID_CONNECT}},
    };
    for (const auto& action : actions) {
        SCOPED_TRACE(action.first);
        ASSERT_NO_FATAL_FAILURE(send({0x68, 0xFD, 0xFD, 0x68}));
        tick();
        ASSERT_TRUE(frame_held());
        for (FXSelector id : action.second)
            press(id);
        ASSERT_EQ(1, w->serialConnected);
        w->updateState = UPDATE_BLOCKS;
        w->onCmdrs232INClear(nullptr, 0, nullptr);
        ASSERT_NO_FATAL_FAILURE(send({0xE5}));
        tick();
        EXPECT_TRUE(test_app()->hasTimeout(w, Quarnel::ID_SW_UPDATE_TIMER));
        EXPECT_EQ(std::vector<std::string>{"Rx: E5 "}, trace());
        test_app()->removeTimeout(w, Quarnel::ID_SW_UPDATE_TIMER);
        w->updateState = UPDATE_IDLE;
    }
}

// ---- bytes held from before a send that never become a frame ----

// What the peer left on the line before the tool sent: nothing, a false
// start, or a telegram cut short.
struct Stray {
    const char* name;
    Bytes bytes;
};

void PrintTo(const Stray& s, std::ostream* os)
{
    *os << s.name << ": " << hex(s.bytes);
}

const std::vector<Stray>& strays()
{
    static const std::vector<Stray> list = {
        {"None", {}},
        {"Start10", {0x10}},
        {"Start68", {0x68}},
        {"TelegramCutShort", {0x68, 0x41, 0x41, 0x68, 0x08, 0x00}},
        // The acknowledge breaks it and is read at once: it must not be
        // taken a second time when the line falls quiet.
        {"ShortFrameAwaitingItsStop", {0x10, 0x40, 0x05, 0x45}},
    };
    return list;
}

std::string stray_name(const ::testing::TestParamInfo<Stray>& info)
{
    return info.param.name;
}

class StrayBeforeASend : public WiredWalk, public ::testing::WithParamInterface<Stray> {
protected:
    // The peer's lone acknowledge of what the tool sent, then a quiet line:
    // taken at once, or once the line has been quiet for the silence's time.
    void acknowledge()
    {
        w->onCmdrs232INClear(nullptr, 0, nullptr);
        ASSERT_NO_FATAL_FAILURE(send({0xE5}));
        tick();
        silence();
        const std::vector<std::string> lines = trace();
        EXPECT_EQ("Rx: E5 ", lines.empty() ? "" : lines.back());
        EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "Rx: E5 "));
        EXPECT_FALSE(frame_held());
    }
};

// The start message is acknowledged together with the stray, block 0 goes
// out, and the lone acknowledge of block 0 releases block 1.
TEST_P(StrayBeforeASend, LoneAcknowledgeReleasesTheUpdatesNextBlock)
{
    w->updateImage.reset(new uint8_t[3 * FW_BLOCK_SIZE]());
    w->updateBytesLeft = 3 * FW_BLOCK_SIZE;
    w->updateState = UPDATE_START;
    w->onSwUpdateTimer(nullptr, 0, nullptr);
    ASSERT_FALSE(sent_frame().empty());
    ASSERT_NO_FATAL_FAILURE(send(cat({0xE5}, GetParam().bytes)));
    tick();
    ASSERT_TRUE(test_app()->hasTimeout(w, Quarnel::ID_SW_UPDATE_TIMER));
    test_app()->removeTimeout(w, Quarnel::ID_SW_UPDATE_TIMER);
    w->onSwUpdateTimer(nullptr, 0, nullptr);
    ASSERT_EQ(FW_BLOCK_SIZE + 14u, sent_frame().size()) << "block 0";

    ASSERT_NO_FATAL_FAILURE(acknowledge());
    EXPECT_TRUE(test_app()->hasTimeout(w, Quarnel::ID_SW_UPDATE_TIMER));
    test_app()->removeTimeout(w, Quarnel::ID_SW_UPDATE_TIMER);
    w->onSwUpdateTimer(nullptr, 0, nullptr);
    const Bytes block1 = sent_frame();
    ASSERT_EQ(FW_BLOCK_SIZE + 14u, block1.size());
    EXPECT_EQ((Bytes{0x00, FW_BLOCK_SIZE}), slice(block1, 10, 12)) << "block 1 starts at its offset";

    w->updateState = UPDATE_IDLE;
    w->updateImage.reset();
}

// A valve step's command, then its lone acknowledge: the step waits for the
// meter's answer.
TEST_P(StrayBeforeASend, LoneAcknowledgeMovesTheAutoTestOn)
{
    AutoTestRun run;
    w->autoTestState = ATST_STATE_VALVE_FIRST;
    w->autoTestWaitCount = ATST_WAIT_COUNT;
    if (!GetParam().bytes.empty()) {
        ASSERT_NO_FATAL_FAILURE(send(GetParam().bytes));
        tick();
    }
    w->atst_valve_output(VALVE_CMD_CLOSE, 1);
    ASSERT_FALSE(sent_frame().empty());

    ASSERT_NO_FATAL_FAILURE(acknowledge());
    EXPECT_TRUE(test_app()->hasTimeout(w, Quarnel::ID_AUTO_TEST_TIMER));
    test_app()->removeTimeout(w, Quarnel::ID_AUTO_TEST_TIMER);
    w->autoTestState = ATST_STATE_OFF;
}

INSTANTIATE_TEST_SUITE_P(Strays, StrayBeforeASend, ::testing::ValuesIn(strays()), stray_name);

// A Dongle's plain answer to "Get Dongle Settings", in the envelope the
// stick's own answers share: its record holds ID 12345678.
Bytes dongle_settings_answer()
{
    return stick_answer(CMD_ANS_DONGLE, from_hex("85 12 34 56 78 24 23 07 0E 24 23 78 56 34 12 1A 0E "
                                                 "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"));
}

struct StaleCase {
    const char* name;
    Bytes stale;
    // Where the answer is cut into two reads (its size: not cut).
    size_t split;
};

void PrintTo(const StaleCase& c, std::ostream* os)
{
    *os << c.name << ": " << hex(c.stale) << " split " << c.split;
}

class StaleStartBeforeARequest : public WiredWalk, public ::testing::WithParamInterface<StaleCase> {};

// The whole answer is handled in the run that reads its last byte, however
// long a frame the stale start promised.
TEST_P(StaleStartBeforeARequest, AnswerFillsThePageInTheRunThatReadsItsLastByte)
{
    const Bytes answer = dongle_settings_answer();
    ASSERT_EQ(56u, answer.size());
    ASSERT_NO_FATAL_FAILURE(send(GetParam().stale));
    tick();
    ASSERT_TRUE(frame_held());
    press(Quarnel::ID_DONGLE_GET);
    ASSERT_FALSE(sent_frame().empty());
    size_t lastRead = 0;
    if (GetParam().split < answer.size()) {
        lastRead = GetParam().split;
        ASSERT_NO_FATAL_FAILURE(send(slice(answer, 0, lastRead)));
        test_clock_ms += POLL_PERIOD_MS;
        tick();
        EXPECT_EQ(FXString(""), w->dongleIdNo->getText());
    }
    ASSERT_NO_FATAL_FAILURE(send(slice(answer, lastRead, answer.size())));
    test_clock_ms += POLL_PERIOD_MS;
    tick();

    EXPECT_EQ(FXString("12345678"), w->dongleIdNo->getText());
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
    const std::vector<std::string> lines = trace();
    const std::vector<std::string> answerLines = rx_lines(answer);
    ASSERT_GE(lines.size(), answerLines.size()) << ::testing::PrintToString(lines);
    EXPECT_EQ(answerLines, std::vector<std::string>(lines.end() - answerLines.size(), lines.end()));
    EXPECT_FALSE(frame_held());
}

INSTANTIATE_TEST_SUITE_P(
    Stale, StaleStartBeforeARequest,
    ::testing::Values(StaleCase{"TelegramCutShort", {0x68, 0x41, 0x41, 0x68, 0x08, 0x00}, 56},
                      StaleCase{"TelegramCutShortAnswerInTwoReads", {0x68, 0x41, 0x41, 0x68, 0x08, 0x00}, 30},
                      StaleCase{"LargeHeader", {0x68, 0xFD, 0xFD, 0x68}, 56},
                      StaleCase{"LargeHeaderAnswerInTwoReads", {0x68, 0xFD, 0xFD, 0x68}, 4},
                      StaleCase{"Start10", {0x10}, 56}),
    [](const ::testing::TestParamInfo<StaleCase>& info) { return std::string(info.param.name); });

// ---- the radio stick ----

const char kSerial[] = "KT004713";

class StickWalk : public QuarnelTest {
protected:
    void SetUp() override
    {
        MBUS_reset_parser();
        test_clock_ms = 100000;
        config.mapStick(kSerial, stick.slavePath());
        config.mapComPort(3, wired.slavePath());
        config.writeIni("COM  3;\n");
        w = open_quarnel(PollTimer::Stopped);
        w->linkClock = test_clock;
        press(Quarnel::ID_SEL_WIRELESS);
        ASSERT_TRUE(dongle_open());
        stick.readFromTool(100);
        w->usbVersionText[0] = '\0';
        w->onCmdrs232INClear(nullptr, 0, nullptr);
        w->pendingRequest = PENDING_STICK_VERSION;
        w->showCommStatus("sentinel");
    }
    void TearDown() override
    {
        QuarnelTest::TearDown();
        close_Dongle();
    }

    void send(const Bytes& bytes) { ASSERT_TRUE(stick.sendToTool(bytes)) << "bytes did not reach the slave"; }
    std::string comm() const { return w->commStatusBar->getStatusLine()->getNormalText().text(); }

    FakeUsbBus usb;
    PtyPair stick;
    PtyPair wired;
    ModalRecorder boxes;
};

// An answer partly received when the tool sends a request still completes.
TEST_F(StickWalk, AnswerSplitByARequestStillCompletes)
{
    const Bytes answer = version_answer("1.3.0");
    for (size_t split : {size_t{1}, size_t{4}, size_t{7}, answer.size() - 1}) {
        SCOPED_TRACE(split);
        w->usbVersionText[0] = '\0';
        ASSERT_NO_FATAL_FAILURE(send(slice(answer, 0, split)));
        tick();
        w->getUSBVersion();
        ASSERT_FALSE(stick.readFromTool(50).empty()) << "nothing was sent";
        ASSERT_NO_FATAL_FAILURE(send(slice(answer, split, answer.size())));
        tick();
        EXPECT_STREQ("USB-Stick Ver 1.3.0\n", w->usbVersionText);
        EXPECT_EQ("  ...Done", comm());
        EXPECT_EQ(PENDING_NONE, w->pendingRequest);
    }
}

// Leaving the WIRED application disconnects: a frame held from the serial
// line takes nothing of what the stick brings.
TEST_F(StickWalk, FrameHeldFromTheSerialLineIsGivenUpOnTheWayToTheStick)
{
    press(Quarnel::ID_SEL_WIRED);
    ASSERT_TRUE(connect_port(w, "COM  3", 1));
    ASSERT_TRUE(wired.sendToTool({0x68, 0xFD, 0xFD, 0x68}));
    tick();
    ASSERT_TRUE(frame_held());
    press(Quarnel::ID_SEL_WIRELESS);
    ASSERT_TRUE(dongle_open());
    stick.readFromTool(100);
    w->onCmdrs232INClear(nullptr, 0, nullptr);
    ASSERT_NO_FATAL_FAILURE(send(version_answer("1.3.0")));
    tick();
    EXPECT_STREQ("USB-Stick Ver 1.3.0\n", w->usbVersionText);
    EXPECT_FALSE(frame_held());
}

// A stale start the stick left before a request: the whole answer is read
// in the run that brings it.
TEST_F(StickWalk, AnswerBehindAStaleStartIsReadAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(send({0x68, 0xFD, 0xFD, 0x68}));
    tick();
    w->getUSBVersion();
    ASSERT_FALSE(stick.readFromTool(50).empty()) << "nothing was sent";
    ASSERT_NO_FATAL_FAILURE(send(version_answer("1.3.0")));
    tick();
    EXPECT_STREQ("USB-Stick Ver 1.3.0\n", w->usbVersionText);
    EXPECT_EQ("  ...Done", comm());
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
    EXPECT_FALSE(frame_held());
}

// The same with a lone acknowledge for answer: it ends the wait once the
// line has been quiet for the silence's time.
TEST_F(StickWalk, LoneAcknowledgeBehindAStaleStartEndsTheWait)
{
    ASSERT_NO_FATAL_FAILURE(send({0x68, 0x41, 0x41, 0x68, 0x08, 0x00}));
    tick();
    w->getUSBVersion();
    ASSERT_FALSE(stick.readFromTool(50).empty()) << "nothing was sent";
    w->onCmdrs232INClear(nullptr, 0, nullptr);
    ASSERT_NO_FATAL_FAILURE(send({0xE5}));
    tick();
    test_clock_ms += LINE_SILENCE_MS;
    tick();
    EXPECT_EQ("  ...Done", comm());
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
    EXPECT_EQ((std::vector<std::string>{"Rx: 00 ", "Rx: E5 "}), trace_messages(w));
    EXPECT_FALSE(frame_held());
}

TEST_F(StickWalk, RunOf0x68BeforeAnAnswerStillShowsTheAnswer)
{
    const Bytes answer = version_answer("1.3.0");
    ASSERT_NO_FATAL_FAILURE(send(cat(Bytes(40, 0x68), answer)));
    tick();
    EXPECT_STREQ("", w->usbVersionText);
    test_clock_ms += LINE_SILENCE_MS;
    tick();
    EXPECT_STREQ("USB-Stick Ver 1.3.0\n", w->usbVersionText);
    EXPECT_EQ("  ...Done", comm());
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
    EXPECT_EQ(rx_lines(answer) + std::vector<std::string>{"USB-Stick Ver 1.3.0"}, trace_messages(w));
    EXPECT_FALSE(frame_held());
}

TEST_F(StickWalk, AcknowledgeInsideADamagedFrameEndsNoWait)
{
    for (const DamagedCase& c : damaged_frames()) {
        SCOPED_TRACE(c.name);
        w->onCmdrs232INClear(nullptr, 0, nullptr);
        w->answerTicks = WIRELESS_ANSWER_TICKS;
        w->showCommStatus("sentinel");
        ASSERT_NO_FATAL_FAILURE(send(c.wire));
        tick();
        test_clock_ms += LINE_SILENCE_MS;
        tick();
        EXPECT_FALSE(frame_held());
        EXPECT_FALSE(has_line(trace_messages(w), "Rx: E5 "));
        EXPECT_EQ("sentinel", comm());
        EXPECT_EQ(PENDING_STICK_VERSION, w->pendingRequest);
    }
}

} // namespace

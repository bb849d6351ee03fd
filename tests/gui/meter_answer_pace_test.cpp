// The wired link's meter emulation keeps to the line's pace: an answer is
// started only once what the tool wrote before has had time to leave at the
// line's baud rate, and goes out whole; the tool's own frames are never held
// back. The peer is a pseudo-terminal that reads, reads slowly, has stopped
// reading or has gone; the line's pace is told by a clock the test sets.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "AutoTestRun.h"
#include "Autotest.h"
#include "Frames.h"
#include "QuarnelTest.h"
#include "mbus.h"

namespace {

using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point since)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// A clock that has moved a whole second on each time it is read: every run
// is late, whatever the cause (a busy machine, decoding).
long long late_test_clock_ms = 0;
long long late_clock()
{
    late_test_clock_ms += 1000;
    return late_test_clock_ms;
}

const Bytes kSndNke = {0x10, 0x40, 0x05, 0x45, 0x16};
const Bytes kReqUd2 = {0x10, 0x5B, 0x01, 0x5C, 0x16};
const Bytes kPatternB = {0x68, 0x06, 0x06, 0x68, 0x53, 0xFE, 0x51, 0x01, 0x7A, 0x00, 0x1D, 0x16};
const size_t kTelegramSize = 71;
const uint8_t kAck = MBUS_ACK;

// What the line takes for `bytes` at `baud` with 8E1, in ms, unrounded.
double line_ms(size_t bytes, unsigned baud)
{
    return bytes * 11 * 1000.0 / baud;
}

bool mentions(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// The answers the trace says were dropped, added up.
unsigned dropped_in(const std::vector<std::string>& lines)
{
    unsigned total = 0;
    for (const std::string& line : lines) {
        unsigned n = 0;
        if (std::sscanf(line.c_str(), "Line busy: %u meter answer(s) not sent", &n) == 1)
            total += n;
    }
    return total;
}

class MeterAnswerPace : public ClockedPtyWindowTest {
protected:
    void connectAt(unsigned baud)
    {
        ASSERT_TRUE(connect_port(w, "COM  3", baud == 2400 ? 0 : 1));
        w->onCmdrs232INClear(nullptr, 0, nullptr);
    }
    // The peer reads everything the line holds.
    void drain()
    {
        pty.readFromTool(200);
        while (!pty.readFromTool(50).empty()) {
        }
    }
};

TEST_F(MeterAnswerPace, LateRunDropsNothingOnALineThatReads)
{
    AutoTestRun run;
    w->linkClock = late_clock;
    w->autoTestState = ATST_STATE_START;
    w->autoTestWaitCount = ATST_WAIT_COUNT;
    w->autoTestAddress = 1;
    ASSERT_NO_FATAL_FAILURE(send(cat({kSndNke, kReqUd2, kPatternB, {0xE5}})));
    tick();

    // The acknowledge of SND_NKE, the telegram to REQ_UD2, the acknowledge
    // of the fixed frame, and the auto test's data request.
    const Bytes out = pty.readFromTool(1000, 1 + kTelegramSize + 1 + kReqUd2.size());
    ASSERT_EQ(1 + kTelegramSize + 1 + kReqUd2.size(), out.size()) << hex(out);
    EXPECT_EQ(0xE5, out[0]);
    EXPECT_TRUE(well_formed(slice(out, 1, 1 + kTelegramSize)));
    EXPECT_EQ(cat({0xE5}, kReqUd2), slice(out, 1 + kTelegramSize, out.size()));
    EXPECT_FALSE(mentions(trace_messages(w), "Line busy"));
    EXPECT_EQ(0u, w->pollRunDropped);
    w->autoTestState = ATST_STATE_OFF;
}

// The tool's own frames have no retry: however far behind the line is,
// each goes out at once.
TEST_F(MeterAnswerPace, OwnFrameGoesOutHoweverFarBehindTheLineIs)
{
    ASSERT_NO_FATAL_FAILURE(connectAt(2400));
    w->lineFreeAtMs = test_clock_ms + 10000;
    w->COMwrite(kReqUd2.data(), static_cast<int>(kReqUd2.size()));
    EXPECT_EQ(kReqUd2, pty.readFromTool(500, kReqUd2.size()));
    EXPECT_EQ(0u, w->pollRunDropped);
    EXPECT_EQ(tx_lines(kReqUd2), trace_messages(w));
}

// On a line that takes nothing, it waits out the serial layer's bound, and
// the trace says it did not go out whole.
TEST_F(MeterAnswerPace, OwnFrameThatDoesNotGoOutWholeIsTraced)
{
    ASSERT_TRUE(fill_line_from_tool(w->comHandle)) << "the line never filled";
    const auto start = Clock::now();
    w->COMwrite(kReqUd2.data(), static_cast<int>(kReqUd2.size()));
    const long took = elapsed_ms(start);
    EXPECT_GE(took, 10 * static_cast<long>(kReqUd2.size()) + 50 - 5);
    EXPECT_EQ(tx_lines(kReqUd2) + std::vector<std::string>{"Line busy: only 0 of 5 bytes sent"}, trace_messages(w));
    EXPECT_EQ(0u, w->pollRunDropped);
    drain();
}

// How far the line is behind when an answer comes, against the allowance.
struct AheadCase {
    const char* name;
    long long aheadMs;
    bool written;
};

TEST_F(MeterAnswerPace, AnswerWaitsUntilTheLineHasCarriedWhatWentBefore)
{
    const AheadCase cases[] = {
        {"LineIdle", -1000, true},
        {"LineJustFree", 0, true},
        {"AtTheAllowance", METER_ANSWER_ALLOWANCE_MS, true},
        {"PastTheAllowance", METER_ANSWER_ALLOWANCE_MS + 1, false},
        {"FarBehind", 5000, false},
    };
    ASSERT_NO_FATAL_FAILURE(connectAt(2400));
    for (const AheadCase& c : cases) {
        SCOPED_TRACE(c.name);
        w->onCmdrs232INClear(nullptr, 0, nullptr);
        w->pollRunDropped = 0;
        w->lineFreeAtMs = test_clock_ms + c.aheadMs;
        w->writeMeterAnswer(&kAck, 1);
        EXPECT_EQ(c.written ? Bytes{0xE5} : Bytes{}, pty.readFromTool(c.written ? 500 : 50, 1));
        EXPECT_EQ(c.written ? tx_lines({0xE5}) : std::vector<std::string>{}, trace_messages(w));
        EXPECT_EQ(c.written ? 0u : 1u, w->pollRunDropped);
    }
    w->pollRunDropped = 0;
}

// What the tool writes keeps the line busy for as long as it takes at the
// line's baud rate: a telegram, 71 bytes, takes about 325 ms at 2400 Baud
// and 7 ms at 115200.
TEST_F(MeterAnswerPace, ATelegramHoldsTheLineForItsTimeAtTheBaudRate)
{
    for (unsigned baud : {2400u, 115200u}) {
        SCOPED_TRACE(baud);
        ASSERT_NO_FATAL_FAILURE(connectAt(baud));
        ASSERT_NO_FATAL_FAILURE(send(kReqUd2));
        tick();
        ASSERT_EQ(kTelegramSize, pty.readFromTool(500, kTelegramSize).size());
        // The next answer may start once the line is within its allowance.
        const double mayStartAfter = line_ms(kTelegramSize, baud) - METER_ANSWER_ALLOWANCE_MS;
        const long long sent = test_clock_ms;
        if (mayStartAfter > 5) {
            test_clock_ms = sent + static_cast<long long>(mayStartAfter) - 5;
            w->writeMeterAnswer(&kAck, 1);
            EXPECT_EQ(1u, w->pollRunDropped);
            EXPECT_TRUE(pty.readFromTool(50).empty());
        }
        test_clock_ms = sent + static_cast<long long>(mayStartAfter) + 5;
        w->writeMeterAnswer(&kAck, 1);
        EXPECT_EQ(Bytes{0xE5}, pty.readFromTool(500, 1));
        w->pollRunDropped = 0;
        test_clock_ms = sent + 10000;
    }
}

// A line that takes no more: the answer is not started, so nothing waits
// and nothing is cut.
TEST_F(MeterAnswerPace, AnswerOnAFullLineIsDroppedWithoutAByteWritten)
{
    ASSERT_TRUE(fill_line_from_tool(w->comHandle)) << "the line never filled";
    w->writeMeterAnswer(&kAck, 1);
    EXPECT_EQ(1u, w->pollRunDropped);
    EXPECT_EQ(std::vector<std::string>{}, trace_messages(w));
    w->pollRunDropped = 0;
    drain();
}

TEST_F(MeterAnswerPace, WriteErrorIsTracedWithTheSystemsReason)
{
    pty.hangUp();
    w->COMwrite(kReqUd2.data(), static_cast<int>(kReqUd2.size()));
    w->writeMeterAnswer(&kAck, 1);
    EXPECT_EQ(tx_lines(kReqUd2) + std::vector<std::string>{"Serial write failed: Input/output error"} +
                  tx_lines({0xE5}) + std::vector<std::string>{"Serial write failed: Input/output error"},
              trace_messages(w));
}

// ---- a peer that floods the line with REQ_UD2 ----

// The bytes the peer received, taken apart: the telegrams, then the frame
// the tool sent of its own, each whole; anything else fails the test.
struct Received {
    size_t telegrams = 0;
    size_t requestsSeen = 0;
};

::testing::AssertionResult whole_frames(const Bytes& stream, const Bytes& request, Received* got)
{
    size_t at = 0;
    while (at < stream.size()) {
        if (slice(stream, at, at + request.size()) == request) {
            got->requestsSeen++;
            at += request.size();
            continue;
        }
        const Bytes telegram = slice(stream, at, at + kTelegramSize);
        if (telegram.size() < 4 || telegram[1] != kTelegramSize - 6 || !well_formed(telegram))
            return ::testing::AssertionFailure() << "no whole frame at byte " << at << ": " << hex(telegram);
        got->telegrams++;
        at += kTelegramSize;
    }
    return ::testing::AssertionSuccess();
}

// Bytes a second the peer reads: not at all, or slower than it floods but
// faster than the line carries.
class Flood : public MeterAnswerPace, public ::testing::WithParamInterface<int> {};

TEST_P(Flood, AnswersKeepToTheLineAndARequestMadeMeanwhileGoesOutWhole)
{
    const int readRate = GetParam();
    const int runs = 30;
    const Bytes flood = repeated_within(kReqUd2, POLL_READ_SIZE);
    ASSERT_NO_FATAL_FAILURE(connectAt(2400));
    Bytes stream;
    Bytes request;
    std::vector<std::string> lines;
    const long long start = test_clock_ms;
    for (int run = 0; run < runs; run++) {
        ASSERT_NO_FATAL_FAILURE(send(flood));
        tick();
        lines = lines + trace_messages(w);
        w->onCmdrs232INClear(nullptr, 0, nullptr);
        if (run == runs / 2) {
            // The user asks for the statistics in the middle of it.
            press(Quarnel::ID_STATS);
            const std::vector<std::string> traced = trace_messages(w);
            ASSERT_FALSE(traced.empty());
            request = from_hex(traced[0].substr(4));
            w->onCmdrs232INClear(nullptr, 0, nullptr);
        }
        stream = cat(stream, pty.readFromToolAtMost(static_cast<size_t>(readRate * POLL_PERIOD_MS / 1000)));
        test_clock_ms += POLL_PERIOD_MS;
    }
    stream = cat(stream, pty.readFromTool(500));
    const double spanMs = static_cast<double>(test_clock_ms - start);

    Received got;
    ASSERT_TRUE(whole_frames(stream, request, &got));
    EXPECT_EQ(1u, got.requestsSeen);
    EXPECT_FALSE(mentions(lines, "Line busy: only"));
    EXPECT_FALSE(mentions(lines, "Serial write failed"));
    EXPECT_EQ(runs * flood.size() / kReqUd2.size(), got.telegrams + dropped_in(lines));
    // Never more than the line carries, give or take the allowance and the
    // one answer that may start within it; and the line is kept busy.
    const double telegramMs = line_ms(kTelegramSize, 2400);
    EXPECT_LE(got.telegrams * telegramMs, spanMs + METER_ANSWER_ALLOWANCE_MS + telegramMs);
    EXPECT_GE(got.telegrams * telegramMs, spanMs - METER_ANSWER_ALLOWANCE_MS - telegramMs);
}

INSTANTIATE_TEST_SUITE_P(PeerReads, Flood, ::testing::Values(0, 1000),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("Nothing")
                                                    : std::to_string(info.param) + "BytesASecond";
                         });

} // namespace

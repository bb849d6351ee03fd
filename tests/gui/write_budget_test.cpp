// What a poll run's write budget may drop and what it may not: the wired
// link's meter emulation answers a flood, but a frame the tool sends itself
// has no retry. The peer is a pseudo-terminal that reads, or one whose line
// has filled because it stopped reading.
#include <gtest/gtest.h>

#include <chrono>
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
// is late for its writes, whatever the cause (a busy machine, decoding).
long long late_clock_now = 0;
long long late_clock()
{
    late_clock_now += 1000;
    return late_clock_now;
}

const Bytes kSndNke = {0x10, 0x40, 0x05, 0x45, 0x16};
const Bytes kReqUd2 = {0x10, 0x5B, 0x01, 0x5C, 0x16};
const Bytes kPatternB = {0x68, 0x06, 0x06, 0x68, 0x53, 0xFE, 0x51, 0x01, 0x7A, 0x00, 0x1D, 0x16};

bool mentions(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

class WriteBudget : public PtyWindowTest {
protected:
    void SetUp() override
    {
        MBUS_reset_parser();
        ASSERT_NO_FATAL_FAILURE(connect_com3());
    }
    void send(const Bytes& bytes) { ASSERT_TRUE(pty.sendToTool(bytes)) << "bytes did not reach the slave"; }
    // The peer reads everything the line holds.
    void drain()
    {
        pty.readFromTool(200);
        while (!pty.readFromTool(50).empty()) {
        }
    }
};

TEST_F(WriteBudget, LateRunDropsNothingOnALineThatReads)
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
    const Bytes out = pty.readFromTool(1000, 1 + 71 + 1 + kReqUd2.size());
    ASSERT_EQ(1 + 71 + 1 + kReqUd2.size(), out.size()) << hex(out);
    EXPECT_EQ(0xE5, out[0]);
    EXPECT_TRUE(well_formed(slice(out, 1, 72)));
    EXPECT_EQ(cat({0xE5}, kReqUd2), slice(out, 72, out.size()));
    EXPECT_FALSE(mentions(trace_messages(w), "Line busy"));
    EXPECT_EQ(0u, w->pollRunDropped);
    w->autoTestState = ATST_STATE_OFF;
}

// The tool's own frames have no retry: a run's spent budget does not touch
// them; each is written with the serial layer's own bound.
TEST_F(WriteBudget, OwnFrameGoesOutWhateverTheRunHasSpent)
{
    w->pollRunWaitLeftMs = 0;
    w->COMwrite(kReqUd2.data(), static_cast<int>(kReqUd2.size()));
    EXPECT_EQ(kReqUd2, pty.readFromTool(500, kReqUd2.size()));
    EXPECT_EQ(0u, w->pollRunDropped);
    EXPECT_EQ(tx_lines(kReqUd2), trace_messages(w));
    w->pollRunWaitLeftMs = POLL_RUN_NONE;
}

// On a line that takes nothing, it waits out that bound, not the run's
// budget, and the trace says it did not go out whole.
TEST_F(WriteBudget, OwnFrameThatDoesNotGoOutWholeIsTraced)
{
    ASSERT_TRUE(fill_line_from_tool(w->comHandle)) << "the line never filled";
    w->pollRunWaitLeftMs = 0;
    const auto start = Clock::now();
    w->COMwrite(kReqUd2.data(), static_cast<int>(kReqUd2.size()));
    const long took = elapsed_ms(start);
    w->pollRunWaitLeftMs = POLL_RUN_NONE;
    EXPECT_GE(took, 10 * static_cast<long>(kReqUd2.size()) + 50 - 5);
    EXPECT_EQ(tx_lines(kReqUd2) + std::vector<std::string>{"Line busy: only 0 of 5 bytes sent"}, trace_messages(w));
    EXPECT_EQ(0u, w->pollRunDropped);
    drain();
}

// Once the run's budget is spent, an answer that would wait is dropped at
// once and counted; one the line takes at once still goes.
TEST_F(WriteBudget, SpentBudgetDropsOnlyAnswersThatWouldWait)
{
    w->pollRunWaitLeftMs = 0;
    const uint8_t ack = MBUS_ACK;
    w->writeMeterAnswer(&ack, 1);
    EXPECT_EQ(Bytes{0xE5}, pty.readFromTool(500, 1));
    EXPECT_EQ(0u, w->pollRunDropped);

    ASSERT_TRUE(fill_line_from_tool(w->comHandle)) << "the line never filled";
    w->onCmdrs232INClear(nullptr, 0, nullptr);
    w->writeMeterAnswer(&ack, 1);
    EXPECT_EQ(1u, w->pollRunDropped);
    EXPECT_EQ(std::vector<std::string>{}, trace_messages(w));
    w->pollRunDropped = 0;
    w->pollRunWaitLeftMs = POLL_RUN_NONE;
    drain();
}

// A modal box opened inside a run: what is written while it shows is no
// part of the run, so an answer then waits with the serial layer's own
// bound although the run's budget is spent; afterwards the run's budget is
// as the run left it.
TEST_F(WriteBudget, PauseTakesWritesOutOfTheRunAndGivesTheBudgetBack)
{
    ASSERT_TRUE(fill_line_from_tool(w->comHandle)) << "the line never filled";
    w->pollRunWaitLeftMs = 0;
    const uint8_t ack = MBUS_ACK;
    long took = 0;
    {
        PollRunPause pause(w->pollRunWaitLeftMs);
        EXPECT_EQ(POLL_RUN_NONE, w->pollRunWaitLeftMs);
        const auto start = Clock::now();
        w->writeMeterAnswer(&ack, 1);
        took = elapsed_ms(start);
    }
    EXPECT_GE(took, 10 * 1 + 50 - 5);
    EXPECT_EQ(0, w->pollRunWaitLeftMs);
    w->pollRunWaitLeftMs = POLL_RUN_NONE;
    w->pollRunDropped = 0;
    drain();
}

// The budget counts only the time writes wait: a run whose answers wait on
// a full line spends it, and nothing else does.
TEST_F(WriteBudget, OnlyWaitingSpendsTheBudget)
{
    w->pollRunWaitLeftMs = POLL_RUN_WRITE_BUDGET_MS;
    w->linkClock = late_clock;
    const uint8_t ack = MBUS_ACK;
    w->writeMeterAnswer(&ack, 1);
    EXPECT_EQ(POLL_RUN_WRITE_BUDGET_MS, w->pollRunWaitLeftMs);
    EXPECT_EQ(Bytes{0xE5}, pty.readFromTool(500, 1));

    ASSERT_TRUE(fill_line_from_tool(w->comHandle)) << "the line never filled";
    w->writeMeterAnswer(&ack, 1);
    EXPECT_EQ(0, w->pollRunWaitLeftMs);
    EXPECT_EQ(1u, w->pollRunDropped);
    w->pollRunWaitLeftMs = POLL_RUN_NONE;
    w->pollRunDropped = 0;
    drain();
}

} // namespace

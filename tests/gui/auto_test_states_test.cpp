// The auto test's state machine, step by step, as tables: the test plays the
// meter on a pseudo-terminal, the poll loop hands its acknowledges and
// answers to the test, and the 20 s and (T1 + 1) s waits are run by calling
// the timer's handler. Each case checks the trace lines, the counters, the
// state and the bytes the tool sent next.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <ctime>
#include <string>
#include <vector>

#include "AutoTestRun.h"
#include "Autotest.h"
#include "Frames.h"
#include "LocalZone.h"
#include "QuarnelTest.h"
#include "meter_commands.h"
#include "mbus.h"

namespace {

// Drives the auto test through the tool's own handlers. meter_sends clears the trace, writes a
// frame into the pseudo-terminal and runs one poll tick. expire removes the armed timer and calls
// its handler by hand; both return the trace filtered by test_lines, and sent then reads what the
// tool wrote, so each case goes answer, lines, bytes. enter and choose set the window's state,
// wait count and chosen tests directly, while ValveErrors, DateTimeErrors, TxRequd2Packages,
// RxRequd2Packages and read4meters are globals shared with the window that cases set and check. A
// seeded fuzz case at the end calls atst_ongoing straight with random frames and checks only that
// state and count stay in range.
const std::string kServiceIni = std::string("COM  3;\n") + QUARNEL_SERVICE_MARKER "\n";

// The record the tool sets as its fixed test date: expected inside test-date clock commands and
// used as the answer that still shows the test date.
const Bytes kTestDate = from_hex("06 6D 19 1E 12 D8 0C 00");
// The REQ_UD2 short frame to address 1: start 10, control 5B, address 01, checksum 5B + 01 = 5C,
// stop 16. The tool sends it each time a wait ends or a data request is due.
const Bytes kReqUd2 = from_hex("10 5B 01 5C 16");

// A meter's answer at address 1: the date first (so byte 23 is its hour),
// then the valve record.
Bytes answer(int valve, const Bytes& date = date_time_record(2023, 3, 4, 8, 30, 0))
{
    // Address 1 and 0x07 go to rsp_ud; the five bytes after the date are the valve record, whose
    // last byte is the valve state the steps judge (0, 1 or 2 in these tables).
    return rsp_ud(1, 0x07, cat(date, {0x89, 0x40, 0xFD, 0x1A, static_cast<uint8_t>(valve)}));
}

Bytes valve_command(uint8_t command)
{
    // The plain valve command to address 1 as a long frame with control 0x53: data starting with
    // 0x51, then a record whose last byte is the command.
    return long_frame(0x53, 1, {0x51, 0x01, 0xFD, 0x1F, command});
}

Bytes clock_command(const Bytes& record)
{
    // The plain clock command: 0x51 followed by the date record to set, the form ClockCommand's
    // plain cases also check.
    return long_frame(0x53, 1, cat({0x51}, record));
}

std::vector<std::string> with_tx(std::vector<std::string> lines, const Bytes& sent)
{
    // Appends the trace lines that dumping `sent` produces, the form in which the test's own
    // transmissions appear among its lines.
    for (const std::string& l : tx_lines(sent))
        lines.push_back(l);
    return lines;
}

// The two lines that close a run of the test: an empty line, then the end marker.
const std::vector<std::string> kEndOfTest = {"", "######### EndOfTest ########"};

class AutoTestStates : public PtyWindowTest {
protected:
    void SetUp() override
    {
        // Reset before connecting, so every case starts from an empty frame parser.
        MBUS_reset_parser();
        connect_com3(kServiceIni);
        // Stops the case here when the auto test tab is missing, since every case uses its fields.
        ASSERT_NE(nullptr, w->autoTestTab);
        // No slot holds the meter's address unless a test says so: commands go plain.
        for (int s = 0; s < METER_SLOTS; s++) {
            w->meterMbusAddress[s]->setText("200");
            w->meterOptionsHex[s]->setText("80");
        }
        // One round, with the counter agreeing with the field, and address 1 so the frames built
        // by answer() come from the meter under test.
        w->testRoundsField->setText("1");
        w->autoTestRoundsLeft = 1;
        w->autoTestAddress = 1;
    }

    // The present-time step compares the meter's hour with local time: the
    // zone must not be UTC for a mix-up of the two to show.
    LocalZone zone;
    // The module state as a program run starts it, but past the first
    // start's slot reads.
    AutoTestRun run{3};

    // Places the machine in a state directly; the count is how many wrong answers the step may
    // still wait out, 20 being a fresh step, as the cases check after every move.
    void enter(uint8_t state, uint8_t count)
    {
        w->autoTestState = state;
        w->autoTestWaitCount = count;
    }
    // Sets which of the three tests the round runs; with valve and date both on, the round's start
    // begins the valve test (see RoundStart).
    void choose(int valve, int dateTime, int requd2)
    {
        w->valveTestOn = valve;
        w->dateTimeTestOn = dateTime;
        w->requd2TestOn = requd2;
    }

    // What the test traced (with the dumps of what it sent): the trace less
    // the received frame's dump and record line.
    std::vector<std::string> test_lines() const
    {
        std::vector<std::string> out;
        // Keeps the order of lines; rfind at position 0 is a prefix test, so only lines beginning
        // with one of the four prefixes are dropped.
        for (const std::string& m : trace_messages(w)) {
            if (m.rfind("Rx: ", 0) == 0 || m.rfind("Date:", 0) == 0 || m.rfind("Valve:", 0) == 0 ||
                m.rfind("Vol:", 0) == 0)
                continue;
            out.push_back(m);
        }
        return out;
    }
    // The meter sends `wire`; one poll run takes it. Returns the test's lines.
    std::vector<std::string> meter_sends(const Bytes& wire)
    {
        // Clears the trace so the returned lines belong to this answer only.
        w->onCmdrs232INClear(nullptr, 0, nullptr);
        EXPECT_TRUE(pty.sendToTool(wire));
        // Stamped just before the tick so armed_with counts the whole time since the handler ran.
        handlerCalled = Clock::now();
        tick();
        return test_lines();
    }
    // Whether the auto test timer is armed on the window; timer_ms gives what is left of it in
    // milliseconds.
    bool timer_pending() const { return test_app()->hasTimeout(w, Quarnel::ID_AUTO_TEST_TIMER); }
    FXuint timer_ms() const { return test_app()->remainingTimeout(w, Quarnel::ID_AUTO_TEST_TIMER); }
    // The wait armed by the last poll run or timer expiry is `ms`: what is
    // left of it lies between `ms` less the time gone since that handler was
    // called (however long a loaded machine makes that) and `ms`.
    ::testing::AssertionResult armed_with(FXuint ms) const
    {
        if (!timer_pending())
            return ::testing::AssertionFailure() << "no wait armed";
        const FXuint left = timer_ms();
        const auto gone = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - handlerCalled);
        // One more for the whole milliseconds FOX counts in.
        const FXuint goneMs = static_cast<FXuint>(gone.count()) + 1;
        // Fails when more is left than was armed, or when adding the time gone still falls short
        // of `ms`. Example: armed 20000, 3 ms gone so goneMs is 4; 19997 left passes, 19990 left
        // gives 19994 and fails.
        if (left > ms || left + goneMs < ms)
            return ::testing::AssertionFailure()
                   << left << " ms left " << goneMs << " ms after the handler was called, armed with " << ms;
        return ::testing::AssertionSuccess();
    }
    // The wait ends: the timer's expiry, by hand.
    std::vector<std::string> expire()
    {
        EXPECT_TRUE(timer_pending());
        // Removed first, as a real expiry leaves no timer, so any timer pending afterwards was
        // armed by the handler itself.
        test_app()->removeTimeout(w, Quarnel::ID_AUTO_TEST_TIMER);
        w->onCmdrs232INClear(nullptr, 0, nullptr);
        handlerCalled = Clock::now();
        // Delivers the same selector a FOX timeout sends to the window.
        w->handle(w, FXSEL(SEL_TIMEOUT, Quarnel::ID_AUTO_TEST_TIMER), nullptr);
        return test_lines();
    }
    // Everything the tool has written since the last call, when that is
    // `expected` (a little more would show too).
    Bytes sent(const Bytes& expected)
    {
        // With bytes expected, a read sized to them with the larger limit comes first; a short
        // second read then returns any surplus, which makes the comparison fail. With none
        // expected only the short read is done, so any byte written shows.
        Bytes got = expected.empty() ? Bytes() : pty.readFromTool(1000, expected.size());
        return cat(got, pty.readFromTool(expected.empty() ? 50 : 20));
    }
    static Bytes times(const Bytes& b, int n)
    {
        // Concatenates n copies: times(kReqUd2, 19) is the 95 bytes of nineteen data requests.
        Bytes out;
        for (int i = 0; i < n; i++)
            out = cat(out, b);
        return out;
    }
    // Nineteen answers that do not show what the step wants: a WAIT each,
    // and a data request when each wait ends. Returns those requests.
    Bytes nineteen_waits(const Bytes& wrong, const std::string& waitText)
    {
        // The step must not move while it waits, so its state is compared after every answer.
        const uint8_t state = w->autoTestState;
        for (int i = 1; i <= 19; i++) {
            EXPECT_EQ(std::vector<std::string>{waitText}, meter_sends(wrong)) << "answer " << i;
            EXPECT_EQ(state, w->autoTestState);
            // Each wrong answer lowers the count by one, 19 after the first and 1 after the
            // nineteenth; the twentieth, sent by the caller, finds it at 1 and fails.
            EXPECT_EQ(20 - i, w->autoTestWaitCount);
            EXPECT_TRUE(armed_with(20000));
            // The end of each wait traces the count left and sends REQ_UD2 without changing the
            // count.
            EXPECT_EQ(with_tx({"Timeout, count=" + std::to_string(20 - i)}, kReqUd2), expire());
        }
        // The requests are not read here; the caller reads them together with whatever follows the
        // FAIL.
        return times(kReqUd2, 19);
    }
    std::string field(FXTextField* f) const { return f->getText().text(); }

    using Clock = std::chrono::steady_clock;
    // Time of the last handler call made by meter_sends or expire; armed_with measures from it.
    Clock::time_point handlerCalled = Clock::now();
};

// ---------------------------------------------------------------- the valve steps

struct ValveStepCase {
    // The valve step under test; each case expects a move to state + 1.
    uint8_t state;
    int shows; // the valve state the step wants
    std::vector<std::string> ok;
    uint8_t next; // the command after OK, and after FAIL
    // The line each wrong answer traces.
    std::string wait;
    // The line traced after FAIL, before the next command goes out.
    std::string forcing;
};

// Names a case by its state in gtest output instead of dumping the struct's raw bytes.
void PrintTo(const ValveStepCase& c, std::ostream* os)
{
    *os << "state " << int(c.state);
}

// Four consecutive valve steps from ATST_STATE_VALVE_FIRST, wanting valve states 0, 1, 0 and 2;
// whether a step sees its state or gives up, it sends the listed command.
const ValveStepCase kValveSteps[] = {
    {ATST_STATE_VALVE_FIRST, 0, {"Valve CLOSED - OK", "\"Open valve without waiting for keypress\" Started"},
     VALVE_CMD_OPEN, "Valve WAIT 1", "Forcing: Open valve without waiting for keypress"},
    {ATST_STATE_VALVE_FIRST + 1, 1, {"\"Open valve without waiting for keypress\" - OK", "Closing for next test"},
     VALVE_CMD_CLOSE, "Valve WAIT 2", "Forcing: Closing for next test"},
    {ATST_STATE_VALVE_FIRST + 2, 0, {"Closed - do next test", "\"Wait for key press to open\" Started"},
     VALVE_CMD_OPEN_ON_KEY, "Valve WAIT 3", "Forcing: Wait for key press to open"},
    {ATST_STATE_VALVE_FIRST + 3, 2,
     {"\"Now Waiting for key press to open\" - OK", "\"Open valve without waiting for keypress\" Started"},
     VALVE_CMD_OPEN, "Valve WAIT 4", "Forcing: Open valve without waiting for keypress"},
};

class ValveSteps : public AutoTestStates, public ::testing::WithParamInterface<ValveStepCase> {};

TEST_P(ValveSteps, OkSendsTheNextCommand)
{
    const ValveStepCase& c = GetParam();
    // Only the valve test is on.
    choose(1, 0, 0);
    enter(c.state, 20);
    // The OK lines come first, then the dump of the next command.
    EXPECT_EQ(with_tx(c.ok, valve_command(c.next)), meter_sends(answer(c.shows)));
    EXPECT_EQ(valve_command(c.next), sent(valve_command(c.next)));
    // A move resets the count to 20 and leaves no wait armed until the meter acknowledges the new
    // command.
    EXPECT_EQ(c.state + 1, w->autoTestState);
    EXPECT_EQ(20, w->autoTestWaitCount);
    EXPECT_FALSE(timer_pending());
    EXPECT_EQ(0, ValveErrors);
    EXPECT_EQ("", field(w->valveErrorsField));
}

TEST_P(ValveSteps, NineteenWaitsThenFailForcesTheNextCommand)
{
    const ValveStepCase& c = GetParam();
    choose(1, 0, 0);
    enter(c.state, 20);
    // (shows + 1) % 3 is never the wanted state: 0 gives 1, 1 gives 2, 2 gives 0.
    const Bytes wrong = answer((c.shows + 1) % 3);
    const Bytes requests = nineteen_waits(wrong, c.wait);
    // hour=8 is the hour answer() puts in its default date record.
    const std::string failLine = "Valve FAIL state=" + std::to_string(c.state) + ", hour=8";
    EXPECT_EQ(with_tx({failLine, c.forcing}, valve_command(c.next)), meter_sends(wrong));
    // On the wire: nineteen REQ_UD2 frames, then the forced command.
    EXPECT_EQ(cat(requests, valve_command(c.next)), sent(cat(requests, valve_command(c.next))));
    EXPECT_EQ(c.state + 1, w->autoTestState);
    EXPECT_EQ(20, w->autoTestWaitCount);
    EXPECT_FALSE(timer_pending());
    // A forced step counts one valve error and shows it in the field.
    EXPECT_EQ(1, ValveErrors);
    EXPECT_EQ("1", field(w->valveErrorsField));
}

INSTANTIATE_TEST_SUITE_P(States, ValveSteps, ::testing::ValuesIn(kValveSteps));

// The longest answers reach the test whole, over the two poll runs that
// read them: the valve record stands at the last place it fits, behind the
// first 255 bytes.
class LongestAnswer : public AutoTestStates, public ::testing::WithParamInterface<int> {};

TEST_P(LongestAnswer, IsJudgedByAllItsBytes)
{
    // l is the frame's length field; the frame is l + 6 bytes: the four start bytes, the l counted
    // bytes, checksum and stop.
    const int l = GetParam();
    choose(1, 0, 0);
    enter(ATST_STATE_VALVE_FIRST, 20);
    // rsp_ud's own 15 counted bytes, the l - 20 filler and the 5 record bytes add up to exactly l,
    // so the valve record ends just before the checksum.
    const Bytes frame = rsp_ud(1, 0x07, cat(Bytes(l - 20, 0x2F), {0x89, 0x40, 0xFD, 0x1A, VALVE_STATE_CLOSED}));
    ASSERT_EQ(l, frame[1]);
    ASSERT_EQ(l + 6u, frame.size());
    w->onCmdrs232INClear(nullptr, 0, nullptr);
    ASSERT_TRUE(pty.sendToTool(frame));
    tick();
    // Both poll runs happen before any check; the lines are read once, after the second.
    tick();
    EXPECT_EQ(with_tx({"Valve CLOSED - OK", "\"Open valve without waiting for keypress\" Started"},
                      valve_command(VALVE_CMD_OPEN)),
              test_lines());
    EXPECT_EQ(valve_command(VALVE_CMD_OPEN), sent(valve_command(VALVE_CMD_OPEN)));
    EXPECT_EQ(ATST_STATE_VALVE_FIRST + 1, w->autoTestState);
}

// 255 is the largest value the one-byte length field can hold.
INSTANTIATE_TEST_SUITE_P(L, LongestAnswer, ::testing::Values(254, 255));

// The last valve step goes on to the date and time test when it is chosen,
// else the round ends.
struct LastValveCase {
    const char* name;
    int dateTime;
    // When true the step first waits out nineteen wrong answers and then fails on a twentieth.
    bool fails;
    std::vector<std::string> lines; // behind the OK or FAIL line
    // The bytes sent after the OK or FAIL; empty when the round ends.
    Bytes next;
    uint8_t state;
};

void PrintTo(const LastValveCase& c, std::ostream* os)
{
    *os << c.name;
}

class LastValveStep : public AutoTestStates, public ::testing::WithParamInterface<LastValveCase> {};

// Traced when the date test follows the valve test; it differs from the line a round's own start
// of the date test traces.
const std::string kTestTimeStarted =
    "\"*** Date and Time test TESTTIME Started ***\" set date to: December 24, 2006 18:30:25";

TEST_P(LastValveStep, GoesOnAfterTheValve)
{
    const LastValveCase& c = GetParam();
    choose(1, c.dateTime, 0);
    enter(ATST_STATE_VALVE_LAST, 20);
    Bytes requests;
    std::vector<std::string> first = {"\"Open valve without waiting for keypress\" - OK"};
    if (c.fails) {
        // answer(0) shows the valve closed while this step wants it open, which answer(1) shows.
        requests = nineteen_waits(answer(0), "Valve WAIT 5");
        // FAIL replaces the OK line; the lines behind it are the same either way.
        first = {"Valve FAIL state=6, hour=8"};
    }
    // first + c.lines joins the two line lists, and the case's bytes are dumped after them.
    EXPECT_EQ(with_tx(first + c.lines, c.next), meter_sends(answer(c.fails ? 0 : 1)));
    EXPECT_EQ(cat(requests, c.next), sent(cat(requests, c.next)));
    EXPECT_EQ(c.state, w->autoTestState);
    EXPECT_EQ(c.fails ? 1 : 0, ValveErrors);
    EXPECT_FALSE(timer_pending());
    // Only a step that moves on keeps rounds finished empty with a fresh count of 20; an ended
    // round shows 1 finished.
    if (c.state == ATST_STATE_TEST_DATE) {
        EXPECT_EQ(20, w->autoTestWaitCount);
        EXPECT_EQ("", field(w->roundsFinishedField));
    } else {
        EXPECT_EQ("1", field(w->roundsFinishedField));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LastValveStep,
    ::testing::Values(LastValveCase{"OkThenTestDate", 1, false, {kTestTimeStarted}, clock_command(kTestDate),
                                    ATST_STATE_TEST_DATE},
                      LastValveCase{"OkThenRoundEnd", 0, false, kEndOfTest, {}, ATST_STATE_OFF},
                      LastValveCase{"FailThenTestDate", 1, true, {kTestTimeStarted}, clock_command(kTestDate),
                                    ATST_STATE_TEST_DATE},
                      LastValveCase{"FailThenRoundEnd", 0, true, kEndOfTest, {}, ATST_STATE_OFF}),
    [](const ::testing::TestParamInfo<LastValveCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- the date and time steps

TEST_F(AutoTestStates, TestDateShownSetsThePresentTime)
{
    // Only the date and time test is on.
    choose(0, 1, 0);
    enter(ATST_STATE_TEST_DATE, 20);
    // Seconds and minutes of the meter's clock do not matter.
    const std::vector<std::string> lines = meter_sends(answer(1, from_hex("06 6D 2A 2B 12 D8 0C 00")));
    // The present-time clock command is dumped between the OK line and the line announcing the
    // present-time step.
    EXPECT_EQ(with_tx({"Date and Time TESTTIME OK"}, clock_command(present_record(kPinnedNow))) +
                  std::vector<std::string>{"*** Date and Time test, ACTUEL TIME Started ***"},
              lines);
    EXPECT_EQ(clock_command(present_record(kPinnedNow)), sent(clock_command(present_record(kPinnedNow))));
    EXPECT_EQ(ATST_STATE_PRESENT_TIME, w->autoTestState);
    EXPECT_EQ(20, w->autoTestWaitCount);
    EXPECT_FALSE(timer_pending());
}

TEST_F(AutoTestStates, TestDateNotShownWaitsThenForcesThePresentTime)
{
    choose(0, 1, 0);
    enter(ATST_STATE_TEST_DATE, 20);
    // An answer without a date: its byte 23 belongs to the volume.
    const Bytes wrong = rsp_ud(1, 0x07, from_hex("0C 13 45 23 01 00 89 40 FD 1A 01"));
    // Byte 23 is read whatever record holds it, so the FAIL line reports hour=1 for this frame.
    const Bytes requests = nineteen_waits(wrong, "Date-Time WAIT 1");
    EXPECT_EQ(with_tx({"Date Time FAIL state=7, hour=1", "Forcing: Date and Time, ACTUEL TIME"},
                      clock_command(present_record(kPinnedNow))),
              meter_sends(wrong));
    // Nineteen REQ_UD2 frames, then the forced present-time command.
    EXPECT_EQ(cat(requests, clock_command(present_record(kPinnedNow))),
              sent(cat(requests, clock_command(present_record(kPinnedNow)))));
    EXPECT_EQ(ATST_STATE_PRESENT_TIME, w->autoTestState);
    EXPECT_EQ(20, w->autoTestWaitCount);
    EXPECT_EQ(1, DateTimeErrors);
    EXPECT_EQ("1", field(w->dateTimeErrorsField));
    // The date step's failure changes only the date and time count and field.
    EXPECT_EQ("", field(w->valveErrorsField));
}

TEST_F(AutoTestStates, PresentTimeShownEndsTheRound)
{
    choose(0, 1, 0);
    enter(ATST_STATE_PRESENT_TIME, 20);
    // A meter clock 25 s past kPinnedNow still passes, and the round ends with nothing sent.
    EXPECT_EQ(std::vector<std::string>{"Date and Time test, ACTUEL TIME OK"} + kEndOfTest,
              meter_sends(answer(1, present_record(kPinnedNow + 25))));
    EXPECT_EQ(Bytes(), sent({}));
    EXPECT_EQ(ATST_STATE_OFF, w->autoTestState);
    EXPECT_EQ("1", field(w->roundsFinishedField));
    EXPECT_FALSE(timer_pending());
}

TEST_F(AutoTestStates, PresentTimeNotShownWaitsThenFailsAndEndsTheRound)
{
    choose(0, 1, 0);
    enter(ATST_STATE_PRESENT_TIME, 20);
    // Still the test date.
    const Bytes wrong = answer(1, kTestDate);
    const Bytes requests = nineteen_waits(wrong, "Date-Time WAIT 2");
    // The FAIL line's hour comes from byte 23 of the still-set test date; no command follows,
    // since the round ends.
    EXPECT_EQ(std::vector<std::string>{"Date Time FAIL state=8, hour=18"} + kEndOfTest, meter_sends(wrong));
    // Only the nineteen requests went out.
    EXPECT_EQ(requests, sent(requests));
    EXPECT_EQ(ATST_STATE_OFF, w->autoTestState);
    EXPECT_EQ(1, DateTimeErrors);
    EXPECT_EQ("1", field(w->dateTimeErrorsField));
    EXPECT_EQ("1", field(w->roundsFinishedField));
}

TEST_F(AutoTestStates, FailLineOfAFrameWithoutAByte23ShowsHourZero)
{
    choose(0, 1, 0);
    // A count of 1 leaves no wait, so the first wrong answer fails at once.
    enter(ATST_STATE_PRESENT_TIME, 1);
    // 68 03 03 68 08 01 72 CS 16: nine bytes, no byte 23 to show.
    EXPECT_EQ(std::vector<std::string>{"Date Time FAIL state=8, hour=0"} + kEndOfTest,
              meter_sends(long_frame(0x08, 0x01, {0x72})));
    EXPECT_EQ(1, DateTimeErrors);
}

// ---------------------------------------------------------------- round end

struct RoundEndCase {
    const char* name;
    const char* field; // "Set no of test rounds:"
    int left;          // rounds left before the round ends
    std::vector<std::string> lines;
    // Rounds finished, expected to equal the field less (left - 1).
    const char* finished;
    uint8_t state;
};

void PrintTo(const RoundEndCase& c, std::ostream* os)
{
    *os << c.name;
}

class RoundEnd : public AutoTestStates, public ::testing::WithParamInterface<RoundEndCase> {};

TEST_P(RoundEnd, NextRoundOrEndOfTest)
{
    const RoundEndCase& c = GetParam();
    choose(0, 1, 0);
    enter(ATST_STATE_PRESENT_TIME, 20);
    w->testRoundsField->setText(c.field);
    // Worked through the table: field 3 with 3 left shows 1 and starts another round; field 3 with
    // 1 left shows 3; field 5 with 2 left shows 4.
    w->autoTestRoundsLeft = c.left;
    EXPECT_EQ(std::vector<std::string>{"Date and Time test, ACTUEL TIME OK"} + c.lines,
              meter_sends(answer(1, present_record(kPinnedNow))));
    EXPECT_EQ(c.finished, field(w->roundsFinishedField));
    EXPECT_EQ(c.state, w->autoTestState);
    // Every round end lowers the counter by one.
    EXPECT_EQ(c.left - 1, w->autoTestRoundsLeft);
    if (c.state == ATST_STATE_START) {
        EXPECT_EQ(20, w->autoTestWaitCount);
        // The next round's wait is armed at about zero, so it ends on the next timer pass.
        EXPECT_LE(timer_ms(), 1u);
        // The next round begins with a data request; its answer starts the round.
        EXPECT_EQ(with_tx({"Timeout, count=20"}, kReqUd2), expire());
        EXPECT_EQ(with_tx({"*** Date and Time test Started *** set date to: December 24, 2006 18:30:25"},
                          clock_command(kTestDate)),
                  meter_sends(answer(1)));
        EXPECT_EQ(ATST_STATE_TEST_DATE, w->autoTestState);
        // On the wire: the request, then the test-date command.
        EXPECT_EQ(cat(kReqUd2, clock_command(kTestDate)), sent(cat(kReqUd2, clock_command(kTestDate))));
    } else {
        EXPECT_FALSE(timer_pending());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundEnd,
    ::testing::Values(
        RoundEndCase{"RoundsLeft", "3", 3, {"*** Next test round started. Tests rounds remaining: 2 ***"}, "1",
                     ATST_STATE_START},
        RoundEndCase{"LastRound", "3", 1, kEndOfTest, "3", ATST_STATE_OFF},
        // A rounds field of 0 or less still runs one round: 0 less -1 is 1.
        RoundEndCase{"RoundsZero", "0", 0, kEndOfTest, "1", ATST_STATE_OFF},
        RoundEndCase{"RoundsNegative", "-4", -4, kEndOfTest, "1", ATST_STATE_OFF},
        // The field is read again when the round ends.
        RoundEndCase{"FieldEditedMeanwhile", "5", 2, {"*** Next test round started. Tests rounds remaining: 1 ***"},
                     "4", ATST_STATE_START}),
    [](const ::testing::TestParamInfo<RoundEndCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- a round's start

struct RoundStartCase {
    const char* name;
    int valve, dateTime, requd2;
    std::vector<std::string> lines;
    Bytes sent;
    uint8_t state;
};

void PrintTo(const RoundStartCase& c, std::ostream* os)
{
    *os << c.name;
}

class RoundStart : public AutoTestStates, public ::testing::WithParamInterface<RoundStartCase> {};

TEST_P(RoundStart, AnyAnswerStartsTheChosenTest)
{
    const RoundStartCase& c = GetParam();
    choose(c.valve, c.dateTime, c.requd2);
    // After an acknowledge in state 1 the count is 19; starting keeps it.
    enter(ATST_STATE_START, 19);
    // Any frame starts the round; this one carries neither a date nor a valve record.
    EXPECT_EQ(with_tx(c.lines, c.sent), meter_sends(rsp_ud(1, 0x07, from_hex("0C 13 45 23 01 00"))));
    EXPECT_EQ(c.sent, sent(c.sent));
    EXPECT_EQ(c.state, w->autoTestState);
    EXPECT_EQ(19, w->autoTestWaitCount);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoundStart,
    ::testing::Values(
        RoundStartCase{"Valve", 1, 1, 0, {"*** VALVE TEST STARTED *** \"Close valve\""}, valve_command(0),
                       ATST_STATE_VALVE_FIRST},
        RoundStartCase{"DateTime", 0, 1, 0,
                       {"*** Date and Time test Started *** set date to: December 24, 2006 18:30:25"},
                       clock_command(kTestDate), ATST_STATE_TEST_DATE},
        RoundStartCase{"Requd2", 0, 0, 1, {"*** REQ_UD2 test Started ***"}, kReqUd2, ATST_STATE_REQUD2}),
    [](const ::testing::TestParamInfo<RoundStartCase>& i) { return std::string(i.param.name); });

// The first start of a program run reads the four meter slots, each answer
// asking for the next. An acknowledge meanwhile asks the meter for its data
// at once (the first state's first acknowledge), and the answer behind it
// starts the round: the slots not yet read stay unread.
struct SlotReadCase {
    const char* name;
    bool acknowledge; // before the answer
    std::vector<std::string> lines;
    Bytes sent; // for the answer
    // The value read4meters should hold after the answer.
    uint8_t read4meters;
    uint8_t state;
};

void PrintTo(const SlotReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class FirstStartSlotReads : public AutoTestStates, public ::testing::WithParamInterface<SlotReadCase> {};

TEST_P(FirstStartSlotReads, GoOnUntilAnAcknowledgeCame)
{
    const SlotReadCase& c = GetParam();
    choose(1, 0, 0);
    enter(ATST_STATE_START, 20);
    // Sets the global read4meters that the slot reads advance.
    read4meters = 1;
    if (c.acknowledge) {
        // This acknowledge is the first state's first: REQ_UD2 goes out at once and the count
        // drops to 19.
        EXPECT_EQ(tx_lines(kReqUd2), meter_sends({0xE5}));
        EXPECT_EQ(kReqUd2, sent(kReqUd2));
        EXPECT_EQ(19, w->autoTestWaitCount);
    }
    EXPECT_EQ(with_tx(c.lines, c.sent), meter_sends(answer(1)));
    EXPECT_EQ(c.sent, sent(c.sent));
    EXPECT_EQ(c.read4meters, read4meters);
    EXPECT_EQ(c.state, w->autoTestState);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstStartSlotReads,
    ::testing::Values(SlotReadCase{"AnswerAsksForTheNextSlot", false, {},
                                   long_frame(0x53, 0xFB, from_hex("7A 00 00 00 00 0F 03 02")), 2,
                                   ATST_STATE_START},
                      SlotReadCase{"AnswerAfterAnAcknowledgeStartsTheRound", true,
                                   {"*** VALVE TEST STARTED *** \"Close valve\""}, valve_command(VALVE_CMD_CLOSE), 1,
                                   ATST_STATE_VALVE_FIRST}),
    [](const ::testing::TestParamInfo<SlotReadCase>& i) { return std::string(i.param.name); });

TEST_F(AutoTestStates, NoTestChosenStopsWithABox)
{
    choose(0, 0, 0);
    enter(ATST_STATE_START, 20);
    // An armed wait that stopping must remove.
    test_app()->addTimeout(w, Quarnel::ID_AUTO_TEST_TIMER, 5000);
    EXPECT_EQ(std::vector<std::string>{"Autotest Stopped - no test selected"}, meter_sends(answer(1)));
    // Exactly one message box, with the application's title as caption.
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ("Autotest Stopped - no test selected", boxes.boxes()[0].text);
    EXPECT_EQ(app_title, boxes.boxes()[0].caption);
    EXPECT_EQ(ATST_STATE_OFF, w->autoTestState);
    // The count is left as it was.
    EXPECT_EQ(20, w->autoTestWaitCount);
    EXPECT_FALSE(timer_pending());
    EXPECT_EQ(Bytes(), sent({}));
}

// ---------------------------------------------------------------- answers without the valve record

struct NoValveCase {
    const char* name;
    int valve;
    uint8_t state;
    std::vector<std::string> lines;
};

void PrintTo(const NoValveCase& c, std::ostream* os)
{
    *os << c.name;
}

class NoValveRecord : public AutoTestStates, public ::testing::WithParamInterface<NoValveCase> {};

TEST_P(NoValveRecord, IsIgnoredWhileTheValveTestIsOn)
{
    const NoValveCase& c = GetParam();
    choose(c.valve, 1, 0);
    enter(c.state, 20);
    // The answer holds a date record and no valve record.
    EXPECT_EQ(c.lines, meter_sends(rsp_ud(1, 0x07, date_time_record(2023, 3, 4, 8, 30, 0))));
    EXPECT_EQ(c.state, w->autoTestState);
    // An ignored answer leaves the count at 20 and arms nothing; a judged one is a wrong answer,
    // so the count drops to 19 and a wait is armed.
    const bool ignored = c.lines == std::vector<std::string>{"Warning: No valve data found!"};
    EXPECT_EQ(ignored ? 20 : 19, w->autoTestWaitCount);
    EXPECT_EQ(!ignored, timer_pending());
    EXPECT_EQ(Bytes(), sent({}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoValveRecord,
    ::testing::Values(
        NoValveCase{"ValveStep", 1, ATST_STATE_VALVE_FIRST + 1, {"Warning: No valve data found!"}},
        NoValveCase{"ValveStepTestOff", 0, ATST_STATE_VALVE_FIRST + 2, {"Warning: No valve data found!"}},
        NoValveCase{"DateStepValveTestOn", 1, ATST_STATE_TEST_DATE, {"Warning: No valve data found!"}},
        NoValveCase{"DateStepValveTestOff", 0, ATST_STATE_TEST_DATE, {"Date-Time WAIT 1"}},
        NoValveCase{"PresentStepValveTestOff", 0, ATST_STATE_PRESENT_TIME, {"Date-Time WAIT 2"}}),
    [](const ::testing::TestParamInfo<NoValveCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- acknowledges, the timer, stop

TEST_F(AutoTestStates, AcknowledgeInTheFirstStateAsksAtOnceThenWaits)
{
    enter(ATST_STATE_START, 20);
    // 0xE5 is the single-byte acknowledge.
    EXPECT_EQ(tx_lines(kReqUd2), meter_sends({0xE5}));
    EXPECT_EQ(19, w->autoTestWaitCount);
    EXPECT_FALSE(timer_pending());
    EXPECT_EQ(kReqUd2, sent(kReqUd2));

    // A second acknowledge arms the 20 s answer wait instead and sends nothing.
    EXPECT_EQ(std::vector<std::string>(), meter_sends({0xE5}));
    EXPECT_EQ(19, w->autoTestWaitCount);
    EXPECT_TRUE(armed_with(20000));
    EXPECT_EQ(Bytes(), sent({}));
    EXPECT_EQ(ATST_STATE_START, w->autoTestState);
}

TEST_F(AutoTestStates, AcknowledgeOfACommandArmsTheAnswerWait)
{
    // Both ends of the valve steps, both date steps and the REQ_UD2 state.
    const uint8_t states[] = {ATST_STATE_VALVE_FIRST, ATST_STATE_VALVE_FIRST + 3, ATST_STATE_TEST_DATE,
                              ATST_STATE_PRESENT_TIME, ATST_STATE_REQUD2};
    for (uint8_t state : states) {
        enter(state, 20);
        EXPECT_EQ(std::vector<std::string>(), meter_sends({0xE5})) << int(state);
        // 20000 ms is the answer wait; acknowledges leave the count untouched.
        EXPECT_TRUE(armed_with(20000)) << int(state);
        EXPECT_EQ(20, w->autoTestWaitCount);
        EXPECT_EQ(state, w->autoTestState);
        // Removed so the next state's check sees only its own timer.
        test_app()->removeTimeout(w, Quarnel::ID_AUTO_TEST_TIMER);
    }
    EXPECT_EQ(Bytes(), sent({}));
}

TEST_F(AutoTestStates, AcknowledgeGoesToTheTestEvenDuringAnUpdate)
{
    enter(ATST_STATE_VALVE_FIRST + 1, 20);
    // The tool is mid software update; the acknowledge must still reach the auto test's timer, not
    // the update's.
    w->updateState = UPDATE_BLOCKS;
    meter_sends({0xE5});
    EXPECT_TRUE(timer_pending());
    EXPECT_FALSE(test_app()->hasTimeout(w, Quarnel::ID_SW_UPDATE_TIMER));
    // Set back to idle before the case ends.
    w->updateState = UPDATE_IDLE;
}

TEST_F(AutoTestStates, TimerExpiryAsksForTheAnswerAndKeepsTheState)
{
    enter(ATST_STATE_VALVE_FIRST + 2, 13);
    // Any count shows the same: expiry traces it and keeps it, since only answers lower it.
    test_app()->addTimeout(w, Quarnel::ID_AUTO_TEST_TIMER, 20000);
    EXPECT_EQ(with_tx({"Timeout, count=13"}, kReqUd2), expire());
    EXPECT_EQ(ATST_STATE_VALVE_FIRST + 2, w->autoTestState);
    EXPECT_EQ(13, w->autoTestWaitCount);
    EXPECT_EQ(kReqUd2, sent(kReqUd2));
}

TEST_F(AutoTestStates, StopRemovesTheTimerAndLaterFramesAreNotJudged)
{
    choose(1, 0, 0);
    enter(ATST_STATE_VALVE_FIRST + 1, 20);
    meter_sends({0xE5});
    ASSERT_TRUE(timer_pending());
    // Clears the trace so only the stop's line remains.
    w->onCmdrs232INClear(nullptr, 0, nullptr);
    press(Quarnel::ID_AUTO_STOP);
    EXPECT_EQ(std::vector<std::string>{"Autotest STOPPED by user"}, test_lines());
    EXPECT_EQ(ATST_STATE_OFF, w->autoTestState);
    EXPECT_FALSE(timer_pending());

    // After the stop, an acknowledge, a full answer and a bare answer each produce no line, no
    // timer and no bytes.
    EXPECT_EQ(std::vector<std::string>(), meter_sends({0xE5}));
    EXPECT_EQ(std::vector<std::string>(), meter_sends(answer(1)));
    EXPECT_EQ(std::vector<std::string>(), meter_sends(rsp_ud(1, 0x07, from_hex("0C 13 45 23 01 00"))));
    EXPECT_FALSE(timer_pending());
    EXPECT_EQ(ATST_STATE_OFF, w->autoTestState);
    EXPECT_EQ(Bytes(), sent({}));
}

// ---------------------------------------------------------------- the REQ_UD2 test

struct Requd2Answer {
    int second; // of the meter's date; the same as before: not changed
    std::vector<std::string> lines;
    const char* requested;
    const char* received;
    const char* missed;
    const char* receivedShare;
    const char* missedShare;
    const char* finished;
};

TEST_F(AutoTestStates, Requd2RoundsCountChangedAndMissedUpdates)
{
    choose(0, 0, 1);
    enter(ATST_STATE_REQUD2, 20);
    w->testRoundsField->setText("3");
    w->autoTestRoundsLeft = 3;
    // The meter's slot, found by its address, gives T1.
    w->meterMbusAddress[2]->setText("1");
    // T1 of 10 s gives a wait of (10 + 1) * 1000 = 11000 ms between requests.
    w->meterT1Period[2]->setText("10");
    const std::string notChanged = "ERROR DateTime NOT changed (msg missed from optionboard to dongle). ";
    // The first answer is the reference and counts nothing. Second 11 differs from 0 and counts as
    // received; 11 again counts as missed and traces Tx:2 Rx:1; 33 is received, and with three
    // rounds finished the test ends.
    const Requd2Answer answers[] = {
        {0, {}, "0", "0", "0", "0 %", "100 %", "0"},
        {11, {}, "1", "1", "0", "100.0 %", "0.0 %", "1"},
        {11, {notChanged + "Tx:2 Rx:1"}, "2", "1", "1", "50.0 %", "50.0 %", "2"},
        {33, kEndOfTest, "3", "2", "1", "66.7 %", "33.3 %", "3"},
    };
    for (size_t i = 0; i < 4; i++) {
        const Requd2Answer& a = answers[i];
        EXPECT_EQ(a.lines, meter_sends(answer(1, date_time_record(2024, 5, 17, 8, 30, a.second)))) << i;
        EXPECT_EQ(a.requested, field(w->requd2RequestedField)) << i;
        EXPECT_EQ(a.received, field(w->requd2ReceivedField)) << i;
        EXPECT_EQ(a.missed, field(w->requd2MissedField)) << i;
        EXPECT_EQ(a.receivedShare, field(w->requd2ReceivedPercentField)) << i;
        EXPECT_EQ(a.missedShare, field(w->requd2MissedPercentField)) << i;
        EXPECT_EQ(a.finished, field(w->roundsFinishedField)) << i;
        if (i < 3) {
            EXPECT_EQ(ATST_STATE_REQUD2, w->autoTestState);
            // One request counted per answer so far.
            EXPECT_EQ(static_cast<int>(i) + 1, TxRequd2Packages);
            EXPECT_TRUE(armed_with(11000)) << i;
            // The count stays 20 in this state, and each expiry sends the next request.
            EXPECT_EQ(with_tx({"Timeout, count=20"}, kReqUd2), expire());
        }
    }
    EXPECT_EQ(ATST_STATE_OFF, w->autoTestState);
    EXPECT_EQ(3, TxRequd2Packages);
    EXPECT_FALSE(timer_pending());
    // Three requests in all, one per expired wait.
    EXPECT_EQ(times(kReqUd2, 3), sent(times(kReqUd2, 3)));
}

struct PeriodCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> slots; // address, T1 of slots 1, 2, ...
    // The wait expected: (T1 + 1) * 1000 of the first slot holding the address, 1000 when none
    // does.
    FXuint ms;
};

void PrintTo(const PeriodCase& c, std::ostream* os)
{
    *os << c.name;
}

class Requd2Period : public AutoTestStates, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(Requd2Period, IsT1OfTheFirstSlotHoldingTheAddressAndASecond)
{
    choose(0, 0, 1);
    enter(ATST_STATE_REQUD2, 20);
    for (size_t s = 0; s < GetParam().slots.size(); s++) {
        w->meterMbusAddress[s]->setText(GetParam().slots[s].first);
        w->meterT1Period[s]->setText(GetParam().slots[s].second);
    }
    // Any answer in this state arms the wait.
    meter_sends(answer(1));
    EXPECT_TRUE(armed_with(GetParam().ms));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Requd2Period,
    ::testing::Values(PeriodCase{"SecondSlot", {{"200", "5"}, {"1", "10"}}, 11000},
                      PeriodCase{"FirstOfTwo", {{"200", "5"}, {"257", "20"}, {"1", "10"}}, 21000},
                      PeriodCase{"LongestT1", {{"1", "65535"}}, 65536000},
                      // No slot holds the address: no period, the second alone.
                      PeriodCase{"NoSlot", {{"200", "5"}, {"2", "10"}}, 1000}),
    [](const ::testing::TestParamInfo<PeriodCase>& i) { return std::string(i.param.name); });

TEST_F(AutoTestStates, Requd2WithNoRoundsEndsAfterTheReference)
{
    choose(0, 0, 1);
    enter(ATST_STATE_REQUD2, 20);
    w->testRoundsField->setText("0");
    // With no rounds left, the reference answer alone ends the test.
    w->autoTestRoundsLeft = 0;
    EXPECT_EQ(kEndOfTest, meter_sends(answer(1)));
    EXPECT_EQ("0", field(w->roundsFinishedField));
    EXPECT_EQ("0", field(w->requd2RequestedField));
    // With nothing requested, the shares show as 0 % and 100 %.
    EXPECT_EQ("0 %", field(w->requd2ReceivedPercentField));
    EXPECT_EQ("100 %", field(w->requd2MissedPercentField));
    EXPECT_EQ(ATST_STATE_OFF, w->autoTestState);
    EXPECT_FALSE(timer_pending());
}

// ---------------------------------------------------------------- the result fields

struct SharesCase {
    int tx, rx;
    const char* missed;
    const char* receivedShare;
    const char* missedShare;
};

class Shares : public AutoTestStates, public ::testing::WithParamInterface<SharesCase> {};

TEST_P(Shares, AreShownWithOneDecimalOrAsTheirEnds)
{
    TxRequd2Packages = GetParam().tx;
    RxRequd2Packages = GetParam().rx;
    // print_errors for the REQ_UD2 box writes all five fields from the two counters.
    w->print_errors(Quarnel::ID_CHKBOX_REQUD2);
    EXPECT_EQ(std::to_string(GetParam().tx), field(w->requd2RequestedField));
    EXPECT_EQ(std::to_string(GetParam().rx), field(w->requd2ReceivedField));
    EXPECT_EQ(GetParam().missed, field(w->requd2MissedField));
    EXPECT_EQ(GetParam().receivedShare, field(w->requd2ReceivedPercentField));
    EXPECT_EQ(GetParam().missedShare, field(w->requd2MissedPercentField));
}

// Missed is tx - rx and shares have one decimal, e.g. 2 of 7 gives 28.6 % and 71.4 %; with nothing
// received they show 0 % and 100 %, as in (4, 0) and (0, 0).
INSTANTIATE_TEST_SUITE_P(Counts, Shares,
                         ::testing::Values(SharesCase{4, 3, "1", "75.0 %", "25.0 %"},
                                           SharesCase{3, 3, "0", "100.0 %", "0.0 %"},
                                           SharesCase{3, 1, "2", "33.3 %", "66.7 %"},
                                           SharesCase{7, 2, "5", "28.6 %", "71.4 %"},
                                           SharesCase{0, 0, "0", "0 %", "100 %"},
                                           SharesCase{4, 0, "4", "0 %", "100 %"}));

TEST_F(AutoTestStates, ErrorCountsGrowByOneAndOtherKindsChangeNothing)
{
    // Each call for the valve box adds one to ValveErrors and shows it; the time box does the same
    // for DateTimeErrors.
    w->print_errors(Quarnel::ID_CHKBOX_VALVE);
    w->print_errors(Quarnel::ID_CHKBOX_VALVE);
    w->print_errors(Quarnel::ID_CHKBOX_TIME);
    EXPECT_EQ("2", field(w->valveErrorsField));
    EXPECT_EQ("1", field(w->dateTimeErrorsField));
    // Kinds 0 and ID_AUTO_TEST change no counter and no field.
    w->print_errors(0);
    w->print_errors(Quarnel::ID_AUTO_TEST);
    EXPECT_EQ(2, ValveErrors);
    EXPECT_EQ(1, DateTimeErrors);
    EXPECT_EQ("", field(w->requd2RequestedField));
}

// ---------------------------------------------------------------- the two requests

TEST_F(AutoTestStates, DataRequestIsReqUd2ToTheAddress)
{
    // Addresses at both ends of a byte, where the checksum 0x5B + a wraps: 250 gives 341, that is
    // 0x55 as a byte, and 0xFD gives 0x58.
    for (uint8_t a : {1, 0, 250, 0xFD}) {
        w->onCmdrs232INClear(nullptr, 0, nullptr);
        // Set before the call so the check afterwards shows the request left it alone.
        w->pendingRequest = PENDING_STATS;
        w->atst_data_req(a);
        const Bytes frame = {0x10, 0x5B, a, static_cast<uint8_t>(0x5B + a), 0x16};
        EXPECT_EQ(frame, sent(frame));
        // The trace holds only the dump of the frame sent.
        EXPECT_EQ(tx_lines(frame), trace_messages(w));
        // Nothing is awaited through the poll's time-out.
        EXPECT_EQ(PENDING_STATS, w->pendingRequest);
    }
}

// The key written into slot 2; the encrypted cases decrypt the frame's block with it.
const char* const kKey = "F0E1D2C3B4A5968778695A4B3C2D1E0F";

struct ClockCommandCase {
    const char* name;
    const char* address; // of meter slot 2; slot 1 holds 200
    const char* options;
    // 1 sets the test date, 0 the present time.
    uint8_t fixed;
    bool encrypted;
};

void PrintTo(const ClockCommandCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClockCommand : public AutoTestStates, public ::testing::WithParamInterface<ClockCommandCase> {};

// Plain: 51 and the record to set. Encrypted: 5A 00 00 10 04 and one block
// holding both records, the one to set second, no filler; its plain image
// is traced first.
TEST_P(ClockCommand, ByteForByte)
{
    const ClockCommandCase& c = GetParam();
    // Slot 2 (index 1), whose address the command's destination 5 may match.
    w->meterMbusAddress[1]->setText(c.address);
    w->meterOptionsHex[1]->setText(c.options);
    w->meterKey[1]->setText(kKey);
    // The record the command must set, and the one the encrypted block holds in front of it.
    const Bytes wanted = c.fixed ? kTestDate : present_record(kPinnedNow);
    const Bytes leading = c.fixed ? present_record(kPinnedNow) : kTestDate;
    // Sends to address 5; sent_frame returns the one frame that goes out.
    w->atst_watch_set_fixed_date(c.fixed, 5);
    const Bytes frame = sent_frame();
    ASSERT_TRUE(well_formed(frame)) << hex(frame);
    if (!c.encrypted) {
        // Plain: the record after 0x51, in a long frame to address 5.
        EXPECT_EQ(long_frame(0x53, 5, cat({0x51}, wanted)), frame);
        EXPECT_EQ(tx_lines(frame), trace_messages(w));
        return;
    }
    // 29 bytes: 68 17 17 68, the 23 bytes the length 0x17 counts, checksum and stop.
    ASSERT_EQ(29u, frame.size()) << hex(frame);
    EXPECT_EQ(from_hex("68 17 17 68 53 05 5A 00 00 10 04"), slice(frame, 0, 11));
    // Bytes 11 to 26 are one 16-byte block holding the two 8-byte records, decrypted with the
    // slot's key.
    EXPECT_EQ(cat(leading, wanted), cbc_decrypt(from_hex(kKey), slice(frame, 11, 27)));
    // The trace shows the plain frame first, then 'Encrypted:' and the frame actually sent.
    const Bytes image = cat({from_hex("68 17 17 68 53 05 5A 00 00 10 04"), leading, wanted});
    std::vector<std::string> expected = tx_lines(image);
    expected.push_back("Encrypted:");
    for (const std::string& l : tx_lines(frame))
        expected.push_back(l);
    EXPECT_EQ(expected, trace_messages(w));
}

INSTANTIATE_TEST_SUITE_P(
    Slots, ClockCommand,
    ::testing::Values(ClockCommandCase{"TestDatePlainWithoutSlot", "200", "07", 1, false},
                      ClockCommandCase{"PresentPlainWithoutSlot", "200", "07", 0, false},
                      ClockCommandCase{"TestDatePlainOptions47", "5", "47", 1, false},
                      ClockCommandCase{"PresentPlainOptions7", "5", "7", 0, false},
                      ClockCommandCase{"TestDatePlainOptions0x07", "5", "0x07", 1, false},
                      ClockCommandCase{"TestDateEncrypted", "5", "07", 1, true},
                      ClockCommandCase{"PresentEncrypted", "5", "07", 0, true},
                      ClockCommandCase{"EncryptedAt261", "261", "07", 1, true}),
    [](const ::testing::TestParamInfo<ClockCommandCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- start

TEST_F(AutoTestStates, StartReadsTheFieldsAndEmptiesTheResults)
{
    w->txAddressField->setText("263"); // 263 is 7 in a byte
    // Negative rounds are taken as they are.
    w->testRoundsField->setText("-2");
    for (FXTextField* f : {w->roundsFinishedField, w->valveErrorsField, w->dateTimeErrorsField,
                           w->requd2RequestedField, w->requd2ReceivedField, w->requd2MissedField,
                           w->requd2ReceivedPercentField, w->requd2MissedPercentField})
        f->setText("9");
    // Every result counter and field is filled so the clearing by the start shows.
    ValveErrors = DateTimeErrors = TxRequd2Packages = RxRequd2Packages = 9;
    DateTimeRequd2Packages[0] = 0x42;
    // A step in progress, which the start must reset.
    w->autoTestState = ATST_STATE_VALVE_FIRST + 3;
    w->autoTestWaitCount = 3;
    press(Quarnel::ID_AUTO_TEST);
    EXPECT_EQ(7, w->autoTestAddress);
    EXPECT_EQ(ATST_STATE_START, w->autoTestState);
    EXPECT_EQ(20, w->autoTestWaitCount);
    // The rounds counter takes the field's -2 unchanged; RoundEnd shows such a value still runs
    // one round.
    EXPECT_EQ(-2, w->autoTestRoundsLeft);
    for (FXTextField* f : {w->roundsFinishedField, w->valveErrorsField, w->dateTimeErrorsField,
                           w->requd2RequestedField, w->requd2ReceivedField, w->requd2MissedField,
                           w->requd2ReceivedPercentField, w->requd2MissedPercentField})
        EXPECT_EQ("", field(f));
    EXPECT_EQ(0, ValveErrors + DateTimeErrors + TxRequd2Packages + RxRequd2Packages);
    // The REQ_UD2 test's last date is kept for the program run.
    EXPECT_EQ(0x42, DateTimeRequd2Packages[0]);
    // The start traces an empty line, then 'Start Autotest', before anything else.
    const std::vector<std::string> t = test_lines();
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ("", t[0]);
    EXPECT_EQ("Start Autotest", t[1]);
    // Slot 1 is read from the Dongle: CMD_GET_METER for slot 0.
    const Bytes request = sent_frame();
    ASSERT_TRUE(well_formed(request)) << hex(request);
    // Byte 5 of a long frame is its address, here 0xFB.
    EXPECT_EQ(0xFB, request[5]);
    // Bytes 6 to 13 carry the slot request, its last byte 00 for slot 0.
    EXPECT_EQ(from_hex("7A 00 00 00 00 0F 03 00"), slice(request, 6, 14));
}

TEST_F(AutoTestStates, StartWithAStepPendingKeepsItsTimer)
{
    enter(ATST_STATE_VALVE_FIRST + 1, 20);
    // A 20 s wait, as an acknowledged step would have.
    test_app()->addTimeout(w, Quarnel::ID_AUTO_TEST_TIMER, 20000);
    press(Quarnel::ID_AUTO_TEST);
    // The start resets the state but does not remove that wait.
    EXPECT_TRUE(timer_pending());
    EXPECT_EQ(ATST_STATE_START, w->autoTestState);
}

} // namespace

namespace {

// Seeded random answers in every state, each in a buffer of exactly its own
// size, so that the sanitizer build catches any byte read past the frame.
// Whatever comes, the state stays one of the machine's and a step keeps an
// answer to go.
TEST(AutoTestFuzz, AnyFrameInAnyStateIsJudgedWithinItsBytes)
{
    // The module state as a program run starts it, set up without the fixture.
    AutoTestRun run;
    TempConfig config;
    config.writeIni(kServiceIni);
    // Frames reach the test through the direct atst_ongoing call below.
    Quarnel* w = open_quarnel(PollTimer::Stopped);
    ModalRecorder boxes;
    // Fixed seed 14, so every run sees the same 3000 frames and a failure repeats.
    std::mt19937 rng(14);
    // Pieces overlaid on the random bytes so that frames often hold records the steps look for.
    const Bytes pieces[] = {from_hex("89 40 FD 1A"), from_hex("06 6D"), kTestDate, present_record(kPinnedNow), {0x0E}};
    for (int i = 0; i < 3000; i++) {
        // 0 to 299 random bytes; an empty frame is possible.
        Bytes f(rng() % 300);
        for (uint8_t& b : f)
            b = static_cast<uint8_t>(rng());
        // Up to three pieces at random places, cut off where they would run past the end.
        for (int k = rng() % 4; k > 0 && !f.empty(); k--) {
            const Bytes& p = pieces[rng() % 5];
            const size_t at = rng() % f.size();
            for (size_t j = 0; j < p.size() && at + j < f.size(); j++)
                f[at + j] = p[j];
        }
        // Half the time byte 1, the length field, becomes size - 6 plus 0, 1 or 2, so it agrees
        // with the frame's size or overstates it by up to two.
        if (f.size() > 1 && rng() % 2)
            f[1] = static_cast<uint8_t>(f.size() > 6 ? f.size() - 6 + rng() % 3 : rng());
        // A state from ATST_STATE_START to ATST_STATE_REQUD2 inclusive, with a count of 1 to 20
        // and -1 to 3 rounds left.
        w->autoTestState = static_cast<uint8_t>(ATST_STATE_START + rng() % (ATST_STATE_REQUD2 - ATST_STATE_START + 1));
        w->autoTestWaitCount = static_cast<uint8_t>(1 + rng() % 20);
        w->autoTestRoundsLeft = static_cast<int>(rng() % 5) - 1;
        w->valveTestOn = rng() % 2;
        w->dateTimeTestOn = rng() % 2;
        w->requd2TestOn = rng() % 2;
        // Slot 1 holds the meter's address half the time.
        w->meterMbusAddress[0]->setText(rng() % 2 ? "1" : "");
        read4meters = static_cast<uint8_t>(rng() % 4);
        TxRequd2Packages = static_cast<int>(rng() % 3);
        // exact is handed over; f stays whole for the failure message.
        Bytes exact(f);
        w->atst_ongoing(exact.data(), static_cast<uint16_t>(exact.size()));
        // The state stays within the machine's range whatever the frame held.
        ASSERT_LE(w->autoTestState, ATST_STATE_REQUD2) << hex(f);
        // In the answer-waiting steps the count stays between 1 and 20.
        if (w->autoTestState >= ATST_STATE_VALVE_FIRST && w->autoTestState <= ATST_STATE_PRESENT_TIME) {
            ASSERT_GE(w->autoTestWaitCount, 1) << hex(f);
            ASSERT_LE(w->autoTestWaitCount, 20) << hex(f);
        }
        // No wait carries over into the next frame.
        test_app()->removeTimeout(w, Quarnel::ID_AUTO_TEST_TIMER);
        // The trace is emptied every hundred frames.
        if (i % 100 == 0)
            w->onCmdrs232INClear(nullptr, 0, nullptr);
    }
    // The window opened by open_quarnel is deleted before the recorder and config go out of scope.
    delete w;
}

} // namespace

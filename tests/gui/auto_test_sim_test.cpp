// The auto test end to end: the window on a pseudo-terminal where the
// simulated Dongle and a meter on its bus answer. The test's waits (20 s
// after each acknowledge, (T1 + 1) s between the REQ_UD2 test's requests)
// end by calling the timer's handler, and the meters' clock moves on by as
// much.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "AutoTestRun.h"
#include "Autotest.h"
#include "BusMeter.h"
#include "LocalZone.h"
#include "SimWindowTest.h"

namespace {

const char* const kMeterKey = "0f0e0d0c0b0a09080706050403020100";

sim::CivilSeconds local_civil(time_t when)
{
    struct tm t;
    localtime_r(&when, &t);
    return sim::civil_seconds({t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec});
}

const std::vector<std::string> kValveRound = {
    "*** VALVE TEST STARTED *** \"Close valve\"",
    "Valve CLOSED - OK",
    "\"Open valve without waiting for keypress\" Started",
    "\"Open valve without waiting for keypress\" - OK",
    "Closing for next test",
    "Closed - do next test",
    "\"Wait for key press to open\" Started",
    "\"Now Waiting for key press to open\" - OK",
    "\"Open valve without waiting for keypress\" Started",
    "\"Open valve without waiting for keypress\" - OK",
};
const std::vector<std::string> kDateTimeAfterValve = {
    "\"*** Date and Time test TESTTIME Started ***\" set date to: December 24, 2006 18:30:25",
    "Date and Time TESTTIME OK",
    "*** Date and Time test, ACTUEL TIME Started ***",
    "Date and Time test, ACTUEL TIME OK",
};
const std::vector<std::string> kDateTimeRound = {
    "*** Date and Time test Started *** set date to: December 24, 2006 18:30:25",
    "Date and Time TESTTIME OK",
    "*** Date and Time test, ACTUEL TIME Started ***",
    "Date and Time test, ACTUEL TIME OK",
};
const std::vector<std::string> kStart = {"", "Start Autotest"};
const std::vector<std::string> kEnd = {"", "######### EndOfTest ########"};

class AutoTestSim : public SimWindowTest {
protected:
    AutoTestSim() : SimWindowTest(PollTimer::Stopped, 1, true) {}

    void SetUp() override
    {
        model.setMeterClock([this] { return now.load(); });
        add_meters();
        SimWindowTest::SetUp();
        ASSERT_NE(nullptr, w->autoTestTab);
        w->onCmdrs232INClear(nullptr, 0, nullptr);
    }

    // The gas meter of the Dongle's first slot at address 1 (its hour byte
    // without a day of the week, as the test compares it), and a water
    // meter with a key at 5, held in the second slot with the options 07.
    virtual void add_meters()
    {
        sim::BusMeterSetup gas;
        gas.primaryAddress = 1;
        gas.address = {sim::manufacturer_from_letters("XQJ"), 0x94D062D0u, 0x07, 0x03};
        gas.clockGiven = true;
        gas.clock = sim::civil_seconds({2024, 1, 2, 3, 4, 5});
        gas.weekday = false;
        gas.keyDelaySeconds = keyDelay;
        gas.updatePeriod = updatePeriod;
        gas.missEvery = missEvery;
        ASSERT_TRUE(model.addMeter(gas));

        sim::BusMeterSetup water = gas;
        water.primaryAddress = 5;
        water.address = {sim::manufacturer_from_letters("KAM"), 0x12345678u, 0x01, 0x07};
        water.hasKey = true;
        const Bytes key = from_hex(kMeterKey);
        std::copy(key.begin(), key.end(), water.key.begin());
        ASSERT_TRUE(model.addMeter(water));

        sim::MeterSettings slot{};
        slot.options = 0x07;
        slot.installState = 1;
        slot.primaryAddress = 5;
        slot.address = water.address;
        slot.t1 = 10;
        slot.t2 = 4;
        std::copy(key.begin(), key.end(), slot.key.begin());
        model.setMeterRecord(1, sim::meter_record_make(slot));
        // The first slot's meter reports every 10 s.
        sim::MeterRecord first = model.meterRecord(0);
        first[SIM_MR_T1] = 10;
        first[SIM_MR_T1 + 1] = 0;
        model.setMeterRecord(0, first);
    }

    bool timer_pending() const { return test_app()->hasTimeout(w, Quarnel::ID_AUTO_TEST_TIMER); }

    static long long steady_ms()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    // Runs the test to its end; each armed wait ends by hand once the
    // poll has nothing more to do, the meters' clock moving on as long.
    // Returns the waits, in whole seconds as ms (1 ms counts 0): the wait
    // armed lies between the time left and that plus the time gone since
    // the last look that found no wait, and whole seconds tell it apart.
    std::vector<unsigned> run_test(size_t most = 40)
    {
        std::vector<unsigned> waits;
        while (w->autoTestState != ATST_STATE_OFF) {
            long long lastWithout = steady_ms();
            if (!run_until(
                    [this, &lastWithout] {
                        const bool done = w->autoTestState == ATST_STATE_OFF || timer_pending();
                        if (!done)
                            lastWithout = steady_ms();
                        return done;
                    },
                    4000)) {
                ADD_FAILURE() << "the test stays in state " << int(w->autoTestState) << " with no wait armed";
                break;
            }
            if (w->autoTestState == ATST_STATE_OFF)
                break;
            const long long left = test_app()->remainingTimeout(w, Quarnel::ID_AUTO_TEST_TIMER);
            const long long gone = steady_ms() - lastWithout + 1;
            EXPECT_LT(gone, 1000) << "the wait was seen too late to tell its length";
            const unsigned ms = static_cast<unsigned>((left + gone) / 1000 * 1000);
            EXPECT_LE(left, ms + 1) << "armed longer than a whole second";
            waits.push_back(ms);
            now += ms / 1000;
            test_app()->removeTimeout(w, Quarnel::ID_AUTO_TEST_TIMER);
            w->handle(w, FXSEL(SEL_TIMEOUT, Quarnel::ID_AUTO_TEST_TIMER), nullptr);
            if (waits.size() > most) {
                ADD_FAILURE() << "more than " << most << " waits";
                break;
            }
        }
        return waits;
    }
    void start(const char* address, const char* rounds)
    {
        w->txAddressField->setText(address);
        w->testRoundsField->setText(rounds);
        press(Quarnel::ID_AUTO_TEST);
    }
    // The test's own lines: the trace less the frame dumps, the record
    // lines of the meter's answers and the timer's lines (counted apart).
    std::vector<std::string> test_lines(int* timeouts = nullptr) const
    {
        std::vector<std::string> out;
        int n = 0;
        for (const std::string& m : trace_messages(w)) {
            if (m.rfind("Timeout, count=", 0) == 0)
                n++;
            else if (m.rfind("Rx: ", 0) != 0 && m.rfind("Tx: ", 0) != 0 && m.rfind("Vol:", 0) != 0 &&
                     m != "Decrypted:" && m != "Encrypted:")
                out.push_back(m);
        }
        if (timeouts)
            *timeouts = n;
        return out;
    }
    // What the meters made of the commands: "valve N" and "clock set to ..." notes.
    std::vector<std::string> meter_notes(const char* prefix) const
    {
        std::vector<std::string> out;
        for (const sim::DongleModel::LogEntry& e : model.log()) {
            const size_t at = e.text.find(": ");
            if (e.direction == sim::DongleModel::Direction::NOTE && at != std::string::npos &&
                e.text.compare(at + 2, std::strlen(prefix), prefix) == 0)
                out.push_back(e.text.substr(at + 2));
        }
        return out;
    }
    // The slots the Dongle was asked for, in order.
    std::vector<int> slot_reads() const
    {
        std::vector<int> out;
        for (const sim::DongleModel::LogEntry& e : model.log())
            if (e.direction == sim::DongleModel::Direction::IN && e.bytes.size() > 13 && e.bytes[5] == 0xFB &&
                e.bytes[11] == 0x0F && e.bytes[12] == 0x03)
                out.push_back(e.bytes[13]);
        return out;
    }
    std::string field(FXTextField* f) const { return f->getText().text(); }
    static std::string clock_note(sim::CivilSeconds s)
    {
        const sim::CivilTime t = sim::civil_time(s);
        char text[64];
        std::snprintf(text, sizeof(text), "clock set to %04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                      t.minute, t.second);
        return text;
    }

    // The present time the tool sets and then looks for is local time: the
    // zone must not be UTC for a mix-up of the two to show (the pinned clock
    // reads 10:30 there).
    LocalZone zone;
    // A fresh program run: the first start reads all four slots.
    AutoTestRun run;
    std::atomic<int64_t> now{1000};
    int keyDelay = 0;
    int updatePeriod = 0;
    int missEvery = 0;
};

TEST_F(AutoTestSim, ValveRoundThenDateTimeRoundEndOfTest)
{
    w->check_box_valve->setCheck(TRUE);
    press(Quarnel::ID_CHKBOX_VALVE);
    w->check_box_time->setCheck(TRUE);
    press(Quarnel::ID_CHKBOX_TIME);
    start("1", "1");
    EXPECT_EQ(std::vector<unsigned>(7, 20000u), run_test());
    int timeouts = 0;
    EXPECT_EQ(kStart + kValveRound + kDateTimeAfterValve + kEnd, test_lines(&timeouts));
    EXPECT_EQ(7, timeouts);
    EXPECT_EQ((std::vector<std::string>{"valve 0", "valve 1", "valve 0", "valve 2", "valve 1"}),
              meter_notes("valve "));
    EXPECT_EQ((std::vector<std::string>{"clock set to 2006-12-24 18:30:25", clock_note(local_civil(kPinnedNow))}),
              meter_notes("clock set to "));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), slot_reads());
    EXPECT_EQ(sim::VALVE_OPEN, model.busMeter(0).valve);
    EXPECT_EQ("1", field(w->roundsFinishedField));
    EXPECT_EQ("", field(w->valveErrorsField));
    EXPECT_EQ("", field(w->dateTimeErrorsField));
    EXPECT_FALSE(timer_pending());
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(AutoTestSim, EncryptedMeterRunsTheSameRounds)
{
    w->check_box_valve->setCheck(TRUE);
    press(Quarnel::ID_CHKBOX_VALVE);
    w->check_box_time->setCheck(TRUE);
    press(Quarnel::ID_CHKBOX_TIME);
    start("5", "1");
    EXPECT_EQ(std::vector<unsigned>(7, 20000u), run_test());
    EXPECT_EQ(kStart + kValveRound + kDateTimeAfterValve + kEnd, test_lines());
    // Every command went in mode 4 under the slot's key: its plain image first.
    const std::vector<std::string> t = trace_messages(w);
    EXPECT_EQ(7, std::count(t.begin(), t.end(), "Encrypted:"));
    EXPECT_EQ((std::vector<std::string>{"clock set to 2006-12-24 18:30:25", clock_note(local_civil(kPinnedNow))}),
              meter_notes("clock set to "));
    EXPECT_EQ(sim::VALVE_OPEN, model.busMeter(1).valve);
    // The plain meter at 1 was not touched.
    EXPECT_EQ(sim::VALVE_OPEN, model.busMeter(0).valve);
}

struct RoundsCase {
    const char* field;
    size_t rounds;
    const char* finished;
};

class DateTimeRounds : public AutoTestSim, public ::testing::WithParamInterface<RoundsCase> {};

TEST_P(DateTimeRounds, RunAndEnd)
{
    w->check_box_time->setCheck(TRUE);
    press(Quarnel::ID_CHKBOX_TIME);
    start("1", GetParam().field);
    std::vector<unsigned> waits;
    std::vector<std::string> lines = kStart;
    for (size_t r = 0; r < GetParam().rounds; r++) {
        if (r > 0) {
            waits.push_back(0); // the next round's data request, at once
            lines.push_back("*** Next test round started. Tests rounds remaining: " +
                            std::to_string(GetParam().rounds - r) + " ***");
        }
        waits.insert(waits.end(), {20000u, 20000u});
        lines = lines + kDateTimeRound;
    }
    EXPECT_EQ(waits, run_test());
    EXPECT_EQ(lines + kEnd, test_lines());
    EXPECT_EQ(GetParam().finished, field(w->roundsFinishedField));
    EXPECT_EQ(std::vector<std::string>(), meter_notes("valve "));
}

INSTANTIATE_TEST_SUITE_P(Fields, DateTimeRounds,
                         ::testing::Values(RoundsCase{"1", 1, "1"}, RoundsCase{"2", 2, "2"}, RoundsCase{"0", 1, "1"},
                                           RoundsCase{"-3", 1, "1"}));

// A meter whose key wait opens by itself before the answer is asked for
// never shows it: the step waits out its twenty answers and is forced on.
class SelfOpeningValve : public AutoTestSim {
protected:
    SelfOpeningValve() { keyDelay = 10; }
};

TEST_F(SelfOpeningValve, KeyStepFailsAndTheTestGoesOn)
{
    w->check_box_valve->setCheck(TRUE);
    press(Quarnel::ID_CHKBOX_VALVE);
    start("1", "1");
    // Steps 2 to 4 pass, step 5 takes twenty answers, step 6 passes.
    EXPECT_EQ(std::vector<unsigned>(3 + 20 + 1, 20000u), run_test());
    std::vector<std::string> expected(kValveRound.begin(), kValveRound.begin() + 7);
    for (int i = 0; i < 19; i++)
        expected.push_back("Valve WAIT 4");
    // The meter's telegram begins with its production number (BCD 20230901,
    // low byte first), not with the date: byte 23 is its 0x23.
    expected.push_back("Valve FAIL state=5, hour=" + std::to_string(0x23));
    expected.push_back("Forcing: Open valve without waiting for keypress");
    expected.push_back("\"Open valve without waiting for keypress\" - OK");
    EXPECT_EQ(kStart + expected + kEnd, test_lines());
    EXPECT_EQ("1", field(w->valveErrorsField));
    EXPECT_EQ("1", field(w->roundsFinishedField));
}

// The meter's data reach the telegram every 10 s (the slot's T1), every
// second update is lost.
class Requd2Sim : public AutoTestSim {
protected:
    Requd2Sim()
    {
        updatePeriod = 10;
        missEvery = 2;
    }
};

TEST_F(Requd2Sim, ThreeRoundsWithOneMissedUpdate)
{
    w->check_box_requd2->setCheck(TRUE);
    press(Quarnel::ID_CHKBOX_REQUD2);
    start("1", "3");
    EXPECT_EQ(std::vector<unsigned>(3, 11000u), run_test());
    int timeouts = 0;
    const std::vector<std::string> expected = {
        "*** REQ_UD2 test Started ***",
        "ERROR DateTime NOT changed (msg missed from optionboard to dongle). Tx:2 Rx:1"};
    EXPECT_EQ(kStart + expected + kEnd, test_lines(&timeouts));
    EXPECT_EQ(3, timeouts);
    EXPECT_EQ("3", field(w->requd2RequestedField));
    EXPECT_EQ("2", field(w->requd2ReceivedField));
    EXPECT_EQ("1", field(w->requd2MissedField));
    EXPECT_EQ("66.7 %", field(w->requd2ReceivedPercentField));
    EXPECT_EQ("33.3 %", field(w->requd2MissedPercentField));
    EXPECT_EQ("3", field(w->roundsFinishedField));
    EXPECT_EQ(std::vector<std::string>(), meter_notes("valve "));
    EXPECT_EQ(std::vector<std::string>(), meter_notes("clock set to "));
}

TEST_F(AutoTestSim, NoTestChosenStopsOnlyAfterTheFourSlotReadsThenAfterOne)
{
    start("1", "1");
    ASSERT_TRUE(run_until([this] { return w->autoTestState == ATST_STATE_OFF; }));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), slot_reads());
    EXPECT_EQ(std::vector<std::string>{"Autotest Stopped - no test selected"}, boxes.texts());
    EXPECT_EQ(kStart + std::vector<std::string>{"Autotest Stopped - no test selected"}, test_lines());
    // The reads filled the meter pages.
    EXPECT_EQ(FXString("10"), w->meterT1Period[0]->getText());
    EXPECT_EQ(FXString("5"), w->meterMbusAddress[1]->getText());

    model.clearLog();
    boxes.clear();
    w->onCmdrs232INClear(nullptr, 0, nullptr);
    start("1", "1");
    ASSERT_TRUE(run_until([this] { return w->autoTestState == ATST_STATE_OFF; }));
    EXPECT_EQ(std::vector<int>{0}, slot_reads());
    EXPECT_EQ(std::vector<std::string>{"Autotest Stopped - no test selected"}, boxes.texts());
    EXPECT_FALSE(timer_pending());
}

TEST_F(AutoTestSim, WithheldAcknowledgeLeavesTheTestWaitingUntilStopped)
{
    w->check_box_time->setCheck(TRUE);
    press(Quarnel::ID_CHKBOX_TIME);
    model.setFault(sim::FaultKind::METER_NO_ACK, sim::FaultRule::nextOnly());
    start("1", "1");
    ASSERT_TRUE(run_until([this] { return !meter_notes("clock set to ").empty(); }));
    // The meter took the test date, but its acknowledge was lost: nothing asks again.
    EXPECT_FALSE(run_until([this] { return timer_pending() || w->autoTestState != ATST_STATE_TEST_DATE; }, 300));
    EXPECT_EQ(ATST_STATE_TEST_DATE, w->autoTestState);
    press(Quarnel::ID_AUTO_STOP);
    EXPECT_EQ(ATST_STATE_OFF, w->autoTestState);
    const std::vector<std::string> expected = {kDateTimeRound[0], "Autotest STOPPED by user"};
    EXPECT_EQ(kStart + expected, test_lines());
}

TEST_F(AutoTestSim, StopMidRoundSendsNothingMore)
{
    w->check_box_valve->setCheck(TRUE);
    press(Quarnel::ID_CHKBOX_VALVE);
    start("1", "1");
    ASSERT_TRUE(run_until([this] { return timer_pending(); }));
    ASSERT_EQ(ATST_STATE_VALVE_FIRST, w->autoTestState);
    press(Quarnel::ID_AUTO_STOP);
    EXPECT_FALSE(timer_pending());
    model.clearLog();
    // Whatever the meter or a hand-sent request brings now is not judged.
    press(Quarnel::ID_TX_DATA_REQ);
    ASSERT_TRUE(run_until([this] {
        const std::vector<std::string> t = trace_messages(w);
        return std::any_of(t.begin(), t.end(), [](const std::string& m) { return m.rfind("Vol:", 0) == 0; });
    }));
    for (int i = 0; i < 5; i++)
        tick();
    EXPECT_EQ(ATST_STATE_OFF, w->autoTestState);
    EXPECT_FALSE(timer_pending());
    size_t in = 0;
    for (const sim::DongleModel::LogEntry& e : model.log())
        in += e.direction == sim::DongleModel::Direction::IN;
    EXPECT_EQ(1u, in);
}

} // namespace

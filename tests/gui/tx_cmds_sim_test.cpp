// End to end through the widgets of the "Tx cmds" page: the window connected
// to the simulated bus, where the Dongle and two meters answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "BusMeter.h"
#include "SimWindowTest.h"

namespace {

// Hex text of the keyed meter's key. SetUp copies it into the model and the encryption test types
// the same text into slot 1, so a meter only accepts commands while both use this one constant.
const char* const kMeterKey = "0f0e0d0c0b0a09080706050403020100";

// Each test starts with two simulated meters on the bus, the window connected, no meter slot
// matching them, and an empty trace.
class TxCmdsSim : public SimWindowTest {
protected:
    TxCmdsSim() : SimWindowTest(PollTimer::Stopped, 1, true) {}

    void SetUp() override
    {
        // The meters read their clock through `now`, so a test moves meter time by adding seconds
        // to it instead of waiting.
        model.setMeterClock([this] { return now.load(); });
        sim::BusMeterSetup plain;
        plain.primaryAddress = 1;
        plain.address = {0x2C2D, 0x12345678u, 0x01, 0x07};
        plain.clockGiven = true;
        plain.clock = sim::civil_seconds({2024, 5, 17, 8, 30, 0});
        ASSERT_TRUE(model.addMeter(plain));
        // The keyed meter differs from plain only in primary address 5, id 0x87654321 and its key.
        // The tests reach plain as busMeter(0) and this one as busMeter(1), in the order they are
        // added.
        sim::BusMeterSetup keyed = plain;
        keyed.primaryAddress = 5;
        keyed.address.id = 0x87654321u;
        keyed.hasKey = true;
        const Bytes key = from_hex(kMeterKey);
        std::copy(key.begin(), key.end(), keyed.key.begin());
        ASSERT_TRUE(model.addMeter(keyed));
        // A failing ASSERT above returns from SetUp early, so the window is never opened and the
        // test body is skipped.
        SimWindowTest::SetUp();
        ASSERT_NE(nullptr, w->txCmdsTab);
        // No meter slot holds the meters' addresses unless a test says so.
        for (int s = 0; s < METER_SLOTS; s++)
            w->meterMbusAddress[s]->setText("200");
        // Clears the trace so each test sees only what its own presses bring.
        w->onCmdrs232INClear(nullptr, 0, nullptr);
    }

    bool trace_has(const std::string& message) const
    {
        // A line matches only when it is exactly `message`; a longer line that merely contains it
        // does not.
        const std::vector<std::string> t = trace_messages(w);
        return std::find(t.begin(), t.end(), message) != t.end();
    }
    // Presses a button and runs the poll until the trace shows `message`.
    ::testing::AssertionResult press_until(FXSelector id, const std::string& message)
    {
        // Clearing first keeps an answer from an earlier press, such as a previous E5, from
        // satisfying this wait.
        w->onCmdrs232INClear(nullptr, 0, nullptr);
        press(id);
        if (run_until([&] { return trace_has(message); }, 4000))
            return ::testing::AssertionSuccess();
        // On failure the whole trace is joined into the message so the log shows what did arrive.
        std::string t;
        for (const std::string& line : trace_messages(w))
            t += line + "\n";
        return ::testing::AssertionFailure() << "no \"" << message << "\" in the trace:\n" << t;
    }
    ::testing::AssertionResult acknowledged(FXSelector id) { return press_until(id, "Rx: E5 "); }
    // The record line of the telegram that "Data req" brings.
    std::string read_meter()
    {
        w->onCmdrs232INClear(nullptr, 0, nullptr);
        press(Quarnel::ID_TX_DATA_REQ);
        // The loop keeps the last line that starts with "Vol:". The result is empty when none
        // comes within the limit, which then fails the callers' find checks.
        std::string found;
        run_until(
            [&] {
                for (const std::string& m : trace_messages(w))
                    if (m.rfind("Vol:", 0) == 0)
                        found = m;
                return !found.empty();
            },
            4000);
        return found;
    }
    // The item text must match the list entry exactly.
    void choose(FXListBox* list, const char* item) { list->setCurrentItem(list->findItem(item)); }

    std::atomic<int64_t> now{1000};
};

TEST_F(TxCmdsSim, SndNkeIsAcknowledged)
{
    ASSERT_TRUE(acknowledged(Quarnel::ID_TX_SND_NKE));
    EXPECT_EQ(FXString(COMM_BAR_DONE_TEXT), w->commStatusBar->getStatusLine()->getNormalText());
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
}

TEST_F(TxCmdsSim, DataRequestShowsTheMetersRecordsInTheTrace)
{
    // Nothing moves `now`, so the date is still the clock given to plain in SetUp, to the second.
    EXPECT_EQ("Vol:12.345, S1Vol:11.000, Vol:12.400, S1UVol:11.050, Valve:1=Open, BattLeft:3650, CfgMask:0x7, "
              "Date:17/05 2024 08:30:00, ",
              read_meter());
}

TEST_F(TxCmdsSim, ValveCloseThenOpenShowsInTheNextTelegram)
{
    choose(w->valveList, "0:CloseValve");
    ASSERT_TRUE(acknowledged(Quarnel::ID_VALVE_CTRL));
    EXPECT_NE(std::string::npos, read_meter().find("Valve:0=Closed, "));
    // "Wait f key" leaves the valve in a waiting state until the meter keys are pressed in the
    // model. The read after that shows it open again.
    choose(w->valveList, "2:Wait f key");
    ASSERT_TRUE(acknowledged(Quarnel::ID_VALVE_CTRL));
    EXPECT_NE(std::string::npos, read_meter().find("Valve:2=Wait f KeyPress, "));
    EXPECT_EQ(1, model.pressMeterKeys());
    EXPECT_NE(std::string::npos, read_meter().find("Valve:1=Open, "));
    choose(w->valveList, "0:CloseValve");
    ASSERT_TRUE(acknowledged(Quarnel::ID_VALVE_CTRL));
    // Closing and then opening by command, without a key press, also ends with the valve open.
    choose(w->valveList, "1:Open Valve");
    ASSERT_TRUE(acknowledged(Quarnel::ID_VALVE_CTRL));
    EXPECT_NE(std::string::npos, read_meter().find("Valve:1=Open, "));
}

TEST_F(TxCmdsSim, SetDateTimeThenAReadShowsTheNewDate)
{
    w->newTimeField->setText("30/06-09 14:30");
    ASSERT_TRUE(acknowledged(Quarnel::ID_TX_NEW_WATCH_SET));
    // The meter's clock is set to 14:30:00, then 75 seconds pass on `now`, so the read shows
    // 14:31:15.
    now += 75;
    EXPECT_NE(std::string::npos, read_meter().find("Date:30/06 2009 14:31:15, "));
}

TEST_F(TxCmdsSim, NewAddressTakesEffect)
{
    w->newAddressField->setText("7");
    ASSERT_TRUE(acknowledged(Quarnel::ID_NEW_ADDR));
    // busMeter(0) is plain, the meter at address 1 that the window addresses in this test.
    EXPECT_EQ(7, model.busMeter(0).primaryAddress);
    // Later requests must go to the new address, or no meter answers.
    w->txAddressField->setText("7");
    const std::string line = read_meter();
    EXPECT_NE(std::string::npos, line.find("Valve:1=Open, ")) << line;
    // The telegram came from address 7.
    bool from7 = false;
    for (const std::string& m : trace_messages(w))
        from7 |= m.rfind("Rx: 68 ", 0) == 0 && m.compare(16, 9, "08 07 72 ") == 0;
    EXPECT_TRUE(from7);
}

TEST_F(TxCmdsSim, EncryptedCommandReachesAMeterWhoseSlotHoldsItsKey)
{
    // Slot 1 gets the keyed meter's address, options and key, so commands to address 5 go out
    // encrypted.
    w->txAddressField->setText("5");
    w->meterMbusAddress[1]->setText("5");
    w->meterOptionsHex[1]->setText("07");
    w->meterKey[1]->setText(kMeterKey);
    choose(w->valveList, "0:CloseValve");
    ASSERT_TRUE(acknowledged(Quarnel::ID_VALVE_CTRL));
    EXPECT_TRUE(trace_has("Encrypted:"));
    EXPECT_EQ(sim::VALVE_CLOSED, model.busMeter(1).valve);
    EXPECT_NE(std::string::npos, read_meter().find("Valve:0=Closed, "));

    // Under another key the meter does not answer, and its valve stays.
    w->meterKey[1]->setText("00112233445566778899aabbccddeeff");
    choose(w->valveList, "1:Open Valve");
    press(Quarnel::ID_VALVE_CTRL);
    // A 500 ms limit: success here would mean the meter acknowledged a command under the wrong
    // key.
    EXPECT_FALSE(run_until([&] { return trace_has("Rx: E5 "); }, 500));
    EXPECT_EQ(sim::VALVE_CLOSED, model.busMeter(1).valve);
}

TEST_F(TxCmdsSim, BatteryDaysAndAlarmRequest)
{
    w->battDaysField->setText("365");
    ASSERT_TRUE(acknowledged(Quarnel::ID_BATT_DAYS));
    // The second send is in Add mode: 365 set, plus 35 added, gives the 0400 that the read shows.
    choose(w->battDaysModeList, "1:Add");
    w->battDaysField->setText("35");
    ASSERT_TRUE(acknowledged(Quarnel::ID_BATT_DAYS));
    EXPECT_NE(std::string::npos, read_meter().find("BattLeft:0400, "));
    // The answer's header carries plain's address fields from SetUp, low byte first: id 0x12345678
    // as 78 56 34 12, manufacturer 0x2C2D as 2D 2C, then 01 and 07.
    EXPECT_TRUE(press_until(Quarnel::ID_TX_ALARM_REQ,
                            "Rx: 68 13 13 68 08 01 72 78 56 34 12 2D 2C 01 07 02 00 00 00 01 FD 17 00 07 16 "));
}

TEST_F(TxCmdsSim, ReadOutSelectsWhatTheNextTelegramCarries)
{
    // A "Valve pos" read-out makes the next telegram carry the valve record. The read after it
    // shows the usual "Vol:" line again.
    choose(w->readoutList, "6:Valve pos");
    ASSERT_TRUE(acknowledged(Quarnel::ID_READ_OUT));
    w->onCmdrs232INClear(nullptr, 0, nullptr);
    ASSERT_TRUE(press_until(Quarnel::ID_TX_DATA_REQ, "Valve:1=Open, "));
    EXPECT_NE(std::string::npos, read_meter().find("Vol:12.345, "));
}

TEST_F(TxCmdsSim, SelectedMeterAnswersAt253)
{
    // 253 reaches the meter chosen by its id; "87654321" is the keyed meter's id, so busMeter(1)
    // is selected.
    w->txAddressField->setText("253");
    w->deviceField->setText("87654321");
    ASSERT_TRUE(acknowledged(Quarnel::ID_DEVICE));
    EXPECT_TRUE(model.busMeter(1).selected);
    EXPECT_NE(std::string::npos, read_meter().find("Valve:1=Open, "));
}

TEST_F(TxCmdsSim, GetDongleVerFillsTheVersionField)
{
    // The version text is built from the Dongle's hardware and serial numbers. Setting new ones
    // changes exactly those two parts.
    request(Quarnel::ID_GET_DONGLE_SERIAL_NO);
    EXPECT_EQ(FXString("KOB-1.07-B-HW004711-SN000815"), w->dongleVersionField->getText());

    w->dongleHardwareField->setText("HW777777");
    w->dongleSerialField->setText("SN888888");
    ASSERT_TRUE(acknowledged(Quarnel::ID_SET_DONGLE_SERIAL_NO));
    request(Quarnel::ID_GET_DONGLE_SERIAL_NO);
    EXPECT_EQ(FXString("KOB-1.07-B-HW777777-SN888888"), w->dongleVersionField->getText());
}

TEST_F(TxCmdsSim, CarrierAndRadioNumbers)
{
    ASSERT_TRUE(acknowledged(Quarnel::ID_SET_CARRIER));
    EXPECT_TRUE(model.carrierOn());
    ASSERT_TRUE(acknowledged(Quarnel::ID_CLR_CARRIER));
    EXPECT_FALSE(model.carrierOn());

    // Slot 2 is given plain's address 1; the numbers sent are stored in the model under slot 2.
    w->meterMbusAddress[2]->setText("1");
    w->radioHardwareField->setText("HWRADIO2");
    w->radioSerialField->setText("SNRADIO2");
    ASSERT_TRUE(acknowledged(Quarnel::ID_SET_RADIO_SERIAL_NO));
    EXPECT_EQ(from_hex("48 57 52 41 44 49 4F 32 53 4E 52 41 44 49 4F 32"), model.radioNumbers(2));
    // Reading radio numbers back is answered with "Message not supported".
    ASSERT_TRUE(press_until(Quarnel::ID_GET_RADIO_SERIAL_NO, "Message not supported"));
}

} // namespace

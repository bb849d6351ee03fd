// Answers of the simulated Dongle over a pseudo-terminal, through the poll
// loop and the dispatcher into the pages: a meter slot and the statistics,
// plain and in encryption mode 4.
#include <gtest/gtest.h>

#include <string>

#include "SimWindowTest.h"

namespace {

// These sixteen bytes and kDongleKeyText spell the same key: the simulated Dongle is built with
// the bytes and the window is given the text, so in Mode4 the two must change together.
const uint8_t kDongleKey[16] = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6,
                                0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
const char* const kDongleKeyText = "2B7E151628AED2A6ABF7158809CF4F3C";

// The test runs the poll: answers are awaited for two seconds at the most.
class DispatchSim : public SimWindowTest, public ::testing::WithParamInterface<bool> {
protected:
    // The poll timer starts stopped, and each test waits for its answer through await_answer for
    // at most 2000 ms.
    DispatchSim() : SimWindowTest(PollTimer::Stopped) {}
    void SetUp() override
    {
        // The parameter picks the mode: the option bytes 0x07 and 0x03 differ only in bit 0x04,
        // and in each test traced("Decrypted:\n") must match this flag.
        encrypted = GetParam();
        const uint8_t options = encrypted ? 0x07 : 0x03;
        // The Dongle record holds the same option byte and key that the window's fields are given
        // below, so the Dongle and the window agree on the mode.
        model.setDongleRecord(
            sim::dongle_record_make(options, {sim::manufacturer_from_letters("KST"), 0x20240517u, 0x01, 0x0E},
                                    kDongleKey));
        // If the base SetUp fails fatally, SetUp stops here and never touches w.
        ASSERT_NO_FATAL_FAILURE(SimWindowTest::SetUp());
        // What a "Get Dongle Settings" would have left: the option byte and the key.
        w->dongleOptionsHex->setText(encrypted ? "07" : "03");
        // The same sixteen bytes as kDongleKey, written as the hex text the key field holds.
        w->dongleAesKey->setText(kDongleKeyText);
    }

    bool traced(const char* message) const
    {
        // FXString::find gives -1 when the text is absent, so any match counts, one at position 0
        // included.
        return w->traceText->getText().find(message) >= 0;
    }

    bool encrypted = false;
};

// The meter record goes into index 2, the slot that ID_METER3_GET asks for, and every field
// checked below belongs to index 2 of the page arrays.
TEST_P(DispatchSim, MeterSlotFillsItsPage)
{
    sim::MeterSettings meter{};
    meter.options = 0x47;
    meter.installState = 252;
    meter.primaryAddress = 12;
    meter.address = {sim::manufacturer_from_letters("EWT"), 0x87654321u, 0x3C, 0x07};
    meter.t1 = 900;
    meter.t2 = 65535;
    for (int i = 0; i < 16; i++) {
        meter.iek[i] = static_cast<uint8_t>(0x10 + i);
        meter.key[i] = static_cast<uint8_t>(0xA0 + i);
    }
    model.setMeterRecord(2, sim::meter_record_make(meter));
    model.setVersionText("QMB102AHW123456SN654321");
    model.setBoardDateTime({2029, 11, 15, 14, 45, 30});

    // press must leave PENDING_METER3_GET as the pending request before any answer arrives, and
    // await_answer then runs the poll until the answer comes or 2000 ms pass.
    press(Quarnel::ID_METER3_GET);
    ASSERT_EQ(PENDING_METER3_GET, w->pendingRequest);
    await_answer(2000);

    EXPECT_TRUE(boxes.texts().empty());
    // Plain mode must trace no "Decrypted:" line, and Mode4 must trace one.
    EXPECT_EQ(encrypted, traced("Decrypted:\n"));
    EXPECT_EQ(FXString("47"), w->meterOptionsHex[2]->getText());
    EXPECT_EQ(FXString("252"), w->meterInstallState[2]->getText());
    EXPECT_EQ(FXString("12"), w->meterMbusAddress[2]->getText());
    // The manufacturer shows as its hex code and three letters, the ID as hex digits, and the
    // version as lowercase two-digit hex.
    EXPECT_EQ(FXString("0x16f4:EWT"), w->meterManufacturer[2]->getText());
    EXPECT_EQ(FXString("87654321"), w->meterIdNo[2]->getText());
    EXPECT_EQ(FXString("3c"), w->meterVersion[2]->getText());
    EXPECT_EQ(FXString("0x07:Water"), w->meterMedia[2]->getText());
    // T1 and T2 show in decimal as set: 900 and 65535.
    EXPECT_EQ(FXString("900"), w->meterT1Period[2]->getText());
    EXPECT_EQ(FXString("65535"), w->meterT2Fraction[2]->getText());
    // Both key fields show aes_cmp, not the iek or key bytes put into the record.
    EXPECT_EQ(FXString(aes_cmp), w->meterIek[2]->getText());
    EXPECT_EQ(FXString(aes_cmp), w->meterKey[2]->getText());
    // The version text "QMB102AHW123456SN654321" comes back split with dashes and a dot:
    // "QMB-1.02-A-HW123456-SN654321".
    EXPECT_EQ(FXString("QMB-1.02-A-HW123456-SN654321"), w->optionBoardInfo[2]->getText());
    // The board time {2029, 11, 15, 14, 45, 30} shows as day/month, year and then the time.
    EXPECT_EQ(FXString("15/11 2029 14:45:30"), w->optionBoardDateTime[2]->getText());
    // Options 0x47 is binary 0100 0111, so bit 7 is clear.
    EXPECT_TRUE(w->meterOptionCheck[7][2]->getCheck()); // bit 7 clear: data valid
}

TEST_P(DispatchSim, StatisticsFillTheRealtimeTable)
{
    sim::HeardMeter gas{};
    // Times show as UTC calendar dates: 1000000000 gives 2001-09-09 01:46:40, and 0x7FFFFFFF, the
    // largest signed 32-bit value, gives 2038-01-19 03:14:07.
    gas.time = 1000000000u;
    gas.address = {sim::manufacturer_from_letters("XQJ"), 0x94D062D0u, 0x07, 0x03};
    gas.rssiRaw = 0x9C;
    gas.cField = 0x44;
    sim::HeardMeter hydro{};
    hydro.time = 0x7FFFFFFFu;
    hydro.address = {sim::manufacturer_from_letters("HYD"), 0x12345678u, 0x20, 0x16};
    hydro.rssiRaw = 0x00;
    hydro.cField = 0x46;
    // The hydro entry is stored in hydrometer order. With cnvHydCheck on, the expectations still
    // show its manufacturer, ID and version the same way as the gas entry's.
    hydro.hydrometerOrder = true;
    model.setHeardMeters({gas, hydro});
    w->cnvHydCheck->setCheck(TRUE);

    press(Quarnel::ID_STATS);
    await_answer(2000);

    EXPECT_TRUE(boxes.texts().empty());
    EXPECT_EQ(encrypted, traced("Decrypted:\n"));
    EXPECT_EQ(FXString("2001-09-09 01:46:40"), w->rtTimeStamp[0]->getText());
    // The C field's name is padded to five characters: 0x44 gives "T1  " and 0x46 gives "T1_U".
    EXPECT_EQ(FXString("0x44:T1  "), w->rtCField[0]->getText());
    EXPECT_EQ(FXString("0x622a:XQJ"), w->rtManufacturer[0]->getText());
    EXPECT_EQ(FXString("94d062d0"), w->rtIdNo[0]->getText());
    EXPECT_EQ(FXString("07"), w->rtVersion[0]->getText());
    EXPECT_EQ(FXString("0x03:Gas"), w->rtMedia[0]->getText());
    // RSSI raw 0x9C shows as -124, and raw 0x00 shows as -74.
    EXPECT_EQ(FXString("-124"), w->rtRssi[0]->getText());

    EXPECT_EQ(FXString("2038-01-19 03:14:07"), w->rtTimeStamp[1]->getText());
    EXPECT_EQ(FXString("0x46:T1_U"), w->rtCField[1]->getText());
    EXPECT_EQ(FXString("0x2324:HYD"), w->rtManufacturer[1]->getText());
    EXPECT_EQ(FXString("12345678"), w->rtIdNo[1]->getText());
    EXPECT_EQ(FXString("20"), w->rtVersion[1]->getText());
    EXPECT_EQ(FXString("0x16:Cold water"), w->rtMedia[1]->getText());
    EXPECT_EQ(FXString("-74"), w->rtRssi[1]->getText());

    // the rest of the table is zero: time 0 and a medium of 0
    EXPECT_EQ(FXString("2226-01-01 00:00:00"), w->rtTimeStamp[9]->getText());
    // A medium of 0x00 is named "Other".
    EXPECT_EQ(FXString("0x00:Other"), w->rtMedia[9]->getText());
}

// Instances are named "Plain" for false and "Mode4" for true in the test output.
INSTANTIATE_TEST_SUITE_P(Modes, DispatchSim, ::testing::Values(false, true), [](const auto& info) {
    return info.param ? std::string("Mode4") : std::string("Plain");
});

} // namespace

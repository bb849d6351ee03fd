// Meters on the simulated bus, and the Dongle's test commands. Requests are
// built with the tool's own frame builders and cipher, or written out by
// hand; answers are read with the tool's parser and its record line, so the
// meters' EN 13757-3 encoder and the tool's decoder check each other.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "BusMeter.h"
#include "DongleModel.h"
#include "Frames.h"
#include "SimAnswers.h"
#include "mbus.h"
#include "records.h"
#include "utilityfunctions.h"

namespace {

using sim::BusMeterSetup;
using sim::DongleModel;

// The same hex text feeds from_hex for the meter's stored key and encrypt for the tool's side, so
// a command decrypts only when both use this constant.
const char* const kMeterKey = "0f0e0d0c0b0a09080706050403020100";

// Builds the short frame with the tool's own builder (address first, then C) and copies its raw
// bytes into a Bytes. Then it resets the parser so the next build or parse starts clean.
Bytes tool_short(uint8_t c, uint8_t a)
{
    MBUS_create_short_frame(a, c);
    uint16_t n = 0;
    const uint8_t* f = MBUS_get_raw_frame(&n);
    Bytes frame(f, f + n);
    MBUS_reset_parser();
    return frame;
}

Bytes tool_long(uint8_t a, const Bytes& data)
{
    // Control byte 0x53 is fixed, and the length is cast to uint8_t, so data must stay under 256
    // bytes.
    MBUS_create_long_frame(a, 0x53, data.data(), static_cast<uint8_t>(data.size()));
    uint16_t n = 0;
    const uint8_t* f = MBUS_get_raw_frame(&n);
    Bytes frame(f, f + n);
    MBUS_reset_parser();
    return frame;
}

// A command in one mode-4 block: the sender's time, then the records, filled with 2F.
Bytes encrypted_command(uint8_t a, const char* keyText, const Bytes& records, const Bytes& time)
{
    // Five header bytes plus a 16-byte block: resize pads short blocks with 2F and cuts longer
    // ones. For example, an 8-byte time and a 4-byte record give 17 bytes, padded with four 2F to
    // 21. Only the 16 bytes after the header are encrypted.
    Bytes data = cat({from_hex("5A 00 00 10 04"), time, records});
    data.resize(21, 0x2F);
    encrypt(keyText, data.data() + 5, 16);
    return tool_long(a, data);
}

// Leads every encrypted block; EncryptedCommandUnderTheMetersKeyIsApplied checks that it never
// sets the meter's clock.
const Bytes kSenderTime = from_hex("06 6D 00 00 0C 01 21 00"); // 2001-01-01 12:00:00

sim::CivilSeconds civil(int y, int mo, int d, int h, int mi, int s)
{
    return sim::civil_seconds({y, mo, d, h, mi, s});
}

// The default clock, 17/05 2024 08:30:00, is the date kFullLine expects, and the ID shows low byte
// first in the telegram as 78 56 34 12.
BusMeterSetup meter_at(uint8_t address, uint32_t id = 0x12345678u)
{
    BusMeterSetup m;
    m.primaryAddress = address;
    m.address = {0x2C2D, id, 0x01, 0x07}; // KAM, water
    m.clockGiven = true;
    m.clock = civil(2024, 5, 17, 8, 30, 0);
    return m;
}

class SimBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        MBUS_reset_parser();
        // Meter clocks read `now` through this lambda, so tests move simulated time by adding
        // seconds to `now`.
        model.setMeterClock([this] { return now; });
    }
    void TearDown() override { MBUS_reset_parser(); }

    // Each WirePlan the model emits for one request becomes one byte string; an empty vector means
    // the bus stayed silent.
    std::vector<Bytes> answers(const Bytes& request)
    {
        std::vector<Bytes> out;
        for (const sim::WirePlan& plan : model.feed(request))
            out.push_back(joined(plan));
        return out;
    }
    // The one answer to REQ_UD2 at `a`, a frame the tool takes.
    Bytes telegram(uint8_t a, uint8_t c = 0x5B)
    {
        // Also checks that the tool's parser accepts the frame and returns its bytes unchanged.
        // After a failed count, 21 zero bytes stand in so callers can still index the header.
        const std::vector<Bytes> got = answers(tool_short(c, a));
        EXPECT_EQ(1u, got.size());
        if (got.size() != 1)
            return Bytes(21, 0);
        const ToolParse p = tool_parse(got[0]);
        EXPECT_EQ(MBUS_LONG_FRAME_OK, p.result) << hex(got[0]);
        EXPECT_EQ(got[0], p.frame);
        return p.frame;
    }
    // What the tool's trace says of the telegram's records.
    static std::string line(const Bytes& frame)
    {
        char text[RECORD_TEXT_MAX];
        // Offset 19 is where records start: 68 L L 68 at 0..3, then C at 4, A at 5, CI at 6 and
        // the 12-byte header at 7..18.
        records_build_line(frame.data(), static_cast<uint16_t>(frame.size()), 19, text);
        return text;
    }
    void expect_ack(const Bytes& request)
    {
        EXPECT_EQ(std::vector<Bytes>{{0xE5}}, answers(request)) << hex(request);
    }

    DongleModel model;
    int64_t now = 5000;
};

// The record line of a meter_at meter with no read-out selection pending; tests use it to show a
// selection has been used up.
const std::string kFullLine = "Vol:12.345, S1Vol:11.000, Vol:12.400, S1UVol:11.050, Valve:1=Open, BattLeft:3650, "
                              "CfgMask:0x7, Date:17/05 2024 08:30:00, \n";

// ---------------------------------------------------------------- the link layer

struct LinkCase {
    const char* name;
    Bytes request;
    enum { NONE, ACK, FRAME } expect;
    uint8_t from; // A of the answering frame
};

class SimBusLink : public SimBus, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(SimBusLink, AnswersWhereADeviceIs)
{
    ASSERT_TRUE(model.addMeter(meter_at(1)));
    ASSERT_TRUE(model.addMeter(meter_at(5, 0x87654321u)));
    // Meters sit at 1 and 5. FB answers for the Dongle itself, and FD answers only through a
    // secondary-address selection, so it stays silent here.
    const std::vector<Bytes> got = answers(GetParam().request);
    switch (GetParam().expect) {
    case LinkCase::NONE:
        EXPECT_TRUE(got.empty());
        break;
    case LinkCase::ACK:
        EXPECT_EQ(std::vector<Bytes>{{0xE5}}, got);
        break;
    case LinkCase::FRAME:
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(MBUS_LONG_FRAME_OK, tool_parse(got[0]).result);
        // A good answer is RSP_UD: C 0x08 at 4, the meter's address at 5 and CI 0x72 at 6.
        EXPECT_EQ(0x08, got[0][4]);
        EXPECT_EQ(GetParam().from, got[0][5]);
        EXPECT_EQ(0x72, got[0][6]);
        break;
    }
}

// Checksums add C, A and any data modulo 256: 7B+05=80 and 53+01+50=A4. ReqUd2BadChecksum carries
// 5D where 5B+01 gives 5C, so it must be ignored. A command with an unknown record is still
// acknowledged.
INSTANTIATE_TEST_SUITE_P(
    Frames, SimBusLink,
    ::testing::Values(LinkCase{"SndNkeToMeter1", from_hex("10 40 01 41 16"), LinkCase::ACK, 0},
                      LinkCase{"SndNkeToMeter5", from_hex("10 40 05 45 16"), LinkCase::ACK, 0},
                      LinkCase{"SndNkeWhereNobodyIs", from_hex("10 40 02 42 16"), LinkCase::NONE, 0},
                      LinkCase{"SndNkeToTheDongle", from_hex("10 40 FB 3B 16"), LinkCase::ACK, 0},
                      LinkCase{"SndNkeTo253WithNobodySelected", from_hex("10 40 FD 3D 16"), LinkCase::NONE, 0},
                      LinkCase{"ReqUd2", from_hex("10 5B 01 5C 16"), LinkCase::FRAME, 1},
                      LinkCase{"ReqUd2WithFcb", from_hex("10 7B 05 80 16"), LinkCase::FRAME, 5},
                      LinkCase{"ReqUd1", from_hex("10 5A 05 5F 16"), LinkCase::FRAME, 5},
                      LinkCase{"ReqUd1WithFcb", from_hex("10 7A 01 7B 16"), LinkCase::FRAME, 1},
                      LinkCase{"ReqUd2WhereNobodyIs", from_hex("10 5B 03 5E 16"), LinkCase::NONE, 0},
                      LinkCase{"ReqUd2BadChecksum", from_hex("10 5B 01 5D 16"), LinkCase::NONE, 0},
                      LinkCase{"OtherControlField", from_hex("10 49 01 4A 16"), LinkCase::NONE, 0},
                      LinkCase{"ApplicationReset", from_hex("68 03 03 68 53 01 50 A4 16"), LinkCase::ACK, 0},
                      LinkCase{"UnknownCi", from_hex("68 03 03 68 53 01 55 A9 16"), LinkCase::NONE, 0},
                      LinkCase{"RspUdToAMeter", from_hex("68 03 03 68 08 01 51 5A 16"), LinkCase::NONE, 0},
                      LinkCase{"CommandWithAnUnknownRecord", from_hex("68 07 07 68 53 01 51 01 FD 55 09 01 16"),
                               LinkCase::ACK, 0}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

TEST_F(SimBus, TelegramCarriesTheHeaderAndTheRecordsTheToolReads)
{
    ASSERT_TRUE(model.addMeter(meter_at(1)));
    const Bytes f = telegram(1);
    // ID low byte first, KAM, version 01, water, access number 1, status 0, not encrypted.
    EXPECT_EQ(from_hex("78 56 34 12 2D 2C 01 07 01 00 00 00"), slice(f, 7, 19));
    EXPECT_EQ(kFullLine, line(f));
    // This second request is the meter's second telegram, so the access number moves from 1 to 2.
    EXPECT_EQ(2, telegram(1)[15]) << "the access number counts the telegrams";
}

TEST_F(SimBus, AlarmRequestReportsTheAlarmBitsAndTheStatus)
{
    BusMeterSetup m = meter_at(1);
    m.alarms = 0x06;
    ASSERT_TRUE(model.addMeter(m));
    const Bytes f = telegram(1, 0x5A);
    EXPECT_EQ(0x14, f[16]) << "temporary error and power low";
    // REQ_UD1 gives the 12-byte header, one 4-byte alarm record at 19..22 and checksum and stop:
    // 19+4+2=25 bytes.
    EXPECT_EQ(from_hex("01 FD 17 06"), slice(f, 19, 23));
    EXPECT_EQ(25u, f.size());
}

// ---------------------------------------------------------------- commands

struct CommandCase {
    const char* name;
    Bytes records; // behind CI 0x51
    std::string before; // the part of the record line that changes, before
    std::string after;  // and after
};

// The battery values are BCD, low byte first: 65 03 00 00 reads as 0365, and adding 12 to 3650
// gives 3662. A non-BCD byte such as 6A or an unknown valve command leaves the value as it was.
std::vector<CommandCase> command_cases()
{
    return {
        {"ValveClose", from_hex("01 FD 1F 00"), "Valve:1=Open, ", "Valve:0=Closed, "},
        {"ValveWaitForKey", from_hex("01 FD 1F 02"), "Valve:1=Open, ", "Valve:2=Wait f KeyPress, "},
        {"ValveUnknownCommandKeepsIt", from_hex("01 FD 1F 04"), "Valve:1=Open, ", "Valve:1=Open, "},
        {"BatteryWrite", from_hex("8C 30 96 00 65 03 00 00"), "BattLeft:3650, ", "BattLeft:0365, "},
        {"BatteryAdd", from_hex("8C 30 96 01 12 00 00 00"), "BattLeft:3650, ", "BattLeft:3662, "},
        {"BatteryNotBcdKeepsIt", from_hex("8C 30 96 00 6A 03 00 00"), "BattLeft:3650, ", "BattLeft:3650, "},
        {"DateTimeTypeI", from_hex("06 6D 00 1E 0E 3E 16 00"), "Date:17/05 2024 08:30:00, ",
         "Date:30/06 2009 14:30:00, "},
        {"DateTimeTypeF", from_hex("04 6D 2D 0E 2F 3B"), "Date:17/05 2024 08:30:00, ", "Date:15/11 2025 14:45:00, "},
        {"NoSuchDateKeepsTheClock", from_hex("06 6D 00 3D 19 28 BD 00"), "Date:17/05 2024 08:30:00, ",
         "Date:17/05 2024 08:30:00, "},
        {"EmptyDateKeepsTheClock", from_hex("06 6D 00 00 00 00 00 00"), "Date:17/05 2024 08:30:00, ",
         "Date:17/05 2024 08:30:00, "},
        {"TwoRecordsInOneCommand", from_hex("01 FD 1F 00 8C 30 96 00 01 00 00 00"),
         "Valve:1=Open, BattLeft:3650, ", "Valve:0=Closed, BattLeft:0001, "},
    };
}

class SimBusCommand : public SimBus, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(SimBusCommand, IsAcknowledgedAndShowsInTheNextTelegram)
{
    ASSERT_TRUE(model.addMeter(meter_at(1)));
    // Checked first so a matching `after` cannot pass when the value was already there before the
    // command.
    ASSERT_NE(std::string::npos, line(telegram(1)).find(GetParam().before));
    expect_ack(tool_long(1, cat({{0x51}, GetParam().records})));
    const std::string after = line(telegram(1));
    EXPECT_NE(std::string::npos, after.find(GetParam().after)) << after;
}

INSTANTIATE_TEST_SUITE_P(Records, SimBusCommand, ::testing::ValuesIn(command_cases()),
                         [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

struct AlarmCase {
    const char* name;
    uint8_t before;
    Bytes records;
    uint8_t after;
};

class SimBusAlarm : public SimBus, public ::testing::WithParamInterface<AlarmCase> {};

TEST_P(SimBusAlarm, ResetChangesTheAlarmBits)
{
    BusMeterSetup m = meter_at(1);
    m.alarms = GetParam().before;
    ASSERT_TRUE(model.addMeter(m));
    expect_ack(tool_long(1, cat({{0x51}, GetParam().records})));
    // Byte 22 is the value byte of the alarm record at 19..22 in the REQ_UD1 answer, so the new
    // bits must show both in the model and on the wire.
    EXPECT_EQ(GetParam().after, model.busMeter(0).alarms);
    EXPECT_EQ(GetParam().after, telegram(1, 0x5A)[22]);
}

INSTANTIATE_TEST_SUITE_P(Actions, SimBusAlarm,
                         ::testing::Values(AlarmCase{"ClearOneBit", 0x06, from_hex("01 FD 97 07 02"), 0x02},
                                           AlarmCase{"ClearAll", 0xFF, from_hex("01 FD 97 07 FF"), 0x00},
                                           AlarmCase{"AndKeepsOneBit", 0x06, from_hex("01 FD 97 04 01"), 0x02},
                                           AlarmCase{"AndAllKeepsAll", 0x85, from_hex("01 FD 97 04 FF"), 0x85},
                                           AlarmCase{"OtherActionKeepsThem", 0x06, from_hex("01 FD 97 03 01"), 0x06}),
                         [](const ::testing::TestParamInfo<AlarmCase>& info) { return std::string(info.param.name); });

TEST_F(SimBus, NewPrimaryAddressTakesEffectAfterTheAcknowledge)
{
    ASSERT_TRUE(model.addMeter(meter_at(1)));
    // The ack still goes out from address 1; from then on the meter answers only at 7.
    expect_ack(tool_long(1, from_hex("51 01 7A 07")));
    EXPECT_TRUE(answers(tool_short(0x5B, 1)).empty());
    const Bytes f = telegram(7);
    EXPECT_EQ(7, f[5]);
    EXPECT_EQ(7, model.busMeter(0).primaryAddress);
    // No primary address above 250: kept.
    expect_ack(tool_long(7, from_hex("51 01 7A FB")));
    EXPECT_EQ(7, model.busMeter(0).primaryAddress);
}

TEST_F(SimBus, ClockRunsOnFromWhereItWasSet)
{
    ASSERT_TRUE(model.addMeter(meter_at(1)));
    // 90 s on from 08:30:00 gives 08:31:30; the clock runs from where meter_at set it.
    now += 90;
    EXPECT_NE(std::string::npos, line(telegram(1)).find("Date:17/05 2024 08:31:30, "));
    expect_ack(tool_long(1, from_hex("51 06 6D 00 1E 0E 3E 16 00")));
    // From 30/06 2009 14:30:00, 36000 s is 10 hours and reaches 00:30:00 on the next day, 01/07.
    now += 3600 * 10; // past midnight
    EXPECT_NE(std::string::npos, line(telegram(1)).find("Date:01/07 2009 00:30:00, "));
}

// The six bytes behind the telegram's 06 6D.
Bytes telegram_date(const Bytes& frame)
{
    // Scans only the records from 19. i + 8 <= size keeps the two marker bytes and six value bytes
    // inside the frame, and a frame without 06 6D gives an empty result.
    for (size_t i = 19; i + 8 <= frame.size(); i++)
        if (frame[i] == 0x06 && frame[i + 1] == 0x6D)
            return Bytes(frame.begin() + static_cast<long>(i) + 2, frame.begin() + static_cast<long>(i) + 8);
    return {};
}

struct UpdateCase {
    int missEvery;
    int64_t elapsed; // seconds since the meter joined the bus
    const char* shown;
};

// missEvery 0 loses no update, 1 loses every one and 3 loses each third.
class SimBusUpdates : public SimBus, public ::testing::WithParamInterface<UpdateCase> {};

// Updates every 10 s from joining at 08:30:00; the telegram shows the last
// one that arrived, the clock as it read then.
TEST_P(SimBusUpdates, TelegramShowsTheLastUpdateThatArrived)
{
    BusMeterSetup m = meter_at(1);
    m.updatePeriod = 10;
    m.missEvery = GetParam().missEvery;
    ASSERT_TRUE(model.addMeter(m));
    now += GetParam().elapsed;
    const std::string shown = line(telegram(1));
    EXPECT_NE(std::string::npos, shown.find(GetParam().shown)) << shown;
    // The meter's own clock runs on all the same.
    const sim::CivilTime t = sim::civil_time(model.busMeter(0).clock);
    // Elapsed seconds rebuilt from the meter's clock must equal the time passed, lost updates or
    // not.
    EXPECT_EQ(GetParam().elapsed, (t.hour - 8) * 3600 + (t.minute - 30) * 60 + t.second);
}

// Trace with missEvery 3 and 65 s: updates fall at 10, 20 ... 60; the 3rd (30) and 6th (60) are
// lost, so 50 is the last to arrive and 08:30:50 shows.
INSTANTIATE_TEST_SUITE_P(
    Periods, SimBusUpdates,
    ::testing::Values(UpdateCase{0, 0, "Date:17/05 2024 08:30:00, "}, UpdateCase{0, 9, "Date:17/05 2024 08:30:00, "},
                      UpdateCase{0, 10, "Date:17/05 2024 08:30:10, "}, UpdateCase{0, 37, "Date:17/05 2024 08:30:30, "},
                      // Every third update lost: the 3rd and 6th leave the one before.
                      UpdateCase{3, 20, "Date:17/05 2024 08:30:20, "}, UpdateCase{3, 30, "Date:17/05 2024 08:30:20, "},
                      UpdateCase{3, 39, "Date:17/05 2024 08:30:20, "}, UpdateCase{3, 40, "Date:17/05 2024 08:30:40, "},
                      UpdateCase{3, 65, "Date:17/05 2024 08:30:50, "},
                      // Every update lost: the date it joined with stays.
                      UpdateCase{1, 45, "Date:17/05 2024 08:30:00, "}));

TEST_F(SimBus, WithoutUpdatePeriodTheTelegramReadsTheClock)
{
    ASSERT_TRUE(model.addMeter(meter_at(1)));
    const Bytes first = telegram_date(telegram(1));
    now += 1;
    // Without an update period the telegram reads the running clock, so one second later the date
    // bytes must differ.
    EXPECT_NE(first, telegram_date(telegram(1)));
}

TEST_F(SimBus, HourByteCarriesTheWeekdayUnlessTurnedOff)
{
    BusMeterSetup with = meter_at(1);
    BusMeterSetup without = meter_at(2, 0x22222222u);
    without.weekday = false;
    ASSERT_TRUE(model.addMeter(with));
    ASSERT_TRUE(model.addMeter(without));
    // 17 May 2024 08:30:00 was a Friday (5).
    EXPECT_EQ(from_hex("00 1E A8 11 35 00"), telegram_date(telegram(1)));
    EXPECT_EQ(from_hex("00 1E 08 11 35 00"), telegram_date(telegram(2)));
}

TEST_F(SimBus, KeyPressOpensAWaitingValve)
{
    ASSERT_TRUE(model.addMeter(meter_at(1)));
    ASSERT_TRUE(model.addMeter(meter_at(2, 0x11111111u)));
    // No valve is waiting, so the press opens nothing. Below, the count shows only the waiting
    // meter 1 is opened, not meter 2 that was already open.
    EXPECT_EQ(0, model.pressMeterKeys());
    expect_ack(tool_long(1, from_hex("51 01 FD 1F 02")));
    EXPECT_EQ(sim::VALVE_WAIT_KEY, model.busMeter(0).valve);
    EXPECT_EQ(1, model.pressMeterKeys());
    EXPECT_EQ(sim::VALVE_OPEN, model.busMeter(0).valve);
    EXPECT_EQ(sim::VALVE_OPEN, model.busMeter(1).valve);
    EXPECT_EQ(0, model.pressMeterKeys());
}

TEST_F(SimBus, KeyWaitOpensByItselfAfterTheDelay)
{
    BusMeterSetup m = meter_at(1);
    m.keyDelaySeconds = 30;
    ASSERT_TRUE(model.addMeter(m));
    expect_ack(tool_long(1, from_hex("51 01 FD 1F 02")));
    // At 29 of the 30 s the valve still waits; the 30th second opens it.
    now += 29;
    EXPECT_NE(std::string::npos, line(telegram(1)).find("Valve:2=Wait f KeyPress, "));
    now += 1;
    EXPECT_NE(std::string::npos, line(telegram(1)).find("Valve:1=Open, "));
    // A close before the delay ends stays closed.
    expect_ack(tool_long(1, from_hex("51 01 FD 1F 02")));
    // A close during the wait cancels it: 60 s later, well past the delay, the valve stays closed.
    expect_ack(tool_long(1, from_hex("51 01 FD 1F 00")));
    now += 60;
    EXPECT_EQ(sim::VALVE_CLOSED, model.busMeter(0).valve);
}

// ---------------------------------------------------------------- read-out selection

struct ReadOutCase {
    const char* name;
    Bytes selection;
    Bytes head; // of the one record the next telegram carries
    size_t valueSize;
};

class SimBusReadOut : public SimBus, public ::testing::WithParamInterface<ReadOutCase> {};

TEST_P(SimBusReadOut, ShapesTheNextTelegramOnly)
{
    ASSERT_TRUE(model.addMeter(meter_at(1)));
    expect_ack(tool_long(1, cat({{0x51}, GetParam().selection})));
    const Bytes f = telegram(1);
    // Drops the 19 header bytes at the front and the checksum and stop at the end, leaving just
    // the records.
    const Bytes records = slice(f, 19, f.size() - 2);
    ASSERT_EQ(GetParam().head.size() + GetParam().valueSize, records.size()) << hex(records);
    EXPECT_EQ(GetParam().head, slice(records, 0, GetParam().head.size()));
    // The selection covers one telegram only; the telegram after it is full again.
    EXPECT_EQ(kFullLine, line(telegram(1)));
}

// In each case the selection's lead byte differs from the record's head byte in the answer, and a
// selection that matches no record yields a telegram with no records.
INSTANTIATE_TEST_SUITE_P(
    Templates, SimBusReadOut,
    ::testing::Values(ReadOutCase{"Volume", from_hex("08 13"), from_hex("0C 13"), 4},
                      ReadOutCase{"VolumeInErrorState", from_hex("38 13"), from_hex("3C 13"), 4},
                      ReadOutCase{"StoredVolume", from_hex("48 13"), from_hex("4C 13"), 4},
                      ReadOutCase{"UncorrectedVolume", from_hex("08 93 3A"), from_hex("0C 93 3A"), 4},
                      ReadOutCase{"StoredUncorrectedVolume", from_hex("48 93 3A"), from_hex("4C 93 3A"), 4},
                      ReadOutCase{"Energy", from_hex("08 06"), from_hex("0C 06"), 4},
                      ReadOutCase{"Valve", from_hex("88 40 FD 1A"), from_hex("89 40 FD 1A"), 1},
                      ReadOutCase{"ConfigurationMask", from_hex("08 FD 67"), from_hex("01 FD 67"), 1},
                      ReadOutCase{"ProductionNumber", from_hex("08 78"), from_hex("0C 78"), 4},
                      ReadOutCase{"BatteryDays", from_hex("88 30 16"), from_hex("8C 30 16"), 4},
                      ReadOutCase{"DateTime", from_hex("08 6D"), from_hex("06 6D"), 6},
                      ReadOutCase{"NothingOfThatKind", from_hex("08 5B"), Bytes(), 0}),
    [](const ::testing::TestParamInfo<ReadOutCase>& info) { return std::string(info.param.name); });

TEST_F(SimBus, SndNkeAndApplicationResetDropASelection)
{
    ASSERT_TRUE(model.addMeter(meter_at(1)));
    // SND_NKE and CI 0x50 are each tried after a new selection, and each must empty it.
    for (const Bytes& drop : {tool_short(0x40, 1), tool_long(1, {0x50})}) {
        expect_ack(tool_long(1, from_hex("51 08 13")));
        ASSERT_EQ(1u, model.busMeter(0).readOutSelection.size());
        expect_ack(drop);
        EXPECT_TRUE(model.busMeter(0).readOutSelection.empty());
        EXPECT_EQ(kFullLine, line(telegram(1)));
    }
}

// ---------------------------------------------------------------- mode 4

TEST_F(SimBus, EncryptedCommandUnderTheMetersKeyIsApplied)
{
    BusMeterSetup m = meter_at(5);
    m.hasKey = true;
    const Bytes key = from_hex(kMeterKey);
    std::copy(key.begin(), key.end(), m.key.begin());
    ASSERT_TRUE(model.addMeter(m));

    // The valve record lies inside the encrypted block behind kSenderTime, so closing the valve
    // shows the meter decrypted under its key.
    expect_ack(encrypted_command(5, kMeterKey, from_hex("01 FD 1F 00"), kSenderTime));
    EXPECT_EQ(sim::VALVE_CLOSED, model.busMeter(0).valve);
    // The sender's time that leads the block does not set the clock.
    EXPECT_EQ(civil(2024, 5, 17, 8, 30, 0), model.busMeter(0).clock);
    // The typed present time, then the new time: only the second is applied.
    expect_ack(encrypted_command(5, kMeterKey, from_hex("06 6D 00 1E 0E 3E 16 00"), kSenderTime));
    EXPECT_EQ(civil(2009, 6, 30, 14, 30, 0), model.busMeter(0).clock);
}

TEST_F(SimBus, UndecryptableCommandsGetNoAnswer)
{
    BusMeterSetup keyed = meter_at(5);
    keyed.hasKey = true;
    const Bytes key = from_hex(kMeterKey);
    std::copy(key.begin(), key.end(), keyed.key.begin());
    ASSERT_TRUE(model.addMeter(keyed));
    ASSERT_TRUE(model.addMeter(meter_at(6, 0x22222222u)));

    // A block that does not open with a time record; its valve bytes alone must not be acted on.
    Bytes noTime = encrypted_command(5, kMeterKey, from_hex("01 FD 1F 00"), from_hex("01 FD 1F 00 2F 2F 2F 2F"));
    // Same layout, but 05 in place of 04 in the header.
    Bytes otherMode = tool_long(5, from_hex("5A 00 00 10 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
    const Bytes requests[] = {
        encrypted_command(5, "00112233445566778899aabbccddeeff", from_hex("01 FD 1F 00"), kSenderTime),
        encrypted_command(6, kMeterKey, from_hex("01 FD 1F 00"), kSenderTime), // a meter without a key
        noTime,
        otherMode,
        tool_long(5, from_hex("5A 00 00 20 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")), // N past the frame
    };
    // Each case must get no answer, and both valves stay open after all of them.
    for (const Bytes& r : requests) {
        EXPECT_TRUE(answers(r).empty()) << hex(r);
    }
    EXPECT_EQ(sim::VALVE_OPEN, model.busMeter(0).valve);
    EXPECT_EQ(sim::VALVE_OPEN, model.busMeter(1).valve);
}

// ---------------------------------------------------------------- secondary addressing

TEST_F(SimBus, SelectionBySecondaryAddressMakesAMeterAnswerAt253)
{
    ASSERT_TRUE(model.addMeter(meter_at(1, 0x12345678u)));
    ASSERT_TRUE(model.addMeter(meter_at(2, 0x87654321u)));

    // CI 0x52 with four ID bytes, low byte first, selects meter 1 only. It then answers at 253, as
    // byte 5 of its telegram shows with its primary address 1.
    expect_ack(tool_long(0xFD, from_hex("52 78 56 34 12")));
    EXPECT_TRUE(model.busMeter(0).selected);
    EXPECT_FALSE(model.busMeter(1).selected);
    EXPECT_EQ(1, telegram(0xFD)[5]);
    expect_ack(tool_long(0xFD, from_hex("51 01 FD 1F 00")));
    EXPECT_EQ(sim::VALVE_CLOSED, model.busMeter(0).valve);

    // The full address, the other meter: it answers, the first is deselected.
    expect_ack(tool_long(0xFD, from_hex("52 21 43 65 87 2D 2C 01 07")));
    EXPECT_FALSE(model.busMeter(0).selected);
    EXPECT_EQ(2, telegram(0xFD)[5]);
    // SND_NKE at 253 deselects.
    expect_ack(tool_short(0x40, 0xFD));
    EXPECT_TRUE(answers(tool_short(0x5B, 0xFD)).empty());
}

struct SelectCase {
    const char* name;
    Bytes data;
    uint8_t address;
    size_t acks;
};

class SimBusSelect : public SimBus, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(SimBusSelect, ComparesTheSecondaryAddress)
{
    ASSERT_TRUE(model.addMeter(meter_at(1, 0x12345678u)));
    ASSERT_TRUE(model.addMeter(meter_at(2, 0x12345699u)));
    const std::vector<Bytes> got = answers(tool_long(GetParam().address, GetParam().data));
    EXPECT_EQ(std::vector<Bytes>(GetParam().acks, Bytes{0xE5}), got);
}

// IDs 12345678 and 12345699 differ only in their low byte. FF there matches both, so two acks
// come; F8 leaves the high nibble open but the low 8 only fits 78, so one comes. Four ID bytes are
// the minimum.
INSTANTIATE_TEST_SUITE_P(
    Addresses, SimBusSelect,
    ::testing::Values(SelectCase{"IdOnly", from_hex("52 78 56 34 12"), 0xFD, 1},
                      SelectCase{"WholeAddress", from_hex("52 78 56 34 12 2D 2C 01 07"), 0xFD, 1},
                      SelectCase{"WildcardDigits", from_hex("52 FF 56 34 12"), 0xFD, 2},
                      SelectCase{"WildcardNibble", from_hex("52 F8 56 34 12"), 0xFD, 1},
                      SelectCase{"WildcardRest", from_hex("52 78 56 34 12 FF FF FF FF"), 0xFD, 1},
                      SelectCase{"WrongMedium", from_hex("52 78 56 34 12 2D 2C 01 03"), 0xFD, 0},
                      SelectCase{"WrongManufacturer", from_hex("52 78 56 34 12 2E 2C 01 07"), 0xFD, 0},
                      SelectCase{"NoSuchId", from_hex("52 00 00 00 00"), 0xFD, 0},
                      SelectCase{"AtItsPrimaryAddress", from_hex("52 78 56 34 12"), 0x01, 1},
                      SelectCase{"AtTheOtherPrimaryAddress", from_hex("52 78 56 34 12"), 0x02, 0},
                      SelectCase{"BroadcastIsNotAnswered", from_hex("52 78 56 34 12"), 0xFF, 0},
                      SelectCase{"TooShort", from_hex("52 78 56 34"), 0xFD, 0}),
    [](const ::testing::TestParamInfo<SelectCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- faults and the bus

TEST_F(SimBus, LostMeterAcknowledgeStillAppliesTheCommand)
{
    ASSERT_TRUE(model.addMeter(meter_at(1)));
    // Only meter acknowledges are dropped: commands still take effect, telegrams still go out and
    // the Dongle's own ack at FB still comes.
    model.setFault(sim::FaultKind::METER_NO_ACK, sim::FaultRule::always());
    EXPECT_TRUE(answers(tool_long(1, from_hex("51 01 FD 1F 00"))).empty());
    EXPECT_EQ(sim::VALVE_CLOSED, model.busMeter(0).valve);
    EXPECT_TRUE(answers(tool_short(0x40, 1)).empty());
    EXPECT_EQ(1u, answers(tool_short(0x5B, 1)).size()) << "telegrams still go out";
    expect_ack(tool_short(0x40, 0xFB)); // the Dongle's own acknowledge is no meter's
    // nextOnly drops just one acknowledge, so the following SND_NKE is answered again.
    model.setFault(sim::FaultKind::METER_NO_ACK, sim::FaultRule::nextOnly());
    EXPECT_TRUE(answers(tool_short(0x40, 1)).empty());
    expect_ack(tool_short(0x40, 1));
    EXPECT_STREQ("meter-no-ack", sim::fault_name(sim::FaultKind::METER_NO_ACK));
}

TEST_F(SimBus, MeterAnswersGoThroughTheLineFaults)
{
    ASSERT_TRUE(model.addMeter(meter_at(1)));
    // The fault corrupts the telegram's checksum, which the tool's parser reports as BAD_CS.
    model.setFault(sim::FaultKind::BAD_CHECKSUM, sim::FaultRule::nextOnly());
    const std::vector<Bytes> got = answers(tool_short(0x5B, 1));
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(MBUS_LONG_FRAME_BAD_CS, tool_parse(got[0]).result);
    model.setFault(sim::FaultKind::NO_ANSWER, sim::FaultRule::nextOnly());
    EXPECT_TRUE(answers(tool_short(0x40, 1)).empty());
}

TEST_F(SimBus, AddressesAreUniqueAndOnlyMeterAddresses)
{
    // Primary addresses 0..250 are accepted once each; a repeat, 251 or FB is refused, leaving two
    // meters.
    EXPECT_TRUE(model.addMeter(meter_at(0)));
    EXPECT_TRUE(model.addMeter(meter_at(250)));
    EXPECT_FALSE(model.addMeter(meter_at(250)));
    EXPECT_FALSE(model.addMeter(meter_at(251)));
    EXPECT_FALSE(model.addMeter(meter_at(0xFB)));
    EXPECT_EQ(2u, model.meterCount());
}

TEST_F(SimBus, MutatedCommandsGetAnAcknowledgeAFrameOrNothing)
{
    BusMeterSetup keyed = meter_at(5);
    keyed.hasKey = true;
    const Bytes key = from_hex(kMeterKey);
    std::copy(key.begin(), key.end(), keyed.key.begin());
    ASSERT_TRUE(model.addMeter(meter_at(1)));
    ASSERT_TRUE(model.addMeter(keyed));
    const Bytes seeds[] = {
        from_hex("51 01 FD 1F 02"), from_hex("51 8C 30 96 01 12 00 00 00"), from_hex("51 06 6D 00 1E 0E 3E 16 00"),
        from_hex("51 04 6D 2D 0E 2F 3B"), from_hex("51 08 13 88 40 FD 1A 08 6D"), from_hex("51 01 FD 97 07 FF"),
        from_hex("52 78 56 34 12 2D 2C 01 07"), from_hex("51 0D 78 11 41 42 43"), from_hex("50"),
    };
    // A fixed seed makes each of the 20000 rounds repeat exactly from run to run.
    std::mt19937 rng(0xB05);
    for (int i = 0; i < 20000; i++) {
        Bytes data = seeds[rng() % (sizeof(seeds) / sizeof(seeds[0]))];
        // Zero to three mutations: overwrite a byte, truncate to 1..size bytes, or append.
        // Truncation keeps at least one byte, so the modulo by data.size() never sees zero.
        for (int k = static_cast<int>(rng() % 4); k > 0; k--) {
            switch (rng() % 3) {
            case 0: data[rng() % data.size()] = static_cast<uint8_t>(rng()); break;
            case 1: data.resize(1 + rng() % data.size()); break;
            default: data.push_back(static_cast<uint8_t>(rng())); break;
            }
        }
        // About a quarter are wrapped as a mode-4 block: kSenderTime plus the data without its CI
        // byte, padded or cut to 16 bytes. Half of these use the meter's key.
        if (rng() % 4 == 0) { // some in mode 4, a few of them under the right key
            Bytes block = cat(kSenderTime, slice(data, 1, data.size()));
            block.resize(16, 0x2F);
            encrypt(rng() % 2 ? kMeterKey : "00112233445566778899aabbccddeeff", block.data(), 16);
            data = cat(from_hex("5A 00 00 10 04"), block);
        }
        // One in three goes to 253, the rest to meter 1 or 5.
        const uint8_t a = static_cast<uint8_t>(rng() % 3 == 0 ? 0xFD : (rng() % 2 ? 1 : 5));
        for (const Bytes& answer : answers(tool_long(a, data))) {
            // An answer is either the single ack byte or a long frame the tool's parser must
            // accept.
            if (answer != Bytes{0xE5}) {
                ASSERT_EQ(MBUS_LONG_FRAME_OK, tool_parse(answer).result) << hex(data);
            }
        }
        for (const Bytes& answer : answers(tool_short(0x5B, static_cast<uint8_t>(rng() % 2 ? 1 : 5))))
            ASSERT_EQ(MBUS_LONG_FRAME_OK, tool_parse(answer).result);
        // Clears the model's log so 20000 rounds do not pile it up.
        model.clearLog();
    }
}

// ---------------------------------------------------------------- the calendar

struct CalendarCase {
    sim::CivilTime t;
    int weekday;
    Bytes typeI;
};

class SimCalendar : public ::testing::TestWithParam<CalendarCase> {};

TEST_P(SimCalendar, RoundTripsAndEncodesTypeI)
{
    const CalendarCase& c = GetParam();
    const sim::CivilSeconds s = sim::civil_seconds(c.t);
    const sim::CivilTime back = sim::civil_time(s);
    EXPECT_EQ(c.t.year, back.year);
    EXPECT_EQ(c.t.month, back.month);
    EXPECT_EQ(c.t.day, back.day);
    EXPECT_EQ(c.t.hour, back.hour);
    EXPECT_EQ(c.t.minute, back.minute);
    EXPECT_EQ(c.t.second, back.second);
    EXPECT_EQ(c.weekday, sim::civil_weekday(s));
    const auto i = sim::date_time_type_i(s);
    EXPECT_EQ(c.typeI, Bytes(i.begin(), i.end()));
    sim::CivilSeconds decoded = 0;
    ASSERT_TRUE(sim::date_time_from_type_i(i.data(), &decoded));
    EXPECT_EQ(s, decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Dates, SimCalendar,
    ::testing::Values(CalendarCase{{2009, 6, 30, 14, 30, 0}, 2, from_hex("00 1E 4E 3E 16 00")},
                      CalendarCase{{2000, 1, 1, 0, 0, 0}, 6, from_hex("00 00 C0 01 01 00")},
                      CalendarCase{{2024, 2, 29, 23, 59, 59}, 4, from_hex("3B 3B 97 1D 32 00")},
                      CalendarCase{{2024, 5, 17, 8, 30, 1}, 5, from_hex("01 1E A8 11 35 00")},
                      CalendarCase{{2099, 12, 31, 12, 0, 0}, 4, from_hex("00 00 8C 7F CC 00")},
                      CalendarCase{{2127, 12, 31, 23, 0, 0}, 3, from_hex("00 00 77 FF FC 00")}));

TEST(SimCalendarDates, NonexistentDatesAreRefused)
{
    const sim::CivilTime bad[] = {{2023, 2, 29, 0, 0, 0}, {2024, 6, 31, 0, 0, 0}, {2024, 13, 1, 0, 0, 0},
                                  {2024, 0, 1, 0, 0, 0},  {2024, 1, 0, 0, 0, 0},  {2024, 1, 1, 24, 0, 0},
                                  {2024, 1, 1, 0, 60, 0}};
    for (const sim::CivilTime& t : bad)
        EXPECT_FALSE(sim::civil_valid(t)) << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":" << t.minute;
    // 2000 is divisible by 400, so its 29 February is valid, whereas 2023 has none.
    EXPECT_TRUE(sim::civil_valid({2000, 2, 29, 23, 59, 59}));
}

// ---------------------------------------------------------------- the Dongle's test commands

class SimDongleTest : public SimBus {
protected:
    Bytes request(uint8_t code, const Bytes& params)
    {
        // Every test command goes to the Dongle at FB: the CI and five header bytes, then the
        // command code and its parameters.
        return tool_long(0xFB, cat({from_hex("7A 00 00 00 00 0F"), {code}, params}));
    }
    Bytes answer_frame(const Bytes& r)
    {
        const std::vector<Bytes> got = answers(r);
        EXPECT_EQ(1u, got.size());
        // After a failed count, 23 zero bytes stand in so callers can still index the answer.
        return got.empty() ? Bytes(23, 0) : got[0];
    }
};

TEST_F(SimDongleTest, CarrierIsSwitchedOnAndOff)
{
    EXPECT_FALSE(model.carrierOn());
    expect_ack(request(0x14, {}));
    EXPECT_TRUE(model.carrierOn());
    expect_ack(request(0x15, {}));
    EXPECT_FALSE(model.carrierOn());
}

TEST_F(SimDongleTest, SavedNumbersComeBackInTheVersionAnswer)
{
    const Bytes numbers = cat(from_hex("48 57 30 30 30 30 30 31"), from_hex("53 4E 30 30 30 30 30 32"));
    expect_ack(request(0x13, numbers));
    const Bytes f = answer_frame(request(0x11, {}));
    ASSERT_EQ(MBUS_LONG_FRAME_OK, tool_parse(f).result);
    EXPECT_EQ(0x12, f[20]);
    // Seven fixed bytes then the 16 saved ones fill bytes 21..43; with the checksum and stop the
    // frame is 44+2=46 bytes.
    EXPECT_EQ(cat(Bytes{'K', 'O', 'B', '1', '0', '7', 'B'}, numbers), slice(f, 21, 44));
    EXPECT_EQ(44u + 2, f.size());
}

TEST_F(SimDongleTest, RadioNumbersAreKeptPerSlotAndForTheDongle)
{
    const Bytes numbers = Bytes(16, 0x33);
    // A leading slot byte stores the 16 numbers for slot 2 only; the Dongle's own entry under
    // SIM_RADIO_DIRECT must stay different.
    expect_ack(request(0x10, cat({{0x02}, numbers})));
    EXPECT_EQ(numbers, model.radioNumbers(2));
    EXPECT_NE(numbers, model.radioNumbers(SIM_RADIO_DIRECT));
    const Bytes slot = answer_frame(request(0x0F, {0x02}));
    EXPECT_EQ(0x0F, slot[20]);
    // The answer for a slot repeats the command code at byte 20, then the slot byte and its 16
    // numbers at 21..37.
    EXPECT_EQ(cat({{0x02}, numbers}), slice(slot, 21, 38));

    const Bytes own = Bytes(16, 0x44);
    // Without a slot byte the numbers become the Dongle's own. Its answer has no slot byte, so the
    // numbers sit at 21..36, and slot 2 keeps its own.
    expect_ack(request(0x10, own));
    const Bytes direct = answer_frame(request(0x0F, {}));
    EXPECT_EQ(own, slice(direct, 21, 37));
    EXPECT_EQ(numbers, model.radioNumbers(2));
}

} // namespace

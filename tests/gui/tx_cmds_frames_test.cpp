// The commands of the "Tx cmds" page, byte for byte as they reach a
// pseudo-terminal: plain frames as tables, encrypted ones decrypted here with
// the slot's key and compared whole, the plain image in the trace before them.
#include <gtest/gtest.h>

#include <cctype>
#include <ctime>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Frames.h"
#include "QuarnelTest.h"
#include "mbus.h"

namespace {

// A start in service mode on COM3.
const std::string kServiceIni = std::string("COM  3;\n") + QUARNEL_SERVICE_MARKER + "\n";

// Key A is every slot's default. Key B marks which slot supplied the key in the encrypted cases.
const char* const kKeyA = "000102030405060708090a0b0c0d0e0f";
const char* const kKeyB = "F0E1D2C3B4A5968778695A4B3C2D1E0F";

// Whether `record` is the present time of some second from `from` to `to`.
::testing::AssertionResult present_between(const Bytes& record, time_t from, time_t to)
{
    // Tries every second from `from` to `to` inclusive. A failure carries the record's hex.
    for (time_t t = from; t <= to; t++)
        if (present_record(t) == record)
            return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << hex(record) << "is not the present time";
}

void choose(FXListBox* list, const char* item)
{
    // findItem gives a negative index for a missing text. The fatal assertion returns only from
    // choose, so the case goes on and is reported failed at the end.
    const FXint at = list->findItem(item);
    ASSERT_GE(at, 0) << "no list item \"" << item << '"';
    list->setCurrentItem(at);
}

// Fills meter slot `s` with an address text, an options text and a key text. Only the exact
// options text "07" encrypts, as TxOptionsText shows.
void slot(Quarnel* w, int s, const char* address, const char* options, const char* key = kKeyA)
{
    w->meterMbusAddress[s]->setText(address);
    w->meterOptionsHex[s]->setText(options);
    w->meterKey[s]->setText(key);
}

class TxCmds : public PtyWindowTest {
protected:
    void SetUp() override
    {
        MBUS_reset_parser();
        // Opens a service-mode window connected to the fixture's pseudo-terminal as COM 3.
        connect_com3(kServiceIni);
        ASSERT_NE(nullptr, w->txCmdsTab);
        // Every slot away from the addresses the tests use, so none is found by chance.
        for (int s = 0; s < METER_SLOTS; s++)
            slot(w, s, "200", "80");
        // A command awaits nothing: the awaited request stays as it was.
        w->pendingRequest = PENDING_STATS;
        // A marker value that TearDown expects unchanged, just like PENDING_STATS.
        w->answerTicks = 7;
    }
    void TearDown() override
    {
        // `w` may be null if SetUp stopped early, and then there is nothing to check.
        if (w) {
            EXPECT_EQ(PENDING_STATS, w->pendingRequest);
            EXPECT_EQ(7, w->answerTicks);
        }
        PtyWindowTest::TearDown();
    }

    // The next `n` bytes the window wrote to the port.
    Bytes sent(size_t n) { return pty.readFromTool(1000, n); }
};

// ---------------------------------------------------------------- plain frames

struct PlainCase {
    std::string name;
    std::function<void(Quarnel*)> setup;
    FXSelector button;
    Bytes frame;
};

Bytes snd_ud(uint8_t a, const char* data)
{
    // A SND_UD long frame, with control 0x53, to address `a`, around the data bytes parsed from
    // the hex text.
    return long_frame(0x53, a, from_hex(data));
}

std::vector<PlainCase> plain_cases()
{
    // `address` gives a setup that only fills the Tx address. `with` fills it and then runs more
    // setup. Both capture the literal's pointer by value.
    auto address = [](const char* a) { return [a](Quarnel* w) { w->txAddressField->setText(a); }; };
    auto with = [](const char* a, std::function<void(Quarnel*)> more) {
        return [a, more](Quarnel* w) {
            w->txAddressField->setText(a);
            more(w);
        };
    };
    // Address texts wrap modulo 256, so 261 gives 05, and an empty text gives 00. A short frame's
    // checksum is control plus address, e.g. 5B + 05 = 60.
    std::vector<PlainCase> cases = {
        {"SndNkeTo254", address("254"), Quarnel::ID_TX_SND_NKE, from_hex("10 40 FE 3E 16")},
        {"SndNkeTo1", address("1"), Quarnel::ID_TX_SND_NKE, from_hex("10 40 01 41 16")},
        {"DataReqTo1", address("1"), Quarnel::ID_TX_DATA_REQ, from_hex("10 5B 01 5C 16")},
        {"AlarmReqTo1", address("1"), Quarnel::ID_TX_ALARM_REQ, from_hex("10 5A 01 5B 16")},
        {"DataReqTo261IsTo5", address("261"), Quarnel::ID_TX_DATA_REQ, from_hex("10 5B 05 60 16")},
        {"DataReqToEmptyIsTo0", address(""), Quarnel::ID_TX_DATA_REQ, from_hex("10 5B 00 5B 16")},
        {"ResetAppTo1", address("1"), Quarnel::ID_TX_RESET_APP, from_hex("68 03 03 68 53 01 50 A4 16")},
        {"ResetAppTo1NeverEncrypted", with("1", [](Quarnel* w) { slot(w, 0, "1", "07"); }),
         Quarnel::ID_TX_RESET_APP, from_hex("68 03 03 68 53 01 50 A4 16")},
        {"SndNkeNeverEncrypted", with("1", [](Quarnel* w) { slot(w, 0, "1", "07"); }), Quarnel::ID_TX_SND_NKE,
         from_hex("10 40 01 41 16")},
        {"AlarmRstAtStart", address("1"), Quarnel::ID_TX_ALARM_RST, snd_ud(1, "51 01 FD 97 04 00")},
        {"AlarmRstClearAll", with("1", [](Quarnel* w) {
             // These choices give the last two data bytes 07 FF, where the defaults give 04 00 as
             // in AlarmRstAtStart.
             choose(w->alarmResetTypeList, "7:RST alarm");
             choose(w->alarmBitList, "F:All");
         }), Quarnel::ID_TX_ALARM_RST, snd_ud(1, "51 01 FD 97 07 FF")},
        {"AlarmRstBitWithoutName", with("1", [](Quarnel* w) { choose(w->alarmBitList, "4:"); }),
         Quarnel::ID_TX_ALARM_RST, snd_ud(1, "51 01 FD 97 04 04")},
        {"AlarmRstMotorError", with("1", [](Quarnel* w) { choose(w->alarmBitList, "7:Motor err"); }),
         Quarnel::ID_TX_ALARM_RST, snd_ud(1, "51 01 FD 97 04 07")},
        // New address 7 for the meter at 5, checksum included, with a slot of that address that is not "07".
        {"NewAddr7To5", with("5", [](Quarnel* w) {
             // Slot 1 holds address 5 with options 0f, so the frame stays plain. Its checksum is
             // 53+05+51+01+7A+07 = 0x12B, whose low byte is 2B.
             slot(w, 1, "5", "0f");
             w->newAddressField->setText("7");
         }), Quarnel::ID_NEW_ADDR, from_hex("68 06 06 68 53 05 51 01 7A 07 2B 16")},
        {"NewAddr300IsModulo256", with("5", [](Quarnel* w) { w->newAddressField->setText("300"); }),
         Quarnel::ID_NEW_ADDR, snd_ud(5, "51 01 7A 2C")},
        {"NewAddrAtStart", address("5"), Quarnel::ID_NEW_ADDR, snd_ud(5, "51 01 7A 00")},
        {"NoSlotWithTheAddressGoesPlain", with("5", [](Quarnel* w) {
             // The encrypted slot is at address 6, so no slot matches address 5 and the frame
             // stays plain.
             slot(w, 2, "6", "07");
             w->newAddressField->setText("7");
         }), Quarnel::ID_NEW_ADDR, snd_ud(5, "51 01 7A 07")},
        {"FirstOfTwoSlotsDecidesPlain", with("5", [](Quarnel* w) {
             // Slot 0 at address 5 is plain and slot 2 at the same address is "07", yet the frame
             // stays plain, because the first matching slot decides.
             slot(w, 0, "5", "0f");
             slot(w, 2, "5", "07");
         }), Quarnel::ID_VALVE_CTRL, snd_ud(5, "51 01 FD 1F 00")},
        {"SelDevice16", with("1", [](Quarnel* w) { w->deviceField->setText("12345678622a0103"); }),
         Quarnel::ID_DEVICE, from_hex("68 0B 0B 68 53 01 52 78 56 34 12 2A 62 01 03 4A 16")},
        {"SelDevice8", with("1", [](Quarnel* w) { w->deviceField->setText("12345678"); }), Quarnel::ID_DEVICE,
         snd_ud(1, "52 78 56 34 12")},
        {"SelDeviceNonDigitsCount0", with("1", [](Quarnel* w) { w->deviceField->setText("abcdefgh"); }),
         Quarnel::ID_DEVICE, snd_ud(1, "52 00 EF CD AB")},
        {"SelDeviceUpperCase", with("1", [](Quarnel* w) { w->deviceField->setText("ABCDEF12"); }),
         Quarnel::ID_DEVICE, snd_ud(1, "52 12 EF CD AB")},
        {"SelDeviceNeverEncrypted", with("1", [](Quarnel* w) {
             // Even with an encrypted slot for address 1, the device selection goes plain.
             slot(w, 0, "1", "07");
             w->deviceField->setText("12345678");
         }), Quarnel::ID_DEVICE, snd_ud(1, "52 78 56 34 12")},
        {"BattDaysWrite365", with("1", [](Quarnel* w) { w->battDaysField->setText("365"); }), Quarnel::ID_BATT_DAYS,
         snd_ud(1, "51 8C 30 96 00 65 03 00 00")},
        {"BattDaysAdd12345678", with("1", [](Quarnel* w) {
             // Mode "1:Add" gives the byte 01. The digits follow as packed pairs, low pair first:
             // 12345678 gives 78 56 34 12, and 365 gives 65 03 00 00.
             choose(w->battDaysModeList, "1:Add");
             w->battDaysField->setText("12345678");
         }), Quarnel::ID_BATT_DAYS, snd_ud(1, "51 8C 30 96 01 78 56 34 12")},
        {"BattDaysTenDigitsTakesTheFirstEight", with("1", [](Quarnel* w) { w->battDaysField->setText("1234567890"); }),
         Quarnel::ID_BATT_DAYS, snd_ud(1, "51 8C 30 96 00 78 56 34 12")},
        {"BattDaysEmpty", address("1"), Quarnel::ID_BATT_DAYS, snd_ud(1, "51 8C 30 96 00 00 00 00 00")},
        {"DateTimeExample", with("1", [](Quarnel* w) { w->newTimeField->setText("30/06-09 14:30"); }),
         Quarnel::ID_TX_NEW_WATCH_SET, snd_ud(1, "51 06 6D 00 1E 0E 3E 16 00")},
        {"DateTimeShortText", with("1", [](Quarnel* w) { w->newTimeField->setText("1/1-15 0:0"); }),
         Quarnel::ID_TX_NEW_WATCH_SET, snd_ud(1, "51 06 6D 00 00 00 E1 11 00")},
        {"DateTimeOtherSeparators", with("1", [](Quarnel* w) { w->newTimeField->setText("30.06.09 14.30"); }),
         Quarnel::ID_TX_NEW_WATCH_SET, snd_ud(1, "51 06 6D 00 1E 0E 3E 16 00")},
        {"DateTimeDoubleSeparatorShifts", with("1", [](Quarnel* w) { w->newTimeField->setText("30//06-09 14:30"); }),
         Quarnel::ID_TX_NEW_WATCH_SET, snd_ud(1, "51 06 6D 00 0E 09 DE 00 00")},
        {"DateTimeEmpty", address("1"), Quarnel::ID_TX_NEW_WATCH_SET, snd_ud(1, "51 06 6D 00 00 00 00 00 00")},
        // Day 40, month 13, year 2009, 25:61: their low eight bits, the year ORed into day and month.
        {"DateTimeOutOfRangeLowBits", with("1", [](Quarnel* w) { w->newTimeField->setText("40/13-2009 25:61"); }),
         Quarnel::ID_TX_NEW_WATCH_SET, snd_ud(1, "51 06 6D 00 3D 19 28 BD 00")},
        // A sign is part of a number: its low eight bits are sent like any other.
        {"DateTimeNegativeYear", with("1", [](Quarnel* w) { w->newTimeField->setText("30/06 -09 14:30"); }),
         Quarnel::ID_TX_NEW_WATCH_SET, snd_ud(1, "51 06 6D 00 1E 0E FE E6 00")},
        {"DateTimeNegativeDayAndMonth", with("1", [](Quarnel* w) { w->newTimeField->setText("-1/-2-09 14:30"); }),
         Quarnel::ID_TX_NEW_WATCH_SET, snd_ud(1, "51 06 6D 00 1E 0E FF FE 00")},
        {"DateTimePlusSign", with("1", [](Quarnel* w) { w->newTimeField->setText("30/06 +09 14:30"); }),
         Quarnel::ID_TX_NEW_WATCH_SET, snd_ud(1, "51 06 6D 00 1E 0E 3E 16 00")},
        {"DateTimePlainIgnoresTheActualTime", with("1", [](Quarnel* w) {
             // The plain frame carries only the new time and does not use the actual-time field.
             w->actualTimeField->setText("24/12-06 18:30");
             w->newTimeField->setText("30/06-09 14:30");
         }), Quarnel::ID_TX_NEW_WATCH_SET, snd_ud(1, "51 06 6D 00 1E 0E 3E 16 00")},
    };
    // The data byte sent is the valve entry's index, 0 to 3.
    static const char* const valves[] = {"0:CloseValve", "1:Open Valve", "2:Wait f key", "3:Force open"};
    for (int v = 0; v < 4; v++)
        cases.push_back({std::string("Valve") + valves[v],
                         with("1", [v](Quarnel* w) { choose(w->valveList, valves[v]); }), Quarnel::ID_VALVE_CTRL,
                         long_frame(0x53, 1, {0x51, 0x01, 0xFD, 0x1F, static_cast<uint8_t>(v)})});
    // Each read-out list text, and the record bytes the frame carries after CI 51.
    static const char* const readouts[11][2] = {
        {"0:Vol Corr", "08 13"},   {"1:VolErrState", "38 13"},   {"2:Vol Stored", "48 13"},
        {"3:Unc volume", "08 93 3A"}, {"4:UncVolSto", "48 93 3A"}, {"5:Energy kWh", "08 06"},
        {"6:Valve pos", "88 40 FD 1A"}, {"7:M Cfg mask", "08 FD 67"}, {"8:Prod no", "08 78"},
        {"9:Days batt", "88 30 16"}, {"a:Date form 1", "08 6D"}};
    for (int r = 0; r < 11; r++)
        cases.push_back({std::string("ReadOut") + readouts[r][0], with("1", [r](Quarnel* w) { choose(w->readoutList, readouts[r][0]); }),
                         Quarnel::ID_READ_OUT, long_frame(0x53, 1, cat({{0x51}, from_hex(readouts[r][1])}))});
    return cases;
}

std::string case_name(const std::string& text)
{
    std::string out;
    // Only letters and digits are kept, since gtest parameter names allow no blanks or colons,
    // e.g. "ReadOut0:Vol Corr" becomes "ReadOut0VolCorr".
    for (char c : text)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += c;
    return out;
}

class TxPlainFrame : public TxCmds, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(TxPlainFrame, IsSentByteForByte)
{
    GetParam().setup(w);
    press(GetParam().button);
    EXPECT_EQ(hex(GetParam().frame), hex(sent(GetParam().frame.size())));
    // No further bytes follow the frame.
    EXPECT_TRUE(nothing_sent().empty());
    const std::vector<std::string> t = trace_messages(w);
    // The trace holds only the frame's own Tx lines.
    EXPECT_EQ(tx_lines(GetParam().frame), t) << "the frame alone is traced";
    EXPECT_EQ(FXString(COMM_BAR_WAIT_TEXT), w->commStatusBar->getStatusLine()->getNormalText());
    EXPECT_TRUE(boxes.boxes().empty()) << "odd input is sent as it is, without a word";
}

INSTANTIATE_TEST_SUITE_P(Commands, TxPlainFrame, ::testing::ValuesIn(plain_cases()),
                         [](const ::testing::TestParamInfo<PlainCase>& info) { return case_name(info.param.name); });

// ---------------------------------------------------------------- the present time

struct TimeDateCase {
    const char* options;
    bool typeF;
};

void PrintTo(const TimeDateCase& c, std::ostream* os)
{
    *os << "options \"" << (c.options ? c.options : "(no slot)") << '"';
}

class TxTimeDateSet : public TxCmds, public ::testing::WithParamInterface<TimeDateCase> {};

TEST_P(TxTimeDateSet, SendsThePresentTimeInTheSlotsFormat)
{
    w->txAddressField->setText("3");
    if (GetParam().options)
        slot(w, 1, "3", GetParam().options);
    const time_t before = time(nullptr);
    press(Quarnel::ID_TX_WATCH_SET);
    const time_t after = time(nullptr);

    const size_t records = GetParam().typeF ? 6 : 8;
    const Bytes f = sent(6 + 1 + records + 2);
    ASSERT_TRUE(well_formed(f));
    ASSERT_EQ(6 + 1 + records + 2, f.size());
    // Bytes 4 to 6 are control 53, address 03 and CI 51.
    EXPECT_EQ(from_hex("53 03 51"), slice(f, 4, 7));
    Bytes typeI;
    // Tries each second of the press and builds the type F form where the case needs it: 04 6D,
    // then r[3], r[4] with the top three bits cleared, r[5] and r[6].
    for (time_t t = before; t <= after && typeI.empty(); t++) {
        const Bytes r = present_record(t);
        // Type F: 04 6D minute hour day month, the hour without its upper bits.
        const Bytes expected = GetParam().typeF ? Bytes{0x04, 0x6D, r[3], static_cast<uint8_t>(r[4] & 0x1F), r[5], r[6]}
                                                : r;
        if (slice(f, 7, 7 + records) == expected)
            typeI = r;
    }
    EXPECT_FALSE(typeI.empty()) << hex(slice(f, 7, 7 + records)) << "is not the present time";
}

INSTANTIATE_TEST_SUITE_P(Slots, TxTimeDateSet,
                         ::testing::Values(TimeDateCase{nullptr, false}, TimeDateCase{"0f", false},
                                           TimeDateCase{"2f", true}, TimeDateCase{"2F", true},
                                           TimeDateCase{"80", false},
                                           // Only the exact text "07" encrypts.
                                           TimeDateCase{" 07", false}, TimeDateCase{"07 ", false}));

// ---------------------------------------------------------------- encrypted frames

struct EncryptedCase {
    const char* name;
    std::function<void(Quarnel*)> setup;
    FXSelector button;
    uint8_t address;
    const char* key;
    Bytes head;    // offsets 0 to 4
    Bytes first;   // offsets 5 to 12; empty: the present time
    Bytes records; // offsets 13 to 20; empty: the present time again
};

std::vector<EncryptedCase> encrypted_cases()
{
    // Meter 2 holds address 5 with the options "07" and key A.
    auto at5 = [](std::function<void(Quarnel*)> more) {
        return [more](Quarnel* w) {
            w->txAddressField->setText("5");
            slot(w, 1, "5", "07", kKeyA);
            more(w);
        };
    };
    // The valve and read-out cases expect the second head, and the others the first.
    const Bytes head = from_hex("5A 00 00 10 04");
    const Bytes testHead = from_hex("5A 02 FD 10 04");
    return {
        {"NewAddr7", at5([](Quarnel* w) { w->newAddressField->setText("7"); }), Quarnel::ID_NEW_ADDR, 5, kKeyA, head,
         {}, from_hex("01 7A 07 2F 2F 2F 2F 2F")},
        {"ValveWaitForKey", at5([](Quarnel* w) { choose(w->valveList, "2:Wait f key"); }), Quarnel::ID_VALVE_CTRL, 5,
         kKeyA, testHead, {}, from_hex("01 FD 1F 02 2F 2F 2F 2F")},
        {"ReadOutValve", at5([](Quarnel* w) { choose(w->readoutList, "6:Valve pos"); }), Quarnel::ID_READ_OUT, 5,
         kKeyA, testHead, {}, from_hex("88 40 FD 1A 2F 2F 2F 2F")},
        {"ReadOutUncorrected", at5([](Quarnel* w) { choose(w->readoutList, "3:Unc volume"); }), Quarnel::ID_READ_OUT,
         5, kKeyA, testHead, {}, from_hex("08 93 3A 2F 2F 2F 2F 2F")},
        {"ReadOutVolume", at5([](Quarnel*) {}), Quarnel::ID_READ_OUT, 5, kKeyA, testHead, {},
         from_hex("08 13 2F 2F 2F 2F 2F 2F")},
        {"AlarmRst", at5([](Quarnel* w) {
             choose(w->alarmResetTypeList, "7:RST alarm");
             choose(w->alarmBitList, "1:Batt low");
         }), Quarnel::ID_TX_ALARM_RST, 5, kKeyA, head, {}, from_hex("01 FD 97 07 01 2F 2F 2F")},
        {"BattDaysNoFillers", at5([](Quarnel* w) { w->battDaysField->setText("365"); }), Quarnel::ID_BATT_DAYS, 5,
         kKeyA, head, {}, from_hex("8C 30 96 00 65 03 00 00")},
        {"SetDateTimeTypedTimes", at5([](Quarnel* w) {
             w->actualTimeField->setText("24/12-06 18:30");
             w->newTimeField->setText("30/06-09 14:30");
         }), Quarnel::ID_TX_NEW_WATCH_SET, 5, kKeyA, head, from_hex("06 6D 00 1E 12 D8 0C 00"),
         from_hex("06 6D 00 1E 0E 3E 16 00")},
        {"SetDateTimeNegativeYears", at5([](Quarnel* w) {
             w->actualTimeField->setText("24/12 -06 18:30");
             w->newTimeField->setText("30/06 -09 14:30");
         }), Quarnel::ID_TX_NEW_WATCH_SET, 5, kKeyA, head, from_hex("06 6D 00 1E 12 58 FC 00"),
         from_hex("06 6D 00 1E 0E FE E6 00")},
        {"TimeDateSetTwoReadings", at5([](Quarnel*) {}), Quarnel::ID_TX_WATCH_SET, 5, kKeyA, head, {}, {}},
        {"AddressZeroMatchesAnEmptySlot", [](Quarnel* w) {
             // An empty address text and an empty slot address both count as 0, so the slot
             // matches and its key B is used.
             w->txAddressField->setText("");
             slot(w, 2, "", "07", kKeyB);
             choose(w->valveList, "1:Open Valve");
         }, Quarnel::ID_VALVE_CTRL, 0, kKeyB, testHead, {}, from_hex("01 FD 1F 01 2F 2F 2F 2F")},
        {"FirstOfTwoEncryptedSlotsGivesTheKey", [](Quarnel* w) {
             w->txAddressField->setText("9");
             // Both slots encrypt address 9. The first, slot 0, supplies key B, and slot 3's key A
             // is not used.
             slot(w, 0, "9", "07", kKeyB);
             slot(w, 3, "9", "07", kKeyA);
         }, Quarnel::ID_VALVE_CTRL, 9, kKeyB, testHead, {}, from_hex("01 FD 1F 00 2F 2F 2F 2F")},
        {"Slot256IsAddress0", [](Quarnel* w) {
             w->txAddressField->setText("0");
             // Slot address 256 wraps to 0 and matches the Tx address "0".
             slot(w, 3, "256", "07", kKeyB);
         }, Quarnel::ID_NEW_ADDR, 0, kKeyB, head, {}, from_hex("01 7A 00 2F 2F 2F 2F 2F")},
    };
}

class TxEncryptedFrame : public TxCmds, public ::testing::WithParamInterface<EncryptedCase> {};

TEST_P(TxEncryptedFrame, IsOneBlockUnderTheSlotsKey)
{
    const EncryptedCase& c = GetParam();
    c.setup(w);
    const time_t before = time(nullptr);
    press(c.button);
    const time_t after = time(nullptr);

    // 29 bytes: an 11-byte head (68 17 17 68 53 A and five head bytes), 16 bytes of cipher text,
    // checksum and stop. 0x17 = 23 counts control, address, the head bytes and the block.
    const Bytes f = sent(29);
    ASSERT_TRUE(well_formed(f));
    ASSERT_EQ(29u, f.size());
    EXPECT_EQ(cat({{0x68, 0x17, 0x17, 0x68, 0x53, c.address}, c.head}), slice(f, 0, 11));
    // Bytes 11 to 26, decrypted with the case's key. The plain bytes 0 to 7 hold the first record
    // and bytes 8 to 15 the command records.
    const Bytes plain = cbc_decrypt(from_hex(c.key), slice(f, 11, 27));
    // An empty expectation means the record must be the present time of some second during the
    // press.
    if (c.first.empty())
        EXPECT_TRUE(present_between(slice(plain, 0, 8), before, after));
    else
        EXPECT_EQ(hex(c.first), hex(slice(plain, 0, 8)));
    if (c.records.empty())
        EXPECT_TRUE(present_between(slice(plain, 8, 16), before, after));
    else
        EXPECT_EQ(hex(c.records), hex(slice(plain, 8, 16)));
    EXPECT_TRUE(nothing_sent().empty());

    // The trace: the frame as it would look unencrypted, then the note, then the frame sent.
    const Bytes image = cat({{0x68, 0x17, 0x17, 0x68, 0x53, c.address}, c.head, plain});
    std::vector<std::string> expected = tx_lines(image);
    expected.push_back("Encrypted:");
    // After the note, the encrypted frame as it was sent.
    for (const std::string& line : tx_lines(f))
        expected.push_back(line);
    EXPECT_EQ(expected, trace_messages(w));
}

INSTANTIATE_TEST_SUITE_P(Commands, TxEncryptedFrame, ::testing::ValuesIn(encrypted_cases()),
                         [](const ::testing::TestParamInfo<EncryptedCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the slot's options text

// A command is encrypted only when the slot's options text is "07" exactly:
// blanks or another way of writing seven leave it plain.
struct OptionsTextCase {
    const char* name;
    const char* options;
    bool encrypted;
};

void PrintTo(const OptionsTextCase& c, std::ostream* os)
{
    *os << "options \"" << c.options << '"';
}

class TxOptionsText : public TxCmds, public ::testing::WithParamInterface<OptionsTextCase> {};

TEST_P(TxOptionsText, OnlyTheExactText07Encrypts)
{
    w->txAddressField->setText("5");
    w->newAddressField->setText("7");
    slot(w, 1, "5", GetParam().options);
    press(Quarnel::ID_NEW_ADDR);
    if (GetParam().encrypted) {
        const Bytes f = sent(29);
        ASSERT_TRUE(well_formed(f));
        // Only the command records are checked here: plain bytes 8 to 15 under key A.
        EXPECT_EQ(from_hex("68 17 17 68 53 05 5A 00 00 10 04"), slice(f, 0, 11));
        EXPECT_EQ(from_hex("01 7A 07 2F 2F 2F 2F 2F"), slice(cbc_decrypt(from_hex(kKeyA), slice(f, 11, 27)), 8, 16));
    } else {
        // Every text other than "07" sends the plain SND_UD with the new address.
        const Bytes plain = snd_ud(5, "51 01 7A 07");
        EXPECT_EQ(hex(plain), hex(sent(plain.size())));
        EXPECT_EQ(tx_lines(plain), trace_messages(w));
    }
    EXPECT_TRUE(nothing_sent().empty());
}

INSTANTIATE_TEST_SUITE_P(Texts, TxOptionsText,
                         ::testing::Values(OptionsTextCase{"Exact", "07", true},
                                           OptionsTextCase{"LeadingBlank", " 07", false},
                                           OptionsTextCase{"TrailingBlank", "07 ", false},
                                           OptionsTextCase{"BlanksAround", " 07 ", false},
                                           OptionsTextCase{"OneDigit", "7", false},
                                           OptionsTextCase{"ThreeDigits", "007", false},
                                           OptionsTextCase{"HexPrefix", "0x07", false}),
                         [](const ::testing::TestParamInfo<OptionsTextCase>& info) {
                             return std::string(info.param.name);
                         });

// "Set Date/Time" sends the typed time as type I whatever the slot's
// options; only "Time/Date Set" turns to type F for options 2f.
class TxTypedDateTime : public TxCmds, public ::testing::WithParamInterface<const char*> {};

TEST_P(TxTypedDateTime, IsTypeIWhateverTheSlotsOptions)
{
    w->txAddressField->setText("3");
    slot(w, 1, "3", GetParam());
    w->newTimeField->setText("30/06-09 14:30");
    press(Quarnel::ID_TX_NEW_WATCH_SET);
    const Bytes frame = snd_ud(3, "51 06 6D 00 1E 0E 3E 16 00");
    EXPECT_EQ(hex(frame), hex(sent(frame.size())));
    EXPECT_TRUE(nothing_sent().empty());
}

INSTANTIATE_TEST_SUITE_P(Options, TxTypedDateTime, ::testing::Values("2f", "2F", "0f", "80"));

// ---------------------------------------------------------------- refused input

struct DeviceBoxCase {
    const char* name;
    std::string text;
    const char* box;
};

class TxDeviceLength : public TxCmds, public ::testing::WithParamInterface<DeviceBoxCase> {};

TEST_P(TxDeviceLength, IsRefusedWithABoxAndNothingSent)
{
    w->deviceField->setText(GetParam().text.c_str());
    press(Quarnel::ID_DEVICE);
    // Exactly one box, captioned with the application title, and neither a frame nor a trace line.
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ(app_title, boxes.boxes()[0].caption);
    EXPECT_EQ(GetParam().box, boxes.boxes()[0].text);
    EXPECT_TRUE(nothing_sent().empty());
    EXPECT_TRUE(trace_messages(w).empty());
}

INSTANTIATE_TEST_SUITE_P(Texts, TxDeviceLength,
                         ::testing::Values(DeviceBoxCase{"Seven", "1234567", "Input must be 8 or 16 char. Length=7"},
                                           DeviceBoxCase{"Empty", "", "Input must be 8 or 16 char. Length=0"},
                                           DeviceBoxCase{"Nine", "123456789", "Input must be 8 or 16 char. Length=9"},
                                           DeviceBoxCase{"Seventeen", "12345678622a01030",
                                                         "Input must be 8 or 16 char. Length=17"}),
                         [](const ::testing::TestParamInfo<DeviceBoxCase>& info) { return std::string(info.param.name); });

TEST_F(TxCmds, AReadOutSelectionPastTheTableSendsNothing)
{
    // The read-out table has entries 0 to 10, so 11 and 255 are both past its end.
    w->atst_read_out(11, 1);
    w->atst_read_out(255, 1);
    EXPECT_TRUE(nothing_sent().empty());
    EXPECT_TRUE(trace_messages(w).empty());
}

TEST_F(TxCmds, ACommandResetsTheParserAndDropsAHalfReceivedAnswer)
{
    // A long-frame start with length 0x10 and three body bytes, which leaves the parser in the
    // middle of a frame.
    const Bytes half = from_hex("68 10 10 68 08 01 72");
    for (uint8_t b : half)
        MBUS_parse_byte(b);
    ASSERT_NE(MBUS_PARSER_IDLE, MBUS_parser_state);
    press(Quarnel::ID_TX_SND_NKE);
    // Pressing the command must return the parser to idle with its message pointer at 0 before the
    // five-byte SND_NKE goes out.
    EXPECT_EQ(MBUS_PARSER_IDLE, MBUS_parser_state);
    EXPECT_EQ(0, MBUS_parser_message_pointer);
    EXPECT_EQ(5u, sent(5).size());
}

} // namespace

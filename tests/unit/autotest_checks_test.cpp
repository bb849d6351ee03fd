// The checks the auto test makes of a meter's answer: where the valve record
// stands, whether the clock shows the test date or the present time, and
// whether the REQ_UD2 test's date changed. Frames are built here with their
// records placed by hand; no check may read a byte the frame does not hold.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "AutoTestRun.h"
#include "Autotest.h"
#include "Frames.h"

namespace {

const Bytes kValve0 = from_hex("89 40 FD 1A 00");
const Bytes kTestDate = from_hex("06 6D 19 1E 12 D8 0C 00"); // 24/12/2006 18:30:25

// A frame of exactly `l` for L: filler records (0x2F) around `records`
// placed at frame index `at`.
Bytes frame_with_l(uint8_t l, size_t at, const Bytes& records)
{
    Bytes data(l - 2u, 0x2F);
    data[0] = 0x72;
    for (size_t i = 0; i < records.size(); i++)
        data.at(at - 6 + i) = records[i];
    return long_frame(0x08, 0x01, data);
}

// ---------------------------------------------------------------- find_valve_data

struct ValveCase {
    const char* name;
    Bytes frame;
    size_t length; // bytes received: the frame's own size unless smaller
    int found;
};

void PrintTo(const ValveCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<ValveCase> valve_cases()
{
    const Bytes plain = rsp_ud(1, 0x07, cat(date_time_record(2024, 5, 17, 8, 30, 0), kValve0));
    const Bytes early89 = rsp_ud(1, 0x07, cat({from_hex("89 41 FD 1A 02 89 40 FD 1B 02"), kValve0}));
    const Bytes l253 = frame_with_l(253, 253 - 1, kValve0);
    const Bytes l254 = frame_with_l(254, 254 - 1, kValve0);
    const Bytes l255 = frame_with_l(255, 255 - 1, kValve0);
    const Bytes l255early = frame_with_l(255, 19, kValve0);
    const Bytes cut = rsp_ud(1, 0x07, cat(date_time_record(2024, 5, 17, 8, 30, 0), kValve0));
    const Bytes inHeader = long_frame(0x08, 0x01, from_hex("72 89 40 FD 1A 00 00 00 01 07 01 00 00 00 2F 2F"));
    return {
        {"BehindTheDateRecord", plain, plain.size(), 27},
        {"AtTheFirstRecordByte", rsp_ud(1, 0x07, kValve0), 0, 19},
        // Each 0x89 that does not begin the pattern is passed by.
        {"BehindTwoLookalikes", early89, early89.size(), 29},
        {"None", rsp_ud(1, 0x07, date_time_record(2024, 5, 17, 8, 30, 0)), 0, ATST_NOT_FOUND},
        {"OnlyInTheHeader", inHeader, inHeader.size(), ATST_NOT_FOUND},
        // The last place a record fits, whatever L is.
        {"L253AtTheEnd", l253, l253.size(), 252},
        {"L254AtTheEnd", l254, l254.size(), 253},
        {"L255AtTheEnd", l255, l255.size(), 254},
        {"L255AtTheStart", l255early, l255early.size(), 19},
        // Received bytes end the search, whatever L promises.
        {"StateByteNotReceived", cut, 31, ATST_NOT_FOUND},
        {"StateByteJustReceived", cut, 32, 27},
        {"ShorterThanTheHeader", rsp_ud(1, 0x07, kValve0), 12, ATST_NOT_FOUND},
        {"EmptyFrame", Bytes{}, 0, ATST_NOT_FOUND},
    };
}

class FindValveData : public ::testing::TestWithParam<ValveCase> {};

TEST_P(FindValveData, FindsTheFirstWholeRecord)
{
    const ValveCase& c = GetParam();
    const size_t length = c.length ? c.length : c.frame.size();
    // Only the bytes received count: behind them the buffer holds valve
    // records that a search past the end would find.
    Bytes buffer(c.frame.begin(), c.frame.begin() + static_cast<long>(length));
    while (buffer.size() < 320)
        buffer.insert(buffer.end(), kValve0.begin(), kValve0.end());
    const int at = find_valve_data(buffer.data(), static_cast<uint16_t>(length));
    EXPECT_EQ(c.found, at);
    if (at >= 0) {
        EXPECT_EQ(kValve0, slice(buffer, static_cast<size_t>(at), static_cast<size_t>(at) + 5));
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, FindValveData, ::testing::ValuesIn(valve_cases()),
                         [](const ::testing::TestParamInfo<ValveCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- the clock checks

struct tm local_tm(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t;
    std::memset(&t, 0, sizeof(t));
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

struct ClockCase {
    const char* name;
    Bytes records;
    uint8_t fixed;
    struct tm now;
    bool shown;
};

void PrintTo(const ClockCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<ClockCase> clock_cases()
{
    const struct tm anyTime = local_tm(2024, 5, 17, 8, 30, 0);
    const struct tm beforeMidnight = local_tm(2024, 12, 31, 23, 59, 59);
    const struct tm newYear = local_tm(2025, 1, 1, 0, 0, 0);
    const struct tm eighthYear = local_tm(2024, 1, 1, 0, 0, 5); // year 24: the month byte's year bits step
    return {
        {"TestDate", kTestDate, 1, anyTime, true},
        {"TestDateMinutesAndSecondsIgnored", from_hex("06 6D 0A 23 12 D8 0C 00"), 1, anyTime, true},
        {"TestDateAnHourEarly", from_hex("06 6D 19 1E 11 D8 0C 00"), 1, anyTime, false},
        {"TestDateWithAWeekday", from_hex("06 6D 19 1E F2 D8 0C 00"), 1, anyTime, false},
        {"TestDateLastByteSet", from_hex("06 6D 19 1E 12 D8 0C 01"), 1, anyTime, false},
        {"TestDateNotFirst", cat(date_time_record(2024, 5, 17, 8, 30, 0), kTestDate), 1, anyTime, true},
        {"TestDateInTypeF", from_hex("04 6D 1E 12 D8 0C"), 1, anyTime, false},
        {"NoDate", kValve0, 1, anyTime, false},
        {"PresentTime", date_time_record(2024, 5, 17, 8, 59, 59), 0, anyTime, true},
        {"PresentTimeNextHour", date_time_record(2024, 5, 17, 9, 0, 0), 0, anyTime, false},
        {"PresentTimeIsNotTheTestDate", kTestDate, 0, anyTime, false},
        {"TestDateIsNotThePresentTime", date_time_record(2024, 5, 17, 8, 30, 0), 1, anyTime, false},
        {"BeforeMidnight", date_time_record(2024, 12, 31, 23, 0, 0), 0, beforeMidnight, true},
        {"BeforeMidnightMeterAlreadyInTheNewYear", date_time_record(2025, 1, 1, 0, 0, 1), 0, beforeMidnight, false},
        {"NewYear", date_time_record(2025, 1, 1, 0, 0, 30), 0, newYear, true},
        {"NewYearMeterStillInTheOld", date_time_record(2024, 12, 31, 23, 59, 59), 0, newYear, false},
        {"NewYearMeterAYearBehind", date_time_record(2024, 1, 1, 0, 0, 0), 0, newYear, false},
        {"EighthYear", date_time_record(2024, 1, 1, 0, 0, 0), 0, eighthYear, true},
        {"EighthYearMeterInTheSeventh", date_time_record(2023, 1, 1, 0, 0, 0), 0, eighthYear, false},
        {"YearTwoThousand", date_time_record(2000, 1, 1, 0, 0, 0), 0, local_tm(2000, 1, 1, 0, 30, 0), true},
        {"PresentTimeWithAWeekday", from_hex("06 6D 00 1E A8 11 35 00"), 0, anyTime, false},
        {"PresentTimeAfterOtherRecords", cat({kValve0, from_hex("0C 13 45 23 01 00"),
                                              date_time_record(2024, 5, 17, 8, 1, 2)}),
         0, anyTime, true},
    };
}

class DateTimeShown : public ::testing::TestWithParam<ClockCase> {};

TEST_P(DateTimeShown, ComparesHourDayMonthAndTheLastByte)
{
    const ClockCase& c = GetParam();
    const Bytes frame = rsp_ud(1, 0x07, c.records);
    EXPECT_EQ(c.shown, date_time_shown(frame.data(), static_cast<uint16_t>(frame.size()), c.fixed, c.now));
}

INSTANTIATE_TEST_SUITE_P(Records, DateTimeShown, ::testing::ValuesIn(clock_cases()),
                         [](const ::testing::TestParamInfo<ClockCase>& i) { return std::string(i.param.name); });

TEST(DateTimeShownBounds, ARecordCutByTheFrameEndIsNotRead)
{
    const Bytes frame = rsp_ud(1, 0x07, kTestDate);
    // The record ends at byte 26: received whole with 27 bytes, cut with 26
    // (the buffer still holding the last byte).
    EXPECT_TRUE(date_time_shown(frame.data(), 27, 1, local_tm(2024, 5, 17, 8, 30, 0)));
    EXPECT_FALSE(date_time_shown(frame.data(), 26, 1, local_tm(2024, 5, 17, 8, 30, 0)));
}

// ---------------------------------------------------------------- the REQ_UD2 test's check

// The counters are the program run's; each test starts from a fresh run.
class CheckDateTime : public ::testing::Test {
protected:
    AutoTestRun run;

    static bool check(const Bytes& frame)
    {
        return check_date_time(frame.data(), static_cast<uint16_t>(frame.size()));
    }
    static Bytes kept() { return Bytes(DateTimeRequd2Packages, DateTimeRequd2Packages + ATST_DATE_TIME_SIZE); }
    static Bytes answer(int second) { return rsp_ud(1, 0x07, date_time_record(2024, 5, 17, 8, 30, second)); }
};

TEST_F(CheckDateTime, FirstAnswerSetsTheReferenceWithoutCounting)
{
    EXPECT_TRUE(check(answer(5)));
    EXPECT_EQ(slice(date_time_record(2024, 5, 17, 8, 30, 5), 2, 8), kept());
    EXPECT_EQ(0, RxRequd2Packages);
    // Again while nothing was requested: a new reference, still not counted.
    EXPECT_TRUE(check(answer(5)));
    EXPECT_EQ(0, RxRequd2Packages);
}

TEST_F(CheckDateTime, ChangedDatesCountUnchangedDoNot)
{
    ASSERT_TRUE(check(answer(5)));
    struct Step {
        int second;
        bool changed;
        int received;
    };
    const Step steps[] = {{6, true, 1}, {6, false, 1}, {6, false, 1}, {7, true, 2}, {5, true, 3}};
    for (const Step& s : steps) {
        TxRequd2Packages++;
        EXPECT_EQ(s.changed, check(answer(s.second))) << s.second;
        EXPECT_EQ(s.received, RxRequd2Packages) << s.second;
        EXPECT_EQ(slice(date_time_record(2024, 5, 17, 8, 30, s.second), 2, 8), kept());
    }
}

TEST_F(CheckDateTime, SecondRecordThatDiffersCounts)
{
    ASSERT_TRUE(check(answer(5)));
    TxRequd2Packages = 1;
    const Bytes two =
        rsp_ud(1, 0x07, cat(date_time_record(2024, 5, 17, 8, 30, 5), date_time_record(2024, 5, 17, 9, 0, 0)));
    EXPECT_TRUE(check(two));
    EXPECT_EQ(1, RxRequd2Packages);
    EXPECT_EQ(slice(date_time_record(2024, 5, 17, 9, 0, 0), 2, 8), kept());
}

TEST_F(CheckDateTime, DongleAnswerNeverCounts)
{
    const Bytes dongle = rsp_ud(0xFB, 0x0E, date_time_record(2024, 5, 17, 8, 30, 5));
    EXPECT_FALSE(check(dongle));
    EXPECT_EQ(Bytes(6, 0), kept());
    ASSERT_TRUE(check(answer(1)));
    TxRequd2Packages = 1;
    EXPECT_FALSE(check(dongle));
    EXPECT_EQ(0, RxRequd2Packages);
}

TEST_F(CheckDateTime, AnswerWithoutADateIsUnchanged)
{
    ASSERT_TRUE(check(answer(5)));
    TxRequd2Packages = 1;
    EXPECT_FALSE(check(rsp_ud(1, 0x07, kValve0)));
    EXPECT_FALSE(check(rsp_ud(1, 0x07, from_hex("04 6D 1E 12 D8 0C"))));
    EXPECT_EQ(0, RxRequd2Packages);
}

TEST_F(CheckDateTime, RecordCutByTheFrameEndIsNotRead)
{
    ASSERT_TRUE(check(answer(5)));
    TxRequd2Packages = 1;
    const Bytes changed = answer(9);
    // 06 6D at bytes 19 and 20, its value to byte 26.
    EXPECT_FALSE(check_date_time(changed.data(), 26));
    EXPECT_EQ(0, RxRequd2Packages);
    EXPECT_TRUE(check_date_time(changed.data(), 27));
    EXPECT_EQ(1, RxRequd2Packages);
}

} // namespace

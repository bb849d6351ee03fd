/*
 * Checks the tool's helper functions case by case: hex digits and hex strings, date and time
 * records, splitting UTC seconds, manufacturer and medium texts, the meter ID filter, the line
 * printed for a forwarded telegram, and the AES wrappers that take their key and IV as hex text.
 * Most tests fill the output buffer with a marker byte before the call and check it afterwards, so
 * a write past the stated size shows up. The date tests set TZ and call tzset before each
 * conversion, and their fixture puts the caller's TZ back afterwards. The cipher wrappers are
 * checked against known AES answers and against one another.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "Bytes.h"
#include "utilityfunctions.h"

namespace {

// ---------------------------------------------------------------- hex text

TEST(HexText, DigitValues)
{
    const std::string digits = "0123456789ABCDEF";
    const std::string lower = "0123456789abcdef";
    for (int v = 0; v < 16; ++v) {
        EXPECT_EQ(v, valtohex(digits[v])) << digits[v];
        EXPECT_EQ(v, valtohex(lower[v])) << lower[v];
    }
    // Each character sits right beside a digit range ('/' and ':' around 0 to 9, '@' and 'G'
    // around A to F, '`' and 'g' around a to f), so a range test off by one would give a nonzero
    // value; every one of them must give 0.
    for (char c : std::string("Gg/:@`[{ *\x7f")) {
        EXPECT_EQ(0, valtohex(c)) << static_cast<int>(c);
    }
}

struct HexCase {
    const char* text;
    std::vector<uint8_t> expected;
};

TEST(HexText, ConvertsPairsOfDigits)
{
    // convertStringToHex returns the count of bytes written: an odd last digit is dropped ("0F1"
    // gives one byte), and a non-hex character counts as 0, so "zz" gives 0x00 and "G1*F" gives 01
    // 0F.
    const HexCase cases[] = {
        {"0F1", {0x0F}},
        {"zz", {0x00}},
        {"aB", {0xAB}},
        {"", {}},
        {"7", {}},
        {"00112233aAbBcCdDeEfF", {0x00, 0x11, 0x22, 0x33, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
        {"G1*F", {0x01, 0x0F}},
    };
    for (const HexCase& c : cases) {
        uint8_t out[16];
        memset(out, 0x5A, sizeof out);
        const int n = convertStringToHex(c.text, out, sizeof out);
        ASSERT_EQ(static_cast<int>(c.expected.size()), n) << c.text;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(c.expected[i], out[i]) << c.text << " byte " << i;
        }
        // The byte right after the last expected one must still hold the 0x5A fill.
        EXPECT_EQ(0x5A, out[c.expected.size()]) << c.text << ": wrote past its digits";
    }
}

TEST(HexText, NeverWritesPastCapacity)
{
    const char* text = "000102030405060708090a0b0c0d0e0f1011121314"; // 42 digits
    uint8_t out[17];
    memset(out, 0xEE, sizeof out);
    // 42 digits would make 21 bytes, but capacity 16 stops the conversion after 0x00 to 0x0F and
    // leaves out[16] untouched.
    EXPECT_EQ(16, convertStringToHex(text, out, 16));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(i, out[i]);
    }
    EXPECT_EQ(0xEE, out[16]);

    EXPECT_EQ(0, convertStringToHex(text, out, 0));
    // With capacity 0 nothing is written, so out[0] still holds the 0x00 from the call above.
    EXPECT_EQ(0x00, out[0]);
}

// ---------------------------------------------------------- date and time

// Local time is what the meters get, so the zone is pinned for each test.
class DateTimeRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The string getenv returns may not outlive a later setenv, so its value is copied into
        // savedTz_.
        const char* tz = getenv("TZ");
        hadTz_ = tz != nullptr;
        if (hadTz_) {
            savedTz_ = tz;
        }
    }
    void TearDown() override
    {
        if (hadTz_) {
            setenv("TZ", savedTz_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        // tzset makes the C library read TZ again, so later local-time conversions use the
        // restored zone.
        tzset();
    }
    static void use_zone(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }
    static time_t utc(int year, int month, int day, int hour, int minute, int second)
    {
        struct tm t {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        // timegm reads the fields as UTC whatever TZ holds, so each case names a fixed instant.
        return timegm(&t);
    }

private:
    bool hadTz_ = false;
    std::string savedTz_;
};

TEST_F(DateTimeRecord, FillsTypeIRecordFromLocalTime)
{
    struct Case {
        const char* zone;
        time_t when;
        uint8_t expected[8];
    };
    // Bytes 2 to 4 are seconds, minutes and hours, so 23:59:58 gives 0x3A, 0x3B and 0x17, and
    // bytes 5 and 6 carry the date. POSIX TZ offsets count westward as positive, so "UTC-2" is two
    // hours ahead: the hour becomes 0x01 and both date bytes change.
    const Case cases[] = {
        {"UTC", utc(2026, 12, 31, 23, 59, 58), {0x06, 0x6D, 0x3A, 0x3B, 0x17, 0x5F, 0x3C, 0x00}},
        {"UTC", utc(2029, 11, 15, 14, 45, 30), {0x06, 0x6D, 0x1E, 0x2D, 0x0E, 0xAF, 0x3B, 0x00}},
        {"UTC", utc(2000, 1, 1, 0, 0, 0), {0x06, 0x6D, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00}},
        // Two hours east of UTC: the new year has begun locally.
        {"UTC-2", utc(2026, 12, 31, 23, 59, 58), {0x06, 0x6D, 0x3A, 0x3B, 0x01, 0x61, 0x31, 0x00}},
    };
    for (const Case& c : cases) {
        use_zone(c.zone);
        uint8_t record[9];
        memset(record, 0xEE, sizeof record);
        set_date_time_record(record, c.when);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(c.expected[i], record[i]) << c.zone << " byte " << i;
        }
        // The ninth byte keeps its 0xEE, so exactly eight bytes are written.
        EXPECT_EQ(0xEE, record[8]);
    }
}

TEST_F(DateTimeRecord, ActualDateTimeUsesTheClock)
{
    use_zone("UTC");
    uint8_t record[8];
    uint8_t before[8];
    uint8_t after[8];
    // Retry around a second boundary so the clock reads bracket the call.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // before and after come from time() just around set_actual_date_time; when they match, the
        // call read that same second, and the loop stops.
        set_date_time_record(before, time(nullptr));
        set_actual_date_time(record);
        set_date_time_record(after, time(nullptr));
        if (memcmp(before, after, 8) == 0) {
            break;
        }
    }
    EXPECT_EQ(0, memcmp(before, record, 8));
}

TEST(DateTimeConversion, TypeIToTypeFInPlace)
{
    struct Case {
        uint8_t in[8];
        uint8_t expected[8];
    };
    const Case cases[] = {
        {{0x06, 0x6D, 0x1E, 0x2D, 0x0E, 0xAF, 0x3B, 0x00}, {0x04, 0x6D, 0x2D, 0x0E, 0xAF, 0x3B, 0x3B, 0x00}},
        // Flag bits above the hour are cleared.
        {{0x06, 0x6D, 0x3A, 0x3B, 0x97, 0x5F, 0x3C, 0x00}, {0x04, 0x6D, 0x3B, 0x17, 0x5F, 0x3C, 0x3C, 0x00}},
    };
    for (const Case& c : cases) {
        uint8_t record[8];
        memcpy(record, c.in, 8);
        // Each case shifts the record left by one: the seconds byte goes, the last date byte is
        // both copied and kept, and 0x06 becomes 0x04. In the second case hour 0x97 becomes 0x17.
        cnv_date_I_to_F(record);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(c.expected[i], record[i]) << "byte " << i;
        }
    }
}

TEST(SecondTime, SplitsUtcSeconds)
{
    struct Case {
        uint32_t seconds;
        uint8_t expected[6]; // year-2000, month, day, hour, minute, second
    };
    // Field 0 is the year less 2000 held in a uint8_t, so second 0, in 1970, gives -30, stored as
    // 226.
    const Case cases[] = {
        {0, {226, 1, 1, 0, 0, 0}},
        {951782400, {0, 2, 29, 0, 0, 0}},         // 2000-02-29
        {1798761598, {26, 12, 31, 23, 59, 58}},   // 2026-12-31 23:59:58
        {0x7FFFFFFFu, {38, 1, 19, 3, 14, 7}},     // last signed 32-bit second
    };
    for (const Case& c : cases) {
        uint8_t out[6];
        memset(out, 0xEE, sizeof out);
        secondtime_to_data(c.seconds, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(c.expected[i], out[i]) << c.seconds << " field " << i;
        }
    }
}

TEST(SecondTime, BeyondSigned32BitWritesNothing)
{
    // All three values are at or above 2^31, so no field is written and the 0xEE fill stays.
    for (uint32_t seconds : {0x80000000u, 0xC0000000u, 0xFFFFFFFFu}) {
        uint8_t out[6];
        memset(out, 0xEE, sizeof out);
        secondtime_to_data(seconds, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(0xEE, out[i]) << seconds << " field " << i;
        }
    }
}

// ------------------------------------------------ manufacturer and medium

TEST(ManufacturerCode, Texts)
{
    struct Case {
        uint8_t code[2];
        const char* expected;
    };
    // The code bytes are read low byte first, so 24 23 gives 0x2324. 0x0000 and 0x7FFF, whose
    // five-bit groups are all 0 or all 31, give '@@@' and '___', while 0xFFFF and 0x8000, with the
    // top bit set, get no letters.
    const Case cases[] = {
        {{0x24, 0x23}, "0x2324:HYD"},
        {{0xE6, 0x1E}, "0x1ee6:GWF"},
        {{0xF4, 0x16}, "0x16f4:EWT"},
        {{0xFF, 0xFF}, "0xffff:"},
        {{0x00, 0x80}, "0x8000:"},
        {{0x00, 0x00}, "0x0000:@@@"},
        {{0xFF, 0x7F}, "0x7fff:___"},
    };
    for (const Case& c : cases) {
        char text[MANUFACTURER_TEXT_SIZE + 4];
        memset(text, 'X', sizeof text);
        manufacturer_code(c.code, text);
        EXPECT_STREQ(c.expected, text);
        // The byte at MANUFACTURER_TEXT_SIZE stays 'X', so the text and its NUL fit in that many
        // bytes.
        EXPECT_EQ('X', text[MANUFACTURER_TEXT_SIZE]);
    }
}

TEST(DevTypeId, FixedTexts)
{
    struct Case {
        uint8_t medium;
        const char* expected;
    };
    const Case cases[] = {
        {0x00, "0x00:Other"},
        {0x01, "0x01:Oil"},
        {0x02, "0x02:Electricity"},
        {0x03, "0x03:Gas"},
        {0x04, "0x04:Heat"},
        {0x05, "0x05:Steam"},
        {0x06, "0x06:Warm Water"},
        {0x07, "0x07:Water"},
        {0x08, "0x08:Heat Cost Allocator"},
        {0x09, "0x09:Compressed Air"},
        {0x0A, "0x0a:Cooling load meter(Volume measured at return temperature: outlet)"},
        {0x0B, "0x0b:Cooling load meter(Volume measured at flow temperature: inlet)"},
        {0x0C, "0x0c:Heat (volume measured at flow temperature: inlet)"},
        {0x0D, "0x0d:Heat / Cooling load meter"},
        {0x0E, "0x0e:Bus / System component"},
        {0x0F, "0x0f:Unknown Medium"},
        {0x15, "0x15:Hot water"},
        {0x16, "0x16:Cold water"},
        {0x17, "0x17:Dual register"},
        {0x18, "0x18:Pressure"},
        {0x19, "0x19:A/D Converter"},
    };
    for (const Case& c : cases) {
        char buffer[DEV_TYPE_BUFFER_SIZE] = "untouched";
        // Known media return a fixed text and leave the caller's buffer as it was.
        EXPECT_STREQ(c.expected, dev_type_id(c.medium, buffer));
        EXPECT_STREQ("untouched", buffer);
    }
}

TEST(DevTypeId, ReservedValuesFillTheBuffer)
{
    struct Case {
        uint8_t medium;
        const char* expected;
    };
    const Case cases[] = {
        {0x10, "0x10:Reserved"}, {0x14, "0x14:Reserved"}, {0x1A, "0x1a:Reserved"},
        {0x80, "0x80:Reserved"}, {0xFF, "0xff:Reserved"},
    };
    for (const Case& c : cases) {
        char buffer[16];
        memset(buffer, 'X', sizeof buffer);
        // Reserved values are printed into the caller's buffer, and that buffer is returned.
        // "0xff:Reserved" is 13 characters plus a NUL, so buffer[14] must stay 'X'.
        const char* text = dev_type_id(c.medium, buffer);
        EXPECT_EQ(buffer, text);
        EXPECT_STREQ(c.expected, buffer);
        EXPECT_EQ('X', buffer[14]);
    }
}

// ---------------------------------------------------------- ID filter

TEST(IdFilter, DigitByDigitWithWildcards)
{
    struct Case {
        const char* filter;
        uint32_t id; // as written in hex
        bool passes;
    };
    // Each filter character is compared with the ID's hex digit at the same place, most
    // significant first. 'F' or 'f' lets any digit pass, so "FfFfFfF8" matches 0x99999998 but not
    // 0x99999999.
    const Case cases[] = {
        {"FFFFFFFF", 0x00000000, true},
        {"FFFFFFFF", 0x9ABCDEF0, true},
        {"ffffffff", 0x12345678, true},
        {"12345678", 0x12345678, true},
        {"12345678", 0x12345679, false},
        {"12345678", 0x02345678, false},
        {"1234FFFF", 0x12340000, true},
        {"1234FFFF", 0x1234ABCD, true},
        {"1234ffff", 0x1234ABCD, true},
        {"1234FFFF", 0x12350000, false},
        {"1234FFFF", 0x02340000, false},
        {"F2345678", 0x02345678, true},
        {"F2345678", 0xA2345678, true},
        {"F2345678", 0x12345679, false},
        {"abcde012", 0xABCDE012, true},
        {"FFFFFF78", 0x00000078, true},
        {"78FFFFFF", 0x00000078, false},
        {"78FFFFFF", 0x78000000, true},
        {"FfFfFfF8", 0x99999998, true},
        {"FfFfFfF8", 0x99999999, false},
        // Short filters leave the trailing places open.
        {"1234", 0x1234ABCD, true},
        {"1234", 0x1235ABCD, false},
        {"", 0xDEADBEEF, true},
        // A character that is no hex digit counts as 0.
        {"1234567Z", 0x12345670, true},
        {"1234567Z", 0x12345671, false},
        {"zzzzzzzz", 0x00000000, true},
        {"zzzzzzzz", 0x00000100, false},
        // Characters behind the eighth are not part of the filter.
        {"123456780", 0x12345678, true},
    };
    for (const Case& c : cases) {
        // The ID is stored low byte first, so 0x12345678 becomes 78 56 34 12, as at bytes 9 to 12
        // of the frames below.
        const uint8_t id[4] = {static_cast<uint8_t>(c.id), static_cast<uint8_t>(c.id >> 8),
                               static_cast<uint8_t>(c.id >> 16), static_cast<uint8_t>(c.id >> 24)};
        EXPECT_EQ(c.passes, id_passes_filter(c.filter, id)) << c.filter << " vs " << std::hex << c.id;
    }
}

// ------------------------------------------------ forwarded telegram line

// Long frame 68 L L 68 ... as the radio stick forwards it: ID 12345678, HYD,
// version 01, water, C 44, value 1234, data 7A 01 00 00, checksum, stop byte.
const std::vector<uint8_t> kHydFrame = {
    0x68, 26, 26, 0x68, 0x08, 0x01, 0x72, 0x24, 0x23, 0x78, 0x56, 0x34, 0x12, 0x01, 0x07, 0x00,
    0x00, 0x00, 0x00, 0x0F, 0x16, 0x9C, 0x44, 0x00, 0x34, 0x12, 0x7A, 0x01, 0x00, 0x00, 0xA4, 0x16};

// A mode C telegram of a GWF meter: data begins 54 3D.
const std::vector<uint8_t> kModeCFrame = {
    0x68, 28,   28,   0x68, 0x08, 0x01, 0x72, 0xE6, 0x1E, 0x01, 0x00, 0x00,
    0x00, 0x1A, 0x16, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x16, 0x9C, 0x08, 0x00,
    0x00, 0x00, 0x54, 0x3D, 0x12, 0x34, 0x56, 0x78, 0x1E, 0x16};

// line has eight spare 'X' bytes past size. line[size] must stay 'X', and the returned count must
// equal the text's length, so the return value is what was written, even when the line is cut.
std::string forwarded_line(const std::vector<uint8_t>& frame, int rssi, size_t size = FORWARDED_LINE_SIZE)
{
    std::vector<char> line(size + 8, 'X');
    const int n = format_forwarded_telegram(frame.data(), static_cast<uint16_t>(frame.size()), rssi,
                                            line.data(), size);
    EXPECT_EQ('X', line[size]) << "wrote past the line buffer";
    const std::string text(line.data());
    EXPECT_EQ(static_cast<int>(text.size()), n);
    return text;
}

TEST(ForwardedTelegram, WholeLines)
{
    struct Case {
        const std::vector<uint8_t>* frame;
        int rssi;
        const char* expected;
    };
    // ID is bytes 9 to 12 read backwards, MF bytes 7 and 8, V byte 13, M byte 14, C byte 22, S
    // bytes 24 and 25 low byte first, and Data everything from byte 26 to the stop byte. L shows
    // frame byte 1 less 19, so 26 gives 007. RSSI is printed three wide with zeros, so 3 prints as
    // 003.
    const Case cases[] = {
        {&kHydFrame, -46,
         "ID 12345678, MF 2324:HYD, V 01, M 07, C 44, S 1234, RSSI:-46, L 007, Data 7A010000A416\n"},
        {&kHydFrame, 3,
         "ID 12345678, MF 2324:HYD, V 01, M 07, C 44, S 1234, RSSI:003, L 007, Data 7A010000A416\n"},
        {&kModeCFrame, -138,
         "ID 00000001, MF 1ee6:GWF, V 1A, M 16, C 08, S 0000, RSSI:-138, L 009, Data modeC "
         "543D123456781E16\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, forwarded_line(*c.frame, c.rssi));
    }
}

TEST(ForwardedTelegram, ShortFramesReadOnlyWhatExists)
{
    // Frames are copied to exactly their count so a read past it is caught by ASan.
    struct Case {
        size_t count;
        const char* expected;
    };
    const Case cases[] = {
        {25, "ID 00000001, MF 1ee6:GWF, V 1A, M 16, C 08, S 0000, RSSI:-74, L 009, Data \n"},
        {26, "ID 00000001, MF 1ee6:GWF, V 1A, M 16, C 08, S 0000, RSSI:-74, L 009, Data \n"},
        {27, "ID 00000001, MF 1ee6:GWF, V 1A, M 16, C 08, S 0000, RSSI:-74, L 009, Data 54\n"},
        {28, "ID 00000001, MF 1ee6:GWF, V 1A, M 16, C 08, S 0000, RSSI:-74, L 009, Data modeC 543D\n"},
    };
    for (const Case& c : cases) {
        // Count 25 leaves out byte 25 and all the data. Count 27 holds only the first data byte,
        // too few for the modeC mark, which needs 54 3D at bytes 26 and 27.
        const std::vector<uint8_t> frame(kModeCFrame.begin(), kModeCFrame.begin() + c.count);
        EXPECT_EQ(c.expected, forwarded_line(frame, -74)) << c.count;
    }
    // With 25 bytes, S reads byte 24 (0x34) and takes the missing high byte as 0, giving 0034.
    std::vector<uint8_t> noValue(kHydFrame.begin(), kHydFrame.begin() + 25);
    EXPECT_EQ("ID 12345678, MF 2324:HYD, V 01, M 07, C 44, S 0034, RSSI:-46, L 007, Data \n",
              forwarded_line(noValue, -46));
}

TEST(ForwardedTelegram, LongestFrameFitsTheLineBuffer)
{
    // L = 255 gives a 261-byte frame and 235 data bytes, in mode C with the widest RSSI.
    std::vector<uint8_t> frame(261, 0xAB);
    for (size_t i = 0; i < 26; ++i) {
        frame[i] = kModeCFrame[i];
    }
    // Both L bytes at 255 make 255 + 6 = 261 bytes. The marker 54 3D at bytes 26 and 27 puts the
    // line into mode C, and bytes 28 to 259 keep the 0xAB filler up to the stop byte.
    frame[1] = frame[2] = 255;
    frame[26] = 0x54;
    frame[27] = 0x3D;
    frame[260] = 0x16;
    // L prints as 255 - 19 = 236.
    std::string expected = "ID 00000001, MF 1ee6:GWF, V 1A, M 16, C 08, S 0000, RSSI:-138, L 236, Data modeC 543D";
    for (int i = 28; i < 260; ++i) {
        expected += "AB";
    }
    expected += "16\n";
    // Even the longest line must be shorter than FORWARDED_LINE_SIZE, leaving room for its NUL.
    ASSERT_LT(expected.size(), static_cast<size_t>(FORWARDED_LINE_SIZE));
    EXPECT_EQ(expected, forwarded_line(frame, -138));
}

TEST(ForwardedTelegram, SmallBufferIsCutNotOverrun)
{
    const std::string full = forwarded_line(kHydFrame, -46);
    // Each size gives the first size - 1 characters, so size 1 gives an empty text and only
    // full.size() + 1 gives the whole line.
    for (size_t size : {size_t{1}, size_t{10}, size_t{80}, full.size(), full.size() + 1}) {
        const std::string cut = forwarded_line(kHydFrame, -46, size);
        EXPECT_EQ(full.substr(0, size - 1), cut) << size;
    }
}

// ---------------------------------------------------------- key texts

const char* const kFipsKey = "000102030405060708090a0b0c0d0e0f";
const char* const kFipsPlain = "00112233445566778899aabbccddeeff";
const char* const kFipsCipher = "69c4e0d86a7b0430d8cdb78070b4c55a";

std::vector<uint8_t> encrypted(const char* keyText, std::vector<uint8_t> data)
{
    // encrypt takes its length as a uint8_t, so this helper serves buffers of at most 255 bytes.
    encrypt(keyText, data.data(), static_cast<uint8_t>(data.size()));
    return data;
}

TEST(KeyTextWrappers, EncryptOneBlockIsPlainAes)
{
    // Key texts are read without regard to case.
    const char* const sameKey[] = {
        kFipsKey,
        "000102030405060708090A0B0C0D0E0F",
        "000102030405060708090a0B0c0D0e0F",
        "000102030405060708090a0b0c0d0e0f1234ABCD", // 40 digits: the tail is ignored
    };
    for (const char* key : sameKey) {
        EXPECT_EQ(from_hex(kFipsCipher), encrypted(key, from_hex(kFipsPlain))) << key;
    }
}

TEST(KeyTextWrappers, ShortOrNonHexKeyTextsGiveZeroBytes)
{
    const std::vector<uint8_t> plain = from_hex(kFipsPlain);
    // A short key text is padded with zero bytes, and non-hex characters count as 0, so
    // "********************************" and "" both act as 32 zero digits.
    EXPECT_EQ(encrypted("00010203040000000000000000000000", plain), encrypted("0001020304", plain));
    EXPECT_EQ(encrypted("00010203040000000000000000000000", plain), encrypted("00010203040", plain));
    EXPECT_EQ(encrypted("00000000000000000000000000000000", plain), encrypted("", plain));
    EXPECT_EQ(encrypted("00000000000000000000000000000000", plain),
              encrypted("********************************", plain));
    // The short key must still differ from the all-zero one, so its five given bytes are really
    // used.
    EXPECT_NE(encrypted("00000000000000000000000000000000", plain), encrypted("0001020304", plain));
}

TEST(KeyTextWrappers, EachCallStartsAFreshChain)
{
    // Leave a non-zero chain behind, then expect a plain one-block result.
    std::vector<uint8_t> other = from_hex("6bc1bee22e409f96e93d7e117393172a");
    encrypt_with_IV(kFipsKey, "ffeeddccbbaa99887766554433221100", other.data(), 16);
    EXPECT_EQ(from_hex(kFipsCipher), encrypted(kFipsKey, from_hex(kFipsPlain)));

    std::vector<uint8_t> block = from_hex(kFipsCipher);
    // Decrypting must likewise start its own chain, not reuse the one the call just before left
    // behind.
    encrypt_with_IV(kFipsKey, "ffeeddccbbaa99887766554433221100", other.data(), 16);
    decrypt(kFipsKey, block.data(), 16);
    EXPECT_EQ(from_hex(kFipsPlain), block);
}

TEST(KeyTextWrappers, ZeroIvTextEqualsEncrypt)
{
    std::vector<uint8_t> data(48);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    // Both "0" and "" give the same result as an IV of 32 zero digits, the same as encrypt.
    for (const char* iv : {"00000000000000000000000000000000", "0", ""}) {
        std::vector<uint8_t> withIv = data;
        encrypt_with_IV(kFipsKey, iv, withIv.data(), 48);
        EXPECT_EQ(encrypted(kFipsKey, data), withIv) << '"' << iv << '"';
    }
}

TEST(KeyTextWrappers, DecryptUndoesEncryptForEveryBlockCount)
{
    const char* key = "2b7e151628aed2a6abf7158809cf4f3c";
    for (unsigned length = 0; length <= 240; length += 16) {
        // The buffer is one byte longer than length, so a write past the given length shows up in
        // plain[length].
        std::vector<uint8_t> plain(length + 1);
        for (size_t i = 0; i < plain.size(); ++i) {
            plain[i] = static_cast<uint8_t>(i * 13 + length);
        }
        std::vector<uint8_t> data = plain;
        // Lengths run from 0 to 240 in steps of 16; 240 is the largest such multiple that fits the
        // uint8_t count.
        encrypt(key, data.data(), static_cast<uint8_t>(length));
        if (length > 0) {
            EXPECT_NE(plain, data) << length;
        }
        EXPECT_EQ(plain[length], data[length]) << "touched the byte behind " << length;
        decrypt(key, data.data(), length);
        EXPECT_EQ(plain, data) << length;
    }
}

TEST(KeyTextWrappers, CbcWithIvMatchesSp80038A)
{
    const char* key = "2b7e151628aed2a6abf7158809cf4f3c";
    const char* iv = "000102030405060708090a0b0c0d0e0f";
    const std::vector<uint8_t> plain =
        from_hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    const std::vector<uint8_t> cipher =
        from_hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");

    std::vector<uint8_t> data = plain;
    // The second block is chained on the first cipher block, so matching both shows the IV and the
    // chain are used.
    encrypt_with_IV(key, iv, data.data(), 32);
    EXPECT_EQ(cipher, data);

    decrypt_with_IV(key, iv, data.data(), 32);
    EXPECT_EQ(plain, data);

    // Upper-case texts with trailing characters behind the 32 digits mean the same.
    data = plain;
    encrypt_with_IV("2B7E151628AED2A6ABF7158809CF4F3Cxyz", "00148D2DA2F71BF07F2FF5A4B9996E9A93", data.data(),
                    32);
    EXPECT_EQ(cipher, data);
}

} // namespace

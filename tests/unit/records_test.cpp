#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Bytes.h"
#include "records.h"

namespace {

using namespace std::string_literals;

// The bytes sit in a buffer of exactly their size, so a read past the end
// shows up under the address sanitizer.
std::string line_of(const Bytes& bytes, uint16_t start = 0)
{
    char line[RECORD_TEXT_MAX];
    std::memset(line, 'X', sizeof line);
    std::vector<uint8_t> exact(bytes);
    const size_t length = records_build_line(exact.data(), static_cast<uint16_t>(exact.size()), start, line);
    EXPECT_EQ(std::strlen(line), length);
    return line;
}

struct FrameCase {
    const char* frame;
    const char* line;
};

TEST(RecordsLine, RealWorldTelegrams)
{
    const FrameCase cases[] = {
        {"68 20 20 68 08 FD 72 78 56 34 12 93 15 33 03 2A 00 00 00 0C 14 27 04 85 02 04 6D 32 37 1F 15 02 FD 17 "
         "00 00 89 16",
         "Vol:28504.27, Date:31/05 2008 23:50, \n"},
        {"68 29 29 68 08 FD 72 44 22 75 92 24 23 29 07 1F 00 00 00 0C 13 27 04 85 02 0B 3B 27 01 00 4C 13 19 54 "
         "44 01 42 6C FF 0C 02 FD 17 00 00 99 16",
         "Vol:2850.427, S1Vol:1445.419, S1Date:31/12 2007, \n"},
    };
    for (const FrameCase& c : cases)
        EXPECT_EQ(c.line, line_of(from_hex(c.frame), 19)) << c.frame;
}

struct RecordCase {
    Bytes record;
    const char* text;
};

TEST(RecordsLine, EveryRecordKindAndItsValueRule)
{
    const RecordCase cases[] = {
        // dates: 15 November 2029 14:45:30, its type F and a type G date
        {from_hex("06 6D 1E 2D 0E AF 3B 00"), "Date:15/11 2029 14:45:30, "},
        {from_hex("46 6D 1E 2D 0E AF 3B 00"), "LogDate:15/11 2029 14:45:30, "},
        {from_hex("04 6D 2D 0E AF 3B"), "Date:15/11 2029 14:45, "},
        {from_hex("44 6D 2D 0E AF 3B"), "LogDate:15/11 2029 14:45, "},
        {from_hex("42 6C FF 0C"), "S1Date:31/12 2007, "},
        // every bit the masks drop is set
        {from_hex("06 6D FF FF FF FF FF FF"), "Date:31/15 2127 31:63:63, "},
        {from_hex("42 6C 01 01"), "S1Date:01/01 2000, "},
        // upper part without leading zeros, lower part with three digits
        {from_hex("0C 03 45 03 00 00"), "Wh:0345, "},
        {from_hex("0C 03 45 23 01 00"), "Wh:12345, "},
        {from_hex("8C 30 16 45 03 00 00"), "BattLeft:0345, "},
        {from_hex("8C 30 16 45 23 01 00"), "BattLeft:12345, "},
        {from_hex("0C 03 99 99 99 99"), "Wh:99999999, "},
        // three and two decimals
        {from_hex("0C 13 34 12 00 00"), "Vol:1.234, "},
        {from_hex("4C 13 34 12 00 00"), "S1Vol:1.234, "},
        {from_hex("0C 93 3A 34 12 00 00"), "Vol:1.234, "},
        {from_hex("4C 93 3A 34 12 00 00"), "S1UVol:1.234, "},
        {from_hex("0C 14 34 12 00 00"), "Vol:12.34, "},
        {from_hex("4C 14 34 12 00 00"), "S1Vol:12.34, "},
        {from_hex("4C 94 3A 34 12 00 00"), "S1UVol:12.34, "},
        {from_hex("0C 13 05 00 00 00"), "Vol:0.005, "},
        {from_hex("0C 14 05 00 00 00"), "Vol:0.05, "},
        {from_hex("0C 14 99 99 99 99"), "Vol:999999.99, "},
        // nibbles above 9 keep their face value
        {from_hex("0C 13 FA 00 00 00"), "Vol:0.160, "},
        {from_hex("0C 14 00 0B 00 00"), "Vol:11.00, "},
        // binary tenths
        {from_hex("04 15 D2 04 00 00"), "HYDVol:123.4, "},
        {from_hex("44 15 D2 04 00 00"), "S1HYDVol:123.4, "},
        {from_hex("04 15 FF FF FF FF"), "HYDVol:429496729.5, "},
        // barcode, last character first, a zero byte ends it
        {cat(from_hex("0D 78 11"), text_bytes("ABCDEFGHIJKLMNOPQ"s)), "Barc:QPONMLKJIHGFEDCBA, "},
        {cat(from_hex("0D 78 11"), text_bytes("ABCDEFGH\0JKLMNOPQ"s)), "Barc:QPONMLKJ, "},
        {cat(from_hex("0D 78 11"), text_bytes("ABCDEFGHIJKLMNOP\0"s)), "Barc:, "},
        // valve states (no volume record before them)
        {from_hex("89 40 FD 1A 00"), "Valve:0=Closed, "},
        {from_hex("89 40 FD 1A 01"), "Valve:1=Open, "},
        {from_hex("89 40 FD 1A 02"), "Valve:2=Busy, "},
        {from_hex("89 40 FD 1A 03"), "Valve:3="},
        {from_hex("89 40 FD 1A 04"), "Valve:4=Wait f KeyPress, "},
        {from_hex("89 40 FD 1A 05"), "Valve:5="},
        {from_hex("89 40 FD 1A AF"), "Valve:af="},
        {from_hex("01 FD 67 07"), "CfgMask:0x7, "},
        {from_hex("01 FD 67 C8"), "CfgMask:0xc8, "},
    };
    for (const RecordCase& c : cases)
        EXPECT_EQ(std::string(c.text) + "\n", line_of(c.record)) << line_of(c.record);
}

TEST(RecordsLine, VolumeRecordBeforeTheValveTurnsBusyIntoWaitingForAKeyPress)
{
    const FrameCase cases[] = {
        {"0C 13 34 12 00 00 89 40 FD 1A 02", "Vol:1.234, Valve:2=Wait f KeyPress, \n"},
        // only the volume record with header 0C 13 counts, and only before the valve
        {"89 40 FD 1A 02 0C 13 34 12 00 00", "Valve:2=Busy, Vol:1.234, \n"},
        {"0C 93 3A 34 12 00 00 89 40 FD 1A 02", "Vol:1.234, Valve:2=Busy, \n"},
        {"0C 14 34 12 00 00 89 40 FD 1A 02", "Vol:12.34, Valve:2=Busy, \n"},
        {"4C 13 34 12 00 00 89 40 FD 1A 02", "S1Vol:1.234, Valve:2=Busy, \n"},
        // the other states ignore it
        {"0C 13 34 12 00 00 89 40 FD 1A 00", "Vol:1.234, Valve:0=Closed, \n"},
    };
    for (const FrameCase& c : cases)
        EXPECT_EQ(c.line, line_of(from_hex(c.frame))) << c.frame;
}

TEST(RecordsLine, ScanSkipsUnknownBytesAndStepsOverWholeRecords)
{
    const FrameCase cases[] = {
        {"AA 0C 13 34 12 00 00 BB CC 01 FD 67 07 DD", "Vol:1.234, CfgMask:0x7, \n"},
        // a state without text: the next record follows the equals sign
        {"89 40 FD 1A 03 01 FD 67 07", "Valve:3=CfgMask:0x7, \n"},
        {"0B 3B 27 01 00", ""},
        {"", ""},
    };
    for (const FrameCase& c : cases)
        EXPECT_EQ(c.line, line_of(from_hex(c.frame))) << c.frame;

    // Characters of a barcode that look like a record are part of the barcode.
    const Bytes inner = cat(from_hex("0D 78 11"), from_hex("41 41 41 41 41 0C 13 34 12 00 00 41 41 41 41 41 41"));
    EXPECT_EQ("Barc:AAAAAA, \n", line_of(inner));
}

TEST(RecordsLine, ScanStartsAtTheGivenPosition)
{
    const Bytes bytes = from_hex("0C 13 34 12 00 00 01 FD 67 07");
    EXPECT_EQ("Vol:1.234, CfgMask:0x7, \n", line_of(bytes, 0));
    EXPECT_EQ("CfgMask:0x7, \n", line_of(bytes, 1));
    EXPECT_EQ("", line_of(bytes, 10));
    EXPECT_EQ("", line_of(bytes, 200));
}

TEST(RecordsLine, RecordReachingPastTheEndStopsTheScan)
{
    const FrameCase cases[] = {
        {"0C 13 34 12 00", ""},
        {"01 FD 67 07 0C 13 34 12 00", "CfgMask:0x7, \n"},
        // a truncated record stops the scan although a whole one follows
        {"01 FD 67 07 0D 78 11 41 41 01 FD 67 07", "CfgMask:0x7, \n"},
        {"06 6D 1E 2D 0E AF 3B", ""},
        // a header cut by the end is no record at all
        {"01 FD 67 07 89 40 FD", "CfgMask:0x7, \n"},
        {"01 FD 67 07 89", "CfgMask:0x7, \n"},
    };
    for (const FrameCase& c : cases)
        EXPECT_EQ(c.line, line_of(from_hex(c.frame))) << c.frame;
}

TEST(RecordsLine, LineStopsAtWholeTextsWithinItsBound)
{
    const Bytes mask = from_hex("01 FD 67 07");         // "CfgMask:0x7, ", 13 characters
    const Bytes volume = from_hex("0C 13 34 12 00 00"); // "Vol:1.234, ", 11 characters

    // 17 * 13 + 3 * 11 = 254 characters and "\n": the line is full.
    Bytes full;
    std::string expected;
    for (int i = 0; i < 17; i++) {
        full = cat(full, mask);
        expected += "CfgMask:0x7, ";
    }
    for (int i = 0; i < 3; i++) {
        full = cat(full, volume);
        expected += "Vol:1.234, ";
    }
    expected += "\n";
    ASSERT_EQ(255u, expected.size());
    EXPECT_EQ(expected, line_of(full));
    EXPECT_EQ(expected, line_of(cat({full, mask, volume})));

    // One character short of room: the text that does not fit whole is left out.
    Bytes masks;
    for (int i = 0; i < 60; i++)
        masks = cat(masks, mask);
    std::string nineteen;
    for (int i = 0; i < 19; i++)
        nineteen += "CfgMask:0x7, ";
    EXPECT_EQ(nineteen + "\n", line_of(masks));
}

} // namespace

/*
 * Unit tests for turning the texts of a meter page and a dongle page into fixed-size byte records,
 * and for the parsing helpers behind them. Numbers are read as decimal modulo 65536, and addresses
 * as hex digit pairs taken at fixed positions, where missing or non-hex characters count zero.
 * Keys are read as hex pairs unless the text carries a hidden-key mark or the all-star mask,
 * either of which gives 16 bytes of 0x2A. Address fields appear twice, a wired block and then a
 * radio block, and the hydrometer option together with the cnvHyd flag changes the order within
 * one of them. A last group checks how option-byte bits map to check buttons, with bit 7 inverted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MeterRecord.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies bytes from, up to but not including to, so expectations compare as vectors and a failure
// prints the bytes.
Bytes slice(const uint8_t* data, size_t from, size_t to)
{
    return Bytes(data + from, data + to);
}

// A meter page as an installer fills it in; the cases change what they need.
MeterTexts pad_meter(const char* options)
{
    // The record bytes the address tests expect come from manufacturer 0x4024, ID 12345678,
    // version 01 and media 07.
    MeterTexts t{};
    t.options = options;
    t.installState = "1";
    t.mbusAddress = "5";
    t.manufacturer = "0x4024:PAD";
    t.id = "12345678";
    t.version = "01";
    t.media = "0x07:Water";
    t.t1Period = "900";
    t.t2Fraction = "4";
    t.iek = "";
    t.key = "";
    return t;
}

struct AddressCase {
    const char* name;
    const char* options;
    bool cnvHyd;
    // The expected record bytes 4 to 19, which hold two 8-byte address blocks.
    Bytes bytes4to19;
};

class MeterRecordAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(MeterRecordAddress, BlocksInWiredThenRadioOrder)
{
    uint8_t record[METER_RECORD_SIZE];
    meter_record_build(pad_meter(GetParam().options), GetParam().cnvHyd, record);
    EXPECT_EQ(GetParam().bytes4to19, slice(record, 4, 20));
}

// The wired block is the ID low byte first (78 56 34 12), the manufacturer as 24 40, then version
// and media. The radio block puts the manufacturer before the ID. Option "11" is "01" plus 0x10.
// With it, the wired block becomes 34 12 01 07 24 40 78 56 when cnvHyd is false, and the radio
// block becomes 24 40 01 07 78 56 34 12 when cnvHyd is true.
INSTANTIATE_TEST_SUITE_P(
    Orders, MeterRecordAddress,
    ::testing::Values(
        AddressCase{"Plain", "01", false,
                    {0x78, 0x56, 0x34, 0x12, 0x24, 0x40, 0x01, 0x07, 0x24, 0x40, 0x78, 0x56, 0x34, 0x12, 0x01, 0x07}},
        // "Cnv HYD" alone does nothing without the hydrometer bit.
        AddressCase{"CnvHydWithoutHydrometer", "01", true,
                    {0x78, 0x56, 0x34, 0x12, 0x24, 0x40, 0x01, 0x07, 0x24, 0x40, 0x78, 0x56, 0x34, 0x12, 0x01, 0x07}},
        AddressCase{"HydrometerWiredBlockGivesWay", "11", false,
                    {0x34, 0x12, 0x01, 0x07, 0x24, 0x40, 0x78, 0x56, 0x24, 0x40, 0x78, 0x56, 0x34, 0x12, 0x01, 0x07}},
        AddressCase{"HydrometerRadioBlockGivesWay", "11", true,
                    {0x78, 0x56, 0x34, 0x12, 0x24, 0x40, 0x01, 0x07, 0x24, 0x40, 0x01, 0x07, 0x78, 0x56, 0x34, 0x12}}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.name); });

TEST(MeterRecordErase, PageOfTheEraseTextsGivesTheEraseRecord)
{
    const std::string ff(32, 'F');
    MeterTexts t{};
    t.options = "00";
    t.installState = "255";
    t.mbusAddress = "0";
    t.manufacturer = "0xffff:";
    t.id = "ffffffff";
    t.version = "ff";
    t.media = "0xff:Reserved";
    t.t1Period = "900";
    t.t2Fraction = "4";
    t.iek = ff.c_str();
    t.key = ff.c_str();
    uint8_t record[METER_RECORD_SIZE];
    meter_record_build(t, false, record);

    // The erase record is option 0x00, state 255, address 0 and a 0x00 byte, then both address
    // blocks all 0xFF. Next come t1Period 900 = 0x0384 and t2Fraction 4 as little-endian pairs,
    // then the two keys (32 'F's read as 16 bytes of 0xFF each), then 17 bytes of 0x30 and a final
    // 0xFF, 74 bytes in all.
    Bytes expected = {0x00, 0xFF, 0x00, 0x00};
    expected.insert(expected.end(), 16, 0xFF);
    expected.insert(expected.end(), {0x84, 0x03, 0x04, 0x00});
    expected.insert(expected.end(), 32, 0xFF);
    expected.insert(expected.end(), 17, 0x30);
    expected.push_back(0xFF);
    // Ties METER_RECORD_SIZE to the expected length, so a size change fails here first.
    ASSERT_EQ(static_cast<size_t>(METER_RECORD_SIZE), expected.size());
    EXPECT_EQ(expected, slice(record, 0, METER_RECORD_SIZE));
}

TEST(MeterRecordNumbers, FieldsKeepTheirLowBits)
{
    MeterTexts t = pad_meter("01");
    t.installState = "256";
    t.mbusAddress = "300";
    t.t1Period = "70000";
    t.t2Fraction = "65535";
    uint8_t record[METER_RECORD_SIZE];
    meter_record_build(t, false, record);
    // Each number keeps its low bits: 256 gives state 0 and 300 gives address 0x2C. 70000 gives
    // 0x1170, stored as 70 11, and 65535 stays FF FF.
    EXPECT_EQ(0x00, record[1]);
    EXPECT_EQ(0x2C, record[2]);
    EXPECT_EQ(0x00, record[3]);
    EXPECT_EQ((Bytes{0x70, 0x11, 0xFF, 0xFF}), slice(record, 20, 24));
}

struct DecimalCase {
    const char* text;
    uint16_t value;
};

class RecordDecimal : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(RecordDecimal, ReadsModulo65536)
{
    EXPECT_EQ(GetParam().value, record_decimal(GetParam().text)) << '"' << GetParam().text << '"';
}

// The cases fix these rules: leading spaces are skipped, an optional + or - is taken, and ASCII
// digits are read up to the first other character. A minus negates, so "-1" gives 0xFFFF, and
// "0x10" stops at x and gives 0. Worked example: 123456789 - 1883·65536 = 52501.
INSTANTIATE_TEST_SUITE_P(
    Texts, RecordDecimal,
    ::testing::Values(DecimalCase{"0", 0}, DecimalCase{"255", 255}, DecimalCase{"256", 256},
                      DecimalCase{"65536", 0}, DecimalCase{"70000", 0x1170}, DecimalCase{"123456789", 52501},
                      // 2^32 + 1 and 2^64 + 1: an accumulator that wraps or saturates gets these wrong
                      DecimalCase{"4294967297", 1}, DecimalCase{"18446744073709551617", 1},
                      DecimalCase{"", 0}, DecimalCase{"abc", 0}, DecimalCase{"12abc", 12}, DecimalCase{"  42", 42},
                      DecimalCase{"+7", 7}, DecimalCase{"-1", 0xFFFF}, DecimalCase{"-", 0},
                      DecimalCase{"\xEF\xBC\x94\xEF\xBC\x92", 0} /* full-width "42" */, DecimalCase{"0x10", 0}));

TEST(RecordDecimalLength, VeryLongDigitStringKeepsItsLowBits)
{
    // 10^4000 is a multiple of 2^16, so 10^4000 + 1234 leaves 1234.
    std::string digits = "1" + std::string(3996, '0') + "1234";
    EXPECT_EQ(1234, record_decimal(digits.c_str()));
}

struct HexByteCase {
    const char* text;
    size_t high;
    size_t low;
    uint8_t value;
};

class RecordHexByte : public ::testing::TestWithParam<HexByteCase> {};

TEST_P(RecordHexByte, PositionsPastTheEndAndNonDigitsCountZero)
{
    const HexByteCase& c = GetParam();
    EXPECT_EQ(c.value, record_hex_byte(c.text, c.high, c.low)) << '"' << c.text << '"';
}

// The characters at high and low are the two nibbles, in either case. A position at or past the
// end, or a non-hex character, gives nibble 0, so "0x2" at 2,3 gives 0x20 and at 4,5 gives 0.
INSTANTIATE_TEST_SUITE_P(Texts, RecordHexByte,
                         ::testing::Values(HexByteCase{"0x2324:HYD", 2, 3, 0x23}, HexByteCase{"0x2324:HYD", 4, 5, 0x24},
                                           HexByteCase{"12345678", 6, 7, 0x78}, HexByteCase{"0x0e:Bus", 2, 3, 0x0E},
                                           HexByteCase{"0xAbCd", 2, 3, 0xAB}, HexByteCase{"0x2", 2, 3, 0x20},
                                           HexByteCase{"0x2", 4, 5, 0x00}, HexByteCase{"", 0, 1, 0x00},
                                           HexByteCase{"gz", 0, 1, 0x00}, HexByteCase{"\xC3\xA9", 0, 1, 0x00}));

struct OptionCase {
    const char* text;
    uint8_t value;
};

class RecordOptionByte : public ::testing::TestWithParam<OptionCase> {};

TEST_P(RecordOptionByte, IsTheFirstHexPair)
{
    EXPECT_EQ(GetParam().value, record_option_byte(GetParam().text)) << '"' << GetParam().text << '"';
}

// Text shorter than two characters gives 0, so "8" gives 0x00, where record_hex_byte at 0,1 would
// give 0x80. A non-hex character counts zero, so "z4" gives 0x04, and characters after the pair,
// as in "Fa9", are ignored.
INSTANTIATE_TEST_SUITE_P(Texts, RecordOptionByte,
                         ::testing::Values(OptionCase{"84", 0x84}, OptionCase{"0f", 0x0F}, OptionCase{"Fa9", 0xFA},
                                           OptionCase{"8", 0x00}, OptionCase{"", 0x00}, OptionCase{"z4", 0x04}));

TEST(RecordHexPrefix, OnlyLowerCaseX)
{
    // Both prefix characters must be present, so "0" and "" fail. Nothing needs to follow the
    // prefix.
    EXPECT_TRUE(record_has_hex_prefix("0x2324:HYD"));
    EXPECT_TRUE(record_has_hex_prefix("0x"));
    EXPECT_FALSE(record_has_hex_prefix("0X2324:HYD"));
    EXPECT_FALSE(record_has_hex_prefix("2324"));
    EXPECT_FALSE(record_has_hex_prefix("0"));
    EXPECT_FALSE(record_has_hex_prefix(""));
}

struct KeyCase {
    const char* name;
    std::string text;
    const char* mark;
    Bytes key;
};

// Gives 0x00, 0x11 through 0xFF, repeating: the bytes that kHex40's digit pairs spell.
Bytes counting(int n)
{
    Bytes out;
    for (int i = 0; i < n; i++)
        out.push_back(static_cast<uint8_t>(0x11 * (i % 16)));
    return out;
}

// Zero-fills to RECORD_KEY_SIZE, as record_key does when a key has fewer than 32 digits.
Bytes padded(Bytes b)
{
    b.resize(RECORD_KEY_SIZE, 0x00);
    return b;
}

class RecordKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(RecordKey, FollowsTheKeyRule)
{
    uint8_t key[RECORD_KEY_SIZE];
    record_key(GetParam().text.c_str(), GetParam().mark, key);
    EXPECT_EQ(GetParam().key, slice(key, 0, RECORD_KEY_SIZE));
}

// 40 digits make 20 bytes, of which the FortyDigits case keeps only the first 16.
const std::string kHex40 = "00112233445566778899aabbccddeeff00112233";

// A text that contains the given mark anywhere, matched case-sensitively, gives 16 bytes of 0x2A,
// and exactly 32 stars give the same under any mark. Any other text is read as character pairs in
// hex, with non-hex nibbles as 0. An odd trailing digit is dropped, pairs past 16 are cut, and
// fewer are zero-padded.
INSTANTIATE_TEST_SUITE_P(
    Texts, RecordKey,
    ::testing::Values(
        KeyCase{"HiddenAes", "Crc16 for AES: 0x1234 ", HIDDEN_KEY_MARK_AES, Bytes(16, 0x2A)},
        KeyCase{"HiddenIek", "Crc16 for IEK: 0xbeef ", HIDDEN_KEY_MARK_IEK, Bytes(16, 0x2A)},
        KeyCase{"HiddenKey", "Crc16 for key: 0x0001 ", HIDDEN_KEY_MARK_KEY, Bytes(16, 0x2A)},
        KeyCase{"MarkAnywhere", "x Crc16 for key:", HIDDEN_KEY_MARK_KEY, Bytes(16, 0x2A)},
        // The IEK's mark in the KEY field is just text read as hex pairs: "Cr" is 0xC0, "c1" 0xC1, ...
        KeyCase{"OtherFieldsMark", "Crc16 for IEK: 0x1234 ", HIDDEN_KEY_MARK_KEY,
                {0xC0, 0xC1, 0x60, 0xF0, 0x00, 0x0E, 0x00, 0x00, 0x01, 0x23, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00}},
        KeyCase{"MarkIsCaseSensitive", "crc16 FOR key:", HIDDEN_KEY_MARK_KEY,
                {0xC0, 0xC1, 0x60, 0xF0, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        // The masked key keeps the stored key rather than zeroing it.
        KeyCase{"Masked", std::string(32, '*'), HIDDEN_KEY_MARK_KEY, Bytes(16, 0x2A)},
        KeyCase{"MaskedUnderAnyMark", std::string(32, '*'), HIDDEN_KEY_MARK_AES, Bytes(16, 0x2A)},
        // Only the whole masked text counts: fewer or more stars are read as (non-hex) text.
        KeyCase{"ThirtyOneStars", std::string(31, '*'), HIDDEN_KEY_MARK_KEY, Bytes(16, 0x00)},
        KeyCase{"ThirtyThreeStars", std::string(33, '*'), HIDDEN_KEY_MARK_KEY, Bytes(16, 0x00)},
        KeyCase{"ThirtyTwoDigits", kHex40.substr(0, 32), HIDDEN_KEY_MARK_IEK, counting(16)},
        KeyCase{"ThirtyDigits", kHex40.substr(0, 30), HIDDEN_KEY_MARK_IEK, padded(counting(15))},
        KeyCase{"ThirtyOneDigitsDropTheOddOne", kHex40.substr(0, 31), HIDDEN_KEY_MARK_IEK, padded(counting(15))},
        KeyCase{"FortyDigits", kHex40, HIDDEN_KEY_MARK_IEK, counting(16)},
        KeyCase{"Empty", "", HIDDEN_KEY_MARK_AES, Bytes(16, 0x00)}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(MeterRecordKeys, IekAndKeyEachFollowTheirOwnMark)
{
    MeterTexts t = pad_meter("01");
    // The IEK text carries the IEK mark and becomes 0x2A bytes at 24 to 39. The plain hex KEY
    // lands at 40 to 55.
    t.iek = "Crc16 for IEK: 0x1234 ";
    t.key = "000102030405060708090a0b0c0d0e0f";
    uint8_t record[METER_RECORD_SIZE];
    meter_record_build(t, false, record);
    EXPECT_EQ(Bytes(16, 0x2A), slice(record, 24, 40));
    EXPECT_EQ((Bytes{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}),
              slice(record, 40, 56));
}

TEST(DongleRecordBuild, AddressTextsInBothOrders)
{
    // Options, manufacturer, ID, version, media and key give the option byte, the wired block, the
    // radio block and then the 16-byte key. The key text carries the AES mark here, so it becomes
    // 0x2A bytes.
    const DongleTexts t = {"03", "0x2324:HYD", "12345678", "07", "0x0e:Bus / System component",
                           "Crc16 for AES: 0x1234 "};
    uint8_t record[DONGLE_RECORD_SIZE];
    dongle_record_build(t, false, record);
    EXPECT_EQ((Bytes{0x03, 0x78, 0x56, 0x34, 0x12, 0x24, 0x23, 0x07, 0x0E, 0x24, 0x23, 0x78, 0x56, 0x34, 0x12, 0x07,
                     0x0E}),
              slice(record, 0, 17));
    EXPECT_EQ(Bytes(16, 0x2A), slice(record, 17, 33));
}

struct RemoveCase {
    const char* options;
    bool remove;
    uint8_t optionByte;
};

class DongleRecordOptions : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(DongleRecordOptions, RemovalClearsOnlyTheEncryptionBit)
{
    const DongleTexts t = {GetParam().options, "0x2324", "", "", "0x0e", ""};
    uint8_t record[DONGLE_RECORD_SIZE];
    dongle_record_build(t, GetParam().remove, record);
    EXPECT_EQ(GetParam().optionByte, record[0]);
}

// Removal clears only 0x04: 0x85 becomes 0x81, 0xFF becomes 0xFB, and 0x80 is unchanged. An empty
// option text gives 0.
INSTANTIATE_TEST_SUITE_P(Options, DongleRecordOptions,
                         ::testing::Values(RemoveCase{"85", false, 0x85}, RemoveCase{"85", true, 0x81},
                                           RemoveCase{"FF", true, 0xFB}, RemoveCase{"80", true, 0x80},
                                           RemoveCase{"", true, 0x00}));

TEST(DongleRecordBuild, MissingCharactersCountZero)
{
    // "0x2324" without letters, a short ID and an empty version.
    const DongleTexts t = {"01", "0x2324", "1234", "", "0x0", ""};
    uint8_t record[DONGLE_RECORD_SIZE];
    dongle_record_build(t, false, record);
    // ID pairs come from positions 6-7, 4-5, 2-3 and 0-1 in that order, so the short ID "1234"
    // gives 00 00 34 12 and an empty version gives 0.
    EXPECT_EQ((Bytes{0x01, 0x00, 0x00, 0x34, 0x12, 0x24, 0x23, 0x00, 0x00, 0x24, 0x23, 0x00, 0x00, 0x34, 0x12, 0x00,
                     0x00}),
              slice(record, 0, 17));
}

} // namespace

namespace {

// One button change: expected is options after the mask bit is set or cleared according to
// checked.
struct CheckCase {
    uint8_t options;
    uint8_t mask;
    bool checked;
    uint8_t expected;
};

} // namespace

// Bit 7 is shown inverted on both pages: ticking it clears the bit.
TEST(OptionChecks, OneBitFollowsItsButton)
{
    // 0x80 with 0x01 ticked gives 0x81. Ticking bit 7 on 0x81 clears it to 0x01, unticking it on
    // 0x07 sets it to 0x87, and ticking it on 0x04 leaves 0x04. Unticking 0x20 on 0xFF gives 0xDF.
    const CheckCase cases[] = {
        {0x80, 0x01, true, 0x81},  {0x81, 0x80, true, 0x01},  {0x07, 0x80, false, 0x87},
        {0x04, 0x80, true, 0x04},  {0x00, 0x02, true, 0x02},  {0xFF, 0x20, false, 0xDF},
        {0x84, 0x04, true, 0x84},  {0x85, 0x04, false, 0x81},
    };
    for (const CheckCase& c : cases)
        EXPECT_EQ(c.expected, option_byte_from_check(c.options, c.mask, c.checked))
            << std::hex << int(c.options) << " mask " << int(c.mask) << " checked " << c.checked;
}

TEST(OptionChecks, ButtonStatesOfAByte)
{
    // 0x85: bits 0 and 2 set, bit 7 set so its inverted button is clear.
    const bool expected85[8] = {true, false, true, false, false, false, false, false};
    // 0x00: only the inverted button is checked (the erase record).
    const bool expected00[8] = {false, false, false, false, false, false, false, true};
    // A button reads its bit directly, except bit 7, whose button is checked when the bit is
    // clear.
    for (int b = 0; b < 8; b++) {
        EXPECT_EQ(expected85[b], option_bit_checked(0x85, b)) << b;
        EXPECT_EQ(expected00[b], option_bit_checked(0x00, b)) << b;
    }
}

TEST(OptionChecks, OnlySingleBitMasksNameAButton)
{
    for (int bit = 0; bit < 8; bit++)
        EXPECT_EQ(bit, option_mask_bit(static_cast<uint8_t>(1 << bit)));
    // Masks with no bit or with several bits name no button and give -1.
    for (uint8_t mask : {0x00, 0x03, 0x81, 0xFF})
        EXPECT_EQ(-1, option_mask_bit(mask)) << int(mask);
}

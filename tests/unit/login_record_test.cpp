// Login records in the settings text: finding a user, telling how much of a
// record can be trusted, the image digits Store writes and Login reads, and a
// seeded fuzz loop of hostile texts.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "Frames.h"
#include "LoginRecord.h"
#include "LoginTexts.h"
#include "build_config.h"
#include "utilityfunctions.h"

namespace {

// The build's login key: every call below that turns typed passwords or stored digits into images,
// or back, gets the same key, so digits written here read back with it.
const char* const kKey = QUARNEL_LOGIN_KEY;
const size_t npos = std::string::npos;

// ---------------------------------------------------------------- finding a user

// Records in order behind a head; `find` is looked up, `expected` is the
// index of the record that must be found (-1: none).
struct FindCase {
    const char* name;
    // Text before the first record; the cases put a Users: line in it, leave it out, or place a
    // record ahead of it.
    std::string head;
    std::vector<std::string> records;
    std::string find;
    // An index into records, not a text offset: the test turns it into that record's start once
    // the text is built.
    int expected;
};

void PrintTo(const FindCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string rec(const std::string& name, const std::string& password = password_digits("secret"),
                bool upper = false)
{
    // The default record: password digits of "secret", a Dongle image of filler '2' and no meter
    // lines; upper is passed on for the case that wants upper-case length digits.
    return login_record(name, password, dongle_filler('2'), {}, upper);
}

// A record begins with four length digits, the name and ";", so "bob;" also stands inside
// "jimbob;"; only a record starting with the name may count, and hex-looking names must not match
// inside digit fields.
std::vector<FindCase> find_cases()
{
    // Password digits that end in "c3", so "....c3;" stands in the record.
    const std::string endsInC3 = "0123456789abcdef0123456789abcdc3";
    // In SectionTwiceRecordsBehindBoth the second Users: line is itself an entry of records, which
    // is why jim's index is 2.
    return {
        {"BobBeforeJimbob", "COM  1;\n\nUsers:\n", {rec("bob"), rec("jimbob")}, "bob", 0},
        {"JimbobBeforeBob", "COM  1;\n\nUsers:\n", {rec("jimbob"), rec("bob")}, "bob", 1},
        {"JimbobAfterBob", "COM  1;\n\nUsers:\n", {rec("bob"), rec("jimbob")}, "jimbob", 1},
        {"JimbobBeforeBobFindsJimbob", "COM  1;\n\nUsers:\n", {rec("jimbob"), rec("bob")}, "jimbob", 0},
        {"OnlyJimbobHasNoBob", "Users:\n", {rec("jimbob")}, "bob", -1},
        {"PrefixOfANameIsNoName", "Users:\n", {rec("bob")}, "bo", -1},
        {"HexNameNotInPasswordDigits", "Users:\n", {rec("alice", endsInC3)}, "c3", -1},
        {"HexNameFoundAtItsOwnRecord", "Users:\n", {rec("alice", endsInC3), rec("c3")}, "c3", 1},
        {"HexNameNotInDongleDigits", "Users:\n", {rec("alice"), rec("2222")}, "22", -1},
        {"EmptyNameNeverFound", "Users:\n", {rec("bob")}, "", -1},
        {"LowerCaseLengthDigits", "Users:\n", {rec("abcde")}, "abcde", 0},
        {"UpperCaseLengthDigits", "Users:\n", {rec("abcde", password_digits("secret"), true)}, "abcde", 0},
        {"FirstOfTwoCounts", "Users:\n", {rec("bob", password_digits("first!")), rec("bob")}, "bob", 0},
        {"NoSectionNoUser", "COM  1;\n", {rec("bob")}, "bob", -1},
        {"RecordBeforeTheSectionIsNotLookedAt", "COM  1;\n" + rec("bob") + "Users:\n", {rec("jim")}, "bob", -1},
        {"SectionTwiceRecordsBehindBoth", "Users:\n", {rec("bob"), "Users:\n", rec("jim")}, "jim", 2},
        {"SectionLineWithoutLineEnd", "COM  1;\nUsers:", {rec("bob")}, "bob", 0},
        {"NameWithBlanks", "Users:\n", {rec("bob smith"), rec("bob")}, "bob", 1},
    };
}

class LoginFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(LoginFind, FindsOnlyTheRecordThatStartsWithTheName)
{
    const FindCase& c = GetParam();
    std::string text = c.head;
    std::vector<size_t> starts;
    for (const std::string& r : c.records) {
        // Each record's start is the text's length before it is appended, so the expectation is an
        // exact offset, not just found or not found.
        starts.push_back(text.size());
        text += r;
    }
    const size_t expected = c.expected < 0 ? npos : starts[static_cast<size_t>(c.expected)];
    EXPECT_EQ(expected, login_find(text, c.find));
}

INSTANTIATE_TEST_SUITE_P(Texts, LoginFind, ::testing::ValuesIn(find_cases()),
                         [](const ::testing::TestParamInfo<FindCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- how far a record can be trusted

struct ExtentCase {
    const char* name;
    std::string record; // the record of "bob", behind "Users:\n"
    std::string behind; // what follows it
    // The three flags are layers: in these cases layoutSound is only true where extentSound is,
    // and each flag gates which of the record's offsets the test compares.
    bool passwordReadable;
    bool extentSound;
    bool layoutSound;
    size_t meters;
};

void PrintTo(const ExtentCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string with_length(std::string record, int delta)
{
    // Reads the record's first four characters as a hex number and writes the sum back as four
    // lower-case digits, e.g. "0100" with delta 1 becomes "0101"; only the length field changes.
    const long length = std::stol(record.substr(0, 4), nullptr, 16) + delta;
    char digits[8];
    std::snprintf(digits, sizeof(digits), "%04lx", static_cast<unsigned long>(length));
    return record.replace(0, 4, digits);
}

std::vector<ExtentCase> extent_cases()
{
    const std::string pw = password_digits("secret");
    // Each meter line gets its own filler character, '4' upwards, so the test can tell which line
    // sits at each offset.
    const std::string two = login_record("bob", pw, dongle_filler('3'), {meter_filler('4'), meter_filler('5')});
    const std::string four = login_record("bob", pw, dongle_filler('3'),
                                          {meter_filler('4'), meter_filler('5'), meter_filler('6'), meter_filler('7')});
    const std::string next = rec("jim");
    // What a Store of a page whose options text was empty wrote: 64 digits of
    // Dongle image, and a length that counts them.
    const std::string shortImage = login_record("bob", pw, dongle_filler('3').substr(2), {});
    // Length digits "ffff" reach past the end of any text built here.
    std::string pastEnd = rec("bob");
    pastEnd.replace(0, 4, "ffff");
    // LengthTakingTheNextRecord grows the length by exactly jim's record, so its extent still ends
    // inside the text, yet it must be refused.
    return {
        {"NoMeterLine", login_record("bob", pw, dongle_filler('3'), {}), next, true, true, true, 0},
        {"TwoMeterLines", two, next, true, true, true, 2},
        {"FourMeterLinesLastInText", four, "", true, true, true, 4},
        {"LengthOneShort", with_length(two, -1), next, true, false, false, 0},
        {"LengthOneLong", with_length(two, 1), next, true, false, false, 0},
        {"LengthTakingTheNextRecord", with_length(two, static_cast<int>(next.size())), next, true, false, false, 0},
        {"LengthPastTheEnd", pastEnd, "", true, false, false, 0},
        {"LengthZero", "0000" + rec("bob").substr(4), next, true, false, false, 0},
        {"NoFinalLineFeed", rec("bob").substr(0, rec("bob").size() - 1), "", true, false, false, 0},
        {"ShortDongleImage", shortImage, next, true, true, false, 0},
        {"MeterLineOneDigitShort",
         login_record("bob", pw, dongle_filler('3'), {meter_filler('4').substr(1)}), next, true, true, false, 0},
        {"PasswordCutShort", login_record("bob", pw.substr(0, 31), dongle_filler('3'), {}), next, false, true, false,
         0},
        {"TextEndsInThePassword", rec("bob").substr(0, 20), "", false, false, false, 0},
    };
}

class LoginRecordAt : public ::testing::TestWithParam<ExtentCase> {};

TEST_P(LoginRecordAt, TrustsOnlyWhatTheTextHolds)
{
    const ExtentCase& c = GetParam();
    const std::string head = "COM  1;\n\nUsers:\n";
    const std::string text = head + c.record + c.behind;
    // The record is first found as a login finds it, so login_record_at only gets a start that
    // login_find returns; 3 is the length of "bob".
    ASSERT_EQ(head.size(), login_find(text, "bob"));
    const LoginRecord r = login_record_at(text, head.size(), 3);
    EXPECT_EQ(c.passwordReadable, r.passwordReadable);
    EXPECT_EQ(c.extentSound, r.extentSound);
    EXPECT_EQ(c.layoutSound, r.layoutSound);
    if (c.passwordReadable) {
        EXPECT_EQ(password_digits("secret").substr(0, 31), text.substr(r.passwordAt, 31));
    }
    if (c.extentSound) {
        // A sound extent covers the record exactly: neither the next record nor a missing final
        // line feed.
        EXPECT_EQ(c.record, text.substr(r.start, r.length));
    }
    if (!c.layoutSound)
        return;
    // The Dongle image is 66 digits; ShortDongleImage, with 64, keeps a sound extent but no sound
    // layout.
    EXPECT_EQ(dongle_filler('3').substr(0, 66), text.substr(r.dongleAt, 66));
    ASSERT_EQ(c.meters, r.meterAt.size());
    for (size_t i = 0; i < c.meters; i++)
        EXPECT_EQ(meter_filler(static_cast<char>('4' + i)), text.substr(r.meterAt[i], 214)) << i;
}

INSTANTIATE_TEST_SUITE_P(Records, LoginRecordAt, ::testing::ValuesIn(extent_cases()),
                         [](const ::testing::TestParamInfo<ExtentCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- one-byte number fields

struct ByteCase {
    const char* name;
    const char* text;
    bool fits;
    int value;
};

void PrintTo(const ByteCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoginByteValue : public ::testing::TestWithParam<ByteCase> {};

TEST_P(LoginByteValue, AcceptsZeroTo255Only)
{
    // Preset to 77 so that a true result which left value untouched would fail, for example the
    // empty text that must give 0.
    uint8_t value = 77;
    EXPECT_EQ(GetParam().fits, login_byte_value(GetParam().text, &value));
    if (GetParam().fits) {
        EXPECT_EQ(GetParam().value, value);
    }
}

// Only the range decides: signs, leading blanks, leading zeros and trailing letters are taken, a
// text without digits reads as 0 and fits, and 65537, which is 65536 + 1, is refused instead of
// wrapping to 1.
INSTANTIATE_TEST_SUITE_P(
    Texts, LoginByteValue,
    ::testing::Values(ByteCase{"Zero", "0", true, 0}, ByteCase{"Max", "255", true, 255},
                      ByteCase{"JustAbove", "256", false, 0}, ByteCase{"Minus", "-1", false, 0},
                      ByteCase{"MinusZero", "-0", true, 0}, ByteCase{"PlusSign", "+7", true, 7},
                      ByteCase{"LeadingBlanks", "  12", true, 12}, ByteCase{"TrailingLetters", "12ab", true, 12},
                      ByteCase{"Empty", "", true, 0}, ByteCase{"NoDigits", "abc", true, 0},
                      ByteCase{"WrapsTo1In16Bits", "65537", false, 0},
                      ByteCase{"Huge", "99999999999999999999999", false, 0},
                      ByteCase{"LeadingZeros", "000000000255", true, 255}),
    [](const ::testing::TestParamInfo<ByteCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- the images Store writes

const char* const kKeyText = "00112233445566778899AABBCCDDEEFF";
// The page's key text as 16 bytes; the expected key digits come from stored_key_digits over them.
const Bytes kKeyBytes = from_hex(kKeyText);

struct DongleDigitsCase {
    const char* name;
    DongleTexts texts;
    std::string digits;
};

void PrintTo(const DongleDigitsCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<DongleDigitsCase> dongle_digits_cases()
{
    const std::string stored = stored_key_digits(kKeyBytes);
    // A key text is stored only when it is 32 hex digits, in either case; empty, masked, checksum
    // or 31-digit texts give 32 F.
    const std::string noKey(32, 'F');
    // The 34 digits traced from the page texts: "05", sixteen F, "3412" from 0x1234 written low
    // byte first, "78563412" from 12345678 in the same order, then "07" and "03" from "0x03:Gas".
    const std::string head = "05FFFFFFFFFFFFFFFF3412785634120703";
    // A digit that is not hex is written as 0: "1234567q" becomes 12345670, stored as "70563412";
    // an options text shorter than two characters gives "00", so "5" is not read as 05.
    return {
        {"PageTexts", {"05", "0x1234:DZT", "12345678", "07", "0x03:Gas", kKeyText}, head + stored},
        {"LowerCaseKey", {"05", "0x1234:DZT", "12345678", "07", "0x03:Gas", "00112233445566778899aabbccddeeff"},
         head + stored},
        {"EmptyKey", {"05", "0x1234:DZT", "12345678", "07", "0x03:Gas", ""}, head + noKey},
        {"MaskedKey", {"05", "0x1234:DZT", "12345678", "07", "0x03:Gas", "********************************"},
         head + noKey},
        {"ChecksumText", {"05", "0x1234:DZT", "12345678", "07", "0x03:Gas", "Crc16 for AES: 0x1234 "}, head + noKey},
        {"KeyOneShort", {"05", "0x1234:DZT", "12345678", "07", "0x03:Gas", "00112233445566778899AABBCCDDEEF"},
         head + noKey},
        {"UpperCaseDigitsKeptAsTheyStand", {"8F", "0xAB12:XXX", "ABCDEF01", "0A", "0x0E:Bus", kKeyText},
         "8FFFFFFFFFFFFFFFFF12AB01EFCDAB0A0E" + stored},
        {"NoHexDigitsWrittenAsZero", {"8g", "0x12zz:XXX", "1234567q", "x7", "0xq3:Gas", kKeyText},
         "80FFFFFFFFFFFFFFFF" "0012" "70563412" "07" "03" + stored},
        {"OptionsTextEmpty", {"", "0x1234:DZT", "12345678", "07", "0x03:Gas", kKeyText},
         "00FFFFFFFFFFFFFFFF3412785634120703" + stored},
        {"OptionsTextOneCharacter", {"5", "0x1234:DZT", "12345678", "07", "0x03:Gas", kKeyText},
         "00FFFFFFFFFFFFFFFF3412785634120703" + stored},
    };
}

class LoginDongleDigits : public ::testing::TestWithParam<DongleDigitsCase> {};

TEST_P(LoginDongleDigits, FollowTheRecordLayout)
{
    EXPECT_EQ(GetParam().digits, login_dongle_digits(GetParam().texts, kKey));
}

INSTANTIATE_TEST_SUITE_P(Texts, LoginDongleDigits, ::testing::ValuesIn(dongle_digits_cases()),
                         [](const ::testing::TestParamInfo<DongleDigitsCase>& info) { return info.param.name; });

TEST(LoginMeterDigits, NumbersAreCutToTheirFieldsAndKeysEncrypted)
{
    const Bytes iek = from_hex("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    const MeterTexts texts = {"c1",       "252",         "12",   "0x1234:DZT", "11223344", "02",
                              "0x07:Wat", "70000",       "-1",   "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF",
                              "Crc16 for key: 0xbeef "};
    // Numbers are cut to their field, not refused: 70000 is 0x11170, its low 16 bits written low
    // byte first give "7011", and -1 gives "ffff"; the key text is a checksum, so 32 F; the line
    // is 214 digits.
    const std::string expected = "03c1fc0cFF4433221134120207FFFFFFFFFFFFFFFF" "7011" "ffff" + stored_key_digits(iek) +
                                 std::string(32, 'F') + "3030303030303030303030303030303030" + "FF" +
                                 std::string(64, '0');
    EXPECT_EQ(expected, login_meter_digits(3, texts, kKey));
}

// ---------------------------------------------------------------- password and images read back

TEST(LoginPassword, BlockIsTheSixCharactersOverTenSlashes)
{
    EXPECT_EQ(password_digits("secret"), login_password_digits("secret", kKey));
    // The stored digits restore to a 16-byte block: the six password characters, then ten '/'.
    EXPECT_EQ(Bytes({'s', 'e', 'c', 'r', 'e', 't', '/', '/', '/', '/', '/', '/', '/', '/', '/', '/'}),
              restored_block(login_password_digits("secret", kKey)));
}

struct TypedCase {
    const char* name;
    const char* typed;
    bool matches;
};

void PrintTo(const TypedCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoginPasswordMatch : public ::testing::TestWithParam<TypedCase> {};

TEST_P(LoginPasswordMatch, ComparesTheFirstSixCharacters)
{
    const std::string stored = password_digits("secret");
    EXPECT_EQ(GetParam().matches, login_password_matches(stored.c_str(), GetParam().typed, kKey));
}

// Only the first six typed characters are compared, case included; anything behind them is
// ignored, and shorter texts never match.
INSTANTIATE_TEST_SUITE_P(
    Typed, LoginPasswordMatch,
    ::testing::Values(TypedCase{"Same", "secret", true}, TypedCase{"MoreBehind", "secret and more", true},
                      TypedCase{"OneShort", "secre", false}, TypedCase{"Empty", "", false},
                      TypedCase{"OtherCase", "Secret", false}, TypedCase{"LastDiffers", "secreT", false},
                      TypedCase{"SlashesOfTheBlock", "secre/", false}),
    [](const ::testing::TestParamInfo<TypedCase>& info) { return info.param.name; });

TEST(LoginImages, StoredKeysComeBackAndNoKeyStaysNoKey)
{
    const Bytes iek = from_hex("0F0E0D0C0B0A09080706050403020100");
    // 17 image bytes written as digits, then the key in stored form; the image comes back as those
    // bytes followed by the plain key.
    const std::string dongle = "8512345678FFFFFFFF3412785634120703" + stored_key_digits(kKeyBytes);
    uint8_t d[LOGIN_DONGLE_IMAGE_SIZE];
    bool keyGiven = false;
    login_dongle_image(dongle.c_str(), kKey, d, &keyGiven);
    EXPECT_TRUE(keyGiven);
    EXPECT_EQ(cat(from_hex("8512345678FFFFFFFF3412785634120703"), kKeyBytes), Bytes(d, d + sizeof(d)));

    // 2 + 48 + 32 + 32 + 100 = 214 digits: the IEK in stored form starts at digit 50, so at image
    // byte 25, and key digits all F stand for no key.
    const std::string meter = "01" + std::string(48, '1') + stored_key_digits(iek) + std::string(32, 'f') +
                              std::string(100, '0');
    ASSERT_EQ(214u, meter.size());
    uint8_t m[LOGIN_METER_IMAGE_SIZE];
    bool iekGiven = false;
    login_meter_image(meter.c_str(), kKey, m, &iekGiven, &keyGiven);
    EXPECT_TRUE(iekGiven);
    EXPECT_FALSE(keyGiven);
    EXPECT_EQ(1, m[0]);
    EXPECT_EQ(iek, Bytes(m + 25, m + 41));
    // A missing key reads back as 16 bytes of 0xFF, with its flag left false.
    EXPECT_EQ(Bytes(16, 0xFF), Bytes(m + 41, m + 57));
}

// ---------------------------------------------------------------- hostile texts

// Whatever the text, a record trusted for a cut is the user's own record:
// it starts a line of the section with its length digits, name and ";", it
// ends with a line feed inside the text, and cutting it leaves every other
// user's record as it was.
TEST(LoginHostileTexts, NeverReadOutsideTheTextNorCutAnotherRecord)
{
    // Names chosen to collide: "b" and "bob" stand inside "jimbob", "c3" and "0123" look like hex
    // digits, and "Users:" is the section line itself.
    const std::vector<std::string> names = {"bob", "jimbob", "c3", "0123", "b", "Users:"};
    // A fixed seed makes every round reproducible; the trace names the round that failed.
    std::mt19937 rng(20240517);
    int cuts = 0, logins = 0;
    for (int round = 0; round < 3000; round++) {
        // Texts are kept to CFG_BUFFER_SIZE - 2 characters, the largest text the settings reader
        // gives back whole.
        const std::string text = hostile_settings_text(rng, names, CFG_BUFFER_SIZE - 2);
        SCOPED_TRACE("round " + std::to_string(round));
        for (const std::string& name : names) {
            const size_t at = login_find(text, name);
            if (at == npos)
                continue;
            const LoginRecord r = login_record_at(text, at, name.size());
            if (r.passwordReadable)
                login_password_matches(text.c_str() + r.passwordAt, "secret", kKey);
            if (r.layoutSound) {
                logins++;
                uint8_t d[LOGIN_DONGLE_IMAGE_SIZE];
                uint8_t m[LOGIN_METER_IMAGE_SIZE];
                bool a = false, b = false;
                login_dongle_image(text.c_str() + r.dongleAt, kKey, d, &a);
                for (size_t meterAt : r.meterAt)
                    login_meter_image(text.c_str() + meterAt, kKey, m, &a, &b);
            }
            if (!r.extentSound)
                continue;
            cuts++;
            ASSERT_LE(r.start + r.length, text.size());
            ASSERT_EQ('\n', text[r.start + r.length - 1]);
            // The record starts either at the section's start or just after a line feed, so it
            // cannot begin in the middle of another line.
            ASSERT_TRUE(r.start == login_section_start(text) || text[r.start - 1] == '\n');
            ASSERT_EQ(name + ";", text.substr(r.start + 4, name.size() + 1));
            std::string cut = text;
            cut.erase(r.start, r.length);
            for (const std::string& other : names) {
                if (other == name)
                    continue;
                const size_t before = login_find(text, other);
                const size_t after = login_find(cut, other);
                // Every other name must be found in the cut text exactly when it was found before,
                // and its line must be unchanged up to its line feed.
                ASSERT_EQ(before == npos, after == npos) << other;
                if (before == npos)
                    continue;
                const size_t lineEnd = text.find('\n', before);
                const std::string line = text.substr(before, lineEnd == npos ? npos : lineEnd - before);
                EXPECT_EQ(line, cut.substr(after, line.size())) << other;
            }
        }
    }
    // The loop must reach the cases it is about.
    EXPECT_GT(cuts, 300);
    EXPECT_GT(logins, 300);
}

} // namespace

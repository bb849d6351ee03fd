// The "Convert" page as a technician uses it: text typed or pasted into
// "Input", a button, the text in "Output" (or a box, or the trace warning).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Bytes.h"
#include "QuarnelTest.h"
#include "utilityfunctions.h"

namespace {

// Written before each window opens; the prompt-update tests write the same text and then check
// serviceMode, and here it opens the window that carries the "Convert" page.
const char kServiceIni[] = "COM  3;\n" QUARNEL_SERVICE_MARKER "\n";
// Put into "Output" before a press, so a test can tell an output the press left untouched from one
// it wrote.
const char kBefore[] = "earlier result";
// The one trace message an AES press leaves when the cleaned input is not a whole number of
// 16-byte blocks; 15 and 17 bytes both give it.
const char kWarning[] = "WARNING: Not Divisible with 16 !";

// CRC-16/EN-13757 bit by bit: polynomial 0x3D65, initial value 0, not
// reflected, result complemented.
uint16_t reference_crc(const Bytes& bytes)
{
    // Each byte is xored into the top eight bits, then shifted out most significant bit first,
    // with the polynomial xored in whenever a set bit leaves the top.
    uint16_t crc = 0;
    for (uint8_t b : bytes) {
        crc ^= static_cast<uint16_t>(b << 8);
        for (int bit = 0; bit < 8; bit++)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x3D65 : crc << 1);
    }
    // The complement makes an empty input give 0xFFFF rather than 0, which
    // CrcIsThatOfTheMbusStandard expects from the page too.
    return static_cast<uint16_t>(~crc);
}

std::string crc_text(uint16_t crc)
{
    // "0x" plus four digits plus the terminating zero is seven characters, so eight is enough.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", crc);
    return text;
}

// n bytes 00 01 02 ... as pairs of digits.
std::string counting_digits(size_t n)
{
    std::string out;
    char pair[3];
    for (size_t i = 0; i < n; i++) {
        // The mask wraps the count, so 256 bytes run 00 to ff and the next byte starts again at
        // 00; three bytes give "000102".
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(i & 0xFF));
        out += pair;
    }
    return out;
}

// Each test opens the window with the poll timer stopped, so nothing but the presses themselves
// changes the page.
class Converters : public QuarnelTest {
protected:
    void SetUp() override
    {
        config.writeIni(kServiceIni);
        w = open_quarnel(PollTimer::Stopped);
        ASSERT_NE(nullptr, w->convInputText);
        // Empties the trace, so trace_messages(w) starts with no leftover message; ConverterCounts
        // calls it again before each button for the same reason.
        w->onCmdrs232INClear(nullptr, 0, nullptr);
    }

    // Types the input, presses the button, and returns the output text.
    std::string convert(const std::string& input, FXSelector id)
    {
        w->convInputText->setText(input.c_str(), static_cast<FXint>(input.size()));
        // The output is read as soon as press returns, so the conversion has to be finished inside
        // the button's handler.
        press(id);
        return output();
    }
    std::string output() const { return w->convOutputText->getText().text(); }
    void set_output(const char* text) { w->convOutputText->setText(text); }
    void set_key_and_iv(const char* key, const char* iv)
    {
        w->convKeyField->setText(key);
        w->convIvField->setText(iv);
    }

    // Records the message boxes the page raises, with their text and caption, so tests can require
    // none or exactly one.
    ModalRecorder boxes;
};

// ---------------------------------------------------------------- cleaning

struct CleaningCase {
    const char* name;
    std::string input;
    // What the cleaned input stands for; it feeds reference_crc, so the expected CRC follows the
    // same cleaning as the checksum.
    Bytes bytes;
    // The checksum is the low byte of the sum of the bytes: 01 + 02 + FF = 0x102 gives "0x02".
    const char* checksum;
};

class ConverterCleaning : public Converters, public ::testing::WithParamInterface<CleaningCase> {};

// Both sums see the bytes the cleaned text stands for.
TEST_P(ConverterCleaning, GivesTheBytesBothSumsAreTakenOver)
{
    const CleaningCase& c = GetParam();
    EXPECT_EQ(c.checksum, convert(c.input, Quarnel::ID_CHKSUM));
    EXPECT_EQ(crc_text(reference_crc(c.bytes)), convert(c.input, Quarnel::ID_CRC16_CNV));
    // Cleaning works on a copy; the "Input" field keeps blanks, line ends and prefixes as they
    // were typed.
    EXPECT_EQ(c.input, w->convInputText->getText().text()) << "the input is left as typed";
    EXPECT_TRUE(boxes.boxes().empty());
}

// Blanks, CR, LF and a lower-case "0x" are removed; any other character that is not a hex digit
// counts as a zero digit, and an odd last digit is dropped. So "Rx: 10 5B" becomes "Rx:105B", read
// as 00 01 05 with the B dropped, and "0x01, 0x02" becomes "01,02", read as 01 00.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConverterCleaning,
    ::testing::Values(
        CleaningCase{"LinesFromTheTrace", "0x01 0x02\r\n0xFF", {0x01, 0x02, 0xFF}, "0x02"},
        CleaningCase{"UpperCaseXStays", "0X12", {0x00, 0x12}, "0x12"},
        CleaningCase{"OddDigitDropped", "123", {0x12}, "0x12"},
        CleaningCase{"OneDigitIsNoByte", "7", {}, "0x00"},
        CleaningCase{"Empty", "", {}, "0x00"},
        CleaningCase{"OnlyWhatIsCleanedAway", " \r\n0x \n", {}, "0x00"},
        CleaningCase{"BothLetterCases", "ab CD\nEf", {0xAB, 0xCD, 0xEF}, "0x67"},
        CleaningCase{"TabStaysAsAZeroDigit", "a1\tb2", {0xA1, 0x0B}, "0xAC"},
        CleaningCase{"CommaStaysAsAZeroDigit", "0x01, 0x02", {0x01, 0x00}, "0x01"},
        CleaningCase{"RxLineOfTheTrace", "Rx: 10 5B", {0x00, 0x01, 0x05}, "0x06"},
        CleaningCase{"CatalogueCheckString", "31 32 33 34 35 36 37 38 39",
                     {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39}, "0xDD"}),
    [](const ::testing::TestParamInfo<CleaningCase>& info) { return std::string(info.param.name); });

TEST_F(Converters, CrcIsThatOfTheMbusStandard)
{
    // The catalogue's check value of CRC-16/EN-13757 over "123456789".
    EXPECT_EQ("0xC2B7", convert("313233343536373839", Quarnel::ID_CRC16_CNV));
    // Empty input gives the complement of the starting zero.
    EXPECT_EQ("0xFFFF", convert("", Quarnel::ID_CRC16_CNV));
}

// ---------------------------------------------------------------- AES against SP 800-38A

const char kVectorKey[] = "2b7e151628aed2a6abf7158809cf4f3c";
// SP 800-38A CBC-AES128 vectors: four blocks of plaintext and their ciphertext under this key and
// IV.
const char kVectorIv[] = "000102030405060708090a0b0c0d0e0f";
const char kVectorPlain[] = "6bc1bee22e409f96e93d7e117393172a"
                            "ae2d8a571e03ac9c9eb76fac45af8e51"
                            "30c81c46a35ce411e5fbc1191a0a52ef"
                            "f69f2445df4f9b17ad2b417be66c3710";
const char kVectorCipher[] = "7649abac8119b246cee98e9b12e9197d"
                             "5086cb9b507219ee95db113a917678b2"
                             "73bed6b8e3c1743b7116e69e22229516"
                             "3ff1caa1681fac09120eca307586e1a7";

// The page's output form: "XX " per byte, a line feed after every 32nd.
std::string output_form(const Bytes& bytes)
{
    std::string out;
    // hex gives three characters per byte, "XX ", so byte i sits at offset 3 * i.
    const std::string spaced = hex(bytes);
    for (size_t i = 0; i < bytes.size(); i++) {
        out += spaced.substr(3 * i, 3);
        // A line feed follows every 32nd byte, the last one included: 32 bytes give 96 + 1 = 97
        // characters, 64 bytes give 194.
        if (i % 32 == 31)
            out += '\n';
    }
    return out;
}

struct VectorCase {
    const char* name;
    FXSelector button;
    const char* input;
    const char* output;
};

class ConverterVectors : public Converters, public ::testing::WithParamInterface<VectorCase> {};

TEST_P(ConverterVectors, MatchCbcAes128)
{
    const VectorCase& c = GetParam();
    set_key_and_iv(kVectorKey, kVectorIv);
    const std::string expected = output_form(from_hex(c.output));
    EXPECT_EQ(expected, convert(c.input, c.button));
    // The chain a press leaves behind is not where the next one starts.
    EXPECT_EQ(expected, convert(c.input, c.button)) << "second press";
    // The test's message calls this a Dongle request's encryption; the third press must still
    // match, so the converter shares no cipher state with that call.
    uint8_t block[16] = {};
    encrypt("000102030405060708090a0b0c0d0e0f", block, sizeof block);
    EXPECT_EQ(expected, convert(c.input, c.button)) << "after a Dongle request's encryption";

    // A press changes no field but "Output".
    EXPECT_EQ(std::string(c.input), w->convInputText->getText().text());
    EXPECT_EQ(FXString(kVectorKey), w->convKeyField->getText());
    EXPECT_EQ(FXString(kVectorIv), w->convIvField->getText());
    EXPECT_TRUE(boxes.boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sp800_38a, ConverterVectors,
    ::testing::Values(VectorCase{"Encrypt", Quarnel::ID_AES128_ENCRYPT, kVectorPlain, kVectorCipher},
                      VectorCase{"Decrypt", Quarnel::ID_AES128_DECRYPT, kVectorCipher, kVectorPlain}),
    [](const ::testing::TestParamInfo<VectorCase>& info) { return std::string(info.param.name); });

TEST_F(Converters, EachPressStartsFromTheIvField)
{
    // In CBC the IV of block two is ciphertext block one, so with that IV plaintext block two
    // alone must encrypt to ciphertext block two.
    set_key_and_iv(kVectorKey, "7649abac8119b246cee98e9b12e9197d");
    EXPECT_EQ(output_form(from_hex("5086cb9b507219ee95db113a917678b2")),
              convert("ae2d8a571e03ac9c9eb76fac45af8e51", Quarnel::ID_AES128_ENCRYPT));
    w->convIvField->setText(kVectorIv);
    EXPECT_EQ(output_form(from_hex("7649abac8119b246cee98e9b12e9197d")),
              convert("6bc1bee22e409f96e93d7e117393172a", Quarnel::ID_AES128_ENCRYPT));
    // Pasted from the output: blanks and line ends are cleaned away.
    const std::string cipher = output();
    EXPECT_EQ(output_form(from_hex("6bc1bee22e409f96e93d7e117393172a")),
              convert(cipher, Quarnel::ID_AES128_DECRYPT));
}

TEST_F(Converters, DecryptUndoesEncryptUnderTheDefaultKeyAndIv)
{
    // 240 bytes is 15 blocks, the most an AES press accepts, under the key and IV the fields hold
    // when the window opens.
    const std::string plain = counting_digits(240);
    const std::string cipher = convert(plain, Quarnel::ID_AES128_ENCRYPT);
    EXPECT_NE(output_form(from_hex(plain)), cipher);
    EXPECT_EQ(output_form(from_hex(plain)), convert(cipher, Quarnel::ID_AES128_DECRYPT));
}

// ---------------------------------------------------------------- counts and output forms

struct CountCase {
    const char* name;
    size_t bytes;
    bool warned;
    // The row count comes from these: 80 bytes make rows of 32, 32 and 16 bytes and two line
    // feeds, 80 * 3 + 2 = 242 characters.
    size_t lines; // line feeds in the output
    size_t length;
};

class ConverterCounts : public Converters, public ::testing::WithParamInterface<CountCase> {};

TEST_P(ConverterCounts, ShapeTheAesOutputOrWarn)
{
    const CountCase& c = GetParam();
    for (FXSelector button : {Quarnel::ID_AES128_ENCRYPT, Quarnel::ID_AES128_DECRYPT}) {
        SCOPED_TRACE(button == Quarnel::ID_AES128_ENCRYPT ? "encrypt" : "decrypt");
        // Clears the trace before each button, so the encrypt run's message cannot satisfy the
        // decrypt run.
        w->onCmdrs232INClear(nullptr, 0, nullptr);
        set_output(kBefore);
        const std::string out = convert(counting_digits(c.bytes), button);
        if (c.warned) {
            // On the warning the press writes nothing, so the earlier output stays.
            EXPECT_EQ(kBefore, out);
            EXPECT_EQ(std::vector<std::string>{kWarning}, trace_messages(w));
            continue;
        }
        EXPECT_TRUE(trace_messages(w).empty());
        EXPECT_EQ(c.length, out.size());
        EXPECT_EQ(c.lines, static_cast<size_t>(std::count(out.begin(), out.end(), '\n')));
        std::vector<std::string> rows = split_lines(out);
        for (size_t r = 0; r < rows.size(); r++)
            EXPECT_EQ(3 * std::min<size_t>(32, c.bytes - 32 * r), rows[r].size()) << "row " << r;
        // Whole blocks in, whole blocks out: the same byte count comes back.
        EXPECT_EQ(c.bytes, from_hex(out).size());
    }
    EXPECT_TRUE(boxes.boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Counts, ConverterCounts,
                         ::testing::Values(CountCase{"Empty", 0, false, 0, 0},
                                           CountCase{"OneBlock", 16, false, 0, 48},
                                           CountCase{"SeventeenBytes", 17, true, 0, 0},
                                           CountCase{"FifteenBytes", 15, true, 0, 0},
                                           CountCase{"TwoBlocks", 32, false, 1, 97},
                                           CountCase{"FourBlocks", 64, false, 2, 194},
                                           CountCase{"FiveBlocks", 80, false, 2, 242},
                                           CountCase{"Largest", 240, false, 7, 727}),
                         [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

TEST_F(Converters, EmptyInputEmptiesTheOutput)
{
    for (FXSelector button : {Quarnel::ID_AES128_ENCRYPT, Quarnel::ID_AES128_DECRYPT}) {
        set_output(kBefore);
        // Zero bytes are a whole number of blocks, so an empty input converts to an empty output
        // without a warning.
        EXPECT_EQ("", convert("", button));
    }
    EXPECT_TRUE(trace_messages(w).empty());
}

// ---------------------------------------------------------------- refusals

struct LimitCase {
    const char* name;
    FXSelector button;
    std::string input;
    const char* box; // null: converted
};

std::vector<LimitCase> limit_cases()
{
    // 240 times "0x5a " is 1200 characters but 240 bytes once cleaned; the limit is checked on the
    // cleaned bytes.
    const std::string spaced240 = [] {
        std::string out;
        for (int i = 0; i < 240; i++)
            out += "0x5a ";
        return out;
    }();
    // AES takes at most 240 bytes, the CRC and the checksum 255. 481 digits lose the odd one and
    // pass as 240 bytes, and 256 bytes are refused even though they are whole blocks.
    return {
        {"Aes240", Quarnel::ID_AES128_ENCRYPT, counting_digits(240), nullptr},
        {"Aes240CountedAfterCleaning", Quarnel::ID_AES128_DECRYPT, spaced240, nullptr},
        {"Aes240AndAnOddDigit", Quarnel::ID_AES128_ENCRYPT, counting_digits(240) + "f", nullptr},
        {"Aes241Encrypt", Quarnel::ID_AES128_ENCRYPT, counting_digits(241),
         "Input too long: 241 bytes, at most 240 bytes can be converted."},
        {"Aes256Decrypt", Quarnel::ID_AES128_DECRYPT, counting_digits(256),
         "Input too long: 256 bytes, at most 240 bytes can be converted."},
        {"Crc255", Quarnel::ID_CRC16_CNV, counting_digits(255), nullptr},
        {"Crc256", Quarnel::ID_CRC16_CNV, counting_digits(256),
         "Input too long: 256 bytes, at most 255 bytes can be converted."},
        {"Checksum255", Quarnel::ID_CHKSUM, counting_digits(255), nullptr},
        {"Checksum4000", Quarnel::ID_CHKSUM, counting_digits(4000),
         "Input too long: 4000 bytes, at most 255 bytes can be converted."},
    };
}

class ConverterLimits : public Converters, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ConverterLimits, RefuseLongerInputAndKeepTheOutput)
{
    const LimitCase& c = GetParam();
    set_output(kBefore);
    const std::string out = convert(c.input, c.button);
    if (!c.box) {
        EXPECT_NE(kBefore, out);
        EXPECT_TRUE(boxes.boxes().empty());
        return;
    }
    // A refused input leaves the output as it was and raises one box captioned with app_title.
    EXPECT_EQ(kBefore, out);
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ(c.box, boxes.boxes()[0].text);
    EXPECT_EQ(app_title, boxes.boxes()[0].caption);
    // 241 bytes are no whole number of blocks, yet only the box appears, so the length is checked
    // before divisibility.
    EXPECT_TRUE(trace_messages(w).empty()) << "no warning for a refused input";
}

INSTANTIATE_TEST_SUITE_P(Inputs, ConverterLimits, ::testing::ValuesIn(limit_cases()),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST_F(Converters, SumsOfTheLargestInputCountEveryByte)
{
    const std::string input = counting_digits(255);
    // 0 + 1 + ... + 254 = 32385 = 0x7E81.
    EXPECT_EQ("0x81", convert(input, Quarnel::ID_CHKSUM));
    // The CRC over the largest input is checked against the bit-by-bit reference rather than a
    // fixed value.
    Bytes bytes = from_hex(input);
    EXPECT_EQ(crc_text(reference_crc(bytes)), convert(input, Quarnel::ID_CRC16_CNV));
}

struct KeyCase {
    const char* name;
    std::string key;
    std::string iv;
    const char* box; // null: converted
};

class ConverterKeys : public Converters, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ConverterKeys, NeedThirtyTwoHexDigits)
{
    const KeyCase& c = GetParam();
    set_key_and_iv(c.key.c_str(), c.iv.c_str());
    for (FXSelector button : {Quarnel::ID_AES128_ENCRYPT, Quarnel::ID_AES128_DECRYPT}) {
        // Each button must raise its own box, so the record is emptied before each press.
        boxes.clear();
        set_output(kBefore);
        const std::string out = convert(kVectorPlain, button);
        if (!c.box) {
            EXPECT_TRUE(boxes.boxes().empty());
            EXPECT_NE(kBefore, out);
            continue;
        }
        EXPECT_EQ(kBefore, out);
        // Only one box shows even when both fields are wrong: in BothShortKeyFirst it is the key
        // box, so the key is checked before the IV.
        EXPECT_EQ(std::vector<std::string>{c.box}, boxes.texts());
    }
    // A failed check leaves the fields as typed.
    EXPECT_EQ(FXString(c.key.c_str()), w->convKeyField->getText());
    EXPECT_EQ(FXString(c.iv.c_str()), w->convIvField->getText());
}

const char kKeyBox[] = "Key for AES converting: 32 hex digits needed.";
const char kIvBox[] = "IV (initialization vector): 32 hex digits needed.";

// Upper and lower case digits are both accepted; a blank, a star or a letter beyond f fails like a
// missing digit.
INSTANTIATE_TEST_SUITE_P(
    Fields, ConverterKeys,
    ::testing::Values(KeyCase{"Defaults", "C4E6A8B0D2F13579BDF02468ACE13579", std::string(32, '0'), nullptr},
                      KeyCase{"LowerCase", kVectorKey, kVectorIv, nullptr},
                      KeyCase{"KeyOneDigitShort", "C4E6A8B0D2F13579BDF02468ACE1357", std::string(32, '0'), kKeyBox},
                      KeyCase{"KeyEmpty", "", std::string(32, '0'), kKeyBox},
                      KeyCase{"KeyWithABlank", "C4E6A8B0 D2F13579BDF02468ACE13579", std::string(32, '0'), kKeyBox},
                      KeyCase{"KeyShownAsStars", std::string(32, '*'), std::string(32, '0'), kKeyBox},
                      KeyCase{"IvOneDigitShort", kVectorKey, std::string(31, '0'), kIvBox},
                      KeyCase{"IvWithALetter", kVectorKey, "000102030405060708090a0b0c0d0e0g", kIvBox},
                      KeyCase{"BothShortKeyFirst", "00", "00", kKeyBox}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(Converters, KeyDigitsBehindTheThirtySecondAreNotRead)
{
    set_key_and_iv(kVectorKey, kVectorIv);
    const std::string exact = convert(kVectorPlain, Quarnel::ID_AES128_ENCRYPT);
    // Extra digits after the 32nd in either field change nothing and raise no box.
    set_key_and_iv((std::string(kVectorKey) + "ff").c_str(), (std::string(kVectorIv) + "77").c_str());
    EXPECT_EQ(exact, convert(kVectorPlain, Quarnel::ID_AES128_ENCRYPT));
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(Converters, ShortKeyIsNotAskedAboutBeforeTheWarning)
{
    w->convKeyField->setText("0011");
    set_output(kBefore);
    // 17 bytes with a four-digit key give the block warning and no key box, so divisibility is
    // checked before the key.
    EXPECT_EQ(kBefore, convert(counting_digits(17), Quarnel::ID_AES128_ENCRYPT));
    EXPECT_EQ(std::vector<std::string>{kWarning}, trace_messages(w));
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(Converters, SumsDoNotReadTheKeyFields)
{
    // Empty key and IV fields would fail an AES press, but the sums neither read them nor raise a
    // box.
    set_key_and_iv("", "");
    EXPECT_EQ("0x02", convert("01 02 FF", Quarnel::ID_CHKSUM));
    EXPECT_EQ("0x62C8", convert("01 02 FF", Quarnel::ID_CRC16_CNV));
    EXPECT_TRUE(boxes.boxes().empty());
}

} // namespace

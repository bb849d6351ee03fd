// The answer decoders against a real window: Dongle tab, meter pages,
// realtime table and EEPROM dump.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Bytes.h"
#include "QuarnelTest.h"

namespace {

// Thirty-two asterisks: what a key field is expected to hold when the key is masked, and what a
// nullptr in KeyCase stands for.
const std::string kStars(32, '*');

// Sixteen bytes: fourteen 0x2A ('*') bytes, then low and high. The KeyCase rows show the last two
// read little-endian, so low 0x34 and high 0x12 are expected as "0x1234".
Bytes hidden_key(uint8_t low, uint8_t high)
{
    Bytes k(14, 0x2A);
    k.push_back(low);
    k.push_back(high);
    return k;
}

// Byte i is first + 0x11 * i, cut to eight bits. With first 0x01 the last byte is 0x01 + 0xFF =
// 0x100 and wraps to 00, which is why the expected key text ends in "EEF00".
Bytes counting_key(uint8_t first)
{
    Bytes k;
    for (int i = 0; i < 16; i++)
        k.push_back(static_cast<uint8_t>(first + 0x11 * i));
    return k;
}

// No bounds check: offset plus bytes.size() must not exceed at.size().
void put(Bytes& at, size_t offset, const Bytes& bytes)
{
    std::copy(bytes.begin(), bytes.end(), at.begin() + offset);
}

void put_text(Bytes& at, size_t offset, const char* text)
{
    // Copies the terminating zero as well, so strlen(text) + 1 bytes must fit from offset on.
    std::memcpy(at.data() + offset, text, std::strlen(text) + 1);
}

// Each test calls handleBus, handleMeter, handleStats or handleEEPROM directly, on a window built
// with PollTimer::Stopped.
class DecodersTest : public QuarnelWindowTest {
protected:
    DecodersTest() : QuarnelWindowTest(PollTimer::Stopped) {}

    // Dongle record: manufacturer HYD, ID 12345678, version 0x1A, medium 0x0E;
    // the radio-order copy (bytes 1-8) holds bytes that must not show.
    Bytes dongle_record(uint8_t options, const Bytes& key) const
    {
        // The record is 17 bytes before the key. The ID bytes 78 56 34 12 are expected as
        // "12345678", and the version and medium are the last two. cat then appends the 16 key
        // bytes, giving 33 bytes.
        Bytes r = {options, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                   0x24,    0x23, 0x78, 0x56, 0x34, 0x12, 0x1A, 0x0E};
        return cat(r, key);
    }

    // A meter answer of `size` bytes for `slot`: options, install state 252,
    // address 17, ID 87654321, manufacturer EWT, version 0x3C, medium 0x07,
    // T1 900, T2 65535; the radio-order copy holds bytes that must not show.
    Bytes meter_answer(uint8_t slot, uint8_t options, size_t size, const Bytes& iek, const Bytes& key) const
    {
        // The buffer is zero-filled to size, which must be at least 57: one slot byte and the
        // 56-byte record written below.
        Bytes a(size, 0x00);
        a[0] = slot;
        // The ID bytes 21 43 65 87 are expected as "87654321", and F4 16 as manufacturer 0x16f4.
        // The 0x00 after the address is not checked by any test here.
        Bytes r = {options, 252, 17, 0x00, 0x21, 0x43, 0x65, 0x87, 0xF4, 0x16, 0x3C, 0x07};
        r.insert(r.end(), 8, 0xEE);
        // 0x84 0x03 is T1 0x0384 = 900 and 0xFF 0xFF is T2 65535. The IEK and key follow at 16
        // bytes each, so the record is 12 + 8 + 4 + 32 = 56 bytes, written from a[1].
        r = cat({r, {0x84, 0x03, 0xFF, 0xFF}, iek, key});
        put(a, 1, r);
        return a;
    }

    // Every field of a meter page, in record order, then the two option-board fields.
    std::vector<FXTextField*> meter_fields(int s) const
    {
        // Indexes 0 to 10 are the record fields and 11 and 12 the option board. DecodersTruncated
        // relies on this order when it counts leading fields.
        return {w->meterOptionsHex[s],   w->meterInstallState[s], w->meterMbusAddress[s], w->meterIdNo[s],
                w->meterManufacturer[s], w->meterVersion[s],      w->meterMedia[s],       w->meterT1Period[s],
                w->meterT2Fraction[s],   w->meterIek[s],          w->meterKey[s],         w->optionBoardInfo[s],
                w->optionBoardDateTime[s]};
    }
    // Writes "keep" into every meter field of every slot, so a test can tell which fields a
    // handler overwrote.
    void mark_meter_pages()
    {
        for (int s = 0; s < METER_SLOTS; s++)
            for (FXTextField* f : meter_fields(s))
                f->setText("keep");
    }

    // Fourteen bytes: the time little-endian in four, the manufacturer little-endian in two, the
    // six ID, version and medium bytes, then the RSSI and the C field.
    Bytes stats_record(uint32_t time, uint16_t manufacturer, const Bytes& six, uint8_t rssi, uint8_t c) const
    {
        Bytes r = {static_cast<uint8_t>(time), static_cast<uint8_t>(time >> 8), static_cast<uint8_t>(time >> 16),
                   static_cast<uint8_t>(time >> 24), static_cast<uint8_t>(manufacturer),
                   static_cast<uint8_t>(manufacturer >> 8)};
        return cat({r, six, {rssi, c}});
    }
};

// ---------------------------------------------------------------- Dongle tab

struct OptionCase {
    uint8_t options;
    const char* dongleHex;
    const char* meterHex;
    // The 0x85 row traces as follows. Its bits 0 and 2 are set and show checked; bit 7 is also set
    // and so shows unchecked.
    bool checks[8]; // as shown: bit 7 inverted
};
// Names each parameter in gtest output by its Dongle hex text.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << "options " << c.dongleHex; }

class DecodersOptions : public DecodersTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(DecodersOptions, DongleTabInUpperCaseMeterPageInLowerCase)
{
    const OptionCase& c = GetParam();
    // The same options byte goes into a Dongle record and then into a meter answer for slot 1, so
    // that both renderings and both rows of checks can be compared.
    Bytes record = dongle_record(c.options, counting_key(0));
    w->handleBus(record.data(), record.size());
    EXPECT_EQ(FXString(c.dongleHex), w->dongleOptionsHex->getText());

    Bytes answer = meter_answer(1, c.options, 74, counting_key(0), counting_key(1));
    // L is 17 + 74 and the payload holds 74 bytes, the same relation DecodersTruncated spells out
    // for n.
    w->handleMeter(answer.data(), 17 + 74, 74);
    EXPECT_EQ(FXString(c.meterHex), w->meterOptionsHex[1]->getText());

    for (int b = 0; b < 8; b++) {
        EXPECT_EQ(c.checks[b], w->dongleOptionCheck[b]->getCheck() == TRUE) << "Dongle bit " << b;
        EXPECT_EQ(c.checks[b], w->meterOptionCheck[b][1]->getCheck() == TRUE) << "meter bit " << b;
    }
}

// 0x7F has bit 7 clear, so with the inversion all eight boxes are expected checked; 0x0F leaves
// bits 4 to 6 unchecked.
INSTANTIATE_TEST_SUITE_P(
    Bytes, DecodersOptions,
    ::testing::Values(OptionCase{0x85, "85", "85", {true, false, true, false, false, false, false, false}},
                      OptionCase{0x0F, "0F", "0f", {true, true, true, true, false, false, false, true}},
                      OptionCase{0xAE, "AE", "ae", {false, true, true, true, false, true, false, false}},
                      OptionCase{0x7F, "7F", "7f", {true, true, true, true, true, true, true, true}}));

TEST_F(DecodersTest, DongleAddressComesFromTheWiredOrderBytes)
{
    // The radio-order copy is all 0xEE, so any field read from it would show up as a wrong
    // expected text.
    Bytes record = dongle_record(0x80, counting_key(0));
    w->handleBus(record.data(), record.size());
    EXPECT_EQ(FXString("0x2324:HYD"), w->dongleManufacturer->getText());
    EXPECT_EQ(FXString("12345678"), w->dongleIdNo->getText());
    EXPECT_EQ(FXString("1a"), w->dongleVersion->getText());
    EXPECT_EQ(FXString("0x0e:Bus / System component"), w->dongleMedia->getText());
}

struct KeyCase {
    Bytes key;
    uint8_t serviceMode;
    // This rule applies to iek and meterKey too, as the test body reads them.
    const char* dongle; // nullptr: 32 "*"
    const char* iek;
    const char* meterKey;
};
void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << (c.dongle ? c.dongle : "stars") << (c.serviceMode ? " in service mode" : "");
}

class DecodersKeys : public DecodersTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(DecodersKeys, HiddenMaskedOrShown)
{
    const KeyCase& c = GetParam();
    // serviceMode is set before both handlers run, so the Dongle key and the slot 3 keys are
    // judged under the same mode.
    w->serviceMode = c.serviceMode;
    Bytes record = dongle_record(0x80, c.key);
    w->handleBus(record.data(), record.size());
    // The same key serves as IEK and as key, so all three fields follow one rule per row.
    Bytes answer = meter_answer(3, 0x80, 74, c.key, c.key);
    w->handleMeter(answer.data(), 17 + 74, 74);

    EXPECT_EQ(c.dongle ? std::string(c.dongle) : kStars, w->dongleAesKey->getText().text());
    EXPECT_EQ(c.iek ? std::string(c.iek) : kStars, w->meterIek[3]->getText().text());
    EXPECT_EQ(c.meterKey ? std::string(c.meterKey) : kStars, w->meterKey[3]->getText().text());
}

// The rows cover the following cases. A hidden key shows its CRC text in either mode. A plain key
// is masked outside service mode and shown as uppercase hex inside it. Thirteen 0x2A bytes
// followed by 00 34 12 are not taken for a hidden key.
INSTANTIATE_TEST_SUITE_P(
    Rules, DecodersKeys,
    ::testing::Values(
        KeyCase{hidden_key(0x34, 0x12), 0, "Crc16 for AES: 0x1234 ", "Crc16 for IEK: 0x1234 ", "Crc16 for key: 0x1234 "},
        KeyCase{hidden_key(0xCD, 0xAB), 1, "Crc16 for AES: 0xabcd ", "Crc16 for IEK: 0xabcd ", "Crc16 for key: 0xabcd "},
        KeyCase{hidden_key(0x05, 0x00), 0, "Crc16 for AES: 0x0005 ", "Crc16 for IEK: 0x0005 ", "Crc16 for key: 0x0005 "},
        KeyCase{counting_key(0x0A), 0, nullptr, nullptr, nullptr},
        KeyCase{counting_key(0x0A), 1, "0A1B2C3D4E5F708192A3B4C5D6E7F809", "0A1B2C3D4E5F708192A3B4C5D6E7F809",
                "0A1B2C3D4E5F708192A3B4C5D6E7F809"},
        // thirteen stars are no hidden key
        KeyCase{cat(Bytes(13, 0x2A), {0x00, 0x34, 0x12}), 1, "2A2A2A2A2A2A2A2A2A2A2A2A2A003412",
                "2A2A2A2A2A2A2A2A2A2A2A2A2A003412", "2A2A2A2A2A2A2A2A2A2A2A2A2A003412"}));

// ---------------------------------------------------------------- meter pages

TEST_F(DecodersTest, MeterAnswerFillsTheFieldsOfItsSlotOnly)
{
    mark_meter_pages();
    // Service mode is on so the IEK and key are expected as hex and not as stars.
    w->serviceMode = 1;
    // With counting_key 0x00 and 0x01 the IEK and key differ, so the expected texts also show
    // which field each came from.
    Bytes answer = meter_answer(2, 0x03, 74, counting_key(0x00), counting_key(0x01));
    w->handleMeter(answer.data(), 74, 57); // the record up to the KEY, no option-board form

    EXPECT_EQ(FXString("03"), w->meterOptionsHex[2]->getText());
    EXPECT_EQ(FXString("252"), w->meterInstallState[2]->getText());
    EXPECT_EQ(FXString("17"), w->meterMbusAddress[2]->getText());
    EXPECT_EQ(FXString("87654321"), w->meterIdNo[2]->getText());
    EXPECT_EQ(FXString("0x16f4:EWT"), w->meterManufacturer[2]->getText());
    EXPECT_EQ(FXString("3c"), w->meterVersion[2]->getText());
    EXPECT_EQ(FXString("0x07:Water"), w->meterMedia[2]->getText());
    EXPECT_EQ(FXString("900"), w->meterT1Period[2]->getText());
    EXPECT_EQ(FXString("65535"), w->meterT2Fraction[2]->getText());
    EXPECT_EQ(FXString("00112233445566778899AABBCCDDEEFF"), w->meterIek[2]->getText());
    EXPECT_EQ(FXString("0112233445566778899AABBCCDDEEF00"), w->meterKey[2]->getText());
    // Fifty-seven bytes end with the key, so the option-board fields must keep their mark.
    EXPECT_EQ(FXString("keep"), w->optionBoardInfo[2]->getText());
    EXPECT_EQ(FXString("keep"), w->optionBoardDateTime[2]->getText());
    // Only slot 2's page may change; the other three pages must still hold "keep" in all thirteen
    // fields.
    for (int s : {0, 1, 3})
        for (FXTextField* f : meter_fields(s))
            EXPECT_EQ(FXString("keep"), f->getText()) << "slot " << s;
}

TEST_F(DecodersTest, MeterAnswerForASlotAbove3ChangesNoPage)
{
    // The slot values are 4, one past the last page, 5, and 0xFF.
    for (uint8_t slot : {4, 5, 0xFF}) {
        mark_meter_pages();
        // Options 0x01 would check bit 0 on any page the answer reached, so clearing that box
        // first lets its staying unchecked show that no page was written.
        for (int s = 0; s < METER_SLOTS; s++)
            w->meterOptionCheck[0][s]->setCheck(FALSE);
        Bytes answer = meter_answer(slot, 0x01, 107, counting_key(0), counting_key(1));
        // L 124 is the 107-byte payload plus 17.
        w->handleMeter(answer.data(), 124, 107);
        for (int s = 0; s < METER_SLOTS; s++) {
            for (FXTextField* f : meter_fields(s))
                EXPECT_EQ(FXString("keep"), f->getText()) << "slot byte " << int(slot) << ", page " << s;
            EXPECT_FALSE(w->meterOptionCheck[0][s]->getCheck());
        }
    }
}

// Long-form answer: option board 23-character version text and its date.
Bytes with_long_form(Bytes answer, uint8_t r74, const char* text, const Bytes& date)
{
    // Offsets in the answer are one past the record offset rN because answer[0] is the slot. The
    // 23-character text and its zero take answer[76..99], and the five date bytes
    // answer[101..105], all inside 107 bytes.
    answer[1 + 74] = r74;
    put_text(answer, 1 + 75, text);
    put(answer, 1 + 100, date);
    return answer;
}

struct BoardCase {
    uint8_t r74;
    const char* text;
    Bytes date; // second, minute, hour, day, month
    const char* info;
    // The first row traces the date bytes as follows. Second 0x1E = 30, minute 0x2D = 45, hour
    // 0x0E = 14, day 0xAF & 0x1F = 15, month 0x3B & 0x0F = 11. The year is ((0x3B >> 4) << 3) |
    // (0xAF >> 5) = 29, added to 2000.
    const char* dateText;
};
void PrintTo(const BoardCase& c, std::ostream* os) { *os << "r74 " << int(c.r74) << ", text " << c.text; }

class DecodersLongForm : public DecodersTest, public ::testing::WithParamInterface<BoardCase> {};

TEST_P(DecodersLongForm, OptionBoardFields)
{
    const BoardCase& c = GetParam();
    mark_meter_pages();
    Bytes answer = with_long_form(meter_answer(0, 0x01, 107, counting_key(0), counting_key(1)), c.r74, c.text, c.date);
    // This is the relation the dispatcher's L keeps to the payload, as in the other tests.
    w->handleMeter(answer.data(), 124, 107); // L of a frame carrying the 107 bytes
    EXPECT_EQ(FXString(c.info), w->optionBoardInfo[0]->getText());
    EXPECT_EQ(FXString(c.dateText), w->optionBoardDateTime[0]->getText());
}

// The rows cover four cases. With r74 0 a 23-character text is expected with separators inserted,
// while r74 1 or a 22-character text shows as it came. The all-0xFF date traces to hour 31 and
// minute and second 63, so the hour keeps five bits and the others six. The 0xFF bytes also give
// year ((0xFF >> 4) << 3) | (0xFF >> 5) = 127.
INSTANTIATE_TEST_SUITE_P(
    Texts, DecodersLongForm,
    ::testing::Values(
        BoardCase{0, "QMB102AHW123456SN654321", {0x1E, 0x2D, 0x0E, 0xAF, 0x3B}, "QMB-1.02-A-HW123456-SN654321",
                  "15/11 2029 14:45:30"},
        BoardCase{1, "QMB102AHW123456SN654321", {0x1E, 0x2D, 0x0E, 0xAF, 0x3B}, "QMB102AHW123456SN654321",
                  "15/11 2029 14:45:30"},
        BoardCase{0, "QMB102AHW123456SN65432", {0x00, 0x01, 0x00, 0x00, 0x00}, "QMB102AHW123456SN65432",
                  "00/00 2000 00:01:00"},
        BoardCase{0, "", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "", "31/15 2127 31:63:63"},
        // minute, hour, day and month all 0 (the second does not count): emptied
        BoardCase{0, "QMB102AHW123456SN654321", {0x2A, 0x00, 0x00, 0x00, 0x00}, "QMB-1.02-A-HW123456-SN654321",
                  ""}));

// A login profile keeps the 107-byte image itself: the whole long form is
// held, so its version text and option-board date are shown.
TEST_F(DecodersTest, LoginImageOf107BytesShowsTheWholeLongForm)
{
    mark_meter_pages();
    Bytes image = with_long_form(meter_answer(3, 0x01, 107, counting_key(0), counting_key(1)), 0,
                                 "QMB102AHW123456SN654321", {0x1E, 0x2D, 0x0E, 0xAF, 0x3B});
    // The size check keeps the with_long_form offsets inside the image.
    ASSERT_EQ(107u, image.size());
    w->handleMeter(image.data(), 107, image.size());
    EXPECT_EQ(FXString("QMB-1.02-A-HW123456-SN654321"), w->optionBoardInfo[3]->getText());
    EXPECT_EQ(FXString("15/11 2029 14:45:30"), w->optionBoardDateTime[3]->getText());
    EXPECT_EQ(FXString("17"), w->meterMbusAddress[3]->getText());
}

TEST_F(DecodersTest, ShortFormShowsTheTextAsItCameAndItsDate)
{
    mark_meter_pages();
    // In the short form the text starts at record offset 57 (answer[58]) and the date at 81, so
    // its last byte, answer[86], is the last of the 87.
    Bytes answer = meter_answer(1, 0x01, 87, counting_key(0), counting_key(1));
    put_text(answer, 1 + 57, "OB-1.0");
    put(answer, 1 + 81, {0x05, 0x04, 0x03, 0x02, 0x01});
    // L 104 is the 87 payload bytes plus 17.
    w->handleMeter(answer.data(), 104, 87);
    EXPECT_EQ(FXString("OB-1.0"), w->optionBoardInfo[1]->getText());
    // Date bytes 05 04 03 02 01 are second 5, minute 4, hour 3, day 2 and month 1, and the year
    // bits are 0.
    EXPECT_EQ(FXString("02/01 2000 03:04:05"), w->optionBoardDateTime[1]->getText());
}

struct TruncatedCase {
    uint8_t n;            // the L the dispatcher passes; the answer holds n - 17 bytes
    bool longForm;
    size_t recordFields;  // leading fields of meter_fields() written
    bool info;
    bool date;
};
void PrintTo(const TruncatedCase& c, std::ostream* os) { *os << "n " << int(c.n); }

class DecodersTruncated : public DecodersTest, public ::testing::WithParamInterface<TruncatedCase> {};

TEST_P(DecodersTruncated, FieldsBeyondThePayloadAreNotShown)
{
    const TruncatedCase& c = GetParam();
    mark_meter_pages();
    // The 107-byte answer is built in full first, in the long or the short form, and then cut to
    // the case's length.
    Bytes full = meter_answer(0, 0x01, 107, counting_key(0), counting_key(1));
    if (c.longForm) {
        full = with_long_form(full, 0, "QMB102AHW123456SN654321", {0x1E, 0x2D, 0x0E, 0xAF, 0x3B});
    } else {
        put_text(full, 1 + 57, "OB-1.0");
        put(full, 1 + 81, {0x05, 0x04, 0x03, 0x02, 0x01});
    }
    // Only the payload is in a buffer of its own: the address sanitizer
    // catches a read beyond it.
    Bytes payload(full.begin(), full.begin() + (c.n > 17 ? c.n - 17 : 0));
    if (payload.empty())
        payload.push_back(0); // a byte to point at; nothing is read from it
    // For n of 17 or less the payload length passed is 0, and the single byte pushed above is
    // never read.
    w->handleMeter(payload.data(), c.n, c.n > 17 ? c.n - 17 : 0);

    const std::vector<FXTextField*> fields = meter_fields(0);
    // Of the 11 record fields, exactly the first recordFields must have lost their mark.
    for (size_t i = 0; i < 11; i++)
        EXPECT_EQ(i < c.recordFields, fields[i]->getText() != "keep") << "field " << i << " with n " << int(c.n);
    EXPECT_EQ(c.info, w->optionBoardInfo[0]->getText() != "keep") << "n " << int(c.n);
    EXPECT_EQ(c.date, w->optionBoardDateTime[0]->getText() != "keep") << "n " << int(c.n);
}

// A field counts only when all of its bytes are inside. With n 25 there are 8 bytes, ending inside
// the ID, so 3 fields; n 26 completes the ID and gives 4. With n 39 there are 22 bytes, holding
// answer[21] but not answer[22], the second T1 byte. With n 73 the last key byte, answer[56], is
// missing. The long-form text ends at answer[99] and its date at answer[105].
INSTANTIATE_TEST_SUITE_P(
    Lengths, DecodersTruncated,
    ::testing::Values(TruncatedCase{17, false, 0, false, false}, TruncatedCase{18, false, 0, false, false},
                      TruncatedCase{19, false, 1, false, false}, TruncatedCase{25, false, 3, false, false},
                      TruncatedCase{26, false, 4, false, false}, TruncatedCase{30, false, 7, false, false},
                      TruncatedCase{39, false, 7, false, false}, TruncatedCase{40, false, 8, false, false},
                      TruncatedCase{73, false, 10, false, false}, TruncatedCase{74, false, 11, false, false},
                      TruncatedCase{75, false, 11, false, false},  // short form, text not yet inside
                      TruncatedCase{103, false, 11, true, false},  // r85 of the date missing
                      TruncatedCase{104, false, 11, true, true},
                      TruncatedCase{107, true, 11, false, false},  // long form: text runs past the payload
                      TruncatedCase{116, true, 11, false, false},  // its terminating zero missing
                      TruncatedCase{117, true, 11, true, false},
                      TruncatedCase{122, true, 11, true, false},   // r104 missing
                      TruncatedCase{123, true, 11, true, true}));

// ---------------------------------------------------------------- realtime table

TEST_F(DecodersTest, StatisticsCFieldsTimesAndRssi)
{
    // All ten rows fit the default RSSI rule: the byte as signed, halved toward zero, minus 74. So
    // 0x9C (-100) gives -124, 0x80 gives -138 and 0xFF gives -74. Only 0x06, 0x44, 0x46 and 0x48
    // get a C-field suffix; any other value shows as its hex and a colon.
    struct Row {
        uint32_t time;
        uint8_t c;
        uint8_t rssi;
        const char* timeText;
        const char* cText;
        const char* rssiText; // no stick version known
    } rows[REALTIME_ROWS] = {
        {0, 0x06, 0x9C, "2226-01-01 00:00:00", "0x06:T2_U", "-124"},
        {1000000000u, 0x44, 0x00, "2001-09-09 01:46:40", "0x44:T1  ", "-74"},
        {0x7FFFFFFFu, 0x46, 0xFF, "2038-01-19 03:14:07", "0x46:T1_U", "-74"},
        {0x80000000u, 0x48, 0x80, "", "0x48:T2  ", "-138"},
        {0xFFFFFFFFu, 0x08, 0x7F, "", "0x08:", "-11"},
        {946684800u, 0x00, 0x01, "2000-01-01 00:00:00", "0x00:", "-74"},
        {1700000000u, 0xFF, 0x02, "2023-11-14 22:13:20", "0xff:", "-73"},
        {0, 0x45, 0x03, "2226-01-01 00:00:00", "0x45:", "-73"},
        {0, 0x47, 0x04, "2226-01-01 00:00:00", "0x47:", "-72"},
        {0, 0x07, 0x05, "2226-01-01 00:00:00", "0x07:", "-72"},
    };
    Bytes payload;
    for (const Row& r : rows)
        payload = cat(payload, stats_record(r.time, 0x622A, {0x78, 0x56, 0x34, 0x12, 0x07, 0x03}, r.rssi, r.c));
    // Only the time stamps are marked, so an empty expected time, as for times with bit 31 set,
    // must still overwrite "keep".
    for (int k = 0; k < REALTIME_ROWS; k++)
        w->rtTimeStamp[k]->setText("keep");

    w->handleStats(payload.data(), payload.size());

    for (int k = 0; k < REALTIME_ROWS; k++) {
        EXPECT_EQ(FXString(rows[k].timeText), w->rtTimeStamp[k]->getText()) << "row " << k;
        EXPECT_EQ(FXString(rows[k].cText), w->rtCField[k]->getText()) << "row " << k;
        EXPECT_EQ(FXString(rows[k].rssiText), w->rtRssi[k]->getText()) << "row " << k;
        EXPECT_EQ(FXString("0x622a:XQJ"), w->rtManufacturer[k]->getText()) << "row " << k;
        EXPECT_EQ(FXString("12345678"), w->rtIdNo[k]->getText()) << "row " << k;
        EXPECT_EQ(FXString("07"), w->rtVersion[k]->getText()) << "row " << k;
        EXPECT_EQ(FXString("0x03:Gas"), w->rtMedia[k]->getText()) << "row " << k;
    }
}

TEST_F(DecodersTest, StatisticsRssiFollowsTheStickVersion)
{
    // With this version text the same RSSI byte 0x9C that gave -124 in the previous test is
    // expected as -46.
    std::strcpy(w->usbVersionText, "KT 2.1");
    Bytes payload;
    for (int k = 0; k < REALTIME_ROWS; k++)
        payload = cat(payload, stats_record(0, 0x622A, {0, 0, 0, 0, 0, 0}, 0x9C, 0x44));
    w->handleStats(payload.data(), payload.size());
    EXPECT_EQ(FXString("-46"), w->rtRssi[0]->getText());
}

struct HydCase {
    bool cnvHyd;
    const char* id[4];
    const char* version[4];
    const char* medium[4];
};
void PrintTo(const HydCase& c, std::ostream* os) { *os << (c.cnvHyd ? "Cnv HYD" : "plain order"); }

class DecodersHydrometer : public DecodersTest, public ::testing::WithParamInterface<HydCase> {};

TEST_P(DecodersHydrometer, OrderOfIdVersionAndType)
{
    const HydCase& c = GetParam();
    const uint16_t manufacturers[4] = {0x2324, 0x16F4, 0x1EE6, 0x622A}; // HYD, EWT, GWF, XQJ
    Bytes payload;
    // Row k gets manufacturers[k % 4], and all rows carry the six bytes 11 22 33 44 07 16.
    for (int k = 0; k < REALTIME_ROWS; k++)
        payload = cat(payload, stats_record(0, manufacturers[k % 4], {0x11, 0x22, 0x33, 0x44, 0x07, 0x16}, 0, 0x44));
    // The check is set before handleStats, so the rows are decoded under it.
    w->cnvHydCheck->setCheck(c.cnvHyd ? TRUE : FALSE);
    w->handleStats(payload.data(), payload.size());
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(FXString(c.id[k]), w->rtIdNo[k]->getText()) << "row " << k;
        EXPECT_EQ(FXString(c.version[k]), w->rtVersion[k]->getText()) << "row " << k;
        EXPECT_EQ(FXString(c.medium[k]), w->rtMedia[k]->getText()) << "row " << k;
    }
}

// With the check on, rows 0 to 2 read the version from the first byte (0x11) and the medium from
// the second (0x22). Their ID comes from the last four bytes little-endian, 33 44 07 16 giving
// "16074433". Row 3 keeps the plain order.
INSTANTIATE_TEST_SUITE_P(
    CnvHyd, DecodersHydrometer,
    ::testing::Values(
        HydCase{false,
                {"44332211", "44332211", "44332211", "44332211"},
                {"07", "07", "07", "07"},
                {"0x16:Cold water", "0x16:Cold water", "0x16:Cold water", "0x16:Cold water"}},
        HydCase{true,
                {"16074433", "16074433", "16074433", "44332211"},
                {"11", "11", "11", "07"},
                {"0x22:Reserved", "0x22:Reserved", "0x22:Reserved", "0x16:Cold water"}}));

// ---------------------------------------------------------------- EEPROM page

TEST_F(DecodersTest, EepromBlockAppendsEightDumpLinesAfterAnEmptyLine)
{
    // The fixture leaves eepromText null (see the next test), so this test creates the page
    // itself.
    w->eepromText = new FXText(w);
    w->eepromText->create();
    w->eepromText->setText("earlier");
    // The first two bytes are the start address, little-endian 0x0080. The 128 data bytes then
    // make eight lines of 16, each address 0x10 above the last.
    Bytes block = {0x80, 0x00};
    for (int i = 0; i < 128; i++)
        block.push_back(static_cast<uint8_t>(i));
    w->handleEEPROM(block.data(), block.size());

    const std::string text = w->eepromText->getText().text();
    const std::string expected =
        "earlier\n"
        "0x0080: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \n"
        "0x0090: 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F \n"
        "0x00A0: 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F \n"
        "0x00B0: 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F \n"
        "0x00C0: 40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F \n"
        "0x00D0: 50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F \n"
        "0x00E0: 60 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F \n"
        "0x00F0: 70 71 72 73 74 75 76 77 78 79 7A 7B 7C 7D 7E 7F \n";
    EXPECT_EQ(expected, text);
}

TEST_F(DecodersTest, EepromBlockWithoutItsPageChangesNothingElse)
{
    // With no EEPROM page the 130-byte block must leave the trace text empty.
    ASSERT_EQ(nullptr, w->eepromText);
    Bytes block(130, 0x55);
    w->handleEEPROM(block.data(), block.size());
    EXPECT_EQ(FXString(""), w->traceText->getText());
}

} // namespace

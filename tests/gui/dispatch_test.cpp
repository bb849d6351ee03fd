// Received long frames through the parser and the dispatcher, into a real
// window: decryption, answer codes, error boxes and the record line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "AutoTestRun.h"
#include "Frames.h"
#include "QuarnelTest.h"
#include "mbus.h"

namespace {

// Every encrypted frame here is built with kKeyText. kOtherKeyText holds the same bytes in reverse
// order and serves as the wrong key.
const char* const kKeyText = "000102030405060708090a0b0c0d0e0f";
const char* const kOtherKeyText = "0f0e0d0c0b0a09080706050403020100";
// The box expected when a Dongle answer does not read as a decrypted one.
const char* const kDongleEncrypted = "The Dongle is encrypted\nPlease check the AES key on the Dongle tab";

// An RSP_UD with the long header (ID 12345678, manufacturer 0x2324); the
// body begins at frame byte 19.
Bytes long_header_frame(uint8_t a, uint8_t medium, uint8_t count, uint8_t mode, const Bytes& body)
{
    // The header is the CI byte 0x72, the ID bytes 78 56 34 12 (ID 12345678), the manufacturer
    // bytes 24 23 (0x2324), version 0x01, the medium, two zero bytes, the count and the mode.
    // long_frame puts six bytes before it, so the count is frame byte 17, the mode byte 18, and
    // the body starts at 6 + 13 = 19.
    const Bytes header = {0x72, 0x78, 0x56, 0x34, 0x12, 0x24, 0x23, 0x01, medium, 0x00, 0x00, count, mode};
    return long_frame(0x08, a, cat(header, body));
}

// A Dongle record: options 0x85, manufacturer HYD, ID 12345678, version 0x1A,
// medium 0x0E, key 00..0F; the radio-order copy holds bytes that must not show.
Bytes dongle_record()
{
    // Layout: one options byte, eight 0xEE bytes for the radio-order copy, manufacturer 24 23, ID
    // 78 56 34 12, version 0x1A and medium 0x0E. The key follows, for 1 + 8 + 8 + 16 = 33 bytes in
    // all.
    Bytes r = {0x85, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x24, 0x23, 0x78, 0x56, 0x34, 0x12, 0x1A, 0x0E};
    for (int i = 0; i < 16; i++)
        r.push_back(static_cast<uint8_t>(i));
    return r;
}

Bytes padded(Bytes plain, size_t n)
{
    // Fills with 0x2F up to n bytes. An n below the size cuts the bytes off instead.
    plain.resize(n, 0x2F);
    return plain;
}

class DispatchTest : public QuarnelWindowTest {
protected:
    DispatchTest() : QuarnelWindowTest(PollTimer::Stopped) {}
    void SetUp() override
    {
        QuarnelWindowTest::SetUp();
        // Clears the trace, so messages() holds only what the test's own frames produce.
        w->onCmdrs232INClear(nullptr, 0, nullptr);
    }

    // Through the parser as the poll loop feeds it, then the dispatcher.
    int deliver(const Bytes& frame)
    {
        // parse_long_frame fills MBUS_message, the buffer that handleReceivedMBUSmessage works on
        // and frame_buffer reads back. The return value is the dispatcher's: 1 for an answer it
        // handled, 0 for one it did not support.
        EXPECT_TRUE(parse_long_frame(frame)) << "test frame is not a good long frame";
        return w->handleReceivedMBUSmessage();
    }

    // The trace's messages, time stamps ("hh:mm:ss.mmm:  ") taken off.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const std::string& line : split_lines(w->traceText->getText().text()))
            out.push_back(line.size() >= 15 ? line.substr(15) : line);
        return out;
    }

    // The dispatcher decrypts inside this buffer, so this copy shows what it left there.
    Bytes frame_buffer(size_t n) const { return Bytes(MBUS_message, MBUS_message + n); }

    // Records the text and caption of each message box opened during the test.
    ModalRecorder boxes;
};

TEST_F(DispatchTest, EncryptedDongleAnswerWithTheRightKeyFillsTheDongleTab)
{
    w->dongleAesKey->setText(kKeyText);
    // 0x0F, the code and the 33-byte record make 35 bytes, padded to 48, which is three AES
    // blocks. The count byte 0x30 says 48, and mode 0x04 marks the body as encrypted.
    const Bytes plain = padded(cat(Bytes{0x0F, CMD_ANS_DONGLE}, dongle_record()), 48);
    const Bytes frame = long_header_frame(0xFB, 0x0E, 0x30, 0x04, cbc_encrypt(from_hex(kKeyText), plain));
    // 6 bytes before the header, 13 of header, 48 of body, then the checksum and the stop byte: 69
    // in all.
    ASSERT_EQ(69u, frame.size());

    EXPECT_EQ(1, deliver(frame));

    // The frame again, decrypted in place (the checksum is still that of the ciphertext).
    Bytes decrypted = frame;
    // Only the body from byte 19 on is replaced. The header before it was never encrypted.
    std::copy(plain.begin(), plain.end(), decrypted.begin() + 19);
    std::vector<std::string> expected = {"Decrypted:"};
    for (const std::string& line : rx_lines(decrypted))
        expected.push_back(line);
    EXPECT_EQ(expected, messages()); // and no record line
    // The decryption is done in place in MBUS_message.
    EXPECT_EQ(decrypted, frame_buffer(frame.size()));

    EXPECT_TRUE(boxes.texts().empty());
    EXPECT_EQ(FXString("85"), w->dongleOptionsHex->getText());
    EXPECT_EQ(FXString("0x2324:HYD"), w->dongleManufacturer->getText());
    EXPECT_EQ(FXString("12345678"), w->dongleIdNo->getText());
    EXPECT_EQ(FXString("1a"), w->dongleVersion->getText());
    // The medium keeps its hex form in lowercase: 0x0e.
    EXPECT_EQ(FXString("0x0e:Bus / System component"), w->dongleMedia->getText());
}

TEST_F(DispatchTest, EncryptedDongleAnswerWithAWrongKeyShowsTheBoxAndDecodesNothing)
{
    w->dongleAesKey->setText(kOtherKeyText);
    const Bytes plain = padded(cat(Bytes{0x0F, CMD_ANS_DONGLE}, dongle_record()), 48);
    const Bytes frame = long_header_frame(0xFB, 0x0E, 0x30, 0x04, cbc_encrypt(from_hex(kKeyText), plain));

    EXPECT_EQ(1, deliver(frame));

    const std::vector<std::string> m = messages();
    // With the wrong key the trace holds "Decrypted:" and three Rx lines, and the frame still
    // counts as handled.
    ASSERT_EQ(4u, m.size());
    EXPECT_EQ("Decrypted:", m[0]);
    // rfind(x, 0) == 0 is a starts-with test. The first Rx line must begin like the unencrypted
    // header's.
    EXPECT_EQ(0u, m[1].rfind(rx_lines(Bytes(frame.begin(), frame.begin() + 19))[0], 0)) << m[1];
    EXPECT_EQ(0u, m[2].rfind("Rx: ", 0)) << m[2];
    EXPECT_EQ(0u, m[3].rfind("Rx: ", 0)) << m[3];
    EXPECT_EQ(std::vector<std::string>{kDongleEncrypted}, boxes.texts());
    EXPECT_EQ(app_title, boxes.boxes()[0].caption);
    // Nothing from the garbled record reaches the tab. The options field shows 80, as an untouched
    // meter slot does, and the ID stays empty.
    EXPECT_EQ(FXString("80"), w->dongleOptionsHex->getText());
    EXPECT_EQ(FXString(""), w->dongleIdNo->getText());
}

// code is the byte after 0x0F in the body, and result is what deliver must return.
struct CodeCase {
    uint8_t code;
    const char* traceLine; // nullptr: nothing traced
    const char* box;       // nullptr: no box
    int result;
};
// Names each case by its code in hex in Google Test's output.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << "code 0x" << std::hex << int(c.code); }

class DispatchCode : public DispatchTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(DispatchCode, TracesBoxesAndResult)
{
    const CodeCase& c = GetParam();
    // The body is just 0x0F and the code, with a count and mode of 0, so nothing is decrypted.
    const Bytes frame = long_header_frame(0xFB, 0x0E, 0x00, 0x00, Bytes{0x0F, c.code});
    EXPECT_EQ(c.result, deliver(frame));
    std::vector<std::string> expectedTrace;
    if (c.traceLine)
        expectedTrace.push_back(c.traceLine);
    EXPECT_EQ(expectedTrace, messages());
    std::vector<std::string> expectedBoxes;
    if (c.box)
        expectedBoxes.push_back(c.box);
    EXPECT_EQ(expectedBoxes, boxes.texts());
}

// A running auto test judges every frame, those with a code the tool does
// not know and the stick's error answers too: in a valve step, a frame
// without the valve record gets the test's warning.
TEST_P(DispatchCode, StillReachesARunningAutoTest)
{
    const CodeCase& c = GetParam();
    AutoTestRun run;
    // These three fields put the window inside a valve step of the auto test, with a wait count of
    // 20.
    w->valveTestOn = 1;
    w->autoTestState = ATST_STATE_VALVE_FIRST + 1;
    w->autoTestWaitCount = 20;
    const Bytes frame = long_header_frame(0xFB, 0x0E, 0x00, 0x00, Bytes{0x0F, c.code});
    EXPECT_EQ(c.result, deliver(frame));
    std::vector<std::string> expectedTrace;
    if (c.traceLine)
        expectedTrace.push_back(c.traceLine);
    // The auto test's own warning comes after any line the code itself traces.
    expectedTrace.push_back("Warning: No valve data found!");
    EXPECT_EQ(expectedTrace, messages());
    // Judging the frame leaves the step where it was.
    EXPECT_EQ(ATST_STATE_VALVE_FIRST + 1, w->autoTestState);
    // The auto test is switched off again before the test ends.
    w->autoTestState = ATST_STATE_OFF;
    w->valveTestOn = 0;
}

// The box shared by the no-answer codes 0xA0, 0xA3 and 0xA5.
const char* const kNoAnswerBox = "Check for correct AES key in the USB-Stick\nelse try to move closer to the dongle";

// Error codes trace a message and open a box but return 0. Unknown codes trace "Message not
// supported" and return 0. Known answers return 1, and only 0x93 traces a line of its own.
INSTANTIATE_TEST_SUITE_P(
    Codes, DispatchCode,
    ::testing::Values(
        CodeCase{0xA0, "Message from USB-Stick: CMD_ERROR_NO_ANSWER:0xa0, expected WRONG AES KEY (or bad signal)",
                 kNoAnswerBox, 0},
        CodeCase{0xA3, "Message from USB-Stick: CMD_ERROR_NO_ANSWER:0xa3, expected WRONG AES KEY (or bad signal)",
                 kNoAnswerBox, 0},
        CodeCase{0xA5, "Message from USB-Stick: CMD_ERROR_NO_ANSWER:0xa5, expected WRONG AES KEY (or bad signal)",
                 kNoAnswerBox, 0},
        CodeCase{0xA6, "Message from USB-Stick: CMD_ERROR_WRONG_CRC",
                 "CRC Error in message\nTry to move closer to the Dongle", 0},
        CodeCase{0x16, "Message not supported", nullptr, 0}, CodeCase{0xA7, "Message not supported", nullptr, 0},
        CodeCase{0x01, "Message not supported", nullptr, 0},
        // understood; their pages decode them
        CodeCase{0x12, nullptr, nullptr, 1}, CodeCase{0x90, nullptr, nullptr, 1},
        CodeCase{0x93, "USB-Stick Ver ", nullptr, 1}));

struct TelegramCase {
    const char* records;
    const char* line;
};
void PrintTo(const TelegramCase& c, std::ostream* os) { *os << c.records; }

class DispatchTelegram : public DispatchTest, public ::testing::WithParamInterface<TelegramCase> {};

TEST_P(DispatchTelegram, MeterTelegramGivesOneRecordLine)
{
    // A 0x01 with medium 0x03 makes a meter telegram, so its records are scanned. With A 0xFB and
    // medium 0x0E, the Dongle frame gets no record line.
    const Bytes frame = long_header_frame(0x01, 0x03, 0x00, 0x00, from_hex(GetParam().records));
    EXPECT_EQ(1, deliver(frame));
    EXPECT_EQ(std::vector<std::string>{GetParam().line}, messages());
    EXPECT_TRUE(boxes.texts().empty());
}

// Worked cases: BCD 00001234 with VIF 0x13 gives 1.234, and with 0x14 gives 12.34. The binary
// 0x000004D2 = 1234 with 0x15 gives 123.4, labelled HYDVol. The 17 text bytes 'A'..'Q' after 0D 78
// 11 show in reverse order. The valve record reads "Busy" alone but "Wait f KeyPress" after a
// volume.
INSTANTIATE_TEST_SUITE_P(
    Records, DispatchTelegram,
    ::testing::Values(TelegramCase{"0C 13 34 12 00 00 89 40 FD 1A 02", "Vol:1.234, Valve:2=Wait f KeyPress, "},
                      TelegramCase{"89 40 FD 1A 02", "Valve:2=Busy, "},
                      TelegramCase{"0C 14 34 12 00 00", "Vol:12.34, "},
                      TelegramCase{"4C 94 3A 34 12 00 00", "S1UVol:12.34, "},
                      TelegramCase{"04 15 D2 04 00 00", "HYDVol:123.4, "},
                      TelegramCase{"0D 78 11 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51",
                                   "Barc:QPONMLKJIHGFEDCBA, "}));

TEST_F(DispatchTest, MeterTelegramWithoutKnownRecordsTracesNothing)
{
    // A record the scan does not know adds no line, and the frame still counts as handled.
    EXPECT_EQ(1, deliver(long_header_frame(0x01, 0x03, 0x00, 0x00, from_hex("0B 3B 27 01 00"))));
    EXPECT_TRUE(messages().empty());
}

TEST_F(DispatchTest, MeterTelegramWithTheManufacturerMarkIsDispatchedAndStillScanned)
{
    // 0x0F followed by code 0x55 is an unsupported answer, so deliver returns 0. The volume record
    // behind it is still traced.
    const Bytes frame = long_header_frame(0x01, 0x03, 0x00, 0x00, from_hex("0F 55 0C 13 34 12 00 00"));
    EXPECT_EQ(0, deliver(frame));
    EXPECT_EQ((std::vector<std::string>{"Message not supported", "Vol:1.234, "}), messages());
}

struct ShortHeaderCase {
    size_t recordAt; // frame byte of the volume record
    const char* line;
};
void PrintTo(const ShortHeaderCase& c, std::ostream* os) { *os << "record at " << c.recordAt; }

class DispatchShortHeader : public DispatchTest, public ::testing::WithParamInterface<ShortHeaderCase> {};

TEST_P(DispatchShortHeader, ScanStartsAtFrameByte13)
{
    // 68 L L 68 C A 7A access status config(2), then records from byte 11
    Bytes data = {0x7A, 0x01, 0x00, 0x00, 0x00};
    // data begins at frame byte 6, so it is padded to recordAt - 6 bytes. For recordAt 13, seven
    // bytes put the record at 6 + 7 = 13.
    data.resize(GetParam().recordAt - 6, 0x00);
    data = cat(data, from_hex("0C 13 34 12 00 00"));
    EXPECT_EQ(1, deliver(long_frame(0x08, 0x01, data)));
    std::vector<std::string> expected;
    // An empty expected line means the scan must trace nothing.
    if (*GetParam().line)
        expected.push_back(GetParam().line);
    // Records at bytes 11 and 12 are skipped, and those at 13 and 14 are found.
    EXPECT_EQ(expected, messages());
}

INSTANTIATE_TEST_SUITE_P(Positions, DispatchShortHeader,
                         ::testing::Values(ShortHeaderCase{11, ""}, ShortHeaderCase{12, ""},
                                           ShortHeaderCase{13, "Vol:1.234, "}, ShortHeaderCase{14, "Vol:1.234, "}));

TEST_F(DispatchTest, DongleMediumGetsNoRecordLine)
{
    // A volume record in a Dongle-medium frame is not traced.
    EXPECT_EQ(1, deliver(long_header_frame(0xFB, 0x0E, 0x00, 0x00, from_hex("0C 13 34 12 00 00"))));
    EXPECT_TRUE(messages().empty());
}

struct MeterKeyCase {
    const char* addresses[4];
    // decoded says whether the scan must find the volume, that is, whether the chosen slot holds
    // the right key.
    int rightKeySlot; // the slot given the key the answer was encrypted with; -1 none
    uint8_t a;        // the frame's primary address
    bool decoded;
};
void PrintTo(const MeterKeyCase& c, std::ostream* os)
{
    *os << "A " << int(c.a) << ", right key in slot " << c.rightKeySlot;
}

class DispatchMeterKey : public DispatchTest, public ::testing::WithParamInterface<MeterKeyCase> {};

TEST_P(DispatchMeterKey, ChosenByTheFirstSlotWithTheFramesAddress)
{
    const MeterKeyCase& c = GetParam();
    // Each slot gets its address text and a key. Only rightKeySlot gets the key the frame was
    // encrypted with.
    for (int s = 0; s < 4; s++) {
        w->meterMbusAddress[s]->setText(c.addresses[s]);
        w->meterKey[s]->setText(s == c.rightKeySlot ? kKeyText : kOtherKeyText);
    }
    // Six bytes padded to 16 make one block, and the count is 0x10.
    const Bytes plain = padded(from_hex("0C 13 34 12 00 00"), 16);
    const Bytes frame = long_header_frame(c.a, 0x03, 0x10, 0x04, cbc_encrypt(from_hex(kKeyText), plain));
    EXPECT_EQ(1, deliver(frame));

    // A wrong meter key goes unnoticed: the bytes are decrypted and scanned all the same.
    const std::vector<std::string> m = messages();
    // Even with a wrong key, "Decrypted:" and the Rx lines appear.
    ASSERT_GE(m.size(), 3u);
    EXPECT_EQ("Decrypted:", m[0]);
    const bool volume = std::find(m.begin(), m.end(), "Vol:1.234, ") != m.end();
    EXPECT_EQ(c.decoded, volume);
    EXPECT_TRUE(boxes.texts().empty());
}

// Address texts are read modulo 256: "256" is 0, "261" is 261 - 256 = 5, "-251" is -251 + 256 = 5,
// and 2^64 + 5 is 5. Empty or non-numeric text is 0.
INSTANTIATE_TEST_SUITE_P(
    Slots, DispatchMeterKey,
    ::testing::Values(MeterKeyCase{{"7", "5", "5", "5"}, 1, 5, true},
                      MeterKeyCase{{"7", "5", "5", "5"}, 2, 5, false}, // only the first match counts
                      MeterKeyCase{{"3", "", "0", "0"}, 1, 0, true},   // an empty field is address 0
                      MeterKeyCase{{"256", "0", "0", "0"}, 0, 0, true},
                      MeterKeyCase{{"x", "0", "0", "0"}, 0, 0, true},  // no number reads as 0
                      MeterKeyCase{{"1", "2", "3", "261"}, 3, 5, true},
                      MeterKeyCase{{"255", "1", "1", "1"}, 0, 255, true},
                      // 2^64 + 5 and -251 name address 5, as Set writes them into the slot.
                      MeterKeyCase{{"1", "18446744073709551621", "3", "4"}, 1, 5, true},
                      MeterKeyCase{{"1", "2", "-251", "4"}, 2, 5, true}));

TEST_F(DispatchTest, EncryptedMeterAnswerWithoutASlotOfItsAddressIsTakenAsReceived)
{
    for (int s = 0; s < 4; s++) {
        w->meterMbusAddress[s]->setText("9");
        w->meterKey[s]->setText(kKeyText);
    }
    const Bytes plain = padded(from_hex("0C 13 34 12 00 00"), 16);
    const Bytes frame = long_header_frame(0x05, 0x03, 0x10, 0x04, cbc_encrypt(from_hex(kKeyText), plain));
    EXPECT_EQ(1, deliver(frame));
    // No slot holds address 5, so the buffer keeps the ciphertext and no "Decrypted:" line is
    // traced.
    EXPECT_EQ(frame, frame_buffer(frame.size()));
    for (const std::string& m : messages())
        EXPECT_EQ(std::string::npos, m.find("Decrypted:")) << m;
}

struct CountCase {
    uint8_t count;   // frame byte 17
    size_t body;     // bytes from frame byte 19 to the checksum
    // DECRYPTED: the record is read. ZERO_BLOCKS: a count of 0. AS_RECEIVED: the bytes are left as
    // they came.
    enum { DECRYPTED, ZERO_BLOCKS, AS_RECEIVED } outcome;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << "count " << int(c.count) << ", body " << c.body; }

class DispatchEncryptedCount : public DispatchTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(DispatchEncryptedCount, OnlyWholeBlocksInsideTheFrameAreDecrypted)
{
    const CountCase& c = GetParam();
    w->dongleAesKey->setText(kKeyText);
    const Bytes plain = padded(cat(Bytes{0x0F, CMD_ANS_DONGLE}, dongle_record()), 48);
    Bytes cipher = cbc_encrypt(from_hex(kKeyText), plain);
    // Cuts the ciphertext down or pads it with 0x2F, so the body length differs from the count.
    cipher.resize(c.body, 0x2F);
    const Bytes frame = long_header_frame(0xFB, 0x0E, c.count, 0x04, cipher);
    // what lies behind the frame in the buffer must stay as it is
    std::memset(MBUS_message, 0xC3, sizeof(MBUS_message));

    EXPECT_EQ(1, deliver(frame));

    const std::vector<std::string> m = messages();
    if (c.outcome == CountCase::DECRYPTED) {
        ASSERT_FALSE(m.empty());
        EXPECT_EQ("Decrypted:", m[0]);
        // The options byte lies in the first block, so a count of 0x10 is enough to read it.
        EXPECT_EQ(FXString("85"), w->dongleOptionsHex->getText());
        EXPECT_TRUE(boxes.texts().empty());
    } else if (c.outcome == CountCase::ZERO_BLOCKS) {
        // A count of 0 is a whole number of blocks: the frame is shown
        // "decrypted" as it came, and still reads as an encrypted answer.
        std::vector<std::string> expected = {"Decrypted:"};
        for (const std::string& line : rx_lines(frame))
            expected.push_back(line);
        EXPECT_EQ(expected, m);
        EXPECT_EQ(frame, frame_buffer(frame.size()));
        EXPECT_EQ(std::vector<std::string>{kDongleEncrypted}, boxes.texts());
    } else {
        EXPECT_TRUE(m.empty());
        EXPECT_EQ(frame, frame_buffer(frame.size()));
        EXPECT_EQ(std::vector<std::string>{kDongleEncrypted}, boxes.texts());
    }
    for (size_t i = frame.size(); i < sizeof(MBUS_message); i++)
        ASSERT_EQ(0xC3, MBUS_message[i]) << "byte " << i << " behind the frame changed";
}

// 0x28 = 40 is not a multiple of 16. 0x30 over a 47-byte body would run into the checksum. 0xF0 =
// 240 runs far past the 48-byte body.
INSTANTIATE_TEST_SUITE_P(Counts, DispatchEncryptedCount,
                         ::testing::Values(CountCase{0x30, 48, CountCase::DECRYPTED},
                                           CountCase{0x10, 48, CountCase::DECRYPTED}, // only the first block
                                           CountCase{0x00, 48, CountCase::ZERO_BLOCKS},
                                           CountCase{0x28, 48, CountCase::AS_RECEIVED}, // not whole blocks
                                           CountCase{0x31, 49, CountCase::AS_RECEIVED},
                                           // would take in the checksum
                                           CountCase{0x30, 47, CountCase::AS_RECEIVED},
                                           CountCase{0x30, 32, CountCase::AS_RECEIVED},
                                           // far beyond the frame
                                           CountCase{0xF0, 48, CountCase::AS_RECEIVED}));

TEST_F(DispatchTest, MeterAnswerGoesToItsPageWithTheFramesLength)
{
    // slot 2, options 0x85, then the long form's date behind the record
    Bytes answer(107, 0x00);
    // Slot number 2, then the options byte. The date starts 100 bytes after the options.
    answer[0] = 2;
    answer[1] = 0x85;
    const Bytes date = from_hex("1E 2D 0E AF 3B");
    std::copy(date.begin(), date.end(), answer.begin() + 1 + 100);
    const Bytes frame = long_header_frame(0xFB, 0x0E, 0x00, 0x00, cat(Bytes{0x0F, CMD_ANS_METER}, answer));
    // L counts from the C field to the checksum: C and A, 13 bytes of header, 0x0F and the code,
    // and 107 answer bytes give 2 + 13 + 2 + 107 = 124.
    ASSERT_EQ(124, frame[1]);
    EXPECT_EQ(1, deliver(frame));
    EXPECT_EQ(FXString("85"), w->meterOptionsHex[2]->getText());
    EXPECT_EQ(FXString("15/11 2029 14:45:30"), w->optionBoardDateTime[2]->getText());
    // Only the slot named in the answer changes, and slot 1 keeps 80.
    EXPECT_EQ(FXString("80"), w->meterOptionsHex[1]->getText());
}

TEST_F(DispatchTest, StatisticsAndEepromAnswersReachTheirDecoders)
{
    // 140 bytes make ten 14-byte rows. Byte 13 is row 0's C field.
    Bytes stats(140, 0x00);
    stats[13] = 0x44;
    EXPECT_EQ(1, deliver(long_header_frame(0xFB, 0x0E, 0x00, 0x00, cat(Bytes{0x0F, CMD_ANS_STATS}, stats))));
    EXPECT_EQ(FXString("0x44:T1  "), w->rtCField[0]->getText());

    // The EEPROM text widget is created by the test before its answer is delivered.
    w->eepromText = new FXText(w);
    w->eepromText->create();
    Bytes block(130, 0xAB);
    // The first two bytes give the start address, low byte first: 00 01 is 0x0100. The 128 bytes
    // after them are rows.
    block[0] = 0x00;
    block[1] = 0x01;
    EXPECT_EQ(1, deliver(long_header_frame(0xFB, 0x0E, 0x00, 0x00, cat(Bytes{0x0F, CMD_ANS_EEPROM}, block))));
    // Each EEPROM answer starts its output with a newline.
    EXPECT_EQ(0, w->eepromText->getText().find("\n0x0100: AB AB "));
}

// A short answer after a full one: the frame buffer still holds the full
// answer's bytes behind the short one's end, and none of them may show.
class DispatchShortAnswer : public DispatchTest {
protected:
    int deliver_answer(uint8_t code, const Bytes& payload)
    {
        return deliver(long_header_frame(0xFB, 0x0E, 0x00, 0x00, cat(Bytes{0x0F, code}, payload)));
    }
};

// A row is 16 bytes: 16 bytes print one row, and 35 print two full rows and three bytes. The
// addresses 80 02 give 0x0280.
TEST_F(DispatchShortAnswer, EepromPrintsOnlyTheRowsReceived)
{
    w->eepromText = new FXText(w);
    w->eepromText->create();
    Bytes page3 = {0x80, 0x01};
    page3.resize(130, 0x33);
    ASSERT_EQ(1, deliver_answer(CMD_ANS_EEPROM, page3));
    const std::string before = w->eepromText->getText().text();

    // Page 5 with one row of its 128 bytes, and then a row and a half.
    Bytes page5 = {0x80, 0x02};
    for (int i = 0; i < 16; i++)
        page5.push_back(static_cast<uint8_t>(0x50 + i));
    ASSERT_EQ(1, deliver_answer(CMD_ANS_EEPROM, page5));
    page5.insert(page5.end(), {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD,
                               0xAE, 0xAF, 0xB0, 0xB1, 0xB2});
    ASSERT_EQ(1, deliver_answer(CMD_ANS_EEPROM, page5));
    // The start address alone is no row.
    ASSERT_EQ(1, deliver_answer(CMD_ANS_EEPROM, Bytes{0x80, 0x02}));

    EXPECT_EQ(before +
                  "\n0x0280: 50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F \n"
                  "\n0x0280: 50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F \n"
                  "0x0290: A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF \n"
                  "0x02A0: B0 B1 B2 \n",
              std::string(w->eepromText->getText().text()));
}

TEST_F(DispatchShortAnswer, StatisticsShowOnlyTheFieldsReceived)
{
    Bytes full;
    for (int k = 0; k < REALTIME_ROWS; k++)
        full = cat(full, Bytes{0x00, 0x00, 0x00, 0x00, 0x2A, 0x62, 0x78, 0x56, 0x34, 0x12, 0x07, 0x03, 0x80, 0x44});
    ASSERT_EQ(1, deliver_answer(CMD_ANS_STATS, full));
    ASSERT_EQ(FXString("0x44:T1  "), w->rtCField[9]->getText());

    // The request empties the table; its answer holds one record and the
    // time and manufacturer of a second.
    w->onCmdStats(nullptr, 0, nullptr);
    const Bytes one = {0x00, 0x00, 0x00, 0x00, 0xE6, 0x1E, 0x44, 0x33, 0x22, 0x11, 0x01, 0x07, 0x80, 0x48};
    ASSERT_EQ(1, deliver_answer(CMD_ANS_STATS, cat(one, Bytes{0x00, 0x00, 0x00, 0x00, 0xE6, 0x1E})));

    EXPECT_EQ(FXString("0x48:T2  "), w->rtCField[0]->getText());
    EXPECT_EQ(FXString("11223344"), w->rtIdNo[0]->getText());
    EXPECT_EQ(FXString("0x07:Water"), w->rtMedia[0]->getText());
    // Row 1 got its four time bytes, all zero, and its manufacturer bytes E6 1E. The zero time
    // shows as 2226-01-01, as in the simulator test.
    EXPECT_EQ(FXString("2226-01-01 00:00:00"), w->rtTimeStamp[1]->getText());
    EXPECT_EQ(FXString("0x1ee6:GWF"), w->rtManufacturer[1]->getText());
    for (FXTextField* empty : {w->rtCField[1], w->rtIdNo[1], w->rtVersion[1], w->rtMedia[1], w->rtRssi[1]})
        EXPECT_EQ(FXString(""), empty->getText());
    for (int k = 2; k < REALTIME_ROWS; k++) {
        EXPECT_EQ(FXString(""), w->rtTimeStamp[k]->getText()) << "row " << k;
        EXPECT_EQ(FXString(""), w->rtCField[k]->getText()) << "row " << k;
        EXPECT_EQ(FXString(""), w->rtIdNo[k]->getText()) << "row " << k;
    }
}

TEST_F(DispatchShortAnswer, DongleTabShowsOnlyTheFieldsReceived)
{
    ASSERT_EQ(1, deliver_answer(CMD_ANS_DONGLE, dongle_record()));
    ASSERT_EQ(FXString("12345678"), w->dongleIdNo->getText());

    w->dongleAesKey->setText(kKeyText);
    // Asking for the settings clears the tab's fields, all except the key just typed.
    w->onCmdDongleGet(nullptr, 0, nullptr);
    // Options, the radio-order copy and the manufacturer: 11 of 33 bytes.
    Bytes record = dongle_record();
    record[0] = 0x03;
    // 1 + 8 + 2 = 11 bytes reach the manufacturer and end before the ID.
    record.resize(11);
    ASSERT_EQ(1, deliver_answer(CMD_ANS_DONGLE, record));

    EXPECT_EQ(FXString("03"), w->dongleOptionsHex->getText());
    EXPECT_EQ(FXString("0x2324:HYD"), w->dongleManufacturer->getText());
    EXPECT_EQ(FXString(""), w->dongleIdNo->getText());
    EXPECT_EQ(FXString(""), w->dongleVersion->getText());
    EXPECT_EQ(FXString(""), w->dongleMedia->getText());
    EXPECT_EQ(FXString(kKeyText), w->dongleAesKey->getText()) << "the key typed for the request stays";
}

} // namespace

// The hardware and serial-number buttons, "GetDongleVer" with its decoder,
// and the carrier test: frames byte for byte on a pseudo-terminal, encrypted
// ones decrypted here under the Dongle's key and compared whole.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Frames.h"
#include "QuarnelTest.h"
#include "mbus.h"

namespace {

// A start in service mode on COM3.
const std::string kServiceIni = std::string("COM  3;\n") + QUARNEL_SERVICE_MARKER + "\n";

// Turned into bytes with from_hex both to build the expected ciphertext and to decrypt what was
// sent, so the same text in the window's key field and here is what lets the two sides agree.
const char* const kKey = "00112233445566778899aabbccddeeff";
// Both numbers are eight characters long, the length the refused cases demand, so the Set requests
// built from them pass the length check.
const char* const kHw = "HW123456";
const char* const kSn = "SN654321";

class SerialNumbers : public PtyWindowTest {
protected:
    void SetUp() override
    {
        // The parser state is global, so it is reset before connecting; otherwise bytes left over
        // from an earlier test could change how answers here are parsed.
        MBUS_reset_parser();
        connect_com3(kServiceIni);
        // The command tabs exist only in service mode; a failed ASSERT in SetUp ends the test
        // before any button is pressed.
        ASSERT_NE(nullptr, w->txCmdsTab);
        w->dongleAesKey->setText(kKey);
        // Every slot starts at address 200, so none of them matches the addresses "5" or "7" used
        // below unless a case sets that slot itself.
        for (int s = 0; s < METER_SLOTS; s++)
            w->meterMbusAddress[s]->setText("200");
    }

    // Asks for exactly n bytes; callers compare the whole result, so a short or over-long write
    // shows up as a mismatch.
    Bytes sent(size_t n) { return pty.readFromTool(1000, n); }
};

// ---------------------------------------------------------------- the requests

struct SnCase {
    // Also used as the generated test name, so it must be unique and a valid identifier.
    const char* name;
    // Runs on the window before the press and sets the options, link, board, address and number
    // fields that the button reads.
    std::function<void(Quarnel*)> setup;
    FXSelector button;
    // The first trace message the press must produce.
    const char* traceLine;
    Bytes plain;         // the data after A, as built
    // Otherwise it is the count of encrypted bytes, 16 or 32; it is written into byte 3 of the
    // data.
    uint8_t encryptedN;  // 0: sent plain
    uint8_t pending;     // awaited after the press
};

// Each case pairs a button with dongle options "80" or "84" and a link. In this table only "84" on
// a wired link encrypts, and even then the direct S/N buttons stay plain.
std::vector<SnCase> sn_cases()
{
    // Sixteen bytes, hardware number then serial number, appended to every Set request.
    const Bytes numbers = cat(text_bytes(kHw), text_bytes(kSn));
    // Address 5 is put in both the address field and slot 2, so the radio requests name slot 2;
    // that slot is the trailing 02 in their data.
    auto radio = [](const char* options, int wired) {
        return [options, wired](Quarnel* w) {
            w->dongleOptionsHex->setText(options);
            w->wiredMode = wired;
            w->boardSelected = 1;
            w->txAddressField->setText("5");
            w->meterMbusAddress[2]->setText("5");
            w->radioHardwareField->setText(kHw);
            w->radioSerialField->setText(kSn);
            w->dongleHardwareField->setText(kHw);
            w->dongleSerialField->setText(kSn);
        };
    };
    const uint8_t none = PENDING_NONE;
    // Sizes follow the data from the 0x0F on: "0F 0F 02" is 3 bytes and takes one 16-byte block,
    // while the Set requests with 3 + 16 = 19 bytes take 32. The carrier requests are only 2
    // bytes, yet they are expected as 32.
    return {
        {"GetRadioSerialPlain", radio("80", 1), Quarnel::ID_GET_RADIO_SERNO_DIRECT, "--- Get Radio S/N, RS232 ---",
         from_hex("7A 00 00 00 00 0F 0F"), 0, none},
        {"GetRadioSerialPlainEvenWhenEncrypted", radio("84", 1), Quarnel::ID_GET_RADIO_SERNO_DIRECT,
         "--- Get Radio S/N, RS232 ---", from_hex("7A 00 00 00 00 0F 0F"), 0, none},
        {"SetRadioSerialPlainEvenWhenEncrypted", radio("84", 1), Quarnel::ID_SET_RADIO_SERNO_DIRECT,
         "--- Set Radio S/N, RS232 ---", cat(from_hex("7A 00 00 00 00 0F 10"), numbers), 0, none},
        {"GetRadioRadioPlain", radio("80", 1), Quarnel::ID_GET_RADIO_SERIAL_NO, "--- Get Radio S/N ---",
         from_hex("7A 00 00 00 00 0F 0F 02"), 0, none},
        {"GetRadioRadioEncrypted", radio("84", 1), Quarnel::ID_GET_RADIO_SERIAL_NO, "--- Get Radio S/N ---",
         from_hex("7A 00 00 00 00 0F 0F 02"), 16, none},
        {"GetRadioRadioWirelessPlain", radio("84", 0), Quarnel::ID_GET_RADIO_SERIAL_NO, "--- Get Radio S/N ---",
         from_hex("7A 00 00 00 00 0F 0F 02"), 0, none},
        {"SetRadioRadioPlain", radio("80", 1), Quarnel::ID_SET_RADIO_SERIAL_NO, "--- Get Radio S/N ---",
         cat(from_hex("7A 00 00 00 00 0F 10 02"), numbers), 0, none},
        {"SetRadioRadioEncrypted", radio("84", 1), Quarnel::ID_SET_RADIO_SERIAL_NO, "--- Get Radio S/N ---",
         cat(from_hex("7A 00 00 00 00 0F 10 02"), numbers), 32, none},
        {"GetDongleVerPlain", radio("80", 1), Quarnel::ID_GET_DONGLE_SERIAL_NO,
         "--- Get Dongle HW no and Serial no ---", from_hex("7A 00 00 00 00 0F 11"), 0, PENDING_DONGLE_VER},
        {"GetDongleVerEncrypted", radio("84", 1), Quarnel::ID_GET_DONGLE_SERIAL_NO,
         "--- Get Dongle HW no and Serial no ---", from_hex("7A 00 00 00 00 0F 11"), 16, PENDING_DONGLE_VER},
        {"GetDongleVerWirelessPlain", radio("84", 0), Quarnel::ID_GET_DONGLE_SERIAL_NO,
         "--- Get Dongle HW no and Serial no ---", from_hex("7A 00 00 00 00 0F 11"), 0, PENDING_DONGLE_VER},
        {"SetDonglePlain", radio("80", 1), Quarnel::ID_SET_DONGLE_SERIAL_NO, "--- Set Dongle HW no and Serial no ---",
         cat(from_hex("7A 00 00 00 00 0F 13"), numbers), 0, none},
        {"SetDongleEncrypted", radio("84", 1), Quarnel::ID_SET_DONGLE_SERIAL_NO,
         "--- Set Dongle HW no and Serial no ---", cat(from_hex("7A 00 00 00 00 0F 13"), numbers), 32, none},
        {"SetCarrierPlain", radio("80", 1), Quarnel::ID_SET_CARRIER, "--- Set Carrier ---",
         from_hex("7A 00 00 00 00 0F 14"), 0, none},
        {"ClrCarrierPlain", radio("80", 1), Quarnel::ID_CLR_CARRIER, "--- Clr Carrier ---",
         from_hex("7A 00 00 00 00 0F 15"), 0, none},
        {"SetCarrierEncryptedTwoBlocks", radio("84", 1), Quarnel::ID_SET_CARRIER, "--- Set Carrier ---",
         from_hex("7A 00 00 00 00 0F 14"), 32, none},
        {"ClrCarrierEncryptedTwoBlocks", radio("84", 1), Quarnel::ID_CLR_CARRIER, "--- Clr Carrier ---",
         from_hex("7A 00 00 00 00 0F 15"), 32, none},
    };
}

class SnRequest : public SerialNumbers, public ::testing::WithParamInterface<SnCase> {};

TEST_P(SnRequest, IsSentByteForByte)
{
    const SnCase& c = GetParam();
    c.setup(w);
    // A marker that lets the test see whether the press clears the version field.
    w->dongleVersionField->setText("old text");
    press(c.button);

    // What goes out: 68 L L 68 53 FB and the data, plain or with the part
    // from the 0x0F on filled with 2F and encrypted.
    Bytes data = c.plain;
    Bytes image;
    // For encrypted cases the header changes: byte 3 gets the block size and byte 4 gets 0x04. The
    // data is then filled with 0x2F to 5 + N bytes. For example, "0F 0F 02" becomes 3 bytes plus
    // 13 fillers, which is 16.
    if (c.encryptedN) {
        data[3] = c.encryptedN;
        data[4] = 0x04;
        data.resize(5 + c.encryptedN, 0x2F);
        image = long_frame(0x53, 0xFB, data);
        image.resize(image.size() - 2); // the trace shows no checksum for the plain image
        // Only the bytes from index 5 on are encrypted; the five header bytes stay readable in the
        // frame.
        const Bytes cipher = cbc_encrypt(from_hex(kKey), slice(data, 5, data.size()));
        data = cat(slice(data, 0, 5), cipher);
    }
    const Bytes expected = long_frame(0x53, 0xFB, data);
    // Reads exactly the expected length; the check on the next lines then shows that nothing
    // followed the frame.
    const Bytes f = sent(expected.size());
    EXPECT_EQ(hex(expected), hex(f));
    EXPECT_TRUE(nothing_sent().empty());

    // The expected trace order is the title, then for encrypted cases the plain image and
    // "Encrypted:", and last the frame as sent.
    std::vector<std::string> lines = {c.traceLine};
    if (c.encryptedN) {
        for (const std::string& l : tx_lines(image))
            lines.push_back(l);
        lines.push_back("Encrypted:");
    }
    for (const std::string& l : tx_lines(expected))
        lines.push_back(l);
    EXPECT_EQ(lines, trace_messages(w));
    // Only the Get Dongle cases leave a request awaited; every other button leaves PENDING_NONE.
    EXPECT_EQ(c.pending, w->pendingRequest);
    // Only a request that awaits the version answer empties the version field; all other buttons
    // leave the marker text.
    EXPECT_EQ(c.pending == PENDING_DONGLE_VER ? "" : "old text", std::string(w->dongleVersionField->getText().text()));
    EXPECT_TRUE(boxes.boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Buttons, SnRequest, ::testing::ValuesIn(sn_cases()),
                         [](const ::testing::TestParamInfo<SnCase>& info) { return std::string(info.param.name); });

// The expected frame is 6 bytes of long-frame start, 5 header bytes, 32 cipher bytes and checksum
// plus stop, 45 in all. The plaintext is 0F 13 + 8 + 8 = 18 bytes, so 32 - 18 = 14 fillers.
TEST_F(SerialNumbers, EncryptedSaveDongleVerCarriesFourteenFillers)
{
    w->dongleOptionsHex->setText("84");
    w->dongleHardwareField->setText(kHw);
    w->dongleSerialField->setText(kSn);
    press(Quarnel::ID_SET_DONGLE_SERIAL_NO);
    const Bytes f = sent(45);
    ASSERT_EQ(45u, f.size());
    // Bytes 11 up to 43 are the ciphertext between the header and the checksum.
    const Bytes plain = cbc_decrypt(from_hex(kKey), slice(f, 11, 43));
    EXPECT_EQ(cat({{0x0F, 0x13}, text_bytes(kHw), text_bytes(kSn), Bytes(14, 0x2F)}), plain);
}

TEST_F(SerialNumbers, CarrierLeavesTheAwaitedRequestAlone)
{
    w->pendingRequest = PENDING_DONGLE_GET;
    w->answerTicks = 11;
    // Each plain carrier frame is 6 + 7 data bytes + 2 = 15 bytes, so the two presses give 30.
    press(Quarnel::ID_SET_CARRIER);
    press(Quarnel::ID_CLR_CARRIER);
    EXPECT_EQ(30u, sent(30).size());
    EXPECT_EQ(PENDING_DONGLE_GET, w->pendingRequest);
    EXPECT_EQ(11, w->answerTicks);
}

// Slots 1 and 3 both hold "7", and the request names slot 01. The frame is 6 + 8 + 2 = 16 bytes.
TEST_F(SerialNumbers, TheLowerOfTwoSlotsWithTheAddressIsNamed)
{
    w->txAddressField->setText("7");
    w->meterMbusAddress[1]->setText("7");
    w->meterMbusAddress[3]->setText("7");
    press(Quarnel::ID_GET_RADIO_SERIAL_NO);
    EXPECT_EQ(hex(long_frame(0x53, 0xFB, from_hex("7A 00 00 00 00 0F 0F 01"))), hex(sent(16)));
}

// ---------------------------------------------------------------- refused input

struct RefusedCase {
    const char* name;
    std::function<void(Quarnel*)> setup;
    FXSelector button;
    // The exact text of the one message box the press must show.
    const char* box;
    // The trace messages expected; empty when the refusal comes before anything is traced.
    std::vector<std::string> trace;
};

std::vector<RefusedCase> refused_cases()
{
    // Only slot 0 is changed. The others keep address 200 from SetUp, so a slot matches only when
    // the two address texts are equal.
    auto texts = [](const char* address, const char* slotAddress, const char* hw, const char* sn) {
        return [=](Quarnel* w) {
            w->txAddressField->setText(address);
            w->meterMbusAddress[0]->setText(slotAddress);
            w->radioHardwareField->setText(hw);
            w->radioSerialField->setText(sn);
            w->dongleHardwareField->setText(hw);
            w->dongleSerialField->setText(sn);
        };
    };
    // The message for a 7-character hardware number and an 8-character serial number, shared by
    // several cases.
    const char* wrongLength = "Wrong length: HW no=7 Serial No=8\nHW no and serial no MUST both be 8 digit!";
    return {
        {"SaveDongleShortHardware", texts("5", "5", "HW12345", kSn), Quarnel::ID_SET_DONGLE_SERIAL_NO, wrongLength, {}},
        {"SaveDongleLongSerial", texts("5", "5", kHw, "SN6543210"), Quarnel::ID_SET_DONGLE_SERIAL_NO,
         "Wrong length: HW no=8 Serial No=9\nHW no and serial no MUST both be 8 digit!", {}},
        {"SaveDongleEmpty", texts("5", "5", "", ""), Quarnel::ID_SET_DONGLE_SERIAL_NO,
         "Wrong length: HW no=0 Serial No=0\nHW no and serial no MUST both be 8 digit!", {}},
        {"SaveRadioSerialShortHardware", texts("5", "5", "HW12345", kSn), Quarnel::ID_SET_RADIO_SERNO_DIRECT,
         wrongLength, {}},
        {"SaveRadioRadioShortHardware", texts("5", "5", "HW12345", kSn), Quarnel::ID_SET_RADIO_SERIAL_NO, wrongLength,
         {}},
        {"SaveRadioRadioNoSlot", texts("5", "6", kHw, kSn), Quarnel::ID_SET_RADIO_SERIAL_NO,
         "Warning Meter Not found", {}},
        {"SaveRadioRadioNoSlotBeforeLength", texts("5", "6", "x", "y"), Quarnel::ID_SET_RADIO_SERIAL_NO,
         "Warning Meter Not found", {}},
        {"GetRadioRadioNoSlotTracesFirst", texts("5", "6", kHw, kSn), Quarnel::ID_GET_RADIO_SERIAL_NO,
         "Warning Meter Not found", {"--- Get Radio S/N ---"}},
        {"AddressTextsCompareExactly", texts("1", "01", kHw, kSn), Quarnel::ID_GET_RADIO_SERIAL_NO,
         "Warning Meter Not found", {"--- Get Radio S/N ---"}},
        {"GetDongleVerWithoutBoard", [](Quarnel* w) {
             // Wireless with no board selected is refused before any frame is built.
             w->wiredMode = 0;
             w->boardSelected = 0;
         }, Quarnel::ID_GET_DONGLE_SERIAL_NO, "Please Select board.", {}},
    };
}

class SnRefused : public SerialNumbers, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SnRefused, ShowsItsBoxAndSendsNothing)
{
    GetParam().setup(w);
    // A refused press must not clear this field, unlike an accepted Get Dongle press.
    w->dongleVersionField->setText("kept");
    press(GetParam().button);
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ(app_title, boxes.boxes()[0].caption);
    EXPECT_EQ(GetParam().box, boxes.boxes()[0].text);
    EXPECT_TRUE(nothing_sent().empty());
    EXPECT_EQ(GetParam().trace, trace_messages(w));
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
    EXPECT_EQ(FXString("kept"), w->dongleVersionField->getText());
}

INSTANTIATE_TEST_SUITE_P(Buttons, SnRefused, ::testing::ValuesIn(refused_cases()),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the version text

struct VersionCase {
    const char* name;
    // The answer is laid out as 3 type characters, 3 version digits shown as "d.dd", 1 letter, an
    // 8-character hardware number and an 8-character serial number, 23 bytes in all.
    Bytes text; // the payload after the answer code
    const char* shown;
};

std::vector<VersionCase> version_cases()
{
    Bytes withZero = text_bytes("XYZ218B1357246824681357");
    // Index 10 is the fourth hardware character, so the field stops at "135".
    withZero[10] = 0; // inside the hardware number
    Bytes zeroType = text_bytes("XYZ218B1357246824681357");
    zeroType[0] = 0;
    return {
        {"EveryFieldWhole", text_bytes("XYZ218B1357246824681357"), "XYZ-2.18-B-13572468-24681357"},
        {"ZeroShortensItsField", withZero, "XYZ-2.18-B-135-24681357"},
        {"ZeroFirst", zeroType, "-2.18-B-13572468-24681357"},
        {"LongerTextIsCut", text_bytes("XYZ218B1357246824681357EXTRA"), "XYZ-2.18-B-13572468-24681357"},
        {"ShortAnswerEndsWhereTheFrameDoes", text_bytes("XYZ218B13572"), "XYZ-2.18-B-13572-"},
        {"EmptyAnswer", {}, "-.---"},
    };
}

class DongleVersionText : public SerialNumbers, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(DongleVersionText, IsShownSplitByItsFields)
{
    // Left-overs of an earlier, longer frame must not show behind a short one.
    std::memset(MBUS_message, 'Q', sizeof(MBUS_message));
    // 0F 12 is the answer code that precedes the version text.
    const Bytes data = cat({from_hex("72 47 11 27 20 2D 2C 01 0E 05 00 00 00 0F 12"), GetParam().text});
    ASSERT_TRUE(parse_long_frame(long_frame(0x08, 0xFB, data)));
    // A return of 1 means the frame was taken as the awaited version answer.
    EXPECT_EQ(1, w->handleReceivedMBUSmessage());
    EXPECT_EQ(FXString(GetParam().shown), w->dongleVersionField->getText());
}

INSTANTIATE_TEST_SUITE_P(Answers, DongleVersionText, ::testing::ValuesIn(version_cases()),
                         [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

TEST_F(SerialNumbers, EncryptedVersionAnswerIsDecryptedThenShown)
{
    // 2 + 23 = 25 bytes, padded with 0x2F to two blocks.
    const Bytes body = cat({{0x0F, 0x12}, text_bytes("KOB107BHW004711SN000815")});
    Bytes padded = body;
    padded.resize(32, 0x2F);
    // Here the header ends 20 04: 0x20 is the 32 encrypted bytes and 04 matches the sent frames.
    const Bytes data = cat({from_hex("72 47 11 27 20 2D 2C 01 0E 05 00 20 04"), cbc_encrypt(from_hex(kKey), padded)});
    ASSERT_TRUE(parse_long_frame(long_frame(0x08, 0xFB, data)));
    EXPECT_EQ(1, w->handleReceivedMBUSmessage());
    EXPECT_EQ(FXString("KOB-1.07-B-HW004711-SN000815"), w->dongleVersionField->getText());
}

} // namespace

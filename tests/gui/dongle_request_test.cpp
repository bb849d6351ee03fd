/*
 * Checks buildDongleRequest and sendDongleRequest directly, without clicking any widget.
 * DongleRequest puts a fixed key text in the AES field, and build() copies the returned frame into
 * a vector, or returns an empty vector when nothing is built. Encrypted cases rebuild the expected
 * cipher block with cbc_encrypt, using the test's own parse of kKey, and compare it byte for byte.
 * Plain cases compare the whole frame. Further cases pin the length limits, the reset of the
 * shared MBUS parser globals, the trace text and the board check that is asked before dongle
 * requests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Frames.h"
#include "QuarnelTest.h"
#include "mbus.h"

namespace {

// 32 hex digits, which is 16 key bytes.
const char* const kKey = "000102030405060708090a0b0c0d0e0f";

// Narrows each int to a byte, so the test tables can be written as plain integer lists.
std::vector<uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> out;
    for (int b : list)
        out.push_back(static_cast<uint8_t>(b));
    return out;
}

// The same cipher, keyed by the test's own reading of the key text.
std::vector<uint8_t> aes_cbc_zero_iv(const std::vector<uint8_t>& plain)
{
    return cbc_encrypt(from_hex(kKey), plain);
}

class DongleRequest : public QuarnelWindowTest {
protected:
    // Every case starts with the same key text, so the options text and wiredMode alone decide
    // whether a frame is encrypted.
    void SetUp() override
    {
        QuarnelWindowTest::SetUp();
        w->onCmdrs232INClear(nullptr, 0, nullptr);
        w->dongleAesKey->setText(kKey);
    }

    // n is the encrypted length passed through to the builder. A null return means the request was
    // refused and yields an empty vector, which the length tests read as not built.
    std::vector<uint8_t> build(uint8_t code, const std::vector<uint8_t>& params, uint8_t n)
    {
        uint16_t length = 0;
        uint8_t* frame = w->buildDongleRequest(code, params.data(), static_cast<uint8_t>(params.size()), n, &length);
        if (!frame)
            return {};
        return std::vector<uint8_t>(frame, frame + length);
    }
    std::string trace() const { return w->traceText->getText().text(); }
};

// Options "84" have bit 2 set and the fixture's wiredMode is left as is, so the frame is
// encrypted. L = 0x17 = 23 is C, A and CI plus four header bytes plus 16 cipher bytes. The total
// of 29 is 4 + 23 + checksum + stop.
TEST_F(DongleRequest, OptionBit2OnTheWiredLinkEncryptsInMode4UnderTheDongleKey)
{
    w->dongleOptionsHex->setText("84");
    std::vector<uint8_t> frame = build(CMD_GET_DONGLE, {}, 16);

    ASSERT_EQ(29u, frame.size());
    // Byte 9 is the encrypted length, 0x10 = 16, and byte 10 is 0x04.
    EXPECT_EQ(bytes({0x68, 0x17, 0x17, 0x68, 0x53, 0xFB, 0x7A, 0x00, 0x00, 0x10, 0x04}),
              std::vector<uint8_t>(frame.begin(), frame.begin() + 11));
    // The single block holds 0x0F and the Get command 0x01, filled out to 16 bytes with 0x2F.
    std::vector<uint8_t> plain = bytes({0x0F, 0x01});
    plain.resize(16, 0x2F);
    EXPECT_EQ(aes_cbc_zero_iv(plain), std::vector<uint8_t>(frame.begin() + 11, frame.begin() + 27));
    // The checksum covers the L bytes from the C field at index 4.
    EXPECT_EQ(MBUS_calc_checksum(&frame[4], 0x17), frame[27]);
    EXPECT_EQ(0x16, frame[28]);

    // The trace shows the frame as it would look unencrypted, then says so.
    std::string t = trace();
    // The plain line has the encrypted header but no checksum or stop byte: it ends after the 16
    // filled bytes.
    size_t plainLine = t.find("Tx: 68 17 17 68 53 fb 7a 00 00 10 04 0f 01 2f 2f 2f 2f 2f 2f 2f 2f 2f 2f 2f 2f 2f 2f \n");
    size_t encrypted = t.find("Encrypted:\n");
    ASSERT_NE(std::string::npos, plainLine) << t;
    ASSERT_NE(std::string::npos, encrypted);
    EXPECT_LT(plainLine, encrypted);
}

// options is the hex text, wiredMode the link, and encryptedLength the n passed to build().
struct PlainCase {
    const char* options;
    int wiredMode;
    uint8_t encryptedLength;
};

class DonglePlainRequest : public DongleRequest, public ::testing::WithParamInterface<PlainCase> {};

TEST_P(DonglePlainRequest, GoesPlain)
{
    w->dongleOptionsHex->setText(GetParam().options);
    w->wiredMode = GetParam().wiredMode;
    // Plain Get: L = 9 is C, A and CI, four zero header bytes, then 0F 01. The checksum is
    // 0x53+0xFB+0x7A+0x0F+0x01 = 0x1D8, keeping D8.
    EXPECT_EQ(bytes({0x68, 0x09, 0x09, 0x68, 0x53, 0xFB, 0x7A, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x01, 0xD8, 0x16}),
              build(CMD_GET_DONGLE, {}, GetParam().encryptedLength));
    EXPECT_EQ(std::string::npos, trace().find("Encrypted:"));
}

INSTANTIATE_TEST_SUITE_P(Rules, DonglePlainRequest,
                         ::testing::Values(PlainCase{"84", 0, 16},  // WIRELESS application
                                           PlainCase{"80", 1, 16},  // bit 2 clear
                                           PlainCase{"", 1, 16},    // emptied options count as 0
                                           PlainCase{"4", 1, 16},   // one digit is no option byte
                                           PlainCase{"84", 1, 0})); // a command without encrypted form

// Worked numbers: 2 command bytes plus 33 record bytes make 35, so 13 fillers reach 48. The frame
// is 6 + 5 + 48 + 2 = 61.
TEST_F(DongleRequest, EncryptedSetDongleCarriesTheRecordAndThirteenFillers)
{
    w->dongleOptionsHex->setText("84");
    std::vector<uint8_t> record(33);
    for (size_t i = 0; i < record.size(); i++)
        record[i] = static_cast<uint8_t>(0xA0 + i);
    std::vector<uint8_t> frame = build(CMD_SET_DONGLE, record, 48);

    ASSERT_EQ(6u + 5 + 48 + 2, frame.size());
    // frame[9] carries the encrypted length, 48 = 0x30.
    EXPECT_EQ(48, frame[9]);
    EXPECT_EQ(0x04, frame[10]);
    std::vector<uint8_t> plain = bytes({0x0F, 0x02});
    plain.insert(plain.end(), record.begin(), record.end());
    plain.insert(plain.end(), 13, 0x2F);
    ASSERT_EQ(48u, plain.size());
    EXPECT_EQ(aes_cbc_zero_iv(plain), std::vector<uint8_t>(frame.begin() + 11, frame.begin() + 59));
}

TEST_F(DongleRequest, ParametersLongerThanTheEncryptedBlockAreRefused)
{
    w->dongleOptionsHex->setText("84");
    // 2 + 33 = 35 bytes do not fit in 32, so nothing is built.
    EXPECT_TRUE(build(CMD_SET_DONGLE, std::vector<uint8_t>(33), 32).empty());
}

// An encrypted length that is no whole number of blocks, or that would push
// L past a byte, is refused plain or encrypted: nothing is built, the buffer
// and the parser are left as they were.
TEST_F(DongleRequest, EncryptedLengthsThatCannotBeSentAreRefused)
{
    struct Case {
        const char* options;
        uint8_t n;
        bool built;
    };
    // The same n is tried with bit 2 set and clear, since the length is checked even when the
    // frame goes plain. 0x21 = 33 is no multiple of 16.
    const Case cases[] = {
        {"84", 0xF0, true},  {"80", 0xF0, true},  // 5 + 240 = 245
        {"84", 0x08, false}, {"80", 0x08, false}, // half a block
        {"84", 0x21, false}, {"80", 0x21, false},
        {"84", 0xF8, false}, {"80", 0xF8, false}, // 5 + 248 passes 253, and is no whole block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " N " + std::to_string(c.n));
        w->dongleOptionsHex->setText(c.options);
        // Fills the shared message buffer and puts the parser mid-message, so a refusal can be
        // shown to touch neither.
        std::memset(MBUS_message, 0xA5, sizeof(MBUS_message));
        MBUS_parser_state = MBUS_PARSER_LONG;
        MBUS_parser_message_pointer = 3;
        const std::vector<uint8_t> frame = build(CMD_GET_DONGLE, {}, c.n);
        EXPECT_EQ(c.built, !frame.empty());
        if (c.built) {
            EXPECT_TRUE(well_formed(frame));
        } else {
            EXPECT_EQ(0xA5, MBUS_message[0]);
            EXPECT_EQ(MBUS_PARSER_LONG, MBUS_parser_state);
            EXPECT_EQ(3, MBUS_parser_message_pointer);
        }
    }
    // Leaves the global parser idle for the cases that follow.
    MBUS_reset_parser();
}

TEST_F(DongleRequest, BuildingResetsTheParserForTheAnswer)
{
    // Starts from a state of 0, so the checks below see only what the build step sets.
    MBUS_parser_state = 0;
    build(CMD_GET_DONGLE, {}, 16);
    EXPECT_EQ(MBUS_PARSER_IDLE, MBUS_parser_state);
    EXPECT_EQ(0, MBUS_parser_message_pointer);
}

// Besides building, sending sets the pending request, shows the wait text in the status bar and
// traces the plain frame with options "80".
TEST_F(DongleRequest, SendingWritesTheFrameAndAwaitsItsAnswer)
{
    w->dongleOptionsHex->setText("80");
    w->sendDongleRequest(CMD_GET_DONGLE, nullptr, 0, 16, PENDING_DONGLE_GET);
    EXPECT_EQ(PENDING_DONGLE_GET, w->pendingRequest);
    EXPECT_EQ(FXString(COMM_BAR_WAIT_TEXT), w->commStatusBar->getStatusLine()->getNormalText());
    EXPECT_NE(std::string::npos, trace().find("Tx: 68 09 09 68 53 fb 7a 00 00 00 00 0f 01 d8 16 \n"));
}

struct BoardCase {
    int wiredMode;
    int boardSelected;
    bool expected;
    size_t boxes;
};

class BoardSelection : public DongleRequest, public ::testing::WithParamInterface<BoardCase> {};

// The board check passes when wiredMode is 1 or a board is selected. Only with both at 0 does it
// fail and show one box with the application title.
TEST_P(BoardSelection, IsAskedBeforeDongleRequests)
{
    ModalRecorder recorder;
    w->wiredMode = GetParam().wiredMode;
    w->boardSelected = GetParam().boardSelected;
    EXPECT_EQ(GetParam().expected, w->chk_board_selected());
    ASSERT_EQ(GetParam().boxes, recorder.boxes().size());
    if (GetParam().boxes) {
        EXPECT_EQ("Please Select board.", recorder.boxes()[0].text);
        EXPECT_EQ(app_title, recorder.boxes()[0].caption);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, BoardSelection,
                         ::testing::Values(BoardCase{1, 0, true, 0}, BoardCase{0, 1, true, 0},
                                           BoardCase{0, 0, false, 1}));

} // namespace

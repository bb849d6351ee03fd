// The simulated radio stick: its answers to the stick commands, the relay to
// the selected board, its error codes and the telegrams it forwards. The
// requests are built with the tool's frame builder, the answers read with
// the tool's parser, so the two sides are held to the same frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Frames.h"
#include "SimAnswers.h"
#include "StickModel.h"
#include "mbus.h"
#include "utilityfunctions.h"

namespace {

using sim::StickModel;

// Builds a stick command from the 7A 00 00 00 00 0F prefix, the command code and its parameters,
// framed by tool_request in the tool's own way.
Bytes command(uint8_t code, const Bytes& params = {})
{
    return tool_request(cat({{0x7A, 0x00, 0x00, 0x00, 0x00, 0x0F, code}, params}));
}

// Each plan is flattened with joined, so its pauses are dropped and each answer frame becomes one
// Bytes.
std::vector<Bytes> answers(StickModel& stick, const Bytes& request)
{
    std::vector<Bytes> out;
    for (const sim::WirePlan& plan : stick.feed(request))
        out.push_back(joined(plan));
    return out;
}

Bytes address_bytes(const sim::BoardAddress& a)
{
    return Bytes(a.begin(), a.end());
}

// Frame bytes of an answer.
enum { F_C = 4, F_A = 5, F_CI = 6, F_MEDIUM = 14, F_MODE = 18, F_DIF = 19, F_CODE = 20, F_PAYLOAD = 21 };

// Gives 0 for a frame too short to reach the code byte, such as the one-byte 0xE5 acknowledgement.
uint8_t code_of(const Bytes& frame)
{
    return frame.size() > F_CODE ? frame[F_CODE] : 0;
}

class Stick : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Boards 0 to 2 are the demo boards, all in range unless a test changes that.
        for (size_t k = 0; k < 3; k++)
            stick.addBoard(StickModel::demoBoard(k));
    }

    // Selects a board by sending 0x81 with its address and throws the acknowledgement away.
    void select(size_t board) { answers(stick, command(0x81, address_bytes(stick.boardAddress(board)))); }

    StickModel stick;
};

TEST(StickBoards, AddressIsTheRecordsRadioOrderAndReadsAsTheToolShowsIt)
{
    const sim::BoardAddress a = sim::board_address(StickModel::demoBoard(1));
    // The text swaps the first two bytes into 2e74, reverses the next four into 20240518 and
    // prints the last two as they stand.
    EXPECT_EQ(from_hex("74 2E 18 05 24 20 01 0E"), address_bytes(a));
    EXPECT_EQ("2e74-20240518-01-0e", sim::board_text(a));
}

TEST_F(Stick, SearchAnswersOnceForEachBoardInRangeInTheirOrder)
{
    stick.setBoardInRange(1, false);
    const std::vector<Bytes> got = answers(stick, command(0x80));
    // Board 1 is out of range, so only boards 0 and 2 answer, each frame carrying its own board's
    // eight address bytes from F_PAYLOAD.
    ASSERT_EQ(2u, got.size());
    const size_t expected[] = {0, 2};
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        const ToolParse p = tool_parse(got[i]);
        ASSERT_EQ(MBUS_LONG_FRAME_OK, p.result);
        EXPECT_EQ(0x08, p.frame[F_C]);
        EXPECT_EQ(0x72, p.frame[F_CI]);
        EXPECT_EQ(0x0E, p.frame[F_MEDIUM]);
        EXPECT_EQ(0x00, p.frame[F_MODE]);
        EXPECT_EQ(0x0F, p.frame[F_DIF]);
        EXPECT_EQ(0x90, p.frame[F_CODE]);
        EXPECT_EQ(address_bytes(stick.boardAddress(expected[i])), slice(p.frame, F_PAYLOAD, F_PAYLOAD + 8));
    }
}

TEST_F(Stick, SearchAnswersFollowEachOtherALittleApart)
{
    const std::vector<sim::WirePlan> plans = stick.feed(command(0x80));
    ASSERT_EQ(3u, plans.size());
    // Only the first answer goes out at once; the next one waits SIM_STICK_ANSWER_GAP_MS.
    EXPECT_EQ(0, plans[0].front().pauseMs);
    EXPECT_EQ(SIM_STICK_ANSWER_GAP_MS, plans[1].front().pauseMs);
}

TEST_F(Stick, VersionAnswerCarriesTheTextAndItsEnd)
{
    stick.setVersionText("1.2.0");
    const std::vector<Bytes> got = answers(stick, command(0x83));
    ASSERT_EQ(1u, got.size());
    const ToolParse p = tool_parse(got[0]);
    ASSERT_EQ(MBUS_LONG_FRAME_OK, p.result);
    EXPECT_EQ(0x93, p.frame[F_CODE]);
    // The payload runs up to the checksum and stop byte, the last two bytes, and ends with the
    // text's NUL.
    EXPECT_EQ(Bytes({'1', '.', '2', '.', '0', 0}), slice(p.frame, F_PAYLOAD, p.frame.size() - 2));
}

TEST_F(Stick, SelectionIsAcknowledgedAndADeselectIsNot)
{
    EXPECT_EQ((std::vector<Bytes>{{0xE5}}), answers(stick, command(0x81, address_bytes(stick.boardAddress(1)))));
    EXPECT_TRUE(stick.hasSelection());
    EXPECT_EQ(stick.boardAddress(1), stick.selection());
    // An address of eight zero bytes clears the selection, and no acknowledgement comes back.
    EXPECT_TRUE(answers(stick, command(0x81, Bytes(8, 0))).empty());
    EXPECT_FALSE(stick.hasSelection());
}

TEST_F(Stick, KeyAndLogCommandsAreTakenSilently)
{
    const Bytes key = from_hex("00112233445566778899AABBCCDDEEFF");
    EXPECT_TRUE(answers(stick, command(0x82, key)).empty());
    EXPECT_EQ(key, stick.key());
    EXPECT_TRUE(answers(stick, command(0x84)).empty());
    EXPECT_TRUE(stick.logging());
    EXPECT_TRUE(answers(stick, command(0x85)).empty());
    EXPECT_FALSE(stick.logging());
}

TEST_F(Stick, ARequestReachesTheSelectedBoardOnlyAndItsAnswerComesBack)
{
    select(2);
    const std::vector<Bytes> got = answers(stick, command(0x01));
    ASSERT_EQ(1u, got.size());
    const ToolParse p = tool_parse(got[0]);
    ASSERT_EQ(MBUS_LONG_FRAME_OK, p.result);
    // Board 2's address sits at payload bytes 9 to 16, so an answer from any other board would
    // fail here.
    EXPECT_EQ(0x0A, p.frame[F_CODE]);
    // The Dongle record's radio-order address is that of the board selected.
    EXPECT_EQ(address_bytes(stick.boardAddress(2)), slice(p.frame, F_PAYLOAD + 9, F_PAYLOAD + 17));
}

TEST_F(Stick, StatisticsRequestIsRelayedToo)
{
    select(0);
    // The request comes from the tool's own short-frame builder and is copied into request before
    // MBUS_reset_parser runs.
    MBUS_create_short_frame(0xFB, 0x5B);
    uint16_t n = 0;
    const uint8_t* f = MBUS_get_raw_frame(&n);
    const Bytes request(f, f + n);
    MBUS_reset_parser();
    const std::vector<Bytes> got = answers(stick, request);
    ASSERT_EQ(1u, got.size());
    // A short request to the selected board comes back as an answer with code 0x09.
    EXPECT_EQ(0x09, code_of(got[0]));
}

struct RadioErrorCase {
    const char* name;
    // A captureless lambda puts the stick into the failing state before the request; only such a
    // lambda converts to this plain function pointer.
    void (*setUp)(StickModel& stick);
    bool selectFirst;
    uint8_t code;
};

std::vector<RadioErrorCase> radio_error_cases()
{
    return {
        {"NothingSelected", [](StickModel&) {}, false, 0xA0},
        {"BoardOutOfRange", [](StickModel& s) { s.setBoardInRange(1, false); }, true, 0xA1},
        {"EncryptedBoardWithTheWrongKey", [](StickModel& s) { s.setBoardRadioEncrypted(1, true); }, true, 0xA3},
        {"GarbledRadio", [](StickModel& s) { s.setBoardGarbled(1, true); }, true, 0xA6},
    };
}

class RadioError : public Stick, public ::testing::WithParamInterface<RadioErrorCase> {};

TEST_P(RadioError, AnswersTheStickErrorCodeWithNoPayload)
{
    GetParam().setUp(stick);
    // Only "NothingSelected" skips the selection, which is why it gets 0xA0.
    if (GetParam().selectFirst)
        select(1);
    const std::vector<Bytes> got = answers(stick, command(0x01));
    ASSERT_EQ(1u, got.size());
    const ToolParse p = tool_parse(got[0]);
    ASSERT_EQ(MBUS_LONG_FRAME_OK, p.result);
    EXPECT_EQ(GetParam().code, p.frame[F_CODE]);
    // F_PAYLOAD + 2 bytes is the frame through the code byte plus checksum and stop, so no payload
    // byte is present.
    EXPECT_EQ(static_cast<size_t>(F_PAYLOAD + 2), p.frame.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, RadioError, ::testing::ValuesIn(radio_error_cases()),
                         [](const ::testing::TestParamInfo<RadioErrorCase>& i) { return std::string(i.param.name); });

TEST_F(Stick, EncryptedBoardAnswersOnceTheStickHoldsItsKey)
{
    stick.setBoardRadioEncrypted(1, true);
    select(1);
    const sim::DongleRecord record = stick.board(1).dongleRecord();
    // Sends the board's own key, the Dongle record from SIM_DR_KEY to its end, so the stick now
    // holds the matching key.
    answers(stick, command(0x82, Bytes(record.begin() + SIM_DR_KEY, record.end())));
    const std::vector<Bytes> got = answers(stick, command(0x01));
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0x0A, code_of(got[0]));
}

TEST_F(Stick, ABoardThatDoesNotAnswerIsReported)
{
    select(0);
    // 0x77 is a request the board does not answer, and the stick reports that with 0xA2.
    const std::vector<Bytes> got = answers(stick, command(0x77));
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(0xA2, code_of(got[0]));
}

TEST_F(Stick, ForwardsNothingUntilLoggingStarts)
{
    const auto now = sim::SimPeer::Clock::now();
    // Even five seconds on, nothing is due, since logging was never started with 0x84.
    EXPECT_TRUE(stick.due(now + std::chrono::seconds(5)).empty());
}

TEST_F(Stick, ForwardsTelegramsAtItsRateWhileLogging)
{
    stick.setLogRate(10.0);
    const auto start = sim::SimPeer::Clock::now();
    answers(stick, command(0x84));
    EXPECT_TRUE(stick.due(start).empty());
    const std::vector<sim::WirePlan> plans = stick.due(start + std::chrono::milliseconds(550));
    // At 10 a second, with nothing due at start itself, 550 ms holds the five telegrams due at
    // 100, 200, 300, 400 and 500 ms.
    EXPECT_EQ(5u, plans.size());
    EXPECT_EQ(5u, stick.forwarded());
    answers(stick, command(0x85));
    // After 0x85 stops logging, nothing becomes due even 900 ms on.
    EXPECT_TRUE(stick.due(start + std::chrono::milliseconds(900)).empty());
}

// Frame bytes 7 to 14 the meter's radio-order address, 19 and 20 the
// forwarded-telegram mark, 21 RSSI, 22 C field, 24-25 the count, 26 on data.
TEST_F(Stick, ForwardedTelegramHasTheMeterAndItsDataWhereTheToolReadsThem)
{
    // The meter fields land low byte first at bytes 7 to 14 (24 23, then 78 56 34 12, then 2B and
    // 07), and 0x9C and 0x44 follow the 0F 16 mark.
    const sim::OverheardMeter meter{{0x2324, 0x12345678u, 0x2B, 0x07}, 0x9C, 0x44, true};
    const Bytes frame = stick.forwardedTelegram(meter, 0x0102);
    const ToolParse p = tool_parse(frame);
    ASSERT_EQ(MBUS_LONG_FRAME_OK, p.result);
    EXPECT_EQ(from_hex("24 23 78 56 34 12 2B 07"), slice(p.frame, 7, 15));
    EXPECT_EQ(from_hex("0F 16 9C 44"), slice(p.frame, 19, 23));
    EXPECT_EQ(from_hex("02 01"), slice(p.frame, 24, 26));
    EXPECT_EQ(from_hex("54 3D 0C 13"), slice(p.frame, 26, 30));

    char line[FORWARDED_LINE_SIZE];
    // The RSSI is passed to the formatter on its own, so the line shows -46 whatever byte 21
    // holds.
    format_forwarded_telegram(p.frame.data(), static_cast<uint16_t>(p.frame.size()), -46, line, sizeof line);
    EXPECT_EQ(0, std::string(line).rfind("ID 12345678, MF 2324:HYD, V 2B, M 07, C 44, S 0102, RSSI:-46, L ", 0))
        << line;
    EXPECT_NE(std::string::npos, std::string(line).find("Data modeC 543D0C13")) << line;
}

} // namespace

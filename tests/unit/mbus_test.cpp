/*
 * Unit tests for an M-Bus byte-stream parser and frame builder that share one global buffer,
 * MBUS_message, along with a write position and a parser state. Every test starts from SetUp,
 * which fills the buffer with a marker byte and resets the parser, so any byte a call did not
 * write stays visible. raw_frame then reads back whatever the last parse or build left in the
 * buffer. Table-driven cases pin the return code for each byte, builder tests check exact frames
 * and the L limits, and random noisy streams check that the write position stays inside the buffer
 * whether or not the caller resets.
 */
#include "mbus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies out the bytes held in MBUS_message, using the count that MBUS_get_raw_frame writes into
// length. For example, after a short frame whose stop byte was refused, that count is 4.
Bytes raw_frame()
{
    uint16_t length = 0xFFFF;
    uint8_t* frame = MBUS_get_raw_frame(&length);
    EXPECT_EQ(frame, MBUS_message);
    return Bytes(frame, frame + length);
}

// Feeds a frame to a freshly reset parser; returns the result of each byte.
std::vector<int> parse_all(const Bytes& bytes)
{
    // Does not reset the parser itself: callers run SetUp or MBUS_reset_parser first, and the
    // returned codes depend on the state the previous calls left.
    std::vector<int> results;
    for (uint8_t b : bytes)
        results.push_back(MBUS_parse_byte(b));
    return results;
}

// The size goes in as uint8_t. Every caller here passes at most 253 bytes, the most the one-call
// builder accepts.
Bytes build_long_frame(uint8_t address, uint8_t control, const Bytes& data)
{
    MBUS_create_long_frame(address, control, data.data(), (uint8_t)data.size());
    return raw_frame();
}

// Fills n bytes with first + 7·i modulo 256, so first 1 gives 1, 8, 15, and so on. Neighbouring
// bytes differ, so a dropped, doubled or misplaced byte changes the frame.
Bytes counting_data(size_t n, uint8_t first)
{
    Bytes data(n);
    for (size_t i = 0; i < n; i++)
        data[i] = (uint8_t)(first + i * 7);
    return data;
}

class MbusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The 0xA5 marker shows which bytes a call left untouched. Tests check for it after
        // refused builds and after a byte that was not stored.
        memset(MBUS_message, 0xA5, sizeof(MBUS_message));
        MBUS_reset_parser();
    }
};

// One row of the byte-sequence table. results holds the raw return code for each input byte, and
// stored holds the bytes MBUS_message contains afterwards, which leaves out any refused byte such
// as a wrong stop byte.
struct ParseCase {
    const char* name;
    Bytes input;
    std::vector<int> results;
    Bytes stored;
};

// The return codes seen in this table are: 1 for a byte accepted mid-frame, 3 and 4 for a complete
// valid short or long frame, 5 for a lone E5, 2 for a zero byte while idle, 0 for a refused byte,
// and 6 when a long frame ends on a wrong checksum. A wrong short-frame checksum returns 0 yet
// keeps all five bytes. Worked checksums: 0x40 + 0xFE = 0x13E gives 0x3E, and 0x08 + 0x01 + 0x72 =
// 0x7B.
const ParseCase kParseCases[] = {
    {"short frame", {0x10, 0x40, 0xFE, 0x3E, 0x16}, {1, 1, 1, 1, 3}, {0x10, 0x40, 0xFE, 0x3E, 0x16}},
    {"short frame, wrong checksum", {0x10, 0x40, 0xFE, 0x3F, 0x16}, {1, 1, 1, 1, 0},
     {0x10, 0x40, 0xFE, 0x3F, 0x16}},
    {"short frame, wrong stop byte", {0x10, 0x40, 0xFE, 0x3E, 0x17}, {1, 1, 1, 1, 0}, {0x10, 0x40, 0xFE, 0x3E}},
    {"single E5", {0xE5}, {5}, {0xE5}},
    {"two E5 without reset", {0xE5, 0xE5}, {5, 5}, {0xE5, 0xE5}},
    {"zero byte while idle", {0x00}, {2}, {}},
    {"zero byte then E5", {0x00, 0xE5}, {2, 5}, {0xE5}},
    {"other start byte", {0x16}, {0}, {}},
    {"garbage bytes", {0x42, 0xFF, 0x69, 0x11}, {0, 0, 0, 0}, {}},
    {"long frame", {0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x72, 0x7B, 0x16}, {1, 1, 1, 1, 1, 1, 1, 1, 4},
     {0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x72, 0x7B, 0x16}},
    {"long frame, wrong checksum", {0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x72, 0x7C, 0x16},
     {1, 1, 1, 1, 1, 1, 1, 1, 6}, {0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x72, 0x7C, 0x16}},
    {"long frame, second L differs", {0x68, 0x03, 0x04}, {1, 1, 0}, {0x68, 0x03}},
    {"long frame, wrong fourth byte", {0x68, 0x03, 0x03, 0x69}, {1, 1, 1, 0}, {0x68, 0x03, 0x03}},
    {"long frame, wrong stop byte", {0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x72, 0x7B, 0x17},
     {1, 1, 1, 1, 1, 1, 1, 1, 0}, {0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x72, 0x7B}},
    // A stop byte inside the data is just data.
    {"long frame, 16 and 68 as data", {0x68, 0x04, 0x04, 0x68, 0x16, 0x68, 0x10, 0xE5, 0x73, 0x16},
     {1, 1, 1, 1, 1, 1, 1, 1, 1, 4}, {0x68, 0x04, 0x04, 0x68, 0x16, 0x68, 0x10, 0xE5, 0x73, 0x16}},
};

TEST_F(MbusTest, ParsesByteSequences)
{
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.name);
        // The fixture runs SetUp once per test, so it is called again for each row. Without this
        // call, each row would parse on top of the state and buffer the previous row left.
        SetUp();
        EXPECT_EQ(parse_all(c.input), c.results);
        EXPECT_EQ(raw_frame(), c.stored);
    }
}

TEST_F(MbusTest, RejectsEverythingBeforeFirstReset)
{
    const Bytes frame = {0x10, 0x40, 0xFE, 0x3E, 0x16};
    // Zeroing the state and the pointer by hand gives a parser that was never reset. In that state
    // every byte, start bytes included, is refused and nothing is written, so offset 0 keeps the
    // marker.
    MBUS_parser_state = 0;
    MBUS_parser_message_pointer = 0;
    for (uint8_t b : Bytes{0x10, 0x68, 0xE5, 0x00, 0x16})
        EXPECT_EQ(MBUS_parse_byte(b), MBUS_NO_FRAME) << "byte " << int(b);
    EXPECT_EQ(MBUS_parser_message_pointer, 0);
    EXPECT_EQ(MBUS_message[0], 0xA5);

    // Only after a reset is the same short frame accepted.
    MBUS_reset_parser();
    EXPECT_EQ(parse_all(frame), (std::vector<int>{1, 1, 1, 1, 3}));
}

TEST_F(MbusTest, ResetKeepsReceivedBytes)
{
    const Bytes frame = {0x68, 0x03, 0x03, 0x68, 0x08, 0x01, 0x72, 0x7B, 0x16};
    parse_all(frame);
    // Reset clears the state and the write position but not the buffer, so the received bytes
    // remain in MBUS_message.
    MBUS_reset_parser();
    EXPECT_EQ(MBUS_parser_state, MBUS_PARSER_IDLE);
    EXPECT_EQ(MBUS_parser_message_pointer, 0);
    EXPECT_EQ(Bytes(MBUS_message, MBUS_message + frame.size()), frame);
}

TEST_F(MbusTest, ByteAfterCompleteShortFrameIsNotStored)
{
    parse_all({0x10, 0x40, 0xFE, 0x3E, 0x16});
    // With no reset after a complete short frame, the next byte is refused and not stored. The
    // position stays at 5 and offset 5 keeps the marker.
    EXPECT_EQ(MBUS_parse_byte(0x16), MBUS_NO_FRAME);
    EXPECT_EQ(MBUS_parser_message_pointer, 5);
    EXPECT_EQ(MBUS_message[5], 0xA5);
}

TEST_F(MbusTest, ChecksumIsByteSumModulo256)
{
    const Bytes request = {0x53, 0xFB, 0x7A, 0x00, 0x00};
    const Bytes answer = {0x08, 0x01, 0x72};
    const Bytes wrapping = {0xFF, 0xFF, 0x03};
    // Worked sums: 0x53 + 0xFB + 0x7A = 0x1C8 gives 0xC8, and 0xFF + 0xFF + 0x03 = 0x201 gives
    // 0x01. Zero bytes give 0, and the first two bytes alone give 0x14E, so 0x4E.
    EXPECT_EQ(MBUS_calc_checksum(request.data(), 5), 0xC8);
    EXPECT_EQ(MBUS_calc_checksum(answer.data(), 3), 0x7B);
    EXPECT_EQ(MBUS_calc_checksum(wrapping.data(), 3), 0x01);
    EXPECT_EQ(MBUS_calc_checksum(wrapping.data(), 0), 0x00);
    EXPECT_EQ(MBUS_calc_checksum(request.data(), 2), 0x4E); // only n bytes count

    EXPECT_TRUE(MBUS_check_frame_checksum(0x7B, answer.data(), 3));
    EXPECT_FALSE(MBUS_check_frame_checksum(0x7C, answer.data(), 3));
}

TEST_F(MbusTest, BuildsShortFrame)
{
    // The arguments are address then control, but the frame puts control first: 0x10, C, A,
    // checksum, 0x16. Here 0x5B + 0xFB = 0x156 gives the checksum 0x56.
    MBUS_create_short_frame(0xFB, 0x5B);
    EXPECT_EQ(raw_frame(), (Bytes{0x10, 0x5B, 0xFB, 0x56, 0x16}));
}

TEST_F(MbusTest, BuildsLongFrame)
{
    // L counts control, address and data, here 2 + 3 = 5, and appears twice in the header. The
    // checksum 0xC8 covers 0x53, 0xFB and the data.
    EXPECT_EQ(build_long_frame(0xFB, 0x53, {0x7A, 0x00, 0x00}),
              (Bytes{0x68, 0x05, 0x05, 0x68, 0x53, 0xFB, 0x7A, 0x00, 0x00, 0xC8, 0x16}));
}

TEST_F(MbusTest, LongFrameWithTooMuchDataIsNotBuilt)
{
    // n = 254 would need L = 256, which does not fit a byte, and 255 likewise. A refused build
    // writes nothing, so every byte keeps 0xA5, and it sets the write position to 0, which the
    // preset 9 makes visible.
    const Bytes data = counting_data(255, 1);
    for (uint8_t n : {254, 255}) {
        SetUp();
        MBUS_parser_message_pointer = 9;
        MBUS_create_long_frame(0xFB, 0x53, data.data(), n);
        EXPECT_EQ(MBUS_parser_message_pointer, 0) << "n " << int(n);
        for (size_t i = 0; i < sizeof(MBUS_message); i++)
            ASSERT_EQ(MBUS_message[i], 0xA5) << "n " << int(n) << " offset " << i;
    }
}

TEST_F(MbusTest, StepwiseBuilderMatchesOneCallBuilder)
{
    const Bytes data = counting_data(40, 0x7A);
    const Bytes expected = build_long_frame(0x12, 0x53, data);

    SetUp();
    // The header starts L at 2 for control and address. Each add_data call appends bytes and
    // raises L, and a zero-length add with null data is accepted. finish appends the checksum and
    // stop byte, giving the same bytes as one call with all 40.
    MBUS_create_long_frame_header(0x12, 0x53);
    EXPECT_TRUE(MBUS_long_frame_add_data(data.data(), 1));
    EXPECT_TRUE(MBUS_long_frame_add_data(nullptr, 0));
    EXPECT_TRUE(MBUS_long_frame_add_data(data.data() + 1, 25));
    EXPECT_TRUE(MBUS_long_frame_add_data(data.data() + 26, 14));
    MBUS_long_frame_finish();
    EXPECT_EQ(raw_frame(), expected);

    SetUp();
    MBUS_create_long_frame_header(0xFB, 0x53);
    // An empty body gives L = 2 and a checksum of 0x53 + 0xFB = 0x14E, so 0x4E.
    MBUS_long_frame_finish();
    EXPECT_EQ(raw_frame(), (Bytes{0x68, 0x02, 0x02, 0x68, 0x53, 0xFB, 0x4E, 0x16}));
}

TEST_F(MbusTest, StepwiseBuilderKeepsLWithinLimit)
{
    struct Step {
        unsigned before; // L reached by earlier calls
        unsigned add;
        bool accepted;
    };
    // The stepwise builder stops at L = 251, or 249 data bytes, below the one-call builder's 253.
    // So 2 + 249 is accepted and 2 + 250 refused, and at 251 only a zero-length add still passes.
    const Step steps[] = {
        {2, 249, true}, {2, 250, false}, {2, 255, false}, {250, 1, true},
        {250, 2, false}, {251, 0, true}, {251, 1, false}, {251, 255, false},
    };
    const Bytes data = counting_data(255, 3);
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "L " << s.before << " + " << s.add);
        SetUp();
        MBUS_create_long_frame_header(0xFB, 0x53);
        // The header already counts 2, so before - 2 data bytes bring L to the starting value.
        ASSERT_TRUE(MBUS_long_frame_add_data(data.data(), (uint8_t)(s.before - 2)));
        uint8_t snapshot[MBUS_MESSAGE_SIZE];
        // The snapshot proves that a refused add changes no byte of the buffer, both copies of L
        // included.
        memcpy(snapshot, MBUS_message, sizeof(snapshot));

        EXPECT_EQ(MBUS_long_frame_add_data(data.data(), (uint8_t)s.add), s.accepted);
        const unsigned l = s.accepted ? s.before + s.add : s.before;
        EXPECT_EQ(MBUS_message[1], l);
        EXPECT_EQ(MBUS_message[2], l);
        if (!s.accepted) {
            EXPECT_EQ(memcmp(snapshot, MBUS_message, sizeof(snapshot)), 0);
        }

        // Whatever was refused, the frame still finishes into a valid one.
        MBUS_long_frame_finish();
        const Bytes frame = raw_frame();
        // A finished frame is L + 6 bytes: start, L, L, start, the L body bytes, checksum and
        // stop.
        ASSERT_EQ(frame.size(), l + 6);
        MBUS_reset_parser();
        EXPECT_EQ(parse_all(frame).back(), MBUS_LONG_FRAME_OK);
    }
}

TEST_F(MbusTest, BuiltFramesParseBack)
{
    std::vector<Bytes> frames;
    // Addresses 0x00 and 0xFF and control 0xFF cover edge byte values in short frames. The long
    // frames run from an empty body to 253 data bytes.
    for (uint8_t address : {0x00, 0xFB, 0xFF}) {
        MBUS_create_short_frame(address, 0x40);
        frames.push_back(raw_frame());
        MBUS_create_short_frame(address, 0xFF);
        frames.push_back(raw_frame());
    }
    for (size_t n : {0, 1, 3, 100, 249, 253})
        frames.push_back(build_long_frame(0xFB, 0x08, counting_data(n, 0xF0)));

    MBUS_create_long_frame_header(0x01, 0x73);
    const Bytes chunk = counting_data(192, 0x2F);
    EXPECT_TRUE(MBUS_long_frame_add_data(chunk.data(), 192));
    // 192 + 57 = 249 data bytes bring L to 251, so one more byte is refused and the frame stays at
    // L = 251.
    EXPECT_TRUE(MBUS_long_frame_add_data(chunk.data(), 57));
    EXPECT_FALSE(MBUS_long_frame_add_data(chunk.data(), 1));
    MBUS_long_frame_finish();
    frames.push_back(raw_frame());

    for (const Bytes& frame : frames) {
        SCOPED_TRACE(testing::Message() << "frame of " << frame.size() << " bytes");
        MBUS_reset_parser();
        std::vector<int> expected(frame.size(), MBUS_IN_PROGRESS);
        // Every byte but the last is in progress. The last byte reports short or long according to
        // whether the frame starts with 0x10.
        expected.back() = frame[0] == 0x10 ? MBUS_SHORT_FRAME_OK : MBUS_LONG_FRAME_OK;
        EXPECT_EQ(parse_all(frame), expected);
        EXPECT_EQ(raw_frame(), frame);
    }
}

TEST_F(MbusTest, LongestFrameCompletes)
{
    // L = 0xFF, the most a byte holds, gives 4 + 255 + 2 = 261 bytes. The checksum is the sum of
    // 3·i modulo 256.
    Bytes frame = {0x68, 0xFF, 0xFF, 0x68};
    uint8_t sum = 0;
    for (int i = 0; i < 255; i++) {
        frame.push_back((uint8_t)(i * 3));
        sum = (uint8_t)(sum + i * 3);
    }
    frame.push_back(sum);
    frame.push_back(0x16);
    ASSERT_EQ(frame.size(), 261u);

    std::vector<int> expected(261, MBUS_IN_PROGRESS);
    expected.back() = MBUS_LONG_FRAME_OK;
    EXPECT_EQ(parse_all(frame), expected);
    EXPECT_EQ(raw_frame(), frame);
}

TEST_F(MbusTest, CountLimitStartsNewFrame)
{
    Bytes frame = {0x68, 0xFF, 0xFF, 0x68};
    // The 255 zero data bytes give a checksum of 0x00.
    frame.resize(259, 0x00);
    frame.push_back(0x00);
    frame.push_back(0x16);
    ASSERT_EQ(parse_all(frame).back(), MBUS_LONG_FRAME_OK);

    // Without a reset the byte after a full frame still fits the buffer...
    EXPECT_EQ(MBUS_parse_byte(0x55), MBUS_IN_PROGRESS);
    // The 262nd byte is stored at offset 261, taking the position to 262.
    EXPECT_EQ(MBUS_parser_message_pointer, 262);
    EXPECT_EQ(MBUS_message[261], 0x55);
    // ...and the next one starts over.
    EXPECT_EQ(MBUS_parse_byte(0x10), MBUS_IN_PROGRESS);
    // State SHORT and position 1 show that the position started again at 0 before 0x10 was stored.
    EXPECT_EQ(MBUS_parser_state, MBUS_PARSER_SHORT);
    EXPECT_EQ(MBUS_parser_message_pointer, 1);
    EXPECT_EQ(MBUS_message[0], 0x10);

    MBUS_reset_parser();
    // 262 ACK bytes each report SINGLE_E5 and pile up to position 262. The following 0x42 is
    // refused and leaves the parser idle at position 0.
    for (int i = 0; i < 262; i++)
        ASSERT_EQ(MBUS_parse_byte(MBUS_ACK), MBUS_SINGLE_E5);
    EXPECT_EQ(MBUS_parser_message_pointer, 262);
    EXPECT_EQ(MBUS_parse_byte(0x42), MBUS_NO_FRAME);
    EXPECT_EQ(MBUS_parser_state, MBUS_PARSER_IDLE);
    EXPECT_EQ(MBUS_parser_message_pointer, 0);
}

// A line with frames, broken frames, acknowledges and noise mixed.
Bytes noisy_stream(unsigned seed, size_t min_length)
{
    // Fixed seeds make each stream reproducible. Case 0 adds a whole short frame, case 1 a long
    // frame cut to a random length from empty to whole, case 2 a bare long header with a random L,
    // and case 3 up to 299 ACK bytes. The default takes two of the six values and adds up to 399
    // random bytes.
    std::mt19937 rng(seed);
    auto byte = [&rng]() { return (uint8_t)(rng() & 0xFF); };
    Bytes stream;
    while (stream.size() < min_length) {
        switch (rng() % 6) {
        case 0: {
            MBUS_create_short_frame(byte(), byte());
            const Bytes f = raw_frame();
            stream.insert(stream.end(), f.begin(), f.end());
            break;
        }
        case 1: {
            // Up to 253 data bytes stays within what the one-call builder accepts.
            const Bytes f = build_long_frame(byte(), byte(), counting_data(rng() % 254, byte()));
            stream.insert(stream.end(), f.begin(), f.begin() + rng() % (f.size() + 1));
            break;
        }
        case 2: {
            const uint8_t l = byte();
            stream.insert(stream.end(), {0x68, l, l, 0x68});
            break;
        }
        case 3:
            stream.insert(stream.end(), rng() % 300, MBUS_ACK);
            break;
        default:
            for (unsigned i = rng() % 400; i > 0; i--)
                stream.push_back(byte());
            break;
        }
    }
    return stream;
}

TEST_F(MbusTest, CallerThatNeverResetsStaysInsideBuffer)
{
    // Without resets a rejected byte can stall the parser for good, so only
    // some streams get far enough to meet the count limit.
    int streams_at_limit = 0;
    for (unsigned seed = 1; seed <= 20; seed++) {
        // noisy_stream writes frames into MBUS_message through the builders, so SetUp has to
        // follow it before parsing starts.
        const Bytes stream = noisy_stream(seed, 20000);
        SetUp();
        bool at_limit = false;
        for (uint8_t b : stream) {
            MBUS_parse_byte(b);
            ASSERT_LE(MBUS_parser_message_pointer, MBUS_MESSAGE_SIZE) << "seed " << seed;
            // Requiring at least 5 of the 20 seeds to reach the size exactly makes sure the limit
            // path really runs.
            at_limit = at_limit || MBUS_parser_message_pointer == MBUS_MESSAGE_SIZE;
        }
        streams_at_limit += at_limit;
    }
    EXPECT_GE(streams_at_limit, 5);
}

TEST_F(MbusTest, ResettingCallerReceivesFrameAfterNoise)
{
    const Bytes frame = {0x68, 0x05, 0x05, 0x68, 0x53, 0xFB, 0x7A, 0x00, 0x00, 0xC8, 0x16};
    for (unsigned seed = 1; seed <= 20; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const Bytes stream = noisy_stream(seed, 5000);
        SetUp();
        // Resets after every result other than IN_PROGRESS and ZERO_BYTE, and checks that the
        // position never passes MBUS_MAX_FRAME_COUNT.
        auto feed = [](uint8_t b) {
            const MBUS_parse_result r = MBUS_parse_byte(b);
            EXPECT_LE(MBUS_parser_message_pointer, MBUS_MAX_FRAME_COUNT);
            if (r != MBUS_IN_PROGRESS && r != MBUS_ZERO_BYTE)
                MBUS_reset_parser();
            return r;
        };
        for (uint8_t b : stream)
            feed(b);

        // Noise may swallow the first copies; a repeated frame gets through.
        bool received = false;
        for (int copy = 0; copy < 30 && !received; copy++) {
            for (size_t i = 0; i < frame.size(); i++) {
                const MBUS_parse_result r = MBUS_parse_byte(frame[i]);
                // Only LONG_FRAME_OK on a copy's last byte counts. An earlier one completes a
                // frame begun by the noise, and the reset after it lets a later copy start clean.
                if (r == MBUS_LONG_FRAME_OK && i == frame.size() - 1) {
                    EXPECT_EQ(raw_frame(), frame);
                    received = true;
                    break;
                }
                if (r != MBUS_IN_PROGRESS && r != MBUS_ZERO_BYTE)
                    MBUS_reset_parser();
            }
        }
        EXPECT_TRUE(received);
    }
}

} // namespace

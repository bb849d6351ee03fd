// The simulator's own framing and cipher: the frames of the tool's Dongle
// requests and its new-address command to 0xFE, the AES-128 known-answer
// block, agreement with the tool's CBC layer, and a framer that finds its
// way through noise and broken headers.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "Bytes.h"
#include "SimWire.h"
#include "utilityfunctions.h"

namespace {

using sim::Bytes;

// One row per long frame: the C and A fields, the data as hex text, and the whole frame that
// wire_long_frame must build.
struct LongFrameCase {
    const char* name;
    uint8_t control;
    uint8_t address;
    const char* data;
    const char* frame;
};

TEST(SimWire, LongFramesOfTheToolsRequestsByteForByte)
{
    // For "get dongle", L = 9 counts C, A and the seven data bytes, and the checksum 0xD8 is the
    // low byte of 0x53 + 0xFB + 0x7A + 0x0F + 0x01 = 0x1D8.
    const LongFrameCase cases[] = {
        {"get dongle", 0x53, 0xFB, "7A 00 00 00 00 0F 01", "68 09 09 68 53 FB 7A 00 00 00 00 0F 01 D8 16"},
        {"get meter 0", 0x53, 0xFB, "7A 00 00 00 00 0F 03 00", "68 0A 0A 68 53 FB 7A 00 00 00 00 0F 03 00 DA 16"},
        {"get meter 3", 0x53, 0xFB, "7A 00 00 00 00 0F 03 03", "68 0A 0A 68 53 FB 7A 00 00 00 00 0F 03 03 DD 16"},
        {"carrier on", 0x53, 0xFB, "7A 00 00 00 00 0F 14", "68 09 09 68 53 FB 7A 00 00 00 00 0F 14 EB 16"},
        {"carrier off", 0x53, 0xFB, "7A 00 00 00 00 0F 15", "68 09 09 68 53 FB 7A 00 00 00 00 0F 15 EC 16"},
        {"pattern B", 0x53, 0xFE, "51 01 7A 00", "68 06 06 68 53 FE 51 01 7A 00 1D 16"},
    };
    for (const LongFrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(from_hex(c.frame), sim::wire_long_frame(c.control, c.address, from_hex(c.data)));
    }
}

TEST(SimWire, ShortFramesAndTheDataLimit)
{
    // A short frame's checksum is the low byte of C + A: 0x5B + 0xFB = 0x156 gives 0x56.
    EXPECT_EQ(from_hex("10 5B FB 56 16"), sim::wire_short_frame(0x5B, 0xFB));
    EXPECT_EQ(from_hex("10 40 05 45 16"), sim::wire_short_frame(0x40, 0x05));
    // 253 data bytes plus C and A make L = 255, and the four header bytes, those 255, the checksum
    // and the stop byte add to 261. One more data byte would need L = 256, so the builder returns
    // an empty frame.
    EXPECT_EQ(261u, sim::wire_long_frame(0x08, 0xFB, Bytes(253, 0x11)).size()); // L = 255
    EXPECT_TRUE(sim::wire_long_frame(0x08, 0xFB, Bytes(254, 0x11)).empty());
}

TEST(SimWire, HexTextBothWays)
{
    EXPECT_EQ("68 09 0F AB", sim::wire_hex({0x68, 0x09, 0x0F, 0xAB}));
    EXPECT_EQ("", sim::wire_hex({}));
    struct Case {
        const char* text;
        bool ok;
        Bytes bytes;
    };
    // Pairs may stand apart by spaces, but a space inside a pair ("a bc"), an odd digit count or a
    // non-hex digit fails, and the empty text parses to no bytes.
    const Case cases[] = {
        {"00112233", true, {0x00, 0x11, 0x22, 0x33}},
        {"aB cd", true, {0xAB, 0xCD}},
        {"", true, {}},
        {"0", false, {}},
        {"0g", false, {}},
        {"a bc", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // out starts non-empty, so a passing case shows that the parse replaces its contents
        // rather than appending to them.
        Bytes out = {0x99};
        EXPECT_EQ(c.ok, sim::wire_parse_hex(c.text, &out));
        if (c.ok) {
            EXPECT_EQ(c.bytes, out);
        }
    }
}

TEST(SimWire, CbcFirstBlockIsTheAes128KnownAnswer)
{
    const Bytes key = from_hex("000102030405060708090a0b0c0d0e0f");
    Bytes block = from_hex("00112233445566778899aabbccddeeff");
    // The expected block is one plain AES-128 block under this key, so the first block must be
    // enciphered with no chaining value mixed in.
    sim::wire_cbc_encrypt(key.data(), block.data(), block.size());
    EXPECT_EQ(from_hex("69c4e0d86a7b0430d8cdb78070b4c55a"), block);
    sim::wire_cbc_decrypt(key.data(), block.data(), block.size());
    EXPECT_EQ(from_hex("00112233445566778899aabbccddeeff"), block);
}

TEST(SimWire, CbcChainsLikeTheToolsCipher)
{
    const char* keyText = "2B7E151628AED2A6ABF7158809CF4F3C";
    const Bytes key = from_hex(keyText);
    Bytes plain(80);
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = static_cast<uint8_t>(i * 37 + 5);

    Bytes ours = plain;
    sim::wire_cbc_encrypt(key.data(), ours.data(), ours.size());
    Bytes tools = plain;
    // The tool's encrypt takes a uint8_t length and its decrypt a uint32_t one; 80 bytes is five
    // blocks and fits both.
    encrypt(keyText, tools.data(), static_cast<uint8_t>(tools.size()));
    EXPECT_EQ(tools, ours);

    decrypt(keyText, tools.data(), static_cast<uint32_t>(tools.size()));
    EXPECT_EQ(plain, tools);
    sim::wire_cbc_decrypt(key.data(), ours.data(), ours.size());
    EXPECT_EQ(plain, ours);

    // A trailing partial block stays as it was.
    Bytes odd = plain;
    odd.resize(20);
    sim::wire_cbc_encrypt(key.data(), odd.data(), odd.size());
    // Bytes 16 to 19 form a partial block, so only bytes 0 to 15 may change.
    EXPECT_EQ(Bytes(plain.begin() + 16, plain.begin() + 20), Bytes(odd.begin() + 16, odd.end()));
}

// One stream fed in chunks: the frames expected in order, whether each one's checksum holds, the
// count of bytes dropped as noise, and whether a frame is still begun at the end.
struct FramerCase {
    const char* name;
    std::vector<Bytes> chunks;
    std::vector<Bytes> frames; // in order
    std::vector<bool> checksumOk;
    size_t skipped;
    bool partialAfter;
};

const Bytes kGetDongle = {0x68, 0x09, 0x09, 0x68, 0x53, 0xFB, 0x7A, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x01, 0xD8, 0x16};
const Bytes kStats = {0x10, 0x5B, 0xFB, 0x56, 0x16};

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<Bytes> bytewise(const Bytes& b)
{
    std::vector<Bytes> out;
    for (uint8_t x : b)
        out.push_back({x});
    return out;
}

std::vector<FramerCase> framer_cases()
{
    // Byte 13 is the checksum and byte 14 the stop byte of the 15-byte frame, so each copy breaks
    // exactly one of them.
    Bytes badCs = kGetDongle;
    badCs[13] = 0xD9;
    Bytes badStop = kGetDongle;
    badStop[14] = 0x17;
    // In "short start in the noise" the 0x10 fails as a short frame because the byte where its
    // stop should be is 0x68, so only one byte is skipped. In "bad stop byte" no byte inside the
    // broken frame begins a valid header, so all 15 are skipped before kStats.
    return {
        {"whole frame", {kGetDongle}, {kGetDongle}, {true}, 0, false},
        {"one byte at a time", bytewise(kGetDongle), {kGetDongle}, {true}, 0, false},
        {"two frames in one chunk", {join({kStats, kGetDongle})}, {kStats, kGetDongle}, {true, true}, 0, false},
        {"noise first", {join({{0x33, 0x00, 0xFF}, kStats})}, {kStats}, {true}, 3, false},
        {"short start in the noise", {join({{0x10}, kGetDongle})}, {kGetDongle}, {true}, 1, false},
        {"long start with a broken header", {join({{0x68, 0x09, 0x0A}, kStats})}, {kStats}, {true}, 3, false},
        {"L below three", {join({{0x68, 0x02}, kStats})}, {kStats}, {true}, 2, false},
        {"bad checksum is still a frame", {badCs, kStats}, {badCs, kStats}, {false, true}, 0, false},
        {"bad stop byte: back in step at the next frame", {join({badStop, kStats})}, {kStats}, {true}, 15, false},
        {"short frame bad checksum", {{0x10, 0x5B, 0xFB, 0x57, 0x16}}, {{0x10, 0x5B, 0xFB, 0x57, 0x16}}, {false}, 0, false},
        {"frame split over chunks", {Bytes(kGetDongle.begin(), kGetDongle.begin() + 6), Bytes(kGetDongle.begin() + 6, kGetDongle.end())},
         {kGetDongle}, {true}, 0, false},
        {"begun frame waits", {Bytes(kGetDongle.begin(), kGetDongle.begin() + 9)}, {}, {}, 0, true},
    };
}

class SimFramer : public ::testing::TestWithParam<FramerCase> {};

TEST_P(SimFramer, CutsTheStreamIntoFrames)
{
    const FramerCase& c = GetParam();
    sim::WireFramer framer;
    std::vector<sim::WireFrame> got;
    for (const Bytes& chunk : c.chunks) {
        std::vector<sim::WireFrame> part = framer.push(chunk.data(), chunk.size());
        got.insert(got.end(), part.begin(), part.end());
    }
    ASSERT_EQ(c.frames.size(), got.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(c.frames[i], got[i].bytes) << "frame " << i;
        EXPECT_EQ(c.checksumOk[i], got[i].checksumOk) << "frame " << i;
        // A frame's kind follows its first byte: 0x10 means short, anything else long.
        EXPECT_EQ(c.frames[i][0] == 0x10 ? sim::WireFrame::SHORT : sim::WireFrame::LONG, got[i].kind);
    }
    // takeSkipped hands over the count and sets it back to zero, so the second call must see 0.
    EXPECT_EQ(c.skipped, framer.takeSkipped());
    EXPECT_EQ(0u, framer.takeSkipped());
    EXPECT_EQ(c.partialAfter, framer.partial());
}

// gtest names may hold only letters, digits and underscores, so every other character of a case
// name becomes '_'.
INSTANTIATE_TEST_SUITE_P(Streams, SimFramer, ::testing::ValuesIn(framer_cases()),
                         [](const ::testing::TestParamInfo<FramerCase>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; p++)
                                 name += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                             return name;
                         });

TEST(SimWire, ResetForgetsABegunFrame)
{
    sim::WireFramer framer;
    // Half a long frame that claims more bytes than follow.
    const Bytes half = {0x68, 0x40, 0x40, 0x68, 0x53, 0xFB};
    // The header claims L = 0x40 but only C and A follow, so push keeps all six bytes and returns
    // no frame.
    EXPECT_TRUE(framer.push(half.data(), half.size()).empty());
    EXPECT_TRUE(framer.partial());
    framer.reset();
    EXPECT_FALSE(framer.partial());
    // reset counts the bytes of the dropped frame as skipped.
    EXPECT_EQ(half.size(), framer.takeSkipped());
    const std::vector<sim::WireFrame> after = framer.push(kStats.data(), kStats.size());
    ASSERT_EQ(1u, after.size());
    EXPECT_EQ(kStats, after[0].bytes);
}

} // namespace

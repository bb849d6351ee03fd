/*
 * Checks two CRC-16 routines against fixed answers: crc16_doCRC_unrolled over a block with an
 * 8-bit count, and crc16_calcALT fed one byte at a time through modbus_over. The block routine is
 * also checked to stop at its count and to take the full count of 255.
 */
#include "crc16.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Copies only the characters before the terminating zero, so the zero is never part of the CRC
// input.
std::vector<uint8_t> ascii(const char* text)
{
    std::vector<uint8_t> out;
    for (; *text; ++text)
        out.push_back(static_cast<uint8_t>(*text));
    return out;
}

uint16_t modbus_over(const std::vector<uint8_t>& bytes)
{
    // Each call's result is the next call's register, so an empty input leaves the start value
    // 0xFFFF, as the "no bytes" case expects.
    uint16_t crc = 0xFFFF;
    for (uint8_t b : bytes)
        crc = crc16_calcALT(b, crc);
    return crc;
}

struct CrcCase {
    const char* name;
    std::vector<uint8_t> bytes;
    uint16_t en13757;
    bool has_modbus;
    uint16_t modbus;
};

TEST(Crc16, KnownAnswers)
{
    const CrcCase cases[] = {
        {"123456789", ascii("123456789"), 0xC2B7, true, 0x4B37},
        {"abc", ascii("abc"), 0x571C, true, 0x5749},
        {"no bytes", {}, 0xFFFF, true, 0xFFFF},
        {"link header 01 FD 1F 01", {0x01, 0xFD, 0x1F, 0x01}, 0xCC22, false, 0},
    };
    for (const CrcCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.en13757, crc16_doCRC_unrolled(c.bytes.data(), static_cast<uint8_t>(c.bytes.size())));
        if (c.has_modbus) {
            EXPECT_EQ(c.modbus, modbus_over(c.bytes));
        }
    }
}

TEST(Crc16, En13757ReadsOnlyTheGivenCount)
{
    const std::vector<uint8_t> text = ascii("123456789xyz");
    // The three bytes behind the count would change the CRC, so only the count of 9 may decide it.
    EXPECT_EQ(0xC2B7, crc16_doCRC_unrolled(text.data(), 9));
}

TEST(Crc16, En13757CoversTheFullEightBitLength)
{
    // With a zero start value leading zero bytes leave the register at zero, so 252 zeros
    // followed by "abc" must give the CRC of "abc" alone, over the maximum count of 255.
    std::vector<uint8_t> block(252, 0x00);
    const std::vector<uint8_t> abc = ascii("abc");
    block.insert(block.end(), abc.begin(), abc.end());
    ASSERT_EQ(255u, block.size());
    EXPECT_EQ(0x571C, crc16_doCRC_unrolled(block.data(), 255));
}

} // namespace

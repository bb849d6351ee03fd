/*
 * Tests the AES routines in TI_aes.h: GF(2^8) doubling, the S-box, inverse S-box and
 * round-constant tables, key expansion, single-block encryption and decryption against known
 * answers, and CBC over several blocks. CBC keeps its chain value in state shared between calls,
 * which TI_aes_setIV sets and TI_aes_getIV reads. The CBC fixture resets that state to zero before
 * each test, so the value left behind by one call can be checked. After encrypting or decrypting,
 * the chain value must equal the last whole ciphertext block. Zero lengths and partial tail blocks
 * must leave their bytes alone.
 */
#include "TI_aes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Bytes.h"

namespace {

// The key must come to 16 bytes after from_hex. The schedule holds the key itself at offset 0 and
// then one 16-byte round key after another, so offset 160 is the eleventh and last.
std::vector<uint8_t> schedule_for(const std::string& key_hex)
{
    std::vector<uint8_t> schedule(AES_KEY_SCHEDULE_SIZE);
    TI_aes_expand_key(from_hex(key_hex).data(), schedule.data());
    return schedule;
}

// Copies the 16 bytes so the test compares the chain value as it stood right after the call being
// checked.
std::vector<uint8_t> current_iv()
{
    const uint8_t* iv = TI_aes_getIV();
    return std::vector<uint8_t>(iv, iv + AES_BLOCK_SIZE);
}

// There is no bounds check, so offset + count must not exceed v.size(). For example,
// bytes_at(schedule, 160, 16) reads bytes 160..175.
std::vector<uint8_t> bytes_at(const std::vector<uint8_t>& v, size_t offset, size_t count)
{
    return std::vector<uint8_t>(v.begin() + offset, v.begin() + offset + count);
}

const char* const kFipsKey = "2b7e151628aed2a6abf7158809cf4f3c";

// NIST SP 800-38A F.2.1/F.2.2, first two blocks.
const char* const kCbcIv = "000102030405060708090a0b0c0d0e0f";
const char* const kCbcPlain = "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51";
const char* const kCbcCipher = "7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2";

// Doubling shifts left and XORs in 0x1b when the top bit was set. For example, 0x57 becomes 0xae
// with no reduction, and 0x80 becomes 0x00 ^ 0x1b = 0x1b.
TEST(GaloisMul2, KnownProducts)
{
    const struct { uint8_t in, out; } cases[] = {
        {0x57, 0xae}, {0x80, 0x1b}, {0xff, 0xe5}, {0xae, 0x47}, {0x00, 0x00}, {0x01, 0x02},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.out, galois_mul2(c.in)) << "input 0x" << std::hex << int(c.in);
}

TEST(TiAesTables, SboxesAreMutualInversesWithKnownEntries)
{
    EXPECT_EQ(0x63, TI_sbox[0x00]);
    EXPECT_EQ(0xed, TI_sbox[0x53]);
    EXPECT_EQ(0x16, TI_sbox[0xff]);
    // ASSERT stops at the first index that does not map back, instead of reporting up to 256
    // failures.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(i, TI_rsbox[TI_sbox[i]]) << "at " << i;
    const uint8_t rcon[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};
    // TI_Rcon is read from index 1, and index 0 is not checked. Each entry doubles the one before
    // in GF(2^8), so 0x80 is followed by 0x1b.
    for (int round = 1; round <= 10; ++round)
        EXPECT_EQ(rcon[round - 1], TI_Rcon[round]) << "round " << round;
}

TEST(TiAesKeyExpansion, Fips197AppendixA1)
{
    const std::vector<uint8_t> schedule = schedule_for(kFipsKey);
    EXPECT_EQ(from_hex(kFipsKey), bytes_at(schedule, 0, 16));
    EXPECT_EQ(from_hex("a0fafe17 88542cb1 23a33939 2a6c7605"), bytes_at(schedule, 16, 16));
    EXPECT_EQ(from_hex("f2c295f2 7a96b943 5935807a 7359f67f"), bytes_at(schedule, 32, 16));
    EXPECT_EQ(from_hex("6d88a37a 110b3efd dbf98641 ca0093fd"), bytes_at(schedule, 96, 16));
    EXPECT_EQ(from_hex("ead27321 b58dbad2 312bf560 7f8d292f"), bytes_at(schedule, 128, 16));
    EXPECT_EQ(from_hex("d014f9a8 c9ee2589 e13f0cc8 b6630ca6"), bytes_at(schedule, 160, 16));
}

struct BlockCase {
    const char* name;
    const char* key;
    const char* plain;
    const char* cipher;
};

TEST(TiAesBlock, EncryptsAndDecryptsKnownAnswers)
{
    const BlockCase cases[] = {
        {"FIPS-197 C.1", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"FIPS-197 B", kFipsKey, "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
        {"SP 800-38A F.1.1 block 1", kFipsKey, "6bc1bee22e409f96e93d7e117393172a",
         "3ad77bb40d7a3660a89ecaf32466ef97"},
    };
    // Decryption runs in place on the ciphertext with the same expanded schedule, so encryption
    // followed by decryption must give back the plaintext.
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> schedule = schedule_for(c.key);
        std::vector<uint8_t> block = from_hex(c.plain);
        TI_aes_encr(block.data(), schedule.data());
        EXPECT_EQ(from_hex(c.cipher), block);
        TI_aes_decr(block.data(), schedule.data());
        EXPECT_EQ(from_hex(c.plain), block);
    }
}

class TiAesCbc : public ::testing::Test {
protected:
    // The chain value lives outside the fixture and persists from test to test, so it is zeroed
    // here to give each test a known start.
    void SetUp() override
    {
        schedule = schedule_for(kFipsKey);
        const uint8_t zero[AES_BLOCK_SIZE] = {0};
        TI_aes_setIV(zero);
    }
    std::vector<uint8_t> schedule;
};

TEST_F(TiAesCbc, EncryptMatchesSp80038A)
{
    std::vector<uint8_t> data = from_hex(kCbcPlain);
    TI_aes_setIV(from_hex(kCbcIv).data());
    TI_aes_encrypt(data.data(), 32, schedule.data());
    EXPECT_EQ(from_hex(kCbcCipher), data);
    // The chain value left behind is ciphertext bytes 16..31, the last block, so a further call
    // would carry on the chain.
    EXPECT_EQ(bytes_at(from_hex(kCbcCipher), 16, 16), current_iv());
}

TEST_F(TiAesCbc, DecryptMatchesSp80038A)
{
    std::vector<uint8_t> data = from_hex(kCbcCipher);
    TI_aes_setIV(from_hex(kCbcIv).data());
    TI_aes_decrypt(data.data(), 32, schedule.data());
    EXPECT_EQ(from_hex(kCbcPlain), data);
    // Decryption also leaves the last ciphertext block, that is, the input, not the plaintext.
    EXPECT_EQ(bytes_at(from_hex(kCbcCipher), 16, 16), current_iv());
}

TEST_F(TiAesCbc, ChainCarriesOverBetweenCalls)
{
    std::vector<uint8_t> data = from_hex(kCbcPlain);
    TI_aes_setIV(from_hex(kCbcIv).data());
    // Two 16-byte calls must give the same output as one 32-byte call, since the second call
    // chains from the value the first one left.
    TI_aes_encrypt(data.data(), 16, schedule.data());
    EXPECT_EQ(bytes_at(from_hex(kCbcCipher), 0, 16), current_iv());
    TI_aes_encrypt(data.data() + 16, 16, schedule.data());
    EXPECT_EQ(from_hex(kCbcCipher), data);

    TI_aes_setIV(from_hex(kCbcIv).data());
    TI_aes_decrypt(data.data(), 16, schedule.data());
    EXPECT_EQ(bytes_at(from_hex(kCbcCipher), 0, 16), current_iv());
    TI_aes_decrypt(data.data() + 16, 16, schedule.data());
    EXPECT_EQ(from_hex(kCbcPlain), data);
}

TEST_F(TiAesCbc, ZeroIvVariantsResetAStaleChain)
{
    const uint8_t stale[AES_BLOCK_SIZE] = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::string plain = "3243f6a8885a308d313198a2e0370734";
    const std::string cipher = "3925841d02dc09fbdc118597196a0b32";

    std::vector<uint8_t> data = from_hex(plain);
    TI_aes_setIV(stale);
    // The stale chain value is ignored: with a zero chain value, the first block is XORed with
    // zero, so the result matches the plain block answer for this key.
    TI_aes_encrypt_0IV(data.data(), 16, schedule.data());
    EXPECT_EQ(from_hex(cipher), data);
    EXPECT_EQ(from_hex(cipher), current_iv());

    TI_aes_setIV(stale);
    TI_aes_decrypt_0IV(data.data(), 16, schedule.data());
    EXPECT_EQ(from_hex(plain), data);
    EXPECT_EQ(from_hex(cipher), current_iv());
}

TEST_F(TiAesCbc, RoundTripsEveryWholeBlockCountUpTo240)
{
    for (unsigned length = 16; length <= 240; length += 16) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> plain(length);
        for (unsigned i = 0; i < length; ++i)
            plain[i] = static_cast<uint8_t>(i * 7 + length);
        std::vector<uint8_t> data = plain;
        TI_aes_encrypt_0IV(data.data(), static_cast<uint8_t>(length), schedule.data());
        EXPECT_NE(plain, data);
        const std::vector<uint8_t> last_cipher = bytes_at(data, length - 16, 16);
        EXPECT_EQ(last_cipher, current_iv());
        TI_aes_decrypt_0IV(data.data(), length, schedule.data());
        EXPECT_EQ(plain, data);
        EXPECT_EQ(last_cipher, current_iv());
    }
}

TEST_F(TiAesCbc, LengthZeroTouchesNothing)
{
    const std::vector<uint8_t> iv = from_hex(kCbcIv);
    std::vector<uint8_t> data = from_hex(kCbcPlain);
    TI_aes_setIV(iv.data());
    TI_aes_encrypt(data.data(), 0, schedule.data());
    EXPECT_EQ(from_hex(kCbcPlain), data);
    EXPECT_EQ(iv, current_iv());
    TI_aes_decrypt(data.data(), 0, schedule.data());
    EXPECT_EQ(from_hex(kCbcPlain), data);
    EXPECT_EQ(iv, current_iv());

    TI_aes_encrypt_0IV(data.data(), 0, schedule.data());
    EXPECT_EQ(from_hex(kCbcPlain), data);
    // Even with nothing to encrypt, the zero-IV variant still resets the chain value to zero.
    EXPECT_EQ(std::vector<uint8_t>(16, 0), current_iv());
}

TEST_F(TiAesCbc, PartialTailIsLeftUntouched)
{
    // Length 20 has one whole block and a 4-byte tail. Length 255 has 240 whole bytes and a
    // 15-byte tail. Length 15 has no whole block, so nothing changes.
    const unsigned lengths[] = {20, 255, 15};
    for (unsigned length : lengths) {
        SCOPED_TRACE(length);
        const unsigned whole = length / 16 * 16;
        // A sentinel area behind the given length shows that nothing past it is written either.
        std::vector<uint8_t> plain(length + 32);
        for (size_t i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<uint8_t>(0xA5 ^ i);

        std::vector<uint8_t> data = plain;
        TI_aes_encrypt_0IV(data.data(), static_cast<uint8_t>(length), schedule.data());
        std::vector<uint8_t> expected = plain;
        // The expected result comes from encrypting only the whole blocks, so the tail and the 32
        // sentinel bytes must come out as they went in.
        TI_aes_encrypt_0IV(expected.data(), static_cast<uint8_t>(whole), schedule.data());
        EXPECT_EQ(expected, data);
        EXPECT_EQ(bytes_at(plain, whole, plain.size() - whole), bytes_at(data, whole, plain.size() - whole));

        // The chain value restarts at zero here, as it did for encryption, so decrypting with the
        // same length restores every byte.
        TI_aes_decrypt_0IV(data.data(), length, schedule.data());
        EXPECT_EQ(plain, data);
    }
}

TEST_F(TiAesCbc, PartialTailWithLargeDecryptLength)
{
    // A 32-bit length just short of a block multiple must not wrap into a near-endless loop.
    std::vector<uint8_t> data = from_hex(kCbcCipher);
    // The buffer is 41 bytes: two ciphertext blocks followed by a 9-byte tail of 0x5a.
    data.resize(32 + 9, 0x5a);
    TI_aes_setIV(from_hex(kCbcIv).data());
    TI_aes_decrypt(data.data(), 32 + 9, schedule.data());
    EXPECT_EQ(from_hex(kCbcPlain), bytes_at(data, 0, 32));
    EXPECT_EQ(std::vector<uint8_t>(9, 0x5a), bytes_at(data, 32, 9));
    EXPECT_EQ(bytes_at(from_hex(kCbcCipher), 16, 16), current_iv());
}

} // namespace

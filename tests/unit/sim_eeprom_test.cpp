// The simulated Dongle's EEPROM: its layout (settings record, meter slots,
// the address pattern around them) and the page reads it answers, plain and
// in mode 4. Requests are built with the tool's encoders, answers read with
// the tool's parser and cipher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DongleModel.h"
#include "Frames.h"
#include "SimAnswers.h"
#include "crc16.h"
#include "mbus.h"
#include "utilityfunctions.h"

namespace {

using sim::DongleModel;

const char kKeyText[] = "00112233445566778899AABBCCDDEEFF"; // the simulated Dongle's own key

// Asks for the 128 bytes at `address`, which goes after the function byte 0x05 exactly as given:
// the tests pass it low byte first, so {0x80, 0x7F} means 0x7F80, and they pass shorter addresses
// to see them refused.
Bytes read_request(const Bytes& address)
{
    return tool_request(cat({{0x7A, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x05}, address}));
}

// Builds the same read in mode 4: 0x0F, 0x05 and the address are padded with 0x2F to 16 bytes
// (indices 5 to 20), and those 16 bytes are enciphered with the Dongle's key; the 0x10 before the
// 0x04 matches that count.
Bytes encrypted_read_request(uint8_t low, uint8_t high)
{
    Bytes data = {0x7A, 0x00, 0x00, 0x10, 0x04, 0x0F, 0x05, low, high};
    data.resize(21, 0x2F);
    encrypt(kKeyText, data.data() + 5, 16);
    return tool_request(data);
}

// Frame bytes of a Dongle answer.
enum { F_L = 1, F_N = 17, F_MODE = 18, F_DIF = 19, F_CODE = 20, F_PAYLOAD = 21 };

class SimEeprom : public ::testing::Test {
protected:
    // The tool's parser keeps state between calls, so each test starts and ends with it reset.
    void SetUp() override { MBUS_reset_parser(); }
    void TearDown() override { MBUS_reset_parser(); }

    // The one answer, as the tool's parser takes it, decrypted when in mode 4.
    Bytes answer(const Bytes& request)
    {
        const std::vector<sim::WirePlan> plans = model.feed(request);
        EXPECT_EQ(1u, plans.size());
        // On a wrong count a zero-filled frame long enough for block() is returned, so callers can
        // still index it after the failed expectation.
        if (plans.size() != 1)
            return Bytes(F_PAYLOAD + 130, 0);
        const ToolParse p = tool_parse(joined(plans[0]));
        EXPECT_EQ(MBUS_LONG_FRAME_OK, p.result);
        Bytes f = p.frame;
        // In mode 4, F_N counts the enciphered bytes from F_DIF on; deciphering them in place
        // leaves the frame laid out like a plain one.
        if (f[F_MODE] == 0x04)
            decrypt(kKeyText, f.data() + F_DIF, f[F_N]);
        EXPECT_EQ(0x0F, f[F_DIF]);
        EXPECT_EQ(0x0C, f[F_CODE]);
        return f;
    }
    // The block's start address and 128 bytes.
    Bytes block(const Bytes& frame) { return slice(frame, F_PAYLOAD, F_PAYLOAD + 130); }
    // Reference bytes from the model's own copy of its EEPROM, against which the answered blocks
    // are compared.
    Bytes image(size_t from, size_t n)
    {
        const Bytes all = model.eeprom();
        return slice(all, from, from + n);
    }

    DongleModel model;
};

// ---------------------------------------------------------------- layout

TEST_F(SimEeprom, HoldsItsSettingsAndMeterSlotsAmongTheAddressPattern)
{
    const Bytes all = model.eeprom();
    // 32768 bytes is 0x8000, so the last address is 0x7FFF and one page of 128 bytes spans 0x80.
    ASSERT_EQ(32768u, all.size());
    const sim::DongleRecord dongle = model.dongleRecord();
    EXPECT_EQ(Bytes(dongle.begin(), dongle.end()), slice(all, 0x0000, 0x0021));
    // Slot s starts at 0x80 * (s + 1) and holds a 74-byte record, e.g. slot 1 covers 0x0100 to
    // 0x0149.
    for (int s = 0; s < 4; s++) {
        const sim::MeterRecord m = model.meterRecord(s);
        EXPECT_EQ(Bytes(m.begin(), m.end()), slice(all, 0x0080 + 0x80 * s, 0x0080 + 0x80 * s + 74)) << "slot " << s;
    }
    // Each pair of bytes is the address of its second byte.
    EXPECT_EQ(from_hex("12 31 12 33 12 35 12 37 12 39 12 3B 12 3D 12 3F"), slice(all, 0x1230, 0x1240));
    // The pattern is big-endian: the pair 7F FF sits at 0x7FFE and 0x7FFF, so it ends exactly at
    // the end of the image.
    EXPECT_EQ(from_hex("7F F1 7F F3 7F F5 7F F7 7F F9 7F FB 7F FD 7F FF"), slice(all, 0x7FF0, 0x8000));
    // The record ends at 0x0020 and slot 1 at 0x0149; the pattern resumes right after each, and
    // from 0x0280 on it fills the space past slot 3.
    EXPECT_EQ(from_hex("00 23 00 25"), slice(all, 0x0022, 0x0026)) << "behind the settings record";
    EXPECT_EQ(from_hex("01 4B 01 4D"), slice(all, 0x014A, 0x014E)) << "behind slot 1";
    EXPECT_EQ(from_hex("02 81 02 83"), slice(all, 0x0280, 0x0284)) << "after the last slot";
}

// With keys hidden, each 16-byte key field reads as fourteen 0x2A bytes and then the CRC of the
// real key, low byte first.
TEST_F(SimEeprom, HiddenKeysAreHiddenInItToo)
{
    model.setHideKeys(true);
    const Bytes all = model.eeprom();
    const sim::DongleRecord dongle = model.dongleRecord();
    const uint16_t crc = crc16_doCRC_unrolled(&dongle[17], 16);
    EXPECT_EQ(cat(Bytes(14, 0x2A), {static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)}),
              slice(all, 17, 33));
    const sim::MeterRecord m = model.meterRecord(0);
    // Offsets 24 and 40 are the two key fields of a meter record, checked here in slot 0 at 0x80 +
    // offset.
    for (size_t at : {size_t(24), size_t(40)}) {
        const uint16_t c = crc16_doCRC_unrolled(&m[at], 16);
        EXPECT_EQ(cat(Bytes(14, 0x2A), {static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>(c >> 8)}),
                  slice(all, 0x80 + at, 0x80 + at + 16))
            << "meter key at " << at;
    }
}

// ---------------------------------------------------------------- reads

struct ReadCase {
    const char* name;
    Bytes address;
    size_t start;
};

// Adds parameters to the fixture, so each ReadCase runs with its own model and parser reset.
class SimEepromRead : public SimEeprom, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SimEepromRead, AnswersTheBlockAtTheAddress)
{
    const ReadCase& c = GetParam();
    const Bytes f = answer(read_request(c.address));
    EXPECT_EQ(0x00, f[F_MODE]);
    EXPECT_EQ(17 + 130, f[F_L]);
    EXPECT_EQ(cat(c.address, image(c.start, 128)), block(f));
}

// Page names give the start divided by 0x80 (0x1600 is page 44, 0x7F80 page 255); NotOnAPage shows
// that a read may start anywhere, not just on a page boundary.
INSTANTIATE_TEST_SUITE_P(Pages, SimEepromRead,
                         ::testing::Values(ReadCase{"Page0", {0x00, 0x00}, 0x0000},
                                           ReadCase{"Page1", {0x80, 0x00}, 0x0080},
                                           ReadCase{"Page44", {0x00, 0x16}, 0x1600},
                                           ReadCase{"Page255", {0x80, 0x7F}, 0x7F80},
                                           ReadCase{"NotOnAPage", {0x10, 0x00}, 0x0010}),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST_F(SimEeprom, ReadPastTheEndWrapsToTheStart)
{
    const Bytes f = answer(read_request({0xC0, 0x7F}));
    // From 0x7FC0 only 64 bytes remain, so the other 64 of the block come from 0x0000 on.
    EXPECT_EQ(cat({{0xC0, 0x7F}, image(0x7FC0, 64), image(0x0000, 64)}), block(f));
}

// An address with no bytes or only one byte draws no answer at all, not an error frame.
TEST_F(SimEeprom, ReadWithoutAWholeAddressGetsNoAnswer)
{
    EXPECT_TRUE(model.feed(read_request({})).empty());
    EXPECT_TRUE(model.feed(read_request({0x80})).empty());
}

TEST_F(SimEeprom, ShowsTheSettingsAsLastStored)
{
    sim::DongleRecord d = model.dongleRecord();
    d[0] = 0x81;
    d[15] = 0x5A;
    // Function 0x02 stores the record given after it; the one changed in bytes 0 and 15 must then
    // come back from page 0.
    const std::vector<sim::WirePlan> stored =
        model.feed(tool_request(cat({{0x7A, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x02}, Bytes(d.begin(), d.end())})));
    ASSERT_EQ(1u, stored.size());
    const Bytes f = answer(read_request({0x00, 0x00}));
    // The first two payload bytes echo the address, so the record starts two bytes in.
    EXPECT_EQ(Bytes(d.begin(), d.end()), slice(f, F_PAYLOAD + 2, F_PAYLOAD + 2 + 33));
}

TEST_F(SimEeprom, EncryptedDongleAnswersInModeFour)
{
    sim::DongleRecord d = model.dongleRecord();
    // Setting bit 0x04 of the record's first byte puts the Dongle in mode 4; it then answers plain
    // and enciphered reads alike in mode 4.
    d[0] |= 0x04;
    model.setDongleRecord(d);
    for (const Bytes& request : {encrypted_read_request(0x80, 0x7F), read_request({0x80, 0x7F})}) {
        const std::vector<sim::WirePlan> plans = model.feed(request);
        ASSERT_EQ(1u, plans.size());
        const ToolParse p = tool_parse(joined(plans[0]));
        ASSERT_EQ(MBUS_LONG_FRAME_OK, p.result);
        EXPECT_EQ(0x04, p.frame[F_MODE]);
        // 0x0F, the code and 130 bytes make 132, padded to 144 = 9 * 16 with twelve 0x2F bytes,
        // which the last check sees.
        EXPECT_EQ(144, p.frame[F_N]) << "0x0F, the code and 130 bytes fill nine blocks";
        EXPECT_NE(image(0x7F80, 16), slice(p.frame, F_PAYLOAD + 2, F_PAYLOAD + 18)) << "not sent in the clear";
        // The raw frame went through the parser above, and answer() feeds the same request again,
        // so the parser is reset first.
        MBUS_reset_parser();
        const Bytes f = answer(request);
        EXPECT_EQ(cat({{0x80, 0x7F}, image(0x7F80, 128)}), block(f));
        EXPECT_EQ(Bytes(12, 0x2F), slice(f, F_PAYLOAD + 130, F_PAYLOAD + 142));
    }
}

} // namespace

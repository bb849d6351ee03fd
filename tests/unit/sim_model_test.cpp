// The simulated Dongle's model: it must take the tool's request frames,
// plain and in mode 4, and its answers must pass the tool's own frame parser
// and cipher. Requests in these tests are built with the tool's encoders or
// written out by hand, never with the simulator's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DongleModel.h"
#include "Frames.h"
#include "SimAnswers.h"
#include "crc16.h"
#include "mbus.h"
#include "utilityfunctions.h"

namespace {

using sim::Bytes;
using sim::DongleModel;

// Each answer as it goes on the wire, its parts joined.
std::vector<Bytes> answers(DongleModel& model, const Bytes& request)
{
    std::vector<Bytes> out;
    // One chunk can hold several requests and so return several plans, as the chunking test shows;
    // each plan is joined into one byte vector, so tests compare whole answers.
    for (const sim::WirePlan& plan : model.feed(request))
        out.push_back(joined(plan));
    return out;
}

// Mode 4: 7A 00 00 N 04, then N bytes from 0F code params on, filled with 2F,
// encrypted with the tool's cipher.
Bytes tool_encrypted_request(const char* keyText, uint8_t code, const Bytes& params, uint8_t n)
{
    // Header bytes: CI 7A, access 00, status 00, N = n, then mode 04; the DIF 0F and the code open
    // the part to be encrypted.
    Bytes data = {0x7A, 0x00, 0x00, n, 0x04, 0x0F, code};
    data.insert(data.end(), params.begin(), params.end());
    // The resize pads to exactly n bytes after the 5-byte header and also cuts params that do not
    // fit. Example: code 0x01 with n = 16 gives 2 bytes plus 14 bytes of 2F. A 75-byte SetMeter
    // body with n = 0x40 loses its tail, which one encrypted case relies on.
    data.resize(5 + n, 0x2F);
    // Only the n bytes after the header are encrypted, so N and the mode stay readable before
    // decryption.
    encrypt(keyText, data.data() + 5, n);
    return tool_request(data);
}

Bytes plain_request(uint8_t code, const Bytes& params)
{
    // N and mode are both zero here, so code and params travel in clear. Code 0x01 with no params
    // gives the same data bytes as the hand-written GetDongle frame below.
    return tool_request(cat({{0x7A, 0x00, 0x00, 0x00, 0x00, 0x0F, code}, params}));
}

// Frame bytes of a Dongle answer.
enum { F_L = 1, F_C = 4, F_A = 5, F_CI = 6, F_ID = 7, F_MAN = 11, F_VER = 13, F_MEDIUM = 14, F_ACC = 15,
       // Long-frame offsets: 68 L L 68 occupy 0 to 3, and the header runs from C at 4 to the
       // status byte at 16. N and mode sit at 17 and 18. L counts from C, so the 17 bytes from C
       // through CODE plus the payload give L, for example 17 + 33 for the Dongle record.
       F_N = 17, F_MODE = 18, F_DIF = 19, F_CODE = 20, F_PAYLOAD = 21 };

Bytes payload_of(const Bytes& frame, size_t n)
{
    // No bounds check: the caller must know the frame holds at least F_PAYLOAD + n bytes.
    return Bytes(frame.begin() + F_PAYLOAD, frame.begin() + F_PAYLOAD + static_cast<std::ptrdiff_t>(n));
}

// The same key text goes to the tool's encrypt and decrypt; key_bytes turns it into the 16 key
// bytes stored in the records.
const char kKeyText[] = "000102030405060708090A0B0C0D0E0F";

Bytes key_bytes()
{
    return from_hex(kKeyText);
}

// A Dongle record written out field by field: 0x2324:HYD, ID 12345678,
// version 07, medium 0E, options 03, with the key above.
sim::DongleRecord example_dongle_record(uint8_t options)
{
    // Byte 0 is options (overwritten below), then ID 78 56 34 12, manufacturer 24 23, version,
    // medium, and the same 8 bytes again. The key follows at offset 17, for 33 bytes in all.
    const Bytes head = from_hex("03 78 56 34 12 24 23 07 0E 24 23 78 56 34 12 07 0E");
    sim::DongleRecord r{};
    // r{} zero-fills, so any byte not written here stays 0.
    std::copy(head.begin(), head.end(), r.begin());
    r[0] = options;
    const Bytes key = key_bytes();
    std::copy(key.begin(), key.end(), r.begin() + 17);
    return r;
}

// A meter record written out field by field: 0x4024:PAD, ID 12345678,
// version 01, water, address 5, T1 900, T2 4.
sim::MeterRecord example_meter_record()
{
    // Layout: 24 head bytes (T1 0x0384 as 84 03, T2 as 04 00 at the end), IEK at 24 to 39, KEY at
    // 40 to 55, 17 bytes of 30 at 56 to 72 and FF at 73. That makes 74 bytes, the size the erase
    // and long-form tests use.
    Bytes r = from_hex("41 01 05 00 78 56 34 12 24 40 01 07 24 40 78 56 34 12 01 07 84 03 04 00");
    for (int i = 0; i < 16; i++)
        r.push_back(static_cast<uint8_t>(0xC0 + i)); // IEK
    for (int i = 0; i < 16; i++)
        r.push_back(static_cast<uint8_t>(0x0F * i)); // KEY
    r.insert(r.end(), 17, 0x30);
    r.push_back(0xFF);
    sim::MeterRecord m{};
    // Checks that sim::MeterRecord has exactly the 74 bytes built here.
    EXPECT_EQ(m.size(), r.size());
    std::copy(r.begin(), r.end(), m.begin());
    return m;
}

// Fixed-size records become Bytes, so they can be compared and spliced into requests with cat.
Bytes bytes_of(const sim::DongleRecord& r)
{
    return Bytes(r.begin(), r.end());
}

Bytes bytes_of(const sim::MeterRecord& r)
{
    return Bytes(r.begin(), r.end());
}

class SimModel : public ::testing::Test {
protected:
    // The tool's parser is reset on both sides of each test, so no parser state from one test
    // reaches the next.
    void SetUp() override { MBUS_reset_parser(); }
    void TearDown() override { MBUS_reset_parser(); }

    // The single answer to `request`, which must be a long frame the tool accepts.
    Bytes one_frame(const Bytes& request)
    {
        // Fails and carries on when the count is not one; the zero buffer returned then is long
        // enough for callers to index header bytes and F_CODE without leaving the vector.
        const std::vector<Bytes> got = answers(model, request);
        EXPECT_EQ(1u, got.size());
        if (got.size() != 1)
            return Bytes(F_PAYLOAD + 2, 0);
        const ToolParse p = tool_parse(got[0]);
        EXPECT_EQ(MBUS_LONG_FRAME_OK, p.result) << sim::wire_hex(got[0]);
        // Equal bytes mean the tool's parser used the whole answer, with nothing trailing.
        EXPECT_EQ(got[0], p.frame) << "bytes after the frame";
        return p.frame;
    }

    // gtest builds a new fixture per test, so each test starts from the model's default records
    // and log.
    DongleModel model;
};

// ---- which request gets which answer ----

struct RequestCase {
    // Used as the test name suffix, so it must be unique and contain only letters, digits or
    // underscores.
    const char* name;
    Bytes request;
    // NONE: no answer at all. ACK: the single byte E5. FRAME: one long frame carrying code and L.
    enum { NONE, ACK, FRAME } expect;
    uint8_t code;
    uint8_t l;
};

std::vector<RequestCase> request_cases()
{
    // Checksums are the byte sum from C on, mod 256. GetDongle: 53+FB+7A+0F+01 = 0x1D8, giving D8;
    // the bad-checksum case sends D9. A short frame 10 5B FB sums 5B+FB = 0x156, giving 56. Meter
    // answers have L 123 = 17 + 106, and statistics 17 + 140, for ten 14-byte rows. Slots 0 to 3
    // answer and slot 4 does not. Foreign address, C 08, CI 72, DIF 0E and N 0x10 with mode 0 all
    // get no answer.
    return {
        {"GetDongle", from_hex("68 09 09 68 53 FB 7A 00 00 00 00 0F 01 D8 16"), RequestCase::FRAME, 0x0A, 17 + 33},
        {"GetMeterSlot0", from_hex("68 0A 0A 68 53 FB 7A 00 00 00 00 0F 03 00 DA 16"), RequestCase::FRAME, 0x0B, 123},
        {"GetMeterSlot3", from_hex("68 0A 0A 68 53 FB 7A 00 00 00 00 0F 03 03 DD 16"), RequestCase::FRAME, 0x0B, 123},
        {"Statistics", from_hex("10 5B FB 56 16"), RequestCase::FRAME, 0x09, 17 + 140},
        {"StatisticsWithFcb", from_hex("10 7B FB 76 16"), RequestCase::FRAME, 0x09, 17 + 140},
        {"SndNkeWhereNoMeterIs", from_hex("10 40 05 45 16"), RequestCase::NONE, 0, 0},
        {"SndNkeToTheDongle", from_hex("10 40 FB 3B 16"), RequestCase::ACK, 0, 0},
        {"SetDongle", plain_request(0x02, bytes_of(example_dongle_record(0x03))), RequestCase::ACK, 0, 0},
        {"SetMeter", plain_request(0x04, cat({{0x02}, bytes_of(example_meter_record())})), RequestCase::ACK, 0, 0},
        {"GetMeterSlot4", from_hex("68 0A 0A 68 53 FB 7A 00 00 00 00 0F 03 04 DE 16"), RequestCase::NONE, 0, 0},
        {"GetMeterWithoutSlot", plain_request(0x03, {}), RequestCase::NONE, 0, 0},
        {"SetMeterSlot4", plain_request(0x04, cat({{0x04}, bytes_of(example_meter_record())})), RequestCase::NONE, 0, 0},
        {"SetMeterCut", plain_request(0x04, Bytes(60, 0x01)), RequestCase::NONE, 0, 0},
        {"SetDongleCut", plain_request(0x02, Bytes(32, 0x01)), RequestCase::NONE, 0, 0},
        {"CarrierOn", from_hex("68 09 09 68 53 FB 7A 00 00 00 00 0F 14 EB 16"), RequestCase::ACK, 0, 0},
        {"CarrierOff", from_hex("68 09 09 68 53 FB 7A 00 00 00 00 0F 15 EC 16"), RequestCase::ACK, 0, 0},
        {"GetDongleVersion", from_hex("68 09 09 68 53 FB 7A 00 00 00 00 0F 11 E8 16"), RequestCase::FRAME, 0x12,
         17 + 23},
        {"GetRadioNumbersOfTheDongle", from_hex("68 09 09 68 53 FB 7A 00 00 00 00 0F 0F E6 16"), RequestCase::FRAME,
         0x0F, 17 + 16},
        {"GetRadioNumbersOfSlot2", plain_request(0x0F, {0x02}), RequestCase::FRAME, 0x0F, 17 + 17},
        {"GetRadioNumbersOfSlot4", plain_request(0x0F, {0x04}), RequestCase::NONE, 0, 0},
        {"SetRadioNumbersOfTheDongle", plain_request(0x10, Bytes(16, 0x41)), RequestCase::ACK, 0, 0},
        {"SetRadioNumbersOfSlot3", plain_request(0x10, cat({{0x03}, Bytes(16, 0x41)})), RequestCase::ACK, 0, 0},
        {"SetRadioNumbersCut", plain_request(0x10, Bytes(15, 0x41)), RequestCase::NONE, 0, 0},
        {"SetDongleNumbers", plain_request(0x13, Bytes(16, 0x41)), RequestCase::ACK, 0, 0},
        {"SetDongleNumbersCut", plain_request(0x13, Bytes(15, 0x41)), RequestCase::NONE, 0, 0},
        {"FirmwareMessageNotTakenHere", plain_request(0x11, {0x01, 0x00, 0x10}), RequestCase::NONE, 0, 0},
        {"ReqUd2ToAMeter", from_hex("10 5B 01 5C 16"), RequestCase::NONE, 0, 0},
        {"OtherShortFrame", from_hex("10 7A FB 75 16"), RequestCase::NONE, 0, 0},
        {"GetDongleBadChecksum", from_hex("68 09 09 68 53 FB 7A 00 00 00 00 0F 01 D9 16"), RequestCase::NONE, 0, 0},
        {"StatisticsBadChecksum", from_hex("10 5B FB 57 16"), RequestCase::NONE, 0, 0},
        {"GetDongleToAnotherAddress", from_hex("68 09 09 68 53 FE 7A 00 00 00 00 0F 01 DB 16"), RequestCase::NONE, 0,
         0},
        {"GetDongleAsRspUd", from_hex("68 09 09 68 08 FB 7A 00 00 00 00 0F 01 8D 16"), RequestCase::NONE, 0, 0},
        {"LongHeaderCi", from_hex("68 09 09 68 53 FB 72 00 00 00 00 0F 01 D0 16"), RequestCase::NONE, 0, 0},
        {"NoDifBeforeTheCode", from_hex("68 09 09 68 53 FB 7A 00 00 00 00 0E 01 D7 16"), RequestCase::NONE, 0, 0},
        {"PlainWithACount", from_hex("68 09 09 68 53 FB 7A 00 00 10 00 0F 01 E8 16"), RequestCase::NONE, 0, 0},
    };
}

// Each parameter gets the base fixture's parser reset and a fresh model.
class SimRequest : public SimModel, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(SimRequest, AnswersAsTheToolExpects)
{
    const RequestCase& c = GetParam();
    // Only the frame bytes the tool delimits are compared, not its result, so the bad-checksum
    // cases also pass this guard.
    ASSERT_EQ(c.request, tool_parse(c.request).frame) << "the request itself is no frame";
    const std::vector<Bytes> got = answers(model, c.request);
    switch (c.expect) {
    case RequestCase::NONE:
        EXPECT_TRUE(got.empty());
        break;
    case RequestCase::ACK:
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(Bytes{0xE5}, got[0]);
        EXPECT_EQ(MBUS_SINGLE_E5, tool_parse(got[0]).result);
        break;
    case RequestCase::FRAME: {
        ASSERT_EQ(1u, got.size());
        const ToolParse p = tool_parse(got[0]);
        ASSERT_EQ(MBUS_LONG_FRAME_OK, p.result) << sim::wire_hex(got[0]);
        const Bytes& f = p.frame;
        EXPECT_EQ(got[0], f);
        // The size is L + 6, for the four start bytes, checksum and stop byte: GetDongle's L of 50
        // gives 56 bytes.
        EXPECT_EQ(c.l, f[F_L]);
        EXPECT_EQ(c.l + 6u, f.size());
        // Every framed answer is a C 08 answer from address FB with CI 72 and medium 0E. Zero N
        // and mode mark it as plain.
        EXPECT_EQ(0x08, f[F_C]);
        EXPECT_EQ(0xFB, f[F_A]);
        EXPECT_EQ(0x72, f[F_CI]);
        EXPECT_EQ(0x0E, f[F_MEDIUM]);
        EXPECT_EQ(0x00, f[F_N]);
        EXPECT_EQ(0x00, f[F_MODE]);
        EXPECT_EQ(0x0F, f[F_DIF]);
        EXPECT_EQ(c.code, f[F_CODE]);
        break;
    }
    }
}

// The lambda names each instance after RequestCase::name.
INSTANTIATE_TEST_SUITE_P(Requests, SimRequest, ::testing::ValuesIn(request_cases()),
                         [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// ---- what the answers carry ----

TEST_F(SimModel, DongleAnswerCarriesTheRecordAndItsAddressInTheHeader)
{
    model.setDongleRecord(example_dongle_record(0x03));
    const Bytes get = from_hex("68 09 09 68 53 FB 7A 00 00 00 00 0F 01 D8 16");
    const Bytes f = one_frame(get);
    // Header bytes 7 to 14 must equal record bytes 1 to 8, so the answer's address comes from the
    // stored record.
    EXPECT_EQ(from_hex("78 56 34 12 24 23 07 0E"), Bytes(f.begin() + F_ID, f.begin() + F_MEDIUM + 1));
    EXPECT_EQ(bytes_of(example_dongle_record(0x03)), payload_of(f, 33));

    // Every answer has its own access number.
    const Bytes again = one_frame(get);
    // The cast wraps the expected value at 256, as a one-byte access number does.
    EXPECT_EQ(static_cast<uint8_t>(f[F_ACC] + 1), again[F_ACC]);
}

TEST_F(SimModel, SetDongleStoresTheRecordAndKeepsTheKeyWhenAskedTo)
{
    struct Case {
        const char* name;
        Bytes keySent;
        Bytes keyStored;
    };
    const Bytes newKey = from_hex("FFEEDDCCBBAA99887766554433221100");
    // Sixteen 0x2A bytes leave the stored key as it was. Fifteen stars and a 00 are stored
    // literally, so only a full run of 16 stars counts as keep.
    const Case cases[] = {
        {"new key", newKey, newKey},
        {"sixteen stars keep it", Bytes(16, 0x2A), key_bytes()},
        {"fifteen stars are a key", cat({Bytes(15, 0x2A), {0x00}}), cat({Bytes(15, 0x2A), {0x00}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.setDongleRecord(example_dongle_record(0x03));
        // Options 0x81 differ from the stored 0x03, which shows that the rest of the record is
        // replaced even when the key is kept.
        sim::DongleRecord sent = example_dongle_record(0x81);
        std::copy(c.keySent.begin(), c.keySent.end(), sent.begin() + 17);
        ASSERT_EQ(std::vector<Bytes>{{0xE5}}, answers(model, plain_request(0x02, bytes_of(sent))));

        sim::DongleRecord expected = sent;
        std::copy(c.keyStored.begin(), c.keyStored.end(), expected.begin() + 17);
        EXPECT_EQ(bytes_of(expected), bytes_of(model.dongleRecord()));
        // Reading back with code 0x01 shows the answer reflects the stored record, not the
        // request.
        EXPECT_EQ(bytes_of(expected), payload_of(one_frame(plain_request(0x01, {})), 33));
    }
}

struct MeterFormCase {
    const char* name;
    bool shortForm;
    uint8_t l;
    // The number of leading record bytes copied into the answer: the full 74 in the long form, 57
    // in the short.
    size_t recordBytes; // record bytes before the text
    // Text and date offsets count from r0, the record byte after the slot number, so payload byte
    // 1 + at.
    size_t textAt;      // record numbering
    size_t dateAt;
};

class SimMeterAnswer : public SimModel, public ::testing::WithParamInterface<MeterFormCase> {};

TEST_P(SimMeterAnswer, CarriesSlotRecordVersionTextAndBoardTime)
{
    const MeterFormCase& c = GetParam();
    const char text[] = "XYZ205CHW123456SN654321";
    ASSERT_EQ(23u, std::strlen(text));
    model.setMeterRecord(2, example_meter_record());
    model.setShortMeterAnswer(c.shortForm);
    model.setVersionText(text);
    model.setBoardDateTime({2025, 5, 14, 10, 20, 30});

    const Bytes f = one_frame(from_hex("68 0A 0A 68 53 FB 7A 00 00 00 00 0F 03 02 DC 16"));
    ASSERT_EQ(c.l, f[F_L]);
    // The payload is L − 17 bytes: 106 in the long form, 87 in the short.
    const Bytes p = payload_of(f, c.l - 17u);
    // r0 is payload byte 1.
    auto r = [&](size_t at) { return p[1 + at]; };
    // The payload opens with the slot number asked for, 2 here.
    EXPECT_EQ(2, p[0]);
    const sim::MeterRecord stored = example_meter_record();
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(c.recordBytes)),
              Bytes(p.begin() + 1, p.begin() + 1 + static_cast<std::ptrdiff_t>(c.recordBytes)));
    if (!c.shortForm) {
        // In the long form the byte right after the 74 record bytes, r74, is zero, and the text
        // starts at r75.
        EXPECT_EQ(0, r(74));
    }
    EXPECT_EQ(std::string(text), std::string(reinterpret_cast<const char*>(&p[1 + c.textAt]), 23));
    // The 23-byte text is followed by a zero byte. In the date checked next, year 25 (0011001) is
    // split: low bits 001 go above day 14, giving 0x2E, and high bits 0011 go above month 5,
    // giving 0x35.
    EXPECT_EQ(0, r(c.textAt + 23));
    // Type I: 30 s, 20 min, 10 h, day 14 with year bits 001, month 5 with 0011.
    EXPECT_EQ(from_hex("1E 14 0A 2E 35"), Bytes(p.begin() + 1 + static_cast<std::ptrdiff_t>(c.dateAt),
                                            p.begin() + 1 + static_cast<std::ptrdiff_t>(c.dateAt) + 5));
}

// Long: 1 + 100 + 5 date bytes = 106 = 123 − 17. Short: 1 + 81 + 5 = 87 = 104 − 17, with the date
// right after the text's zero byte.
INSTANTIATE_TEST_SUITE_P(Forms, SimMeterAnswer,
                         ::testing::Values(MeterFormCase{"Long", false, 123, 74, 75, 100},
                                           MeterFormCase{"Short", true, 104, 57, 57, 81}),
                         [](const ::testing::TestParamInfo<MeterFormCase>& info) { return std::string(info.param.name); });

TEST_F(SimModel, HiddenKeysShowStarsAndTheirCrc)
{
    model.setDongleRecord(example_dongle_record(0x03));
    model.setMeterRecord(1, example_meter_record());
    model.setHideKeys(true);

    // A hidden key shows as 14 star bytes and then the CRC16 of the real 16 key bytes, low byte
    // first.
    auto expect_hidden = [](const uint8_t* shown, const uint8_t* key, const char* which) {
        SCOPED_TRACE(which);
        EXPECT_EQ(Bytes(14, 0x2A), Bytes(shown, shown + 14));
        const uint16_t crc = crc16_doCRC_unrolled(key, 16);
        EXPECT_EQ(crc, shown[14] | (shown[15] << 8));
    };

    const Bytes d = payload_of(one_frame(plain_request(0x01, {})), 33);
    const sim::DongleRecord stored = model.dongleRecord();
    // Only the key is masked; options, both address copies and everything before offset 17 are
    // sent unchanged.
    EXPECT_EQ(Bytes(stored.begin(), stored.begin() + 17), Bytes(d.begin(), d.begin() + 17));
    expect_hidden(&d[17], &stored[17], "dongle key");

    const Bytes m = payload_of(one_frame(plain_request(0x03, {0x01})), 106);
    const sim::MeterRecord meter = example_meter_record();
    EXPECT_EQ(Bytes(meter.begin(), meter.begin() + 24), Bytes(m.begin() + 1, m.begin() + 25));
    expect_hidden(&m[1 + 24], &meter[24], "IEK");
    expect_hidden(&m[1 + 40], &meter[40], "KEY");
    // The 18 record bytes after KEY (offsets 56 to 73) land at payload 57 to 74.
    EXPECT_EQ(Bytes(meter.begin() + 56, meter.end()), Bytes(m.begin() + 57, m.begin() + 75));

    // Hiding changes the answers only.
    EXPECT_EQ(bytes_of(example_dongle_record(0x03)), bytes_of(model.dongleRecord()));
    EXPECT_EQ(bytes_of(meter), bytes_of(model.meterRecord(1)));
}

// L 0x54 = 84 = 9 bytes (C, A, CI, 4 zero bytes, DIF, code) + slot byte + 74 record bytes; 84 + 6
// gives the 90-byte frame.
TEST_F(SimModel, ConfirmedDeleteFrameEmptiesTheSlot)
{
    // The erase record of slot 1 as the tool's delete sends it, checksum 0x65.
    Bytes erase = from_hex("00 FF 00 00");
    erase.insert(erase.end(), 16, 0xFF);
    erase = cat({erase, from_hex("84 03 04 00")});
    erase.insert(erase.end(), 32, 0xFF);
    erase.insert(erase.end(), 17, 0x30);
    erase.push_back(0xFF);
    ASSERT_EQ(74u, erase.size());
    const Bytes frame = cat({from_hex("68 54 54 68 53 FB 7A 00 00 00 00 0F 04 01"), erase, from_hex("65 16")});
    ASSERT_EQ(90u, frame.size());

    // Slot 0 is read first to show that the delete touches slot 1 only.
    const sim::MeterRecord slot0 = model.meterRecord(0);
    model.setMeterRecord(1, example_meter_record());
    EXPECT_EQ(std::vector<Bytes>{{0xE5}}, answers(model, frame));
    // The slot then holds the erase record byte for byte, which is the model's empty slot.
    EXPECT_EQ(erase, bytes_of(model.meterRecord(1)));
    EXPECT_EQ(bytes_of(slot0), bytes_of(model.meterRecord(0)));
}

TEST_F(SimModel, SetMeterKeepsAKeySentAsStars)
{
    model.setMeterRecord(3, example_meter_record());
    sim::MeterRecord sent = example_meter_record();
    // Byte 0 changed shows that the head is taken from the request while the starred IEK is not.
    sent[0] = 0x01;
    std::fill(sent.begin() + 24, sent.begin() + 40, 0x2A); // IEK: keep
    std::fill(sent.begin() + 40, sent.begin() + 56, 0x5A); // KEY: new
    ASSERT_EQ(std::vector<Bytes>{{0xE5}}, answers(model, plain_request(0x04, cat({{0x03}, bytes_of(sent)}))));

    sim::MeterRecord expected = sent;
    const sim::MeterRecord before = example_meter_record();
    // Only IEK offsets 24 to 39 keep the old bytes; KEY's 0x5A bytes are stored.
    std::copy(before.begin() + 24, before.begin() + 40, expected.begin() + 24);
    EXPECT_EQ(bytes_of(expected), bytes_of(model.meterRecord(3)));
}

TEST_F(SimModel, StatisticsRowsFollowTheRecordLayout)
{
    // A row is 14 bytes: the first field little-endian, manufacturer little-endian, the two byte
    // fields, ID little-endian, then the last two byte fields. The two byte fields come before the
    // ID in the row, unlike the initializer order.
    std::vector<sim::HeardMeter> heard = {
        {0x66554433u, {0x2324, 0x12345678u, 0x2B, 0x07}, 0xE8, 0x46, true},
        {1u, {0x2C2D, 0x61902233u, 0x1B, 0x04}, 0xDC, 0x44, false},
    };
    model.setHeardMeters(heard);
    const Bytes p = payload_of(one_frame(from_hex("10 5B FB 56 16")), 140);
    EXPECT_EQ(from_hex("33 44 55 66 24 23 2B 07 78 56 34 12 E8 46"), Bytes(p.begin(), p.begin() + 14));
    EXPECT_EQ(from_hex("01 00 00 00 2D 2C 33 22 90 61 1B 04 DC 44"), Bytes(p.begin() + 14, p.begin() + 28));
    // The 8 unused rows of the 140-byte payload are zero.
    EXPECT_EQ(Bytes(8 * 14, 0x00), Bytes(p.begin() + 28, p.end()));

    // Only ten rows fit the answer.
    heard.clear();
    // Twelve meters are set, one row per meter. Row 9 carries k = 9 (1009 = 0x3F1, so F1 03 00
    // 00), so the first ten in list order are the ones sent.
    for (uint32_t k = 0; k < 12; k++)
        heard.push_back({1000 + k, {0x2C2D, k, 0x01, 0x07}, 0x80, 0x44, false});
    model.setHeardMeters(heard);
    const Bytes f = one_frame(from_hex("10 5B FB 56 16"));
    EXPECT_EQ(17 + 140, f[F_L]);
    EXPECT_EQ(from_hex("F1 03 00 00 2D 2C 09 00 00 00 01 07 80 44"),
              Bytes(f.begin() + F_PAYLOAD + 9 * 14, f.begin() + F_PAYLOAD + 10 * 14));
}

TEST_F(SimModel, DefaultHeardMetersIncludeAHydrometerAndBothCFields)
{
    const Bytes p = payload_of(one_frame(from_hex("10 5B FB 56 16")), 140);
    bool hyd = false, c44 = false, c46 = false;
    size_t rows = 0;
    for (size_t k = 0; k < 10; k++) {
        const uint8_t* row = &p[14 * k];
        // An all-zero row counts as empty and is skipped; the rest are counted and checked.
        if (std::all_of(row, row + 14, [](uint8_t b) { return b == 0; }))
            continue;
        rows++;
        hyd |= row[4] == 0x24 && row[5] == 0x23;
        c44 |= row[13] == 0x44;
        c46 |= row[13] == 0x46;
    }
    EXPECT_GE(rows, 2u);
    EXPECT_TRUE(hyd);
    EXPECT_TRUE(c44);
    EXPECT_TRUE(c46);
}

// ---- encryption mode 4 ----

class SimEncrypted : public SimModel {
protected:
    void SetUp() override
    {
        SimModel::SetUp();
        // Options 0x07 switch the model to mode-4 answers under the example key; the plain tests
        // use 0x03.
        model.setDongleRecord(example_dongle_record(0x07));
    }

    // The answer decrypted with the tool's cipher; checks the mode-4 envelope.
    Bytes decrypted_answer(const Bytes& request)
    {
        Bytes f = one_frame(request);
        EXPECT_EQ(0x04, f[F_MODE]);
        // Length check: L covers offsets 4 to L + 3, so from byte 19 on there are L − 15 bytes.
        // GetDongle: 35 bytes (DIF, code, 33) pad to 48, giving L 63.
        const uint8_t n = f[F_N];
        EXPECT_EQ(0, n % 16);
        EXPECT_EQ(f[F_L] - 15, n) << "everything from byte 19 is ciphertext";
        // Decryption is done in place, so callers read F_DIF, F_CODE and the payload as plaintext.
        decrypt(kKeyText, f.data() + F_DIF, n);
        return f;
    }
};

struct EncryptedCase {
    const char* name;
    uint8_t code;
    Bytes params;
    uint8_t n;
    enum { NONE, ACK, FRAME } expect;
    // The code expected in the decrypted answer at F_CODE.
    uint8_t answerCode;
    // Plaintext payload bytes before the 2F filler begins.
    size_t payloadLength;
};

std::vector<EncryptedCase> encrypted_cases()
{
    // N must cover DIF, code and params in whole blocks: SetDongle 2 + 33 = 35 needs 48, and
    // SetMeter 2 + 75 = 77 needs 0x50. At 0x40 the record is cut and gets no answer.
    // GetDongleTwoBlocks shows an extra block of filler is also taken.
    return {
        {"GetDongle", 0x01, {}, 16, EncryptedCase::FRAME, 0x0A, 33},
        {"GetDongleTwoBlocks", 0x01, {}, 32, EncryptedCase::FRAME, 0x0A, 33},
        {"GetMeter", 0x03, {0x01}, 16, EncryptedCase::FRAME, 0x0B, 106},
        {"SetDongle", 0x02, bytes_of(example_dongle_record(0x07)), 48, EncryptedCase::ACK, 0, 0},
        {"SetMeterFiveBlocks", 0x04, cat({{0x02}, bytes_of(example_meter_record())}), 0x50, EncryptedCase::ACK, 0, 0},
        {"SetMeterFourBlocksCutsTheRecord", 0x04, cat({{0x02}, bytes_of(example_meter_record())}), 0x40,
         EncryptedCase::NONE, 0, 0},
        {"CarrierOn", 0x14, {}, 32, EncryptedCase::ACK, 0, 0},
        {"CarrierOff", 0x15, {}, 32, EncryptedCase::ACK, 0, 0},
        {"GetDongleVersion", 0x11, {}, 16, EncryptedCase::FRAME, 0x12, 23},
        {"GetRadioNumbersOfSlot1", 0x0F, {0x01}, 16, EncryptedCase::FRAME, 0x0F, 17},
        {"SetRadioNumbersOfSlot1", 0x10, cat({{0x01}, Bytes(16, 0x42)}), 32, EncryptedCase::ACK, 0, 0},
        {"SetDongleNumbers", 0x13, Bytes(16, 0x42), 32, EncryptedCase::ACK, 0, 0},
    };
}

class SimEncryptedRequest : public SimEncrypted, public ::testing::WithParamInterface<EncryptedCase> {};

TEST_P(SimEncryptedRequest, IsDecryptedAndAnsweredInMode4)
{
    const EncryptedCase& c = GetParam();
    const Bytes request = tool_encrypted_request(kKeyText, c.code, c.params, c.n);
    ASSERT_EQ(MBUS_LONG_FRAME_OK, tool_parse(request).result);
    switch (c.expect) {
    case EncryptedCase::NONE:
        EXPECT_TRUE(answers(model, request).empty());
        break;
    case EncryptedCase::ACK:
        EXPECT_EQ(std::vector<Bytes>{{0xE5}}, answers(model, request));
        break;
    case EncryptedCase::FRAME: {
        const Bytes f = decrypted_answer(request);
        EXPECT_EQ(0x0F, f[F_DIF]);
        EXPECT_EQ(c.answerCode, f[F_CODE]);
        // L + 4 is the checksum's offset, where the ciphertext ends.
        const size_t end = f[F_L] + 4u;
        const Bytes filler(f.begin() + F_PAYLOAD + static_cast<std::ptrdiff_t>(c.payloadLength),
                           f.begin() + static_cast<std::ptrdiff_t>(end));
        // Filler only rounds up to the next block, so it is under 16 bytes, all 2F.
        EXPECT_LT(filler.size(), 16u);
        EXPECT_EQ(Bytes(filler.size(), 0x2F), filler);
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, SimEncryptedRequest, ::testing::ValuesIn(encrypted_cases()),
                         [](const ::testing::TestParamInfo<EncryptedCase>& info) { return std::string(info.param.name); });

TEST_F(SimEncrypted, StoredRecordsComeBackUnderTheKey)
{
    const Bytes meter = bytes_of(example_meter_record());
    ASSERT_EQ(std::vector<Bytes>{{0xE5}},
              answers(model, tool_encrypted_request(kKeyText, 0x04, cat({{0x02}, meter}), 0x50)));
    EXPECT_EQ(meter, bytes_of(model.meterRecord(2)));
    // Payload 75 = slot byte + 74 record bytes, as stored by the encrypted SetMeter above.
    const Bytes f = decrypted_answer(tool_encrypted_request(kKeyText, 0x03, {0x02}, 16));
    EXPECT_EQ(cat({{0x02}, meter}), payload_of(f, 75));

    const Bytes d = decrypted_answer(tool_encrypted_request(kKeyText, 0x01, {}, 16));
    EXPECT_EQ(bytes_of(example_dongle_record(0x07)), payload_of(d, 33));
}

TEST_F(SimEncrypted, PlainRequestsAreStillTakenAndAnsweredEncrypted)
{
    // Requests in clear are still accepted, but the answers follow the stored options and come
    // back in mode 4.
    const Bytes d = decrypted_answer(from_hex("68 09 09 68 53 FB 7A 00 00 00 00 0F 01 D8 16"));
    EXPECT_EQ(0x0A, d[F_CODE]);
    const Bytes s = decrypted_answer(from_hex("10 5B FB 56 16"));
    EXPECT_EQ(0x09, s[F_CODE]);
    // Statistics: DIF, code and 140 payload bytes make 142, padded to 144.
    EXPECT_EQ(144, s[F_N]);
}

TEST_F(SimEncrypted, MalformedOrForeignModeFourRequestsGetNoAnswer)
{
    struct Case {
        const char* name;
        Bytes request;
    };
    // N says 0x20, but only 16 bytes follow the header.
    Bytes shortOfBlocks = {0x7A, 0x00, 0x00, 0x20, 0x04, 0x0F, 0x01};
    shortOfBlocks.resize(5 + 16, 0x2F);
    encrypt(kKeyText, shortOfBlocks.data() + 5, 16);
    // Here 24 bytes follow, matching N, but 24 is not a multiple of 16; only the first 16 are
    // encrypted.
    Bytes notWhole = {0x7A, 0x00, 0x00, 0x18, 0x04, 0x0F, 0x01};
    notWhole.resize(5 + 0x18, 0x2F);
    encrypt(kKeyText, notWhole.data() + 5, 16);
    // Correct N and cipher, but the mode byte is 05.
    Bytes otherMode = {0x7A, 0x00, 0x00, 0x10, 0x05, 0x0F, 0x01};
    otherMode.resize(5 + 16, 0x2F);
    encrypt(kKeyText, otherMode.data() + 5, 16);
    const Case cases[] = {
        {"wrong key", tool_encrypted_request("FFEEDDCCBBAA99887766554433221100", 0x01, {}, 16)},
        {"fewer bytes than N", tool_request(shortOfBlocks)},
        {"N not whole blocks", tool_request(notWhole)},
        {"mode 5", tool_request(otherMode)},
        {"N zero in mode 4", tool_request({0x7A, 0x00, 0x00, 0x00, 0x04, 0x0F, 0x01})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(MBUS_LONG_FRAME_OK, tool_parse(c.request).result);
        EXPECT_TRUE(answers(model, c.request).empty());
        const std::vector<DongleModel::LogEntry> log = model.log();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(DongleModel::Direction::NOTE, log.back().direction);
        // rfind with position 0 returns 0 only when the text starts with "ignored: ", so each
        // rejection must log a NOTE with that prefix.
        EXPECT_EQ(0u, log.back().text.rfind("ignored: ", 0)) << log.back().text;
    }
}

TEST_F(SimEncrypted, RemovingTheEncryptionTurnsAnswersPlain)
{
    // The stored options go back to 0x03 through an encrypted SetDongle, which is still answered
    // E5.
    ASSERT_EQ(std::vector<Bytes>{{0xE5}},
              answers(model, tool_encrypted_request(kKeyText, 0x02, bytes_of(example_dongle_record(0x03)), 48)));
    const Bytes f = one_frame(plain_request(0x01, {}));
    EXPECT_EQ(0x00, f[F_N]);
    EXPECT_EQ(0x00, f[F_MODE]);
    EXPECT_EQ(0x0A, f[F_CODE]);
    // Payload byte 0 is the stored options byte, now 0x03.
    EXPECT_EQ(0x03, f[F_PAYLOAD]);
}

// ---- the byte stream and the log ----

TEST_F(SimModel, RequestsAreFramedFromAnyChunks)
{
    const Bytes get = from_hex("68 09 09 68 53 FB 7A 00 00 00 00 0F 01 D8 16");
    // Fed one byte at a time, no answer comes until the stop byte, and partialFrame stays true
    // until then.
    for (size_t i = 0; i + 1 < get.size(); i++)
        EXPECT_TRUE(model.feed(&get[i], 1).empty()) << "answer before byte " << i + 1;
    EXPECT_TRUE(model.partialFrame());
    EXPECT_EQ(1u, model.feed(&get.back(), 1).size());
    EXPECT_FALSE(model.partialFrame());

    // Leading bytes 22 33 are skipped, and two requests in one chunk are answered in order:
    // statistics (09), then Dongle (0A).
    const std::vector<Bytes> two = answers(model, cat({from_hex("22 33"), from_hex("10 5B FB 56 16"), get}));
    ASSERT_EQ(2u, two.size());
    EXPECT_EQ(0x09, tool_parse(two[0]).frame[F_CODE]);
    EXPECT_EQ(0x0A, tool_parse(two[1]).frame[F_CODE]);
}

TEST_F(SimModel, DroppedPartialFrameDoesNotSwallowTheNextRequest)
{
    // L 0x40 announces a 70-byte frame, of which only 7 bytes arrive.
    const Bytes half = from_hex("68 40 40 68 53 FB 7A");
    EXPECT_TRUE(answers(model, half).empty());
    // Dropping clears the buffered start, so the following short frame is read on its own and
    // answered.
    model.dropPartialFrame();
    EXPECT_FALSE(model.partialFrame());
    EXPECT_EQ(1u, answers(model, from_hex("10 5B FB 56 16")).size());
}

TEST_F(SimModel, LogAndObserverSeeFramesInAndOut)
{
    std::vector<DongleModel::LogEntry> seen;
    // The observer receives each entry as it is logged, so it must end up with the same sequence
    // as log().
    model.setObserver([&](const DongleModel::LogEntry& e) { seen.push_back(e); });
    const Bytes get = from_hex("68 09 09 68 53 FB 7A 00 00 00 00 0F 01 D8 16");
    const std::vector<Bytes> got = answers(model, get);
    ASSERT_EQ(1u, got.size());
    // The bad checksum leaves an IN entry and a NOTE naming the checksum, but no OUT entry.
    answers(model, from_hex("10 5B FB 57 16"));

    const std::vector<DongleModel::LogEntry> log = model.log();
    ASSERT_EQ(4u, log.size());
    EXPECT_EQ(DongleModel::Direction::IN, log[0].direction);
    EXPECT_EQ(get, log[0].bytes);
    EXPECT_EQ(DongleModel::Direction::OUT, log[1].direction);
    EXPECT_EQ(got[0], log[1].bytes);
    EXPECT_EQ(DongleModel::Direction::IN, log[2].direction);
    EXPECT_EQ(DongleModel::Direction::NOTE, log[3].direction);
    EXPECT_NE(std::string::npos, log[3].text.find("checksum"));

    ASSERT_EQ(log.size(), seen.size());
    for (size_t i = 0; i < log.size(); i++) {
        EXPECT_EQ(log[i].direction, seen[i].direction);
        EXPECT_EQ(log[i].bytes, seen[i].bytes);
    }
    // clearLog empties the log.
    model.clearLog();
    EXPECT_TRUE(model.log().empty());
}

} // namespace

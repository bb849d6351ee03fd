// The simulated Dongle taking a firmware update: it must acknowledge what a
// Dongle accepts, refuse what breaks the order, the size or the CRC, go
// silent while it flashes and come back, and play its faults. The messages
// (start, block, finalize) are written out byte by byte here.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DongleModel.h"
#include "Frames.h"
#include "SimAnswers.h"

namespace {

using sim::DongleModel;

const Bytes kRestartPoll = {0x10, 0x5B, 0xFB, 0x56, 0x16};

// Every firmware message is a long frame with 0x51 0x0F 0x11, then the subcommand and a two-byte
// value, high byte first; only the low 16 bits of `value` are sent.
Bytes fw(uint8_t sub, uint32_t value, const Bytes& data)
{
    return long_frame(0x53, 0xFB,
                      cat({{0x51, 0x0F, 0x11, sub, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)},
                           data}));
}
// Subcommand 0x00 announces the image size and the block size; 0x03 carries a block at its offset;
// 0x01 ends the update with the image CRC.
Bytes start(uint32_t size, uint32_t blockSize = 192)
{
    return fw(0x00, size, {static_cast<uint8_t>(blockSize >> 8), static_cast<uint8_t>(blockSize)});
}
Bytes block(const Bytes& image, uint32_t offset, size_t n)
{
    return fw(0x03, offset, slice(image, offset, offset + n));
}
Bytes finalize(uint16_t crc)
{
    return fw(0x01, crc, {});
}

// 400 bytes make two full blocks of 192 and a last one of 16, at offsets 0, 192 and 384.
const Bytes kImage = image_of(400);

struct Message {
    Bytes frame;
    bool acknowledged;
};

struct Script {
    const char* name;
    sim::FirmwareFaults faults;
    std::vector<Message> messages;
    bool checkedOut;
    const char* lastNote; // the end of the last note after the last message
};

std::vector<Script> scripts()
{
    const uint16_t crc = modbus_crc(kImage);
    sim::FirmwareFaults none;
    sim::FirmwareFaults withhold1;
    withhold1.withholdAckOfBlock = 1;
    sim::FirmwareFaults corrupt0;
    corrupt0.corruptBlock = 0;
    const Message s400 = {start(400), true};
    const Message b0 = {block(kImage, 0, 192), true};
    const Message b1 = {block(kImage, 192, 192), true};
    const Message b2 = {block(kImage, 384, 16), true};
    // In the out-of-order script the blocks that follow the bad one are still acknowledged and the
    // refusal only comes at finalize; when a block runs past the size or block size, the image is
    // spoilt at once.
    return {
        {"whole image", none, {s400, b0, b1, b2, {finalize(crc), true}}, true,
         "image checked out; flashing for 500 ms"},
        {"block out of order", none,
         {s400, {block(kImage, 192, 192), false}, b0, b1, b2, {finalize(crc), false}}, false,
         "image refused (block at 0x00C0 out of order (next offset 0x0000)), no acknowledge, old firmware kept"},
        {"block past the announced size", none, {{start(100), true}, {block(kImage, 0, 192), false}}, false,
         "firmware block at 0x0000 runs past the announced 100 bytes: no acknowledge, image spoilt"},
        {"block longer than the block size", none, {{start(400, 128), true}, {block(kImage, 0, 192), false}},
         false, "firmware block at 0x0000 of 192 bytes exceeds the block size 128: no acknowledge, image spoilt"},
        {"blocks short of the size", none, {s400, b0, b1, {finalize(modbus_crc(slice(kImage, 0, 384))), false}},
         false, "image refused (size differs from the announced one), no acknowledge, old firmware kept"},
        {"CRC differs", none, {s400, b0, b1, b2, {finalize(static_cast<uint16_t>(crc ^ 0x0100)), false}}, false,
         "image refused (CRC differs), no acknowledge, old firmware kept"},
        {"block without a start", none, {{block(kImage, 0, 192), false}}, false,
         "firmware block without a start: no acknowledge"},
        {"empty image", none, {{start(0), true}, {finalize(0xFFFF), false}}, false,
         "image refused (nothing to flash), no acknowledge, old firmware kept"},
        {"acknowledge of block 1 withheld", withhold1, {s400, b0, {b1.frame, false}, b2, {finalize(crc), true}},
         true, "image checked out; flashing for 500 ms"},
        {"block 0 corrupted", corrupt0, {s400, b0, b1, b2, {finalize(crc), false}}, false,
         "image refused (CRC differs), no acknowledge, old firmware kept"},
    };
}

class SimUpdate : public ::testing::TestWithParam<Script> {
protected:
    void SetUp() override
    {
        // The model reads the time from `now`, so tests move time forward by adding to it;
        // flashing takes 500 ms of that time.
        model.setClock([this] { return now; });
        model.setFlashMs(500);
    }
    // The answers to one frame, each joined as it goes on the wire.
    std::vector<Bytes> answers(const Bytes& frame)
    {
        std::vector<Bytes> out;
        for (const sim::WirePlan& plan : model.feed(frame))
            out.push_back(joined(plan));
        return out;
    }
    std::string last_note() const
    {
        const auto log = model.log();
        // Searches from the newest entry back for the last NOTE and returns an empty string if
        // there is none.
        for (auto e = log.rbegin(); e != log.rend(); ++e)
            if (e->direction == DongleModel::Direction::NOTE)
                return e->text;
        return "";
    }

    DongleModel model;
    int64_t now = 1000;
};

TEST_P(SimUpdate, AcknowledgesWhatADongleAcceptsAndChecksTheImage)
{
    const Script& s = GetParam();
    model.setFirmwareFaults(s.faults);
    for (size_t k = 0; k < s.messages.size(); k++) {
        SCOPED_TRACE("message " + std::to_string(k));
        const std::vector<Bytes> got = answers(s.messages[k].frame);
        EXPECT_EQ(s.messages[k].acknowledged ? std::vector<Bytes>{{0xE5}} : std::vector<Bytes>{}, got);
    }
    EXPECT_EQ(s.checkedOut, model.firmwareCheckedOut());
    const std::string note = last_note();
    ASSERT_GE(note.size(), std::string(s.lastNote).size()) << note;
    // Only the end of the note is compared, so text in front of it may vary.
    EXPECT_EQ(s.lastNote, note.substr(note.size() - std::string(s.lastNote).size())) << note;
}

INSTANTIATE_TEST_SUITE_P(Scripts, SimUpdate, ::testing::ValuesIn(scripts()),
                         [](const ::testing::TestParamInfo<Script>& i) {
                             std::string n;
                             // Test names keep only letters and digits, since gtest refuses spaces
                             // and punctuation in parameter names.
                             for (const char* c = i.param.name; *c; c++)
                                 if (isalnum(static_cast<unsigned char>(*c)))
                                     n += *c;
                             return n;
                         });

class SimFlashing : public SimUpdate {
protected:
    // The whole of kImage, each message acknowledged.
    void update_whole()
    {
        // ASSERT inside a void helper returns only from the helper, which is why callers wrap it
        // in ASSERT_NO_FATAL_FAILURE.
        for (const Bytes& f : {start(400), block(kImage, 0, 192), block(kImage, 192, 192), block(kImage, 384, 16),
                               finalize(modbus_crc(kImage))})
            ASSERT_EQ(1u, model.feed(f).size());
    }
};

TEST_F(SimFlashing, StaysSilentWhileFlashingThenAnswersTheRestartPoll)
{
    ASSERT_NO_FATAL_FAILURE(update_whole());
    EXPECT_EQ(kImage, model.firmwareImage());
    EXPECT_EQ(sim::SimFirmware::Phase::FLASHING, model.firmwarePhase());
    // Finalize came at 1000, so at 1499 the Dongle is still flashing and at 1500 it answers again.
    now += 499;
    EXPECT_TRUE(answers(kRestartPoll).empty());
    EXPECT_EQ("flashing: no answer", last_note());
    now += 1;
    const std::vector<Bytes> got = answers(kRestartPoll);
    ASSERT_EQ(1u, got.size());
    EXPECT_TRUE(well_formed(got[0]));
    EXPECT_EQ(1, model.firmwareFlashCount());
    bool restarted = false;
    for (const auto& e : model.log())
        restarted |= e.text == "restarted with the new firmware";
    EXPECT_TRUE(restarted);
}

TEST_F(SimFlashing, NeverComesBackWhenToldSo)
{
    sim::FirmwareFaults gone;
    gone.neverRestart = true;
    model.setFirmwareFaults(gone);
    ASSERT_NO_FATAL_FAILURE(update_whole());
    // Even a day (86400000 ms) after finalize, the restart poll goes unanswered.
    for (int64_t later : {int64_t(500), int64_t(3000), int64_t(86400000)}) {
        now = 1000 + later;
        EXPECT_TRUE(answers(kRestartPoll).empty()) << later;
    }
    EXPECT_EQ(sim::SimFirmware::Phase::GONE, model.firmwarePhase());
}

// A pseudo-terminal has no speed: with a baud rate set, each answer waits as
// long as its request and itself take on such a line, 11 bits a byte.
TEST_F(SimFlashing, AnswersWaitForTheLineTimeOfRequestAndAnswer)
{
    struct Case {
        const char* name;
        int baud;
        Bytes frame;
        int pauseMs;
    };
    // The pause covers the request plus the one-byte E5 at 11 bits a byte, rounded to whole
    // milliseconds: the start frame is 16 bytes, so 17 * 11 / 115200 s = 1.62 ms becomes 2; a baud
    // rate of 0 means no pause.
    const Case cases[] = {
        {"start at 115200", 115200, start(400), 2},                    // 17 bytes: 1.62 ms
        {"full block at 115200", 115200, block(kImage, 0, 192), 20},   // 207 bytes: 19.77 ms
        {"full block at 2400", 2400, block(kImage, 192, 192), 949},    // 207 bytes: 948.75 ms
        {"no line speed", 0, block(kImage, 384, 16), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.setLineBaud(c.baud);
        const std::vector<sim::WirePlan> plans = model.feed(c.frame);
        ASSERT_EQ(1u, plans.size());
        ASSERT_FALSE(plans[0].empty());
        EXPECT_EQ(c.pauseMs, plans[0][0].pauseMs);
    }
}

} // namespace

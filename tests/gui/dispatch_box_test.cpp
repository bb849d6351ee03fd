// A box the dispatch opens runs the event loop, and the timers that send go
// on meanwhile, building their frames in the buffer where the frame being
// dispatched was received. Once the box is closed, the dispatch goes on with
// the frame it received.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AutoTestRun.h"
#include "Autotest.h"
#include "FirmwareImage.h"
#include "Frames.h"
#include "QuarnelTest.h"

namespace {

// An encrypted Dongle answer under a key the tool does not have: it brings
// up "The Dongle is encrypted".
Bytes dongle_answer_under_another_key()
{
    const Bytes key = from_hex("000102030405060708090a0b0c0d0e0f");
    Bytes plain = {0x0F, CMD_ANS_DONGLE};
    plain.resize(48, 0x2F);
    const Bytes header = {0x72, 0x78, 0x56, 0x34, 0x12, 0x24, 0x23, 0x01, DONGLE_MEDIUM, 0x00, 0x00, 0x30, 0x04};
    return long_frame(0x08, 0xFB, cat(header, cbc_encrypt(key, plain)));
}

// A firmware image whose block 0, as it goes out, reads like a water meter's
// telegram from frame byte 14 on: medium 0x07, then from byte 19 a volume
// record and the valve record, state closed. A block starts its image bytes
// at frame byte 12.
Bytes image_like_a_meter_telegram()
{
    Bytes image(2 * FW_BLOCK_SIZE, 0x2F);
    image[14 - 12] = 0x07;
    const Bytes records = from_hex("0C 13 34 12 00 00 89 40 FD 1A 00");
    std::copy(records.begin(), records.end(), image.begin() + (19 - 12));
    return image;
}

class BoxDuringDispatch : public ClockedPtyWindowTest {
protected:
    AutoTestRun run;
};

TEST_F(BoxDuringDispatch, AutoTestJudgesTheFrameReceivedNotTheBlockSentMeanwhile)
{
    w->dongleAesKey->setText("0f0e0d0c0b0a09080706050403020100");
    const Bytes image = image_like_a_meter_telegram();
    w->updateImage.reset(new uint8_t[image.size()]);
    std::copy(image.begin(), image.end(), w->updateImage.get());
    w->updateBytesLeft = static_cast<uint32_t>(image.size());
    w->updateState = UPDATE_START;
    w->onSwUpdateTimer(nullptr, 0, nullptr);
    ASSERT_FALSE(sent_frame().empty()) << "start message";
    ASSERT_NO_FATAL_FAILURE(send({0xE5}));
    tick();
    ASSERT_TRUE(test_app()->hasTimeout(w, Quarnel::ID_SW_UPDATE_TIMER));

    w->autoTestState = ATST_STATE_VALVE_FIRST;
    w->autoTestWaitCount = ATST_WAIT_COUNT;
    // The update's timer falls due while the box is up.
    boxes.whileShown([this] {
        if (test_app()->hasTimeout(w, Quarnel::ID_SW_UPDATE_TIMER)) {
            test_app()->removeTimeout(w, Quarnel::ID_SW_UPDATE_TIMER);
            w->handle(w, FXSEL(SEL_TIMEOUT, Quarnel::ID_SW_UPDATE_TIMER), nullptr);
        }
    });
    w->onCmdrs232INClear(nullptr, 0, nullptr);
    ASSERT_NO_FATAL_FAILURE(send(dongle_answer_under_another_key()));
    tick();

    EXPECT_EQ(std::vector<std::string>{"The Dongle is encrypted\nPlease check the AES key on the Dongle tab"},
              boxes.texts());
    // What else went out is judged below.
    const Bytes sent = sent_frame();
    ASSERT_GE(sent.size(), FW_BLOCK_SIZE + 14u) << "block 0 went out while the box was up";
    ASSERT_EQ((Bytes{CMD_FW_BLOCK, 0x00, 0x00, 0x2F, 0x2F, 0x07}), slice(sent, 9, 15));

    const std::vector<std::string> lines = trace_messages(w);
    EXPECT_TRUE(has_line(lines, "Warning: No valve data found!")) << ::testing::PrintToString(lines);
    for (const std::string& line : lines) {
        EXPECT_NE(0u, line.rfind("Vol:", 0)) << "a record line of the block: " << line;
        EXPECT_EQ(std::string::npos, line.find("Valve")) << "a valve step judged on the block: " << line;
    }
    EXPECT_EQ(ATST_STATE_VALVE_FIRST, w->autoTestState);

    w->autoTestState = ATST_STATE_OFF;
    w->updateState = UPDATE_IDLE;
    w->updateImage.reset();
    test_app()->removeTimeout(w, Quarnel::ID_SW_UPDATE_TIMER);
}

} // namespace

// The radio stick's poll path with more waiting than one run may take: the
// stick is a pseudo-terminal linked as sticks/<serial> whose far side the
// test plays, and a run reads at most the 256 bytes its buffer holds, the
// rest staying queued for the runs that follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "DongleWireless.h"
#include "FakeUsbBus.h"
#include "Frames.h"
#include "QuarnelTest.h"
#include "mbus.h"

namespace {

const char kSerial[] = "KT004712";

// The line logging gives a forwarded telegram of the meter with ID
// 1234 56xx (xx at frame byte 9) and its volume record.
std::string forwarded_line(const Bytes& telegram)
{
    char line[160];
    std::snprintf(line, sizeof line,
                  "ID 123456%02X, MF 2324:HYD, V 2B, M 07, C 44, S 0102, RSSI:-124, L %03d, Data 0C1334120000%02X16",
                  telegram[9], telegram[1] - 19, telegram[telegram.size() - 2]);
    return line;
}

class StickPoll : public QuarnelTest {
protected:
    void SetUp() override
    {
        MBUS_reset_parser();
        config.mapStick(kSerial, stick.slavePath());
        config.writeIni(std::string("COM  3;\n") + QUARNEL_SERVICE_MARKER + "\n");
        w = open_quarnel(PollTimer::Stopped);
        press(Quarnel::ID_SEL_WIRELESS);
        ASSERT_TRUE(dongle_open());
        press(Quarnel::ID_LOG_START);
        ASSERT_TRUE(w->loggingActive);
        w->logFilterField->setText("FFFFFFFF");
        // The version request and the start of logging.
        stick.readFromTool(100);
        w->onCmdrs232INClear(nullptr, 0, nullptr);
    }
    void TearDown() override
    {
        QuarnelTest::TearDown();
        close_Dongle();
    }

    FakeUsbBus usb;
    PtyPair stick;
    ModalRecorder boxes;
};

// Telegrams of 34 bytes, all at once: a run takes 256 bytes of them at
// most, the rest staying queued, and logs the telegrams it completed, in
// order, until the last run has taken the last byte.
class StickPollRuns : public StickPoll, public ::testing::WithParamInterface<int> {};

TEST_P(StickPollRuns, TakeAtMost256BytesEachAndLoseNoTelegram)
{
    Bytes wire;
    std::vector<std::string> lines;
    for (int i = 0; i < GetParam(); i++) {
        const Bytes telegram = forwarded({static_cast<uint8_t>(i), 0x56, 0x34, 0x12});
        wire = cat(wire, telegram);
        lines.push_back(forwarded_line(telegram));
    }
    const size_t size = forwarded({0x00, 0x56, 0x34, 0x12}).size();
    ASSERT_EQ(34u, size);
    ASSERT_TRUE(stick.sendToTool(wire));
    ASSERT_EQ(static_cast<int>(wire.size()), stick.waitingForTool());

    const size_t runs = (wire.size() + POLL_READ_SIZE - 1) / POLL_READ_SIZE;
    size_t taken = 0;
    for (size_t run = 1; run <= runs; run++) {
        SCOPED_TRACE(run);
        tick();
        taken = std::min(wire.size(), taken + POLL_READ_SIZE);
        ASSERT_EQ(static_cast<int>(wire.size() - taken), stick.waitingForTool());
        const std::vector<std::string> logged(lines.begin(), lines.begin() + static_cast<long>(taken / size));
        EXPECT_EQ(logged, trace_messages(w));
    }
    EXPECT_EQ(lines, trace_messages(w));
    EXPECT_EQ(MBUS_PARSER_IDLE, MBUS_parser_state);
    EXPECT_TRUE(boxes.boxes().empty());
}

// 272 bytes: 16 more than a run takes; 680 bytes: three runs.
INSTANTIATE_TEST_SUITE_P(Telegrams, StickPollRuns, ::testing::Values(8, 20));

} // namespace

// A tool that has just started takes the first frame it receives: nothing
// has been sent yet, so nothing has reset the frame parser. This binary
// holds nothing else, so no other test touches the parser first; ctest runs
// each test in a process of its own.
#include <gtest/gtest.h>

#include "Frames.h"
#include "QuarnelTest.h"
#include "mbus.h"

namespace {

// Before anything is sent the parser already waits for a start byte, as it
// does after every reset.
TEST(FreshParser, IsIdleBeforeTheFirstReset)
{
    EXPECT_EQ(MBUS_PARSER_IDLE, MBUS_parser_state);
    std::vector<int> results;
    for (uint8_t b : Bytes{0x10, 0x40, 0x05, 0x45, 0x16})
        results.push_back(MBUS_parse_byte(b));
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1, 3}), results);
}

class FirstFrame : public QuarnelTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(open_on_com3(pty));
    }

    PtyPair pty;
};

TEST_F(FirstFrame, SndNkeIsAcknowledged)
{
    ASSERT_TRUE(pty.sendToTool(Bytes{0x10, 0x40, 0x05, 0x45, 0x16}));
    tick();
    EXPECT_EQ(Bytes{0xE5}, pty.readFromTool(500, 1));
}

TEST_F(FirstFrame, UnsolicitedDongleAnswerIsDecoded)
{
    Bytes data = {0x72, 0x78, 0x56, 0x34, 0x12, 0x24, 0x23, 0x1A, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x0A};
    data = cat(data, {0x85, 0, 0, 0, 0, 0, 0, 0, 0, 0x24, 0x23, 0x78, 0x56, 0x34, 0x12, 0x1A, 0x0E});
    data.insert(data.end(), 16, 0x11);
    ASSERT_TRUE(pty.sendToTool(long_frame(0x08, 0xFB, data)));
    tick();
    EXPECT_EQ(FXString("85"), w->dongleOptionsHex->getText());
    EXPECT_EQ(FXString("12345678"), w->dongleIdNo->getText());
}

TEST_F(FirstFrame, MeterTelegramGivesItsRecordLine)
{
    const Bytes header = {0x72, 0x78, 0x56, 0x34, 0x12, 0x24, 0x23, 0x01, 0x07, 0x05, 0x00, 0x00, 0x00};
    ASSERT_TRUE(pty.sendToTool(long_frame(0x08, 0x07, cat(header, {0x0C, 0x13, 0x34, 0x12, 0x00, 0x00}))));
    tick();
    const std::vector<std::string> lines = trace_messages(w);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("Vol:1.234, ", lines.back());
}

} // namespace

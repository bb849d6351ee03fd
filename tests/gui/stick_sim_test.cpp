// End to end through the widgets: the tool in the WIRELESS application
// against the simulated radio stick with two Dongle boards in range, served
// on a pseudo-terminal linked as sticks/<serial>.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "DongleWireless.h"
#include "FakeUsbBus.h"
#include "QuarnelTest.h"
#include "SimPtyServer.h"
#include "StickModel.h"
#include "mbus.h"

namespace {

// The serial under which the simulator's pseudo-terminal is linked in the settings directory, so
// the window finds the stick by that name.
const char kSerial[] = "KT000100";

// Each test gets a fresh model stick with two demo boards, served on a pseudo-terminal, and a
// window whose poll timer keeps running. Members are built in declaration order, and `server`
// takes `stick` by reference, so `stick` must stay declared above `server`.
class SimStickTest : public QuarnelTest {
protected:
    void SetUp() override
    {
        // The parser state is global to the mbus code, so a frame half-parsed by an earlier test
        // would otherwise run on into this one.
        MBUS_reset_parser();
        // Both boards are in the model before the server starts serving it.
        stick.addBoard(sim::StickModel::demoBoard(0));
        stick.addBoard(sim::StickModel::demoBoard(1));
        std::string error;
        // start and linkStick report why they failed through `error`, which is streamed into the
        // assertion message.
        ASSERT_TRUE(server.start(&error)) << error;
        ASSERT_TRUE(server.linkStick(config.settingsDir(), kSerial, &error)) << error;
        config.writeIni(std::string("COM  3;\n") + QUARNEL_SERVICE_MARKER + "\n");
        // With PollTimer::Kept the window's own timer keeps polling, so run_for and run_until let
        // it read the stick without manual ticks.
        w = open_quarnel(PollTimer::Kept);
    }
    void TearDown() override
    {
        // The order is the window first, then the server, then the dongle handle.
        QuarnelTest::TearDown();
        server.stop();
        close_Dongle();
    }

    // Checks `done` and, while it is false, runs 20 ms of events at a time. It returns false once
    // `ms` has passed, which with the default 5000 ms is about 250 spells. A condition that is
    // already true returns true at once. Callers wrap it in ASSERT_TRUE, so a wait that never ends
    // fails instead of hanging.
    template <typename Done>
    bool run_until(Done done, int ms = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            run_for(20);
        }
        return true;
    }

    // The press must leave a request pending, and the answer must clear it in time. Because this
    // helper is void and uses ASSERTs, callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test
    // on either failure.
    void request(FXSelector id)
    {
        press(id);
        ASSERT_NE(PENDING_NONE, w->pendingRequest);
        ASSERT_TRUE(run_until([this] { return w->pendingRequest == PENDING_NONE; }));
    }

    std::string comm() const { return w->commStatusBar->getStatusLine()->getNormalText().text(); }

    // The board list's rows as text, in list order, for comparison with sim::board_text of each
    // board's address.
    std::vector<std::string> boards() const
    {
        std::vector<std::string> out;
        for (FXint i = 0; i < w->boardList->getNumItems(); i++)
            out.push_back(w->boardList->getItemText(i).text());
        return out;
    }

    // Switched to WIRELESS, both boards found, board `k` selected.
    void select_board(size_t k)
    {
        // A non-empty version text shows that the stick has answered before the search starts.
        // Exactly two rows means that both demo boards are listed.
        press(Quarnel::ID_SEL_WIRELESS);
        ASSERT_TRUE(dongle_open());
        ASSERT_TRUE(run_until([this] { return w->usbVersionText[0] != '\0'; }));
        press(Quarnel::ID_FIND);
        ASSERT_TRUE(run_until([this] { return w->boardList->getNumItems() == 2; }));
        w->boardList->setCurrentItem(static_cast<FXint>(k));
        request(Quarnel::ID_SELECT);
    }

    // Only the trace messages that begin with "ID ", which are the lines logging gives forwarded
    // telegrams. rfind at position 0 is a prefix test.
    std::vector<std::string> forwarded_lines() const
    {
        std::vector<std::string> out;
        for (const std::string& m : trace_messages(w))
            if (m.rfind("ID ", 0) == 0)
                out.push_back(m);
        return out;
    }

    FakeUsbBus usb;
    sim::StickModel stick;
    sim::SimPtyServer server{stick};
    ModalRecorder boxes;
};

TEST_F(SimStickTest, FindsTheBoardsAndReadsOnesSettingsByRadio)
{
    press(Quarnel::ID_SEL_WIRELESS);
    ASSERT_TRUE(run_until([this] { return w->usbVersionText[0] != '\0'; }));
    EXPECT_STREQ("USB-Stick Ver 1.3.0\n", w->usbVersionText);

    press(Quarnel::ID_FIND);
    ASSERT_TRUE(run_until([this] { return w->boardList->getNumItems() == 2; }));
    EXPECT_EQ((std::vector<std::string>{sim::board_text(stick.boardAddress(0)),
                                        sim::board_text(stick.boardAddress(1))}),
              boards());
    EXPECT_EQ(PENDING_BOARD_SEARCH, w->pendingRequest);
    EXPECT_EQ(COMM_BAR_SEARCH_TEXT, comm());

    // Row 1 is the second board. After the select, the model must hold that board's address as its
    // selection.
    w->boardList->setCurrentItem(1);
    ASSERT_NO_FATAL_FAILURE(request(Quarnel::ID_SELECT));
    EXPECT_TRUE(stick.hasSelection());
    EXPECT_EQ(stick.boardAddress(1), stick.selection());

    ASSERT_NO_FATAL_FAILURE(request(Quarnel::ID_DONGLE_GET));
    EXPECT_EQ(COMM_BAR_DONE_TEXT, comm());
    EXPECT_EQ("20240518", std::string(w->dongleIdNo->getText().text()));
    EXPECT_EQ("0x2e74:KST", std::string(w->dongleManufacturer->getText().text()));

    ASSERT_NO_FATAL_FAILURE(request(Quarnel::ID_METER1_GET));
    EXPECT_EQ("94d062d0", std::string(w->meterIdNo[0]->getText().text()));
    EXPECT_EQ("1", std::string(w->meterMbusAddress[0]->getText().text()));
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.texts()[0];
}

TEST_F(SimStickTest, AnEncryptedBoardAnswersOnlyOnceTheStickHasItsKey)
{
    // Board 1's radio is encrypted while the stick has no key for it, so the first read must time
    // out with the AES error and box.
    stick.setBoardRadioEncrypted(1, true);
    ASSERT_NO_FATAL_FAILURE(select_board(1));
    // The trace is cleared, so only the messages of the failing read are searched.
    w->onCmdrs232INClear(nullptr, 0, nullptr);

    ASSERT_NO_FATAL_FAILURE(request(Quarnel::ID_DONGLE_GET));
    EXPECT_EQ(COMM_BAR_TIMEOUT_TEXT, comm());
    const std::vector<std::string> t = trace_messages(w);
    EXPECT_NE(t.end(), std::find(t.begin(), t.end(),
                                 "Message from USB-Stick: CMD_ERROR_NO_ANSWER:0xa3, expected WRONG AES KEY (or bad "
                                 "signal)"));
    EXPECT_EQ(std::vector<std::string>{"Check for correct AES key in the USB-Stick\nelse try to move closer to the "
                                       "dongle"},
              boxes.texts());
    EXPECT_EQ("", std::string(w->dongleIdNo->getText().text()));

    // The board's key typed into the Dongle tab and sent to the stick.
    const sim::DongleRecord record = stick.board(1).dongleRecord();
    // Builds the 32-character key text: two lowercase hex digits for each of the 16 bytes from
    // SIM_DR_KEY in the board's record.
    std::string key;
    for (int i = 0; i < 16; i++) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", record[SIM_DR_KEY + i]);
        key += pair;
    }
    w->dongleAesKey->setText(key.c_str());
    press(Quarnel::ID_SEND_AES_TO_USB);
    // Waits until the model's key equals the record's bytes from SIM_DR_KEY to its end, meaning
    // the key sent from the Dongle tab reached the stick.
    ASSERT_TRUE(run_until([&] { return stick.key() == Bytes(record.begin() + SIM_DR_KEY, record.end()); }));
    ASSERT_NO_FATAL_FAILURE(request(Quarnel::ID_DONGLE_GET));
    EXPECT_EQ(COMM_BAR_DONE_TEXT, comm());
    EXPECT_EQ("20240518", std::string(w->dongleIdNo->getText().text()));
}

TEST_F(SimStickTest, LogsTheTelegramsTheStickOverhearsThroughTheFilter)
{
    stick.setLogRate(40.0);
    ASSERT_NO_FATAL_FAILURE(select_board(0));
    w->onCmdrs232INClear(nullptr, 0, nullptr);
    press(Quarnel::ID_LOG_START);
    ASSERT_EQ(1, w->loggingActive);
    ASSERT_TRUE(run_until([this] { return forwarded_lines().size() >= 8; }));
    EXPECT_TRUE(stick.logging());
    std::vector<std::string> ids;
    // The first 11 characters are "ID " plus the eight-digit ID. Sorting and removing duplicates
    // leaves one entry per overheard meter.
    for (const std::string& line : forwarded_lines())
        ids.push_back(line.substr(0, 11));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    EXPECT_GE(ids.size(), 3u) << "every overheard meter is logged";
    for (const std::string& m : trace_messages(w))
        EXPECT_TRUE(m.rfind("ID ", 0) == 0 || m == "Start logging meter to other messages") << m;

    // Only the gas meter's telegrams pass the filter.
    w->logFilterField->setText("94D062D0");
    run_for(150); // what was on its way
    w->onCmdrs232INClear(nullptr, 0, nullptr);
    const unsigned long before = stick.forwarded();
    // Waits for at least 12 telegrams forwarded after the filter change and two passed lines. That
    // way the check below sees telegrams that went through the new filter, not only ones that
    // slipped by.
    ASSERT_TRUE(run_until([&] { return stick.forwarded() >= before + 12 && forwarded_lines().size() >= 2; }));
    for (const std::string& line : forwarded_lines())
        EXPECT_EQ(0u, line.rfind("ID 94D062D0, MF 622a:XQJ, V 07, M 03, C 44, S ", 0)) << line;

    // A request still gets its answer between the telegrams.
    ASSERT_NO_FATAL_FAILURE(request(Quarnel::ID_DONGLE_GET));
    EXPECT_EQ("20240517", std::string(w->dongleIdNo->getText().text()));

    press(Quarnel::ID_LOG_STOP);
    EXPECT_EQ(0, w->loggingActive);
    ASSERT_TRUE(run_until([this] { return !stick.logging(); }));

    press(Quarnel::ID_SEL_WIRED);
    // Switching to WIRED must deselect the board on the stick and close the dongle.
    ASSERT_TRUE(run_until([this] { return !stick.hasSelection(); })) << "the deselect did not reach the stick";
    EXPECT_FALSE(dongle_open());
    EXPECT_EQ(1, w->wiredMode);
    EXPECT_TRUE(boxes.boxes().empty());
}

} // namespace

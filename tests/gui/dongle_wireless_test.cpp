// The WIRELESS application on real widgets: the switch between the two
// applications, the stick's commands, its answers through the poll loop,
// the board list, control enabling and the About box. The stick is a
// pseudo-terminal linked as sticks/<serial> whose far side the test plays;
// libftdi1 is replaced by an empty (or staged) USB bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "DongleWireless.h"
#include "FakeUsbBus.h"
#include "Frames.h"
#include "QuarnelTest.h"
#include "mbus.h"

namespace {

// Drives the WIRELESS application of the Quarnel window through its real widgets and checks what
// reaches the stick, the trace, the status bars and the dialogs. StickWindowTest maps kSerial to a
// pseudo-terminal in SetUp. Each test then calls open() to write the ini and build the window with
// its poll timer stopped, and most call go_wireless() to switch over and drain the version
// request. Stick answers are fed with answer(), whose single tick() is the one poll run that takes
// them in. Parameterised suites reuse the fixture with case tables built by free functions, and
// the helpers here build stick command frames and pick trace lines.
const char kSerial[] = "KT004711";

// A stick command as the tool must send it: SND_UD to 0xFB, plain.
Bytes stick_command(uint8_t code, const Bytes& params = {})
{
    // Wraps the fixed prefix, the command code and any parameters in a long frame with control
    // 0x53 to address 0xFB. With no parameters the result is the 15-byte frame spelled out in
    // SwitchingOpensTheStickAndAsksItsVersion, whose second byte 0x09 counts the nine bytes from
    // control through code.
    return long_frame(0x53, 0xFB, cat({{0x7A, 0x00, 0x00, 0x00, 0x00, 0x0F, code}, params}));
}

std::string status_text(FXStatusBar* bar)
{
    // Reads the normal text of the bar's status line, the text the window sets, rather than any
    // help text FOX may show over it.
    return bar->getStatusLine()->getNormalText().text();
}

FXButton* button(Quarnel* w, const char* caption)
{
    // Searches the window only for FXButton widgets with this caption, which is why the cast is
    // sound; callers check the result against null before using it.
    return static_cast<FXButton*>(find_widget_with_text(w, FXMETACLASS(FXButton), caption));
}

std::vector<std::string> cat_lines(std::vector<std::string> a, const std::vector<std::string>& b)
{
    // a is taken by value so the caller's vector is left alone; b's lines follow a's in order.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> slice_lines(const std::vector<std::string>& v, size_t from, size_t to)
{
    from = std::min(from, v.size());
    // to is held at or above from, so a reversed range such as (2, 1) on 3 lines gives from = to =
    // 2, an empty result rather than a negative span.
    to = std::min(std::max(from, to), v.size());
    return std::vector<std::string>(v.begin() + static_cast<std::ptrdiff_t>(from),
                                    v.begin() + static_cast<std::ptrdiff_t>(to));
}

// Fixture for every test here: the stick is a pseudo-terminal whose far side the test speaks for,
// the USB bus is faked, and modal boxes are recorded rather than shown, so dialogs can be checked
// without blocking.
class StickWindowTest : public QuarnelTest {
protected:
    void SetUp() override
    {
        // Resets the parser so bytes left from an earlier test cannot join this test's frames.
        MBUS_reset_parser();
        // The stick's serial is linked to the pty's slave end before any window exists, which is
        // what lets the switch find and open it; the failure tests remove or redirect this link.
        config.mapStick(kSerial, stick.slavePath());
    }
    void TearDown() override
    {
        // The base teardown runs first and the stick is closed after it, so a stick left open by a
        // test does not outlive the test.
        QuarnelTest::TearDown();
        close_Dongle();
    }

    void open(bool service = false)
    {
        // Writes an ini naming "COM  3" (two spaces, as connect_port spells the port), with the
        // service marker on its own line when service is asked for.
        config.writeIni(service ? std::string("COM  3;\n") + QUARNEL_SERVICE_MARKER + "\n" : "COM  3;\n");
        // The poll timer is stopped so only tick() runs the poll loop, which makes every count of
        // runs in these tests exact.
        w = open_quarnel(PollTimer::Stopped);
    }

    // Switches to WIRELESS and takes the version request off the stick.
    void go_wireless()
    {
        press(Quarnel::ID_SEL_WIRELESS);
        // ASSERT stops only this helper, so callers wrap go_wireless in ASSERT_NO_FATAL_FAILURE to
        // stop the test itself when the switch fails.
        ASSERT_TRUE(dongle_open());
        ASSERT_EQ(stick_command(0x83), from_stick());
        // Clears the trace, so a test's later trace_messages start after the switch's own lines.
        w->onCmdrs232INClear(nullptr, 0, nullptr);
    }

    // The stick answers; one poll run takes it in.
    void answer(const Bytes& bytes)
    {
        // The write to the tool's side must succeed; the single tick then stands for one poll run,
        // so answers sent together in one call arrive in one read.
        ASSERT_TRUE(stick.sendToTool(bytes));
        tick();
    }

    Bytes from_stick(size_t atLeast = 4)
    {
        // Waits up to 1000 for at least atLeast bytes; the default four covers a long frame's
        // start bytes and its length byte.
        Bytes frame = stick.readFromTool(1000, atLeast);
        // A long frame starts with 0x68 and its second byte L gives the full length L + 6. When
        // the first read stopped short, the rest is read: L = 0x09 wants 15 bytes, so after 4 it
        // asks for 11 more. A lone byte, such as the 0xE5 acknowledge, skips this.
        if (frame.size() >= 2 && frame[0] == 0x68 && frame.size() < frame[1] + 6u) {
            const Bytes rest = stick.readFromTool(1000, frame[1] + 6u - frame.size());
            frame.insert(frame.end(), rest.begin(), rest.end());
        }
        return frame;
    }
    // A short read that tests expect to come back empty, meaning the tool wrote nothing to the
    // stick.
    Bytes nothing_from_stick() { return stick.readFromTool(50); }

    // commStatusBar carries the request state (wait, dots, time-out, done), while statusBar
    // carries the connection text.
    std::string comm() const { return status_text(w->commStatusBar); }
    std::string conn() const { return status_text(w->statusBar); }
    std::vector<std::string> boards() const
    {
        // The board list texts in list order, so tests can check both order and that a board
        // appears only once.
        std::vector<std::string> out;
        for (FXint i = 0; i < w->boardList->getNumItems(); i++)
            out.push_back(w->boardList->getItemText(i).text());
        return out;
    }

    // The faked libftdi1 bus is empty unless a test stages devices, and it counts open attempts.
    FakeUsbBus usb;
    // The tool opens the slave path mapped in SetUp, and the test reads and writes the other side.
    PtyPair stick;
    // Records each modal box the window raises, with its caption, text and labels.
    ModalRecorder boxes;
};

// ---- the switch ----

TEST_F(StickWindowTest, SwitchingOpensTheStickAndAsksItsVersion)
{
    open();
    press(Quarnel::ID_SEL_WIRELESS);
    EXPECT_EQ(stick_command(0x83), from_stick());
    // Pins the helper's frame to literal bytes, so a wrong stick_command cannot pass the
    // comparison above by being wrong on both sides.
    EXPECT_EQ(stick_command(0x83), from_hex("68 09 09 68 53 FB 7A 00 00 00 00 0F 83 5A 16"));
    EXPECT_TRUE(boxes.boxes().empty());

    EXPECT_EQ(0, w->wiredMode);
    EXPECT_TRUE(dongle_open());
    EXPECT_STREQ(kSerial, dongleSerialString);
    EXPECT_FALSE(w->wiredRadio->getCheck());
    EXPECT_TRUE(w->wirelessRadio->getCheck());
    EXPECT_TRUE(w->wirelessGroup->isEnabled());
    EXPECT_TRUE(w->boardList->isEnabled());
    EXPECT_TRUE(w->boardField->isEnabled());
    EXPECT_FALSE(w->wiredGroup->isEnabled());
    EXPECT_FALSE(w->comPortList->isEnabled());
    EXPECT_FALSE(w->baudRateList->isEnabled());
    EXPECT_EQ("USB stick is open.", conn());
    EXPECT_EQ(COMM_BAR_WAIT_TEXT, comm());
    // The wait for the version answer is armed by the switch itself: the count starts at
    // WIRELESS_ANSWER_TICKS and the pending request names the version.
    EXPECT_EQ(WIRELESS_ANSWER_TICKS, w->answerTicks);
    EXPECT_EQ(PENDING_STICK_VERSION, w->pendingRequest);
    // The open line, the request's name, then the Tx dump of the frame; only that many leading
    // lines are compared, so later lines cannot fail the test.
    const std::vector<std::string> expected = cat_lines({"USB stick is open, OK", "Get USB Version"},
                                                        tx_lines(stick_command(0x83)));
    EXPECT_EQ(expected, slice_lines(trace_messages(w), 0, expected.size()));
}

TEST_F(StickWindowTest, SwitchingWithAComPortConnectedClosesThePortFirst)
{
    // A COM port is connected first; the switch must drop it and send the version request to the
    // stick alone.
    PtyPair com;
    config.mapComPort(3, com.slavePath());
    open();
    ASSERT_TRUE(connect_port(w, "COM  3", 1));
    press(Quarnel::ID_SEL_WIRELESS);
    EXPECT_EQ(0, w->serialConnected);
    EXPECT_EQ(SERIAL_INVALID_HANDLE, w->comHandle);
    EXPECT_EQ(stick_command(0x83), from_stick());
    EXPECT_TRUE(com.readFromTool(50).empty()) << "the version request went to the COM port";
    EXPECT_EQ("USB stick is open.", conn());
}

// One way the switch to WIRELESS can fail, with the texts the connection bar, the first trace line
// and the dialog must then show.
struct FailedSwitch {
    const char* name;
    bool link;          // the stick's link is there
    // The link stays but points to a path that does not exist, so the stick is found yet cannot
    // open.
    bool linkGoesNowhere;
    const char* connText;
    const char* traceLine;
    const char* title;
    const char* dialogText;
};

std::vector<FailedSwitch> failed_switches()
{
    // Two cases: no link at all, and a link into the test root that leads to no tty.
    return {
        {"NoStick", false, false, "USB stick not found.", "USB stick NOT Found", "Config USB stick not found",
         "Config USB stick not found!\n\nA Config USB stick is needed to operate.\n\nVisit " QUARNEL_WEB_ADDRESS
         "\n\nFor more information about obtaining a Config USB stick."},
        {"StickDoesNotOpen", true, true, "USB stick did not open.", "USB stick did not open",
         "Unable to open config USB stick",
         "No communication with the config USB stick\n\nTry unplugging and replugging the config USB stick and "
         "rerun this program."},
    };
}

class FailedSwitchTest : public StickWindowTest, public ::testing::WithParamInterface<FailedSwitch> {};

TEST_P(FailedSwitchTest, EndsInTheWiredApplicationWithTheDialog)
{
    const FailedSwitch& c = GetParam();
    // The link is removed for the no-stick case, or redirected to a missing path for the case
    // whose stick does not open.
    if (!c.link)
        unlink((config.settingsDir() + "/sticks/" + kSerial).c_str());
    else if (c.linkGoesNowhere)
        config.mapStick(kSerial, config.root() + "/no-such-tty");
    // Service mode builds the service tabs, so the test can check that the failed switch leaves
    // them enabled.
    open(true);
    // The service pages the application switch disables and enables.
    ASSERT_NE(nullptr, w->txCmdsTab);
    ASSERT_NE(nullptr, w->autoTestTab);
    // An odd count, so the check below proves that the failed switch resets it to
    // WIRED_ANSWER_TICKS.
    w->answerTicks = 7;

    press(Quarnel::ID_SEL_WIRELESS);

    // Exactly one dialog: the failure raises no second box.
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ(c.title, boxes.boxes()[0].caption);
    EXPECT_EQ(c.dialogText, boxes.boxes()[0].text);
    const std::vector<std::string> t = trace_messages(w);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(c.traceLine, t[0]);
    // The deselect is logged though it reaches no device.
    const std::vector<std::string> deselect = tx_lines(stick_command(0x81, Bytes(8, 0)));
    EXPECT_EQ(deselect, slice_lines(t, 1, 1 + deselect.size()));

    EXPECT_EQ(1, w->wiredMode);
    EXPECT_EQ(DONGLE_NONE, dongleStatus);
    EXPECT_TRUE(w->wiredRadio->getCheck());
    EXPECT_FALSE(w->wirelessRadio->getCheck());
    EXPECT_TRUE(w->wiredGroup->isEnabled());
    EXPECT_TRUE(w->comPortList->isEnabled());
    EXPECT_TRUE(w->baudRateList->isEnabled());
    EXPECT_FALSE(w->wirelessGroup->isEnabled());
    EXPECT_FALSE(w->boardList->isEnabled());
    EXPECT_FALSE(w->logFilterField->isEnabled());
    EXPECT_FALSE(w->logFilterLabel->isEnabled());
    EXPECT_TRUE(w->txCmdsTab->isEnabled());
    EXPECT_TRUE(w->autoTestTab->isEnabled());
    EXPECT_EQ("Serial not connected.", conn());
    EXPECT_EQ(COMM_BAR_READY_TEXT, comm());
    EXPECT_EQ(WIRED_ANSWER_TICKS, w->answerTicks);
    // Nothing reached the pty, since the stick never opened.
    EXPECT_TRUE(nothing_from_stick().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedSwitchTest, ::testing::ValuesIn(failed_switches()),
                         [](const ::testing::TestParamInfo<FailedSwitch>& i) { return std::string(i.param.name); });

// A USB stick the user may not open (no permission): listed, but it fails
// as an open does.
TEST_F(StickWindowTest, AUsbStickWithoutPermissionDoesNotOpen)
{
    // The link is removed, so only the staged USB device can be the stick.
    unlink((config.settingsDir() + "/sticks/" + kSerial).c_str());
    FakeUsbBus::Device d;
    d.serial = "KT000001";
    // Its strings cannot be read and openFailures is -1; the test expects four open attempts, then
    // the same dialog as a stick that does not open.
    d.stringsReadable = false;
    d.openFailures = -1;
    usb.devices = {d};
    open();
    press(Quarnel::ID_SEL_WIRELESS);
    EXPECT_EQ(4, usb.openAttempts);
    EXPECT_EQ("Serial not connected.", conn());
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ("Unable to open config USB stick", boxes.boxes()[0].caption);
    EXPECT_TRUE(has_line(trace_messages(w), "USB stick did not open"));
}

TEST_F(StickWindowTest, SwitchingBackWithLoggingOnStopsItBeforeTheDeselect)
{
    // Service mode lets the log start; the switch back must send the stop ahead of the deselect.
    open(true);
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    // The meter commands and the auto test speak the wired bus only.
    EXPECT_FALSE(w->txCmdsTab->isEnabled());
    EXPECT_FALSE(w->autoTestTab->isEnabled());
    // The 1.3.0 answer passes the version gate, so the log can start.
    answer(version_answer("1.3.0"));
    press(Quarnel::ID_LOG_START);
    ASSERT_EQ(stick_command(0x84), from_stick());
    ASSERT_EQ(1, w->loggingActive);

    press(Quarnel::ID_SEL_WIRED);
    EXPECT_TRUE(w->txCmdsTab->isEnabled());
    EXPECT_TRUE(w->autoTestTab->isEnabled());
    // Literal frames pin the stop and the deselect; reading both lengths at once checks they come
    // in this order with nothing between.
    const Bytes stop = from_hex("68 09 09 68 53 FB 7A 00 00 00 00 0F 85 5C 16");
    const Bytes deselect = from_hex("68 11 11 68 53 FB 7A 00 00 00 00 0F 81 00 00 00 00 00 00 00 00 58 16");
    EXPECT_EQ(stick_command(0x85), stop);
    EXPECT_EQ(stick_command(0x81, Bytes(8, 0)), deselect);
    // 15 bytes for the stop plus 23 for the deselect, whose length byte 0x11 gives 17 + 6.
    EXPECT_EQ(cat(stop, deselect), stick.readFromTool(1000, stop.size() + deselect.size()));
    EXPECT_EQ(0, w->loggingActive);
    EXPECT_FALSE(dongle_open());
    EXPECT_TRUE(has_line(trace_messages(w), "Stop logging"));
}

TEST_F(StickWindowTest, SwitchingBackForgetsTheBoardsAndClosesTheStick)
{
    open();
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    // One board answers, so Select has something to pick.
    answer(stick_answer(0x90, from_hex("34 12 78 56 34 12 01 07")));
    press(Quarnel::ID_SELECT);
    from_stick();
    ASSERT_EQ(1, w->boardSelected);

    press(Quarnel::ID_SEL_WIRED);
    EXPECT_EQ(stick_command(0x81, Bytes(8, 0)), from_stick());
    EXPECT_EQ(0, w->boardList->getNumItems());
    EXPECT_EQ("", std::string(w->boardField->getText().text()));
    EXPECT_EQ(0, w->boardSelected);
    EXPECT_EQ("Serial not connected.", conn());
    EXPECT_EQ(COMM_BAR_READY_TEXT, comm());
    EXPECT_EQ(WIRED_ANSWER_TICKS, w->answerTicks);

    // The stick is read no more, and a request without a port goes nowhere.
    ASSERT_TRUE(stick.sendToTool(stick_answer(0x90, from_hex("00 0A 00 00 00 00 01 07"))));
    w->onCmdrs232INClear(nullptr, 0, nullptr);
    tick();
    EXPECT_EQ("", std::string(w->traceText->getText().text()));
    // A get in WIRED without a port writes nothing to the old stick.
    press(Quarnel::ID_DONGLE_GET);
    EXPECT_TRUE(nothing_from_stick().empty());
}

// Whatever was asked of the stick can no longer be answered once WIRED is
// chosen: the wired link must not take it for a request sent without a port.
// A board search never ends by itself; an unanswered request is still waited for.
class LeftBehind : public StickWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LeftBehind, SwitchingToWiredEndsTheWaitWithoutABox)
{
    // true leaves an open board search; false leaves a Dongle get waiting for its answer.
    const bool search = GetParam();
    open();
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    if (search) {
        press(Quarnel::ID_FIND);
        from_stick();
    } else {
        // The board is put straight into the list, so no search answer is needed before Select.
        w->boardList->appendItem("1234-12345678-01-07");
        press(Quarnel::ID_SELECT);
        from_stick();
        press(Quarnel::ID_DONGLE_GET);
        from_stick();
        // Twenty runs pass, so the get's wait is under way but far from its time-out.
        for (int run = 0; run < 20; run++)
            tick();
    }
    ASSERT_EQ(search ? PENDING_BOARD_SEARCH : PENDING_DONGLE_GET, w->pendingRequest);

    press(Quarnel::ID_SEL_WIRED);
    // Three runs after the switch give a stale wait the chance to raise a box, which must not
    // happen.
    for (int run = 0; run < 3; run++)
        tick();
    // The message after << is built only when the check fails, so at(0) is read only when a box
    // exists.
    EXPECT_TRUE(boxes.texts().empty()) << boxes.texts().at(0);
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
    EXPECT_EQ(WIRED_ANSWER_TICKS, w->answerTicks);
    EXPECT_EQ(COMM_BAR_READY_TEXT, comm());

    // A request the user sends in WIRED without a port is still reported.
    press(Quarnel::ID_DONGLE_GET);
    tick();
    EXPECT_EQ(std::vector<std::string>{"Serial NOT connected."}, boxes.texts());
}

INSTANTIATE_TEST_SUITE_P(Requests, LeftBehind, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                             return std::string(i.param ? "BoardSearch" : "UnansweredDongleGet");
                         });

TEST_F(StickWindowTest, ClosingTheWindowInWirelessDeselectsAndClosesTheStick)
{
    open();
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    // Deleting the window must send the deselect and close the stick; w is nulled so the fixture
    // keeps no pointer to the deleted window.
    delete w;
    w = nullptr;
    EXPECT_EQ(stick_command(0x81, Bytes(8, 0)), from_stick());
    EXPECT_FALSE(dongle_open());
}

// ---- boards ----

TEST_F(StickWindowTest, BoardsAreListedOnceEachInTheOrderTheyAnswer)
{
    open();
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    press(Quarnel::ID_FIND);
    EXPECT_EQ(stick_command(0x80), from_stick());
    // Pins the search command to literal bytes, as the version request is pinned above.
    EXPECT_EQ(stick_command(0x80), from_hex("68 09 09 68 53 FB 7A 00 00 00 00 0F 80 57 16"));
    EXPECT_EQ(PENDING_BOARD_SEARCH, w->pendingRequest);
    EXPECT_EQ(COMM_BAR_SEARCH_TEXT, comm());
    EXPECT_TRUE(has_line(trace_messages(w), "Search for Dongles"));

    // Two answers in one read, then the first board again.
    answer(cat(stick_answer(0x90, from_hex("34 12 78 56 34 12 01 07")),
               stick_answer(0x90, from_hex("00 0A 44 33 22 11 02 04"))));
    // The repeat of the first board adds no row.
    answer(stick_answer(0x90, from_hex("34 12 78 56 34 12 01 07")));
    // Each text is the address read in groups: two bytes reversed, four reversed, then two as
    // sent, so 34 12 78 56 34 12 01 07 shows as 1234-12345678-01-07.
    EXPECT_EQ((std::vector<std::string>{"1234-12345678-01-07", "0a00-11223344-02-04"}), boards());
    // The search stays open and never times out.
    EXPECT_EQ(PENDING_BOARD_SEARCH, w->pendingRequest);
    EXPECT_EQ(COMM_BAR_SEARCH_TEXT, comm());
    // 250 runs is past the 200 that time out other requests, yet the search stays open.
    for (int i = 0; i < 250; i++)
        tick();
    EXPECT_EQ(PENDING_BOARD_SEARCH, w->pendingRequest);
    EXPECT_EQ(COMM_BAR_SEARCH_TEXT, comm());

    // A second search keeps what the first found.
    press(Quarnel::ID_FIND);
    from_stick();
    // The new board goes after the two that were kept.
    answer(stick_answer(0x90, from_hex("99 99 01 00 00 00 03 03")));
    EXPECT_EQ((std::vector<std::string>{"1234-12345678-01-07", "0a00-11223344-02-04", "9999-00000001-03-03"}),
              boards());
}

TEST_F(StickWindowTest, AScanAnswerTooShortForAnAddressListsNothing)
{
    open();
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    // Seven bytes, one short of the eight an address takes.
    answer(stick_answer(0x90, from_hex("34 12 78 56 34 12 01")));
    EXPECT_EQ(0, w->boardList->getNumItems());
}

TEST_F(StickWindowTest, SelectingABoardSendsItsAddressBack)
{
    open();
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    answer(cat(stick_answer(0x90, from_hex("00 0A 44 33 22 11 02 04")),
               stick_answer(0x90, from_hex("34 12 78 56 34 12 01 07"))));
    // Item 1 is the second answer, so the address sent back is that board's eight bytes in the
    // order they came.
    w->boardList->setCurrentItem(1);
    press(Quarnel::ID_SELECT);
    const Bytes expected = long_frame(0x53, 0xFB, from_hex("7A 00 00 00 00 0F 81 34 12 78 56 34 12 01 07"));
    EXPECT_EQ(expected, from_stick());
    EXPECT_EQ("1234-12345678-01-07", std::string(w->boardField->getText().text()));
    EXPECT_EQ(1, w->boardSelected);
    EXPECT_EQ(PENDING_BOARD_SELECT, w->pendingRequest);

    // The stick's acknowledge ends the wait.
    answer({0xE5});
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
    EXPECT_EQ(COMM_BAR_DONE_TEXT, comm());
}

TEST_F(StickWindowTest, SelectingWithNoBoardsShowsTheDialogAndSendsNothing)
{
    open();
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    // With no boards listed, Select raises the dialog instead of sending.
    press(Quarnel::ID_SELECT);
    ASSERT_EQ(1u, boxes.boxes().size());
    EXPECT_EQ("No boards in range found", boxes.boxes()[0].caption);
    EXPECT_EQ("No board to configure found in range\n\nTry moving closer to the meter you want to configure\nand "
              "press 'find boards' in range\non the 'Main' tab and 'select board'.",
              boxes.boxes()[0].text);
    EXPECT_TRUE(nothing_from_stick().empty());
    EXPECT_EQ(0, w->boardSelected);
}

TEST_F(StickWindowTest, ClearingKeepsTheFieldButARequestThenWantsABoard)
{
    open();
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    answer(stick_answer(0x90, from_hex("34 12 78 56 34 12 01 07")));
    press(Quarnel::ID_SELECT);
    from_stick();
    // Clear empties the list and the selection but keeps the field's text, and sends nothing.
    press(Quarnel::ID_CLEAR);
    EXPECT_EQ(0, w->boardList->getNumItems());
    EXPECT_EQ(0, w->boardSelected);
    EXPECT_EQ("1234-12345678-01-07", std::string(w->boardField->getText().text()));
    EXPECT_TRUE(nothing_from_stick().empty());

    // With no board selected, a get asks for one and sends nothing.
    press(Quarnel::ID_DONGLE_GET);
    EXPECT_EQ(std::vector<std::string>{"Please Select board."}, boxes.texts());
    EXPECT_TRUE(nothing_from_stick().empty());
}

TEST_F(StickWindowTest, RequestsToTheSelectedBoardGoPlainToTheStick)
{
    open();
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    answer(stick_answer(0x90, from_hex("34 12 78 56 34 12 01 07")));
    press(Quarnel::ID_SELECT);
    from_stick();
    w->dongleOptionsHex->setText("84");
    press(Quarnel::ID_DONGLE_GET);
    // The get goes out as an ordinary long frame to 0xFB with no board address in it, which is
    // what "plain" means in the test name.
    EXPECT_EQ(from_hex("68 09 09 68 53 FB 7A 00 00 00 00 0F 01 D8 16"), from_stick());
    EXPECT_EQ(PENDING_DONGLE_GET, w->pendingRequest);
}

// ---- the key ----

struct KeyCase {
    const char* name;
    std::string text;
    Bytes sent;
};

std::vector<KeyCase> key_cases()
{
    // Hex text gives one byte per two digits, up to 32 digits. A hidden key or a key CRC text
    // sends zeros, and short text is padded with zeros to 16 bytes.
    return {
        {"WholeKey", "00112233445566778899aabbccddeeff", from_hex("00112233445566778899AABBCCDDEEFF")},
        {"LongerTextTakesThe32First", "0102030405060708090a0b0c0d0e0f10ffff", from_hex("0102030405060708090A0B0C0D0E0F10")},
        {"HiddenKeySendsZeros", std::string(32, '*'), Bytes(16, 0)},
        // What a Dongle that keeps its key shows: no key to give the stick.
        {"KeyCrcSendsZeros", "Crc16 for AES: 0x1234 ", Bytes(16, 0)},
        {"ShortTextLeavesZeros", "A1B2", cat(from_hex("A1 B2"), Bytes(14, 0))},
    };
}

class SendKey : public StickWindowTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(SendKey, SendsTheKeyFieldsBytes)
{
    open();
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    w->dongleAesKey->setText(GetParam().text.c_str());
    press(Quarnel::ID_SEND_AES_TO_USB);
    // The key travels as the 0x82 command followed by the 16 bytes.
    EXPECT_EQ(stick_command(0x82, GetParam().sent), from_stick());
    EXPECT_EQ(PENDING_STICK_VERSION, w->pendingRequest) << "the key awaits no answer";
    // at(0) is the key's line because go_wireless cleared the trace.
    EXPECT_EQ("Sending AES to USB-stick", trace_messages(w).at(0));
}

INSTANTIATE_TEST_SUITE_P(Keys, SendKey, ::testing::ValuesIn(key_cases()),
                         [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

// "Find boards in range", "Select board" and "Send AES to USBstick" belong
// to the WIRELESS application, even when called directly.
TEST_F(StickWindowTest, StickCommandsDoNothingInTheWiredApplication)
{
    // A connected COM port makes the wired application fully live, and a listed board gives Select
    // something it could pick.
    PtyPair com;
    config.mapComPort(3, com.slavePath());
    open();
    ASSERT_TRUE(connect_port(w, "COM  3", 1));
    w->boardList->appendItem("1234-12345678-01-07");
    // Clears the trace, so any line the three commands wrote would show.
    w->onCmdrs232INClear(nullptr, 0, nullptr);
    for (FXSelector id : {Quarnel::ID_FIND, Quarnel::ID_SELECT, Quarnel::ID_SEND_AES_TO_USB}) {
        // Tags each failure with the selector that caused it.
        SCOPED_TRACE(id);
        press(id);
        EXPECT_EQ(PENDING_NONE, w->pendingRequest);
        EXPECT_EQ(0, w->boardSelected);
    }
    // None of the three wrote a trace line, filled the field, sent to the port or raised a box.
    EXPECT_EQ("", std::string(w->traceText->getText().text()));
    EXPECT_EQ("", std::string(w->boardField->getText().text()));
    EXPECT_TRUE(com.readFromTool(50).empty());
    EXPECT_TRUE(boxes.boxes().empty());
}

// ---- the version and the log ----

TEST_F(StickWindowTest, VersionAnswerIsKeptAndTraced)
{
    open();
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    answer(version_answer("1.3.0"));
    // The kept text carries the "USB-Stick Ver " prefix and a newline; the trace line is the same
    // text without the newline.
    EXPECT_STREQ("USB-Stick Ver 1.3.0\n", w->usbVersionText);
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
    EXPECT_EQ(COMM_BAR_DONE_TEXT, comm());
    EXPECT_EQ("USB-Stick Ver 1.3.0", trace_messages(w).back());
}

// A version payload and the usbVersionText it must leave.
struct VersionCase {
    const char* name;
    Bytes payload;
    const char* kept;
};

std::vector<VersionCase> version_cases()
{
    // Twenty characters whose first sixteen are 1.3.0-build-2024, which is what is kept.
    const std::string twenty = "1.3.0-build-2024-abc";
    // Bytes after the first zero are dropped, data without a zero ends with its last byte, and no
    // data leaves the prefix alone.
    return {
        {"TwentyCharactersAreCutToSixteen", cat(Bytes(twenty.begin(), twenty.end()), {0}),
         "USB-Stick Ver 1.3.0-build-2024\n"},
        {"TextEndsAtItsFirstZero", from_hex("32 2E 30 00 39 39"), "USB-Stick Ver 2.0\n"},
        {"TextWithoutZeroEndsWithTheData", from_hex("31 2E 34"), "USB-Stick Ver 1.4\n"},
        {"EmptyText", {}, "USB-Stick Ver \n"},
    };
}

class VersionText : public StickWindowTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionText, FitsTheVersionLine)
{
    open();
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    // The stick's 0x93 answer carries the version text.
    answer(stick_answer(0x93, GetParam().payload));
    EXPECT_STREQ(GetParam().kept, w->usbVersionText);
}

INSTANTIATE_TEST_SUITE_P(Texts, VersionText, ::testing::ValuesIn(version_cases()),
                         [](const ::testing::TestParamInfo<VersionCase>& i) { return std::string(i.param.name); });

struct GateCase {
    const char* name;
    const char* version; // null: no answer yet
    // Whether start and stop reach the stick once this version is known.
    bool accepted;
};

std::vector<GateCase> gate_cases()
{
    // Versions from 1.3 are let through except 2.1.1, which these cases expect to be refused, and
    // a stick whose version is not yet known is let through.
    return {
        {"Version1_2Refused", "1.2.0", false}, {"Version1_1Refused", "1.1", false},
        {"Version1_3Accepted", "1.3", true},   {"Version2_1_1HoldsOnePointOne", "2.1.1", false},
        {"Version2_0Accepted", "2.0", true},   {"NoVersionYetAccepted", nullptr, true},
    };
}

class LogGate : public StickWindowTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(LogGate, StartAndStopFollowTheStickVersion)
{
    open(true);
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    if (GetParam().version)
        answer(version_answer(GetParam().version));
    // Clears the trace so start's lines are checked alone.
    w->onCmdrs232INClear(nullptr, 0, nullptr);

    press(Quarnel::ID_LOG_START);
    if (GetParam().accepted) {
        EXPECT_EQ(1, w->loggingActive);
        EXPECT_EQ(stick_command(0x84), from_stick());
        // The Tx lines are silent once logging is on.
        EXPECT_EQ(std::vector<std::string>{"Start logging meter to other messages"}, trace_messages(w));
    } else {
        EXPECT_EQ(0, w->loggingActive);
        EXPECT_TRUE(nothing_from_stick().empty());
        EXPECT_EQ(std::vector<std::string>{"USB stick must be upgraded to v 1.3 or higher"}, trace_messages(w));
    }

    w->loggingActive = 1; // as if started before the version was known
    // Clears the trace so stop's lines are checked alone.
    w->onCmdrs232INClear(nullptr, 0, nullptr);
    press(Quarnel::ID_LOG_STOP);
    if (GetParam().accepted) {
        EXPECT_EQ(0, w->loggingActive);
        EXPECT_EQ(stick_command(0x85), from_stick());
        // Once logging is off again, the stop frame's Tx lines follow the "Stop logging" line.
        EXPECT_EQ(cat_lines({"Stop logging"}, tx_lines(stick_command(0x85))), trace_messages(w));
    } else {
        // A refused stop leaves logging on.
        EXPECT_EQ(1, w->loggingActive);
        EXPECT_TRUE(nothing_from_stick().empty());
        EXPECT_EQ(std::vector<std::string>{"USB stick must be upgraded to v 1.3 or higher"}, trace_messages(w));
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, LogGate, ::testing::ValuesIn(gate_cases()),
                         [](const ::testing::TestParamInfo<GateCase>& i) { return std::string(i.param.name); });

TEST_F(StickWindowTest, StartingTwiceWritesTheLineOnceAndSendsTwice)
{
    open(true);
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    press(Quarnel::ID_LOG_START);
    press(Quarnel::ID_LOG_START);
    // 30 bytes is two 15-byte start frames; both are sent though the trace line appears once.
    EXPECT_EQ(cat(stick_command(0x84), stick_command(0x84)), stick.readFromTool(1000, 30));
    EXPECT_EQ(std::vector<std::string>{"Start logging meter to other messages"}, trace_messages(w));
}

// A stop the stick's version refuses would leave the wired trace silent
// after the switch back; the switch ends the logging all the same.
TEST_F(StickWindowTest, SwitchingBackEndsLoggingEvenWhenTheStopIsRefused)
{
    open(true);
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    press(Quarnel::ID_LOG_START);
    from_stick();
    // The start went out before any version was known; the 1.2.0 answer then refuses the stop.
    answer(version_answer("1.2.0"));
    press(Quarnel::ID_SEL_WIRED);
    // Only the deselect reaches the stick, since the refused stop sends nothing, yet logging ends.
    EXPECT_EQ(stick_command(0x81, Bytes(8, 0)), from_stick());
    EXPECT_EQ(0, w->loggingActive);
    w->onCmdrs232INClear(nullptr, 0, nullptr);
    // An acknowledge written on the wired path must be traced, which shows the trace was not left
    // silent.
    const uint8_t ack = MBUS_ACK;
    w->COMwrite(&ack, 1);
    EXPECT_EQ(tx_lines({0xE5}), trace_messages(w));
}

// ---- the poll path of the stick ----

TEST_F(StickWindowTest, AnUnansweredRequestTimesOutAfter200EmptyRuns)
{
    open();
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    // After run poll runs, the comm bar must show shows.
    struct Step {
        int run;
        std::string shows;
    };
    // No dots through run 5, then one every five runs: run 10 shows one, run 100 shows (100 - 5) /
    // 5 = 19, run 200 shows 39, and run 201 shows the time-out.
    const std::vector<Step> steps = {{4, COMM_BAR_WAIT_TEXT},
                                     {5, COMM_BAR_WAIT_TEXT},
                                     {10, std::string(COMM_BAR_WAIT_TEXT) + "."},
                                     {100, std::string(COMM_BAR_WAIT_TEXT) + std::string(19, '.')},
                                     {200, std::string(COMM_BAR_WAIT_TEXT) + std::string(39, '.')},
                                     {201, COMM_BAR_TIMEOUT_TEXT}};
    int run = 0;
    for (const Step& s : steps) {
        // Runs are counted across steps, so each step adds only the runs up to its own number.
        while (run < s.run) {
            tick();
            run++;
        }
        SCOPED_TRACE(run);
        EXPECT_EQ(s.shows, comm());
        // The version request stays pending through run 200 and is dropped at run 201.
        EXPECT_EQ(run < 201 ? PENDING_STICK_VERSION : PENDING_NONE, w->pendingRequest);
    }
    // After the time-out the count is back at WIRELESS_ANSWER_TICKS.
    EXPECT_EQ(WIRELESS_ANSWER_TICKS, w->answerTicks);
}

TEST_F(StickWindowTest, AnAnswerRestartsTheCount)
{
    open();
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    for (int i = 0; i < 50; i++)
        tick();
    // Each empty run counts down one, so 50 runs leave 150.
    EXPECT_EQ(150, w->answerTicks);
    answer(stick_answer(0x90, from_hex("34 12 78 56 34 12 01 07")));
    EXPECT_EQ(WIRELESS_ANSWER_TICKS, w->answerTicks);
}

// An error code from the stick, its trace line and the box text it raises.
struct ErrorCase {
    const char* name;
    uint8_t code;
    const char* line;
    const char* box; // null: none
};

std::vector<ErrorCase> error_cases()
{
    // 0xA0 and 0xA3 differ only in the code printed; 0x16 is a code the window does not handle and
    // raises no box.
    return {
        {"NoAnswerA0", 0xA0,
         "Message from USB-Stick: CMD_ERROR_NO_ANSWER:0xa0, expected WRONG AES KEY (or bad signal)",
         "Check for correct AES key in the USB-Stick\nelse try to move closer to the dongle"},
        {"WrongKeyA3", 0xA3,
         "Message from USB-Stick: CMD_ERROR_NO_ANSWER:0xa3, expected WRONG AES KEY (or bad signal)",
         "Check for correct AES key in the USB-Stick\nelse try to move closer to the dongle"},
        {"WrongCrcA6", 0xA6, "Message from USB-Stick: CMD_ERROR_WRONG_CRC",
         "CRC Error in message\nTry to move closer to the Dongle"},
        {"UnsupportedCode", 0x16, "Message not supported", nullptr},
    };
}

class StickError : public StickWindowTest, public ::testing::WithParamInterface<ErrorCase> {};

// An answer that is an error or not understood counts as a time-out,
// though a frame came.
TEST_P(StickError, ShowsTheTimeOutWithItsLine)
{
    open();
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    // A frame built from the code alone.
    const Bytes frame = stick_answer(GetParam().code);
    answer(frame);
    EXPECT_EQ(COMM_BAR_TIMEOUT_TEXT, comm());
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
    // The trace holds the frame's Rx dump, then the error's own line.
    EXPECT_EQ(cat_lines(rx_lines(frame), {GetParam().line}), trace_messages(w));
    EXPECT_EQ(GetParam().box ? std::vector<std::string>{GetParam().box} : std::vector<std::string>{}, boxes.texts());
}

INSTANTIATE_TEST_SUITE_P(Codes, StickError, ::testing::ValuesIn(error_cases()),
                         [](const ::testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

Bytes with_wrong_checksum(Bytes frame)
{
    // The byte before the last is the checksum ahead of the closing byte; flipping its low bit
    // makes it wrong and keeps the length.
    frame[frame.size() - 2] ^= 0x01;
    return frame;
}

// A frame with a wrong checksum is no answer: it is logged and the wait
// goes on, to a good answer or to the time-out.
TEST_F(StickWindowTest, AFrameWithAWrongChecksumIsLoggedAndLeavesTheWaitRunning)
{
    open();
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    // 50 runs first, so the count can be seen not to restart.
    for (int i = 0; i < 50; i++)
        tick();
    const Bytes frame = with_wrong_checksum(version_answer("1.3.0"));
    answer(frame);
    EXPECT_EQ(rx_lines(frame), trace_messages(w));
    EXPECT_EQ(PENDING_STICK_VERSION, w->pendingRequest);
    // Still 150: a bad frame does not restart the count as a good answer does.
    EXPECT_EQ(150, w->answerTicks);
    EXPECT_STREQ("", w->usbVersionText);

    // 150 more runs make 200 in all, the last showing 39 dots, and one more run times out.
    for (int i = 0; i < 150; i++)
        tick();
    EXPECT_EQ(std::string(COMM_BAR_WAIT_TEXT) + std::string(39, '.'), comm());
    tick();
    EXPECT_EQ(COMM_BAR_TIMEOUT_TEXT, comm());
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
}

TEST_F(StickWindowTest, AGoodAnswerAfterAFrameWithAWrongChecksumEndsTheWait)
{
    open();
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    // Both frames arrive in one read; the bad one is passed over and the good one is taken.
    answer(cat(with_wrong_checksum(version_answer("1.2.0")), version_answer("1.3.0")));
    EXPECT_STREQ("USB-Stick Ver 1.3.0\n", w->usbVersionText);
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
    EXPECT_EQ(COMM_BAR_DONE_TEXT, comm());
}

// One log filter text and whether forwarded telegrams pass it.
struct ForwardCase {
    const char* name;
    bool service;
    bool logging;
    const char* filter;
    bool lineExpected;
};

std::vector<ForwardCase> forward_cases()
{
    // Every case runs in service mode with logging on. F digits in the filter match any digit, so
    // FFFFFFFF and 1234FFFF pass ID 12345678, while 12345679 passes nothing here.
    return {
        {"FilterPassesAll", true, true, "FFFFFFFF", true},
        {"FilterOfThatId", true, true, "12345678", true},
        {"FilterWithWildDigits", true, true, "1234FFFF", true},
        {"FilterOfAnotherId", true, true, "12345679", false},
    };
}

class Forwarded : public StickWindowTest, public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(Forwarded, TelegramsGetTheirOwnLineAndLeaveTheWaitAlone)
{
    open(GetParam().service);
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    press(Quarnel::ID_LOG_START);
    from_stick();
    w->logFilterField->setText(GetParam().filter);
    w->onCmdrs232INClear(nullptr, 0, nullptr);
    // The pending request and bar text are kept, to prove that telegrams change neither.
    const uint8_t pending = w->pendingRequest;
    const std::string comm_before = comm();

    // Two telegrams in one read.
    const Bytes telegram = forwarded(from_hex("78 56 34 12"));
    answer(cat(telegram, telegram));
    char line[160];
    // The line's L is the frame's second byte less 19, and its data ends with the frame's checksum
    // byte and 16, so both are read from the frame built here.
    std::snprintf(line, sizeof line,
                  "ID 12345678, MF 2324:HYD, V 2B, M 07, C 44, S 0102, RSSI:-124, L %03d, Data 0C1334120000%02X16",
                  telegram[1] - 19, telegram[telegram.size() - 2]);
    // Each telegram in the read gets a line of its own when the filter passes it.
    if (GetParam().lineExpected)
        EXPECT_EQ((std::vector<std::string>{line, line}), trace_messages(w));
    else
        EXPECT_TRUE(trace_messages(w).empty());
    EXPECT_EQ(pending, w->pendingRequest);
    EXPECT_EQ(comm_before, comm());
}

INSTANTIATE_TEST_SUITE_P(Filters, Forwarded, ::testing::ValuesIn(forward_cases()),
                         [](const ::testing::TestParamInfo<ForwardCase>& i) { return std::string(i.param.name); });

// Only a frame whose checksum is right is a telegram: one with a wrong
// checksum is dumped like any other, which logging keeps out of the trace.
TEST_F(StickWindowTest, AForwardedTelegramWithAWrongChecksumGetsNoLine)
{
    open(true);
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    press(Quarnel::ID_LOG_START);
    from_stick();
    w->logFilterField->setText("FFFFFFFF");
    w->onCmdrs232INClear(nullptr, 0, nullptr);
    const uint8_t pending = w->pendingRequest;
    // No line: the bad checksum makes this no telegram, and logging keeps its dump out of the
    // trace.
    answer(with_wrong_checksum(forwarded(from_hex("78 56 34 12"))));
    EXPECT_TRUE(trace_messages(w).empty());
    EXPECT_EQ(pending, w->pendingRequest);
}

// Outside service mode, or with logging off, such a frame is an answer
// like any other: dumped, and not understood.
TEST_F(StickWindowTest, WithoutLoggingAForwardedTelegramIsDispatched)
{
    open(true);
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    // Logging was never started, so the telegram is taken as an answer like any other.
    const Bytes telegram = forwarded(from_hex("78 56 34 12"));
    answer(telegram);
    // A meter's telegram: its records get their line too.
    EXPECT_EQ(cat_lines(rx_lines(telegram), {"Message not supported", "Vol:1.234, "}), trace_messages(w));
    // Not understood, it ends the version wait as a time-out.
    EXPECT_EQ(COMM_BAR_TIMEOUT_TEXT, comm());
}

TEST_F(StickWindowTest, AnAnswerWhileTelegramsComeIsStillAnAnswer)
{
    open(true);
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    press(Quarnel::ID_LOG_START);
    from_stick();
    const Bytes telegram = forwarded(from_hex("78 56 34 12"));
    // The version answer between two telegrams still ends the wait.
    answer(cat({telegram, version_answer("1.3.0"), telegram}));
    EXPECT_STREQ("USB-Stick Ver 1.3.0\n", w->usbVersionText);
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
    EXPECT_EQ(COMM_BAR_DONE_TEXT, comm());
}

// ---- control enabling ----

struct EnablingRow {
    const char* caption;
    bool wired, wireless, logging;
};

// Connect, Disconnect and Search COM are wired only; the four board and key buttons stay on while
// logging; Start log and Stop log swap.
const EnablingRow kEnabling[] = {
    {"Connect", true, false, false},
    {"Disconnect", true, false, false},
    {"Search COM", true, false, false},
    {"Find boards in range", false, true, true},
    {"Select board", false, true, true},
    {"Clear boards selection", false, true, true},
    {"Send AES to USBstick", false, true, true},
    {"Start log", false, true, false},
    {"Stop log", false, false, true},
};

TEST_F(StickWindowTest, ButtonsFollowTheApplicationAndTheLog)
{
    open(true);
    // The column is a pointer to member, so one loop checks the table for any state.
    auto check = [this](bool EnablingRow::*column, const char* when) {
        // Events are pumped first so the update handlers have set each button's state.
        pump_events();
        for (const EnablingRow& row : kEnabling) {
            SCOPED_TRACE(std::string(when) + ": " + row.caption);
            FXButton* b = button(w, row.caption);
            ASSERT_NE(nullptr, b);
            // isEnabled returns an FXbool, so != 0 turns it into a bool for the comparison.
            EXPECT_EQ(row.*column, b->isEnabled() != 0);
        }
    };
    check(&EnablingRow::wired, "start-up");
    ASSERT_NO_FATAL_FAILURE(go_wireless());
    check(&EnablingRow::wireless, "wireless");
    // The filter is switched by the application switch itself.
    EXPECT_TRUE(w->logFilterField->isEnabled());
    EXPECT_TRUE(w->logFilterLabel->isEnabled());
    press(Quarnel::ID_LOG_START);
    check(&EnablingRow::logging, "logging");
    press(Quarnel::ID_LOG_STOP);
    check(&EnablingRow::wireless, "log stopped");
    press(Quarnel::ID_SEL_WIRED);
    check(&EnablingRow::wired, "wired again");
}

TEST_F(StickWindowTest, UpdateHandlersTakeADirectCallWithoutSender)
{
    open();
    // Each update handler is called with a null sender and must still return 1.
    for (FXSelector id : {Quarnel::ID_CONNECT, Quarnel::ID_FIND, Quarnel::ID_LOG_START, Quarnel::ID_LOG_STOP})
        EXPECT_EQ(1, w->handle(nullptr, FXSEL(SEL_UPDATE, id), nullptr));
}

// ---- About ----

struct AboutCase {
    const char* name;
    const char* version; // null: none read
    // The stick version line the box must show, empty when none was read.
    const char* versionLine;
};

class AboutBox : public StickWindowTest, public ::testing::WithParamInterface<AboutCase> {};

TEST_P(AboutBox, NamesTheProgramTheStickAndTheFoxItRunsWith)
{
    open();
    // The stick version is read only in the case that has one.
    if (GetParam().version) {
        ASSERT_NO_FATAL_FAILURE(go_wireless());
        answer(version_answer(GetParam().version));
    }
    press(Quarnel::ID_ABOUT);
    ASSERT_EQ(1u, boxes.boxes().size());
    const ModalRecorder::Box& box = boxes.boxes()[0];
    EXPECT_EQ(app_title, box.caption);
    // The labels in order: an empty one, the title, the program version, the stick version line,
    // then the block with ownership, web address and FOX version.
    const std::vector<std::string> expected = {
        "",
        app_title,
        app_ver,
        GetParam().versionLine,
        std::string(app_title) + "\n" + QUARNEL_OWNERSHIP + "\n" + QUARNEL_WEB_ADDRESS +
            "\nThis tool uses the FOX Toolkit version " FOX_INSTALLED_VERSION ".\n",
    };
    EXPECT_EQ(expected, box.labels);
}

INSTANTIATE_TEST_SUITE_P(Versions, AboutBox,
                         ::testing::Values(AboutCase{"NoStickVersion", nullptr, ""},
                                           AboutCase{"StickVersion", "1.3.0", "USB-Stick Ver 1.3.0\n"}),
                         [](const ::testing::TestParamInfo<AboutCase>& i) { return std::string(i.param.name); });

} // namespace

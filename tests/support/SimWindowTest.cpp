/*
 * Connects the window to COM3, where the simulated Dongle server answers. SetUp starts the server,
 * links the port into the test's settings folder, writes the settings text, then opens and
 * connects the window; TearDown deletes the window before stopping the server. Waits run the poll
 * through the real timer or by hand, as the fixture was built.
 */
#include "SimWindowTest.h"

#include <thread>

#include "mbus.h"

void SimWindowTest::SetUp()
{
    MBUS_reset_parser();
    std::string error;
    ASSERT_TRUE(server.start(&error)) << error;
    ASSERT_TRUE(server.linkComPort(config.settingsDir(), 3, &error)) << error;
    // With service set, the marker follows the port line on a line of its own.
    config.writeIni(service_ ? "COM  3;\n" QUARNEL_SERVICE_MARKER "\n" : "COM  3;\n");
    w = open_quarnel(timer_);
    ASSERT_TRUE(connect_port(w, "COM  3", baudItem_));
}

void SimWindowTest::TearDown()
{
    QuarnelTest::TearDown();
    server.stop();
}

void SimWindowTest::poll_once()
{
    if (timer_ == PollTimer::Kept) {
        run_for(20);
    } else {
        // The 5 ms pause gives the server time to answer before the poll runs by hand.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        tick();
    }
}

void SimWindowTest::await_answer(int ms)
{
    run_until([this] { return w->pendingRequest == PENDING_NONE; }, ms);
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
    EXPECT_EQ(FXString(COMM_BAR_DONE_TEXT), w->commStatusBar->getStatusLine()->getNormalText());
}

void SimWindowTest::request(FXSelector id, int ms)
{
    press(id);
    // Stops the test when the press started no request, as nothing would arrive to wait for.
    ASSERT_NE(PENDING_NONE, w->pendingRequest);
    await_answer(ms);
}

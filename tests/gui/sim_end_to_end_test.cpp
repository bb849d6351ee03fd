// End to end: the tool's window connected over a pseudo-terminal to the
// dongle-sim program, started as its own process the way the demo run does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AutoTestRun.h"
#include "DongleModel.h"
#include "DongleWireless.h"
#include "FakeUsbBus.h"
#include "QuarnelTest.h"
#include "SimAnswers.h"
#include "mbus.h"

#ifndef DONGLE_SIM_PATH
#error "the end-to-end test needs the dongle-sim program (DONGLE_SIM_PATH)"
#endif

// Passed to posix_spawn so the program runs with the test's own environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// lstat does not follow links, so a link whose target is gone still counts as present.
bool link_exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class SimEndToEnd : public QuarnelTest {
protected:
    // The base TearDown runs first, then a still-running program is killed and reaped. Tests that
    // saw it exit set pid_ to -1, so no reaped process is killed.
    void TearDown() override
    {
        QuarnelTest::TearDown();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }

    // Starts the program on COM1 of the test's settings folder (and with
    // `extra` options), its standard output on a pipe.
    void start_sim(const std::vector<std::string>& extra = {})
    {
        int fds[2];
        // O_CLOEXEC keeps both pipe ends out of the child; only the dup2 copy on standard output
        // survives the exec.
        ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        const std::string settings = config.settingsDir();
        std::vector<const char*> argv = {DONGLE_SIM_PATH, "--settings", settings.c_str(), "--com", "1"};
        for (const std::string& e : extra)
            argv.push_back(e.c_str());
        argv.push_back(nullptr);
        const int err =
            posix_spawn(&pid_, DONGLE_SIM_PATH, &actions, nullptr, const_cast<char**>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops its write end, so the child holds the only writer.
        close(fds[1]);
        // start_sim can run several times in one test, as in the refused-options loop, so the pipe
        // from the previous run is closed first.
        if (out_ >= 0)
            close(out_);
        // out_ is stored before the ASSERT so that TearDown closes it even when the spawn failed.
        out_ = fds[0];
        ASSERT_EQ(0, err) << std::strerror(err);
        // Non-blocking, so the read after a 20 ms poll that timed out returns at once instead of
        // hanging.
        fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
    }

    // Reads the program's output until a line starting with `prefix` is
    // there; returns that line, or "" after the timeout.
    std::string wait_for_line(const std::string& prefix, int timeoutMs)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // Each round rescans the whole output from its start and looks only at complete lines. A
        // line matched once can match again, so a later wait with a different prefix still sees
        // earlier lines.
        for (;;) {
            size_t start = 0;
            while (start < output.size()) {
                const size_t nl = output.find('\n', start);
                if (nl == std::string::npos)
                    break;
                const std::string line = output.substr(start, nl - start);
                if (line.rfind(prefix, 0) == 0)
                    return line;
                start = nl + 1;
            }
            if (Clock::now() >= end)
                return std::string();
            pollfd pfd{out_, POLLIN, 0};
            poll(&pfd, 1, 20);
            char buffer[4096];
            const ssize_t n = read(out_, buffer, sizeof buffer);
            if (n > 0)
                output.append(buffer, static_cast<size_t>(n));
        }
    }

    bool trace_holds(const std::vector<std::string>& lines) const
    {
        const std::vector<std::string> t = trace_messages(w);
        // True when the lines appear back to back, in order, somewhere in the trace.
        return std::search(t.begin(), t.end(), lines.begin(), lines.end()) != t.end();
    }

    // Waits for the program to end; false if it did not within the time.
    bool wait_exit(int timeoutMs, int* status)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < end) {
            // WNOHANG checked every 10 ms; on success pid_ becomes -1, so TearDown sends no
            // signal.
            const pid_t r = waitpid(pid_, status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Everything read from the program so far; tests that start it more than once clear it between
    // runs.
    std::string output;
    pid_t pid_ = -1;

private:
    int out_ = -1;
};

TEST_F(SimEndToEnd, StatisticsRequestIsAnsweredThroughTheProgram)
{
    config.writeIni("");
    ASSERT_NO_FATAL_FAILURE(start_sim());
    const std::string ready = wait_for_line("ready ", 10000);
    // The ready line names COM1 and the pseudo-terminal behind it, and the settings folder gets
    // ports/COM1 pointing there.
    ASSERT_EQ(0u, ready.rfind("ready COM1 -> /dev/pts/", 0)) << "output so far:\n" << output;
    const std::string link = config.settingsDir() + "/ports/COM1";
    ASSERT_TRUE(link_exists(link));

    ModalRecorder boxes;
    w = open_quarnel(PollTimer::Kept);
    // A port search must run first so that connect_port can find COM1 in the list.
    w->onCmdComSearch(nullptr, 0, nullptr);
    ASSERT_TRUE(connect_port(w, "COM  1", 1)) << "the search did not list the simulator's port";
    ASSERT_TRUE(boxes.boxes().empty());
    w->onCmdrs232INClear(nullptr, 0, nullptr);

    // The same request to a model of our own gives the answer to look for.
    MBUS_create_short_frame(0xFB, 0x5B);
    uint16_t length = 0;
    const uint8_t* frame = MBUS_get_raw_frame(&length);
    const Bytes request(frame, frame + length);
    MBUS_reset_parser();
    sim::DongleModel reference;
    const std::vector<sim::WirePlan> plans = reference.feed(request);
    ASSERT_EQ(1u, plans.size());
    const Bytes expected = joined(plans[0]);
    const std::vector<std::string> lines = rx_lines(expected);

    w->COMwrite(request.data(), static_cast<int>(request.size()));
    // The request is written directly, so the awaited request is set by hand; the answer clears it
    // when handled.
    w->pendingRequest = PENDING_STATS;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!trace_holds(lines) && Clock::now() < deadline)
        run_for(50);

    EXPECT_TRUE(trace_holds(lines)) << "trace:\n" << w->traceText->getText().text();
    EXPECT_EQ(PENDING_NONE, w->pendingRequest);
    // The program echoes what it receives after "<- " and what it sends after "-> ", in the same
    // hex form.
    EXPECT_FALSE(wait_for_line("<- " + sim::wire_hex(request), 2000).empty()) << output;
    EXPECT_FALSE(wait_for_line("-> " + sim::wire_hex(expected), 2000).empty()) << output;

    // The port is closed before SIGTERM. A clean stop must exit with 0 and remove ports/COM1.
    w->handle(w, FXSEL(SEL_COMMAND, Quarnel::ID_DISCONNECT), nullptr);
    ASSERT_EQ(0, kill(pid_, SIGTERM));
    int status = 0;
    ASSERT_TRUE(wait_exit(5000, &status)) << "the program did not stop on SIGTERM";
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_FALSE(link_exists(link)) << "ports/COM1 was left behind";
}

TEST_F(SimEndToEnd, MeterGivenOnTheCommandLineIsReadAndItsValveMoved)
{
    config.writeIni(std::string("COM  1;\n") + QUARNEL_SERVICE_MARKER + "\n");
    ASSERT_NO_FATAL_FAILURE(start_sim({"--meter", "3,valve=0,batt=123,time=2024-05-17T08:30,id=00004711",
                                       "--meter", "4,valve=2"}));
    ASSERT_FALSE(wait_for_line("ready ", 10000).empty()) << output;
    EXPECT_FALSE(wait_for_line("-- meter at 3, valve 0, battery days 123", 2000).empty()) << output;
    // Meter 4 gives no battery value and is reported with 3650 days.
    EXPECT_FALSE(wait_for_line("-- meter at 4, valve 2, battery days 3650", 2000).empty()) << output;

    ModalRecorder boxes;
    w = open_quarnel(PollTimer::Kept);
    ASSERT_TRUE(connect_port(w, "COM  1", 1));
    ASSERT_NE(nullptr, w->txCmdsTab);
    w->txAddressField->setText("3");
    // Clears the trace, sends a data request and waits up to 5 s for any trace message that
    // contains `wanted`.
    auto read = [this](const std::string& wanted) {
        w->onCmdrs232INClear(nullptr, 0, nullptr);
        w->handle(w, FXSEL(SEL_COMMAND, Quarnel::ID_TX_DATA_REQ), nullptr);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        for (;;) {
            for (const std::string& m : trace_messages(w))
                if (m.find(wanted) != std::string::npos)
                    return true;
            if (Clock::now() > deadline)
                return false;
            run_for(20);
        }
    };
    EXPECT_TRUE(read("Valve:0=Closed, BattLeft:0123, CfgMask:0x7, Date:17/05 2024 08:3")) << w->traceText->getText().text();

    w->valveList->setCurrentItem(1); // "1:Open Valve"
    w->onCmdrs232INClear(nullptr, 0, nullptr);
    w->handle(w, FXSEL(SEL_COMMAND, Quarnel::ID_VALVE_CTRL), nullptr);
    EXPECT_FALSE(wait_for_line("-- meter 3 (00004711): valve 1", 3000).empty()) << output;
    EXPECT_TRUE(read("Valve:1=Open, ")) << w->traceText->getText().text();

    // The key of the meter waiting for one, pressed from outside.
    ASSERT_EQ(0, kill(pid_, SIGUSR1));
    EXPECT_FALSE(wait_for_line("-- key pressed on 1 waiting meter(s)", 3000).empty()) << output;
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(SimEndToEnd, BadMeterOptionsAreRefused)
{
    // Each argument list should make the program exit with status 2; SCOPED_TRACE names the option
    // in a failure.
    const std::vector<std::vector<std::string>> bad = {
        {"--meter", "251"}, {"--meter", "3,valve=3"}, {"--meter", "3,key=0011"}, {"--meter", "3,colour=red"},
        {"--meter", "3,time=2024-02-30T10:00"}, {"--meter", "3", "--meter", "3"}, {"--meter", "3,weekday=2"},
        {"--meter", "3,period=-1"}, {"--meter", "3,miss=x"}};
    for (const std::vector<std::string>& args : bad) {
        SCOPED_TRACE(args[1]);
        output.clear();
        ASSERT_NO_FATAL_FAILURE(start_sim(args));
        int status = 0;
        ASSERT_TRUE(wait_exit(5000, &status));
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(2, WEXITSTATUS(status));
    }
}

// The demo's stick: the program serves it beside the Dongle, with its
// boards, and removes its link when it stops.
TEST_F(SimEndToEnd, OffersARadioStickWithItsBoards)
{
    // The fake USB bus lets the window find the program's stick as if it were plugged in.
    FakeUsbBus usb;
    config.writeIni("");
    ASSERT_NO_FATAL_FAILURE(start_sim({"--stick", "KT000555", "--boards", "3", "--stick-version", "1.2.0"}));
    ASSERT_FALSE(wait_for_line("ready COM1 ", 10000).empty()) << output;
    const std::string ready = wait_for_line("ready stick ", 10000);
    ASSERT_EQ(0u, ready.rfind("ready stick KT000555 -> /dev/pts/", 0)) << "output so far:\n" << output;
    const std::string link = config.settingsDir() + "/sticks/KT000555";
    ASSERT_TRUE(link_exists(link));

    ModalRecorder boxes;
    w = open_quarnel(PollTimer::Kept);
    w->handle(w, FXSEL(SEL_COMMAND, Quarnel::ID_SEL_WIRELESS), nullptr);
    ASSERT_TRUE(dongle_open()) << (boxes.boxes().empty() ? "" : boxes.boxes()[0].text);
    w->handle(w, FXSEL(SEL_COMMAND, Quarnel::ID_FIND), nullptr);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // Waits until the board list holds three boards and the stick's version text has arrived, or 5
    // s pass.
    while ((w->boardList->getNumItems() < 3 || w->usbVersionText[0] == '\0') && Clock::now() < deadline)
        run_for(50);
    EXPECT_EQ(3, w->boardList->getNumItems());
    EXPECT_STREQ("USB-Stick Ver 1.2.0\n", w->usbVersionText);
    // The frame the stick received when the boards were searched, as the program logs it.
    EXPECT_FALSE(wait_for_line("stick <- 68 09 09 68 53 FB 7A 00 00 00 00 0F 80 57 16", 2000).empty()) << output;

    // The window goes back to wired before SIGTERM; sticks/KT000555 must be gone after a clean
    // exit.
    w->handle(w, FXSEL(SEL_COMMAND, Quarnel::ID_SEL_WIRED), nullptr);
    ASSERT_EQ(0, kill(pid_, SIGTERM));
    int status = 0;
    ASSERT_TRUE(wait_exit(5000, &status)) << "the program did not stop on SIGTERM";
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_FALSE(link_exists(link)) << "sticks/KT000555 was left behind";
}

// The demo's first meter, as scripts/run starts it, passes a date and time
// round; the test's 20 s waits end by hand.
TEST_F(SimEndToEnd, DemoMeterPassesADateTimeRound)
{
    config.writeIni(std::string("COM  1;\n") + QUARNEL_SERVICE_MARKER + "\n");
    ASSERT_NO_FATAL_FAILURE(start_sim({"--meter", "1,id=94D062D0,man=XQJ,version=07,medium=03,keydelay=30,weekday=0"}));
    ASSERT_FALSE(wait_for_line("ready ", 10000).empty()) << output;
    AutoTestRun run;
    ModalRecorder boxes;
    w = open_quarnel(PollTimer::Kept);
    ASSERT_TRUE(connect_port(w, "COM  1", 1));
    ASSERT_NE(nullptr, w->autoTestTab);
    click_check(w->check_box_time, true);
    w->handle(w, FXSEL(SEL_COMMAND, Quarnel::ID_AUTO_TEST), nullptr);
    int waits = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // The auto test's timer is fired at once instead of waited for. Each time it is pending it is
    // removed and its handler called directly, and the waits are counted; this run needs two.
    while (w->autoTestState != ATST_STATE_OFF && Clock::now() < deadline) {
        run_for(20);
        if (test_app()->hasTimeout(w, Quarnel::ID_AUTO_TEST_TIMER)) {
            test_app()->removeTimeout(w, Quarnel::ID_AUTO_TEST_TIMER);
            w->handle(w, FXSEL(SEL_TIMEOUT, Quarnel::ID_AUTO_TEST_TIMER), nullptr);
            waits++;
        }
    }
    EXPECT_EQ(ATST_STATE_OFF, w->autoTestState);
    EXPECT_EQ(2, waits);
    EXPECT_TRUE(trace_holds({"Date and Time test, ACTUEL TIME OK", "", "######### EndOfTest ########"}))
        << w->traceText->getText().text();
    EXPECT_EQ(FXString("1"), w->roundsFinishedField->getText());
    EXPECT_EQ(FXString(""), w->dateTimeErrorsField->getText());
    // The program logs the clock value the date and time round set on meter 1.
    EXPECT_FALSE(wait_for_line("-- meter 1 (94D062D0): clock set to 2006-12-24 18:30:25", 2000).empty()) << output;
    EXPECT_TRUE(boxes.boxes().empty());
}

} // namespace

// The firmware update end to end: the tool's window and its update dialog
// against the simulated Dongle over a pseudo-terminal. The poll runs on its
// own timer; the update's waits are cut short by firing its timer early.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "DongleModel.h"
#include "QuarnelTest.h"
#include "SimPtyServer.h"
#include "UpdateDriver.h"
#include "mbus.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts log entries marked IN; the tests treat these as frames the tool sent to the Dongle.
size_t frames_in(const sim::DongleModel& model)
{
    size_t n = 0;
    for (const auto& e : model.log())
        n += e.direction == sim::DongleModel::Direction::IN;
    return n;
}

bool log_has(const sim::DongleModel& model, const std::string& part)
{
    for (const auto& e : model.log())
        if (e.text.find(part) != std::string::npos)
            return true;
    return false;
}

// Waits until `done` holds, or gives up after `ms` (the test then fails on
// what it finds).
UpdateDriver::Step wait_until(std::function<bool()> done, int ms)
{
    // The deadline lives in a shared_ptr so every copy of the step shares it. It is set on the
    // first call, with the zero time_point as "not yet set", so the limit counts from when the
    // step starts, not from when it is built.
    auto deadline = std::make_shared<Clock::time_point>();
    return [done, ms, deadline](FXDialogBox*) {
        if (*deadline == Clock::time_point())
            *deadline = Clock::now() + std::chrono::milliseconds(ms);
        // Gives up after the deadline too, so a stuck update does not hang the dialog's loop; the
        // test's checks then fail.
        return done() || Clock::now() > *deadline;
    };
}

class UpdateSim : public QuarnelTest {
protected:
    void SetUp() override
    {
        // Starts the frame parser afresh so nothing from an earlier test is mid-frame.
        MBUS_reset_parser();
        model.setFlashMs(100);
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        // Makes COM 3 in the settings directory reach the simulator's pseudo-terminal; the ini
        // line then picks that port.
        ASSERT_TRUE(server.linkComPort(config.settingsDir(), 3, &error)) << error;
        config.writeIni("COM  3;\n");
        w = open_quarnel(PollTimer::Kept);
        ASSERT_TRUE(connect_port(w, "COM  3", 1));
        // Has the driver shorten the update's waits by firing its timer early; the 10 is passed as
        // given.
        driver.hurry(w, 10);
    }
    void TearDown() override
    {
        QuarnelTest::TearDown();
        server.stop();
    }
    std::string image_file(const Bytes& bytes) const
    {
        const std::string path = config.root() + "/firmware.bin";
        // Writes the image byte for byte in binary mode; the same path is overwritten on each
        // call.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::string status() const { return w->updateStatusField->getText().text(); }

    sim::DongleModel model;
    sim::SimPtyServer server{model};
    UpdateDriver driver;
};

TEST_F(UpdateSim, ImageArrivesWholeAndTheDongleRestarts)
{
    // 10000 bytes is about 53 blocks of 192, so the run passes through many acknowledges before
    // flashing.
    const Bytes image = image_of(10000);
    driver.setImagePath(image_file(image));
    std::string statusAtEnd;
    FXuint progressAtEnd = 0;
    driver.addStep(click_step("UPGRADE"));
    driver.addStep(wait_until([this] { return status() == "Update finished!"; }, 30000));
    // The values are taken while the dialog is still open, because closing it ends the update and
    // resets the window's update fields.
    driver.addStep(do_step([&](FXDialogBox* d) {
        statusAtEnd = status();
        progressAtEnd = w->updateProgressBar->getProgress();
        click_button(find_button(d, "CLOSE"));
    }));
    // Opens the dialog modally; the queued steps run inside its loop, and the call returns once
    // CLOSE is clicked.
    press(Quarnel::ID_UPG_GET_FILE);

    EXPECT_EQ("Update finished!", statusAtEnd);
    EXPECT_EQ(100u, progressAtEnd);
    // The simulator must hold the exact image that was written to the file, compared as hex text.
    EXPECT_EQ(hex(image), hex(model.firmwareImage()));
    EXPECT_TRUE(model.firmwareCheckedOut());
    EXPECT_EQ(1, model.firmwareFlashCount());
    EXPECT_TRUE(log_has(model, "restarted with the new firmware"));
    const std::vector<std::string> t = trace_messages(w);
    EXPECT_NE(t.end(), std::find(t.begin(), t.end(), "UPDATE FINISHED !!!"));
    EXPECT_EQ(UPDATE_IDLE, w->updateState);
    EXPECT_EQ(nullptr, w->updateImage);
}

// One way the simulated Dongle stops the update. `state` and `status` are what the window shows
// while stuck, and `keepsPolling` says whether the tool keeps sending until the dialog closes.
struct Stall {
    const char* name;
    sim::FirmwareFaults faults;
    const char* stalledWhen; // the simulator's note once the update is stuck
    int state;
    const char* status;
    bool keepsPolling;
};

// Three faults: the acknowledge of block 3 withheld, block 2 corrupted so the image's CRC check
// fails, and a Dongle that never restarts after flashing.
std::vector<Stall> stalls()
{
    sim::FirmwareFaults withheld;
    withheld.withholdAckOfBlock = 3;
    sim::FirmwareFaults corrupt;
    corrupt.corruptBlock = 2;
    sim::FirmwareFaults gone;
    gone.neverRestart = true;
    return {
        {"acknowledge of block 3 withheld", withheld, "acknowledge of block 3 withheld", UPDATE_BLOCKS,
         "Loading code....", false},
        {"block 2 corrupted, image refused", corrupt, "image refused (CRC differs)", UPDATE_RESTART, "Flashing....",
         false},
        {"Dongle never comes back", gone, "gone after flashing", UPDATE_RESTART, "Dongle restart...", true},
    };
}

TEST_F(UpdateSim, DongleThatStopsAnsweringStallsTheUpdateUntilTheDialogCloses)
{
    // A 2000-byte image is 11 blocks of 192 and one of 80, enough for block 3 to exist.
    driver.setImagePath(image_file(image_of(2000)));
    for (const Stall& s : stalls()) {
        SCOPED_TRACE(s.name);
        // The fixture, model and dialog driver are reused across the cases. The log is cleared so
        // `log_has` and `frames_in` see only this case.
        model.clearLog();
        model.setFirmwareFaults(s.faults);
        size_t framesAtStall = 0;
        size_t framesAtClose = 0;
        int stateAtClose = -1;
        std::string statusAtClose;
        bool timerAtClose = false;
        driver.addStep(click_step("UPGRADE"));
        driver.addStep(wait_until([&] { return log_has(model, s.stalledWhen); }, 10000));
        driver.addStep(do_step([&](FXDialogBox*) { framesAtStall = frames_in(model); }));
        // Long enough for many polls and many hurried timers.
        driver.addStep(wait_until([] { return false; }, 300));
        driver.addStep(do_step([&](FXDialogBox* d) {
            framesAtClose = frames_in(model);
            stateAtClose = w->updateState;
            statusAtClose = status();
            // The update timer still being armed is what keeps restart polls going.
            timerAtClose = test_app()->hasTimeout(w, Quarnel::ID_SW_UPDATE_TIMER);
            click_button(find_button(d, "CLOSE"));
        }));
        press(Quarnel::ID_UPG_GET_FILE);
        // What was on its way when the dialog closed has arrived by then.
        run_for(100);
        // Frames counted after the 100 ms grace must not grow over the next 300 ms.
        const size_t afterClose = frames_in(model);
        run_for(300);

        ASSERT_TRUE(log_has(model, s.stalledWhen));
        // Only the Dongle that never comes back accepted the image before going silent.
        EXPECT_EQ(s.keepsPolling, model.firmwareCheckedOut());
        EXPECT_EQ(s.state, stateAtClose);
        EXPECT_EQ(s.status, statusAtClose);
        // Only a Dongle waiting to restart is polled further; in the other stalls the tool waits
        // for an answer and sends nothing.
        if (s.keepsPolling) {
            EXPECT_GT(framesAtClose, framesAtStall) << "restart polls go on";
            EXPECT_TRUE(timerAtClose);
        } else {
            EXPECT_EQ(framesAtStall, framesAtClose) << "nothing sent while stalled";
            EXPECT_FALSE(timerAtClose);
        }
        EXPECT_EQ(afterClose, frames_in(model)) << "nothing sent after the dialog closed";
        EXPECT_EQ(UPDATE_IDLE, w->updateState);
        EXPECT_EQ(nullptr, w->updateImage);
        EXPECT_FALSE(test_app()->hasTimeout(w, Quarnel::ID_SW_UPDATE_TIMER));
    }
}

} // namespace

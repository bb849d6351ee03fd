// The tool's window connected to COM3, where the simulated Dongle answers
// over a pseudo-terminal.
#pragma once
#include <chrono>

#include "DongleModel.h"
#include "QuarnelTest.h"
#include "SimPtyServer.h"

class SimWindowTest : public QuarnelTest {
protected:
    // With the timer kept, answers arrive as in use; with it stopped, the
    // waits below run the poll themselves. baudItem -1 leaves the list as built.
    // With `service` the settings file holds the service marker.
    explicit SimWindowTest(PollTimer timer = PollTimer::Kept, int baudItem = 1, bool service = false)
        : timer_(timer), baudItem_(baudItem), service_(service)
    {
    }
    // Set up `model` before this runs.
    void SetUp() override;
    void TearDown() override;

    // Runs the poll loop until done() holds; false when `ms` passed first.
    template <typename Done>
    bool run_until(Done done, int ms = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            poll_once();
        }
        return true;
    }
    // Runs the poll until the pending request's answer is in, which the
    // status bar then shows as done.
    void await_answer(int ms);
    // Presses the button and lets the poll loop run until the answer is in.
    void request(FXSelector id, int ms = 4000);

    sim::DongleModel model;
    sim::SimPtyServer server{model};
    ModalRecorder boxes;

private:
    void poll_once();

    PollTimer timer_;
    int baudItem_;
    bool service_;
};

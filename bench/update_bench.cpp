// Time of a whole firmware update: a 65 535-byte image at 115200 Baud into
// the simulated Dongle, set beside the floor that the pacing and the line
// allow. The tool keeps its own pacing (200 ms after each acknowledge, the
// 20 000 ms restart wait); the simulated Dongle takes as long as the line
// would for each message and restarts within the tool's wait.
// Needs a display (scripts/bench runs it under Xvfb). Reports; never fails.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "DongleModel.h"
#include "QuarnelTest.h"
#include "SimPtyServer.h"
#include "UpdateDriver.h"

namespace {

using Clock = std::chrono::steady_clock;

const int kImageSize = 65535;
const int kBaud = 115200;
const int kBitsPerByte = 11; // 8E1 with its start bit
const int kDongleRestartMs = 1000;
const double kAimPercent = 5.0;

double wire_ms(int bytes)
{
    return bytes * kBitsPerByte * 1000.0 / kBaud;
}

} // namespace

int main(int argc, char** argv)
{
    init_test_app(argc, argv);
    TempConfig config;
    sim::DongleModel model;
    model.setLineBaud(kBaud);
    model.setFlashMs(kDongleRestartMs);
    sim::SimPtyServer server(model);
    std::string error;
    if (!server.start(&error) || !server.linkComPort(config.settingsDir(), 3, &error)) {
        std::fprintf(stderr, "update_bench: %s\n", error.c_str());
        return 1;
    }
    config.writeIni("COM  3;\n");
    Quarnel* w = open_quarnel(PollTimer::Kept);
    if (!connect_port(w, "COM  3", 1)) {
        std::fprintf(stderr, "update_bench: could not connect to the simulated Dongle\n");
        return 1;
    }

    std::string image(kImageSize, '\0');
    for (int i = 0; i < kImageSize; i++)
        image[i] = static_cast<char>((i * 7919) >> 3);
    const std::string path = config.root() + "/firmware.bin";
    std::ofstream(path, std::ios::binary) << image;

    UpdateDriver driver(path);
    Clock::time_point loaded;
    Clock::time_point finished;
    driver.addStep(do_step([&](FXDialogBox* d) {
        click_button(find_button(d, "UPGRADE"));
        loaded = Clock::now();
    }));
    driver.addStep(wait_step([&] {
        if (w->updateStatusField->getText() != "Update finished!")
            return false;
        finished = Clock::now();
        return true;
    }));
    driver.addStep(click_step("CLOSE"));
    std::printf("firmware update of %d bytes at %d Baud into the simulated Dongle (running ~2 minutes)...\n",
                kImageSize, kBaud);
    std::fflush(stdout);
    w->handle(w, FXSEL(SEL_COMMAND, Quarnel::ID_UPG_GET_FILE), nullptr);
    const bool whole = model.firmwareCheckedOut() && model.firmwareImage().size() == image.size();
    delete w;
    server.stop();
    if (finished == Clock::time_point() || !whole) {
        std::printf("the update did not finish with the image checked out\n");
        return 1;
    }

    const int fullBlocks = kImageSize / 192;
    const int lastBytes = kImageSize % 192;
    const int blocks = fullBlocks + (lastBytes ? 1 : 0);
    const double fullWire = wire_ms(192 + 14);
    const double lastWire = lastBytes ? wire_ms(lastBytes + 14) : 0.0;
    const double restartWaitMs = 20000.0;
    const double floorMs = blocks * 200.0 + fullBlocks * fullWire + lastWire + restartWaitMs;
    const double measuredMs = std::chrono::duration<double, std::milli>(finished - loaded).count();
    const double overPercent = (measuredMs / floorMs - 1.0) * 100.0;

    std::printf("blocks: %d (%d x 192 bytes + %d bytes); on the wire a full block takes %.2f ms (206 bytes), "
                "the last %.2f ms (%d bytes)\n",
                blocks, fullBlocks, lastBytes, fullWire, lastWire, lastBytes + 14);
    std::printf("floor: %d x (200 ms + block wire time) + restart wait %.0f ms = %.2f s\n", blocks, restartWaitMs,
                floorMs / 1000.0);
    std::printf("measured (image loaded to \"Update finished!\"): %.2f s, %+.2f %% over the floor   "
                "aim within %.0f %%   %s\n",
                measuredMs / 1000.0, overPercent, kAimPercent, overPercent <= kAimPercent ? "ok" : "ABOVE AIM");
    // The acknowledge of a block is read by the next run of the 100 ms poll,
    // and the next block follows 200 ms after that run: a block every 300 ms
    // whatever the line, which the floor above leaves out.
    const double pollFloorMs = blocks * 300.0 + restartWaitMs;
    std::printf("with the 100 ms poll: %d x 300 ms + restart wait = %.2f s; measured %+.2f %% over that\n", blocks,
                pollFloorMs / 1000.0, (measuredMs / pollFloorMs - 1.0) * 100.0);
    return 0;
}

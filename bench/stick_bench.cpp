// The radio stick's telegram log: forwarded telegrams handled per second by
// the stick's poll path (frames walked, line built and logged), and the rate
// the simulated stick can forward end to end, over a pseudo-terminal, with no
// telegram lost while the tool reads 256 bytes per 100 ms run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "AimReporter.h"
#include "DongleWireless.h"
#include "FakeUsbBus.h"
#include "QuarnelTest.h"
#include "SimPtyServer.h"
#include "StickModel.h"
#include "TempConfig.h"
#include "mbus.h"

namespace {

const char kSerial[] = "KT000200";

// A window in service mode with telegram logging on.
class Window {
public:
    explicit Window(PollTimer timer)
    {
        config_.writeIni(std::string("COM  3;\n") + QUARNEL_SERVICE_MARKER + "\n");
        w = open_quarnel(timer);
    }
    ~Window()
    {
        delete w;
        close_Dongle();
    }

    TempConfig config_;
    Quarnel* w = nullptr;
};

size_t count_lines(Quarnel* w)
{
    size_t n = 0;
    for (const std::string& m : trace_messages(w))
        if (m.rfind("ID ", 0) == 0)
            n++;
    return n;
}

// One read's worth of telegrams, as the simulated stick sends them: the
// meters it overhears in turn, whole frames only.
std::vector<uint8_t> one_read(size_t* telegrams)
{
    sim::StickModel stick;
    std::vector<sim::OverheardMeter> meters = {
        {{0x622A, 0x94D062D0u, 0x07, 0x03}, 0xF4, 0x44, false},
        {{0x2324, 0x12345678u, 0x2B, 0x07}, 0xE8, 0x46, false},
        {{0x1596, 0x00715533u, 0x30, 0x07}, 0x90, 0x44, true},
    };
    std::vector<uint8_t> read;
    *telegrams = 0;
    for (unsigned long k = 0;; k++) {
        const sim::Bytes f = stick.forwardedTelegram(meters[k % meters.size()], k);
        if (read.size() + f.size() > POLL_READ_SIZE)
            break;
        read.insert(read.end(), f.begin(), f.end());
        ++*telegrams;
    }
    return read;
}

void BM_ForwardedTelegramLines(benchmark::State& state)
{
    Window win(PollTimer::Stopped);
    Quarnel* w = win.w;
    w->wiredMode = 0;
    w->loggingActive = 1;
    size_t perRead = 0;
    const std::vector<uint8_t> read = one_read(&perRead);
    MBUS_reset_parser();
    w->walkFrames(read.data(), static_cast<long>(read.size()), &Quarnel::reactStick);
    if (count_lines(w) != perRead) {
        state.SkipWithError("the telegrams did not give their lines");
        return;
    }
    unsigned runs = 0;
    for (auto _ : state) {
        w->walkFrames(read.data(), static_cast<long>(read.size()), &Quarnel::reactStick);
        // Handed to the widget, and the X events that brings handled, as the
        // idle moment after each run does.
        w->traceText->flush();
        test_app()->runWhileEvents();
        // Emptied inside the timing: a long burst would only measure a growing text.
        if (++runs % 64 == 0)
            w->onCmdrs232INClear(nullptr, 0, nullptr);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * perRead));
    w->loggingActive = 0;
    w->wiredMode = 1;
}
BENCHMARK(BM_ForwardedTelegramLines);

bool lines_per_second(const benchmark::BenchmarkReporter::Run& run, double* figure)
{
    auto rate = run.counters.find("items_per_second");
    if (rate == run.counters.end())
        return false;
    *figure = rate->second.value;
    return true;
}

std::string lines_line(const Aim& aim, double figure)
{
    char line[160];
    std::snprintf(line, sizeof line, "%-34s %10.0f lines/s   aim > %.0f lines/s   %s\n", aim.what, figure, aim.value,
                  figure > aim.value ? "ok" : "BELOW AIM");
    return line;
}

struct RateResult {
    double bytesPerSecond;
    unsigned long forwarded;
    size_t logged;
    double readPerSecond; // bytes of telegrams logged per second while the stick forwarded
};

// Runs the event loop as the program does, for `ms`.
void run_loop_for(int ms)
{
    run_loop_until([] { return false; }, ms);
}

// The stick forwards at `bytesPerSecond` for `seconds` while the tool runs
// its own 100 ms poll; then the stick stops sending and what is on its way
// drains, still logged.
RateResult forward_at(double bytesPerSecond, int seconds)
{
    Window win(PollTimer::Kept);
    Quarnel* w = win.w;
    sim::StickModel stick;
    sim::SimPtyServer server{stick};
    std::string error;
    if (!server.start(&error) || !server.linkStick(win.config_.settingsDir(), kSerial, &error)) {
        std::fprintf(stderr, "stick_bench: %s\n", error.c_str());
        return {bytesPerSecond, 0, 0, 0.0};
    }
    const sim::OverheardMeter meter{{0x622A, 0x94D062D0u, 0x07, 0x03}, 0xF4, 0x44, false};
    const size_t telegramSize = stick.forwardedTelegram(meter, 0).size();
    stick.setOverheardMeters({meter});
    stick.setLogRate(bytesPerSecond / static_cast<double>(telegramSize));

    ModalRecorder boxes;
    w->handle(w, FXSEL(SEL_COMMAND, Quarnel::ID_SEL_WIRELESS), nullptr);
    // Past the poll's first run, a second after the window was made.
    run_loop_for(POLL_FIRST_MS + 200);
    w->onCmdrs232INClear(nullptr, 0, nullptr);
    w->handle(w, FXSEL(SEL_COMMAND, Quarnel::ID_LOG_START), nullptr);
    size_t logged = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        run_loop_for(250);
        logged += count_lines(w);
        w->onCmdrs232INClear(nullptr, 0, nullptr);
    }
    const double readPerSecond = static_cast<double>(logged * telegramSize) / seconds;
    stick.setLogRate(0.0);
    for (int quiet = 0, i = 0; quiet < 3 && i < 200; i++) {
        run_loop_for(150);
        const size_t more = count_lines(w);
        logged += more;
        quiet = more ? 0 : quiet + 1;
        w->onCmdrs232INClear(nullptr, 0, nullptr);
    }
    const unsigned long forwarded = stick.forwarded();
    w->handle(w, FXSEL(SEL_COMMAND, Quarnel::ID_LOG_STOP), nullptr);
    w->handle(w, FXSEL(SEL_COMMAND, Quarnel::ID_SEL_WIRED), nullptr);
    server.stop();
    return {bytesPerSecond, forwarded, logged, readPerSecond};
}

void end_to_end()
{
    std::printf("\n=== end to end: simulated stick -> pseudo-terminal -> poll (256 bytes per 100 ms run) ===\n");
    const double budget = POLL_READ_SIZE * 1000.0 / POLL_PERIOD_MS;
    double lossless = 0.0;
    bool lossSeen = false;
    for (double rate : {1024.0, 2048.0, 2560.0, 3072.0, 4096.0, 8192.0, 16384.0}) {
        const RateResult r = forward_at(rate, 4);
        const long lost = static_cast<long>(r.forwarded) - static_cast<long>(r.logged);
        std::printf("stick asked to forward %6.0f bytes/s: %5lu telegrams sent, %5zu logged, %5ld lost; the tool "
                    "took %4.0f bytes/s meanwhile\n",
                    r.bytesPerSecond, r.forwarded, r.logged, lost, r.readPerSecond);
        if (lost != 0 || r.forwarded == 0)
            lossSeen = true;
        else if (!lossSeen)
            lossless = rate;
    }
    std::printf("no telegram lost up to %.0f bytes/s asked (4 s each; above the budget the full pseudo-terminal holds "
                "the stick back)   aim: none lost up to the link budget of %.0f bytes/s   %s\n",
                lossless, budget, lossless >= budget ? "ok" : "BELOW AIM");
}

} // namespace

int main(int argc, char** argv)
{
    FakeUsbBus usb; // no USB sticks: only the simulated one
    const int rc = run_benchmarks(argc, argv, {{"BM_ForwardedTelegramLines", "forwarded telegrams, path 3", 20000.0}},
                                  lines_per_second, lines_line);
    end_to_end();
    return rc;
}

// CPU cost of the poll loop's runs on the wired link, over a pseudo-terminal:
// the idle run that fires ten times a second for the life of the program, and
// the runs that take in, trace and dispatch the longest frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "FoxTest.h"
#include "Frames.h"
#include "PtyPair.h"
#include "Quarnel.h"
#include "TempConfig.h"

namespace {

// The window connected to COM3 on a pseudo-terminal at 115200 Baud, with
// the periodic timer stopped so only the benchmark runs the poll.
class ConnectedWindow {
public:
    ConnectedWindow()
    {
        config_.mapComPort(3, pty_.slavePath());
        config_.writeIni("COM  3;\n");
        w = new Quarnel(test_app());
        test_app()->removeTimeout(w, Quarnel::ID_TIMER);
        w->create();
        pump_events();
        w->comPortList->setCurrentItem(w->comPortList->findItem("COM  3"));
        w->baudRateList->setCurrentItem(1);
        w->handle(w, FXSEL(SEL_COMMAND, Quarnel::ID_CONNECT), nullptr);
        if (!w->serialConnected)
            throw std::runtime_error("could not connect to the pseudo-terminal");
        probe_ = open(pty_.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        w->onCmdrs232INClear(nullptr, 0, nullptr);
    }
    ~ConnectedWindow()
    {
        if (probe_ >= 0)
            close(probe_);
        delete w;
    }

    void tick()
    {
        w->onTimer(nullptr, 0, nullptr);
        test_app()->removeTimeout(w, Quarnel::ID_TIMER);
    }

    // The peer sends; returns once all bytes wait on the tool's side.
    bool send(const std::vector<uint8_t>& bytes)
    {
        if (!pty_.writeToTool(bytes))
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        int waiting = 0;
        while (ioctl(probe_, FIONREAD, &waiting) == 0 && waiting < static_cast<int>(bytes.size())) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    Quarnel* w = nullptr;

private:
    TempConfig config_;
    PtyPair pty_;
    ModalRecorder boxes_; // a box would otherwise wait for a click forever
    int probe_ = -1;
};


void BM_IdleTick(benchmark::State& state)
{
    ConnectedWindow link;
    for (auto _ : state)
        link.tick();
}
BENCHMARK(BM_IdleTick)->Unit(benchmark::kMicrosecond);

// One run reads at most 256 bytes, so the frame takes two runs; both are
// timed, and so is handing the trace lines to the text widget.
void BM_LongestFrameTicks(benchmark::State& state)
{
    ConnectedWindow link;
    const std::vector<uint8_t> frame = longest_long_frame();
    for (auto _ : state) {
        state.PauseTiming();
        link.w->onCmdrs232INClear(nullptr, 0, nullptr);
        if (!link.send(frame)) {
            state.SkipWithError("the frame did not reach the tool");
            break;
        }
        state.ResumeTiming();
        link.tick();
        link.tick();
        link.w->traceText->flush();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}
BENCHMARK(BM_LongestFrameTicks)->Unit(benchmark::kMicrosecond);

struct Aim {
    const char* benchmark;
    const char* what;
    double microseconds;
};
const Aim aims[] = {
    {"BM_IdleTick", "idle poll run", 20.0},
    {"BM_LongestFrameTicks", "runs taking in a 261-byte frame", 1000.0},
};

// The console report, then each figure beside its aim. Reports only: a
// missed aim is printed, not failed.
class AimReporter : public benchmark::ConsoleReporter {
public:
    AimReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            cpuMicroseconds_[run.run_name.function_name] =
                run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        out << "\n";
        for (const Aim& aim : aims) {
            auto found = cpuMicroseconds_.find(aim.benchmark);
            if (found == cpuMicroseconds_.end())
                continue;
            char line[160];
            std::snprintf(line, sizeof line, "%-34s %10.2f us CPU   aim < %.0f us   %s\n", aim.what, found->second,
                          aim.microseconds, found->second < aim.microseconds ? "ok" : "ABOVE AIM");
            out << line;
        }
        out.flush();
    }

private:
    std::map<std::string, double> cpuMicroseconds_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    init_test_app(argc, argv);
    AimReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

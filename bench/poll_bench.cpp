// CPU cost of the poll loop's runs on the wired link, over a pseudo-terminal:
// the idle run that fires ten times a second for the life of the program, and
// the runs that take in, trace and dispatch the longest frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "AimReporter.h"
#include "Frames.h"
#include "PtyPair.h"
#include "QuarnelTest.h"
#include "TempConfig.h"
#include "mbus.h"

namespace {

// The window connected to COM3 on a pseudo-terminal (at 115200 Baud unless
// told), with the periodic timer stopped so only the benchmark runs the poll.
class ConnectedWindow {
public:
    explicit ConnectedWindow(bool slow = false)
    {
        config_.mapComPort(3, pty_.slavePath());
        config_.writeIni("COM  3;\n");
        w = open_quarnel(PollTimer::Stopped);
        if (!connect_port(w, "COM  3", slow ? 0 : 1))
            throw std::runtime_error("could not connect to the pseudo-terminal");
        w->onCmdrs232INClear(nullptr, 0, nullptr);
    }
    ~ConnectedWindow() { delete w; }

    void tick() { poll_tick(w); }

    // The peer sends; returns once all bytes wait on the tool's side.
    bool send(const std::vector<uint8_t>& bytes) { return pty_.sendToTool(bytes); }
    PtyPair& peer() { return pty_; }

    Quarnel* w = nullptr;

private:
    TempConfig config_;
    PtyPair pty_;
    ModalRecorder boxes_; // a box would otherwise wait for a click forever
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

long long bench_clock_now = 0;
long long bench_clock()
{
    return bench_clock_now;
}

// The worst the frame walk meets: a false long-frame header that holds 260
// bytes of 0x68 waiting for a 261st, then a full read of 0x68. The read
// breaks the false frame, and each 0x68 behind its start begins another
// false frame that takes up to 110 bytes before it breaks in turn; the last
// is still held when the read is done, and the run that finds the line
// silent gives it and the false starts inside it up one by one. Or a
// request is sent while it is held, and the answer must not wait behind it.
class HeldFalseFrame {
public:
    // RSP_UD as a short frame: the link answers it with nothing.
    const Bytes kAnswer = {0x10, 0x08, 0xFB, 0x03, 0x16};

    explicit HeldFalseFrame(ConnectedWindow& link) : link_(link) { link_.w->linkClock = bench_clock; }

    // The false frame, `count` bytes of it, held over as many reads as it
    // takes.
    bool hold(size_t count = 260)
    {
        MBUS_reset_parser();
        const std::vector<uint8_t> held = cat({0x68, 0xFF, 0xFF, 0x68}, Bytes(count - 4, 0x68));
        for (size_t at = 0; at < held.size(); at += POLL_READ_SIZE) {
            if (!link_.send(slice(held, at, std::min(held.size(), at + POLL_READ_SIZE))))
                return false;
            link_.tick();
        }
        return MBUS_parser_message_pointer == held.size();
    }
    bool sendFullRead() { return link_.send(Bytes(POLL_READ_SIZE, 0x68)); }
    // The tool sends a request while the false frame is held, and the peer
    // answers with a short frame. The answer ends two bytes short of the
    // false frame's stop byte, so the false frame would take it in and
    // hold it until the line falls silent: instead, the false frame is
    // given up and read again, each false start inside it in turn, and the
    // answer handled.
    bool requestAndAnswer()
    {
        if (!hold(MBUS_MAX_FRAME_COUNT - kAnswer.size() - 2))
            return false;
        static const uint8_t request[] = {0x10, 0x5B, 0xFB, 0x56, 0x16};
        link_.w->COMwrite(request, sizeof request);
        link_.peer().readFromToolAtMost(sizeof request);
        link_.w->onCmdrs232INClear(nullptr, 0, nullptr);
        return link_.send(kAnswer);
    }
    // Whether the answer was traced in the run that read it.
    bool answerTaken() const { return link_.w->traceText->getText().find("Rx: 10 08 FB 03 16 ") >= 0; }
    void readRun() { link_.tick(); }
    void silentRun()
    {
        bench_clock_now += LINE_SILENCE_MS;
        link_.tick();
    }

private:
    ConnectedWindow& link_;
};

enum class WalkRun { FULL_READ, SILENT, ANSWER_AFTER_SEND };

// Each round times one of its runs: the full read, the silent run that
// follows it, or the read of an answer to a request sent while the false
// frame was held.
void time_walk_run(benchmark::State& state, WalkRun run)
{
    ConnectedWindow link;
    HeldFalseFrame walk(link);
    for (auto _ : state) {
        state.PauseTiming();
        const bool sent = run == WalkRun::ANSWER_AFTER_SEND ? walk.requestAndAnswer()
                                                            : walk.hold() && walk.sendFullRead();
        if (!sent) {
            state.SkipWithError("the bytes did not reach the tool");
            break;
        }
        if (run == WalkRun::SILENT) {
            walk.readRun();
            if (MBUS_parser_state != MBUS_PARSER_LONG) {
                state.SkipWithError("no false frame held after the read");
                break;
            }
            state.ResumeTiming();
            walk.silentRun();
        } else {
            state.ResumeTiming();
            walk.readRun();
            state.PauseTiming();
            if (run == WalkRun::ANSWER_AFTER_SEND && !walk.answerTaken()) {
                state.SkipWithError("the answer was not taken in the run that read it");
                break;
            }
            walk.silentRun();
            state.ResumeTiming();
        }
    }
}

void BM_WalkFullReadBehindAHeldFalseFrame(benchmark::State& state)
{
    time_walk_run(state, WalkRun::FULL_READ);
}
BENCHMARK(BM_WalkFullReadBehindAHeldFalseFrame)->Unit(benchmark::kMicrosecond);

void BM_WalkSilenceEndsTheHeldFrame(benchmark::State& state)
{
    time_walk_run(state, WalkRun::SILENT);
}
BENCHMARK(BM_WalkSilenceEndsTheHeldFrame)->Unit(benchmark::kMicrosecond);

void BM_WalkAnswerAfterASendBehindAHeldFalseFrame(benchmark::State& state)
{
    time_walk_run(state, WalkRun::ANSWER_AFTER_SEND);
}
BENCHMARK(BM_WalkAnswerAfterASendBehindAHeldFalseFrame)->Unit(benchmark::kMicrosecond);

bool cpu_microseconds(const benchmark::BenchmarkReporter::Run& run, double* figure)
{
    *figure = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6;
    return true;
}

std::string cpu_line(const Aim& aim, double figure)
{
    char line[160];
    std::snprintf(line, sizeof line, "%-34s %10.2f us CPU   aim < %.0f us   %s\n", aim.what, figure, aim.value,
                  figure < aim.value ? "ok" : "ABOVE AIM");
    return line;
}

// What a flooding peer received, taken apart: whole telegrams, telegrams
// cut short, and whether the request the user made meanwhile came whole.
struct FloodReceived {
    int whole = 0;
    int cut = 0;
    int stray = 0;
    bool requestWhole = false;
};

FloodReceived take_apart(const Bytes& stream, const Bytes& request)
{
    const size_t telegramSize = 71;
    const Bytes telegramStart = {0x68, telegramSize - 6, telegramSize - 6, 0x68};
    FloodReceived got;
    size_t at = 0;
    while (at < stream.size()) {
        if (!request.empty() && slice(stream, at, at + request.size()) == request) {
            got.requestWhole = true;
            at += request.size();
        } else if (slice(stream, at, at + 4) == telegramStart) {
            if (well_formed(slice(stream, at, at + telegramSize))) {
                got.whole++;
                at += telegramSize;
            } else {
                got.cut++;
                at += 4;
            }
        } else {
            got.stray++;
            at++;
        }
    }
    return got;
}

// A peer on a 2400 Baud line that writes 51 REQ_UD2 before each run, 100 ms
// apart as the poll runs, and reads `readRate` bytes a second of the
// answers (0: none). Halfway the user asks for the statistics. The longest
// run (wall time), and what the peer got.
void flood_report(int readRate, int runs)
{
    ConnectedWindow link(true);
    const std::vector<uint8_t> request = {0x10, 0x5B, 0x01, 0x5C, 0x16};
    const Bytes flood = repeated_within(request, POLL_READ_SIZE);
    double longest = 0;
    Bytes stream;
    Bytes asked;
    const auto begin = std::chrono::steady_clock::now();
    for (int run = 0; run < runs; run++) {
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(POLL_PERIOD_MS * run));
        if (!link.send(flood))
            break;
        const auto start = std::chrono::steady_clock::now();
        link.tick();
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        longest = std::max(longest, ms);
        if (run == runs / 2) {
            link.w->onCmdrs232INClear(nullptr, 0, nullptr);
            link.w->handle(link.w, FXSEL(SEL_COMMAND, Quarnel::ID_STATS), nullptr);
            const std::string traced = link.w->traceText->getText().text();
            const size_t tx = traced.find("Tx: ");
            if (tx != std::string::npos)
                asked = from_hex(traced.substr(tx + 4, traced.find('\n', tx) - tx - 5));
        }
        link.w->onCmdrs232INClear(nullptr, 0, nullptr);
        stream = cat(stream, link.peer().readFromToolAtMost(static_cast<size_t>(readRate) * POLL_PERIOD_MS / 1000));
    }
    stream = cat(stream, link.peer().readFromTool(1000));
    const FloodReceived got = take_apart(stream, asked);
    const int requests = runs * static_cast<int>(flood.size() / request.size());
    std::printf("REQ_UD2 flood at 2400 Baud, peer reading %4d bytes/s: longest run %5.1f ms (aim <= 250), "
                "%d of %d answered, %d cut (aim 0), %d stray bytes, request made meanwhile %s   %s\n",
                readRate, longest, got.whole, requests, got.cut, got.stray,
                got.requestWhole ? "written whole" : "NOT WRITTEN WHOLE",
                longest <= 250 && got.cut == 0 && got.stray == 0 && got.requestWhole ? "ok" : "ABOVE AIM");
}

} // namespace

int main(int argc, char** argv)
{
    run_benchmarks(argc, argv,
                   {{"BM_IdleTick", "idle poll run", 20.0},
                    {"BM_LongestFrameTicks", "runs taking in a 261-byte frame", 1000.0},
                    {"BM_WalkFullReadBehindAHeldFalseFrame", "walk: full read behind held frame", 1000.0},
                    {"BM_WalkSilenceEndsTheHeldFrame", "walk: silence ends the held frame", 1000.0},
                    {"BM_WalkAnswerAfterASendBehindAHeldFalseFrame", "walk: answer after a send, frame held", 1000.0}},
                   cpu_microseconds, cpu_line);
    for (int readRate : {0, 240, 2000})
        flood_report(readRate, 40);
    return 0;
}

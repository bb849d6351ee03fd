// Frames per second through the answer dispatcher: the longest meter
// telegram (261 bytes) with its record line built and logged, plain and in
// encryption mode 4.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "FoxTest.h"
#include "Quarnel.h"
#include "TI_aes.h"
#include "TempConfig.h"
#include "mbus.h"

namespace {

const uint8_t kKey[16] = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6,
                          0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
const char* const kKeyText = "2b7e151628aed2a6abf7158809cf4f3c";

// L = 255: the long header, then records to the end (224 bytes of them
// encrypted when `encrypted`), checksum and stop byte.
std::vector<uint8_t> meter_telegram(bool encrypted)
{
    std::vector<uint8_t> f = {0x68, 0xFF, 0xFF, 0x68, 0x08, 0x01, 0x72, 0x78, 0x56, 0x34, 0x12,
                              0x24, 0x23, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00};
    const std::vector<std::vector<uint8_t>> records = {
        {0x0C, 0x13, 0x27, 0x04, 0x85, 0x02},       {0x04, 0x6D, 0x32, 0x37, 0x1F, 0x15},
        {0x4C, 0x13, 0x19, 0x54, 0x44, 0x01},       {0x42, 0x6C, 0xFF, 0x0C},
        {0x89, 0x40, 0xFD, 0x1A, 0x02},             {0x0C, 0x93, 0x3A, 0x34, 0x12, 0x00, 0x00},
        {0x04, 0x15, 0xD2, 0x04, 0x00, 0x00},       {0x01, 0xFD, 0x67, 0x07},
        {0x02, 0xFD, 0x17, 0x00, 0x00},             {0x0B, 0x3B, 0x27, 0x01, 0x00},
    };
    for (size_t i = 0; f.size() < 4 + 255; i++) {
        for (uint8_t b : records[i % records.size()])
            if (f.size() < 4 + 255)
                f.push_back(b);
    }
    if (encrypted) {
        f[17] = 224;
        f[18] = 0x04;
        uint8_t schedule[AES_KEY_SCHEDULE_SIZE];
        TI_aes_expand_key(kKey, schedule);
        uint8_t chain[16] = {};
        for (size_t at = 19; at < 19 + 224; at += 16) {
            for (int i = 0; i < 16; i++)
                f[at + i] ^= chain[i];
            TI_aes_encr(&f[at], schedule);
            std::memcpy(chain, &f[at], 16);
        }
    }
    uint8_t sum = 0;
    for (size_t i = 4; i < f.size(); i++)
        sum = static_cast<uint8_t>(sum + f[i]);
    f.push_back(sum);
    f.push_back(0x16);
    return f;
}

class Window {
public:
    Window()
    {
        w = new Quarnel(test_app());
        test_app()->removeTimeout(w, Quarnel::ID_TIMER);
        w->create();
        w->meterMbusAddress[0]->setText("1");
        w->meterKey[0]->setText(kKeyText);
    }
    ~Window() { delete w; }

    // Into the frame buffer as the parser leaves it.
    bool load(const std::vector<uint8_t>& frame)
    {
        MBUS_reset_parser();
        MBUS_parse_result r = MBUS_IN_PROGRESS;
        for (uint8_t b : frame)
            r = MBUS_parse_byte(b);
        return r == MBUS_LONG_FRAME_OK;
    }

    Quarnel* w = nullptr;

private:
    TempConfig config_;
};

// The trace is emptied every 256 frames (inside the timing): a burst this
// long would otherwise only measure a growing string.
void BM_PlainTelegram(benchmark::State& state)
{
    Window win;
    const std::vector<uint8_t> frame = meter_telegram(false);
    if (!win.load(frame)) {
        state.SkipWithError("the telegram did not parse");
        return;
    }
    unsigned count = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(win.w->handleReceivedMBUSmessage());
        if (++count % 256 == 0)
            win.w->onCmdrs232INClear(nullptr, 0, nullptr);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PlainTelegram);

// Decryption works in place, so each frame is put back first.
void BM_EncryptedTelegram(benchmark::State& state)
{
    Window win;
    const std::vector<uint8_t> frame = meter_telegram(true);
    if (!win.load(frame)) {
        state.SkipWithError("the telegram did not parse");
        return;
    }
    unsigned count = 0;
    for (auto _ : state) {
        std::memcpy(MBUS_message, frame.data(), frame.size());
        benchmark::DoNotOptimize(win.w->handleReceivedMBUSmessage());
        if (++count % 256 == 0)
            win.w->onCmdrs232INClear(nullptr, 0, nullptr);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_EncryptedTelegram);

struct Aim {
    const char* benchmark;
    const char* what;
    double framesPerSecond;
};
const Aim aims[] = {
    {"BM_PlainTelegram", "261-byte meter telegram", 20000.0},
    {"BM_EncryptedTelegram", "261-byte telegram, mode 4", 20000.0},
};

// The console report, then each figure beside its aim; a missed aim is
// printed, not failed.
class AimReporter : public benchmark::ConsoleReporter {
public:
    AimReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end())
                framesPerSecond_[run.run_name.function_name] = rate->second.value;
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::ostream& out = GetOutputStream();
        out << "\n";
        for (const Aim& aim : aims) {
            auto found = framesPerSecond_.find(aim.benchmark);
            if (found == framesPerSecond_.end())
                continue;
            char line[160];
            std::snprintf(line, sizeof line, "%-28s %10.0f frames/s   aim > %.0f frames/s   %s\n", aim.what,
                          found->second, aim.framesPerSecond,
                          found->second > aim.framesPerSecond ? "ok" : "BELOW AIM");
            out << line;
        }
        out.flush();
    }

private:
    std::map<std::string, double> framesPerSecond_;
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

// Frames per second through the answer dispatcher: the longest meter
// telegram (261 bytes) with its record line built and logged, plain and in
// encryption mode 4.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AimReporter.h"
#include "Frames.h"
#include "QuarnelTest.h"
#include "TempConfig.h"
#include "mbus.h"

namespace {

const Bytes kKey = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6, 0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
const char* const kKeyText = "2b7e151628aed2a6abf7158809cf4f3c";

// L = 255: the long header, then records to the end (224 bytes of them
// encrypted when `encrypted`), checksum and stop byte.
Bytes meter_telegram(bool encrypted)
{
    // From frame byte 6 on: CI, ID, manufacturer, version, medium, access, status, configuration.
    Bytes data = {0x72, 0x78, 0x56, 0x34, 0x12, 0x24, 0x23, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00};
    const std::vector<Bytes> records = {
        {0x0C, 0x13, 0x27, 0x04, 0x85, 0x02},       {0x04, 0x6D, 0x32, 0x37, 0x1F, 0x15},
        {0x4C, 0x13, 0x19, 0x54, 0x44, 0x01},       {0x42, 0x6C, 0xFF, 0x0C},
        {0x89, 0x40, 0xFD, 0x1A, 0x02},             {0x0C, 0x93, 0x3A, 0x34, 0x12, 0x00, 0x00},
        {0x04, 0x15, 0xD2, 0x04, 0x00, 0x00},       {0x01, 0xFD, 0x67, 0x07},
        {0x02, 0xFD, 0x17, 0x00, 0x00},             {0x0B, 0x3B, 0x27, 0x01, 0x00},
    };
    for (size_t i = 0; data.size() < 255 - 2; i++) {
        for (uint8_t b : records[i % records.size()])
            if (data.size() < 255 - 2)
                data.push_back(b);
    }
    if (encrypted) {
        data[11] = 224;
        data[12] = 0x04;
        const Bytes cipher = cbc_encrypt(kKey, slice(data, 13, 13 + 224));
        std::copy(cipher.begin(), cipher.end(), data.begin() + 13);
    }
    return long_frame(0x08, 0x01, data);
}

class Window {
public:
    Window()
    {
        w = open_quarnel(PollTimer::Stopped);
        w->meterMbusAddress[0]->setText("1");
        w->meterKey[0]->setText(kKeyText);
    }
    ~Window() { delete w; }

    Quarnel* w = nullptr;

private:
    TempConfig config_;
};

// The trace is emptied every 256 frames (inside the timing): a burst this
// long would otherwise only measure a growing string. Decryption works in
// place, so an encrypted frame is put back first.
void run_telegrams(benchmark::State& state, bool encrypted)
{
    Window win;
    const Bytes frame = meter_telegram(encrypted);
    if (!parse_long_frame(frame)) {
        state.SkipWithError("the telegram did not parse");
        return;
    }
    unsigned count = 0;
    for (auto _ : state) {
        if (encrypted)
            std::memcpy(MBUS_message, frame.data(), frame.size());
        benchmark::DoNotOptimize(win.w->handleReceivedMBUSmessage());
        if (++count % 256 == 0)
            win.w->onCmdrs232INClear(nullptr, 0, nullptr);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_PlainTelegram(benchmark::State& state)
{
    run_telegrams(state, false);
}
BENCHMARK(BM_PlainTelegram);

void BM_EncryptedTelegram(benchmark::State& state)
{
    run_telegrams(state, true);
}
BENCHMARK(BM_EncryptedTelegram);

bool frames_per_second(const benchmark::BenchmarkReporter::Run& run, double* figure)
{
    auto rate = run.counters.find("items_per_second");
    if (rate == run.counters.end())
        return false;
    *figure = rate->second.value;
    return true;
}

std::string frames_line(const Aim& aim, double figure)
{
    char line[160];
    std::snprintf(line, sizeof line, "%-28s %10.0f frames/s   aim > %.0f frames/s   %s\n", aim.what, figure, aim.value,
                  figure > aim.value ? "ok" : "BELOW AIM");
    return line;
}

} // namespace

int main(int argc, char** argv)
{
    return run_benchmarks(argc, argv,
                          {{"BM_PlainTelegram", "261-byte meter telegram", 20000.0},
                           {"BM_EncryptedTelegram", "261-byte telegram, mode 4", 20000.0}},
                          frames_per_second, frames_line);
}

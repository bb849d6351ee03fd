// Seeded random streams of what a radio stick sends (scan and version
// answers, forwarded telegrams, error codes, acknowledges, noise, mutated and
// cut frames) in random chunks through the stick's poll path of a real
// window, with telegram logging on and off. A crash or a sanitizer report
// fails the run; so does a trace line past its bound, a version line without
// its end, or an answer that leaves a request other than a search pending.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "FoxTest.h"
#include "Quarnel.h"
#include "TempConfig.h"
#include "mbus.h"

namespace {

using Bytes = std::vector<uint8_t>;

void long_frame(const Bytes& body, Bytes& out)
{
    const uint8_t l = static_cast<uint8_t>(body.size());
    out.insert(out.end(), {0x68, l, l, 0x68});
    out.insert(out.end(), body.begin(), body.end());
    uint8_t sum = 0;
    for (uint8_t b : body)
        sum = static_cast<uint8_t>(sum + b);
    out.push_back(sum);
    out.push_back(0x16);
}

class StickStream {
public:
    explicit StickStream(uint32_t seed) : rng_(seed) {}

    uint32_t below(uint32_t n) { return n ? static_cast<uint32_t>(rng_() % n) : 0; }
    bool chance(uint32_t inThousand) { return below(1000) < inThousand; }
    uint8_t byte() { return static_cast<uint8_t>(rng_()); }

    // One thing the stick sends, appended to `out`.
    void next(Bytes& out)
    {
        Bytes body = {0x08, 0xFB, 0x72};
        const uint32_t kind = below(10);
        if (kind == 0) {
            out.push_back(0xE5);
            return;
        }
        if (kind == 1) {
            for (uint32_t k = 1 + below(12); k > 0; k--)
                out.push_back(chance(300) ? 0x00 : byte());
            return;
        }
        if (kind <= 5) { // a forwarded telegram, up to the longest frame
            for (int i = 0; i < 8; i++)
                body.push_back(byte());
            body.insert(body.end(), {0x00, 0x00, 0x00, 0x00, 0x0F, 0x16, byte(), byte(), byte(), byte(), byte()});
            if (chance(200))
                body.insert(body.end(), {0x54, 0x3D});
            for (uint32_t k = chance(100) ? 255 : below(40); k > 0 && body.size() < 255; k--)
                body.push_back(byte());
        } else {
            for (int i = 0; i < 8; i++)
                body.push_back(i == 7 ? 0x0E : byte());
            body.insert(body.end(), {0x00, 0x00, 0x00, 0x00, 0x0F});
            static const uint8_t codes[] = {0x90, 0x90, 0x93, 0x93, 0x16, 0x0A, 0xA0, 0xA3, 0xA6, 0x77};
            const uint8_t code = codes[below(sizeof codes)];
            // Error codes open a box each: let few through.
            body.push_back(code >= 0xA0 && code <= 0xA6 && !chance(10) ? 0x90 : code);
            const uint32_t n = body.back() == 0x90 ? (chance(900) ? 8 : below(8)) : below(40);
            for (uint32_t k = 0; k < n; k++)
                body.push_back(body.back() == 0x93 && chance(100) ? 0 : byte());
            if (body[16] == 0x93)
                for (size_t k = 17; k < body.size(); k++)
                    body[k] = static_cast<uint8_t>('0' + below(10));
        }
        // Mutations: a flipped byte, a cut, a wrong checksum.
        if (chance(100))
            body[below(static_cast<uint32_t>(body.size()))] ^= static_cast<uint8_t>(1u << below(8));
        Bytes frame;
        long_frame(body, frame);
        if (chance(50))
            frame[frame.size() - 2] ^= 0x01;
        if (chance(50))
            frame.resize(below(static_cast<uint32_t>(frame.size())));
        out.insert(out.end(), frame.begin(), frame.end());
    }

private:
    std::mt19937 rng_;
};

// The stick's version request, and a link clock moved by the test.
const uint8_t kRequest[] = {0x68, 0x05, 0x05, 0x68, 0x53, 0xFB, 0x51, 0x0F, 0x83, 0x31, 0x16};
long long fuzz_clock_ms = 0;
long long fuzz_clock()
{
    return fuzz_clock_ms;
}

TEST(StickFuzz, RandomStickStreamsThroughThePollPath)
{
    long things = 30000;
    if (const char* env = std::getenv("QUARNEL_FUZZ_FRAMES"))
        things = std::atol(env) / 3;
    TempConfig config;
    config.writeIni(std::string("COM  3;\n") + QUARNEL_SERVICE_MARKER + "\n");
    Quarnel* w = new Quarnel(test_app());
    test_app()->removeTimeout(w, Quarnel::ID_TIMER);
    w->linkClock = fuzz_clock;
    w->create();
    pump_events();
    ASSERT_TRUE(w->serviceMode);
    ModalRecorder boxes;
    w->wiredMode = 0;
    MBUS_reset_parser();

    static const char* const filters[] = {"FFFFFFFF", "1234FFFF", "F0F0F0F0", "00000000", "FF", "zz!!"};
    StickStream stream(0x57C1CE);
    Bytes bytes;
    const auto started = std::chrono::steady_clock::now();
    for (long i = 0; i < things; i++) {
        if (i % 400 == 0) {
            w->boardList->clearItems();
            w->loggingActive = static_cast<uint8_t>(stream.chance(600));
            w->logFilterField->setText(filters[stream.below(sizeof filters / sizeof filters[0])]);
        }
        if (stream.chance(50))
            w->pendingRequest = stream.chance(500) ? PENDING_BOARD_SEARCH : PENDING_DONGLE_GET;
        stream.next(bytes);
        // Read as the poll reads: at most 256 bytes a run, in any chunks.
        while (!bytes.empty()) {
            const size_t n = std::min<size_t>(bytes.size(), 1 + stream.below(POLL_READ_SIZE));
            const uint8_t pendingBefore = w->pendingRequest;
            w->traceText->setText("", 0);
            // Now and then the tool sends, or the line falls quiet, with a
            // frame held.
            if (stream.chance(20))
                w->COMwrite(kRequest, sizeof kRequest);
            if (stream.chance(20)) {
                fuzz_clock_ms += LINE_SILENCE_MS;
                w->endHeldFrameOnSilence(&Quarnel::reactStick);
            }
            w->walkFrames(bytes.data(), static_cast<long>(n), &Quarnel::reactStick);
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));

            if (w->pendingRequest != pendingBefore && w->pendingRequest != PENDING_NONE)
                FAIL() << "an answer left request " << int(w->pendingRequest) << " pending, item " << i;
            const std::string trace = w->traceText->getText().text();
            for (size_t at = 0, end; at < trace.size(); at = end + 1) {
                end = trace.find('\n', at);
                if (end == std::string::npos)
                    FAIL() << "a trace line without its end, item " << i;
                if (end - at > FORWARDED_LINE_SIZE + 32)
                    FAIL() << "a trace line of " << end - at << " characters, item " << i;
            }
        }
        if (std::memchr(w->usbVersionText, '\0', sizeof(w->usbVersionText)) == nullptr)
            FAIL() << "stick version line without its end, item " << i;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%ld stick items, %zu error boxes, %d boards listed last, in %.1f s\n", things, boxes.boxes().size(),
                w->boardList->getNumItems(), seconds);
    w->wiredMode = 1;
    w->loggingActive = 0;
    delete w;
}

} // namespace

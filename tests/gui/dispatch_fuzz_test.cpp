// Seeded random and mutated frames through the parser, the dispatcher and the
// decoders of a real window. A crash or a sanitizer report fails the run; so
// does a byte outside the frame's encrypted part that changes, or a record
// line beyond its bound.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "AutoTestRun.h"
#include "BusMeter.h"
#include "DongleModel.h"
#include "FoxTest.h"
#include "Quarnel.h"
#include "TI_aes.h"
#include "TempConfig.h"
#include "mbus.h"
#include "records.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The one key given to the Dongle and to all four meter slots. kKeyText is the same key as the
// text the key fields take.
const uint8_t kKey[16] = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6,
                          0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};
const char* const kKeyText = "2b7e151628aed2a6abf7158809cf4f3c";
// Written into MBUS_message past each frame, so that a write beyond the frame shows as a changed
// byte.
const uint8_t kGuard = 0xA5;

// Body = C, A and the data: the L bytes a long frame carries. Buffers are
// reused from frame to frame: allocations are what the sanitizer build pays
// most for.
void wrap(const Bytes& body, Bytes& f)
{
    // L is cast to eight bits; mutate caps each body at 255 bytes so it fits. The checksum is the
    // 8-bit sum of the body bytes, and 0x16 closes the frame.
    const uint8_t l = static_cast<uint8_t>(body.size());
    f.assign({0x68, l, l, 0x68});
    f.insert(f.end(), body.begin(), body.end());
    uint8_t sum = 0;
    for (uint8_t b : body)
        sum = static_cast<uint8_t>(sum + b);
    f.push_back(sum);
    f.push_back(0x16);
}

// Body offsets are frame offsets less 4.
enum { B_C = 0, B_A = 1, B_CI = 2, B_MEDIUM = 10, B_COUNT = 13, B_MODE = 14, B_DIF = 15, B_CODE = 16 };

// The record kinds of the trace line, each with a value.
const Bytes kRecords[] = {
    {0x06, 0x6D, 0x1E, 0x2D, 0x0E, 0xAF, 0x3B, 0x00}, {0x46, 0x6D, 0x00, 0x00, 0x03, 0x65, 0x03, 0x00},
    {0x04, 0x6D, 0x2D, 0x0E, 0xAF, 0x3B},             {0x44, 0x6D, 0x32, 0x37, 0x1F, 0x15},
    {0x0D, 0x78, 0x11, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q'},
    {0x8C, 0x30, 0x16, 0x45, 0x23, 0x01, 0x00},       {0x0C, 0x03, 0x45, 0x03, 0x00, 0x00},
    {0x4C, 0x13, 0x19, 0x54, 0x44, 0x01},             {0x4C, 0x14, 0x34, 0x12, 0x00, 0x00},
    {0x0C, 0x93, 0x3A, 0x34, 0x12, 0x00, 0x00},       {0x4C, 0x93, 0x3A, 0x17, 0x01, 0x00, 0x00},
    {0x4C, 0x94, 0x3A, 0x34, 0x12, 0x00, 0x00},       {0x0C, 0x13, 0x27, 0x04, 0x85, 0x02},
    {0x0C, 0x14, 0x27, 0x04, 0x85, 0x02},             {0x04, 0x15, 0xD2, 0x04, 0x00, 0x00},
    {0x44, 0x15, 0xFF, 0xFF, 0xFF, 0xFF},             {0x42, 0x6C, 0xFF, 0x0C},
    {0x89, 0x40, 0xFD, 0x1A, 0x02},                   {0x01, 0xFD, 0x67, 0x07},
};

// Command codes for Dongle answers; encrypted Dongle answers draw only from the first eight.
const uint8_t kCodes[] = {0x09, 0x0A, 0x0B, 0x0C, 0x12, 0x16, 0x90, 0x93, 0xA0,
                          0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0x01, 0x0F, 0xFF};

// Byte values mutation case 2 plants at random positions.
const uint8_t kInteresting[] = {0x00, 0x01, 0x04, 0x08, 0x0E, 0x0F, 0x10, 0x16, 0x2A, 0x2F,
                                0x68, 0x72, 0x7A, 0x7F, 0x80, 0xA0, 0xA6, 0xE5, 0xF0, 0xFF};

// CBC with an all-zero starting chain, in place, over whole 16-byte blocks only. A tail of fewer
// than 16 bytes is left as it is, so callers pad first.
void cbc_encrypt(uint8_t* data, size_t n, const uint8_t* schedule)
{
    uint8_t chain[16] = {};
    for (size_t at = 0; at + 16 <= n; at += 16) {
        for (int i = 0; i < 16; i++)
            data[at + i] ^= chain[i];
        TI_aes_encr(data + at, schedule);
        std::memcpy(chain, data + at, 16);
    }
}

// Every draw comes from one mt19937 seeded once, including the pools the constructor builds, so a
// seed fixes the whole frame sequence. For each frame the test calls seed, then mutate, then
// opens_box on the result.
class Generator {
public:
    // The key schedule is expanded here because seed cases 3 and 4 and opens_box encrypt and
    // decrypt with it.
    explicit Generator(uint32_t seed) : rng_(seed)
    {
        TI_aes_expand_key(kKey, schedule_);
        makeMeterTelegrams();
        makeVersionAnswers();
    }

    // below(0) returns 0 rather than taking a modulo by zero; chance(k) is true with probability k
    // in 1000.
    uint32_t below(uint32_t n) { return n ? static_cast<uint32_t>(rng_() % n) : 0; }
    bool chance(uint32_t inThousand) { return below(1000) < inThousand; }
    uint8_t byte() { return static_cast<uint8_t>(rng_()); }

    // Appends 15 bytes: C 0x08, A, CI, four random ID bytes, 0x24 0x23, version 0x01, medium, a
    // random byte, 0x00, count and mode. This puts medium, count and mode at B_MEDIUM, B_COUNT and
    // B_MODE.
    void header(Bytes& b, uint8_t a, uint8_t ci, uint8_t medium, uint8_t count, uint8_t mode)
    {
        b.insert(b.end(), {0x08, a, ci, byte(), byte(), byte(), byte(), 0x24, 0x23, 0x01, medium, byte(), 0x00,
                           count, mode});
    }

    void records(Bytes& b, size_t count)
    {
        for (size_t i = 0; i < count; i++) {
            // One record in about seven is preceded by a random byte, which shifts every record
            // after it.
            if (chance(150))
                b.push_back(byte());
            const Bytes& r = kRecords[below(sizeof(kRecords) / sizeof(kRecords[0]))];
            b.insert(b.end(), r.begin(), r.end());
        }
    }

    void payload(Bytes& b, uint8_t code)
    {
        size_t n;
        switch (code) {
        case 0x09: n = 140; break;
        case 0x0A: n = 33; break;
        // 107 or 75 bytes for 0x0B: with the 0x0F and code bytes before them, the same payload
        // sizes as the decoders tests give handleMeter.
        case 0x0B: n = chance(500) ? 107 : 75; break;
        case 0x0C: n = 130; break;
        case 0x90: n = 8; break;                           // a board's address
        case 0x93: n = chance(500) ? 6 : 24 + below(20); break; // a version text, with or without its end
        default: n = below(40); break;
        }
        // One payload in five gets a length drawn below n + 20 instead, so it may be cut short or
        // run up to 19 bytes long.
        if (chance(200))
            n = below(static_cast<uint32_t>(n) + 20);
        const size_t at = b.size();
        for (size_t i = 0; i < n; i++)
            b.push_back(byte());
        if (code == 0x93 && n > 0 && chance(700))
            b[at + below(static_cast<uint32_t>(n))] = 0;
        // The first 0x0B byte is the slot: 0 to 3 nine times in ten, so most answers reach a page.
        if (code == 0x0B && n > 0)
            b[at] = static_cast<uint8_t>(below(chance(900) ? 4 : 256));
        // The offsets match with_long_form in the decoders tests, with the slot byte at offset 0.
        if (code == 0x0B && n > 100 && chance(500)) {
            b[at + 75] = 0; // r74
            std::memcpy(&b[at + 76], "QMB102AHW123456SN654321", 24); // r75, with its zero
        }
    }

    // A seed for the mutations, in b.
    void seed(Bytes& b)
    {
        // Case 5 also falls to the default and gives noise of up to 255 random bytes.
        b.clear();
        switch (below(8)) {
        case 6: // what a simulated meter answers, its records encoded apart from the tool
            b = meterTelegrams_[below(static_cast<uint32_t>(meterTelegrams_.size()))];
            break;
        case 7: // the simulated Dongle's version answer, plain or under its key
            b = versionAnswers_[below(static_cast<uint32_t>(versionAnswers_.size()))];
            break;
        case 0: // meter telegram with the long header
            // The medium is drawn below 0x1A, with count and mode 0, so these telegrams are plain.
            header(b, byte(), 0x72, static_cast<uint8_t>(below(0x1A)), 0, 0);
            records(b, 1 + below(20));
            break;
        case 1: // short-header telegram
            b.insert(b.end(), {0x08, byte(), 0x7A, byte(), byte(), 0x00, 0x00, byte(), byte()});
            records(b, 1 + below(20));
            break;
        case 2: { // plain Dongle or stick answer of any code
            const uint8_t code = kCodes[below(sizeof(kCodes))];
            header(b, 0xFB, 0x72, chance(700) ? 0x0E : byte(), 0, 0);
            b.push_back(0x0F);
            b.push_back(code);
            payload(b, code);
            break;
        }
        case 3:
        case 4: { // encrypted answer: the Dongle's, or a meter's in one of the four slots
            const bool dongle = chance(500);
            // A Dongle answer goes to A 0xFB with medium 0x0E. A meter answer goes to A 0 to 5,
            // where A 4 and 5 match no slot address that set_keys gives.
            header(b, dongle ? 0xFB : static_cast<uint8_t>(below(6)), 0x72, dongle ? 0x0E : 0x07, 0, 0x04);
            const size_t at = b.size();
            if (dongle) {
                const uint8_t code = kCodes[below(8)];
                b.push_back(0x0F);
                b.push_back(code);
                payload(b, code);
            } else {
                records(b, 1 + below(8));
            }
            // The length is rounded up to whole blocks and capped at 224: 37 bytes become 48,
            // padded with 0x2F. Over 224 the resize cuts the records instead, which keeps the
            // 15-byte header plus data at or below 239 bytes.
            size_t n = (b.size() - at + 15) / 16 * 16;
            if (n > 224)
                n = 224;
            b.resize(at + n, 0x2F);
            cbc_encrypt(&b[at], n, schedule_);
            // Fifteen times in a hundred the count disagrees with the encrypted length.
            b[B_COUNT] = chance(850) ? static_cast<uint8_t>(n) : byte(); // odd counts too
            break;
        }
        default: // noise
            for (uint32_t k = below(256); k > 0; k--)
                b.push_back(byte());
            break;
        }
    }

    void mutate(Bytes& b)
    {
        // From zero to four rounds, and case 6 does nothing, so a seed can pass through unchanged.
        const uint32_t rounds = below(5);
        for (uint32_t i = 0; i < rounds; i++) {
            switch (below(7)) {
            case 0:
                if (!b.empty())
                    b[below(static_cast<uint32_t>(b.size()))] ^= static_cast<uint8_t>(1u << below(8));
                break;
            case 1:
                if (!b.empty())
                    b[below(static_cast<uint32_t>(b.size()))] = byte();
                break;
            case 2:
                if (!b.empty())
                    b[below(static_cast<uint32_t>(b.size()))] = kInteresting[below(sizeof(kInteresting))];
                break;
            case 3: // truncated: records cut in the middle
                b.resize(below(static_cast<uint32_t>(b.size()) + 1));
                break;
            case 4:
                for (uint32_t k = below(16); k > 0; k--)
                    b.push_back(byte());
                break;
            case 5:
                // Sets mode 0x04 with a random count, claiming encryption for a body that may not
                // have it.
                if (b.size() > B_MODE) {
                    b[B_COUNT] = byte();
                    b[B_MODE] = 0x04;
                }
                break;
            default:
                break; // left as it is
            }
        }
        // The cap keeps the body within the eight-bit L that wrap writes.
        if (b.size() > 255)
            b.resize(255);
    }

    // Whether the window would open an error box for this body (every key
    // here is kKey: the Dongle's and those of slots 0 to 3). Boxes cost a
    // modal loop each, so most of them are steered away.
    bool opens_box(const Bytes& b)
    {
        // n is the frame size: body plus start, two L bytes, second start, checksum and stop. at()
        // reads the frame index, or -1 past the body; every call here passes an index of 4 or
        // more.
        const size_t n = b.size() + 6;
        auto at = [&b](size_t frameIndex) -> int { return frameIndex - 4 < b.size() ? b[frameIndex - 4] : -1; };
        if (at(6) != 0x72)
            return false;
        int dif = at(19), code = at(20);
        // This mirrors the frame header: C 0x08 at frame byte 4, mode at 18, count at 17, medium
        // at 14 and A at 5.
        const bool encrypted = at(4) == 0x08 && at(18) == 0x04;
        if (encrypted) {
            const unsigned count = static_cast<unsigned>(at(17));
            const bool keyed = at(14) == 0x0E || at(5) <= 3;
            // A first block is decrypted only when the count is a nonzero multiple of 16 that ends
            // before the checksum, and the Dongle medium or a slot address 0 to 3 selects kKey.
            // Otherwise the plain bytes at 19 and 20 are judged.
            if (count != 0 && count % 16 == 0 && 19 + count <= n - 2 && keyed) {
                uint8_t block[16];
                std::memcpy(block, &b[15], 16);
                TI_aes_decr(block, schedule_);
                dif = block[0];
                code = block[1];
            }
        }
        // A box is predicted for a 0x0F answer with a code from 0xA0 to 0xA6. Any other frame with
        // medium 0x0E and mode 0x04 is counted as opening one too.
        if (dif == 0x0F && code >= 0 && n > 20)
            return code >= 0xA0 && code <= 0xA6;
        return at(14) == 0x0E && at(18) == 0x04;
    }

private:
    // C, A and the data of a frame on the wire.
    static Bytes body_of(const Bytes& frame) { return Bytes(frame.begin() + 4, frame.end() - 2); }

    // Meters of every kind of state, each asked for its data (sometimes a
    // read-out selection first) or its alarms.
    void makeMeterTelegrams()
    {
        // 96 simulated meters with random addresses, valve state, counters and clock. Days stop at
        // 28 so every month is valid.
        for (int k = 0; k < 96; k++) {
            sim::BusMeterSetup m;
            m.primaryAddress = static_cast<uint8_t>(below(6));
            m.address = {static_cast<uint16_t>(rng_()), static_cast<uint32_t>(rng_()), byte(), byte()};
            m.valve = static_cast<uint8_t>(below(3));
            m.batteryDays = below(100000000);
            m.alarms = byte();
            m.volume = below(100000000);
            m.storedVolume = below(100000000);
            m.uncorrectedVolume = below(100000000);
            m.storedUncorrectedVolume = below(100000000);
            m.errorVolume = below(100000000);
            m.energy = below(100000000);
            m.productionNumber = below(100000000);
            m.configMask = byte();
            m.clockGiven = true;
            m.clock = sim::civil_seconds({2000 + static_cast<int>(below(128)), 1 + static_cast<int>(below(12)),
                                          1 + static_cast<int>(below(28)), static_cast<int>(below(24)),
                                          static_cast<int>(below(60)), static_cast<int>(below(60))});
            sim::BusMeter meter(m, 0);
            // Three meters in ten first get a long frame with 0x51 and a selection. n takes the
            // used length of each selection row: 4 for 88 40 FD 1A, 3 for 88 30 16 and 48 93 3A, 2
            // for the others.
            if (chance(300)) {
                static const uint8_t selections[][4] = {{0x08, 0x13}, {0x88, 0x40, 0xFD, 0x1A}, {0x08, 0x6D},
                                                        {0x88, 0x30, 0x16}, {0x48, 0x93, 0x3A}};
                const uint8_t* sel = selections[below(5)];
                const size_t n = sel[0] == 0x88 ? (sel[2] == 0xFD ? 4 : 3) : (sel[1] == 0x93 ? 3 : 2);
                Bytes data = {0x51};
                data.insert(data.end(), sel, sel + n);
                meter.onLongFrame(sim::wire_long_frame(0x53, m.primaryAddress, data), 0);
            }
            // Only replies of kind FRAME enter the pool, so a meter that answers otherwise adds
            // nothing.
            const uint8_t c = chance(800) ? 0x5B : 0x5A;
            const sim::BusMeter::Reply r = meter.onShortFrame(c, m.primaryAddress, below(100000));
            if (r.kind == sim::BusMeter::Reply::FRAME)
                meterTelegrams_.push_back(body_of(r.frame));
        }
    }

    void makeVersionAnswers()
    {
        // One fixed request frame is fed to each simulated Dongle; every part of every wire plan
        // it answers with becomes a seed.
        const Bytes request = {0x68, 0x09, 0x09, 0x68, 0x53, 0xFB, 0x7A, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x11, 0xE8, 0x16};
        for (int k = 0; k < 32; k++) {
            sim::DongleModel dongle;
            sim::DongleRecord record = dongle.dongleRecord();
            // The Dongle record gets kKey, and half of them also set options bit 0x04.
            std::memcpy(&record[SIM_DR_KEY], kKey, 16);
            if (chance(500))
                record[SIM_DR_OPTIONS] |= 0x04;
            dongle.setDongleRecord(record);
            std::string text;
            // Up to 23 printable characters, about one in ten a zero byte, so texts with inner or
            // missing terminators are produced.
            for (uint32_t n = below(24); n > 0; n--)
                text.push_back(chance(100) ? '\0' : static_cast<char>(0x20 + below(95)));
            dongle.setVersionText(text);
            for (const sim::WirePlan& plan : dongle.feed(request))
                for (const sim::WirePart& part : plan)
                    versionAnswers_.push_back(body_of(part.bytes));
        }
    }

    std::mt19937 rng_;
    uint8_t schedule_[AES_KEY_SCHEDULE_SIZE];
    std::vector<Bytes> meterTelegrams_;
    std::vector<Bytes> versionAnswers_;
};

TEST(DispatchFuzz, RandomAndMutatedFramesStayInsideTheirFrame)
{
    // The default is 200000 frames; QUARNEL_FUZZ_FRAMES overrides it, and the fixed seed makes a
    // run repeatable.
    long frames = 200000;
    if (const char* env = std::getenv("QUARNEL_FUZZ_FRAMES"))
        frames = std::atol(env);
    const uint32_t seed = 0x5EED1234;

    // Frames reach a running auto test too.
    AutoTestRun run;
    TempConfig config;
    Quarnel* w = new Quarnel(test_app());
    // The window's ID_TIMER timeout is removed right after construction, so only the frames fed
    // below reach the dispatcher.
    test_app()->removeTimeout(w, Quarnel::ID_TIMER);
    w->create();
    pump_events();
    ModalRecorder boxes;
    // Decoded answers overwrite the keys and addresses; each frame starts from these.
    auto set_keys = [w]() {
        w->dongleAesKey->setText(kKeyText);
        for (int s = 0; s < METER_SLOTS; s++) {
            w->meterMbusAddress[s]->setText(FXStringVal(s));
            w->meterKey[s]->setText(kKeyText);
        }
    };
    set_keys();
    // The EEPROM page is created so that EEPROM answers have somewhere to write.
    w->eepromText = new FXText(w);
    w->eepromText->create();

    Generator gen(seed);
    Bytes body, frame;
    body.reserve(600);
    frame.reserve(600);
    uint8_t before[MBUS_MESSAGE_SIZE];
    long dispatched = 0, boxesAllowed = 0;
    const auto started = std::chrono::steady_clock::now();
    for (long i = 0; i < frames; i++) {
        // Every 500 frames: the received-message input is cleared and the EEPROM text emptied.
        // Service mode, the conversion check and the auto test state are redrawn (auto test on in
        // one window of ten). Boards added by scan answers are dropped.
        if (i % 500 == 0) {
            w->onCmdrs232INClear(nullptr, 0, nullptr);
            w->eepromText->setText("");
            w->serviceMode = static_cast<uint8_t>(gen.below(2));
            w->cnvHydCheck->setCheck(gen.chance(500) ? TRUE : FALSE);
            w->autoTestState = gen.chance(100) ? ATST_STATE_START : ATST_STATE_OFF;
            w->boardList->clearItems(); // scan answers add boards
        }
        gen.seed(body);
        gen.mutate(body);
        if (gen.opens_box(body)) {
            if (gen.chance(998) && body.size() > B_CI)
                body[B_CI] = CI_SHORT_HEADER; // no box can open for a short header
            else
                boxesAllowed++;
        }
        wrap(body, frame);
        if (gen.chance(20) && frame.size() > 4) // a broken frame the parser refuses
            frame[4 + gen.below(static_cast<uint32_t>(frame.size() - 4))] ^= 0x40;

        // The parser is reset for each frame and fed one byte at a time until it stops reporting
        // MBUS_IN_PROGRESS.
        MBUS_reset_parser();
        MBUS_parse_result r = MBUS_IN_PROGRESS;
        for (size_t k = 0; k < frame.size() && r == MBUS_IN_PROGRESS; k++)
            r = MBUS_parse_byte(frame[k]);

        // The record line of the pure function, from a buffer of the frame's size.
        char line[RECORD_TEXT_MAX + 16];
        // The 'Z' sentinel sits at the line's bound. Line length, strlen and the sentinel are
        // checked for every frame, even those the parser refuses.
        line[RECORD_TEXT_MAX] = 'Z';
        const size_t length = records_build_line(frame.data(), static_cast<uint16_t>(frame.size()),
                                                 static_cast<uint16_t>(gen.below(30)), line);
        if (length > RECORD_TEXT_MAX - 1 || length != std::strlen(line) || line[RECORD_TEXT_MAX] != 'Z')
            FAIL() << "record line of " << length << " characters for frame " << i;

        // Only frames the parser accepts as long frames are dispatched.
        if (r != MBUS_LONG_FRAME_OK)
            continue;
        uint16_t n = 0;
        MBUS_get_raw_frame(&n);
        ASSERT_EQ(frame.size(), n);
        // Everything past the n frame bytes is filled with kGuard, then the whole buffer is copied
        // as the reference.
        std::memset(MBUS_message + n, kGuard, sizeof(MBUS_message) - n);
        std::memcpy(before, MBUS_message, sizeof(before));

        const int result = w->handleReceivedMBUSmessage();
        dispatched++;

        ASSERT_TRUE(result == 0 || result == 1) << "frame " << i;
        // Decryption touches at most the bytes from 19 to the checksum.
        for (size_t k = 0; k < sizeof(MBUS_message); k++) {
            if (k >= 19 && k + 2 < n)
                continue;
            if (before[k] != MBUS_message[k])
                FAIL() << "byte " << k << " changed, frame " << i << " of " << n << " bytes";
        }
        // Byte 20 follows the 0x0F at 19; keys and addresses are restored only after a Dongle or
        // meter answer.
        if (n > 20 && (MBUS_message[20] == CMD_ANS_DONGLE || MBUS_message[20] == CMD_ANS_METER))
            set_keys();
        // The version text must still hold a zero within its array.
        if (std::memchr(w->usbVersionText, '\0', sizeof(w->usbVersionText)) == nullptr)
            FAIL() << "stick version line without its end, frame " << i;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%ld frames, %ld dispatched, %zu error boxes (%ld let through) in %.1f s\n", frames, dispatched,
                boxes.boxes().size(), boxesAllowed, seconds);
    // At least half the frames must reach the dispatcher; refused frames from breakage and
    // mutation must stay below that.
    EXPECT_GT(dispatched, frames / 2);
    delete w;
}

} // namespace

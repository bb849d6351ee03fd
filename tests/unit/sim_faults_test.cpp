// Line faults of the simulated Dongle: how each one looks on a real
// pseudo-terminal, and that the modes (always, probability, next only) and
// the seed behave.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "DongleModel.h"
#include "Frames.h"
#include "SimAnswers.h"
#include "SimPtyServer.h"
#include "mbus.h"

namespace {

using sim::Bytes;
using sim::DongleModel;
using sim::FaultKind;
using sim::FaultRule;
using Clock = std::chrono::steady_clock;

// A long frame asking for the settings, a short frame asking for statistics, and a short SND_NKE
// that a Dongle acknowledges with a lone 0xE5.
const Bytes kGetDongle = {0x68, 0x09, 0x09, 0x68, 0x53, 0xFB, 0x7A, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x01, 0xD8, 0x16};
const Bytes kStats = {0x10, 0x5B, 0xFB, 0x56, 0x16};
const Bytes kSndNke = {0x10, 0x40, 0xFB, 0x3B, 0x16};

// The answer a model without faults gives as its n-th answer to the request.
Bytes clean_answer(const Bytes& request, int nth = 1)
{
    DongleModel clean;
    Bytes out;
    for (int i = 0; i < nth; i++) {
        const std::vector<sim::WirePlan> plans = clean.feed(request);
        out = plans.empty() ? Bytes() : joined(plans[0]);
    }
    return out;
}

// ---- on the wire ----

class SimFaultOnPty : public ::testing::Test {
protected:
    struct Arrival {
        int ms; // after the request was written
        Bytes bytes;
    };

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
        // The test plays the tool on the slave side; it must not block, because exchange() polls
        // with a time limit.
        fd_ = open(server.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
        struct termios tio;
        ASSERT_EQ(0, tcgetattr(fd_, &tio));
        // Raw mode stops the terminal from translating or holding back bytes such as 0x0A or 0x16
        // that appear in frames.
        cfmakeraw(&tio);
        ASSERT_EQ(0, tcsetattr(fd_, TCSANOW, &tio));
    }

    void TearDown() override
    {
        if (fd_ >= 0)
            close(fd_);
        server.stop();
    }

    // Writes the request and collects the reads until `expected` bytes are in
    // or `maxMs` have passed.
    std::vector<Arrival> exchange(const Bytes& request, size_t expected, int maxMs)
    {
        // Times count from just before the write, so Arrival.ms includes the model's own delays
        // and pauses.
        const auto start = Clock::now();
        EXPECT_EQ(static_cast<ssize_t>(request.size()), write(fd_, request.data(), request.size()));
        std::vector<Arrival> reads;
        size_t total = 0;
        // Reads are collected until `expected` bytes are in or time runs out; each successful read
        // becomes one Arrival, which shows how the answer was split into pieces.
        while (total < expected) {
            const int elapsed = ms_since(start);
            if (elapsed >= maxMs)
                break;
            pollfd pfd{fd_, POLLIN, 0};
            // At most 10 ms per wait keeps the loop checking the time limit; after a timeout the
            // nonblocking read just returns nothing.
            poll(&pfd, 1, std::min(10, maxMs - elapsed));
            uint8_t buffer[1024];
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                reads.push_back({ms_since(start), Bytes(buffer, buffer + n)});
                total += static_cast<size_t>(n);
            }
        }
        return reads;
    }

    static int ms_since(Clock::time_point t)
    {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
    }

    static Bytes all_of(const std::vector<Arrival>& reads)
    {
        Bytes out;
        for (const Arrival& a : reads)
            out.insert(out.end(), a.bytes.begin(), a.bytes.end());
        return out;
    }

    // Seed 7 makes probability faults repeatable; the server answers through this same model, so
    // faults set on it show up on the line.
    DongleModel model{7};
    sim::SimPtyServer server{model};

private:
    int fd_ = -1;
};

TEST_F(SimFaultOnPty, BadChecksumReachesTheToolAsSuch)
{
    model.setFault(FaultKind::BAD_CHECKSUM, FaultRule::always());
    const Bytes clean = clean_answer(kGetDongle);
    const Bytes got = all_of(exchange(kGetDongle, clean.size(), 1000));
    ASSERT_EQ(clean.size(), got.size());
    EXPECT_EQ(MBUS_LONG_FRAME_BAD_CS, tool_parse(got).result);
    // The checksum is the second-to-last byte, just before the 0x16 end byte; putting back the
    // clean one must restore the whole answer, so no other byte changed.
    EXPECT_NE(clean[clean.size() - 2], got[got.size() - 2]);
    Bytes restored = got;
    restored[restored.size() - 2] = clean[clean.size() - 2];
    EXPECT_EQ(clean, restored);
}

TEST_F(SimFaultOnPty, NoisePrecedesTheFrame)
{
    sim::FaultTiming timing;
    // Four noise bytes go out ahead of the answer, so the tool must receive clean.size() + 4
    // bytes.
    timing.noiseBytes = 4;
    model.setFaultTiming(timing);
    model.setFault(FaultKind::NOISE, FaultRule::always());
    const Bytes clean = clean_answer(kGetDongle);
    const Bytes got = all_of(exchange(kGetDongle, clean.size() + 4, 1000));
    ASSERT_EQ(clean.size() + 4, got.size());
    EXPECT_EQ(clean, Bytes(got.begin() + 4, got.end()));
    for (size_t i = 0; i < 4; i++)
        EXPECT_TRUE(got[i] != 0x10 && got[i] != 0x68 && got[i] != 0xE5) << "noise byte " << i;
    // The tool's parser refuses the read's first byte.
    EXPECT_EQ(MBUS_NO_FRAME, tool_parse(got).result);
}

TEST_F(SimFaultOnPty, SplitFrameArrivesInSeveralReadsWithPauses)
{
    sim::FaultTiming timing;
    timing.splitParts = 3;
    timing.splitPauseMs = 150;
    model.setFaultTiming(timing);
    model.setFault(FaultKind::SPLIT, FaultRule::always());
    const Bytes clean = clean_answer(kStats);
    // Three parts separated by two pauses of 150 ms: the time from the first read to the last must
    // be at least 300 ms less 20 ms slack for scheduling, and no single read may carry the whole
    // answer.
    const std::vector<Arrival> reads = exchange(kStats, clean.size(), 2000);
    EXPECT_EQ(clean, all_of(reads));
    ASSERT_GE(reads.size(), 3u);
    // Each pause outlasts one poll period of the tool.
    EXPECT_GE(reads.back().ms - reads.front().ms, 2 * 150 - 20);
    for (const Arrival& a : reads)
        EXPECT_LT(a.bytes.size(), clean.size());
}

TEST_F(SimFaultOnPty, DelayHoldsTheAnswerBack)
{
    const Bytes clean = clean_answer(kGetDongle);
    // A first exchange without the fault shows the prompt timing, and it uses up the model's first
    // answer.
    const std::vector<Arrival> prompt = exchange(kGetDongle, clean.size(), 1000);
    ASSERT_FALSE(prompt.empty());
    EXPECT_LT(prompt.front().ms, 200) << "without the fault the answer comes at once";

    sim::FaultTiming timing;
    timing.delayMs = 400;
    model.setFaultTiming(timing);
    model.setFault(FaultKind::DELAY, FaultRule::nextOnly());
    const std::vector<Arrival> late = exchange(kGetDongle, clean.size(), 2000);
    ASSERT_FALSE(late.empty());
    EXPECT_GE(late.front().ms, 400);
    // The delayed answer is otherwise untouched: it equals a clean model's second answer.
    EXPECT_EQ(clean_answer(kGetDongle, 2), all_of(late));
}

TEST_F(SimFaultOnPty, NoAnswerLeavesTheLineQuiet)
{
    model.setFault(FaultKind::NO_ANSWER, FaultRule::nextOnly());
    // Nothing may arrive within 600 ms; the withheld request still advanced the model, since the
    // next answer equals a clean model's second one.
    EXPECT_TRUE(exchange(kGetDongle, 1, 600).empty());
    EXPECT_EQ(clean_answer(kGetDongle, 2), all_of(exchange(kGetDongle, clean_answer(kGetDongle).size(), 1000)));
}

// ---- modes and seed ----

TEST(SimFaultModes, NextOnlyStrikesOnceForEachKind)
{
    const FaultKind kinds[] = {FaultKind::NO_ANSWER, FaultKind::BAD_CHECKSUM, FaultKind::NOISE, FaultKind::SPLIT,
                               FaultKind::DELAY};
    for (FaultKind kind : kinds) {
        SCOPED_TRACE(sim::fault_name(kind));
        DongleModel model;
        model.setFault(kind, FaultRule::nextOnly());
        const std::vector<sim::WirePlan> first = model.feed(kGetDongle);
        // NEXT_ONLY switches itself off as soon as the fault strikes, before the next request
        // comes in.
        EXPECT_EQ(FaultRule::OFF, model.fault(kind).mode);
        const std::vector<sim::WirePlan> second = model.feed(kGetDongle);

        if (kind == FaultKind::NO_ANSWER) {
            EXPECT_TRUE(first.empty());
        } else {
            ASSERT_EQ(1u, first.size());
            // A fault counts as struck if it changed the bytes, split the answer into more than
            // one chunk, or put a pause before the first chunk; this covers bad-checksum, noise,
            // split and delay alike.
            const bool altered = joined(first[0]) != clean_answer(kGetDongle) || first[0].size() > 1 ||
                                 first[0][0].pauseMs > 0;
            EXPECT_TRUE(altered);
        }
        ASSERT_EQ(1u, second.size());
        ASSERT_EQ(1u, second[0].size());
        EXPECT_EQ(0, second[0][0].pauseMs);
        EXPECT_EQ(clean_answer(kGetDongle, 2), second[0][0].bytes);
    }
}

// A lone acknowledge has no checksum and can't be split, so these two faults stay armed through
// the E5 and both strike the next frame, which the log records as one note.
TEST(SimFaultModes, FaultsThatCannotTouchALoneAcknowledgeWaitForAFrame)
{
    DongleModel model;
    model.setFault(FaultKind::BAD_CHECKSUM, FaultRule::nextOnly());
    model.setFault(FaultKind::SPLIT, FaultRule::nextOnly());
    const std::vector<sim::WirePlan> ack = model.feed(kSndNke);
    ASSERT_EQ(1u, ack.size());
    ASSERT_EQ(1u, ack[0].size());
    EXPECT_EQ(Bytes{0xE5}, ack[0][0].bytes);
    EXPECT_EQ(FaultRule::NEXT_ONLY, model.fault(FaultKind::BAD_CHECKSUM).mode);
    EXPECT_EQ(FaultRule::NEXT_ONLY, model.fault(FaultKind::SPLIT).mode);

    const std::vector<sim::WirePlan> frame = model.feed(kGetDongle);
    ASSERT_EQ(1u, frame.size());
    EXPECT_GT(frame[0].size(), 1u);
    EXPECT_EQ(MBUS_LONG_FRAME_BAD_CS, tool_parse(joined(frame[0])).result);
    const std::vector<DongleModel::LogEntry> log = model.log();
    bool noted = false;
    for (const DongleModel::LogEntry& e : log)
        noted |= e.text == "fault: bad-checksum split";
    EXPECT_TRUE(noted);
}

// Every answer's plan for `requests` requests, under the seed.
std::vector<sim::WirePlan> run_with_seed(uint32_t seed, int requests, double p)
{
    DongleModel model(seed);
    model.setFault(FaultKind::NO_ANSWER, FaultRule::withProbability(p));
    model.setFault(FaultKind::NOISE, FaultRule::withProbability(p));
    model.setFault(FaultKind::SPLIT, FaultRule::withProbability(p));
    std::vector<sim::WirePlan> out;
    for (int i = 0; i < requests; i++) {
        std::vector<sim::WirePlan> plans = model.feed(kStats);
        out.push_back(plans.empty() ? sim::WirePlan() : plans[0]);
    }
    return out;
}

bool same_plans(const std::vector<sim::WirePlan>& a, const std::vector<sim::WirePlan>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].size() != b[i].size())
            return false;
        for (size_t j = 0; j < a[i].size(); j++)
            if (a[i][j].pauseMs != b[i][j].pauseMs || a[i][j].bytes != b[i][j].bytes)
                return false;
    }
    return true;
}

TEST(SimFaultModes, SameSeedSameFaults)
{
    // The same seed must give the same faults, pauses included; seeds 42 and 43 must differ
    // somewhere in 60 answers where each fault has a probability of 0.5.
    EXPECT_TRUE(same_plans(run_with_seed(42, 60, 0.5), run_with_seed(42, 60, 0.5)));
    EXPECT_FALSE(same_plans(run_with_seed(42, 60, 0.5), run_with_seed(43, 60, 0.5)));
}

TEST(SimFaultModes, ProbabilitySetsTheShareOfStruckAnswers)
{
    struct Case {
        double p;
        int atLeast;
        int atMost;
    };
    // 400 answers: with p = 0.3 the count lies within 120 +- 5 standard deviations.
    const Case cases[] = {{0.0, 0, 0}, {1.0, 400, 400}, {0.3, 75, 165}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p);
        // A fixed seed keeps the count the same from run to run, so these bounds never fail at
        // random.
        DongleModel model(2024);
        model.setFault(FaultKind::NO_ANSWER, FaultRule::withProbability(c.p));
        int withheld = 0;
        for (int i = 0; i < 400; i++)
            withheld += model.feed(kStats).empty();
        EXPECT_GE(withheld, c.atLeast);
        EXPECT_LE(withheld, c.atMost);
    }
}

TEST(SimFaultModes, NamesRoundTrip)
{
    const char* names[] = {"no-answer", "bad-checksum", "noise", "split", "delay"};
    for (const char* name : names) {
        FaultKind kind;
        ASSERT_TRUE(sim::fault_from_name(name, &kind)) << name;
        EXPECT_STREQ(name, sim::fault_name(kind));
    }
    FaultKind kind;
    // Name lookup is case-sensitive and refuses an empty name.
    EXPECT_FALSE(sim::fault_from_name("Noise", &kind));
    EXPECT_FALSE(sim::fault_from_name("", &kind));
}

} // namespace

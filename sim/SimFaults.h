// Line faults of the simulated Dongle, on demand and repeatable: every
// random choice comes from one generator seeded by the caller.
#pragma once
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "SimWire.h"

namespace sim {

// METER_NO_ACK loses the 0xE5 of a meter on the bus (the meter has still
// taken the command); the others strike every answer alike.
enum class FaultKind { NO_ANSWER, BAD_CHECKSUM, NOISE, SPLIT, DELAY, METER_NO_ACK };
#define SIM_FAULT_KINDS 6

// "no-answer", "bad-checksum", "noise", "split", "delay", "meter-no-ack"
const char* fault_name(FaultKind kind);
bool fault_from_name(const std::string& name, FaultKind* kind);

struct FaultRule {
    enum Mode { OFF, ALWAYS, PROBABILITY, NEXT_ONLY } mode = OFF;
    double probability = 0.0;

    static FaultRule off() { return {}; }
    static FaultRule always() { return {ALWAYS, 1.0}; }
    static FaultRule withProbability(double p) { return {PROBABILITY, p}; }
    // Only the next answer the fault can apply to (a lone 0xE5 has no
    // checksum and cannot be split).
    static FaultRule nextOnly() { return {NEXT_ONLY, 1.0}; }
};

struct FaultTiming {
    int noiseBytes = 3;
    int splitParts = 3;
    int splitPauseMs = 150; // longer than the tool's 100 ms poll, so it sees several reads
    int delayMs = 400;
};

// One write of an answer: wait pauseMs, then send the bytes.
struct WirePart {
    int pauseMs;
    Bytes bytes;
};
using WirePlan = std::vector<WirePart>;

class SimFaults {
public:
    explicit SimFaults(uint32_t seed = 1) : rng_(seed) {}

    void set(FaultKind kind, FaultRule rule) { rules_[index(kind)] = rule; }
    FaultRule rule(FaultKind kind) const { return rules_[index(kind)]; }
    void setTiming(const FaultTiming& timing) { timing_ = timing; }
    const FaultTiming& timing() const { return timing_; }
    void reseed(uint32_t seed) { rng_.seed(seed); }

    // How an answer goes out. `isFrame` is false for a lone 0xE5,
    // `meterAck` true when that 0xE5 is a meter's. An empty plan means
    // nothing is sent; `applied` lists the faults that struck.
    WirePlan plan(const Bytes& answer, bool isFrame, std::vector<FaultKind>* applied, bool meterAck = false);

private:
    static size_t index(FaultKind kind) { return static_cast<size_t>(kind); }
    bool strikes(FaultKind kind, bool applies);

    std::array<FaultRule, SIM_FAULT_KINDS> rules_{};
    FaultTiming timing_;
    std::mt19937 rng_;
};

} // namespace sim

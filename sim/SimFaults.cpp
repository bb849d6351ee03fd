/*
 * Decides how one answer goes on the wire. Each fault kind has a rule; strikes checks that rule,
 * and plan applies the faults in a fixed order: meter acknowledge lost, no answer, checksum,
 * noise, split, then delay. Every random draw comes from the one generator, so a given seed and
 * the same sequence of answers always produce the same faults.
 */
#include "SimFaults.h"

#include <algorithm>

namespace sim {

// The order must match FaultKind, because fault_name indexes this table by the enum value.
static const char* const fault_names[SIM_FAULT_KINDS] = {"no-answer", "bad-checksum", "noise",
                                                          "split",     "delay",        "meter-no-ack"};

const char* fault_name(FaultKind kind)
{
    return fault_names[static_cast<size_t>(kind)];
}

bool fault_from_name(const std::string& name, FaultKind* kind)
{
    for (size_t i = 0; i < SIM_FAULT_KINDS; i++) {
        if (name == fault_names[i]) {
            *kind = static_cast<FaultKind>(i);
            return true;
        }
    }
    return false;
}

bool SimFaults::strikes(FaultKind kind, bool applies)
{
    FaultRule& r = rules_[index(kind)];
    // When the fault cannot apply, the rule is not consulted at all, so a NEXT_ONLY rule waits for
    // an answer it fits, such as a frame rather than a lone 0xE5 for BAD_CHECKSUM.
    if (!applies || r.mode == FaultRule::OFF)
        return false;
    switch (r.mode) {
    case FaultRule::ALWAYS:
        return true;
    case FaultRule::NEXT_ONLY:
        r = FaultRule::off();
        return true;
    case FaultRule::PROBABILITY:
        // The generator is drawn only for PROBABILITY rules that apply; the draw lies in [0, 1),
        // so probability 0 never strikes and 1 always does.
        return std::uniform_real_distribution<double>(0.0, 1.0)(rng_) < r.probability;
    default:
        return false;
    }
}

WirePlan SimFaults::plan(const Bytes& answer, bool isFrame, std::vector<FaultKind>* applied, bool meterAck)
{
    std::vector<FaultKind> struck;
    auto note = [&](FaultKind k) { struck.push_back(k); };
    WirePlan out;

    // A lost meter acknowledge is checked first, and only for a lone 0xE5 flagged as a meter's; it
    // ends with an empty plan.
    if (strikes(FaultKind::METER_NO_ACK, meterAck && !isFrame)) {
        note(FaultKind::METER_NO_ACK);
        if (applied)
            *applied = struck;
        return out;
    }

    if (strikes(FaultKind::NO_ANSWER, true)) {
        note(FaultKind::NO_ANSWER);
        if (applied)
            *applied = struck;
        return out;
    }

    Bytes wire = answer;
    if (strikes(FaultKind::BAD_CHECKSUM, isFrame && wire.size() >= 2)) {
        note(FaultKind::BAD_CHECKSUM);
        // The second-to-last byte is raised by one, wrapping 0xFF to 0x00; in a frame that ends
        // with a checksum and a stop byte, this is the checksum.
        wire[wire.size() - 2] = static_cast<uint8_t>(wire[wire.size() - 2] + 1);
    }

    if (strikes(FaultKind::NOISE, timing_.noiseBytes > 0)) {
        note(FaultKind::NOISE);
        // Noise never holds a byte that could start a frame: it stays noise.
        std::uniform_int_distribution<int> byte(0, 255);
        Bytes noise;
        // Bytes are drawn until there are noiseBytes of them, redrawing any start byte or 0xE5, so
        // the receiver skips the noise and never takes it for the start of a frame.
        while (noise.size() < static_cast<size_t>(timing_.noiseBytes)) {
            const uint8_t b = static_cast<uint8_t>(byte(rng_));
            if (b != SIM_FRAME_SHORT_START && b != SIM_FRAME_LONG_START && b != SIM_ACK)
                noise.push_back(b);
        }
        wire.insert(wire.begin(), noise.begin(), noise.end());
    }

    // A splitParts of 0 or less counts as 1, which turns splitting off.
    const size_t parts = static_cast<size_t>(std::max(timing_.splitParts, 1));
    if (strikes(FaultKind::SPLIT, parts > 1 && wire.size() >= 2)) {
        note(FaultKind::SPLIT);
        // The number of parts cannot exceed the answer's length: 3 parts of a 2-byte answer become
        // 2 parts, cut at position 1.
        const size_t n = std::min(parts, wire.size());
        // n - 1 distinct cut positions inside the answer.
        std::vector<size_t> cuts;
        // Cut positions lie between 1 and size - 1, so no part is empty, and n - 1 distinct
        // positions always exist, so the loop ends.
        std::uniform_int_distribution<size_t> position(1, wire.size() - 1);
        while (cuts.size() < n - 1) {
            const size_t c = position(rng_);
            if (std::find(cuts.begin(), cuts.end(), c) == cuts.end())
                cuts.push_back(c);
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.push_back(wire.size());
        size_t from = 0;
        // With 10 bytes and cuts {3, 7}, the parts are bytes 0-2, 3-6 and 7-9; the first part has
        // no pause and each later one waits splitPauseMs.
        for (size_t c : cuts) {
            out.push_back({from == 0 ? 0 : timing_.splitPauseMs, Bytes(wire.begin() + static_cast<std::ptrdiff_t>(from),
                                                                        wire.begin() + static_cast<std::ptrdiff_t>(c))});
            from = c;
        }
    } else {
        out.push_back({0, wire});
    }

    if (strikes(FaultKind::DELAY, timing_.delayMs > 0)) {
        note(FaultKind::DELAY);
        // The delay comes before the first byte, on top of any split pauses.
        out[0].pauseMs += timing_.delayMs;
    }
    if (applied)
        *applied = struck;
    return out;
}

} // namespace sim

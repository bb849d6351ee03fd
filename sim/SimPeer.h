// What a pseudo-terminal server plays: a device that takes the tool's bytes
// and answers, and may also send on its own (a stick forwarding telegrams).
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "SimFaults.h"

namespace sim {

class SimPeer {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~SimPeer() = default;

    // Bytes from the tool, in any chunks; one plan per answer, in order.
    virtual std::vector<WirePlan> feed(const uint8_t* data, size_t n) = 0;
    // A frame has begun but is not complete.
    virtual bool partialFrame() const = 0;
    // Forgets a begun frame, as a device does after a pause on the line.
    virtual void dropPartialFrame() = 0;
    // What the device sends unasked by `now`; the server asks often.
    virtual std::vector<WirePlan> due(Clock::time_point) { return {}; }
};

} // namespace sim

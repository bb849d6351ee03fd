// What the simulated Dongle and the simulated stick have in common: one lock
// over the device's state, the framer of the tool's bytes, the line faults
// on all the device sends, and the log of what went in and out with its
// observer. A device says only what it does with a good frame.
//
// Thread-safe: a pty server thread feeds a device while a test reads and
// changes its state.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "SimFaults.h"
#include "SimPeer.h"
#include "SimWire.h"

namespace sim {

// The log keeps the newest entries only, so a long demo run stays small.
#define SIM_LOG_LIMIT 2000

class SimDevice : public SimPeer {
public:
    enum class Direction { IN, OUT, NOTE };
    struct LogEntry {
        Direction direction;
        Bytes bytes;      // IN: a frame as received; OUT: an answer as written, faults included
        std::string text; // NOTE: what the device made of it
    };
    using Observer = std::function<void(const LogEntry&)>;

    explicit SimDevice(uint32_t seed);

    // ---- the wire ----
    // Bytes from the tool, in any chunks; one plan per answer, in order.
    std::vector<WirePlan> feed(const uint8_t* data, size_t n) override;
    std::vector<WirePlan> feed(const Bytes& bytes) { return feed(bytes.data(), bytes.size()); }
    bool partialFrame() const override { return locked([&] { return framer_.partial(); }); }

    // ---- faults on everything it sends ----
    void setFault(FaultKind kind, FaultRule rule) { locked([&] { faults_.set(kind, rule); }); }
    FaultRule fault(FaultKind kind) const { return locked([&] { return faults_.rule(kind); }); }
    void setFaultTiming(const FaultTiming& timing) { locked([&] { faults_.setTiming(timing); }); }
    FaultTiming faultTiming() const { return locked([&] { return faults_.timing(); }); }
    void reseed(uint32_t seed) { locked([&] { faults_.reseed(seed); }); }

    // ---- log ----
    std::vector<LogEntry> log() const { return locked([&] { return log_; }); }
    void clearLog() { locked([&] { log_.clear(); }); }
    // Called outside the device's lock, on the thread that feeds; it must
    // not feed the device itself.
    void setObserver(Observer observer) { locked([&] { observer_ = std::move(observer); }); }

protected:
    // What `f` returns, run under the lock.
    template <typename F>
    auto locked(F f) const -> decltype(f())
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return f();
    }

    // A frame with a good checksum, under the lock; its arrival is logged.
    virtual void onFrame(const WireFrame& frame, std::vector<WirePlan>& plans, std::vector<LogEntry>& events) = 0;

    // Runs `step` under the lock; what it puts in the list goes to the log
    // and then, outside the lock, to the observer, so an observer may read
    // the device.
    void logged(const std::function<void(std::vector<LogEntry>&)>& step);
    // Puts `bytes` on the wire through the faults asked for, `pauseMs` after
    // what went before. `isFrame` is false for a lone 0xE5, `meterAck` true
    // when that 0xE5 is a meter's.
    void send(const Bytes& bytes, bool isFrame, int pauseMs, std::vector<WirePlan>& plans,
              std::vector<LogEntry>& events, bool meterAck = false);
    static void note(std::vector<LogEntry>& events, const std::string& text);
    // "0x0F", as the notes show a byte.
    static std::string hex_byte(uint8_t b);

    mutable std::mutex mutex_;
    WireFramer framer_;

private:
    SimFaults faults_;
    std::vector<LogEntry> log_;
    Observer observer_;
};

} // namespace sim

/*
 * Takes the tool's bytes in any chunks, cuts them into frames, logs each one, drops those with a
 * bad checksum and hands the rest to the device's onFrame, all under the one lock. Answers go out
 * through send, which runs them past the line faults and logs the bytes that are actually written.
 * logged gathers a step's entries, adds them to the bounded log under the lock, and passes them to
 * the observer only after the lock is released.
 */
#include "SimDevice.h"

#include <cstdio>

namespace sim {

SimDevice::SimDevice(uint32_t seed) : faults_(seed) {}

// ---- the wire ----

std::vector<WirePlan> SimDevice::feed(const uint8_t* data, size_t n)
{
    std::vector<WirePlan> plans;
    // The whole step runs under the lock; plans is captured by reference, so the answers it
    // collects are returned after logged finishes.
    logged([&](std::vector<LogEntry>& events) {
        std::vector<WireFrame> frames = framer_.push(data, n);
        // Skipped bytes are reported once per chunk, ahead of its frames.
        if (size_t skipped = framer_.takeSkipped())
            note(events, "skipped " + std::to_string(skipped) + " byte(s) that start no frame");
        for (const WireFrame& f : frames) {
            events.push_back({Direction::IN, f.bytes, std::string()});
            // The frame has already been logged as IN, so a bad checksum shows as the frame
            // followed by this note, and no answer.
            if (!f.checksumOk) {
                note(events, "checksum wrong: ignored");
                continue;
            }
            onFrame(f, plans, events);
        }
    });
    return plans;
}

void SimDevice::logged(const std::function<void(std::vector<LogEntry>&)>& step)
{
    std::vector<LogEntry> events;
    Observer observer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        step(events);
        log_.insert(log_.end(), events.begin(), events.end());
        // Oldest entries go first: with 1995 entries logged and 10 new ones, the first 5 are
        // erased, leaving 2000.
        if (log_.size() > SIM_LOG_LIMIT)
            log_.erase(log_.begin(), log_.begin() + static_cast<std::ptrdiff_t>(log_.size() - SIM_LOG_LIMIT));
        // The observer is copied under the lock, so a concurrent setObserver cannot change it
        // while the events are being delivered.
        observer = observer_;
    }
    if (observer)
        for (const LogEntry& e : events)
            observer(e);
}

void SimDevice::send(const Bytes& bytes, bool isFrame, int pauseMs, std::vector<WirePlan>& plans,
                     std::vector<LogEntry>& events, bool meterAck)
{
    std::vector<FaultKind> struck;
    WirePlan plan = faults_.plan(bytes, isFrame, &struck, meterAck);
    if (!struck.empty()) {
        std::string text = "fault:";
        for (FaultKind k : struck)
            text += std::string(" ") + fault_name(k);
        note(events, text);
    }
    // An empty plan means no answer; only the fault note is logged, with no OUT entry.
    if (plan.empty())
        return;
    // The caller's pause is added to whatever the faults put on the first part, so pacing and a
    // delay fault add up.
    plan.front().pauseMs += pauseMs;
    Bytes written;
    for (const WirePart& part : plan)
        written.insert(written.end(), part.bytes.begin(), part.bytes.end());
    events.push_back({Direction::OUT, written, std::string()});
    plans.push_back(plan);
}

void SimDevice::note(std::vector<LogEntry>& events, const std::string& text)
{
    events.push_back({Direction::NOTE, Bytes(), text});
}

std::string SimDevice::hex_byte(uint8_t b)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

} // namespace sim

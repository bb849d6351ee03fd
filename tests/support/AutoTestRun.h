// The auto test keeps its counters, the REQ_UD2 test's reference date, the
// count of slots its first start has read and its clock in module state,
// which outlives a test: every suite that runs the auto test or its checks
// holds an AutoTestRun, so no test sees what another left behind.
#pragma once
#include <cstdint>
#include <ctime>

// Friday 17 May 2024, 08:30:00 UTC.
constexpr time_t kPinnedNow = 1715934600;
// A clock that always reads kPinnedNow.
time_t pinned_clock(time_t* out);

// For its lifetime the module state is that of a fresh program run, except
// that the first start has read `slotsRead` slots and the test's dates come
// from `clock`; afterwards it is a fresh run on the C library's clock.
class AutoTestRun {
public:
    explicit AutoTestRun(uint8_t slotsRead = 0, time_t (*clock)(time_t*) = pinned_clock);
    ~AutoTestRun();
    AutoTestRun(const AutoTestRun&) = delete;
    AutoTestRun& operator=(const AutoTestRun&) = delete;

    // Zero counters, no reference date, `slotsRead` slots read, `clock`.
    static void reset(uint8_t slotsRead, time_t (*clock)(time_t*));
};

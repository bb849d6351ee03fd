/*
 * Sets the auto test's module state to a known start for each holder, and on destruction returns
 * it to a fresh run on the C library's time.
 */
#include "AutoTestRun.h"

#include <cstring>

#include "Autotest.h"

time_t pinned_clock(time_t* out)
{
    if (out)
        *out = kPinnedNow;
    return kPinnedNow;
}

AutoTestRun::AutoTestRun(uint8_t slotsRead, time_t (*clock)(time_t*))
{
    reset(slotsRead, clock);
}

// Zero slots read and time as the clock, whatever the constructor was given.
AutoTestRun::~AutoTestRun()
{
    reset(0, time);
}

void AutoTestRun::reset(uint8_t slotsRead, time_t (*clock)(time_t*))
{
    ValveErrors = DateTimeErrors = TxRequd2Packages = RxRequd2Packages = 0;
    std::memset(DateTimeRequd2Packages, 0, sizeof(DateTimeRequd2Packages));
    read4meters = slotsRead;
    atst_clock = clock;
}

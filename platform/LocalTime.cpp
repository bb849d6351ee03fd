/*
 * Reads the system clocks: local wall time for trace stamps, and a forward-only millisecond count
 * for spans.
 */
#include "LocalTime.h"

#include <ctime>

void local_time_now(char* text, size_t size, int* milliseconds)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    strftime(text, size, "%H:%M:%S", &local);
    *milliseconds = static_cast<int>(now.tv_nsec / 1000000);
}

long long monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

#pragma once
#include <cstddef>

// Current local time as 24-hour "%H:%M:%S" and its milliseconds, from one reading.
void local_time_now(char* text, size_t size, int* milliseconds);
// Milliseconds of a clock that only runs forward, for measuring time spans.
long long monotonic_ms();

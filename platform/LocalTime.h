#pragma once
#include <cstddef>

// Current local time as 24-hour "%H:%M:%S" and its milliseconds, from one reading.
void local_time_now(char* text, size_t size, int* milliseconds);

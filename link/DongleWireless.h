// The radio stick link: finding the stick among the FTDI devices, opening it
// with its line settings, closing it. Process-wide state, touched only from
// the GUI thread; the window's handlers (DongleWireless.cpp) use it.
#pragma once
#include "RadioStick.h"

#define STICK_SERIAL_PREFIX "KT"
#define STICK_BAUD_RATE 1000000
#define STICK_OPEN_ATTEMPTS 4
// Once the open has taken this long, a failed step is not tried again: each
// step has one attempt at least, so a wedged stick holds the window for this
// and a few control transfers at most.
#define STICK_OPEN_TIME_LIMIT_MS 2000

enum dongle_status { DONGLE_NONE = 0, DONGLE_FOUND = 1, DONGLE_OPEN = 2 };

extern StickHandle config_handle;
extern int dongleStatus;
extern char dongleSerialString[STICK_SERIAL_SIZE];

// 1 when a stick is listed (the last one whose serial begins "KT"), else 0.
int find_Dongle();
// 1 when the stick found is open at 1 000 000 baud, 8E1; else 0.
int open_Dongle();
// The clock (ms, only running forward) the open's time is told by; tests set their own.
extern long long (*stick_open_clock)();
void close_Dongle();
// The stick is open: the sender writes to it and the poll loop reads it.
inline bool dongle_open()
{
    return dongleStatus == DONGLE_OPEN;
}

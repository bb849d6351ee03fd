// The auto test's module state and the checks it makes of a meter's answer.
// Frames are long frames from their first 0x68 (see frame_layout.h);
// `length` is the number of bytes received, and no check reads past it.
#pragma once
#include <cstdint>
#include <ctime>

#include "frame_layout.h"

#define ATST_WAIT_COUNT 20
#define ATST_ANSWER_WAIT_MS 20000
#define ATST_NEXT_ROUND_MS 1
// The hour byte of a date and time record (06 6D ss mm hh ...) standing first
// among the records.
#define ATST_FAIL_HOUR_AT (FRAME_RECORDS + 4)
#define ATST_DATE_TIME_SIZE 6
#define ATST_NOT_FOUND (-1)

// The byte behind the valve record's head.
#define VALVE_STATE_CLOSED 0
#define VALVE_STATE_OPEN 1
#define VALVE_STATE_WAIT_KEY 2

// The test date, December 24, 2006 18:30:25, as a date and time record (type I).
extern const uint8_t ATST_FIXED_DATE[8];
// The valve record's head; the valve state byte follows it.
extern const uint8_t VALVE_RECORD[4];

// Counters of the running test (set to 0 at each start) and the date and
// time of the last reference or changed answer of the REQ_UD2 test.
extern int ValveErrors;
extern int DateTimeErrors;
extern int TxRequd2Packages;
extern int RxRequd2Packages;
extern uint8_t DateTimeRequd2Packages[ATST_DATE_TIME_SIZE];
// How many of the meter slots 2 to 4 the first start of the program run has read.
extern uint8_t read4meters;

// The clock the test's dates come from: the C library's time() unless a
// test pins it.
extern time_t (*atst_clock)(time_t*);

// Index of the first valve record among the data records (its first byte
// no later than L + 1), or ATST_NOT_FOUND.
int find_valve_data(const uint8_t* frame, uint16_t length);
// Whether a 06 6D record of the frame shows the test date (fixed 1) or, by
// its hour, day and month, the local time `now` (fixed 0).
bool date_time_shown(const uint8_t* frame, uint16_t length, uint8_t fixed, const struct tm& now);
// The REQ_UD2 test's check: true when the frame's date and time differ from
// the last ones kept (counted in RxRequd2Packages), or set the reference
// while no request has been counted yet. A Dongle's own answer never does.
bool check_date_time(const uint8_t* frame, uint16_t length);

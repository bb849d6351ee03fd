// The trace's one-line summary of the EN 13757-3 data records of a meter
// telegram: the records this tool knows, in the order they appear.
#pragma once
#include <cstddef>
#include <cstdint>

#include "dongle_codes.h"

// Scans frame[start] .. frame[n - 1] and writes the texts of the records it
// recognises, then "\n"; an empty line when none was recognised. Nothing at
// or beyond frame[n] is read. A record whose value would reach past the
// frame's end stops the scan, and so does a text that would not fit whole:
// the line, "\n" included, never exceeds RECORD_TEXT_MAX - 1 characters.
// Returns the line's length.
size_t records_build_line(const uint8_t* frame, uint16_t n, uint16_t start, char line[RECORD_TEXT_MAX]);

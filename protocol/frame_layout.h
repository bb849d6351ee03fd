// Where each field stands in a frame, counted from its first byte: the one
// layout every reader and builder of frames in the tool uses.
#pragma once

// Short frame: 10 C A checksum 16.
#define SHORT_FRAME_C 1
#define SHORT_FRAME_A 2
#define SHORT_FRAME_CHECKSUM 3
#define SHORT_FRAME_STOP 4
#define SHORT_FRAME_SIZE 5

// Long frame: 68 L L 68 C A, the data from the CI field on, the checksum of
// the L bytes from C on, 16.
#define FRAME_L 1
#define FRAME_L2 2
#define FRAME_START2 3
#define FRAME_C 4
#define FRAME_A 5
#define FRAME_CI 6
#define FRAME_OVERHEAD 6 // start bytes, L twice, checksum and stop around the L bytes
#define FRAME_TRAILER 2u // checksum and stop behind the data
#define FRAME_CHECKSUM_AT(l) ((l) + 4u)
// While a frame is built a piece at a time, its next data byte goes behind
// its L bytes: where the checksum will stand once the frame is finished.
#define FRAME_NEXT_DATA_AT(l) ((l) + 4u)
#define FRAME_STOP_AT(l) ((l) + 5u)

// Behind CI 0x72, the long data header from byte 7 on: ID (4 bytes, low
// first), manufacturer (2, low first), version, medium, access number,
// status and the configuration word, whose two bytes say, in mode 4, how
// many bytes are encrypted and in which mode.
#define FRAME_MEDIUM 14
#define FRAME_ENC_COUNT 17
#define FRAME_ENC_MODE 18
// Behind the long header: a meter's data records, or the Dongle's envelope:
// 0x0F, the answer code and its payload.
#define FRAME_RECORDS 19
#define FRAME_DIF 19
#define FRAME_CODE 20
#define FRAME_PAYLOAD 21
// Behind CI 0x7A, the short header (access number, status, configuration
// word); the two bytes behind it are no records.
#define FRAME_SHORT_HEADER_RECORDS 13
// The short header as a request's data counts it, from the CI on.
#define REQUEST_CI 0
#define REQUEST_ACCESS 1
#define REQUEST_STATUS 2
#define REQUEST_ENC_COUNT 3
#define REQUEST_ENC_MODE 4
#define REQUEST_HEADER_SIZE 5

// A telegram the radio stick overheard and forwards (answer code 0x16): the
// meter's manufacturer (2 bytes, low first), ID (4, low first), version and
// device type from byte 7 on, then the stick's 0x0F and code, the raw RSSI,
// the telegram's C field, a 16-bit value (low first) and the telegram data.
#define FORWARDED_MANUFACTURER 7
#define FORWARDED_ID 9
#define FORWARDED_VERSION 13
#define FORWARDED_DEVICE_TYPE 14
#define FORWARDED_DIF 19
#define FORWARDED_CODE 20
#define FORWARDED_RSSI 21
#define FORWARDED_C 22
#define FORWARDED_VALUE 24
#define FORWARDED_DATA 26
#define FORWARDED_MIN_COUNT 25
// What the stick's envelope adds to the L of the telegram it carries.
#define FORWARDED_L_OVERHEAD 19

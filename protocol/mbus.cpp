/*
 * Builds outgoing M-Bus frames and parses incoming ones byte by byte, both in the one shared
 * buffer MBUS_message. MBUS_parser_message_pointer holds a built frame's length or the count of
 * bytes parsed so far, and MBUS_get_raw_frame hands out both. A long frame is built from its
 * header, any number of MBUS_long_frame_add_data calls and MBUS_long_frame_finish, or in one go by
 * MBUS_create_long_frame. Building a frame overwrites any frame being parsed.
 */
#include "mbus.h"

#include <cstring>

#include "frame_layout.h"

uint8_t MBUS_message[MBUS_MESSAGE_SIZE];
uint16_t MBUS_parser_message_pointer = 0;
// Idle from the start, so that a frame arriving before the first request
// is taken like any other.
uint8_t MBUS_parser_state = MBUS_PARSER_IDLE;
// Taken from the first L byte of a long frame. It fixes where the checksum and stop byte must
// stand.
uint8_t MBUS_parser_long_frame_length_to_expect = 0;

#define MBUS_LONG_MAX_DATA 253 // L = n + 2 has to fit a byte

uint8_t MBUS_calc_checksum(const uint8_t* data, uint8_t n)
{
    uint8_t sum = 0;
    for (uint8_t i = 0; i < n; i++)
        sum = (uint8_t)(sum + data[i]);
    return sum;
}

bool MBUS_check_frame_checksum(uint8_t expected, const uint8_t* data, uint8_t n)
{
    return MBUS_calc_checksum(data, n) == expected;
}

void MBUS_create_short_frame(uint8_t address, uint8_t control)
{
    MBUS_message[0] = MBUS_FRAME_SHORT_START;
    MBUS_message[SHORT_FRAME_C] = control;
    MBUS_message[SHORT_FRAME_A] = address;
    MBUS_message[SHORT_FRAME_CHECKSUM] = (uint8_t)(control + address);
    MBUS_message[SHORT_FRAME_STOP] = MBUS_FRAME_STOP;
    MBUS_parser_message_pointer = SHORT_FRAME_SIZE;
}

void MBUS_create_long_frame_header(uint8_t address, uint8_t control)
{
    MBUS_message[0] = MBUS_FRAME_LONG_START;
    // L starts at 2 because it counts C and A as well as the data.
    MBUS_message[FRAME_L] = 2;
    MBUS_message[FRAME_L2] = 2;
    MBUS_message[FRAME_START2] = MBUS_FRAME_LONG_START;
    MBUS_message[FRAME_C] = control;
    MBUS_message[FRAME_A] = address;
}

bool MBUS_long_frame_add_data(const uint8_t* data, uint8_t n)
{
    unsigned l = MBUS_message[FRAME_L];
    // L is checked before anything is copied, so a refused call leaves the frame as it was.
    if (l + n > MBUS_MAX_L)
        return false;
    if (n > 0)
        memcpy(&MBUS_message[FRAME_NEXT_DATA_AT(l)], data, n);
    MBUS_message[FRAME_L] = (uint8_t)(l + n);
    MBUS_message[FRAME_L2] = (uint8_t)(l + n);
    return true;
}

void MBUS_long_frame_finish()
{
    unsigned l = MBUS_message[FRAME_L];
    // Example: three data bytes give L 5, the checksum of bytes 4 to 8 at 9, the stop at 10 and a
    // length of 11.
    MBUS_message[FRAME_CHECKSUM_AT(l)] = MBUS_calc_checksum(&MBUS_message[FRAME_C], (uint8_t)l);
    MBUS_message[FRAME_STOP_AT(l)] = MBUS_FRAME_STOP;
    MBUS_parser_message_pointer = (uint16_t)(l + FRAME_OVERHEAD);
}

void MBUS_create_long_frame(uint8_t address, uint8_t control, const uint8_t* data, uint8_t n)
{
    // L would not fit its byte; leave an empty frame so nothing gets sent.
    if (n > MBUS_LONG_MAX_DATA) {
        MBUS_parser_message_pointer = 0;
        return;
    }
    MBUS_create_long_frame_header(address, control);
    MBUS_message[FRAME_L] = (uint8_t)(n + 2);
    MBUS_message[FRAME_L2] = (uint8_t)(n + 2);
    if (n > 0)
        memcpy(&MBUS_message[FRAME_CI], data, n);
    MBUS_long_frame_finish();
}

void MBUS_reset_parser()
{
    MBUS_parser_state = MBUS_PARSER_IDLE;
    MBUS_parser_message_pointer = 0;
}

static void mbus_store(uint8_t c)
{
    MBUS_message[MBUS_parser_message_pointer] = c;
    MBUS_parser_message_pointer++;
}

static MBUS_parse_result mbus_parse_idle(uint8_t c)
{
    switch (c) {
    // A zero byte, or any byte that starts no frame, leaves the state idle. So does the single E5,
    // which is stored and reported on its own.
    case 0x00:
        return MBUS_ZERO_BYTE;
    case MBUS_FRAME_SHORT_START:
        mbus_store(c);
        MBUS_parser_state = MBUS_PARSER_SHORT;
        return MBUS_IN_PROGRESS;
    case MBUS_FRAME_LONG_START:
        mbus_store(c);
        MBUS_parser_state = MBUS_PARSER_LONG;
        return MBUS_IN_PROGRESS;
    case MBUS_ACK:
        mbus_store(c);
        return MBUS_SINGLE_E5;
    default:
        return MBUS_NO_FRAME;
    }
}

static MBUS_parse_result mbus_parse_short(uint8_t c)
{
    uint16_t count = MBUS_parser_message_pointer;
    if (count >= SHORT_FRAME_C && count <= SHORT_FRAME_CHECKSUM) {
        mbus_store(c);
        return MBUS_IN_PROGRESS;
    }
    // Anything past a complete short frame is refused until the caller resets.
    if (count != SHORT_FRAME_STOP || c != MBUS_FRAME_STOP)
        return MBUS_NO_FRAME;
    mbus_store(c);
    // The checksum of a short frame is C plus A, modulo 256.
    if (MBUS_message[SHORT_FRAME_CHECKSUM] == (uint8_t)(MBUS_message[SHORT_FRAME_C] + MBUS_message[SHORT_FRAME_A]))
        return MBUS_SHORT_FRAME_OK;
    return MBUS_NO_FRAME;
}

static MBUS_parse_result mbus_parse_long(uint8_t c)
{
    uint16_t count = MBUS_parser_message_pointer;
    uint8_t l = MBUS_parser_long_frame_length_to_expect;
    switch (count) {
    case FRAME_L:
        MBUS_parser_long_frame_length_to_expect = c;
        mbus_store(c);
        return MBUS_IN_PROGRESS;
    case FRAME_L2:
        // The repeated L must match the first, or the frame is refused.
        if (c != l)
            return MBUS_NO_FRAME;
        mbus_store(c);
        return MBUS_IN_PROGRESS;
    case FRAME_START2:
        if (c != MBUS_FRAME_LONG_START)
            return MBUS_NO_FRAME;
        mbus_store(c);
        return MBUS_IN_PROGRESS;
    default:
        break;
    }
    // Example: L 3 puts C, A and CI at 4 to 6, the checksum at 7 and the stop at 8, nine bytes in
    // all.
    if (count == FRAME_STOP_AT(l)) {
        if (c != MBUS_FRAME_STOP)
            return MBUS_NO_FRAME;
        mbus_store(c);
        if (MBUS_check_frame_checksum(MBUS_message[FRAME_CHECKSUM_AT(l)], &MBUS_message[FRAME_C], l))
            return MBUS_LONG_FRAME_OK;
        return MBUS_LONG_FRAME_BAD_CS;
    }
    mbus_store(c);
    return MBUS_IN_PROGRESS;
}

MBUS_parse_result MBUS_parse_byte(uint8_t c)
{
    // A caller that never resets must not walk the count off the buffer.
    if (MBUS_parser_message_pointer > MBUS_MAX_FRAME_COUNT)
        MBUS_reset_parser();

    // Apart from the overflow guard above, no result sets the state back to idle; only
    // MBUS_reset_parser does. The caller therefore resets after each finished or refused frame.
    switch (MBUS_parser_state) {
    case MBUS_PARSER_IDLE:
        return mbus_parse_idle(c);
    case MBUS_PARSER_SHORT:
        return mbus_parse_short(c);
    case MBUS_PARSER_LONG:
        return mbus_parse_long(c);
    default:
        return MBUS_NO_FRAME;
    }
}

uint8_t* MBUS_get_raw_frame(uint16_t* length)
{
    // For a built frame the length is its size; while parsing, it is the number of bytes stored so
    // far.
    if (length)
        *length = MBUS_parser_message_pointer;
    return MBUS_message;
}

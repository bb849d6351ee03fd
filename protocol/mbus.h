// M-Bus link layer (EN 13757-2): frame builders and a byte-at-a-time parser.
// Builders and parser share one process-wide buffer, which is why every sender
// builds, takes the frame, resets the parser and only then writes it out.
#pragma once
#include <cstdint>

#define MBUS_ACK 0xE5
#define MBUS_FRAME_SHORT_START 0x10
#define MBUS_FRAME_LONG_START 0x68
#define MBUS_FRAME_STOP 0x16

#define MBUS_MESSAGE_SIZE 262
#define MBUS_MAX_FRAME_COUNT 261 // a complete long frame with L = 255
#define MBUS_MAX_L 251           // what the stepwise builder lets L grow to

#define MBUS_PARSER_IDLE 1
#define MBUS_PARSER_SHORT 2
#define MBUS_PARSER_LONG 3

enum MBUS_parse_result {
    MBUS_NO_FRAME = 0,
    MBUS_IN_PROGRESS = 1,
    MBUS_ZERO_BYTE = 2,
    MBUS_SHORT_FRAME_OK = 3,
    MBUS_LONG_FRAME_OK = 4,
    MBUS_SINGLE_E5 = 5,
    MBUS_LONG_FRAME_BAD_CS = 6
};

extern uint8_t MBUS_message[MBUS_MESSAGE_SIZE];
extern uint16_t MBUS_parser_message_pointer;
extern uint8_t MBUS_parser_state;
extern uint8_t MBUS_parser_long_frame_length_to_expect;

void MBUS_create_short_frame(uint8_t address, uint8_t control);
void MBUS_create_long_frame(uint8_t address, uint8_t control, const uint8_t* data, uint8_t n);
void MBUS_create_long_frame_header(uint8_t address, uint8_t control);
// Returns false (and writes nothing) when L would pass MBUS_MAX_L.
bool MBUS_long_frame_add_data(const uint8_t* data, uint8_t n);
void MBUS_long_frame_finish();
uint8_t MBUS_calc_checksum(const uint8_t* data, uint8_t n);
bool MBUS_check_frame_checksum(uint8_t expected, const uint8_t* data, uint8_t n);
void MBUS_reset_parser();
MBUS_parse_result MBUS_parse_byte(uint8_t c);
uint8_t* MBUS_get_raw_frame(uint16_t* length);

// The Dongle's command set: envelope constants, command and answer codes,
// and the codes of the answer the main window waits for.
#pragma once
#include <cstdint>

#define DONGLE_MBUS_ADDRESS 0xFB
#define MBUS_C_SND_UD 0x53
#define MBUS_C_RSP_UD 0x08
#define CI_SHORT_HEADER 0x7A
#define CI_LONG_HEADER 0x72
#define MBUS_DIF_MANUFACTURER 0x0F
#define MBUS_IDLE_FILLER 0x2F
#define ENCRYPTION_MODE_4 0x04
#define DONGLE_MEDIUM 0x0E

#define DONGLE_OPT_MBUS_ENABLED 0x01
#define DONGLE_OPT_RADIO_ENABLED 0x02
#define DONGLE_OPT_ENCRYPTION_MBUS 0x04
#define DONGLE_OPT_NOT_INITIATED 0x80

enum dongle_command_codes : uint8_t {
    CMD_GET_DONGLE = 0x01,
    CMD_SET_DONGLE = 0x02,
    CMD_GET_METER = 0x03,
    CMD_SET_METER = 0x04,
    CMD_READ_EEPROM = 0x05,
    CMD_ANS_STATS = 0x09,
    CMD_ANS_DONGLE = 0x0A,
    CMD_ANS_METER = 0x0B,
    CMD_ANS_EEPROM = 0x0C,
    CMD_GET_RADIO_SN = 0x0F,
    CMD_SET_RADIO_SN = 0x10,
    CMD_DONGLE_SW = 0x11,
    CMD_ANS_DONGLE_VER = 0x12,
    CMD_SET_DONGLE_SN = 0x13,
    CMD_CARRIER_ON = 0x14,
    CMD_CARRIER_OFF = 0x15,
    CMD_ANS_LOG_TELEGRAM = 0x16,
    CMD_STICK_SEARCH = 0x80,
    CMD_STICK_SELECT = 0x81,
    CMD_STICK_SET_AES = 0x82,
    CMD_STICK_VERSION = 0x83,
    CMD_STICK_LOG_START = 0x84,
    CMD_STICK_LOG_STOP = 0x85,
    CMD_ANS_SCAN = 0x90,
    CMD_ANS_STICK_VERSION = 0x93,
    CMD_ERROR_NO_ANSWER = 0xA0, // up to 0xA5
    CMD_ERROR_NO_ANSWER_LAST = 0xA5,
    CMD_ERROR_WRONG_CRC = 0xA6
};

enum pending_codes : uint8_t {
    PENDING_NONE = 0,
    PENDING_STATS = 1,
    PENDING_DONGLE_GET = 2,
    PENDING_DONGLE_SET = 3,
    PENDING_REMOVE_ENC = 4,
    PENDING_DONGLE_VER = 5,
    PENDING_METER1_GET = 6,
    PENDING_METER2_GET = 7,
    PENDING_METER3_GET = 8,
    PENDING_METER4_GET = 9,
    PENDING_METER1_SET = 10,
    PENDING_METER2_SET = 11,
    PENDING_METER3_SET = 12,
    PENDING_METER4_SET = 13,
    PENDING_EEPROM = 14,
    PENDING_STICK_VERSION = 15,
    PENDING_BOARD_SEARCH = 16,
    PENDING_BOARD_SELECT = 17
};

// ---- records the senders build: key placeholder and meter install states ----
// Sixteen of these in a key field of a request keep the key the device stores.
#define KEY_UNCHANGED 0x2A
#define INSTALL_STATE_INSTALLATION 255
#define INSTALL_STATE_COMMUNICATED 252
#define INSTALL_STATE_INSTALLED 1

// ---- answer decoding: hidden keys, the valve record, the trace's record line ----
#define KEY_HIDDEN 0x2A      // "*": fourteen of them, then the key's CRC-16
#define KEY_HIDDEN_COUNT 14
#define RECORD_TEXT_MAX 256  // the record line, terminator included
#define VALVE_RECORD_DIF 0x89
#define VALVE_RECORD_VIF 0x40
#define VALVE_RECORD_VIFE1 0xFD
#define VALVE_RECORD_VIFE2 0x1A

// ---- hardware and serial numbers ----
#define SERIAL_NUMBER_SIZE 8 // a hardware number and a serial number alike
#define VERSION_TEXT_SIZE 23 // type 3, major 1, minor 2, hardware 1, hardware number 8, serial number 8

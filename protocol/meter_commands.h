// Single commands to a meter's primary address: link-layer control fields,
// CI fields and the data records of the "Tx cmds" page.
#pragma once
#include <cstdint>

#define MBUS_C_SND_NKE 0x40
#define MBUS_C_REQ_UD1 0x5A
#define MBUS_C_REQ_UD2 0x5B

#define CI_APP_RESET 0x50
#define CI_DATA_SEND 0x51
#define CI_SELECT 0x52
#define CI_DATA_SEND_SHORT_HEADER 0x5A

// The encrypted form: CI, access number, status, configuration word (16
// bytes in mode 4), then one block: a date and time record and the records.
#define METER_REQUEST_ENCRYPTED_SIZE 21
#define METER_REQUEST_HEADER_SIZE 5
#define METER_REQUEST_BLOCK_SIZE 16
#define METER_REQUEST_RECORDS_AT 13
#define METER_REQUEST_RECORDS_MAX 8
#define DATE_TIME_RECORD_SIZE 8
#define DATE_TIME_RECORD_F_SIZE 6
// The auto test's and the read-out's encrypted head: access number, status.
#define METER_REQUEST_TEST_ACCESS 0x02
#define METER_REQUEST_TEST_STATUS 0xFD

enum valve_commands : uint8_t {
    VALVE_CMD_CLOSE = 0,
    VALVE_CMD_OPEN = 1,
    VALVE_CMD_OPEN_ON_KEY = 2,
    VALVE_CMD_FORCE_OPEN = 3
};

#define READ_OUT_SELECTIONS 11
#define ALARM_BITS_ALL 0xFF

// Single commands to a meter's primary address: link-layer control fields,
// CI fields and the data records of the "Tx cmds" page.
#pragma once
#include <cstdint>

#define MBUS_C_SND_NKE 0x40
#define MBUS_C_REQ_UD1 0x5A
#define MBUS_C_REQ_UD2 0x5B
// The frame count bit of a request's C field: a master toggles it from one
// request to the next.
#define MBUS_C_FCB 0x20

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

// ---- the bytes of the commands' data records (EN 13757-3) ----
// DIF: the data field in the low four bits, then the function field, the
// storage bit and the extension bit (a DIFE follows).
#define DIF_INT8 0x01
#define DIF_INT32 0x04
#define DIF_INT48 0x06
#define DIF_READOUT_SELECTION 0x08 // no data: the record names what to read out
#define DIF_BCD2 0x09
#define DIF_BCD8 0x0C
#define DIF_ERROR_STATE 0x30 // function field: the value during an error state
#define DIF_STORAGE_1 0x40
#define DIF_EXTENSION 0x80
// DIFE: tariff in bits 4 and 5, subunit in bit 6.
#define DIFE_TARIFF_3 0x30
#define DIFE_SUBUNIT_1 0x40
// VIF, and the VIFE behind the extension VIF 0xFD; the extension bit says a
// further VIFE follows.
#define VIF_ENERGY_KWH 0x06
#define VIF_VOLUME_L 0x13
#define VIF_BATTERY_DAYS 0x16 // with tariff 3 the meters keep their battery days in it
#define VIF_DATE_TIME 0x6D    // type I with six data bytes, type F with four
#define VIF_FABRICATION_NO 0x78
#define VIF_BUS_ADDRESS 0x7A
#define VIF_EXTENSION_FD 0xFD
#define VIF_EXTENSION 0x80
#define VIFE_FD_ERROR_FLAGS 0x17
#define VIFE_FD_DIGITAL_OUTPUT 0x1A // the valve's state
#define VIFE_FD_VALVE_CONTROL 0x1F
#define VIFE_FD_CONFIGURATION_MASK 0x67
#define VIFE_UNCORRECTED 0x3A
#define VIFE_EXTENSION 0x80

// The Dongle's and the radio stick's command set as the simulator reads and
// writes it. A copy of its own, not the tool's header: were a code wrong in
// the tool, a peer built from the same header would answer in agreement and
// every end-to-end test would pass.
#pragma once

// The envelope of a Dongle request (SND_UD, CI 0x7A with the short header)
// and of its answers (RSP_UD, CI 0x72 with the long header, the Dongle's own
// medium), both with 0x0F and the code before the parameters or payload.
#define SIM_C_SND_UD 0x53
#define SIM_C_RSP_UD 0x08
#define SIM_CI_SHORT_HEADER 0x7A
#define SIM_CI_LONG_HEADER 0x72
#define SIM_DIF_MANUFACTURER 0x0F
#define SIM_IDLE_FILLER 0x2F // pads an encrypted part to whole blocks
#define SIM_MODE_4 0x04      // high byte of the configuration word
#define SIM_DONGLE_MEDIUM 0x0E
// Option bit 2 of the Dongle's settings record: it answers in mode 4.
#define SIM_DONGLE_OPT_ENCRYPTION 0x04

// Requests to the Dongle.
#define SIM_CMD_GET_DONGLE 0x01
#define SIM_CMD_SET_DONGLE 0x02
#define SIM_CMD_GET_METER 0x03
#define SIM_CMD_SET_METER 0x04
#define SIM_CMD_READ_EEPROM 0x05
#define SIM_CMD_GET_RADIO_SN 0x0F // its answer carries the same code
#define SIM_CMD_SET_RADIO_SN 0x10
#define SIM_CMD_DONGLE_SW 0x11 // the version request, and the firmware messages after CI 0x51
#define SIM_CMD_SET_DONGLE_SN 0x13
#define SIM_CMD_CARRIER_ON 0x14
#define SIM_CMD_CARRIER_OFF 0x15
// The Dongle's answers.
#define SIM_CMD_ANS_STATS 0x09
#define SIM_CMD_ANS_DONGLE 0x0A
#define SIM_CMD_ANS_METER 0x0B
#define SIM_CMD_ANS_EEPROM 0x0C
#define SIM_CMD_ANS_DONGLE_VER 0x12

// Requests to the radio stick, which it takes itself instead of relaying
// them to the selected board.
#define SIM_CMD_STICK_SEARCH 0x80
#define SIM_CMD_STICK_SELECT 0x81
#define SIM_CMD_STICK_SET_AES 0x82
#define SIM_CMD_STICK_VERSION 0x83
#define SIM_CMD_STICK_LOG_START 0x84
#define SIM_CMD_STICK_LOG_STOP 0x85
// The radio stick's answers and frames.
#define SIM_CMD_ANS_LOG_TELEGRAM 0x16
#define SIM_CMD_ANS_SCAN 0x90
#define SIM_CMD_ANS_STICK_VERSION 0x93

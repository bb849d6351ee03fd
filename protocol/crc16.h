#pragma once
#include <cstdint>

// CRC-16/EN-13757 (poly 0x3D65, init 0, MSB first, result complemented).
uint16_t crc16_doCRC_unrolled(const uint8_t* data, uint8_t n);
// One byte of the reflected CRC-16 with 0xA001; from 0xFFFF over a block it is CRC-16/MODBUS.
uint16_t crc16_calcALT(uint8_t byte, uint16_t crc);

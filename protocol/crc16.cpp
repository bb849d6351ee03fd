/*
 * Two CRC-16 routines: one runs MSB first over a whole block and complements the result. The other
 * steps a reflected CRC by one byte, so the caller chains it from its own start value.
 */
#include "crc16.h"

uint16_t crc16_doCRC_unrolled(const uint8_t* data, uint8_t n)
{
    uint16_t crc = 0;
    for (uint8_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint16_t>(data[i]) << 8;
        for (int bit = 0; bit < 8; ++bit) {
            if (crc & 0x8000)
                crc = static_cast<uint16_t>((crc << 1) ^ 0x3D65);
            else
                crc = static_cast<uint16_t>(crc << 1);
        }
    }
    return static_cast<uint16_t>(crc ^ 0xFFFF);
}

uint16_t crc16_calcALT(uint8_t byte, uint16_t crc)
{
    for (int bit = 0; bit < 8; ++bit) {
        if ((crc ^ byte) & 0x01)
            crc = static_cast<uint16_t>((crc >> 1) ^ 0xA001);
        else
            crc = static_cast<uint16_t>(crc >> 1);
        byte = static_cast<uint8_t>(byte >> 1);
    }
    return crc;
}

/*
 * Builds the simulated Dongle's stored records as the bytes that travel on the wire. Multi-byte
 * fields are little-endian and are written by put16/put32 at the offsets defined in the header.
 * The record builders, the erased-slot record and the heard-meter rows all share these helpers.
 * SimDefaults supplies fixed starting content built with the same builders.
 */
#include "SimRecords.h"

#include <cstring>

namespace sim {

// Low byte first, so put16(at, 0x2324) writes 24 then 23.
static void put16(uint8_t* at, uint16_t v)
{
    at[0] = static_cast<uint8_t>(v & 0xFF);
    at[1] = static_cast<uint8_t>(v >> 8);
}

static void put32(uint8_t* at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The address is stored twice: radio order from SIM_DR_MANUFACTURER and wired order, with the ID
// first, from SIM_DR_WIRED_ADDRESS. key must point at 16 readable bytes.
DongleRecord dongle_record_make(uint8_t options, const DeviceAddress& address, const uint8_t* key)
{
    DongleRecord r{};
    r[SIM_DR_OPTIONS] = options;
    put16(&r[SIM_DR_MANUFACTURER], address.manufacturer);
    put32(&r[SIM_DR_ID], address.id);
    r[SIM_DR_VERSION] = address.version;
    r[SIM_DR_MEDIUM] = address.medium;
    put32(&r[SIM_DR_WIRED_ADDRESS], address.id);
    put16(&r[SIM_DR_WIRED_ADDRESS + 4], address.manufacturer);
    r[SIM_DR_WIRED_ADDRESS + 6] = address.version;
    r[SIM_DR_WIRED_ADDRESS + 7] = address.medium;
    std::memcpy(&r[SIM_DR_KEY], key, 16);
    return r;
}

const uint8_t* dongle_record_key(const DongleRecord& record)
{
    return &record[SIM_DR_KEY];
}

// Byte 3 is never written and stays 0 from the value-initialisation. The seventeen fill bytes are
// the ASCII digit '0', not zero bytes.
MeterRecord meter_record_make(const MeterSettings& s)
{
    MeterRecord r{};
    r[SIM_MR_OPTIONS] = s.options;
    r[SIM_MR_INSTALL_STATE] = s.installState;
    r[SIM_MR_PRIMARY_ADDRESS] = s.primaryAddress;
    put32(&r[SIM_MR_WIRED_ID], s.address.id);
    put16(&r[SIM_MR_WIRED_MANUFACTURER], s.address.manufacturer);
    r[SIM_MR_WIRED_VERSION] = s.address.version;
    r[SIM_MR_WIRED_MEDIUM] = s.address.medium;
    put16(&r[SIM_MR_RADIO_MANUFACTURER], s.address.manufacturer);
    put32(&r[SIM_MR_RADIO_ID], s.address.id);
    r[SIM_MR_RADIO_VERSION] = s.address.version;
    r[SIM_MR_RADIO_MEDIUM] = s.address.medium;
    put16(&r[SIM_MR_T1], s.t1);
    put16(&r[SIM_MR_T2], s.t2);
    std::memcpy(&r[SIM_MR_IEK], s.iek.data(), 16);
    std::memcpy(&r[SIM_MR_KEY], s.key.data(), 16);
    std::memset(&r[SIM_MR_ZEROS], '0', 17);
    r[SIM_MR_END] = 0xFF;
    return r;
}

MeterRecord meter_record_erased()
{
    // Options and primary address stay 0; everything else that marks the slot is 0xFF, apart from
    // t1 and t2.
    MeterSettings s{};
    s.installState = 255;
    s.address = {0xFFFF, 0xFFFFFFFFu, 0xFF, 0xFF};
    s.t1 = 900;
    s.t2 = 4;
    s.iek.fill(0xFF);
    s.key.fill(0xFF);
    return meter_record_make(s);
}

// Time at 0 and manufacturer at 4 are the same in both layouts; only ID, version and medium trade
// places within bytes 6 to 11.
std::array<uint8_t, SIM_STATS_ROW_SIZE> stats_row(const HeardMeter& m)
{
    std::array<uint8_t, SIM_STATS_ROW_SIZE> row{};
    put32(&row[0], m.time);
    put16(&row[4], m.address.manufacturer);
    if (m.hydrometerOrder) {
        row[6] = m.address.version;
        row[7] = m.address.medium;
        put32(&row[8], m.address.id);
    } else {
        put32(&row[6], m.address.id);
        row[10] = m.address.version;
        row[11] = m.address.medium;
    }
    row[12] = m.rssiRaw;
    row[13] = m.cField;
    return row;
}

// Each letter minus 64 gives 1 for 'A', and each letter takes 5 bits with the first one highest.
// "HYD" gives 8, 25 and 4, so (8<<10)|(25<<5)|4 = 0x2324. Exactly three characters are read.
uint16_t manufacturer_from_letters(const char* three)
{
    uint16_t code = 0;
    for (int i = 0; i < 3; i++)
        code = static_cast<uint16_t>((code << 5) | ((three[i] - 64) & 0x1F));
    return code;
}

DongleRecord SimDefaults::dongle()
{
    static const uint8_t key[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                    0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    // M-Bus and radio enabled, initiated, no encryption.
    return dongle_record_make(0x03, {manufacturer_from_letters("KST"), 0x20240517u, 0x01, 0x0E}, key);
}

std::array<MeterRecord, SIM_METER_SLOTS> SimDefaults::meters()
{
    // Slot 0 is one configured meter and the other three are erased. The loop gives IEK bytes A0
    // to AF and key bytes 01, 11, 21 and so on up to F1.
    MeterSettings gas{};
    gas.options = 0x41; // enabled, OMS
    gas.installState = 1;
    gas.primaryAddress = 1;
    gas.address = {manufacturer_from_letters("XQJ"), 0x94D062D0u, 0x07, 0x03};
    gas.t1 = 900;
    gas.t2 = 4;
    for (uint8_t i = 0; i < 16; i++) {
        gas.iek[i] = static_cast<uint8_t>(0xA0 + i);
        gas.key[i] = static_cast<uint8_t>(0x10 * (i & 0x0F) + 0x01);
    }
    return {meter_record_make(gas), meter_record_erased(), meter_record_erased(), meter_record_erased()};
}

std::vector<HeardMeter> SimDefaults::heard()
{
    // Fixed times, so two simulators started apart answer alike.
    return {
        {1715940000u, {manufacturer_from_letters("XQJ"), 0x94D062D0u, 0x07, 0x03}, 0xF4, 0x44, false},
        {1715940123u, {manufacturer_from_letters("HYD"), 0x12345678u, 0x2B, 0x07}, 0xE8, 0x46, true},
        {1715940456u, {manufacturer_from_letters("KAM"), 0x61902233u, 0x1B, 0x04}, 0xDC, 0x44, false},
    };
}

// The adjacent literals join into one string of 3+1+2+1+8+8 = 23 characters, matching
// SIM_VERSION_TEXT_SIZE.
const char* SimDefaults::versionText()
{
    // type, major, minor, hardware, hardware number, serial number
    return "KOB" "1" "07" "B" "HW004711" "SN000815";
}

} // namespace sim

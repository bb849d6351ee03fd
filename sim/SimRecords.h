// What the simulated Dongle stores: its own settings record, the four meter
// slots and the meters it has heard by radio. Records are kept as the bytes
// that travel on the wire.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

namespace sim {

#define SIM_DONGLE_RECORD_SIZE 33
#define SIM_METER_RECORD_SIZE 74
#define SIM_METER_SLOTS 4
#define SIM_STATS_ROWS 10
#define SIM_STATS_ROW_SIZE 14
#define SIM_VERSION_TEXT_SIZE 23

// Offsets in the Dongle record.
#define SIM_DR_OPTIONS 0
#define SIM_DR_WIRED_ADDRESS 1 // ID 4, manufacturer 2, version, medium
#define SIM_DR_MANUFACTURER 9  // radio order from here: manufacturer 2, ID 4, version, medium
#define SIM_DR_ID 11
#define SIM_DR_VERSION 15
#define SIM_DR_MEDIUM 16
#define SIM_DR_KEY 17

// Offsets in a meter record.
#define SIM_MR_OPTIONS 0
#define SIM_MR_INSTALL_STATE 1
#define SIM_MR_PRIMARY_ADDRESS 2
#define SIM_MR_WIRED_ID 4
#define SIM_MR_WIRED_MANUFACTURER 8
#define SIM_MR_WIRED_VERSION 10
#define SIM_MR_WIRED_MEDIUM 11
#define SIM_MR_RADIO_MANUFACTURER 12
#define SIM_MR_RADIO_ID 14
#define SIM_MR_RADIO_VERSION 18
#define SIM_MR_RADIO_MEDIUM 19
#define SIM_MR_T1 20
#define SIM_MR_T2 22
#define SIM_MR_IEK 24
#define SIM_MR_KEY 40
#define SIM_MR_ZEROS 56 // seventeen ASCII "0"
#define SIM_MR_END 73   // 0xFF

#define SIM_KEY_MARK 0x2A // "*": a whole key of them means "keep"; fourteen and a CRC mean "hidden"

using DongleRecord = std::array<uint8_t, SIM_DONGLE_RECORD_SIZE>;
using MeterRecord = std::array<uint8_t, SIM_METER_RECORD_SIZE>;

struct DeviceAddress {
    uint16_t manufacturer;
    uint32_t id;
    uint8_t version;
    uint8_t medium;
};

DongleRecord dongle_record_make(uint8_t options, const DeviceAddress& address, const uint8_t* key);
const uint8_t* dongle_record_key(const DongleRecord& record);

struct MeterSettings {
    uint8_t options;
    uint8_t installState;
    uint8_t primaryAddress;
    DeviceAddress address;
    uint16_t t1;
    uint16_t t2;
    std::array<uint8_t, 16> iek;
    std::array<uint8_t, 16> key;
};
MeterRecord meter_record_make(const MeterSettings& settings);
// The record the tool writes to empty a slot.
MeterRecord meter_record_erased();

// A meter the Dongle heard. Hydrometer-style meters (HYD, EWT, GWF) carry
// version and device type in front of the ID, and the Dongle reports them
// that way.
struct HeardMeter {
    uint32_t time; // of the last telegram, seconds since 1970 UTC
    DeviceAddress address;
    uint8_t rssiRaw;
    uint8_t cField;
    bool hydrometerOrder;
};
std::array<uint8_t, SIM_STATS_ROW_SIZE> stats_row(const HeardMeter& meter);

// Built from letters as EN 13757-3 packs them; "HYD" gives 0x2324.
uint16_t manufacturer_from_letters(const char* three);

struct SimDefaults {
    static DongleRecord dongle();
    static std::array<MeterRecord, SIM_METER_SLOTS> meters();
    static std::vector<HeardMeter> heard();
    static const char* versionText();
};

} // namespace sim

#include "Quarnel.h"
#include "meter_commands.h"

// The read-out templates, by selection: each record's DIF carries the data
// field 8, "selection for readout" (EN 13757-3).
static const struct {
    uint8_t length;
    uint8_t bytes[4];
} READ_OUT_TEMPLATES[READ_OUT_SELECTIONS] = {
    {2, {0x08, 0x13}},             // volume
    {2, {0x38, 0x13}},             // volume in error state
    {2, {0x48, 0x13}},             // stored volume
    {3, {0x08, 0x93, 0x3A}},       // uncorrected volume
    {3, {0x48, 0x93, 0x3A}},       // stored uncorrected volume
    {2, {0x08, 0x06}},             // energy, kWh
    {4, {0x88, 0x40, 0xFD, 0x1A}}, // valve position
    {3, {0x08, 0xFD, 0x67}},       // configuration mask
    {2, {0x08, 0x78}},             // production number
    {3, {0x88, 0x30, 0x16}},       // days of battery left
    {2, {0x08, 0x6D}},             // date and time
};

// A lone acknowledge while the auto test runs.
void Quarnel::atst_ack_0xe5()
{
}

void Quarnel::atst_valve_output(char command, uint8_t address)
{
    const uint8_t records[4] = {0x01, 0xFD, 0x1F, static_cast<uint8_t>(command)};
    sendMeterRequest(address, records, sizeof(records), METER_REQUEST_TEST_ACCESS, METER_REQUEST_TEST_STATUS);
}

void Quarnel::atst_read_out(uint8_t selection, uint8_t address)
{
    // A selection past the table has no template to send.
    if (selection >= READ_OUT_SELECTIONS)
        return;
    sendMeterRequest(address, READ_OUT_TEMPLATES[selection].bytes, READ_OUT_TEMPLATES[selection].length,
                     METER_REQUEST_TEST_ACCESS, METER_REQUEST_TEST_STATUS);
}

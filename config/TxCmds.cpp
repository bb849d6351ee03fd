// Single commands to a meter's primary address from the "Tx cmds" page: the
// MeterRequest envelope, plain or in one mode-4 block under the key of the
// meter slot holding that address, and the commands built on it. No command
// waits for an answer: whatever the meter sends back is traced by the poll.
#include <cstdlib>
#include <cstring>

#include "MeterRecord.h"
#include "Quarnel.h"
#include "frame_layout.h"
#include "meter_commands.h"
#include "meter_options.h"

#define METER_OPTIONS_ENCRYPTED "07"
#define METER_OPTIONS_TIMEDATE_F 0x2F

uint8_t Quarnel::txTargetAddress() const
{
    return static_cast<uint8_t>(record_decimal(txAddressField->getText().text()));
}

int Quarnel::meterSlotFor(uint8_t address) const
{
    for (int s = 0; s < METER_SLOTS; s++)
        if (static_cast<uint8_t>(record_decimal(meterMbusAddress[s]->getText().text())) == address)
            return s;
    return -1;
}

bool Quarnel::meterRequestKey(uint8_t address, FXString* key) const
{
    const int slot = meterSlotFor(address);
    if (slot < 0 || meterOptionsHex[slot]->getText() != METER_OPTIONS_ENCRYPTED)
        return false;
    *key = meterKey[slot]->getText();
    return true;
}

void Quarnel::sendBuiltFrame()
{
    uint16_t length = 0;
    const uint8_t* frame = MBUS_get_raw_frame(&length);
    MBUS_reset_parser();
    COMwrite(frame, length);
}

void Quarnel::sendShortMeterFrame(uint8_t control)
{
    MBUS_create_short_frame(txTargetAddress(), control);
    sendBuiltFrame();
}

void Quarnel::sendMeterRequest(uint8_t address, const uint8_t* records, uint8_t count, uint8_t access,
                               uint8_t status, const uint8_t* timeRecord)
{
    if (count > METER_REQUEST_RECORDS_MAX)
        return;
    FXString key;
    uint8_t data[METER_REQUEST_ENCRYPTED_SIZE];
    if (!meterRequestKey(address, &key)) {
        uint8_t plain[1 + METER_REQUEST_RECORDS_MAX] = {CI_DATA_SEND};
        std::memcpy(plain + 1, records, count);
        MBUS_create_long_frame(address, MBUS_C_SND_UD, plain, static_cast<uint8_t>(1 + count));
        sendBuiltFrame();
        return;
    }
    data[REQUEST_CI] = CI_DATA_SEND_SHORT_HEADER;
    data[REQUEST_ACCESS] = access;
    data[REQUEST_STATUS] = status;
    data[REQUEST_ENC_COUNT] = METER_REQUEST_BLOCK_SIZE;
    data[REQUEST_ENC_MODE] = ENCRYPTION_MODE_4;
    if (timeRecord)
        std::memcpy(data + METER_REQUEST_HEADER_SIZE, timeRecord, DATE_TIME_RECORD_SIZE);
    else
        set_actual_date_time(data + METER_REQUEST_HEADER_SIZE);
    std::memset(data + METER_REQUEST_RECORDS_AT, MBUS_IDLE_FILLER, METER_REQUEST_RECORDS_MAX);
    std::memcpy(data + METER_REQUEST_RECORDS_AT, records, count);
    WriteEncryptDataToDisp(data, METER_REQUEST_ENCRYPTED_SIZE, address);
    encrypt(key.text(), data + METER_REQUEST_HEADER_SIZE, METER_REQUEST_BLOCK_SIZE);
    MBUS_create_long_frame(address, MBUS_C_SND_UD, data, METER_REQUEST_ENCRYPTED_SIZE);
    sendBuiltFrame();
}

// The value before the ":" of a list item, as a hex digit ("F:All" is 15).
static uint8_t item_value(const FXListBox* list)
{
    return valtohex(list->getItem(list->getCurrentItem())[0]);
}

long Quarnel::onCmdTxSND_NKE(FXObject*, FXSelector, void*)
{
    sendShortMeterFrame(MBUS_C_SND_NKE);
    return 1;
}

long Quarnel::onCmdTxDataReq(FXObject*, FXSelector, void*)
{
    sendShortMeterFrame(MBUS_C_REQ_UD2);
    return 1;
}

long Quarnel::onCmdTxAlarmReq(FXObject*, FXSelector, void*)
{
    sendShortMeterFrame(MBUS_C_REQ_UD1);
    return 1;
}

long Quarnel::onCmdTxResetApp(FXObject*, FXSelector, void*)
{
    const uint8_t data[1] = {CI_APP_RESET};
    MBUS_create_long_frame(txTargetAddress(), MBUS_C_SND_UD, data, 1);
    sendBuiltFrame();
    return 1;
}

long Quarnel::onCmdTxWatchSet(FXObject*, FXSelector, void*)
{
    const uint8_t address = txTargetAddress();
    uint8_t present[DATE_TIME_RECORD_SIZE];
    set_actual_date_time(present);
    FXString key;
    if (meterRequestKey(address, &key)) {
        // The block's leading time is the first reading of the clock, the
        // command a second one.
        uint8_t again[DATE_TIME_RECORD_SIZE];
        set_actual_date_time(again);
        sendMeterRequest(address, again, sizeof(again), 0, 0, present);
        return 1;
    }
    const int slot = meterSlotFor(address);
    if (slot >= 0 && record_option_byte(meterOptionsHex[slot]->getText().text()) == METER_OPTIONS_TIMEDATE_F) {
        cnv_date_I_to_F(present);
        sendMeterRequest(address, present, DATE_TIME_RECORD_F_SIZE);
        return 1;
    }
    sendMeterRequest(address, present, sizeof(present));
    return 1;
}

long Quarnel::onCmdTxAlarmRst(FXObject*, FXSelector, void*)
{
    const uint8_t bit = item_value(alarmBitList);
    const uint8_t records[5] = {DIF_INT8, VIF_EXTENSION_FD, VIFE_FD_ERROR_FLAGS | VIFE_EXTENSION,
                                item_value(alarmResetTypeList), static_cast<uint8_t>(bit > 7 ? ALARM_BITS_ALL : bit)};
    sendMeterRequest(txTargetAddress(), records, sizeof(records));
    return 1;
}

long Quarnel::onCmdValveCtrl(FXObject*, FXSelector, void*)
{
    atst_valve_output(item_value(valveList), txTargetAddress());
    return 1;
}

long Quarnel::onCmdNewAddr(FXObject*, FXSelector, void*)
{
    const uint8_t records[3] = {DIF_INT8, VIF_BUS_ADDRESS,
                                static_cast<uint8_t>(record_decimal(newAddressField->getText().text()))};
    sendMeterRequest(txTargetAddress(), records, sizeof(records));
    return 1;
}

long Quarnel::onCmdReadOut(FXObject*, FXSelector, void*)
{
    atst_read_out(static_cast<uint8_t>(readoutList->getCurrentItem()), txTargetAddress());
    return 1;
}

// ---- commands with typed text ----

#define SECONDARY_ADDRESS_SHORT 8
#define SECONDARY_ADDRESS_LONG 16

long Quarnel::onCmdDevice(FXObject*, FXSelector, void*)
{
    const uint8_t address = txTargetAddress();
    const FXString text = deviceField->getText();
    const FXint n = text.count();
    if (n != SECONDARY_ADDRESS_SHORT && n != SECONDARY_ADDRESS_LONG) {
        FXMessageBox::information(this, MBOX_OK, app_title, "Input must be 8 or 16 char. Length=%u",
                                  static_cast<unsigned>(n));
        return 1;
    }
    // The text reads as the label's example: ID most significant first,
    // manufacturer most significant first, version, medium.
    static const uint8_t pairAt[8] = {6, 4, 2, 0, 10, 8, 12, 14};
    const char* t = text.text();
    uint8_t data[9] = {CI_SELECT};
    const int count = n / 2;
    for (int i = 0; i < count; i++)
        data[1 + i] = record_hex_byte(t, pairAt[i], pairAt[i] + 1u);
    MBUS_create_long_frame(address, MBUS_C_SND_UD, data, static_cast<uint8_t>(1 + count));
    sendBuiltFrame();
    return 1;
}

// The number of days as eight BCD digits, least significant byte first:
// the last of the text's first eight characters is the units digit.
static void batt_days_bcd(const char* text, uint8_t* bcd)
{
    size_t n = std::strlen(text);
    if (n > 8)
        n = 8;
    std::memset(bcd, 0, 4);
    for (size_t d = 0; d < n; d++) {
        const uint8_t digit = static_cast<uint8_t>(text[n - 1 - d] & 0x0F);
        bcd[d / 2] = static_cast<uint8_t>(bcd[d / 2] | (d % 2 ? digit << 4 : digit));
    }
}

long Quarnel::onCmdBattDays(FXObject*, FXSelector, void*)
{
    uint8_t records[8] = {DIF_BCD8 | DIF_EXTENSION, DIFE_TARIFF_3, VIF_BATTERY_DAYS | VIF_EXTENSION,
                          item_value(battDaysModeList)};
    batt_days_bcd(battDaysField->getText().text(), records + 4);
    sendMeterRequest(txTargetAddress(), records, sizeof(records));
    return 1;
}

// A typed "30/06-09 14:30" as a date and time record: five numbers read one
// after the other, each one separator character behind the last, and only
// their low eight bits used, whatever their range.
static void date_time_text_record(const char* text, uint8_t* record)
{
    long v[5] = {0, 0, 0, 0, 0}; // day, month, year, hour, minute
    const size_t length = std::strlen(text);
    size_t at = 0;
    for (int i = 0; i < 5; i++) {
        if (at >= length)
            break;
        char* end = nullptr;
        v[i] = std::strtol(text + at, &end, 10);
        at = static_cast<size_t>(end - text) + 1;
    }
    // The low eight bits are taken before any shift: a typed sign must not
    // reach a shift of a negative number.
    const uint8_t day = static_cast<uint8_t>(v[0]), month = static_cast<uint8_t>(v[1]);
    const uint8_t year = static_cast<uint8_t>(v[2]), hour = static_cast<uint8_t>(v[3]);
    const uint8_t minute = static_cast<uint8_t>(v[4]);
    record[0] = DIF_INT48;
    record[1] = VIF_DATE_TIME;
    record[2] = 0;
    record[3] = minute;
    record[4] = hour;
    record[5] = static_cast<uint8_t>(day | ((year & 7u) << 5));
    record[6] = static_cast<uint8_t>(month | ((year >> 3) << 4));
    record[7] = 0;
}

long Quarnel::onCmdTxNewWatchSet(FXObject*, FXSelector, void*)
{
    uint8_t present[DATE_TIME_RECORD_SIZE];
    uint8_t wanted[DATE_TIME_RECORD_SIZE];
    date_time_text_record(actualTimeField->getText().text(), present);
    date_time_text_record(newTimeField->getText().text(), wanted);
    sendMeterRequest(txTargetAddress(), wanted, sizeof(wanted), 0, 0, present);
    return 1;
}

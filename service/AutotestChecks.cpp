// The auto test's own requests (the data request and the clock command),
// the checks that judge a meter's answer, and the counters with the result
// fields of the "Auto test" page.
#include <cstdio>
#include <cstring>

#include "Autotest.h"
#include "Quarnel.h"
#include "meter_commands.h"

const uint8_t ATST_FIXED_DATE[8] = {DIF_INT48, VIF_DATE_TIME, 0x19, 0x1E, 0x12, 0xD8, 0x0C, 0x00};
const uint8_t VALVE_RECORD[4] = {DIF_BCD2 | DIF_EXTENSION, DIFE_SUBUNIT_1, VIF_EXTENSION_FD, VIFE_FD_DIGITAL_OUTPUT};

int ValveErrors = 0;
int DateTimeErrors = 0;
int TxRequd2Packages = 0;
int RxRequd2Packages = 0;
uint8_t DateTimeRequd2Packages[ATST_DATE_TIME_SIZE] = {};
uint8_t read4meters = 0;

time_t (*atst_clock)(time_t*) = time;

static_assert(Quarnel::ID_CHKBOX_REQUD2 <= 0xFF, "the test kinds of print_errors fit a byte");

#define DATE_TIME_RECORD_LAST 7 // the record's last byte, counted from its DIF

// Bytes i and i + 1 are 06 6D and the whole record lies within the frame.
static bool date_time_record_at(const uint8_t* frame, uint16_t length, unsigned i)
{
    return i + DATE_TIME_RECORD_LAST < length && frame[i] == DIF_INT48 && frame[i + 1] == VIF_DATE_TIME;
}

int find_valve_data(const uint8_t* frame, uint16_t length)
{
    if (length < 2)
        return ATST_NOT_FOUND;
    // The first pattern byte may stand as late as L + 1, counted in full:
    // a frame with L 254 or 255 is searched like any other. The state byte
    // behind the pattern must have been received too.
    const unsigned last = frame[FRAME_L] + 1u;
    for (unsigned i = FRAME_RECORDS; i <= last && i + sizeof(VALVE_RECORD) < length; i++)
        if (std::memcmp(frame + i, VALVE_RECORD, sizeof(VALVE_RECORD)) == 0)
            return static_cast<int>(i);
    return ATST_NOT_FOUND;
}

bool date_time_shown(const uint8_t* frame, uint16_t length, uint8_t fixed, const struct tm& now)
{
    const int years = now.tm_year + 1900 - 2000;
    const int hour = now.tm_hour;
    const int day = (32 * years + now.tm_mday) & 0xFF;
    const int month = 16 * (years / 8) + now.tm_mon + 1;
    for (unsigned i = FRAME_RECORDS; i < length; i++) {
        if (!date_time_record_at(frame, length, i))
            continue;
        // Seconds and minutes are never compared.
        const uint8_t* r = frame + i;
        if (fixed) {
            if (std::memcmp(r + 4, ATST_FIXED_DATE + 4, 4) == 0)
                return true;
        } else if (r[4] == hour && r[5] == day && r[6] == month && r[7] == 0) {
            return true;
        }
    }
    return false;
}

bool check_date_time(const uint8_t* frame, uint16_t length)
{
    if (length > FRAME_MEDIUM && frame[FRAME_MEDIUM] == DONGLE_MEDIUM)
        return false;
    for (unsigned i = FRAME_RECORDS; i < length; i++) {
        if (!date_time_record_at(frame, length, i))
            continue;
        const uint8_t* value = frame + i + 2;
        if (TxRequd2Packages == 0) {
            std::memcpy(DateTimeRequd2Packages, value, ATST_DATE_TIME_SIZE);
            return true;
        }
        if (std::memcmp(DateTimeRequd2Packages, value, ATST_DATE_TIME_SIZE) != 0) {
            std::memcpy(DateTimeRequd2Packages, value, ATST_DATE_TIME_SIZE);
            RxRequd2Packages++;
            return true;
        }
    }
    return false;
}

bool Quarnel::check_read_date_time(uint8_t* frame, uint16_t length, uint8_t fixed)
{
    const time_t now = atst_clock(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr)
        return false;
    return date_time_shown(frame, length, fixed, local);
}

void Quarnel::atst_data_req(uint8_t address)
{
    MBUS_create_short_frame(address, MBUS_C_REQ_UD2);
    sendBuiltFrame();
}

// Plain: the one record, the test date or the present time. Encrypted: the
// block holds both records, the one to set second.
void Quarnel::atst_watch_set_fixed_date(uint8_t fixed, uint8_t address)
{
    uint8_t present[DATE_TIME_RECORD_SIZE];
    set_date_time_record(present, atst_clock(nullptr));
    const uint8_t* wanted = fixed ? ATST_FIXED_DATE : present;
    const uint8_t* leading = fixed ? present : ATST_FIXED_DATE;
    sendMeterRequest(address, wanted, DATE_TIME_RECORD_SIZE, 0, 0, leading);
}

static void show_number(FXTextField* field, int value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%d", value);
    field->setText(text, false);
}

static void show_share(FXTextField* field, double share)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.01f %%", share);
    field->setText(text, false);
}

void Quarnel::print_errors(uint8_t kind)
{
    switch (kind) {
    case ID_CHKBOX_VALVE:
        show_number(valveErrorsField, ++ValveErrors);
        break;
    case ID_CHKBOX_TIME:
        show_number(dateTimeErrorsField, ++DateTimeErrors);
        break;
    case ID_CHKBOX_REQUD2:
        show_number(requd2RequestedField, TxRequd2Packages);
        show_number(requd2ReceivedField, RxRequd2Packages);
        show_number(requd2MissedField, TxRequd2Packages - RxRequd2Packages);
        if (RxRequd2Packages != 0 && TxRequd2Packages != 0) {
            const double tx = static_cast<unsigned>(TxRequd2Packages);
            const double rx = static_cast<unsigned>(RxRequd2Packages);
            show_share(requd2ReceivedPercentField, rx * 100 / tx);
            show_share(requd2MissedPercentField, (tx - rx) * 100 / tx);
        } else {
            requd2ReceivedPercentField->setText("0 %", false);
            requd2MissedPercentField->setText("100 %", false);
        }
        break;
    default:
        break;
    }
}

void Quarnel::test_round_done()
{
    char text[16];
    // A negative rounds field still ran its one round: 0 less -1 shows 1.
    const unsigned finished = static_cast<unsigned>(testRounds()) - static_cast<unsigned>(autoTestRoundsLeft);
    std::snprintf(text, sizeof(text), "%u", finished);
    roundsFinishedField->setText(text, false);
}

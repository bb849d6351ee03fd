/*
 * Simulates a wired M-Bus meter that answers the frames a master sends. Short frames reset it
 * (SND_NKE) or ask for the data telegram (REQ_UD2) or the alarm telegram (REQ_UD1). Long SND_UD
 * frames reset the application, select it by secondary address, or carry data records that set its
 * clock, primary address, valve, alarms and battery days. These records arrive either plain or as
 * an encrypted mode-4 block. Replies are built from the settings in `s_`, which commands also
 * change, and from a clock derived from the `now` each call receives. A read-out selection is
 * stored by a data record and used up by the next data telegram. The calendar helpers convert
 * between civil fields, a zone-free seconds count and the type I/F and BCD byte forms.
 */
#include "BusMeter.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace sim {

// ---- link layer and application layer codes (EN 13757-2, -3) ----
#define M_C_SND_NKE 0x40
// The FCB bit (M_FCB) is masked off before the C field is compared, so both values of the
// alternating bit are handled alike.
#define M_C_SND_UD 0x53
#define M_C_REQ_UD1 0x5A
#define M_C_REQ_UD2 0x5B
#define M_C_RSP_UD 0x08
#define M_FCB 0x20
#define M_CI_APP_RESET 0x50
#define M_CI_DATA_SEND 0x51
#define M_CI_SELECT 0x52
#define M_CI_DATA_SEND_ENCRYPTED 0x5A
#define M_CI_RESPONSE_LONG 0x72
#define M_MODE_4 0x04
#define M_FILLER 0x2F

// DIF: bit 7 extension, bit 6 storage number LSB, bits 4-5 function, bits
// 0-3 data field.
#define DIF_EXTENSION 0x80
// Bits 4 to 6 of the DIF. Record::key keeps them and drops the data field and the extension bit.
#define DIF_KEY_BITS 0x70
#define DIF_DATA_FIELD 0x0F
#define DATA_INT8 0x01
#define DATA_INT48 0x06
#define DATA_INT32 0x04
#define DATA_SELECTION 0x08
#define DATA_BCD2 0x09
#define DATA_BCD8 0x0C
#define DATA_VARIABLE 0x0D
#define VIF_EXTENSION 0x80
#define VIF_DATE_TIME 0x6D
#define VIF_BUS_ADDRESS 0x7A
#define VIF_FD 0xFD
// Object actions of EN 13757-3, carried as a VIFE.
#define ACTION_WRITE 0x00
#define ACTION_ADD 0x01
#define ACTION_AND 0x04
#define ACTION_CLEAR 0x07

// Status byte of the data header.
#define STATUS_POWER_LOW 0x04
#define STATUS_TEMPORARY_ERROR 0x10
#define ALARM_BATTERY_LOW 0x02

// ---- calendar ----

// Days since 1970-01-01 of a proleptic Gregorian date.
static int64_t days_from_civil(int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March, so the leap day falls at its end. Example 1970-01-01: y
    // becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 gives 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of days_from_civil. Day 0 gives doe 719468 - 4*146097 = 135080, which leads back to
// 1970, month 1, day 1.
static void civil_from_days(int64_t z, int* y, int* m, int* d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    *y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (*m <= 2));
}

static int64_t floor_div(int64_t a, int64_t b)
{
    // This rounds toward minus infinity where C++ division truncates. Example: floor_div(-1,
    // 86400) gives 0 - 1 = -1, not 0.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

CivilSeconds civil_seconds(const CivilTime& t)
{
    // The result counts civil fields from 1970-01-01 00:00 with no time zone. It is the meter's
    // own local time, not a UTC instant.
    return days_from_civil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) * 86400 +
           t.hour * 3600 + t.minute * 60 + t.second;
}

CivilTime civil_time(CivilSeconds s)
{
    // Negative counts work because of floor_div. For example, -1 gives day -1 with 86399 seconds
    // left over, which is 1969-12-31 23:59:59.
    const int64_t days = floor_div(s, 86400);
    const int64_t rest = s - days * 86400;
    CivilTime t{};
    civil_from_days(days, &t.year, &t.month, &t.day);
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

int civil_weekday(CivilSeconds s)
{
    // 1970-01-01 was a Thursday (4).
    const int64_t days = floor_div(s, 86400);
    // Monday is 1 and Sunday is 7. Adding 7 lifts C++'s negative remainder. Day 0 gives
    // (0+7+3)%7+1 = 4, and day -1 gives 9%7+1 = 3.
    return static_cast<int>(((days % 7) + 7 + 3) % 7) + 1;
}

CivilSeconds civil_local_now()
{
    const time_t now = time(nullptr);
    struct tm local;
    // The host's time zone applies here. The struct tm fields become civil fields with their
    // offsets removed: year from 1900 and month from 0.
    localtime_r(&now, &local);
    return civil_seconds({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec});
}

static int days_in_month(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must lie from 1 to 12. civil_valid checks that before it calls this function.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

std::array<uint8_t, 6> date_time_type_i(CivilSeconds s, bool weekday)
{
    const CivilTime t = civil_time(s);
    // Only years 2000 to 2127 fit the seven bits; others are clamped. Example: 2024 gives 24, so
    // the day byte gets low bits 0 and the month byte gets 24>>3 = 3, so March is sent as 0x33.
    const int years = std::max(0, std::min(t.year - 2000, 127));
    // Type I: second, minute, hour with the day of the week above it, day
    // with the year's low three bits, month with its high four bits, and a
    // last byte for week and daylight saving that this meter leaves at 0.
    return {static_cast<uint8_t>(t.second), static_cast<uint8_t>(t.minute),
            static_cast<uint8_t>(t.hour | (weekday ? civil_weekday(s) << 5 : 0)),
            static_cast<uint8_t>(t.day | ((years & 0x07) << 5)),
            static_cast<uint8_t>(t.month | ((years >> 3) << 4)), 0};
}

bool civil_valid(const CivilTime& t)
{
    // The month test comes first, so days_in_month never sees a bad month. Second 60 is refused,
    // and the year is not checked.
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= days_in_month(t.year, t.month) && t.hour >= 0 &&
           t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59;
}

static bool civil_from_parts(int year, int month, int day, int hour, int minute, int second, CivilSeconds* out)
{
    const CivilTime t{year, month, day, hour, minute, second};
    // Impossible dates such as February 30 make the function return false, and `out` is left
    // untouched.
    if (!civil_valid(t))
        return false;
    *out = civil_seconds(t);
    return true;
}

bool date_time_from_type_i(const uint8_t* b, CivilSeconds* out)
{
    // The masks drop the day-of-week bits above the hour and the bits above the minute and second.
    // The year is rebuilt from the same nibble and three bits that date_time_type_i wrote.
    const int year = 2000 + (((b[4] >> 4) << 3) | (b[3] >> 5));
    return civil_from_parts(year, b[4] & 0x0F, b[3] & 0x1F, b[2] & 0x1F, b[1] & 0x3F, b[0] & 0x3F, out);
}

bool date_time_from_type_f(const uint8_t* b, CivilSeconds* out)
{
    const int year = 2000 + (((b[3] >> 4) << 3) | (b[2] >> 5));
    // Type F carries only minute, hour, day and month, so the seconds are taken as 0.
    return civil_from_parts(year, b[3] & 0x0F, b[2] & 0x1F, b[1] & 0x1F, b[0] & 0x3F, 0, out);
}

std::array<uint8_t, 4> bcd8(uint32_t value)
{
    // Values are clamped to eight digits and written as two digits per byte, lowest byte first.
    // For example, 12345678 gives 0x78 0x56 0x34 0x12.
    value = std::min<uint32_t>(value, 99999999u);
    std::array<uint8_t, 4> out{};
    for (int i = 0; i < 4; i++) {
        out[i] = static_cast<uint8_t>((value % 10) | ((value / 10 % 10) << 4));
        value /= 100;
    }
    return out;
}

bool from_bcd8(const uint8_t* b, uint32_t* value)
{
    uint32_t v = 0;
    // The function reads from the highest byte down. A nibble above 9 makes it fail without
    // writing `value`.
    for (int i = 3; i >= 0; i--) {
        const unsigned high = b[i] >> 4, low = b[i] & 0x0F;
        if (high > 9 || low > 9)
            return false;
        v = v * 100 + high * 10 + low;
    }
    *value = v;
    return true;
}

// ---- data records ----

static std::string hex_of(const uint8_t* p, size_t n)
{
    return wire_hex(Bytes(p, p + n));
}

// One data record as EN 13757-3 lays it out.
struct Record {
    uint8_t dif = 0;
    Bytes dife;
    Bytes vif; // VIF and its VIFEs
    const uint8_t* value = nullptr;
    size_t valueSize = 0;
    size_t size = 0; // header and value

    // The part a read-out selection names: storage and function bits of the
    // DIF, the DIFEs and the VIF chain; the data field is left out.
    Bytes key() const
    {
        // The data field is left out, so a selection record (data field 8) matches the register
        // record that carries real data under the same DIF bits, DIFEs and VIFs.
        Bytes k = {static_cast<uint8_t>(dif & DIF_KEY_BITS)};
        k.insert(k.end(), dife.begin(), dife.end());
        k.push_back(0xFF); // DIFE and VIF chains kept apart
        k.insert(k.end(), vif.begin(), vif.end());
        return k;
    }
};

static int data_field_size(uint8_t field)
{
    // Entry -1 marks variable length, which parse_record resolves from a length byte.
    static const int sizes[16] = {0, 1, 2, 3, 4, 4, 6, 8, 0, 1, 2, 3, 4, -1, 6, -2};
    return sizes[field & DIF_DATA_FIELD];
}

enum class Parse { RECORD, FILLER, END, BROKEN };

// The record at p; a filler byte, the end of the records (manufacturer data)
// or a record cut short are told apart.
static Parse parse_record(const uint8_t* p, size_t n, Record* r)
{
    if (n == 0)
        return Parse::END;
    // This test must come before the data-field test, because 0x2F also has the low nibble 0xF and
    // would otherwise end the records.
    if (p[0] == M_FILLER)
        return Parse::FILLER;
    if ((p[0] & DIF_DATA_FIELD) == DIF_DATA_FIELD)
        return Parse::END; // 0x0F, 0x1F: manufacturer-specific data to the end
    *r = Record();
    size_t at = 0;
    r->dif = p[at++];
    bool more = r->dif & DIF_EXTENSION;
    while (more) {
        // At most ten DIFEs and a VIF with ten VIFEs are accepted. A longer chain counts as
        // broken.
        if (at >= n || r->dife.size() >= 10)
            return Parse::BROKEN;
        r->dife.push_back(p[at]);
        more = p[at++] & DIF_EXTENSION;
    }
    do {
        if (at >= n || r->vif.size() >= 11)
            return Parse::BROKEN;
        r->vif.push_back(p[at]);
    } while (p[at++] & VIF_EXTENSION);
    int size = data_field_size(r->dif);
    if (size == -1) { // variable length: a length byte, then ASCII
        if (at >= n || p[at] > 0xBF)
            return Parse::BROKEN;
        // The value keeps its length byte. For example, length 3 gives a value of 4 bytes.
        size = 1 + p[at];
    }
    if (size < 0 || at + static_cast<size_t>(size) > n)
        return Parse::BROKEN;
    r->value = p + at;
    r->valueSize = static_cast<size_t>(size);
    r->size = at + static_cast<size_t>(size);
    return Parse::RECORD;
}

// A register the meter reports: how its record starts and what it holds.
struct Register {
    Bytes head; // DIF, DIFEs, VIF chain, as sent
    Bytes value;
};

// ---- the meter ----

BusMeter::BusMeter(const BusMeterSetup& setup, int64_t now)
    : s_(setup), clockBase_(setup.clock), clockSetAt_(now), joinedAt_(now)
{
    // Without a given clock, the meter starts from the host's local time. It then runs at the rate
    // of `now` from clockSetAt_.
    if (!setup.clockGiven)
        clockBase_ = civil_local_now();
}

std::string BusMeter::name() const
{
    char text[48];
    // The text is at most "meter " plus ten digits, " (", eight hex digits and ")", which fits the
    // 48 bytes.
    std::snprintf(text, sizeof text, "meter %u (%08X)", s_.primaryAddress, s_.address.id);
    return text;
}

bool BusMeter::answersAt(uint8_t address) const
{
    // The selected address reaches this meter only while a secondary-address selection holds.
    return address == s_.primaryAddress || (selected_ && address == SIM_MBUS_SELECTED_ADDRESS);
}

CivilSeconds BusMeter::clockAt(int64_t now) const
{
    // `now` is in seconds, so the clock advances one second per second since it was last set.
    return clockBase_ + (now - clockSetAt_);
}

CivilSeconds BusMeter::telegramClock(int64_t now) const
{
    if (s_.updatePeriod <= 0)
        return clockAt(now);
    // The data telegram shows the clock as it read at the last update. Updates whose number is a
    // multiple of missEvery are skipped back over. Example: period 60, joined at 0, now 250,
    // missEvery 4: update 4 becomes 3, so the clock shown is the reading at 180.
    int64_t update = floor_div(now - joinedAt_, s_.updatePeriod);
    while (update > 0 && s_.missEvery > 0 && update % s_.missEvery == 0)
        update--;
    // The clock as it read then.
    return clockAt(now) - (now - (joinedAt_ + update * s_.updatePeriod));
}

uint8_t BusMeter::valveAt(int64_t now) const
{
    // A release time of -1 means only pressKey can open a valve that waits for its key.
    if (s_.valve == VALVE_WAIT_KEY && keyReleaseAt_ >= 0 && now >= keyReleaseAt_)
        return VALVE_OPEN;
    return s_.valve;
}

void BusMeter::settleValve(int64_t now)
{
    // The timed release is written into `s_`, so later commands start from the valve's present
    // state.
    s_.valve = valveAt(now);
    if (s_.valve != VALVE_WAIT_KEY)
        keyReleaseAt_ = -1;
}

bool BusMeter::pressKey(int64_t now)
{
    settleValve(now);
    if (s_.valve != VALVE_WAIT_KEY)
        return false;
    // The function returns true only when the valve was still waiting. A press on an open or
    // closed valve changes nothing.
    s_.valve = VALVE_OPEN;
    keyReleaseAt_ = -1;
    return true;
}

BusMeterState BusMeter::state(int64_t now) const
{
    return {s_.primaryAddress, selected_, valveAt(now), clockAt(now), s_.batteryDays, s_.alarms, selection_};
}

// Any alarm shows as a temporary error, a low battery also as power low.
uint8_t BusMeter::status() const
{
    if (!s_.alarms)
        return 0;
    // Example: alarms 0x02 give 0x14, while alarms 0x01 give 0x10.
    return STATUS_TEMPORARY_ERROR | (s_.alarms & ALARM_BATTERY_LOW ? STATUS_POWER_LOW : 0);
}

Bytes BusMeter::header(uint8_t status)
{
    Bytes h = {M_CI_RESPONSE_LONG};
    for (int i = 0; i < 4; i++)
        h.push_back(static_cast<uint8_t>(s_.address.id >> (8 * i)));
    h.push_back(static_cast<uint8_t>(s_.address.manufacturer & 0xFF));
    h.push_back(static_cast<uint8_t>(s_.address.manufacturer >> 8));
    h.push_back(s_.address.version);
    h.push_back(s_.address.medium);
    // Every telegram takes the next access number, so data and alarm telegrams share one counter.
    h.push_back(++accessNumber_);
    h.push_back(status);
    h.push_back(0x00); // configuration word: not encrypted
    h.push_back(0x00);
    return h;
}

static Bytes bcd8_bytes(uint32_t v)
{
    const auto b = bcd8(v);
    return Bytes(b.begin(), b.end());
}

BusMeter::Reply BusMeter::dataTelegram(int64_t now)
{
    settleValve(now);
    // The valve is settled first, so an elapsed key delay shows as open. The date-time record uses
    // telegramClock, while the other registers show present values.
    const auto when = date_time_type_i(telegramClock(now), s_.weekday);
    const uint8_t valve = s_.valve;
    // The valve state is sent as two BCD digits in one byte.
    const std::vector<Register> registers = {
        {{0x0C, 0x78}, bcd8_bytes(s_.productionNumber)},
        {{0x0C, 0x13}, bcd8_bytes(s_.volume)},
        {{0x3C, 0x13}, bcd8_bytes(s_.errorVolume)},
        {{0x4C, 0x13}, bcd8_bytes(s_.storedVolume)},
        {{0x0C, 0x93, 0x3A}, bcd8_bytes(s_.uncorrectedVolume)},
        {{0x4C, 0x93, 0x3A}, bcd8_bytes(s_.storedUncorrectedVolume)},
        {{0x0C, 0x06}, bcd8_bytes(s_.energy)},
        {{0x89, 0x40, VIF_FD, 0x1A}, {static_cast<uint8_t>((valve / 10) << 4 | valve % 10)}},
        {{0x8C, 0x30, 0x16}, bcd8_bytes(s_.batteryDays)},
        {{0x01, VIF_FD, 0x67}, {s_.configMask}},
        {{DATA_INT48, VIF_DATE_TIME}, Bytes(when.begin(), when.end())},
    };

    Reply r;
    Bytes data = header(status());
    auto add = [&data](const Register& reg) {
        data.insert(data.end(), reg.head.begin(), reg.head.end());
        data.insert(data.end(), reg.value.begin(), reg.value.end());
    };
    if (selection_.empty()) {
        for (const Register& reg : registers)
            add(reg);
    } else {
        // Only what the selection named, in its order; the full telegram again next time.
        for (const Bytes& wanted : selection_) {
            bool found = false;
            for (const Register& reg : registers) {
                Record rec;
                Bytes whole = reg.head;
                whole.insert(whole.end(), reg.value.begin(), reg.value.end());
                // Each register is parsed again to get the same key a selection record produced.
                // The first register with an equal key is sent.
                if (parse_record(whole.data(), whole.size(), &rec) == Parse::RECORD && rec.key() == wanted) {
                    add(reg);
                    found = true;
                    break;
                }
            }
            if (!found)
                r.notes.push_back("read-out selection " + wire_hex(wanted) + " names no register");
        }
        // The selection answers a single telegram only.
        selection_.clear();
        r.notes.push_back("read-out: the selected registers only");
    }
    r.kind = Reply::FRAME;
    // The reply carries the primary address even when the request came through the selected
    // address.
    r.frame = wire_long_frame(M_C_RSP_UD, s_.primaryAddress, data);
    return r;
}

BusMeter::Reply BusMeter::alarmTelegram(int64_t)
{
    Reply r;
    Bytes data = header(status());
    // Error flags: DIF 8-bit integer, VIF FD, VIFE 0x17.
    data.insert(data.end(), {DATA_INT8, VIF_FD, 0x17, s_.alarms});
    r.kind = Reply::FRAME;
    r.frame = wire_long_frame(M_C_RSP_UD, s_.primaryAddress, data);
    return r;
}

BusMeter::Reply BusMeter::onShortFrame(uint8_t control, uint8_t address, int64_t now)
{
    Reply r;
    switch (control & ~M_FCB) {
    case M_C_SND_NKE:
        selection_.clear();
        // SND_NKE always clears the read-out selection, but it ends a secondary selection only
        // when it is sent to the selected address.
        if (address == SIM_MBUS_SELECTED_ADDRESS) {
            selected_ = false;
            r.notes.push_back("deselected");
        }
        r.kind = Reply::ACK;
        break;
    case M_C_REQ_UD2:
        return dataTelegram(now);
    case M_C_REQ_UD1:
        return alarmTelegram(now);
    default:
        r.notes.push_back("no answer to C field " + hex_of(&control, 1));
        break;
    }
    return r;
}

BusMeter::Reply BusMeter::onLongFrame(const Bytes& f, int64_t now)
{
    Reply r;
    // In the long frame, f[1] is L, f[4] C, f[5] A and f[6] the CI. L counts C, A and the user
    // data, so `data` holds l - 2 bytes. For example, l = 3 leaves only the CI.
    const size_t l = f[1];
    if ((f[4] & ~M_FCB) != M_C_SND_UD || l < 3) {
        r.notes.push_back("ignored: C field " + hex_of(&f[4], 1) + " is no SND_UD with data");
        return r;
    }
    const Bytes data(f.begin() + 6, f.begin() + 4 + static_cast<std::ptrdiff_t>(l));
    switch (data[0]) {
    case M_CI_APP_RESET:
        selection_.clear();
        r.kind = Reply::ACK;
        r.notes.push_back("application reset");
        return r;
    case M_CI_SELECT:
        // The frame's address goes along so that a selection sent by broadcast gets no
        // acknowledgement.
        return selection(data, f[5]);
    case M_CI_DATA_SEND:
    case M_CI_DATA_SEND_ENCRYPTED:
        return command(data, now);
    default:
        r.notes.push_back("ignored: CI " + hex_of(&data[0], 1));
        return r;
    }
}

bool BusMeter::matchesSecondary(const uint8_t* id, const uint8_t* rest, size_t restCount) const
{
    // The identification travels lowest byte first. Each nibble 0xF in the request matches any
    // digit, so 0xFFFFFFFF matches every number.
    for (int i = 0; i < 4; i++) {
        const uint8_t mine = static_cast<uint8_t>(s_.address.id >> (8 * i));
        for (int shift : {0, 4}) {
            const unsigned want = (id[i] >> shift) & 0x0F;
            if (want != 0x0F && want != ((mine >> shift) & 0x0FU))
                return false;
        }
    }
    const uint8_t mine[4] = {static_cast<uint8_t>(s_.address.manufacturer & 0xFF),
                             static_cast<uint8_t>(s_.address.manufacturer >> 8), s_.address.version,
                             s_.address.medium};
    // The fields after the number are manufacturer (two bytes), version and medium. Here 0xFF
    // matches anything, and only the bytes that were sent are compared.
    for (size_t i = 0; i < restCount && i < 4; i++)
        if (rest[i] != 0xFF && rest[i] != mine[i])
            return false;
    return true;
}

BusMeter::Reply BusMeter::selection(const Bytes& data, uint8_t address)
{
    Reply r;
    if (data.size() < 5) {
        r.notes.push_back("selection too short");
        return r;
    }
    // A selection that does not match clears selected_, so selecting another meter deselects this
    // one.
    selected_ = matchesSecondary(&data[1], data.data() + 5, data.size() - 5);
    r.notes.push_back(selected_ ? "selected by secondary address" : "not selected");
    if (selected_ && address != SIM_MBUS_BROADCAST)
        r.kind = Reply::ACK;
    return r;
}

BusMeter::Reply BusMeter::command(const Bytes& data, int64_t now)
{
    Reply r;
    if (data[0] == M_CI_DATA_SEND) {
        applyRecords(data.data() + 1, data.size() - 1, now, r.notes);
        r.kind = Reply::ACK;
        return r;
    }
    // Mode 4: CI, access number, status, N, mode, then N encrypted bytes.
    if (data.size() < 5 || data[4] != M_MODE_4 || data[3] == 0 || data[3] % 16 != 0 ||
        5u + data[3] > data.size()) {
        r.notes.push_back("ignored: no mode-4 block that fits the frame");
        return r;
    }
    // Mode 4 needs a nonzero byte count N that is a multiple of 16 and fits after the five header
    // bytes.
    if (!s_.hasKey) {
        r.notes.push_back("ignored: encrypted, and this meter has no key");
        return r;
    }
    Bytes block(data.begin() + 5, data.begin() + 5 + data[3]);
    wire_cbc_decrypt(s_.key.data(), block.data(), block.size());
    // A date-time record must lead the decrypted block; this is the only sign of a wrong key. Its
    // two head bytes and six value bytes are skipped before the command records are applied.
    if (block[0] != DATA_INT48 || block[1] != VIF_DATE_TIME) {
        r.notes.push_back("ignored: does not decrypt under this meter's key");
        return r;
    }
    // The sender's present time leads the block; the command follows it.
    applyRecords(block.data() + 8, block.size() - 8, now, r.notes);
    r.kind = Reply::ACK;
    return r;
}

void BusMeter::applyRecords(const uint8_t* p, size_t n, int64_t now, std::vector<std::string>& notes)
{
    size_t at = 0;
    // Filler bytes padding a decrypted block are stepped over one at a time.
    while (at < n) {
        Record rec;
        const Parse parsed = parse_record(p + at, n - at, &rec);
        if (parsed == Parse::FILLER) {
            at++;
            continue;
        }
        if (parsed == Parse::END)
            return;
        if (parsed == Parse::BROKEN) {
            notes.push_back("record cut short: " + hex_of(p + at, n - at));
            return;
        }
        const std::string text = hex_of(p + at, rec.size);
        // The position advances before the record is handled, so a `continue` after a refusal
        // still moves on to the next record.
        at += rec.size;
        const uint8_t field = rec.dif & DIF_DATA_FIELD;
        const Bytes& vif = rec.vif;

        // The key waits in selection_ for the next data telegram. Several selection records name
        // several registers, in that order.
        if (field == DATA_SELECTION) {
            selection_.push_back(rec.key());
            notes.push_back("read-out selection " + text);
        } else if (vif == Bytes{VIF_DATE_TIME} && rec.dife.empty() && (field == DATA_INT48 || field == DATA_INT32)) {
            CivilSeconds when = 0;
            const bool ok = field == DATA_INT48 ? date_time_from_type_i(rec.value, &when)
                                                : date_time_from_type_f(rec.value, &when);
            if (!ok) {
                notes.push_back("no such date, clock kept: " + text);
                continue;
            }
            clockBase_ = when;
            clockSetAt_ = now;
            const CivilTime t = civil_time(when);
            char line[64];
            std::snprintf(line, sizeof line, "clock set to %04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                          t.hour, t.minute, t.second);
            notes.push_back(line);
        } else if (vif == Bytes{VIF_BUS_ADDRESS} && field == DATA_INT8) {
            // A value above SIM_MBUS_LAST_PRIMARY is refused, and the old address stays.
            if (rec.value[0] > SIM_MBUS_LAST_PRIMARY) {
                notes.push_back("no primary address, kept: " + text);
                continue;
            }
            s_.primaryAddress = rec.value[0];
            notes.push_back("primary address now " + std::to_string(s_.primaryAddress));
        } else if (vif == Bytes{VIF_FD, 0x1F} && field == DATA_INT8) {
            // Settling first resolves any pending key release before the command replaces the
            // state. Codes 1 and 3 both open the valve.
            settleValve(now);
            switch (rec.value[0]) {
            case 0: s_.valve = VALVE_CLOSED; break;
            case 1:
            case 3: s_.valve = VALVE_OPEN; break;
            case 2:
                s_.valve = VALVE_WAIT_KEY;
                // A key delay of 0 or less leaves only a key press to open the valve.
                keyReleaseAt_ = s_.keyDelaySeconds > 0 ? now + s_.keyDelaySeconds : -1;
                break;
            default:
                notes.push_back("no such valve command: " + text);
                continue;
            }
            notes.push_back("valve " + std::to_string(s_.valve));
        } else if (vif.size() == 3 && vif[0] == VIF_FD && vif[1] == 0x97 && field == DATA_INT8) {
            // Value 0xFF selects all alarms, 0 to 7 select one bit, and other values select none.
            // Example: with alarms 0x06 and value 1 (mask 0x02), AND leaves 0x02 and CLEAR leaves
            // 0x04.
            const uint8_t mask = rec.value[0] == 0xFF ? 0xFF : rec.value[0] < 8 ? 1u << rec.value[0] : 0;
            if (vif[2] == ACTION_AND)
                s_.alarms &= mask;
            else if (vif[2] == ACTION_CLEAR)
                s_.alarms &= static_cast<uint8_t>(~mask);
            else
                notes.push_back("no such alarm action: " + text);
            notes.push_back("alarms now " + hex_of(&s_.alarms, 1));
        } else if (rec.dif == 0x8C && rec.dife == Bytes{0x30} && vif.size() == 2 && vif[0] == 0x96) {
            uint32_t days = 0;
            if (!from_bcd8(rec.value, &days)) {
                notes.push_back("battery days not in BCD: " + text);
                continue;
            }
            // The value must be eight BCD digits. ADD saturates at 99999999, as the BCD register
            // holds no more.
            if (vif[1] == ACTION_WRITE)
                s_.batteryDays = days;
            else if (vif[1] == ACTION_ADD)
                s_.batteryDays = std::min<uint32_t>(s_.batteryDays + days, 99999999u);
            else
                notes.push_back("no such battery action: " + text);
            notes.push_back("battery days now " + std::to_string(s_.batteryDays));
        } else {
            // Any other record is noted and skipped, and the records after it are still applied.
            notes.push_back("record not understood: " + text);
        }
    }
}

} // namespace sim

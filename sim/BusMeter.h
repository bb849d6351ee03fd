// A simulated meter on the wired M-Bus, beside the Dongle: it keeps its own
// primary and secondary address, key, clock, valve, battery days, alarms and
// registers, answers the link layer (SND_NKE, REQ_UD1, REQ_UD2) and takes
// commands (SND_UD with CI 0x51 plain, 0x5A in mode 4, 0x52 selection, 0x50
// application reset). Its data records are encoded here from EN 13757-3, apart
// from the tool's record decoder, so that the two check each other.
//
// Where a meter's firmware is open, it behaves like this:
// - every well-formed command to it is acknowledged with 0xE5, also when a
//   record in it is not understood or a value is out of range (the log says
//   which); a mode-4 command whose block does not begin with the date and time
//   record 06 6D under its key, and any encrypted command to a meter without a
//   key, get no answer;
// - the first record of a mode-4 block is the sender's present time and is
//   not applied; the records behind it are;
// - alarm reset: the value names a bit (0 to 7) or all bits (0xFF); the
//   action AND keeps only that bit, clear (RST) clears it;
// - a read-out selection shapes the next REQ_UD2 only; SND_NKE and the
//   application reset drop it;
// - the selection by secondary address (CI 0x52, at 0xFD, 0xFF or its own
//   primary address) compares ID, manufacturer, version and medium, nibble
//   0xF and byte 0xFF being wildcards; a selected meter also answers at 0xFD
//   until a SND_NKE there or a selection that does not match it;
// - its data may reach the telegram only once a period (updatePeriod), the
//   way an option board hands a meter's data on, and updates can be lost
//   (missEvery), so that a data request now and then finds the date
//   unchanged.
//
// Time never comes from the meter itself: every call is given `now`, the
// seconds of a running clock, so tests drive it by hand.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "SimRecords.h"
#include "SimWire.h"

namespace sim {

#define SIM_MBUS_SELECTED_ADDRESS 0xFD
#define SIM_MBUS_BROADCAST 0xFF
#define SIM_MBUS_LAST_PRIMARY 250

// A calendar date and time counted in seconds as if it were UTC, so that no
// time zone enters the meter: 2009-06-30 14:30:00 is the same number
// everywhere.
using CivilSeconds = int64_t;
struct CivilTime {
    int year, month, day, hour, minute, second;
};
CivilSeconds civil_seconds(const CivilTime& t);
// False for a date or time that does not exist (31 June, 24:00, ...).
bool civil_valid(const CivilTime& t);
CivilTime civil_time(CivilSeconds s);
// 1 = Monday .. 7 = Sunday
int civil_weekday(CivilSeconds s);
// The host's local time now, on that calendar.
CivilSeconds civil_local_now();
// Type I (06 6D value, 6 bytes) and type F (04 6D value, 4 bytes); years
// 2000 to 2127. Without `weekday` the hour byte's top bits stay 0.
std::array<uint8_t, 6> date_time_type_i(CivilSeconds s, bool weekday = true);
// False for a date that does not exist (day 31 in June, month 13, ...).
bool date_time_from_type_i(const uint8_t* six, CivilSeconds* out);
bool date_time_from_type_f(const uint8_t* four, CivilSeconds* out);

// Eight BCD digits, least significant byte first; 99999999 at most.
std::array<uint8_t, 4> bcd8(uint32_t value);
// False when a nibble is no decimal digit.
bool from_bcd8(const uint8_t* four, uint32_t* value);

enum ValveState : uint8_t { VALVE_CLOSED = 0, VALVE_OPEN = 1, VALVE_WAIT_KEY = 2 };

struct BusMeterSetup {
    uint8_t primaryAddress = 1;
    // ID as its eight decimal digits read as hex: 0x12345678 is 12345678.
    DeviceAddress address{0x2C2D /* KAM */, 0x12345678u, 0x01, 0x07};
    bool hasKey = false;
    std::array<uint8_t, SIM_KEY_SIZE> key{};
    uint8_t valve = VALVE_OPEN;
    // An open-on-key command opens by itself after this many seconds; 0
    // waits for a key press only.
    int keyDelaySeconds = 0;
    uint32_t batteryDays = 3650;
    uint8_t alarms = 0;
    // Registers, litres and kWh.
    uint32_t volume = 12345;
    uint32_t storedVolume = 11000;
    uint32_t uncorrectedVolume = 12400;
    uint32_t storedUncorrectedVolume = 11050;
    uint32_t errorVolume = 0;
    uint32_t energy = 321;
    uint32_t productionNumber = 20230901;
    uint8_t configMask = 0x07;
    // The clock when the meter joins the bus; unset: the host's local time
    // then.
    bool clockGiven = false;
    CivilSeconds clock = 0;
    // Its date and time records carry the day of the week in the hour byte.
    bool weekday = true;
    // The telegram's date and time are those of the meter's last data
    // update, made every updatePeriod seconds from joining the bus (update
    // 1 one period after joining); 0: the clock as it reads at the request.
    int updatePeriod = 0;
    // Every missEvery-th update is lost: the telegram keeps the one before.
    // 0: none is lost.
    int missEvery = 0;
};

// A snapshot for tests and the log.
struct BusMeterState {
    uint8_t primaryAddress;
    bool selected;
    uint8_t valve;
    CivilSeconds clock;
    uint32_t batteryDays;
    uint8_t alarms;
    std::vector<Bytes> readOutSelection; // the selection records waiting for the next REQ_UD2
};

class BusMeter {
public:
    struct Reply {
        enum Kind { NONE, ACK, FRAME } kind = NONE;
        Bytes frame;
        std::vector<std::string> notes;
    };

    BusMeter(const BusMeterSetup& setup, int64_t now);

    // Whether a frame to `address` is for this meter.
    bool answersAt(uint8_t address) const;
    // A short frame (C, A) that answersAt(A).
    Reply onShortFrame(uint8_t control, uint8_t address, int64_t now);
    // A long frame, whole, that answersAt its A, or a selection at 0xFD/0xFF.
    Reply onLongFrame(const Bytes& frame, int64_t now);

    // The key of the meter's front, for an open-on-key wait.
    bool pressKey(int64_t now);

    BusMeterState state(int64_t now) const;
    const BusMeterSetup& setup() const { return s_; }
    std::string name() const;

private:
    Reply dataTelegram(int64_t now);
    Reply alarmTelegram(int64_t now);
    Bytes header(uint8_t status);
    uint8_t status() const;
    Reply command(const Bytes& data, int64_t now);
    Reply selection(const Bytes& data, uint8_t address);
    void applyRecords(const uint8_t* at, size_t n, int64_t now, std::vector<std::string>& notes);
    bool matchesSecondary(const uint8_t* id, const uint8_t* rest, size_t restCount) const;
    uint8_t valveAt(int64_t now) const;
    CivilSeconds clockAt(int64_t now) const;
    // The clock as the telegram shows it: at the last update that arrived.
    CivilSeconds telegramClock(int64_t now) const;
    void settleValve(int64_t now);

    BusMeterSetup s_;
    CivilSeconds clockBase_;
    int64_t clockSetAt_;
    int64_t joinedAt_;
    int64_t keyReleaseAt_ = -1;
    bool selected_ = false;
    uint8_t accessNumber_ = 0;
    std::vector<Bytes> selection_;
};

} // namespace sim

// The simulated Dongle: takes the bytes the tool writes, frames and decodes
// the requests itself (decrypting mode-4 requests with its own key), keeps
// its settings record, four meter slots and the meters it has heard, and
// answers with the frames a Dongle sends, through the line faults asked for.
//
// Where the firmware's behaviour is open, it answers like this:
// - mode-4 requests are decrypted with its key whatever its option byte says,
//   and plain requests are taken while its encryption is on (the tool sends
//   plain ones on the radio link and for the statistics); answers are in
//   mode 4 exactly when option bit 2 is set;
// - a request that does not decrypt to 0x0F, that breaks the mode-4 rules,
//   carries a bad checksum or an unknown code, or is too short for its
//   command (an encrypted meter write with N = 0x40 cuts the record) gets no
//   answer; the log says why;
// - SND_NKE to 0xFB gets 0xE5; REQ_UD2 (with or without FCB) to 0xFB gets
//   the statistics;
// - firmware messages go to its firmware loader (SimFirmware.h); while that
//   flashes, no frame gets an answer;
// - frames to any other address are for the meters on the bus (BusMeter.h);
//   an address where no meter answers stays silent;
// - the carrier commands and the hardware and serial-number writes are
//   acknowledged with 0xE5; a radio serial-number read is answered with its
//   own code (0x0F), the slot when one was named, and the 8-byte hardware and
//   serial numbers; the version request (0x11 without a firmware
//   sub-command) with SIM_CMD_ANS_DONGLE_VER and the version text, whose
//   last 16 characters the Dongle's serial-number write replaces.
//
// Thread-safe like every SimDevice.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BusMeter.h"
#include "SimDevice.h"
#include "SimFirmware.h"
#include "SimRecords.h"

namespace sim {

#define SIM_DONGLE_ADDRESS 0xFB
// The radio numbers kept beside the four slots': those of the Dongle's own radio.
#define SIM_RADIO_DIRECT SIM_METER_SLOTS
#define SIM_SERIAL_NUMBERS_SIZE 16 // hardware number 8, serial number 8

// The EEPROM: 256 pages of 128 bytes. The settings record sits at 0x0000,
// meter slot s at 0x0080 + 0x80 * s; every other byte holds its own address,
// the high byte at even addresses and the low byte at odd ones, so each dump
// row says where it came from (row 0x1230: 12 31 12 33 ... 12 3F).
#define SIM_EEPROM_SIZE 0x8000
#define SIM_EEPROM_PAGE_SIZE 128
#define SIM_EEPROM_DONGLE_AT 0x0000
#define SIM_EEPROM_METER_AT 0x0080

// The option board's clock as it goes into a meter answer.
struct BoardDateTime {
    int year, month, day, hour, minute, second;
};

class DongleModel : public SimDevice {
public:
    explicit DongleModel(uint32_t seed = 1);

    // ---- the wire ----
    // Forgets a begun frame, as a device does after a pause on the line.
    void dropPartialFrame() override;

    // ---- stored state ----
    DongleRecord dongleRecord() const;
    void setDongleRecord(const DongleRecord& record);
    MeterRecord meterRecord(int slot) const;
    void setMeterRecord(int slot, const MeterRecord& record);
    std::vector<HeardMeter> heardMeters() const;
    // The whole EEPROM as a read answers it now (keys as the answers show them).
    Bytes eeprom() const;
    // At most ten are reported; the rest of the table is zero.
    void setHeardMeters(const std::vector<HeardMeter>& meters);

    // ---- behaviour settings ----
    // Keys are answered as fourteen "*" and their CRC-16.
    void setHideKeys(bool on);
    bool hideKeys() const;
    // Meter answers in the short form (text at r57, date at r81) instead of
    // the long one (text at r75, date at r100).
    void setShortMeterAnswer(bool on);
    bool shortMeterAnswer() const;
    // Up to 23 characters.
    void setVersionText(const std::string& text);
    void setBoardDateTime(const BoardDateTime& when);
    void useSystemClock();

    // ---- meters on the bus ----
    // A meter at its primary address beside the Dongle; false (nothing
    // added) when that address is no meter's or is taken.
    bool addMeter(const BusMeterSetup& setup);
    size_t meterCount() const;
    // The meter added as the index-th, as it stands now.
    BusMeterState busMeter(size_t index) const;
    // Presses the key of every meter whose valve waits for one; returns how
    // many opened.
    int pressMeterKeys();
    // Seconds of the running clock that drives the meters' clocks and key
    // delays: a steady clock unless a test gives its own, before it adds
    // the meters.
    void setMeterClock(std::function<int64_t()> clock);

    // ---- test commands ----
    bool carrierOn() const;
    // Hardware and serial number of slot `which`'s radio (0 to 3) or of the
    // Dongle's own (SIM_RADIO_DIRECT).
    Bytes radioNumbers(int which) const;
    std::string versionText() const;

    // ---- firmware update ----
    // How long it stays silent after a good finalize, "flashing".
    void setFlashMs(int ms);
    void setFirmwareFaults(const FirmwareFaults& faults);
    // What arrived of the last image and whether it checked out.
    Bytes firmwareImage() const;
    bool firmwareCheckedOut() const;
    SimFirmware::Phase firmwarePhase() const;
    int firmwareFlashCount() const;

    // ---- time and line ----
    // Milliseconds on a steady clock; tests put in a clock of their own.
    using Clock = std::function<int64_t()>;
    void setClock(Clock clock);
    // A pseudo-terminal hands bytes over at once; with a baud rate set, each
    // answer waits as long as the request and the answer would take on such
    // a line (11 bits a byte). 0: no wait.
    void setLineBaud(int baud);

private:
    struct Request {
        bool shortFrame;
        uint8_t control;
        uint8_t address;
        uint8_t code;      // long frames: the command code after 0x0F
        Bytes params;      // after the code; an encrypted request's filler included
        bool encrypted;
    };
    struct Answer {
        enum Kind { NONE, ACK, FRAME } kind = NONE;
        uint8_t code = 0;
        Bytes payload;
        std::string note;
    };
    using Handler = Answer (DongleModel::*)(const Request&);
    struct Route {
        bool shortFrame;
        uint8_t key; // C field of a short frame, command code of a long one
        Handler handler;
    };
    static const Route routes_[];

    void onFrame(const WireFrame& frame, std::vector<WirePlan>& plans, std::vector<LogEntry>& events) override;
    // Sends the answer through the line faults; `requestSize` is the frame it answers.
    void emit(const Answer& answer, size_t requestSize, std::vector<WirePlan>& plans, std::vector<LogEntry>& events);
    // The firmware loader's share of a frame: true when it took the frame
    // (a firmware message, or any frame while it flashes).
    bool takeFirmware(const WireFrame& frame, std::vector<WirePlan>& plans, std::vector<LogEntry>& events);
    void onMeterFrame(const WireFrame& frame, std::vector<WirePlan>& plans, std::vector<LogEntry>& events);
    // Puts an answer to a frame of `requestSize` bytes on the wire through
    // the faults asked for, and the line's pace when one is set.
    void sendPaced(const Bytes& bytes, bool isFrame, bool meterAck, size_t requestSize, std::vector<WirePlan>& plans,
                   std::vector<LogEntry>& events);
    int64_t meterNow() const;
    bool decodeLong(const Bytes& frame, Request* request, std::string* why) const;
    Handler route(const Request& request) const;
    Bytes answerFrame(uint8_t code, const Bytes& payload);
    Bytes shownKey(const uint8_t* key) const;
    std::array<uint8_t, 6> boardDateTime() const;

    // Handlers: the one table in DongleModel.cpp says which request reaches which.
    Answer onSndNke(const Request& request);
    Answer onStatistics(const Request& request);
    Answer onGetDongle(const Request& request);
    Answer onSetDongle(const Request& request);
    Answer onGetMeter(const Request& request);
    Answer onSetMeter(const Request& request);
    Answer onReadEeprom(const Request& request);
    Bytes eepromImage() const;
    Answer onCarrier(const Request& request);
    Answer onGetRadioNumbers(const Request& request);
    Answer onSetRadioNumbers(const Request& request);
    Answer onDongleVersion(const Request& request);
    Answer onSetDongleNumbers(const Request& request);

    DongleRecord dongle_;
    std::array<MeterRecord, SIM_METER_SLOTS> meters_;
    std::vector<HeardMeter> heard_;
    bool hideKeys_ = false;
    bool shortMeterAnswer_ = false;
    std::string versionText_;
    bool systemClock_ = true;
    BoardDateTime boardTime_{};
    uint8_t accessNumber_ = 0;
    std::vector<BusMeter> busMeters_;
    std::function<int64_t()> meterClock_;
    bool carrierOn_ = false;
    std::array<std::array<uint8_t, SIM_SERIAL_NUMBERS_SIZE>, SIM_METER_SLOTS + 1> radioNumbers_{};
    SimFirmware firmware_;
    Clock clock_;
    int lineBaud_ = 0;
};

} // namespace sim

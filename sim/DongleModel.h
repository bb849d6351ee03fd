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
// - SND_NKE to any address gets 0xE5; REQ_UD2 (with or without FCB) only to
//   0xFB gets the statistics.
//
// Thread-safe: a pty server thread feeds it while a test reads and changes
// its state.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "SimFaults.h"
#include "SimPeer.h"
#include "SimRecords.h"
#include "SimWire.h"

namespace sim {

#define SIM_DONGLE_ADDRESS 0xFB
#define SIM_LOG_LIMIT 2000

// The option board's clock as it goes into a meter answer.
struct BoardDateTime {
    int year, month, day, hour, minute, second;
};

class DongleModel : public SimPeer {
public:
    enum class Direction { IN, OUT, NOTE };
    struct LogEntry {
        Direction direction;
        Bytes bytes;      // IN: a frame as received; OUT: an answer as written, faults included
        std::string text; // NOTE: what the Dongle made of it
    };
    using Observer = std::function<void(const LogEntry&)>;

    explicit DongleModel(uint32_t seed = 1);

    // ---- the wire ----
    // Bytes from the tool, in any chunks; one plan per answer, in order.
    std::vector<WirePlan> feed(const uint8_t* data, size_t n) override;
    std::vector<WirePlan> feed(const Bytes& bytes) { return feed(bytes.data(), bytes.size()); }
    bool partialFrame() const override;
    // Forgets a begun frame, as a device does after a pause on the line.
    void dropPartialFrame() override;

    // ---- stored state ----
    DongleRecord dongleRecord() const;
    void setDongleRecord(const DongleRecord& record);
    MeterRecord meterRecord(int slot) const;
    void setMeterRecord(int slot, const MeterRecord& record);
    std::vector<HeardMeter> heardMeters() const;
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

    // ---- faults ----
    void setFault(FaultKind kind, FaultRule rule);
    FaultRule fault(FaultKind kind) const;
    void setFaultTiming(const FaultTiming& timing);
    FaultTiming faultTiming() const;
    void reseed(uint32_t seed);

    // ---- log ----
    std::vector<LogEntry> log() const;
    void clearLog();
    // Called outside the model's lock, on the thread that feeds; it must not
    // feed the model itself.
    void setObserver(Observer observer);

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

    void onFrame(const WireFrame& frame, std::vector<WirePlan>& plans, std::vector<LogEntry>& events);
    bool decodeLong(const Bytes& frame, Request* request, std::string* why) const;
    Handler route(const Request& request) const;
    Bytes answerFrame(uint8_t code, const Bytes& payload);
    void note(std::vector<LogEntry>& events, const std::string& text) const;
    void record(const std::vector<LogEntry>& events);
    Bytes shownKey(const uint8_t* key) const;
    std::array<uint8_t, 6> boardDateTime() const;

    // Handlers: the one table in DongleModel.cpp says which request reaches which.
    Answer onSndNke(const Request& request);
    Answer onStatistics(const Request& request);
    Answer onGetDongle(const Request& request);
    Answer onSetDongle(const Request& request);
    Answer onGetMeter(const Request& request);
    Answer onSetMeter(const Request& request);

    mutable std::mutex mutex_;
    WireFramer framer_;
    DongleRecord dongle_;
    std::array<MeterRecord, SIM_METER_SLOTS> meters_;
    std::vector<HeardMeter> heard_;
    bool hideKeys_ = false;
    bool shortMeterAnswer_ = false;
    std::string versionText_;
    bool systemClock_ = true;
    BoardDateTime boardTime_{};
    uint8_t accessNumber_ = 0;
    SimFaults faults_;
    std::vector<LogEntry> log_;
    Observer observer_;
};

} // namespace sim

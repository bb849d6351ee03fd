// The simulated radio stick: takes the tool's frames, answers its own
// commands (search, select, key, version, telegram log) and relays every
// other frame by "radio" to the Dongle board selected, each board a
// DongleModel of its own. While logging it forwards the meter telegrams it
// overhears at a set rate.
//
// Where the stick's firmware is open, it answers like this:
// - a search gets one scan answer per board in range, a little apart;
// - a selection is acknowledged with 0xE5 (a deselect, eight zero bytes, is
//   not: the tool closes the stick right after it); the key and the log
//   commands get no answer;
// - a relayed request gets the board's answers, or the stick's error code:
//   0xA0 when no board is selected, 0xA1 when the selected board is not in
//   range, 0xA2 when the board does not answer, 0xA3 when the board's radio
//   is encrypted and the stick's key is not the board's, 0xA6 when the board
//   is set to garble its radio frames;
// - its own answers carry the long header with medium 0x0E and the stick's
//   own ID, never encrypted;
// - a forwarded telegram (code 0x16) carries the meter's radio-order address
//   at frame bytes 7 to 14, RSSI at 21, the telegram's C field at 22, 0 at
//   23, the count of telegrams forwarded (16 bits, low byte first) at 24-25
//   and the meter's data from 26 on.
//
// Thread-safe like every SimDevice.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "DongleModel.h"
#include "SimDevice.h"

namespace sim {

#define SIM_BOARD_ADDRESS_SIZE 8
#define SIM_STICK_ANSWER_GAP_MS 30 // between two scan answers

using BoardAddress = std::array<uint8_t, SIM_BOARD_ADDRESS_SIZE>;

// A board's radio-order address as the stick reports it: manufacturer and
// ID low byte first, version, device type.
BoardAddress board_address(const DongleRecord& record);
// "1234-12345678-01-07"
std::string board_text(const BoardAddress& address);

// A meter the stick overhears while logging.
struct OverheardMeter {
    DeviceAddress address;
    uint8_t rssiRaw;
    uint8_t cField;
    bool modeC; // its data begin 54 3D
};

class StickModel : public SimDevice {
public:
    explicit StickModel(uint32_t seed = 1);

    // ---- the wire ----
    void dropPartialFrame() override;
    std::vector<WirePlan> due(Clock::time_point now) override;

    // ---- boards ----
    // A board in range, answering with this record; returns its index.
    size_t addBoard(const DongleRecord& record);
    size_t boardCount() const;
    // The board's Dongle, to set up or read; valid for the model's life.
    DongleModel& board(size_t index);
    BoardAddress boardAddress(size_t index) const;
    void setBoardInRange(size_t index, bool inRange);
    // Requests reach the board only while the stick holds the board's key.
    void setBoardRadioEncrypted(size_t index, bool encrypted);
    void setBoardGarbled(size_t index, bool garbled);
    // Board k (0 on) of the demo and the tests: the default Dongle with its
    // ID raised by k and the last key byte changed.
    static DongleRecord demoBoard(size_t k);

    // ---- the stick itself ----
    void setVersionText(const std::string& text);
    std::string versionText() const;
    // Telegrams per second while logging; 0 forwards none.
    void setLogRate(double perSecond);
    void setOverheardMeters(const std::vector<OverheardMeter>& meters);
    bool logging() const;
    bool hasSelection() const;
    BoardAddress selection() const;
    Bytes key() const;
    // Forwarded telegrams written since the last log start.
    unsigned long forwarded() const;
    // The frame the stick sends for the n-th telegram it forwards (n from 0).
    Bytes forwardedTelegram(const OverheardMeter& meter, unsigned long n) const;

private:
    struct Board {
        std::unique_ptr<DongleModel> dongle;
        BoardAddress address;
        bool inRange = true;
        bool radioEncrypted = false;
        bool garbled = false;
    };

    void onFrame(const WireFrame& frame, std::vector<WirePlan>& plans, std::vector<LogEntry>& events) override;
    void onStickCommand(uint8_t code, const Bytes& params, std::vector<WirePlan>& plans,
                        std::vector<LogEntry>& events);
    void relay(const WireFrame& frame, std::vector<WirePlan>& plans, std::vector<LogEntry>& events);
    Bytes answerFrame(uint8_t code, const Bytes& payload);

    std::vector<Board> boards_;
    std::string versionText_ = "1.3.0";
    Bytes key_ = Bytes(16, 0);
    bool selected_ = false;
    BoardAddress selection_{};
    bool logging_ = false;
    double logRate_ = 2.0;
    bool logClockSet_ = false;
    Clock::time_point nextTelegram_{};
    unsigned long forwarded_ = 0;
    std::vector<OverheardMeter> overheard_;
    uint8_t accessNumber_ = 0;
};

} // namespace sim

// The simulated Dongle's firmware loader. It takes a firmware update as a
// Dongle would: a start message announcing the size and block size, blocks
// at their offsets, a finalize message with the image's CRC-16/MODBUS. Each
// message it accepts is acknowledged; after a good finalize it goes silent
// while it "flashes", then runs again.
//
// Where the firmware's behaviour is open, it does this:
// - a message that breaks the rules (a block out of order, past the announced
//   size or longer than the announced block size, a block or finalize with no
//   start before it, a message of the wrong length) is not acknowledged, and
//   the image is spoilt: its finalize will be refused;
// - a finalize is acknowledged only when the blocks add up to the announced
//   size, which is not 0, and their CRC equals the one sent; a refused image is not flashed
//   and the Dongle keeps running its old firmware;
// - a new start message begins a new image.
//
// Not thread-safe: the DongleModel that holds it serialises the calls.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "SimWire.h"

namespace sim {

#define SIM_FW_START 0x00
#define SIM_FW_FINALIZE 0x01
#define SIM_FW_BLOCK 0x03
#define SIM_FW_DEFAULT_FLASH_MS 8000

struct FirmwareFaults {
    int withholdAckOfBlock = -1; // block k (counted from 0 in arrival order) is stored but not acknowledged
    int corruptBlock = -1;       // block k is stored with its first byte inverted
    bool neverRestart = false;   // after flashing it never answers again
};

class SimFirmware {
public:
    enum class Phase { IDLE, RECEIVING, FLASHING, GONE };

    struct Outcome {
        bool ack = false;
        std::vector<std::string> notes;
    };

    // One firmware message: the bytes after 0x0F 0x11, that is the
    // sub-command and its parameters. `nowMs` is the model's clock.
    Outcome take(const Bytes& message, int64_t nowMs);
    // True while the Dongle flashes (or never came back): it answers nothing
    // then. A flash that has run its time ends here, with a note.
    bool silent(int64_t nowMs, std::vector<std::string>* notes);

    void setFlashMs(int ms) { flashMs_ = ms; }
    int flashMs() const { return flashMs_; }
    void setFaults(const FirmwareFaults& faults) { faults_ = faults; }
    const FirmwareFaults& faults() const { return faults_; }

    Phase phase() const { return phase_; }
    // What arrived of the last image, in order, and whether it checked out.
    const Bytes& image() const { return image_; }
    bool checkedOut() const { return checkedOut_; }
    // Images flashed since the start.
    int flashCount() const { return flashCount_; }

private:
    Outcome start(const Bytes& m);
    Outcome block(const Bytes& m);
    Outcome finalize(const Bytes& m, int64_t nowMs);
    void spoil(Outcome& out, const std::string& why);

    Phase phase_ = Phase::IDLE;
    int flashMs_ = SIM_FW_DEFAULT_FLASH_MS;
    int64_t flashEnd_ = 0;
    FirmwareFaults faults_;
    uint32_t announcedSize_ = 0;
    uint32_t blockSize_ = 0;
    int blocksReceived_ = 0;
    std::string spoilt_; // why the image cannot be flashed; empty while it is sound
    Bytes image_;
    bool checkedOut_ = false;
    int flashCount_ = 0;
};

} // namespace sim

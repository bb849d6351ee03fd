/*
 * Receives a firmware image in three kinds of message and decides whether to flash it. take
 * dispatches on the first byte to start, block or finalize, and each returns an Outcome whose ack
 * flag says whether the Dongle acknowledges, along with notes for the log. start announces the
 * size and block size and clears everything; blocks must follow in order; the first bad block
 * spoils the image, and finalize then refuses it; a good finalize moves the loader to FLASHING.
 * silent is how the device learns it must stay quiet, and it is also what moves FLASHING on to
 * IDLE or GONE.
 */
#include "SimFirmware.h"

#include <cstdio>

#include "crc16.h"

namespace sim {

static std::string hex16(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", v);
    return text;
}

// Big-endian: bytes 0x12 0x34 give 0x1234. The caller has already checked that at + 1 lies inside
// the message.
static uint16_t be16(const Bytes& m, size_t at)
{
    return static_cast<uint16_t>((m[at] << 8) | m[at + 1]);
}

SimFirmware::Outcome SimFirmware::take(const Bytes& message, int64_t nowMs)
{
    Outcome out;
    if (message.empty()) {
        out.notes.push_back("firmware message without sub-command: no acknowledge");
        return out;
    }
    switch (message[0]) {
    case SIM_FW_START:
        return start(message);
    case SIM_FW_BLOCK:
        return block(message);
    case SIM_FW_FINALIZE:
        return finalize(message, nowMs);
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "firmware sub-command 0x%02X unknown: no acknowledge", message[0]);
        out.notes.push_back(text);
        return out;
    }
    }
}

void SimFirmware::spoil(Outcome& out, const std::string& why)
{
    // Only the first reason is kept, and finalize reports that one; each later failure is still
    // noted.
    if (spoilt_.empty())
        spoilt_ = why;
    out.notes.push_back("firmware " + why + ": no acknowledge, image spoilt");
}

SimFirmware::Outcome SimFirmware::start(const Bytes& m)
{
    Outcome out;
    // The layout is the sub-command, the size in 2 bytes and the block size in 2 bytes, so an
    // image can announce at most 0xFFFF bytes.
    if (m.size() != 5) {
        out.notes.push_back("firmware start of " + std::to_string(m.size()) + " bytes (5 expected): no acknowledge");
        return out;
    }
    const uint32_t size = be16(m, 1);
    const uint32_t blockSize = be16(m, 3);
    if (blockSize == 0) {
        out.notes.push_back("firmware start with block size 0: no acknowledge");
        return out;
    }
    // A start is the only step that clears a spoilt image: it drops the image and the reason even
    // in the middle of receiving.
    if (phase_ == Phase::RECEIVING)
        out.notes.push_back("firmware start again: the image so far is dropped");
    phase_ = Phase::RECEIVING;
    announcedSize_ = size;
    blockSize_ = blockSize;
    blocksReceived_ = 0;
    spoilt_.clear();
    image_.clear();
    checkedOut_ = false;
    out.ack = true;
    out.notes.push_back("firmware start: " + std::to_string(size) + " bytes in blocks of " +
                        std::to_string(blockSize));
    return out;
}

SimFirmware::Outcome SimFirmware::block(const Bytes& m)
{
    Outcome out;
    // A block outside RECEIVING, for example after finalize, is refused without spoiling anything.
    if (phase_ != Phase::RECEIVING) {
        out.notes.push_back("firmware block without a start: no acknowledge");
        return out;
    }
    // At least 4 bytes are needed: the sub-command, a 2-byte offset and one or more data bytes.
    if (m.size() < 4) {
        spoil(out, "block of " + std::to_string(m.size()) + " bytes holds no data");
        return out;
    }
    const uint32_t offset = be16(m, 1);
    const size_t n = m.size() - 3;
    // The offset must equal the number of bytes stored so far. With 64 bytes stored, a block at
    // 0x0040 is taken, while a resend of the block at 0x0000 spoils the image.
    if (offset != image_.size()) {
        spoil(out, "block at " + hex16(offset) + " out of order (next offset " + hex16(image_.size()) + ")");
        return out;
    }
    if (n > blockSize_) {
        spoil(out, "block at " + hex16(offset) + " of " + std::to_string(n) + " bytes exceeds the block size " +
                       std::to_string(blockSize_));
        return out;
    }
    // With 100 bytes announced and 96 stored, an 8-byte block would make 104 and spoils the image.
    if (image_.size() + n > announcedSize_) {
        spoil(out, "block at " + hex16(offset) + " runs past the announced " + std::to_string(announcedSize_) +
                       " bytes");
        return out;
    }
    // Only blocks that are accepted get a number, counted from 0; the fault settings are compared
    // against this number.
    const int number = blocksReceived_++;
    const size_t at = image_.size();
    image_.insert(image_.end(), m.begin() + 3, m.end());
    out.notes.push_back("firmware block " + std::to_string(number) + " at " + hex16(offset) + ": " +
                        std::to_string(n) + " bytes");
    if (number == faults_.corruptBlock) {
        // The stored block's first byte is inverted, so the CRC that finalize computes comes out
        // different.
        image_[at] = static_cast<uint8_t>(~image_[at]);
        out.notes.push_back("fault: block " + std::to_string(number) + " stored corrupted");
    }
    // The withheld block is still stored, so if the tool resends it at the same offset, that block
    // is out of order and spoils the image.
    if (number == faults_.withholdAckOfBlock) {
        out.notes.push_back("fault: acknowledge of block " + std::to_string(number) + " withheld");
        return out;
    }
    out.ack = true;
    return out;
}

SimFirmware::Outcome SimFirmware::finalize(const Bytes& m, int64_t nowMs)
{
    Outcome out;
    if (phase_ != Phase::RECEIVING) {
        out.notes.push_back("firmware finalize without a start: no acknowledge");
        return out;
    }
    // The layout is the sub-command followed by a 2-byte big-endian CRC.
    if (m.size() != 3) {
        out.notes.push_back("firmware finalize of " + std::to_string(m.size()) + " bytes (3 expected): no acknowledge");
        return out;
    }
    const uint16_t sent = be16(m, 1);
    // The CRC covers the bytes as stored, any injected corruption included, starting from 0xFFFF.
    uint16_t computed = 0xFFFF;
    for (uint8_t b : image_)
        computed = crc16_calcALT(b, computed);
    std::string received = "firmware finalize: " + std::to_string(image_.size()) + " of " +
                           std::to_string(announcedSize_) + " bytes, CRC " + hex16(computed) + ", sent " +
                           hex16(sent);
    // The loader leaves RECEIVING before the checks, so after a refusal the tool must send a new
    // start; the refused bytes stay readable through firmwareImage.
    phase_ = Phase::IDLE;
    if (!spoilt_.empty() || image_.empty() || image_.size() != announcedSize_ || computed != sent) {
        // Only one reason is reported, chosen in this order: the spoil reason, an empty image, a
        // size mismatch, and a CRC mismatch last.
        const std::string why = !spoilt_.empty()                   ? spoilt_
                                : image_.empty()                   ? "nothing to flash"
                                : image_.size() != announcedSize_ ? "size differs from the announced one"
                                                                   : "CRC differs";
        out.notes.push_back(received + ": image refused (" + why + "), no acknowledge, old firmware kept");
        return out;
    }
    checkedOut_ = true;
    flashCount_++;
    phase_ = Phase::FLASHING;
    // flashEnd_ uses the same millisecond clock the caller passes as nowMs.
    flashEnd_ = nowMs + flashMs_;
    out.ack = true;
    out.notes.push_back(received + ": image checked out; flashing for " + std::to_string(flashMs_) + " ms" +
                        (faults_.neverRestart ? ", then never coming back (fault)" : ""));
    return out;
}

bool SimFirmware::silent(int64_t nowMs, std::vector<std::string>* notes)
{
    // Nothing moves the phase on its own; it changes only when silent is called. A GONE loader
    // stays silent for good.
    if (phase_ == Phase::GONE)
        return true;
    if (phase_ != Phase::FLASHING)
        return false;
    // With flashEnd_ at 5000, a call at 4999 is still silent, and one at 5000 restarts the loader
    // or sends it to GONE.
    if (nowMs < flashEnd_)
        return true;
    if (faults_.neverRestart) {
        phase_ = Phase::GONE;
        return true;
    }
    phase_ = Phase::IDLE;
    if (notes)
        notes->push_back("restarted with the new firmware");
    return false;
}

} // namespace sim

// Wire-level helpers of the simulated Dongle: M-Bus framing in both
// directions and AES-128-CBC with a zero IV. Written apart from the tool's own
// frame module and CBC layer on purpose: those keep process-wide buffers that
// the tool uses while the simulator runs beside it in another thread, and a
// second reading of the frame layouts keeps the tool's encoders honest.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

#define SIM_FRAME_SHORT_START 0x10
#define SIM_FRAME_LONG_START 0x68
#define SIM_FRAME_STOP 0x16
#define SIM_ACK 0xE5
#define SIM_KEY_SIZE 16

// 8-bit sum, the M-Bus checksum of C, A and the data.
uint8_t wire_checksum(const uint8_t* bytes, size_t n);
// 68 L L 68 C A data CS 16; data holds at most 253 bytes.
Bytes wire_long_frame(uint8_t control, uint8_t address, const Bytes& data);
// 10 C A CS 16
Bytes wire_short_frame(uint8_t control, uint8_t address);

// "68 09 09 68" (upper-case pairs, one blank between them).
std::string wire_hex(const Bytes& bytes);
// Pairs of hex digits, blanks allowed between pairs; false on anything else.
bool wire_parse_hex(const std::string& text, Bytes* out);

// AES-128-CBC with an all-zero IV over whole 16-byte blocks, in place;
// a trailing partial block is left as it is.
void wire_cbc_encrypt(const uint8_t* key, uint8_t* data, size_t n);
void wire_cbc_decrypt(const uint8_t* key, uint8_t* data, size_t n);

struct WireFrame {
    enum Kind { SHORT, LONG } kind;
    Bytes bytes;       // the whole frame, start to stop byte
    bool checksumOk;
};

// Cuts a byte stream into frames. Bytes that start no frame, and the first
// byte of a header that does not hold together, are skipped so the framer
// finds its way back into step.
class WireFramer {
public:
    // Complete frames, in order, with good or bad checksum.
    std::vector<WireFrame> push(const uint8_t* data, size_t n);
    // Bytes skipped since the last call.
    size_t takeSkipped();
    // A frame has begun but is not complete.
    bool partial() const { return !buffer_.empty(); }
    // Forgets a begun frame (after a pause on the line).
    void reset();

private:
    Bytes buffer_;
    size_t skipped_ = 0;
};

} // namespace sim

// The firmware image as the update takes it from a file, the messages that
// carry it to the Dongle, and the pace the Dongle sets.
#pragma once
#include <cstdint>
#include <istream>
#include <memory>

// The start message gives the size, and each block its offset, in 16 bits:
// a longer image cannot be described to the Dongle.
#define FW_IMAGE_MAX 65535
#define FW_BLOCK_SIZE 192
// Sub-commands of the firmware messages, after CMD_DONGLE_SW.
#define CMD_FW_START 0x00
#define CMD_FW_FINALIZE 0x01
#define CMD_FW_BLOCK 0x03

// The next message goes this long after the Dongle's acknowledge; after the
// finalize the Dongle flashes and restarts, then it is polled until it answers.
#define UPDATE_ACK_DELAY_MS 200
#define UPDATE_RESTART_WAIT_MS 20000
#define UPDATE_RESTART_POLL_MS 3000

enum class ImageRead {
    OK,
    UNREADABLE, // no regular file, or not read whole
    EMPTY,
    TOO_LARGE
};

struct UpdateImageFile {
    ImageRead result = ImageRead::UNREADABLE;
    uint64_t size = 0; // the file's size, also when it was refused for it
    std::unique_ptr<uint8_t[]> bytes;
};

// The size from the stream's end position, then that many bytes from its
// start; an image that comes short of its size is not taken.
UpdateImageFile read_update_image(std::istream& in);
// Only a regular file is opened: a pipe or a device would block the window
// or never end.
UpdateImageFile read_update_image(const char* path);

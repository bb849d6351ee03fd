// The firmware image as the update takes it from a file, and the file-open
// dialog that names the file.
#pragma once
#include <fx.h>

#include <cstdint>
#include <istream>
#include <memory>

// The start message gives the size, and each block its offset, in 16 bits:
// a longer image cannot be described to the Dongle.
#define FW_IMAGE_MAX 65535
#define FW_NAME_SIZE 260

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

// The file-open dialog of the update: binary files first, an existing file
// required. True when the user chose one; `name` (FW_NAME_SIZE characters)
// then holds its full path. A path that does not fit is not taken (a cut
// path would name another file).
bool get_filename(FXWindow* owner, char* name);

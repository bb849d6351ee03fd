// The USB radio stick of the WIRELESS application: an FTDI USB-serial device
// that carries M-Bus frames to the Dongle boards in radio range. Stands in for
// the FTDI driver library the tool was designed around, with its steps (list
// the devices, open one by serial number, set the baud rate, set the data
// characteristics, ask how many bytes wait, read, write, close) kept apart so
// that each can fail, and be tried again, on its own.
//
// Two back-ends, listed in this order:
// - USB: the FTDI devices on the bus, through libftdi1;
// - linked ttys: each symbolic link sticks/<serial number> in the settings
//   folder names a tty that carries a stick (a stick bound to the kernel's
//   FTDI serial driver, e.g. /dev/serial/by-id/..., or a pseudo-terminal),
//   in the order of their names.
#pragma once
#include <cstddef>

enum StickStatus {
    STICK_OK = 0,
    STICK_INVALID_HANDLE,
    STICK_DEVICE_NOT_FOUND,  // no device with that serial number
    STICK_DEVICE_NOT_OPENED, // listed, but it would not open (busy, no permission, gone)
    STICK_IO_ERROR,
    STICK_INVALID_PARAMETER, // a line setting the stick cannot take
    STICK_OTHER_ERROR
};

// A device's serial number, NUL-terminated within the 16 characters.
#define STICK_SERIAL_SIZE 16
struct StickDeviceInfo {
    char serialNumber[STICK_SERIAL_SIZE];
};

enum StickParity { STICK_PARITY_NONE, STICK_PARITY_ODD, STICK_PARITY_EVEN };
#define STICK_BITS_8 8
#define STICK_STOP_BITS_1 1

typedef struct StickDevice* StickHandle;

// Takes a fresh list of the attached devices and tells how many there are.
StickStatus stick_create_device_info_list(unsigned* count);
// Copies the list stick_create_device_info_list took: at most *count nodes
// (the room at `nodes`); *count then holds the number copied.
StickStatus stick_get_device_info_list(StickDeviceInfo* nodes, unsigned* count);

// Opens the first listed device with this serial number.
StickStatus stick_open_by_serial(const char* serial, StickHandle* handle);
StickStatus stick_set_baud_rate(StickHandle h, unsigned baud);
// Only 8 data bits, 1 stop bit and even parity are taken.
StickStatus stick_set_data_characteristics(StickHandle h, unsigned bits, unsigned stopBits, StickParity parity);
// Bytes received and not yet read; never waits for more.
StickStatus stick_get_queue_status(StickHandle h, unsigned* waiting);
// Reads at most `size` bytes of those waiting; *got may be 0.
StickStatus stick_read(StickHandle h, void* buffer, unsigned size, unsigned* got);
// Gives up after 10 ms per byte + 50 ms; *written tells how far it got.
StickStatus stick_write(StickHandle h, const void* data, unsigned length, unsigned* written);
// Closes and frees the handle; a null handle is STICK_INVALID_HANDLE.
StickStatus stick_close(StickHandle h);

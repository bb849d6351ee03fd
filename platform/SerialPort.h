// Serial port by COM name. Stands in for the Windows serial API the tool was
// designed around: the same steps (open, read settings, set line, set
// time-outs, read, write, close) so each step can fail on its own, as the
// connect dialog tells them apart.
#pragma once
#include <cstddef>

typedef int SerialHandle;
#define SERIAL_INVALID_HANDLE (-1)

enum SerialOpenStatus {
    SERIAL_OPEN_OK = 0,
    SERIAL_OPEN_NOT_FOUND,   // no map entry, or no such device
    SERIAL_OPEN_FAILED       // busy, permission denied, not a device, ...
};

// Line settings as read from the port; serial_set_line changes only what the
// link needs and keeps the rest.
struct SerialSettings {
    unsigned char raw[128];
};

// Device path for "COMn": the link ports/COMn in the settings folder first,
// then the built-in map. False when the name maps to nothing.
bool serial_map_com_name(const char* comName, char* path, size_t size);

// Probe used by the port search: opens and closes at once; true when it opened.
bool serial_probe(const char* comName);

// Opens for reading and writing, exclusively.
SerialHandle serial_open(const char* comName, SerialOpenStatus* status);
// The same for a device named by its path (the radio stick's links).
SerialHandle serial_open_path(const char* path, SerialOpenStatus* status);
bool serial_get_settings(SerialHandle h, SerialSettings* settings);
// 8 data bits, even parity, 1 stop bit, raw, at `baud` (2400 or 115200 for
// the COM ports, 1000000 for a radio stick).
bool serial_set_line(SerialHandle h, SerialSettings* settings, unsigned baud);
// Test seam: how the line setting tells a pseudo-terminal (which may drop
// parity) from a real port (which may not). Null restores the device check.
void serial_set_pty_check(bool (*check)(int fd));
// Reads return at once with what has arrived.
bool serial_set_timeouts(SerialHandle h);
// Returns the bytes read (0 when none waited) or -1 on a failure.
long serial_read(SerialHandle h, void* buffer, size_t size);
// Bytes received and not yet read, or -1 when the port cannot tell.
long serial_bytes_waiting(SerialHandle h);
// Gives up after 10 ms per byte + 50 ms; returns the bytes written or -1
// (errno says why).
long serial_write(SerialHandle h, const void* data, size_t length);
// Whether a write would take bytes at once; true also when the port has
// failed or hung up, so that the write says why.
bool serial_writable(SerialHandle h);
void serial_close(SerialHandle h);

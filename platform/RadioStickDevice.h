// Inside the radio stick layer: what each back-end offers. Not for callers
// of the layer, who see only RadioStick.h.
#pragma once
#include <string>
#include <vector>

#include "RadioStick.h"

struct StickDevice {
    virtual ~StickDevice() = default;
    virtual StickStatus setBaudRate(unsigned baud) = 0;
    // 8 data bits, 1 stop bit, even parity.
    virtual StickStatus setDataCharacteristics() = 0;
    virtual StickStatus queueStatus(unsigned* waiting) = 0;
    virtual StickStatus read(void* buffer, unsigned size, unsigned* got) = 0;
    virtual StickStatus write(const void* data, unsigned length, unsigned* written) = 0;
};

// Longest serial number a device-list node holds.
#define STICK_SERIAL_MAX (STICK_SERIAL_SIZE - 1)

// Each back-end appends the serial numbers of its devices, in its order,
// and opens one of them: null with STICK_DEVICE_NOT_FOUND when it has no
// device of that number, null with another status when the open failed.
void stick_usb_list(std::vector<std::string>& serials);
StickDevice* stick_usb_open(const std::string& serial, StickStatus* status);
void stick_tty_list(std::vector<std::string>& serials);
StickDevice* stick_tty_open(const std::string& serial, StickStatus* status);

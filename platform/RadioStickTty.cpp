// Linked-tty back-end of the radio stick layer: sticks/<serial number> in
// the settings folder names a tty that carries a stick, driven through the
// serial port layer.
#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>

#include "RadioStickDevice.h"
#include "SerialPort.h"
#include "SettingsFolder.h"

#define STICK_TTY_DEFAULT_BAUD 1000000

namespace {

std::string sticks_folder()
{
    return settings_folder() + "/sticks";
}

class TtyStick : public StickDevice {
public:
    explicit TtyStick(SerialHandle fd) : fd_(fd) {}
    ~TtyStick() override { serial_close(fd_); }

    StickStatus setBaudRate(unsigned baud) override
    {
        if (baud != STICK_TTY_DEFAULT_BAUD)
            return STICK_INVALID_PARAMETER;
        const StickStatus status = applyLine(baud);
        if (status == STICK_OK)
            baud_ = baud;
        return status;
    }

    // The line is always 8E1; this sets it again at the rate already chosen.
    StickStatus setDataCharacteristics() override { return applyLine(baud_); }

    StickStatus queueStatus(unsigned* waiting) override
    {
        const long n = serial_bytes_waiting(fd_);
        if (n < 0)
            return STICK_IO_ERROR;
        *waiting = static_cast<unsigned>(n);
        return STICK_OK;
    }

    StickStatus read(void* buffer, unsigned size, unsigned* got) override
    {
        const long n = serial_read(fd_, buffer, size);
        if (n < 0)
            return STICK_IO_ERROR;
        *got = static_cast<unsigned>(n);
        return STICK_OK;
    }

    StickStatus write(const void* data, unsigned length, unsigned* written) override
    {
        const long n = serial_write(fd_, data, length);
        if (n < 0)
            return STICK_IO_ERROR;
        *written = static_cast<unsigned>(n);
        return STICK_OK;
    }

private:
    StickStatus applyLine(unsigned baud)
    {
        SerialSettings settings;
        if (!serial_get_settings(fd_, &settings) || !serial_set_line(fd_, &settings, baud))
            return STICK_IO_ERROR;
        return STICK_OK;
    }

    SerialHandle fd_;
    unsigned baud_ = STICK_TTY_DEFAULT_BAUD;
};

bool is_link(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A name a device-list node can hold whole, so the stick opens by it again.
bool usable_name(const std::string& name)
{
    return !name.empty() && name[0] != '.' && name.size() <= STICK_SERIAL_MAX;
}

} // namespace

void stick_tty_list(std::vector<std::string>& serials)
{
    const std::string folder = sticks_folder();
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (usable_name(name) && is_link(folder + "/" + name))
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    serials.insert(serials.end(), names.begin(), names.end());
}

StickDevice* stick_tty_open(const std::string& serial, StickStatus* status)
{
    const std::string path = sticks_folder() + "/" + serial;
    if (!usable_name(serial) || serial.find('/') != std::string::npos || !is_link(path)) {
        *status = STICK_DEVICE_NOT_FOUND;
        return nullptr;
    }
    // A link whose tty is gone, or that names no tty, is listed but does not open.
    *status = STICK_DEVICE_NOT_OPENED;
    SerialOpenStatus openStatus = SERIAL_OPEN_OK;
    const SerialHandle fd = serial_open_path(path.c_str(), &openStatus);
    if (fd == SERIAL_INVALID_HANDLE)
        return nullptr;
    if (!serial_set_timeouts(fd)) {
        serial_close(fd);
        return nullptr;
    }
    *status = STICK_OK;
    return new TtyStick(fd);
}

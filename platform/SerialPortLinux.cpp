#include "SerialPort.h"

#include "LocalTime.h"
#include "SettingsFolder.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

static_assert(sizeof(struct termios) <= sizeof(SerialSettings::raw),
              "struct termios must fit in SerialSettings");

static const int SERIAL_OPEN_FLAGS = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
static const unsigned SERIAL_MAX_PORT = 100;

// Accepts exactly "COM" followed by 1..100 written without sign, blanks or
// leading zeros, so every port has one name and one link name.
static bool serial_parse_com_name(const char* comName, unsigned* number)
{
    if (!comName || std::strncmp(comName, "COM", 3) != 0)
        return false;
    const char* digits = comName + 3;
    if (*digits < '1' || *digits > '9')
        return false;
    unsigned n = 0;
    for (const char* p = digits; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        n = n * 10 + static_cast<unsigned>(*p - '0');
        if (n > SERIAL_MAX_PORT)
            return false;
    }
    *number = n;
    return true;
}

static bool serial_copy_path(const std::string& value, char* path, size_t size)
{
    if (!path || value.size() + 1 > size)
        return false;
    std::memcpy(path, value.c_str(), value.size() + 1);
    return true;
}

bool serial_map_com_name(const char* comName, char* path, size_t size)
{
    unsigned n = 0;
    if (!serial_parse_com_name(comName, &n))
        return false;

    // A dangling link still counts: opening it then reports the port missing
    // instead of silently falling back to a device the user did not choose.
    std::string link = settings_folder() + "/ports/COM" + std::to_string(n);
    struct stat st;
    if (lstat(link.c_str(), &st) == 0)
        return serial_copy_path(link, path, size);

    char device[32];
    if (n <= 16)
        std::snprintf(device, sizeof device, "/dev/ttyUSB%u", n - 1);
    else if (n <= 32)
        std::snprintf(device, sizeof device, "/dev/ttyACM%u", n - 17);
    else if (n <= 64)
        std::snprintf(device, sizeof device, "/dev/ttyS%u", n - 33);
    else
        return false;
    return serial_copy_path(device, path, size);
}

bool serial_probe(const char* comName)
{
    char path[4096];
    if (!serial_map_com_name(comName, path, sizeof path))
        return false;
    int fd = open(path, SERIAL_OPEN_FLAGS);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

SerialHandle serial_open(const char* comName, SerialOpenStatus* status)
{
    char path[4096];
    if (!serial_map_com_name(comName, path, sizeof path)) {
        if (status)
            *status = SERIAL_OPEN_NOT_FOUND;
        return SERIAL_INVALID_HANDLE;
    }
    return serial_open_path(path, status);
}

SerialHandle serial_open_path(const char* path, SerialOpenStatus* status)
{
    SerialOpenStatus result = SERIAL_OPEN_NOT_FOUND;
    SerialHandle fd = path ? open(path, SERIAL_OPEN_FLAGS) : SERIAL_INVALID_HANDLE;
    if (fd >= 0) {
        // Fails on anything but a tty; serial_get_settings reports that.
        ioctl(fd, TIOCEXCL);
        result = SERIAL_OPEN_OK;
    } else if (path && errno != ENOENT && errno != ENXIO && errno != ENODEV) {
        result = SERIAL_OPEN_FAILED;
    }
    if (status)
        *status = result;
    return fd;
}

bool serial_get_settings(SerialHandle h, SerialSettings* settings)
{
    if (h < 0 || !settings)
        return false;
    struct termios tio;
    if (tcgetattr(h, &tio) != 0)
        return false;
    std::memset(settings->raw, 0, sizeof settings->raw);
    std::memcpy(settings->raw, &tio, sizeof tio);
    return true;
}

// Unix98 pseudo-terminal slaves (majors 136 to 143) have no line to carry
// parity and drop PARENB; a real port never does, so it is told by the
// device itself, whatever the link that named it.
static bool serial_device_is_pty(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

static bool (*serial_is_pty)(int fd) = serial_device_is_pty;

void serial_set_pty_check(bool (*check)(int fd))
{
    serial_is_pty = check ? check : serial_device_is_pty;
}

// Everything the line asks for took effect, parity aside.
static bool serial_line_took(const struct termios* got, const struct termios* want)
{
    const tcflag_t parity = PARENB | PARODD;
    return (got->c_cflag & ~parity) == (want->c_cflag & ~parity) && got->c_iflag == want->c_iflag &&
           got->c_oflag == want->c_oflag && got->c_lflag == want->c_lflag &&
           cfgetispeed(got) == cfgetispeed(want) && cfgetospeed(got) == cfgetospeed(want);
}

bool serial_set_line(SerialHandle h, SerialSettings* settings, unsigned baud)
{
    if (h < 0 || !settings)
        return false;
    speed_t speed;
    if (baud == 2400)
        speed = B2400;
    else if (baud == 115200)
        speed = B115200;
    else if (baud == 1000000)
        speed = B1000000;
    else
        return false;

    struct termios tio;
    std::memcpy(&tio, settings->raw, sizeof tio);
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                     IXON | IXOFF | IXANY);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~(CSIZE | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | PARENB | CREAD | CLOCAL;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0)
        return false;
    // tcsetattr fails only when none of the changes could be made (on a
    // pseudo-terminal left on our line by an earlier connect, parity is the
    // only change left), and succeeds when some did: judge by what the port
    // now has. A real port that refuses even parity would talk to no
    // Dongle, so it fails here rather than "connect" into time-outs.
    const int set = tcsetattr(h, TCSANOW, &tio);
    struct termios got;
    if (tcgetattr(h, &got) != 0)
        return false;
    if (set != 0 && !serial_line_took(&got, &tio))
        return false;
    if ((got.c_cflag & (PARENB | PARODD)) != PARENB && !serial_is_pty(h))
        return false;
    std::memcpy(settings->raw, &tio, sizeof tio);
    return true;
}

bool serial_set_timeouts(SerialHandle h)
{
    if (h < 0)
        return false;
    struct termios tio;
    if (tcgetattr(h, &tio) != 0)
        return false;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(h, TCSANOW, &tio) != 0)
        return false;
    int flags = fcntl(h, F_GETFL);
    if (flags < 0)
        return false;
    if (!(flags & O_NONBLOCK) && fcntl(h, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    return true;
}

long serial_read(SerialHandle h, void* buffer, size_t size)
{
    if (h < 0 || (!buffer && size > 0))
        return -1;
    if (size == 0)
        return 0;
    for (;;) {
        ssize_t n = read(h, buffer, size);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

long serial_bytes_waiting(SerialHandle h)
{
    int waiting = 0;
    if (h < 0 || ioctl(h, FIONREAD, &waiting) != 0)
        return -1;
    return waiting;
}

long serial_write(SerialHandle h, const void* data, size_t length)
{
    if (h < 0 || (!data && length > 0))
        return -1;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Bounded so that a port whose far end stopped reading never freezes the
    // window; capped to keep the arithmetic sane for absurd lengths.
    const int64_t bound = static_cast<int64_t>(length > 100000000u ? 100000000u : length) * 10 + 50;
    const int64_t deadline = monotonic_ms() + bound;
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(h, bytes + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        int64_t left = deadline - monotonic_ms();
        if (left <= 0)
            break;
        struct pollfd pfd;
        pfd.fd = h;
        pfd.events = POLLOUT;
        pfd.revents = 0;
        int ready = poll(&pfd, 1, static_cast<int>(left > 60000 ? 60000 : left));
        if (ready < 0 && errno != EINTR)
            return -1;
        if (ready == 0 && monotonic_ms() >= deadline)
            break;
    }
    return static_cast<long>(done);
}

bool serial_writable(SerialHandle h)
{
    if (h < 0)
        return false;
    struct pollfd pfd;
    pfd.fd = h;
    pfd.events = POLLOUT;
    pfd.revents = 0;
    int ready;
    do
        ready = poll(&pfd, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready != 0;
}

void serial_close(SerialHandle h)
{
    if (h < 0)
        return;
    ioctl(h, TIOCNXCL);
    close(h);
}

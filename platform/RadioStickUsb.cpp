// USB back-end of the radio stick layer, on libftdi1.
#include "RadioStickUsb.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include <libusb.h>

#include "RadioStickDevice.h"

// The serial number sysfs keeps for the device: readable by everyone, while
// reading the USB string descriptor needs the device opened.
static int kernel_serial(libusb_device* dev, char* serial, int serialSize)
{
    // Eight port numbers cover the deepest hub chain that USB allows; a depth of 0 or an error
    // gives -1 before any file is read.
    uint8_t ports[8];
    const int depth = libusb_get_port_numbers(dev, ports, sizeof ports);
    if (depth <= 0 || serialSize <= 0)
        return -1;
    // Bus 1 with ports {2, 3} gives "/sys/bus/usb/devices/1-2.3", the sysfs name of that device.
    std::string path = "/sys/bus/usb/devices/" + std::to_string(libusb_get_bus_number(dev)) + "-";
    for (int i = 0; i < depth; i++)
        path += (i ? "." : "") + std::to_string(ports[i]);
    std::ifstream in(path + "/serial");
    std::string line;
    if (!std::getline(in, line))
        return -1;
    // Cuts the line to serialSize - 1 characters and always terminates it.
    std::snprintf(serial, static_cast<size_t>(serialSize), "%s", line.c_str());
    return 0;
}

// Positional initialisation: the order must match the fields of StickUsbCalls one for one.
static const StickUsbCalls libftdi_calls = {
    ftdi_new,     ftdi_free,        ftdi_usb_find_all,      ftdi_list_free, ftdi_usb_get_strings,
    kernel_serial, ftdi_usb_open_dev, ftdi_set_baudrate, ftdi_set_line_property, ftdi_read_data,
    ftdi_write_data, ftdi_usb_close,
};

// The table that each new listing or open starts from; handles already open keep the table they
// were made with.
static const StickUsbCalls* usb_calls = &libftdi_calls;

const StickUsbCalls& stick_usb_libftdi()
{
    return libftdi_calls;
}

void stick_usb_use(const StickUsbCalls* calls)
{
    usb_calls = calls ? calls : &libftdi_calls;
}

namespace {

// A libftdi1 context, closed and freed through the calls it was made with,
// here and nowhere else.
class UsbContext {
public:
    // ctx_ may be null when newContext fails; the destructor then does nothing and callers must
    // check get().
    explicit UsbContext(const StickUsbCalls* calls) : calls_(calls), ctx_(calls->newContext()) {}
    ~UsbContext()
    {
        if (!ctx_)
            return;
        // A device that is still open is closed before the context is freed.
        if (open_)
            calls_->usbClose(ctx_);
        calls_->freeContext(ctx_);
    }
    UsbContext(const UsbContext&) = delete;
    UsbContext& operator=(const UsbContext&) = delete;

    ftdi_context* get() const { return ctx_; }
    const StickUsbCalls* calls() const { return calls_; }
    // A device is open on the context: it is closed before the context goes.
    void opened() { open_ = true; }

private:
    const StickUsbCalls* calls_;
    ftdi_context* ctx_;
    bool open_ = false;
};

// A write leaves its own bound behind in the context; the control steps
// after it must not inherit it.
void bound_control_transfers(ftdi_context* ctx)
{
    ctx->usb_read_timeout = STICK_USB_CONTROL_TIMEOUT_MS;
    ctx->usb_write_timeout = STICK_USB_CONTROL_TIMEOUT_MS;
}

class UsbStick : public StickDevice {
public:
    // context_ is declared before calls_ and ctx_, so it already holds the moved context when they
    // read from it.
    explicit UsbStick(std::unique_ptr<UsbContext> context)
        : context_(std::move(context)), calls_(context_->calls()), ctx_(context_->get())
    {
    }
    UsbStick(const UsbStick&) = delete;
    UsbStick& operator=(const UsbStick&) = delete;

    StickStatus setBaudRate(unsigned baud) override
    {
        // The upper bound keeps the cast to int in range.
        if (baud == 0 || baud > 12000000)
            return STICK_INVALID_PARAMETER;
        // Undoes the longer write bound a previous write may have left on the context.
        bound_control_transfers(ctx_);
        return calls_->setBaudrate(ctx_, static_cast<int>(baud)) == 0 ? STICK_OK : STICK_IO_ERROR;
    }

    StickStatus setDataCharacteristics() override
    {
        bound_control_transfers(ctx_);
        // The same line that serial_set_line sets: 8 data bits, even parity, 1 stop bit.
        return calls_->setLineProperty(ctx_, BITS_8, STOP_BIT_1, EVEN) == 0 ? STICK_OK : STICK_IO_ERROR;
    }

    StickStatus queueStatus(unsigned* waiting) override
    {
        // A full buffer skips the device; otherwise one bulk read of up to 50 ms fills the free
        // tail.
        if (held_ < sizeof ahead_) {
            ctx_->usb_read_timeout = STICK_USB_READ_TIMEOUT_MS;
            const int n = calls_->readData(ctx_, ahead_ + held_, static_cast<int>(sizeof ahead_ - held_));
            if (n < 0)
                return STICK_IO_ERROR;
            // Clamped to the room that was asked for, so held_ never exceeds STICK_USB_READ_AHEAD.
            held_ += static_cast<unsigned>(n) < sizeof ahead_ - held_ ? static_cast<unsigned>(n)
                                                                       : static_cast<unsigned>(sizeof ahead_ - held_);
        }
        *waiting = held_;
        return STICK_OK;
    }

    StickStatus read(void* buffer, unsigned size, unsigned* got) override
    {
        // The device is read only when nothing is held, so STICK_OK with *got 0 means nothing
        // arrived within the read bound.
        if (held_ == 0) {
            unsigned waiting = 0;
            const StickStatus status = queueStatus(&waiting);
            if (status != STICK_OK)
                return status;
        }
        const unsigned n = size < held_ ? size : held_;
        std::memcpy(buffer, ahead_, n);
        // Keeps the oldest byte at ahead_[0]: with 10 bytes held and size 4, 4 are copied out and
        // 6 moved to the front.
        std::memmove(ahead_, ahead_ + n, held_ - n);
        held_ -= n;
        *got = n;
        return STICK_OK;
    }

    StickStatus write(const void* data, unsigned length, unsigned* written) override
    {
        // Bounded like the serial port, so a stick that stopped taking bytes
        // never freezes the window for long.
        const unsigned budget = (length > 1000000u ? 1000000u : length) * 10u + 50u;
        // 100 bytes allow 1050 ms; any length above 1,000,000 allows 10,000,050 ms.
        ctx_->usb_write_timeout = static_cast<int>(budget);
        const int n = calls_->writeData(ctx_, static_cast<const unsigned char*>(data),
                                        length > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(length));
        if (n < 0)
            return STICK_IO_ERROR;
        *written = static_cast<unsigned>(n);
        return STICK_OK;
    }

private:
    std::unique_ptr<UsbContext> context_;
    const StickUsbCalls* calls_;
    ftdi_context* ctx_;
    unsigned char ahead_[STICK_USB_READ_AHEAD];
    unsigned held_ = 0;
};

std::string device_serial(const StickUsbCalls* calls, ftdi_context* ctx, libusb_device* dev)
{
    char serial[128] = {};
    // The USB string descriptor is tried first; when it fails, the buffer is cleared so partial
    // output cannot leak into the sysfs result.
    if (calls->getStrings(ctx, dev, nullptr, 0, nullptr, 0, serial, sizeof serial) == 0)
        return std::string(serial, strnlen(serial, sizeof serial));
    std::memset(serial, 0, sizeof serial);
    if (calls->kernelSerial(dev, serial, sizeof serial) == 0)
        return std::string(serial, strnlen(serial, sizeof serial));
    // A device with no serial readable either way is listed with an empty serial.
    return std::string();
}

// The serial number as a device-list node holds it.
std::string node_serial(const std::string& serial)
{
    // Listing and opening both pass serials through here, so a listed serial compares equal when
    // it is opened.
    return serial.substr(0, STICK_SERIAL_MAX);
}

} // namespace

void stick_usb_list(std::vector<std::string>& serials)
{
    // One table for the whole listing, even if stick_usb_use runs meanwhile.
    const StickUsbCalls* calls = usb_calls;
    UsbContext context(calls);
    ftdi_context* ctx = context.get();
    if (!ctx)
        return;
    ftdi_device_list* list = nullptr;
    // A count of 0 or a negative error lists nothing, but any list that was returned is still
    // freed.
    if (calls->findAll(ctx, &list, 0, 0) > 0)
        for (ftdi_device_list* node = list; node; node = node->next)
            serials.push_back(node_serial(device_serial(calls, ctx, node->dev)));
    if (list)
        calls->listFree(&list);
}

StickDevice* stick_usb_open(const std::string& serial, StickStatus* status)
{
    const StickUsbCalls* calls = usb_calls;
    *status = STICK_DEVICE_NOT_FOUND;
    std::unique_ptr<UsbContext> context(new UsbContext(calls));
    ftdi_context* ctx = context->get();
    if (!ctx)
        return nullptr;
    // The control transfers of the open are bounded before the device is even opened.
    bound_control_transfers(ctx);
    ftdi_device_list* list = nullptr;
    if (calls->findAll(ctx, &list, 0, 0) > 0) {
        for (ftdi_device_list* node = list; node; node = node->next) {
            if (node_serial(device_serial(calls, ctx, node->dev)) != serial)
                continue;
            // A device the user may not open (USB permissions) fails here.
            *status = calls->openDev(ctx, node->dev) == 0 ? STICK_OK : STICK_DEVICE_NOT_OPENED;
            break;
        }
    }
    if (list)
        calls->listFree(&list);
    // On failure the unique_ptr frees the context without a close.
    if (*status != STICK_OK)
        return nullptr;
    // Marks the device open so the context's destructor closes it.
    context->opened();
    // The caller owns the returned handle, and the context goes with it.
    return new UsbStick(std::move(context));
}

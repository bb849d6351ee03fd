/*
 * Stands in for the USB calls the radio stick layer makes. The constructor installs a table of
 * fake functions with stick_usb_use, and the destructor removes it. Each fake function reads and
 * updates the current FakeUsbBus through one file-wide pointer: it records what was asked, fails
 * as the device's counters say, and moves the bus clock on through transfer(). Devices are known
 * by an index carried in the device pointer. Contexts are FakeContext objects, so a context can
 * later find the device it opened.
 */
#include "FakeUsbBus.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// The fake functions take no user data, so this pointer is their only way to the bus. It is null
// outside a FakeUsbBus's lifetime; only clock() checks for that.
static FakeUsbBus* fake_bus = nullptr;

// Devices are told apart by their index, carried in the pointer the
// library would hand out; it is never dereferenced.
static size_t device_index(libusb_device* dev)
{
    // The pointer holds index + 1, so device 0 is never a null pointer: device 0 is handed out as
    // 1 and read back as index 0.
    return reinterpret_cast<uintptr_t>(dev) - 1;
}

static FakeUsbBus::Device* device_of(libusb_device* dev)
{
    const size_t i = device_index(dev);
    // An index past the end of `devices` gives null, which each caller turns into a failed step.
    return i < fake_bus->devices.size() ? &fake_bus->devices[i] : nullptr;
}

// A context that knows which device it opened.
struct FakeContext {
    // fake_context casts an ftdi_context pointer back to its FakeContext. That works because every
    // context comes from fake_new, and ctx is the first member.
    ftdi_context ctx;
    // SIZE_MAX until an open succeeds, so open_device gives null for a context that never opened a
    // device.
    size_t device;
};

static FakeContext* fake_context(ftdi_context* ctx)
{
    return reinterpret_cast<FakeContext*>(ctx);
}

static FakeUsbBus::Device* open_device(ftdi_context* ctx)
{
    const size_t i = fake_context(ctx)->device;
    return i < fake_bus->devices.size() ? &fake_bus->devices[i] : nullptr;
}

// A negative count fails every time and is never changed. A positive count fails and counts down:
// 2 fails twice, then the step works.
static bool fails(int& failures)
{
    if (failures < 0)
        return true;
    if (failures > 0) {
        failures--;
        return true;
    }
    return false;
}

static ftdi_context* fake_new()
{
    if (fake_bus->noContext)
        return nullptr;
    // fake_free takes one off again, so a test can see a context that was never freed.
    fake_bus->contexts++;
    FakeContext* fake = new FakeContext();
    fake->device = SIZE_MAX;
    // What ftdi_new gives every context.
    fake->ctx.usb_read_timeout = 5000;
    fake->ctx.usb_write_timeout = 5000;
    return &fake->ctx;
}

static void fake_free(ftdi_context* ctx)
{
    fake_bus->contexts--;
    delete fake_context(ctx);
}

static int fake_find_all(ftdi_context*, ftdi_device_list** list, int vendor, int product)
{
    // Only a listing of all vendors and products is served; any filter gets -99.
    if (vendor != 0 || product != 0)
        return -99;
    if (fake_bus->findAllError < 0)
        return fake_bus->findAllError;
    ftdi_device_list* head = nullptr;
    // Each node is put in front, walking from the last device back, so the list comes out in
    // `devices` order.
    for (size_t i = fake_bus->devices.size(); i-- > 0;) {
        ftdi_device_list* node = new ftdi_device_list();
        node->dev = reinterpret_cast<libusb_device*>(static_cast<uintptr_t>(i + 1));
        node->next = head;
        head = node;
    }
    *list = head;
    return static_cast<int>(fake_bus->devices.size());
}

static void fake_list_free(ftdi_device_list** list)
{
    for (ftdi_device_list* node = *list; node;) {
        ftdi_device_list* next = node->next;
        delete node;
        node = next;
    }
    *list = nullptr;
}

// A transfer's time on the bus's clock, and its result.
static int transfer(const ftdi_context* ctx, int result)
{
    // With the default 5000 ms time-outs, a failing transfer on a wedged device moves the clock on
    // by 5000. Without failuresTimeOut, a failure costs transferMs like a success.
    if (result < 0 && fake_bus->failuresTimeOut)
        fake_bus->now += std::max(ctx->usb_read_timeout, ctx->usb_write_timeout);
    else
        fake_bus->now += fake_bus->transferMs;
    return result;
}

static int fake_get_strings(ftdi_context* ctx, libusb_device* dev, char*, int, char*, int, char* serial, int size)
{
    const FakeUsbBus::Device* d = device_of(dev);
    if (!d || !d->stringsReadable)
        return transfer(ctx, -4); // the device would not open to read them
    // snprintf cuts the serial to `size` bytes, counting its terminating zero.
    std::snprintf(serial, static_cast<size_t>(size), "%s", d->serial.c_str());
    return transfer(ctx, 0);
}

// This is no USB transfer, so the clock does not move.
static int fake_kernel_serial(libusb_device* dev, char* serial, int size)
{
    const FakeUsbBus::Device* d = device_of(dev);
    if (!d || !d->kernelSerial)
        return -1;
    std::snprintf(serial, static_cast<size_t>(size), "%s", d->serial.c_str());
    return 0;
}

static void record_control_timeout(const ftdi_context* ctx)
{
    fake_bus->controlTimeouts.push_back(std::max(ctx->usb_read_timeout, ctx->usb_write_timeout));
}

static int fake_open_dev(ftdi_context* ctx, libusb_device* dev)
{
    // Recorded before the open is tried, so failed attempts are counted too.
    record_control_timeout(ctx);
    fake_bus->openAttempts++;
    FakeUsbBus::Device* d = device_of(dev);
    if (!d || fails(d->openFailures))
        return transfer(ctx, -8); // as libusb's access refusal comes back
    // The baud rate and line steps find their device through this index.
    fake_context(ctx)->device = device_index(dev);
    fake_bus->opened++;
    fake_bus->openedSerial = d->serial;
    return transfer(ctx, 0);
}

static int fake_set_baudrate(ftdi_context* ctx, int baud)
{
    record_control_timeout(ctx);
    FakeUsbBus::Device* d = open_device(ctx);
    // Recorded even when the step then fails or no device is open.
    fake_bus->baudRates.push_back(baud);
    return transfer(ctx, d && !fails(d->baudFailures) ? 0 : -1);
}

static int fake_set_line(ftdi_context* ctx, ftdi_bits_type bits, ftdi_stopbits_type stop, ftdi_parity_type parity)
{
    record_control_timeout(ctx);
    FakeUsbBus::Device* d = open_device(ctx);
    // Indexed by the parity's numeric value.
    static const char* const parities[] = {"none", "odd", "even", "mark", "space"};
    fake_bus->lineProperties.push_back(std::to_string(static_cast<int>(bits)) + " " +
                                       (stop == STOP_BIT_1 ? "1" : stop == STOP_BIT_2 ? "2" : "1.5") + " " +
                                       parities[parity]);
    return transfer(ctx, d && !fails(d->lineFailures) ? 0 : -1);
}

static int fake_read(ftdi_context* ctx, unsigned char* buffer, int size)
{
    // A set readError wins over any queued chunk.
    if (fake_bus->readError < 0)
        return transfer(ctx, fake_bus->readError);
    if (fake_bus->toRead.empty())
        return transfer(ctx, 0);
    Bytes& chunk = fake_bus->toRead.front();
    // A chunk larger than the buffer is handed out in parts: a 10-byte chunk read 4 at a time
    // gives 4, 4, then 2.
    const size_t n = chunk.size() < static_cast<size_t>(size) ? chunk.size() : static_cast<size_t>(size);
    std::memcpy(buffer, chunk.data(), n);
    chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    if (chunk.empty())
        fake_bus->toRead.pop_front();
    return transfer(ctx, static_cast<int>(n));
}

static int fake_write(ftdi_context* ctx, const unsigned char* data, int size)
{
    // Every write takes all its bytes and returns their full count.
    fake_bus->writeTimeouts.push_back(ctx->usb_write_timeout);
    fake_bus->written.insert(fake_bus->written.end(), data, data + size);
    return transfer(ctx, size);
}

static int fake_close(ftdi_context*)
{
    // Only counts; the context keeps its device.
    fake_bus->closed++;
    return 0;
}

FakeUsbBus::FakeUsbBus()
    : calls_{fake_new,     fake_free,         fake_find_all, fake_list_free, fake_get_strings, fake_kernel_serial,
             fake_open_dev, fake_set_baudrate, fake_set_line, fake_read,      fake_write,       fake_close}
{
    // Set before the table is installed, and cleared in the destructor only after it is removed,
    // so no installed call ever finds a null bus.
    fake_bus = this;
    stick_usb_use(&calls_);
}

FakeUsbBus::~FakeUsbBus()
{
    stick_usb_use(nullptr);
    fake_bus = nullptr;
}

long long FakeUsbBus::clock()
{
    return fake_bus ? fake_bus->now : 0;
}

FakeUsbBus* FakeUsbBus::current()
{
    return fake_bus;
}

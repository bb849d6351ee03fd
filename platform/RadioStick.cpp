/*
 * Forwards the driver-style stick calls to the back-ends. Listing gathers serial numbers from USB
 * first, then from linked ttys, into a file-level list that the second listing call copies out, so
 * stick_create_device_info_list must run first. Opening tries USB, then ttys. The other calls
 * check their arguments and dispatch through the StickDevice interface.
 */
#include "RadioStick.h"

#include <cstring>

#include "RadioStickDevice.h"

// The list the last stick_create_device_info_list took, as the driver
// library keeps it between its two listing calls.
static std::vector<StickDeviceInfo> device_list;

StickStatus stick_create_device_info_list(unsigned* count)
{
    if (!count)
        return STICK_INVALID_PARAMETER;
    std::vector<std::string> serials;
    stick_usb_list(serials);
    stick_tty_list(serials);
    device_list.clear();
    for (const std::string& s : serials) {
        StickDeviceInfo node{};
        // The node is zeroed and at most 15 characters are copied, so the last byte stays zero; a
        // longer serial is cut to 15.
        std::strncpy(node.serialNumber, s.c_str(), STICK_SERIAL_MAX);
        device_list.push_back(node);
    }
    *count = static_cast<unsigned>(device_list.size());
    return STICK_OK;
}

StickStatus stick_get_device_info_list(StickDeviceInfo* nodes, unsigned* count)
{
    if (!nodes || !count)
        return STICK_INVALID_PARAMETER;
    // Copies the smaller of the room and the list size, e.g. room 4 and a list of 2 copy 2 and set
    // *count to 2.
    const unsigned n = *count < device_list.size() ? *count : static_cast<unsigned>(device_list.size());
    for (unsigned i = 0; i < n; i++)
        nodes[i] = device_list[i];
    *count = n;
    return STICK_OK;
}

StickStatus stick_open_by_serial(const char* serial, StickHandle* handle)
{
    if (!serial || !handle)
        return STICK_INVALID_PARAMETER;
    StickStatus status = STICK_DEVICE_NOT_FOUND;
    StickDevice* device = stick_usb_open(serial, &status);
    // The tty back-end is tried only when USB has no such serial; a USB open failure is returned
    // as it is.
    if (!device && status == STICK_DEVICE_NOT_FOUND)
        device = stick_tty_open(serial, &status);
    if (!device)
        return status;
    *handle = device;
    return STICK_OK;
}

StickStatus stick_set_baud_rate(StickHandle h, unsigned baud)
{
    return h ? h->setBaudRate(baud) : STICK_INVALID_HANDLE;
}

StickStatus stick_set_data_characteristics(StickHandle h, unsigned bits, unsigned stopBits, StickParity parity)
{
    if (!h)
        return STICK_INVALID_HANDLE;
    // Any other setting is refused before the device is reached.
    if (bits != STICK_BITS_8 || stopBits != STICK_STOP_BITS_1 || parity != STICK_PARITY_EVEN)
        return STICK_INVALID_PARAMETER;
    return h->setDataCharacteristics();
}

StickStatus stick_get_queue_status(StickHandle h, unsigned* waiting)
{
    if (!h)
        return STICK_INVALID_HANDLE;
    if (!waiting)
        return STICK_INVALID_PARAMETER;
    *waiting = 0;
    return h->queueStatus(waiting);
}

StickStatus stick_read(StickHandle h, void* buffer, unsigned size, unsigned* got)
{
    if (!h)
        return STICK_INVALID_HANDLE;
    if (!got || (!buffer && size > 0))
        return STICK_INVALID_PARAMETER;
    *got = 0;
    // The output is zeroed first, so a failing back-end leaves 0; a zero size returns STICK_OK
    // without calling the back-end.
    return size ? h->read(buffer, size, got) : STICK_OK;
}

StickStatus stick_write(StickHandle h, const void* data, unsigned length, unsigned* written)
{
    if (!h)
        return STICK_INVALID_HANDLE;
    if (!written || (!data && length > 0))
        return STICK_INVALID_PARAMETER;
    *written = 0;
    return length ? h->write(data, length, written) : STICK_OK;
}

StickStatus stick_close(StickHandle h)
{
    if (!h)
        return STICK_INVALID_HANDLE;
    // Deleting runs the back-end's destructor, which for a tty stick closes its port; the handle
    // must not be used afterwards.
    delete h;
    return STICK_OK;
}

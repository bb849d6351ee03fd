// The USB back-end of the radio stick layer calls libftdi1 through this
// table, so that tests can stand in for the library where no stick hardware
// exists. Everyone else leaves it at stick_usb_libftdi().
#pragma once
#include <ftdi.h>

struct StickUsbCalls {
    ftdi_context* (*newContext)();
    void (*freeContext)(ftdi_context* ctx);
    // The FTDI devices on the bus (vendor and product 0: the usual FTDI ids);
    // the count, or a negative error.
    int (*findAll)(ftdi_context* ctx, ftdi_device_list** list, int vendor, int product);
    void (*listFree)(ftdi_device_list** list);
    // Opens the device for a moment to read its strings; 0 on success.
    int (*getStrings)(ftdi_context* ctx, libusb_device* dev, char* manufacturer, int manufacturerSize,
                      char* description, int descriptionSize, char* serial, int serialSize);
    // The serial number the kernel read at plug-in, for a device the user
    // may not open; 0 on success.
    int (*kernelSerial)(libusb_device* dev, char* serial, int serialSize);
    int (*openDev)(ftdi_context* ctx, libusb_device* dev);
    int (*setBaudrate)(ftdi_context* ctx, int baud);
    int (*setLineProperty)(ftdi_context* ctx, ftdi_bits_type bits, ftdi_stopbits_type stop, ftdi_parity_type parity);
    // The bytes read (0 when none came), or a negative error.
    int (*readData)(ftdi_context* ctx, unsigned char* buffer, int size);
    // The bytes written, or a negative error.
    int (*writeData)(ftdi_context* ctx, const unsigned char* data, int size);
    int (*usbClose)(ftdi_context* ctx);
};

const StickUsbCalls& stick_usb_libftdi();
// Null goes back to stick_usb_libftdi(). A handle keeps the calls it was
// opened with.
void stick_usb_use(const StickUsbCalls* calls);

// The read-ahead a USB stick keeps: libftdi1 cannot tell how many bytes
// wait, so the layer reads what has come and holds it until it is taken.
#define STICK_USB_READ_AHEAD 4096
// Bound of one bulk read while bytes are asked for.
#define STICK_USB_READ_TIMEOUT_MS 50
// Bound of each control transfer of the open steps (reset, baud rate, line):
// room for a stick behind a slow hub or a USB passthrough, where libftdi1's
// own 5 s, times the retries of each step, would let a wedged device hold
// the window for a minute. The open as a whole is bounded by its caller.
#define STICK_USB_CONTROL_TIMEOUT_MS 300

// Stands in for libftdi1 under the radio stick layer's USB back-end, where
// no stick hardware exists: a bus of FTDI devices with serial numbers, the
// failures asked for, and a record of what the layer did. One at a time;
// it installs itself and puts libftdi1 back when it goes.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "Bytes.h"
#include "RadioStickUsb.h"

class FakeUsbBus {
public:
    struct Device {
        std::string serial;
        // false: reading the USB strings needs an open the user may not do.
        bool stringsReadable = true;
        // The kernel's copy of the serial number (sysfs) is there.
        bool kernelSerial = true;
        // Failures before the step works; -1: it never does.
        int openFailures = 0;
        int baudFailures = 0;
        int lineFailures = 0;
    };

    FakeUsbBus();
    ~FakeUsbBus();
    FakeUsbBus(const FakeUsbBus&) = delete;
    FakeUsbBus& operator=(const FakeUsbBus&) = delete;

    std::vector<Device> devices;
    int findAllError = 0; // negative: the listing fails
    bool noContext = false;

    // What the layer did.
    int contexts = 0;      // alive
    int openAttempts = 0;
    int opened = 0;        // successful opens
    int closed = 0;
    std::vector<int> baudRates;
    std::vector<std::string> lineProperties; // "8 1 even"
    Bytes written;
    std::vector<int> writeTimeouts;
    // The longer of the context's two time-outs at each open, baud rate and
    // line step: what a control transfer of that step may wait.
    std::vector<int> controlTimeouts;
    // Each read hands out the next chunk (none: nothing came).
    std::deque<Bytes> toRead;
    int readError = 0;
    std::string openedSerial;

    // The bus's own clock, `now` (ms): every USB transfer moves it on, one
    // that works by `transferMs`, a failing one by as much, or on a wedged
    // device by its time-out.
    int transferMs = 0;
    bool failuresTimeOut = false;
    long long now = 0;
    // The current bus's clock, for the open to tell its time by.
    static long long clock();

    static FakeUsbBus* current();

private:
    StickUsbCalls calls_;
};

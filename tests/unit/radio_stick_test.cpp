// The radio stick layer: its USB back-end through a stand-in for libftdi1,
// its linked-tty back-end on real pseudo-terminals, and the order in which
// the two list their sticks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "Bytes.h"
#include "FakeUsbBus.h"
#include "PtyPair.h"
#include "RadioStick.h"
#include "TempConfig.h"

namespace {

// Builds the layer's stick list, fetches it and returns the serial numbers in the order the layer
// gives them. The vector gets one node more than the count, but room is passed in as the count and
// must come back equal to it. Any failing call is reported as a test failure but still lets the
// function return, so a broken listing shows up as an empty or short result.
std::vector<std::string> listed()
{
    unsigned count = 0;
    EXPECT_EQ(STICK_OK, stick_create_device_info_list(&count));
    std::vector<StickDeviceInfo> nodes(count + 1);
    unsigned room = count;
    EXPECT_EQ(STICK_OK, stick_get_device_info_list(nodes.data(), &room));
    EXPECT_EQ(count, room);
    std::vector<std::string> out;
    for (unsigned i = 0; i < room; i++) {
        // Each serial must end within its node, so the push_back below, which reads up to the
        // terminator, cannot run past the array.
        EXPECT_NE(nullptr, std::memchr(nodes[i].serialNumber, '\0', STICK_SERIAL_SIZE)) << "node " << i;
        out.push_back(nodes[i].serialNumber);
    }
    return out;
}

// Only the serial is set. Every other fake-device field stays as a default-constructed Device
// leaves it, and the tests change the fields they need afterwards.
FakeUsbBus::Device device(const std::string& serial)
{
    FakeUsbBus::Device d;
    d.serial = serial;
    return d;
}

// ---- USB back-end ----

class UsbStick : public ::testing::Test {
protected:
    // Any handle a test left open is closed first. After that, the fake bus must show no libftdi1
    // context still alive, so every open has to pair its context with a release.
    void TearDown() override
    {
        if (handle)
            stick_close(handle);
        EXPECT_EQ(0, bus.contexts) << "a libftdi1 context was left";
    }

    StickStatus open(const char* serial) { return stick_open_by_serial(serial, &handle); }

    // No links are mapped in these tests, so every listed stick comes from the fake bus.
    TempConfig config;
    FakeUsbBus bus;
    StickHandle handle = nullptr;
};

// Bus order is kept as it is, not sorted, and a serial that does not start with KT is listed as
// well.
TEST_F(UsbStick, ListsEveryFtdiDeviceWithItsSerialNumberInBusOrder)
{
    bus.devices = {device("KT000123"), device("FT5XYZ"), device("KT000456")};
    EXPECT_EQ((std::vector<std::string>{"KT000123", "FT5XYZ", "KT000456"}), listed());
}

// A device the user may not open still shows its serial number: the
// kernel read it at plug-in. Without either, the node's serial is empty.
TEST_F(UsbStick, SerialOfADeviceThatWillNotOpenComesFromTheKernel)
{
    // The second device still takes a node in the list, with an empty serial, so the list has two
    // entries, not one.
    bus.devices = {device("KT000777"), device("KT000888")};
    bus.devices[0].stringsReadable = false;
    bus.devices[1].stringsReadable = false;
    bus.devices[1].kernelSerial = false;
    EXPECT_EQ((std::vector<std::string>{"KT000777", ""}), listed());
}

TEST_F(UsbStick, ALongSerialIsCutToWhatANodeHoldsAndOpensByThatName)
{
    // The 18-character serial is cut to its first 15, "KT0123456789ABC", which leaves room for the
    // terminator. Opening by the cut name still reaches the device, and the fake bus records its
    // full serial.
    bus.devices = {device("KT0123456789ABCDEF")};
    EXPECT_EQ((std::vector<std::string>{"KT0123456789ABC"}), listed());
    EXPECT_EQ(STICK_OK, open("KT0123456789ABC"));
    EXPECT_EQ("KT0123456789ABCDEF", bus.openedSerial);
}

TEST_F(UsbStick, AFailedListingOrNoLibraryContextListsNothing)
{
    bus.devices = {device("KT000123")};
    // A failing device enumeration and a missing library context both give an empty list. With no
    // context, an open reports the stick as not found.
    bus.findAllError = -3;
    EXPECT_TRUE(listed().empty());
    bus.findAllError = 0;
    bus.noContext = true;
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(STICK_DEVICE_NOT_FOUND, open("KT000123"));
}

// Only the matching device is tried, so there is one attempt and one live context. The handle is
// cleared after the explicit close so that TearDown does not close it a second time.
TEST_F(UsbStick, OpensTheDeviceWithThatSerialNumberOnly)
{
    bus.devices = {device("KT000123"), device("KT000456")};
    ASSERT_EQ(STICK_OK, open("KT000456"));
    EXPECT_EQ("KT000456", bus.openedSerial);
    EXPECT_EQ(1, bus.openAttempts);
    EXPECT_EQ(1, bus.contexts);
    EXPECT_EQ(STICK_OK, stick_close(handle));
    handle = nullptr;
    EXPECT_EQ(1, bus.closed);
}

// Serials must match whole: "KT00012" is a prefix of the listed serial and "KT000124" differs in
// its last character. Neither reaches an open attempt.
TEST_F(UsbStick, NoDeviceOfThatNumberIsNotFound)
{
    bus.devices = {device("KT000123")};
    EXPECT_EQ(STICK_DEVICE_NOT_FOUND, open("KT000124"));
    EXPECT_EQ(STICK_DEVICE_NOT_FOUND, open("KT00012"));
    EXPECT_EQ(0, bus.openAttempts);
    EXPECT_EQ(nullptr, handle);
}

// No permission on the USB device: listed through the kernel's serial, and
// the open fails as an open, not as a missing stick.
TEST_F(UsbStick, APermissionRefusalIsAFailedOpen)
{
    // The serial matches, so exactly one open is attempted. Its failure comes back as
    // DEVICE_NOT_OPENED, and the handle stays null.
    bus.devices = {device("KT000123")};
    bus.devices[0].stringsReadable = false;
    bus.devices[0].openFailures = -1;
    EXPECT_EQ((std::vector<std::string>{"KT000123"}), listed());
    EXPECT_EQ(STICK_DEVICE_NOT_OPENED, open("KT000123"));
    EXPECT_EQ(nullptr, handle);
    EXPECT_EQ(1, bus.openAttempts);
}

// Each call reaches the library once, and the line settings arrive as data bits, stop bits and
// parity.
TEST_F(UsbStick, LineIsSetAsAsked)
{
    bus.devices = {device("KT000123")};
    ASSERT_EQ(STICK_OK, open("KT000123"));
    EXPECT_EQ(STICK_OK, stick_set_baud_rate(handle, 1000000));
    EXPECT_EQ(STICK_OK, stick_set_data_characteristics(handle, STICK_BITS_8, STICK_STOP_BITS_1, STICK_PARITY_EVEN));
    EXPECT_EQ((std::vector<int>{1000000}), bus.baudRates);
    EXPECT_EQ((std::vector<std::string>{"8 1 even"}), bus.lineProperties);
}

// Each refused call differs from 8 data bits, 1 stop bit and even parity in one setting, or asks
// for a zero rate. The empty logs show that none of them reached the library.
TEST_F(UsbStick, LineSettingsItCannotTakeAreRefusedBeforeTheLibrary)
{
    bus.devices = {device("KT000123")};
    ASSERT_EQ(STICK_OK, open("KT000123"));
    EXPECT_EQ(STICK_INVALID_PARAMETER, stick_set_baud_rate(handle, 0));
    EXPECT_EQ(STICK_INVALID_PARAMETER, stick_set_data_characteristics(handle, 7, STICK_STOP_BITS_1, STICK_PARITY_EVEN));
    EXPECT_EQ(STICK_INVALID_PARAMETER, stick_set_data_characteristics(handle, STICK_BITS_8, 2, STICK_PARITY_EVEN));
    EXPECT_EQ(STICK_INVALID_PARAMETER, stick_set_data_characteristics(handle, STICK_BITS_8, STICK_STOP_BITS_1, STICK_PARITY_NONE));
    EXPECT_TRUE(bus.baudRates.empty());
    EXPECT_TRUE(bus.lineProperties.empty());
}

// Open still succeeds, so these failure counts apply to the later calls. Each step fails once with
// IO_ERROR, and the same handle then succeeds on the retry.
TEST_F(UsbStick, AStepTheDeviceRefusesIsAnIoError)
{
    bus.devices = {device("KT000123")};
    bus.devices[0].baudFailures = 1;
    bus.devices[0].lineFailures = 1;
    ASSERT_EQ(STICK_OK, open("KT000123"));
    EXPECT_EQ(STICK_IO_ERROR, stick_set_baud_rate(handle, 1000000));
    EXPECT_EQ(STICK_OK, stick_set_baud_rate(handle, 1000000));
    EXPECT_EQ(STICK_IO_ERROR, stick_set_data_characteristics(handle, 8, 1, STICK_PARITY_EVEN));
    EXPECT_EQ(STICK_OK, stick_set_data_characteristics(handle, 8, 1, STICK_PARITY_EVEN));
}

// libftdi1 cannot say how many bytes wait: the layer reads ahead and holds
// them, so the count is what arrived, and a read takes them in order.
TEST_F(UsbStick, BytesWaitingAreReadAheadAndHandedOutInOrder)
{
    bus.devices = {device("KT000123")};
    ASSERT_EQ(STICK_OK, open("KT000123"));
    // The value 99 is a sentinel: the call must overwrite it with 0 when nothing has arrived.
    unsigned waiting = 99;
    EXPECT_EQ(STICK_OK, stick_get_queue_status(handle, &waiting));
    EXPECT_EQ(0u, waiting);

    // Each status call reads one more chunk ahead: 4 bytes after the first call, then 4 + 3 = 7. A
    // 5-byte read takes the whole first chunk and one byte of the second, the next read takes the
    // remaining 2, and a read of an empty store succeeds with 0.
    bus.toRead = {from_hex("68 09 09 68"), from_hex("08 FB 72")};
    EXPECT_EQ(STICK_OK, stick_get_queue_status(handle, &waiting));
    EXPECT_EQ(4u, waiting);
    EXPECT_EQ(STICK_OK, stick_get_queue_status(handle, &waiting));
    EXPECT_EQ(7u, waiting);

    uint8_t buffer[16] = {};
    unsigned got = 0;
    EXPECT_EQ(STICK_OK, stick_read(handle, buffer, 5, &got));
    EXPECT_EQ(from_hex("68 09 09 68 08"), Bytes(buffer, buffer + got));
    EXPECT_EQ(STICK_OK, stick_read(handle, buffer, sizeof buffer, &got));
    EXPECT_EQ(from_hex("FB 72"), Bytes(buffer, buffer + got));
    EXPECT_EQ(STICK_OK, stick_read(handle, buffer, sizeof buffer, &got));
    EXPECT_EQ(0u, got);
}

// The first chunk fills all but 10 bytes of the store. The second call takes only 10 of the 100
// bytes waiting, so the total is exactly the room and 90 bytes stay queued in the fake device.
TEST_F(UsbStick, TheReadAheadNeverGrowsPastItsRoom)
{
    bus.devices = {device("KT000123")};
    ASSERT_EQ(STICK_OK, open("KT000123"));
    bus.toRead = {Bytes(STICK_USB_READ_AHEAD - 10, 0x55), Bytes(100, 0x66)};
    unsigned waiting = 0;
    EXPECT_EQ(STICK_OK, stick_get_queue_status(handle, &waiting));
    EXPECT_EQ(STICK_OK, stick_get_queue_status(handle, &waiting));
    EXPECT_EQ(static_cast<unsigned>(STICK_USB_READ_AHEAD), waiting);
    ASSERT_EQ(1u, bus.toRead.size());
    EXPECT_EQ(90u, bus.toRead.front().size()) << "bytes beyond the room stay in the device";
}

TEST_F(UsbStick, AReadErrorIsReported)
{
    bus.devices = {device("KT000123")};
    ASSERT_EQ(STICK_OK, open("KT000123"));
    // A failed device read during read-ahead surfaces from the queue-status call as IO_ERROR.
    bus.readError = -4;
    unsigned waiting = 0;
    EXPECT_EQ(STICK_IO_ERROR, stick_get_queue_status(handle, &waiting));
}

// A wedged device fails each control transfer only at its time-out, and the
// open steps are tried again: each transfer has its own bound, neither
// libftdi1's 5 s nor what a write before it left behind.
TEST_F(UsbStick, OpenStepsBoundEachTransfer)
{
    // The first three opens fail and the fourth succeeds. The 200-byte write that follows would
    // get a 200 * 10 + 50 = 2050 ms bound under the write rule, and the control transfers after it
    // must not inherit that bound.
    bus.devices = {device("KT000123")};
    bus.devices[0].openFailures = 3;
    bus.devices[0].baudFailures = 1;
    ASSERT_EQ(STICK_DEVICE_NOT_OPENED, open("KT000123"));
    ASSERT_EQ(STICK_DEVICE_NOT_OPENED, open("KT000123"));
    ASSERT_EQ(STICK_DEVICE_NOT_OPENED, open("KT000123"));
    ASSERT_EQ(STICK_OK, open("KT000123"));
    const Bytes frame(200, 0x2F);
    unsigned written = 0;
    ASSERT_EQ(STICK_OK, stick_write(handle, frame.data(), static_cast<unsigned>(frame.size()), &written));
    EXPECT_EQ(STICK_IO_ERROR, stick_set_baud_rate(handle, 1000000));
    EXPECT_EQ(STICK_OK, stick_set_baud_rate(handle, 1000000));
    EXPECT_EQ(STICK_OK, stick_set_data_characteristics(handle, STICK_BITS_8, STICK_STOP_BITS_1, STICK_PARITY_EVEN));

    // The seven transfers are four opens (one transfer each), two baud-rate calls counting the
    // failed one, and one line setting. Every one of them uses the same fixed control time-out.
    ASSERT_EQ(7u, bus.controlTimeouts.size()) << "four opens, two baud rates, one line";
    for (int timeout : bus.controlTimeouts)
        EXPECT_EQ(STICK_USB_CONTROL_TIMEOUT_MS, timeout);
}

TEST_F(UsbStick, WritesAreBoundedByTheirLength)
{
    bus.devices = {device("KT000123")};
    ASSERT_EQ(STICK_OK, open("KT000123"));
    const Bytes frame = from_hex("68 09 09 68 53 FB 7A 00 00 00 00 0F 83 5A 16");
    unsigned written = 0;
    ASSERT_EQ(STICK_OK, stick_write(handle, frame.data(), static_cast<unsigned>(frame.size()), &written));
    EXPECT_EQ(frame.size(), written);
    EXPECT_EQ(frame, bus.written);
    // The write time-out grows with the length: 15 bytes give 15 * 10 + 50 = 200.
    EXPECT_EQ((std::vector<int>{15 * 10 + 50}), bus.writeTimeouts);
}

// A null handle is refused as INVALID_HANDLE. A null out-pointer or a null serial is refused as
// INVALID_PARAMETER.
TEST(StickHandle, NullHandlesAndArgumentsAreRefused)
{
    unsigned n = 0;
    uint8_t byte = 0;
    EXPECT_EQ(STICK_INVALID_HANDLE, stick_set_baud_rate(nullptr, 1000000));
    EXPECT_EQ(STICK_INVALID_HANDLE, stick_set_data_characteristics(nullptr, 8, 1, STICK_PARITY_EVEN));
    EXPECT_EQ(STICK_INVALID_HANDLE, stick_get_queue_status(nullptr, &n));
    EXPECT_EQ(STICK_INVALID_HANDLE, stick_read(nullptr, &byte, 1, &n));
    EXPECT_EQ(STICK_INVALID_HANDLE, stick_write(nullptr, &byte, 1, &n));
    EXPECT_EQ(STICK_INVALID_HANDLE, stick_close(nullptr));
    EXPECT_EQ(STICK_INVALID_PARAMETER, stick_create_device_info_list(nullptr));
    EXPECT_EQ(STICK_INVALID_PARAMETER, stick_open_by_serial(nullptr, nullptr));
}

// ---- linked ttys ----

class LinkedStick : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (handle)
            stick_close(handle);
    }

    TempConfig config;
    FakeUsbBus bus; // an empty bus: only links
    // A real pseudo-terminal pair. Its slave path is the link target, and the master side plays
    // the radio tool.
    PtyPair pty;
    StickHandle handle = nullptr;
};

// A link with an oversized or dot-leading name is skipped, and so is a plain file. The target of a
// link is not checked when listing. Names come out in byte order, so "KT10" sorts before "KT2".
TEST_F(LinkedStick, LinksAreListedByNameAndOnlyLinksThatFitANode)
{
    config.mapStick("KT2", pty.slavePath());
    config.mapStick("KT10", pty.slavePath());
    config.mapStick("AB1", "/dev/null");
    config.mapStick("KT0123456789ABCD", pty.slavePath()); // 16 characters: no room for its end
    config.mapStick(".KT9", pty.slavePath());
    const std::string file = config.settingsDir() + "/sticks/KT3";
    // Creates an ordinary file, not a link, in the sticks folder and closes its descriptor at
    // once.
    close(::open(file.c_str(), O_CREAT | O_WRONLY, 0644));
    EXPECT_EQ((std::vector<std::string>{"AB1", "KT10", "KT2"}), listed());
}

// With nothing mapped and an empty bus, listing succeeds with zero sticks.
TEST_F(LinkedStick, NoSticksFolderListsNothing)
{
    EXPECT_TRUE(listed().empty());
}

TEST_F(LinkedStick, UsbDevicesComeFirstThenTheLinks)
{
    // The bus devices keep their own order ahead of any link, even where a link's name would sort
    // earlier.
    bus.devices = {device("KT9"), device("FT1")};
    config.mapStick("KT1", pty.slavePath());
    EXPECT_EQ((std::vector<std::string>{"KT9", "FT1", "KT1"}), listed());
}

TEST_F(LinkedStick, CarriesBytesBothWaysAtTheStickRate)
{
    // The settings must reach the slave tty's termios: 1000000 baud, 8 data bits and one stop bit.
    // The tty is also held in exclusive mode.
    config.mapStick("KT000001", pty.slavePath());
    ASSERT_EQ(STICK_OK, stick_open_by_serial("KT000001", &handle));
    ASSERT_EQ(STICK_OK, stick_set_baud_rate(handle, 1000000));
    ASSERT_EQ(STICK_OK, stick_set_data_characteristics(handle, 8, 1, STICK_PARITY_EVEN));
    struct termios tio;
    ASSERT_TRUE(pty.slaveAttributes(&tio));
    EXPECT_EQ(static_cast<speed_t>(B1000000), cfgetospeed(&tio));
    EXPECT_EQ(static_cast<tcflag_t>(CS8), tio.c_cflag & CSIZE);
    EXPECT_EQ(0u, tio.c_cflag & CSTOPB);
    EXPECT_TRUE(pty.slaveExclusive());

    // The queue count is read from the tty itself: 0 before the tool sends, then all 10 bytes. The
    // reads that follow split them as 4 and then 6.
    unsigned waiting = 99;
    ASSERT_EQ(STICK_OK, stick_get_queue_status(handle, &waiting));
    EXPECT_EQ(0u, waiting);
    const Bytes answer = from_hex("68 03 03 68 08 FB 72 75 16 E5");
    ASSERT_TRUE(pty.sendToTool(answer));
    ASSERT_EQ(STICK_OK, stick_get_queue_status(handle, &waiting));
    EXPECT_EQ(answer.size(), waiting);
    uint8_t buffer[64];
    unsigned got = 0;
    ASSERT_EQ(STICK_OK, stick_read(handle, buffer, 4, &got));
    EXPECT_EQ(slice(answer, 0, 4), Bytes(buffer, buffer + got));
    ASSERT_EQ(STICK_OK, stick_read(handle, buffer, sizeof buffer, &got));
    EXPECT_EQ(slice(answer, 4, answer.size()), Bytes(buffer, buffer + got));

    const Bytes request = from_hex("68 09 09 68 53 FB 7A 00 00 00 00 0F 80 57 16");
    unsigned written = 0;
    ASSERT_EQ(STICK_OK, stick_write(handle, request.data(), static_cast<unsigned>(request.size()), &written));
    EXPECT_EQ(request.size(), written);
    EXPECT_EQ(request, pty.readFromTool(1000, request.size()));
}

TEST_F(LinkedStick, ALinkToNothingIsListedButDoesNotOpen)
{
    // Listing does not check targets, so both links appear. Opening them fails as
    // DEVICE_NOT_OPENED rather than NOT_FOUND, because the name exists but no tty opens behind it.
    config.mapStick("KT000002", config.root() + "/gone");
    config.mapStick("KT000003", "/dev/null"); // no tty
    EXPECT_EQ((std::vector<std::string>{"KT000002", "KT000003"}), listed());
    EXPECT_EQ(STICK_DEVICE_NOT_OPENED, stick_open_by_serial("KT000002", &handle));
    EXPECT_EQ(STICK_DEVICE_NOT_OPENED, stick_open_by_serial("KT000003", &handle));
    EXPECT_EQ(nullptr, handle);
}

TEST_F(LinkedStick, OnlyNamesOfTheFolderOpen)
{
    // A name is looked up only as a plain entry of the sticks folder. A relative path, an unknown
    // name and an empty name are all reported as not found.
    config.mapStick("KT000001", pty.slavePath());
    EXPECT_EQ(STICK_DEVICE_NOT_FOUND, stick_open_by_serial("../sticks/KT000001", &handle));
    EXPECT_EQ(STICK_DEVICE_NOT_FOUND, stick_open_by_serial("KT000009", &handle));
    EXPECT_EQ(STICK_DEVICE_NOT_FOUND, stick_open_by_serial("", &handle));
    EXPECT_EQ(nullptr, handle);
}

// On a link, a baud rate other than 1000000, such as 115200 here, is refused as an invalid
// parameter.
TEST_F(LinkedStick, OnlyTheStickRateIsTaken)
{
    config.mapStick("KT000001", pty.slavePath());
    ASSERT_EQ(STICK_OK, stick_open_by_serial("KT000001", &handle));
    EXPECT_EQ(STICK_INVALID_PARAMETER, stick_set_baud_rate(handle, 115200));
}

} // namespace

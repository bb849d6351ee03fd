// Finding, opening and closing the radio stick: which of the listed devices
// is taken, and how often each open step is tried.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DongleWireless.h"
#include "FakeUsbBus.h"
#include "LocalTime.h"
#include "PtyPair.h"
#include "TempConfig.h"

namespace {

class StickLink : public ::testing::Test {
protected:
    void TearDown() override
    {
        close_Dongle();
        EXPECT_EQ(0, usb.contexts);
    }

    void usb_devices(const std::vector<std::string>& serials)
    {
        for (const std::string& s : serials) {
            FakeUsbBus::Device d;
            d.serial = s;
            usb.devices.push_back(d);
        }
    }

    TempConfig config;
    FakeUsbBus usb;
};

struct FindCase {
    const char* name;
    std::vector<std::string> usb;
    std::vector<std::string> links;
    const char* found; // null: none
};

std::vector<FindCase> find_cases()
{
    return {
        {"LastOfTwoWins", {"KT000001", "KT000002"}, {}, "KT000002"},
        {"OthersAreSkipped", {"KT000001", "FT123456", "KA000003"}, {}, "KT000001"},
        {"OneKIsNotEnough", {"K", "KX000001", "kt000001"}, {}, nullptr},
        {"LinksComeAfterUsb", {"KT000009"}, {"KT000001"}, "KT000001"},
        {"LinksInNameOrder", {}, {"KT000002", "KT000001"}, "KT000002"},
        {"NoDevices", {}, {}, nullptr},
    };
}

class FindStick : public StickLink, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindStick, TakesTheLastListedDeviceWhoseSerialBeginsKT)
{
    usb_devices(GetParam().usb);
    for (const std::string& link : GetParam().links)
        config.mapStick(link, "/dev/null");
    const int found = find_Dongle();
    if (GetParam().found) {
        EXPECT_EQ(1, found);
        EXPECT_EQ(DONGLE_FOUND, dongleStatus);
        EXPECT_STREQ(GetParam().found, dongleSerialString);
    } else {
        EXPECT_EQ(0, found);
        EXPECT_EQ(DONGLE_NONE, dongleStatus);
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, FindStick, ::testing::ValuesIn(find_cases()),
                         [](const ::testing::TestParamInfo<FindCase>& i) { return std::string(i.param.name); });

TEST_F(StickLink, AFailedListingFindsNothing)
{
    usb_devices({"KT000001"});
    usb.findAllError = -3;
    EXPECT_EQ(0, find_Dongle());
}

struct OpenCase {
    const char* name;
    int openFailures, baudFailures, lineFailures;
    bool opens;
    int openAttempts;
    int closed; // handles closed again by the failed open
    int statusAfter;
};

std::vector<OpenCase> open_cases()
{
    return {
        {"FirstTime", 0, 0, 0, true, 1, 0, DONGLE_OPEN},
        {"OpenFailsThreeTimes", 3, 0, 0, true, 4, 0, DONGLE_OPEN},
        {"OpenFailsFourTimes", 4, 0, 0, false, 4, 0, DONGLE_FOUND},
        {"BaudFailsThreeTimes", 0, 3, 0, true, 1, 0, DONGLE_OPEN},
        {"BaudFailsFourTimes", 0, 4, 0, false, 1, 1, DONGLE_NONE},
        {"LineFailsThreeTimes", 0, 0, 3, true, 1, 0, DONGLE_OPEN},
        {"LineFailsFourTimes", 0, 0, 4, false, 1, 1, DONGLE_NONE},
    };
}

class OpenStick : public StickLink, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenStick, EachStepIsTriedUpToFourTimes)
{
    const OpenCase& c = GetParam();
    usb_devices({"KT000001"});
    usb.devices[0].openFailures = c.openFailures;
    usb.devices[0].baudFailures = c.baudFailures;
    usb.devices[0].lineFailures = c.lineFailures;
    ASSERT_EQ(1, find_Dongle());
    EXPECT_EQ(c.opens ? 1 : 0, open_Dongle());
    EXPECT_EQ(c.openAttempts, usb.openAttempts);
    EXPECT_EQ(c.closed, usb.closed);
    EXPECT_EQ(c.statusAfter, dongleStatus);
    EXPECT_EQ(c.opens, config_handle != nullptr);
    if (c.opens) {
        EXPECT_EQ(std::vector<int>(static_cast<size_t>(c.baudFailures + 1), 1000000), usb.baudRates);
        EXPECT_EQ(std::vector<std::string>(static_cast<size_t>(c.lineFailures + 1), "8 1 even"), usb.lineProperties);
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, OpenStick, ::testing::ValuesIn(open_cases()),
                         [](const ::testing::TestParamInfo<OpenCase>& i) { return std::string(i.param.name); });

// A wedged stick fails each step only when its control transfer times out;
// a slow one takes its time over every transfer, failing or not. Once the
// open's time is spent a failed step is not tried again, so the open gives
// up soon after, whatever is left of the retries.
TEST_F(StickLink, AWedgedStickIsGivenUpOnceTheOpensTimeIsSpent)
{
    struct Case {
        const char* name;
        int openFailures, baudFailures, lineFailures;
        int transferMs;
        bool opens;
    };
    const Case cases[] = {
        {"EveryStepTimesOutThreeTimes", 3, 3, 3, 100, false},
        {"OpenAndBaudThreeTimesLineNever", 3, 3, -1, 100, false},
        {"LineNever", 0, 0, -1, 100, false},
        {"OpenTwiceBaudOnce", 2, 1, 0, 100, true},
        {"SlowButWorking", 0, 0, 0, STICK_USB_CONTROL_TIMEOUT_MS - 1, true},
        {"SlowAndNeverOpening", -1, 0, 0, STICK_USB_CONTROL_TIMEOUT_MS - 1, false},
    };
    // The longest an attempt of each step takes: the open reads the stick's
    // serial number, then opens it; baud rate and line are one transfer each.
    const long long openAttempt = 2 * STICK_USB_CONTROL_TIMEOUT_MS;
    const long long otherAttempt = STICK_USB_CONTROL_TIMEOUT_MS;
    usb_devices({"KT000001"});
    usb.failuresTimeOut = true;
    stick_open_clock = FakeUsbBus::clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        close_Dongle();
        usb.devices[0].openFailures = c.openFailures;
        usb.devices[0].baudFailures = c.baudFailures;
        usb.devices[0].lineFailures = c.lineFailures;
        usb.transferMs = c.transferMs;
        usb.controlTimeouts.clear();
        ASSERT_EQ(1, find_Dongle());
        const long long start = usb.now;
        EXPECT_EQ(c.opens ? 1 : 0, open_Dongle());
        // No attempt starts once the time is spent, unless it is a step's
        // first: one attempt may have begun just before.
        EXPECT_LE(usb.now - start, STICK_OPEN_TIME_LIMIT_MS + openAttempt + 2 * otherAttempt);
        ASSERT_FALSE(usb.controlTimeouts.empty());
        for (int timeout : usb.controlTimeouts)
            EXPECT_EQ(STICK_USB_CONTROL_TIMEOUT_MS, timeout);
    }
    stick_open_clock = monotonic_ms;
}

TEST_F(StickLink, NothingOpensBeforeAStickIsFound)
{
    usb_devices({"KT000001"});
    EXPECT_EQ(0, open_Dongle());
    EXPECT_EQ(0, usb.openAttempts);
}

TEST_F(StickLink, CloseForgetsTheHandleAndTheStick)
{
    usb_devices({"KT000001"});
    ASSERT_EQ(1, find_Dongle());
    ASSERT_EQ(1, open_Dongle());
    EXPECT_TRUE(dongle_open());
    close_Dongle();
    EXPECT_EQ(1, usb.closed);
    EXPECT_EQ(nullptr, config_handle);
    EXPECT_EQ(DONGLE_NONE, dongleStatus);
    EXPECT_FALSE(dongle_open());
    close_Dongle();
    EXPECT_EQ(1, usb.closed) << "a closed stick is not closed again";
}

TEST_F(StickLink, ALinkedStickOpensOverItsPseudoTerminal)
{
    PtyPair pty;
    config.mapStick("KT000042", pty.slavePath());
    ASSERT_EQ(1, find_Dongle());
    ASSERT_EQ(1, open_Dongle());
    struct termios tio;
    ASSERT_TRUE(pty.slaveAttributes(&tio));
    EXPECT_EQ(static_cast<speed_t>(B1000000), cfgetospeed(&tio));
}

} // namespace

/*
 * Checks three helpers of the main window without a serial line: RSSI conversion, which depends on
 * the stick version text; the ID filter read from the trace filter field; and the one-line trace
 * of a forwarded telegram, written only when its ID passes that filter. Each RSSI case builds its
 * own window under a temporary config. The service-window tests each get a window made from an ini
 * that must put it in service mode, with the trace cleared first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FoxTest.h"
#include "Quarnel.h"
#include "TempConfig.h"

namespace {

struct RssiCase {
    const char* stickVersion;
    uint8_t raw;
    int dBm;
};

class Rssi : public ::testing::TestWithParam<RssiCase> {};

TEST_P(Rssi, FollowsTheStickVersion)
{
    TempConfig config;
    Quarnel* w = new Quarnel(test_app());
    std::snprintf(w->usbVersionText, sizeof(w->usbVersionText), "%s", GetParam().stickVersion);
    EXPECT_EQ(GetParam().dBm, w->convert_RSSI(GetParam().raw));
    delete w;
}

// The cases expect raw/2 - 124 when the version text holds "2." (0x9C gives 78 - 124 = -46, and
// 0x9D rounds down to the same). Otherwise the raw byte is read as signed, halved toward zero,
// minus 74 (0x9C = -100 gives -50 - 74 = -124; 0x81 = -127 gives -63 - 74 = -137).
INSTANTIATE_TEST_SUITE_P(
    Formulas, Rssi,
    ::testing::Values(RssiCase{"USB-Stick Ver 2.1.0\n", 0x9C, -46}, RssiCase{"USB-Stick Ver 2.1.0\n", 0x00, -124},
                      RssiCase{"USB-Stick Ver 2.1.0\n", 0xFF, 3}, RssiCase{"USB-Stick Ver 2.1.0\n", 0x9D, -46},
                      RssiCase{"USB-Stick Ver 1.2.0\n", 0x9C, -46}, // "1.2.0" holds "2." as well
                      RssiCase{"", 0x9C, -124}, RssiCase{"USB-Stick Ver 1.1.0\n", 0x80, -138},
                      RssiCase{"", 0xFF, -74}, RssiCase{"", 0x00, -74}, RssiCase{"", 0x7F, -11},
                      RssiCase{"", 0x81, -137}));

class ServiceWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        config.writeIni("COM  3;\n@kzr_30492617;\n");
        w = new Quarnel(test_app());
        w->create();
        pump_events();
        ASSERT_EQ(1, w->serviceMode);
        // Every test starts with an empty trace.
        w->onCmdrs232INClear(nullptr, 0, nullptr);
    }
    void TearDown() override { delete w; }

    TempConfig config;
    Quarnel* w = nullptr;
};

TEST_F(ServiceWindow, IdFilterReadsTheTraceField)
{
    const uint8_t id[4] = {0x78, 0x56, 0x34, 0x12}; // ID 12345678, low byte first
    struct {
        const char* filter;
        bool passes;
    } cases[] = {{"FFFFFFFF", true}, {"12345678", true}, {"1234FFFF", true}, {"F2345678", true},
                 {"12345679", false}, {"1234", true}, {"1235", false}};
    for (const auto& c : cases) {
        w->logFilterField->setText(c.filter);
        EXPECT_EQ(c.passes, w->log_filtered(id)) << c.filter;
    }
}

TEST_F(ServiceWindow, ForwardedTelegramIsOneTraceLineWhenItsIdPasses)
{
    // Length 26 makes a 32-byte frame. ID 12345678 sits low byte first at 9 to 12, and the
    // expected line takes C from 22, S from 24 and 25, RSSI from 0x9C at 21, and the data from 26
    // through the stop byte.
    uint8_t frame[32] = {0x68, 26, 26, 0x68, 0x08, 0xFB, 0x72, 0x24, 0x23, 0x78, 0x56, 0x34, 0x12, 0x01, 0x07};
    frame[19] = 0x0F;
    frame[20] = 0x16;
    frame[21] = 0x9C;
    frame[22] = 0x44;
    frame[24] = 0x34;
    frame[25] = 0x12;
    frame[26] = 0xAB;
    frame[27] = 0xCD;
    frame[30] = 0x5A;
    frame[31] = 0x16;

    w->logFilterField->setText("12345678");
    w->logForwardedTelegram(frame, sizeof(frame));
    std::string trace = w->traceText->getText().text();
    EXPECT_NE(std::string::npos,
              trace.find("  ID 12345678, MF 2324:HYD, V 01, M 07, C 44, S 1234, RSSI:-124, L 007, Data ABCD00005A16\n"))
        << trace;

    w->onCmdrs232INClear(nullptr, 0, nullptr);
    // With a filter that fails the ID, nothing at all is added to the trace.
    w->logFilterField->setText("12345679");
    w->logForwardedTelegram(frame, sizeof(frame));
    EXPECT_EQ(0, w->traceText->getLength());
}

} // namespace

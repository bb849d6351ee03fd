// End to end with the simulated Dongle: a profile stored from what the
// Dongle answered is logged into after the Dongle has changed, and the
// page buttons write the restored settings back into it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "SimWindowTest.h"

namespace {

// The fields a meter Set writes, and its option checks.
struct MeterSettingsShown {
    std::vector<std::string> texts;
    MeterPageState::Checks checks;
    bool operator==(const MeterSettingsShown& o) const { return texts == o.texts && checks == o.checks; }
};

MeterSettingsShown meter_settings_shown(const Quarnel* w, int slot)
{
    const MeterPageState page = meter_page_state(w, slot);
    return {std::vector<std::string>(page.texts.begin(), page.texts.begin() + 11), page.checks};
}

void PrintTo(const MeterSettingsShown& m, std::ostream* os)
{
    for (const std::string& t : m.texts)
        *os << '"' << t << "\" ";
}

// Service mode shows the keys, so they travel with the profile and the Set.
class LoginSim : public SimWindowTest {
protected:
    LoginSim() : SimWindowTest(PollTimer::Stopped, 1, true) {}
};

TEST_F(LoginSim, LoginFillsThePagesAndTheSetsWriteThemBackIntoTheDongle)
{
    ASSERT_EQ(1, w->serviceMode);
    const sim::DongleRecord dongle = model.dongleRecord();
    const sim::MeterRecord meter = model.meterRecord(0);
    const sim::MeterRecord erased = model.meterRecord(1);

    request(Quarnel::ID_DONGLE_GET);
    request(Quarnel::ID_METER1_GET);
    const DonglePageState donglePage = dongle_page_state(w);
    const MeterSettingsShown meterPage = meter_settings_shown(w, 0);
    ASSERT_EQ("00112233445566778899AABBCCDDEEFF", donglePage.key);

    w->userNameField->setText("installer");
    w->passwordField->setText("pw2024");
    press(Quarnel::ID_NEW_DATA_LOGIN);
    ASSERT_TRUE(boxes.texts().empty());

    // Another site, then back: the Dongle now holds other settings and the
    // pages show nothing.
    sim::DongleRecord other = dongle;
    other[0] = 0x02;
    for (int i = 17; i < 33; i++)
        other[i] = 0x5A;
    model.setDongleRecord(other);
    model.setMeterRecord(0, erased);
    request(Quarnel::ID_DONGLE_GET);
    request(Quarnel::ID_METER1_GET);
    ASSERT_FALSE(donglePage == dongle_page_state(w));

    w->passwordField->setText("pw2024");
    press(Quarnel::ID_SEL_LOGIN);
    ASSERT_TRUE(boxes.texts().empty());
    EXPECT_EQ(donglePage, dongle_page_state(w));
    EXPECT_EQ(meterPage, meter_settings_shown(w, 0));

    request(Quarnel::ID_DONGLE_SET);
    request(Quarnel::ID_METER1_SET);
    EXPECT_TRUE(boxes.texts().empty());
    EXPECT_EQ(dongle, model.dongleRecord());
    EXPECT_EQ(meter, model.meterRecord(0));

    request(Quarnel::ID_DONGLE_GET);
    request(Quarnel::ID_METER1_GET);
    EXPECT_EQ(donglePage, dongle_page_state(w));
    EXPECT_EQ(meterPage, meter_settings_shown(w, 0));
}

} // namespace

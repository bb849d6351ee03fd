// The "EEPROM" and "Convert" pages as built: where they sit in the tab book,
// their widgets in order with captions, messages and first states, and what
// the user can type where.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QuarnelTest.h"

namespace {

// Adjacent string literals join at compile time, so QUARNEL_SERVICE_MARKER must be a string
// literal.
const char kServiceIni[] = "COM  3;\n" QUARNEL_SERVICE_MARKER "\n";

std::string button(const char* text, FXSelector id)
{
    // Builds the same description the children() helper gives a button, text then selector number,
    // so rows can be compared as lists of strings.
    return std::string("button \"") + text + "\" " + std::to_string(id);
}

class ServicePages : public QuarnelTest {
protected:
    void SetUp() override
    {
        // The marker puts the window in service mode, which alone builds the EEPROM and Convert
        // pages.
        config.writeIni(kServiceIni);
        w = open_quarnel(PollTimer::Stopped);
        ASSERT_EQ(1, w->serviceMode);
        ASSERT_NE(nullptr, w->eepromTab);
        ASSERT_NE(nullptr, w->convertTab);
    }
    // In a tab book each page is the sibling just after its tab item, so the Convert page follows
    // convertTab.
    FXWindow* convertPage() const { return w->convertTab->getNext(); }
};

TEST_F(ServicePages, AreTheLastTwoTabsAfterTheTracePage)
{
    const std::vector<std::string> tabs = tab_names(w->tabBook);
    ASSERT_GE(tabs.size(), 3u);
    EXPECT_EQ("EEPROM", tabs[tabs.size() - 2]);
    EXPECT_EQ("Convert", tabs[tabs.size() - 1]);
    const auto trace = std::find(tabs.begin(), tabs.end(), "Trace");
    ASSERT_NE(tabs.end(), trace);
    // Trace and, when present, "Auto test" must come before the two service tabs.
    EXPECT_LT(trace - tabs.begin(), static_cast<long>(tabs.size()) - 2);
    const auto autoTest = std::find(tabs.begin(), tabs.end(), "Auto test");
    if (autoTest != tabs.end()) {
        EXPECT_LT(autoTest - tabs.begin(), static_cast<long>(tabs.size()) - 2);
    }

    EXPECT_EQ(FXString("EEPROM"), w->eepromTab->getText());
    EXPECT_EQ(w->eepromPage, w->eepromTab->getNext());
    EXPECT_EQ(w->convertTab, w->eepromPage->getNext());
    EXPECT_EQ(FXString("Convert"), w->convertTab->getText());
    // The Convert page is the tab book's last child.
    EXPECT_EQ(nullptr, convertPage()->getNext());
}

TEST_F(ServicePages, EepromPageHoldsTheDumpAboveItsActions)
{
    EXPECT_EQ((std::vector<std::string>{"read-only text \"\"", "group \"Actions\""}), children(w, w->eepromPage));
    EXPECT_EQ(w->eepromText, w->eepromPage->getFirst());
    EXPECT_EQ(w->eepromActionsGroup, w->eepromPage->getLast());
    EXPECT_EQ(w->eepromActionsFrame, w->eepromActionsGroup->getFirst());
    EXPECT_EQ((std::vector<std::string>{button("Get EEPROM contents", Quarnel::ID_EEPROM_GET),
                                        "label \"128 byte page to read (0..255)\"", "field 3 \"0\"",
                                        button("Clear EEPROM display", Quarnel::ID_EEPROM_CLEAR)}),
              children(w, w->eepromActionsFrame));
    EXPECT_EQ(w->eepromPageField, w->eepromActionsFrame->childAtIndex(2));
    EXPECT_EQ(w->traceFont, w->eepromText->getFont());
    EXPECT_TRUE(w->eepromActionsFrame->getLayoutHints() & LAYOUT_FILL_X);
    EXPECT_TRUE(w->eepromActionsFrame->getPackingHints() & PACK_UNIFORM_WIDTH);
}

TEST_F(ServicePages, ConvertPageHoldsKeyRowInputOutputAndFourButtons)
{
    FXWindow* page = convertPage();
    // The order down the page is the key group, the input label and editable text, the output
    // label and read-only text, then the four buttons. Two captions end in a space, and the
    // compared text includes it.
    EXPECT_EQ((std::vector<std::string>{"group \"AES128 / CRC-16 Converter\"", "label \"Input\"", "editable text \"\"",
                                        "label \"Output\"", "read-only text \"\"",
                                        button("Decrypt AES128", Quarnel::ID_AES128_DECRYPT),
                                        button("Encrypt AES128", Quarnel::ID_AES128_ENCRYPT),
                                        button("Calculate Crc16 ", Quarnel::ID_CRC16_CNV),
                                        button("Calculate ChkSum ", Quarnel::ID_CHKSUM)}),
              children(w, page));
    EXPECT_EQ(w->convInputText, page->childAtIndex(2));
    EXPECT_EQ(w->convOutputText, page->childAtIndex(4));
    FXWindow* group = page->getFirst();
    // The group holds one frame, and the key and IV rows sit inside that frame.
    ASSERT_EQ(1, group->numChildren());
    EXPECT_EQ((std::vector<std::string>{"label \"Key for AES converting\"",
                                        "field 35 \"C4E6A8B0D2F13579BDF02468ACE13579\"",
                                        "label \"IV (initialization vector)\"",
                                        "field 35 \"" + std::string(32, '0') + "\""}),
              children(w, group->getFirst()));
    EXPECT_EQ(w->convKeyField, group->getFirst()->childAtIndex(1));
    EXPECT_EQ(w->convIvField, group->getFirst()->childAtIndex(3));
    EXPECT_EQ(w->traceFont, w->convInputText->getFont());
    EXPECT_EQ(w->traceFont, w->convOutputText->getFont());
}

struct TypingCase {
    const char* typed;
    const char* shown;
};

class PageFieldTyping : public ServicePages, public ::testing::WithParamInterface<TypingCase> {};

// Each case starts from an empty field with the cursor at 0, so only the typed keys decide the
// result. Digits beyond three and any non-digit are dropped: "1234" gives "123", "7x" gives "7".
TEST_P(PageFieldTyping, TakesAtMostThreeDigits)
{
    w->eepromPageField->setText("");
    w->eepromPageField->setCursorPos(0);
    type_into(w->eepromPageField, GetParam().typed);
    EXPECT_EQ(FXString(GetParam().shown), w->eepromPageField->getText());
}

INSTANTIATE_TEST_SUITE_P(Keys, PageFieldTyping,
                         ::testing::Values(TypingCase{"255", "255"}, TypingCase{"1234", "123"},
                                           TypingCase{"7x", "7"}, TypingCase{"a", ""}));

TEST_F(ServicePages, OnlyTheConverterInputTakesTyping)
{
    EXPECT_FALSE(w->eepromText->isEditable());
    EXPECT_FALSE(w->convOutputText->isEditable());
    EXPECT_TRUE(w->convInputText->isEditable());
    // Pasted or typed text goes in where the cursor is.
    w->convInputText->handle(w->convInputText, FXSEL(SEL_COMMAND, FXText::ID_INSERT_STRING),
                             const_cast<char*>("0x01 0x02"));
    EXPECT_EQ(FXString("0x01 0x02"), w->convInputText->getText());
    w->convOutputText->handle(w->convOutputText, FXSEL(SEL_COMMAND, FXText::ID_INSERT_STRING),
                              const_cast<char*>("typed"));
    EXPECT_EQ(FXString(""), w->convOutputText->getText());
}

TEST_F(ServicePages, ButtonsStayEnabledOnEitherLink)
{
    const std::vector<FXWindow*> rows = {w->eepromActionsFrame, convertPage()};
    for (int wired : {1, 0}) {
        w->wiredMode = wired;
        // forceRefresh runs the update handlers, which is where a button would be disabled for a
        // link.
        test_app()->forceRefresh();
        for (FXWindow* row : rows)
            for (FXWindow* c = row->getFirst(); c; c = c->getNext()) {
                if (FXButton* b = dynamic_cast<FXButton*>(c)) {
                    EXPECT_TRUE(b->isEnabled()) << b->getText().text() << " wired " << wired;
                }
            }
    }
    // Puts the link back to wired after the loop left it at 0.
    w->wiredMode = 1;
}

TEST(ServicePagesOutsideServiceMode, AreNeverBuilt)
{
    TempConfig config;
    config.writeIni("COM  3;\n");
    Quarnel* w = open_quarnel(PollTimer::Stopped);
    // Every service-page member is listed by name so a failure says which one was built.
    const std::vector<std::pair<const char*, const void*>> members = {
        {"eepromTab", w->eepromTab},
        {"eepromPage", w->eepromPage},
        {"eepromText", w->eepromText},
        {"eepromActionsGroup", w->eepromActionsGroup},
        {"eepromActionsFrame", w->eepromActionsFrame},
        {"eepromPageField", w->eepromPageField},
        {"convertTab", w->convertTab},
        {"convKeyField", w->convKeyField},
        {"convIvField", w->convIvField},
        {"convInputText", w->convInputText},
        {"convOutputText", w->convOutputText},
    };
    for (const auto& m : members)
        EXPECT_EQ(nullptr, m.second) << m.first;
    // This test has no fixture, so it deletes the window it opened itself.
    delete w;
}

} // namespace

// The "Auto test" page as built: where it sits, its widgets in order with
// captions, messages and first states, what can be typed where, and the
// three check buttons that choose the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QuarnelTest.h"

namespace {

// Only an ini carrying the service marker gets the page built; the last test writes the same ini
// without it and finds every page member null.
const char kServiceIni[] = "COM  3;\n" QUARNEL_SERVICE_MARKER "\n";

// Selectors appear in widget descriptions as plain decimal numbers, so expected strings are built
// by appending this text to the caption.
std::string id(FXSelector s)
{
    return std::to_string(s);
}

// Each test opens the window from the service ini; the ASSERT ends the test before any member is
// read if the tab was not built.
class AutoTestPage : public QuarnelTest {
protected:
    void SetUp() override
    {
        config.writeIni(kServiceIni);
        w = open_quarnel(PollTimer::Stopped);
        ASSERT_NE(nullptr, w->autoTestTab);
    }
    // Child 0 is the empty spare row, 1 the rounds matrix, 2 the valve and date matrix, and 3 the
    // REQ_UD2 matrix, as the order test below checks.
    FXWindow* settingsChild(int i) const { return w->autoTestSettingsGroup->childAtIndex(i); }
};

TEST_F(AutoTestPage, SitsBetweenTxCmdsAndEeprom)
{
    const std::vector<std::string> tabs = tab_names(w->tabBook);
    const auto at = std::find(tabs.begin(), tabs.end(), "Auto test");
    ASSERT_NE(tabs.end(), at);
    // Checking both ends before reading at - 1 and at + 1 turns a tab placed first or last into a
    // failure rather than a read outside the vector.
    ASSERT_NE(tabs.begin(), at);
    ASSERT_NE(tabs.end(), at + 1);
    EXPECT_EQ("Tx cmds", *(at - 1));
    EXPECT_EQ("EEPROM", *(at + 1));
    // In the tab book each tab is followed by its page, so the auto test page sits between its own
    // tab and the EEPROM tab.
    EXPECT_EQ(w->autoTestPage, w->autoTestTab->getNext());
    EXPECT_EQ(w->eepromTab, w->autoTestPage->getNext());
    EXPECT_EQ(nullptr, w->autoTestTab->getIcon());
}

TEST_F(AutoTestPage, WidgetsInOrderWithTheirFirstStates)
{
    EXPECT_EQ((std::vector<std::string>{"group \"Auto Test settings\"", "group \"Do Auto Test\""}),
              children(w, w->autoTestPage));
    EXPECT_EQ(w->autoTestSettingsGroup, w->autoTestPage->getFirst());
    EXPECT_EQ(w->autoTestRunGroup, w->autoTestPage->getLast());
    EXPECT_EQ((std::vector<std::string>{"row", "matrix of 4 columns", "matrix of 3 columns", "matrix of 3 columns"}),
              children(w, w->autoTestSettingsGroup));
    EXPECT_EQ(w->autoTestSpareFrame, settingsChild(0));
    EXPECT_EQ(0, w->autoTestSpareFrame->numChildren());

    // Four columns hold one row: caption, editable rounds field (starting at "1"), caption, and
    // the shown finished count.
    EXPECT_EQ((std::vector<std::string>{"label \"Set no of test rounds:\"", "field 6 \"1\"", "label \"   Finished:\"",
                                        "shown 6 \"\""}),
              children(w, settingsChild(1)));
    EXPECT_EQ(w->testRoundsField, settingsChild(1)->childAtIndex(1));
    EXPECT_EQ(w->roundsFinishedField, settingsChild(1)->childAtIndex(3));

    // Three columns give two rows, check, caption and error count, so the fields sit at indexes 2
    // and 5.
    EXPECT_EQ((std::vector<std::string>{"check \"Valve test\" " + id(Quarnel::ID_CHKBOX_VALVE),
                                        "label \"     Errors valve test:\"", "shown 10 \"\"",
                                        "check \"Date/Time\" " + id(Quarnel::ID_CHKBOX_TIME),
                                        "label \"     Errors DateTime test:\"", "shown 10 \"\""}),
              children(w, settingsChild(2)));
    FXWindow* tests = settingsChild(2);
    EXPECT_EQ(w->check_box_valve, tests->childAtIndex(0));
    EXPECT_EQ(w->valveErrorsField, tests->childAtIndex(2));
    EXPECT_EQ(w->check_box_time, tests->childAtIndex(3));
    EXPECT_EQ(w->dateTimeErrorsField, tests->childAtIndex(5));

    // Twelve children in three columns make four rows: the check and two blank labels; requested
    // caption, count and the "Percent" heading; then received and missed, each as caption, count
    // and percent, which puts the fields at 4, 7, 8, 10 and 11.
    EXPECT_EQ((std::vector<std::string>{"check \"REQ_UD2 test\" " + id(Quarnel::ID_CHKBOX_REQUD2), "label \"\"",
                                        "label \"\"", "label \"REQ_UD2 Packets requested:\"", "shown 10 \"\"",
                                        "label \"  Percent:\"", "label \"REQ_UD2 Packets received:\"",
                                        "shown 10 \"\"", "shown 10 \"\"", "label \"REQ_UD2 Packets missed:\"",
                                        "shown 10 \"\"", "shown 10 \"\""}),
              children(w, settingsChild(3)));
    FXWindow* requd2 = settingsChild(3);
    EXPECT_EQ(w->check_box_requd2, requd2->childAtIndex(0));
    EXPECT_EQ(w->requd2RequestedField, requd2->childAtIndex(4));
    EXPECT_EQ(w->requd2ReceivedField, requd2->childAtIndex(7));
    EXPECT_EQ(w->requd2ReceivedPercentField, requd2->childAtIndex(8));
    EXPECT_EQ(w->requd2MissedField, requd2->childAtIndex(10));
    EXPECT_EQ(w->requd2MissedPercentField, requd2->childAtIndex(11));

    EXPECT_EQ((std::vector<std::string>{"row", "row"}), children(w, w->autoTestRunGroup));
    EXPECT_EQ(w->autoTestStartFrame, w->autoTestRunGroup->getFirst());
    EXPECT_EQ(w->autoTestStopFrame, w->autoTestRunGroup->getLast());
    EXPECT_EQ((std::vector<std::string>{"button \" Auto test \" " + id(Quarnel::ID_AUTO_TEST)}),
              children(w, w->autoTestStartFrame));
    EXPECT_EQ((std::vector<std::string>{"button \" Stop test \" " + id(Quarnel::ID_AUTO_STOP)}),
              children(w, w->autoTestStopFrame));

    // No box starts checked, so every test flag starts at 0.
    EXPECT_EQ(0, w->valveTestOn);
    EXPECT_EQ(0, w->dateTimeTestOn);
    EXPECT_EQ(0, w->requd2TestOn);
}

TEST_F(AutoTestPage, LayoutOfTheGroupsAndMatrices)
{
    // Pads are listed as left, right, top, bottom.
    auto pads = [](FXPacker* p) {
        return std::vector<FXint>{p->getPadLeft(), p->getPadRight(), p->getPadTop(), p->getPadBottom()};
    };
    EXPECT_EQ((std::vector<FXint>{0, 7, 5, 5}), pads(static_cast<FXPacker*>(settingsChild(1))));
    EXPECT_EQ((std::vector<FXint>{0, 22, 0, 0}), pads(static_cast<FXPacker*>(settingsChild(2))));
    EXPECT_EQ((std::vector<FXint>{0, 0, 0, 0}), pads(static_cast<FXPacker*>(settingsChild(3))));
    // Children 1 to 3 are the matrices, so the casts hold only while the order test above passes.
    for (int i = 1; i <= 3; i++) {
        FXMatrix* m = static_cast<FXMatrix*>(settingsChild(i));
        EXPECT_TRUE(m->getMatrixStyle() & MATRIX_BY_COLUMNS) << i;
        EXPECT_EQ(FRAME_THICK, m->getFrameStyle()) << i;
    }
    for (FXPacker* p : std::vector<FXPacker*>{w->autoTestSettingsGroup, w->autoTestRunGroup, w->autoTestSpareFrame,
                                              w->autoTestStartFrame, w->autoTestStopFrame, w->autoTestPage}) {
        EXPECT_EQ((std::vector<FXint>{4, 4, 4, 4}), pads(p));
        EXPECT_EQ(4, p->getHSpacing());
        EXPECT_EQ(4, p->getVSpacing());
    }
    EXPECT_TRUE(w->autoTestSpareFrame->getPackingHints() & PACK_UNIFORM_WIDTH);
    EXPECT_TRUE(w->autoTestStartFrame->getPackingHints() & PACK_UNIFORM_WIDTH);
    EXPECT_EQ(FRAME_RIDGE, w->autoTestSettingsGroup->getFrameStyle());
    EXPECT_EQ(FRAME_RIDGE, w->autoTestRunGroup->getFrameStyle());
    // Empty, the spare frame still takes the room of its padding.
    EXPECT_GE(w->autoTestSpareFrame->getDefaultHeight(), 8);
    // The mask keeps only the right-justify bit, so other justify bits on the field do not affect
    // the check.
    EXPECT_EQ(JUSTIFY_RIGHT, w->testRoundsField->getJustify() & JUSTIFY_RIGHT);
    EXPECT_EQ(16, w->testRoundsField->getPadLeft());
    EXPECT_EQ(2, w->valveErrorsField->getPadLeft());
}

TEST_F(AutoTestPage, OnlyTheRoundsFieldTakesTyping)
{
    // The field already holds "1", so the typed "0" lands after it and gives "10".
    type_into(w->testRoundsField, "0");
    EXPECT_EQ(FXString("10"), w->testRoundsField->getText());
    const std::vector<FXTextField*> shown = {w->roundsFinishedField,       w->valveErrorsField,
                                             w->dateTimeErrorsField,       w->requd2RequestedField,
                                             w->requd2ReceivedField,       w->requd2ReceivedPercentField,
                                             w->requd2MissedField,         w->requd2MissedPercentField};
    // Typing into a display field leaves it empty while it stays enabled: these fields refuse
    // input without being greyed out.
    for (FXTextField* f : shown) {
        type_into(f, "7");
        EXPECT_EQ(FXString(""), f->getText());
        // Shown, not greyed out.
        EXPECT_TRUE(f->isEnabled());
    }
}

TEST_F(AutoTestPage, ValveAndDateTimeChecksSetTheirFlags)
{
    // click_check sets the box and delivers its command, so each click changes only its own flag.
    click_check(w->check_box_valve, true);
    EXPECT_EQ(1, w->valveTestOn);
    EXPECT_EQ(0, w->dateTimeTestOn);
    click_check(w->check_box_time, true);
    EXPECT_EQ(1, w->dateTimeTestOn);
    click_check(w->check_box_valve, false);
    EXPECT_EQ(0, w->valveTestOn);
    EXPECT_EQ(1, w->dateTimeTestOn);
    EXPECT_EQ(0, w->requd2TestOn);
}

TEST_F(AutoTestPage, Requd2TestRunsAlone)
{
    click_check(w->check_box_valve, true);
    click_check(w->check_box_time, true);
    // Choosing REQ_UD2 clears both other flags and greys their boxes, even though they were just
    // checked.
    click_check(w->check_box_requd2, true);
    EXPECT_EQ(1, w->requd2TestOn);
    EXPECT_EQ(0, w->valveTestOn);
    EXPECT_EQ(0, w->dateTimeTestOn);
    EXPECT_EQ("check \"Valve test\" " + id(Quarnel::ID_CHKBOX_VALVE) + " disabled", describe(w, w->check_box_valve));
    EXPECT_EQ("check \"Date/Time\" " + id(Quarnel::ID_CHKBOX_TIME) + " disabled", describe(w, w->check_box_time));
    // A click on a greyed-out button changes nothing.
    w->tabBook->setCurrent(w->tabBook->indexOfChild(w->autoTestTab) / 2);
    pump_events();
    click_widget(w->check_box_valve);
    EXPECT_FALSE(w->check_box_valve->getCheck());
    EXPECT_EQ(0, w->valveTestOn);

    // Unchecking REQ_UD2 enables both boxes again but leaves them cleared; a new click is needed
    // to turn a test back on.
    click_check(w->check_box_requd2, false);
    EXPECT_EQ(0, w->requd2TestOn);
    EXPECT_EQ("check \"Valve test\" " + id(Quarnel::ID_CHKBOX_VALVE), describe(w, w->check_box_valve));
    EXPECT_EQ("check \"Date/Time\" " + id(Quarnel::ID_CHKBOX_TIME), describe(w, w->check_box_time));
    EXPECT_EQ(0, w->valveTestOn);
    EXPECT_EQ(0, w->dateTimeTestOn);
    click_widget(w->check_box_valve);
    EXPECT_TRUE(w->check_box_valve->getCheck());
    EXPECT_EQ(1, w->valveTestOn);
}

TEST(AutoTestPageOutsideServiceMode, IsNeverBuiltAndItsMessagesDoNothing)
{
    // No fixture runs here, so the test writes its own ini without the marker and deletes the
    // window itself at the end.
    TempConfig config;
    config.writeIni("COM  3;\n");
    Quarnel* w = open_quarnel(PollTimer::Stopped);
    const std::vector<std::pair<const char*, const void*>> members = {
        {"autoTestTab", w->autoTestTab},           {"autoTestPage", w->autoTestPage},
        {"testRoundsField", w->testRoundsField},   {"roundsFinishedField", w->roundsFinishedField},
        {"check_box_valve", w->check_box_valve},   {"check_box_time", w->check_box_time},
        {"check_box_requd2", w->check_box_requd2}, {"valveErrorsField", w->valveErrorsField},
        {"requd2MissedPercentField", w->requd2MissedPercentField},
    };
    for (const auto& m : members)
        EXPECT_EQ(nullptr, m.second) << m.first;

    // Message boxes shown while the recorder lives are captured, so their texts and captions can
    // be compared.
    ModalRecorder boxes;
    for (FXSelector s : {Quarnel::ID_CHKBOX_VALVE, Quarnel::ID_CHKBOX_TIME, Quarnel::ID_CHKBOX_REQUD2,
                         Quarnel::ID_AUTO_TEST})
        w->handle(w, FXSEL(SEL_COMMAND, s), nullptr);
    // Each check command reports its missing box once, while the start command shows nothing and
    // leaves the state off.
    EXPECT_EQ((std::vector<std::string>{"check_box_valve == NULL", "check_box_time == NULL",
                                        "check_box_requd2 == NULL"}),
              boxes.texts());
    for (const ModalRecorder::Box& b : boxes.boxes())
        EXPECT_EQ(app_title, b.caption);
    EXPECT_EQ(ATST_STATE_OFF, w->autoTestState);
    delete w;
}

} // namespace

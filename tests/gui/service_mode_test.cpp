/*
 * Checks how the service marker in the settings text is found and what the window builds from it.
 * has_service_marker is called on hand-made texts, and the marker counts only where the first '@'
 * of the text starts it, written exactly and in full. The TracePageService fixture optionally
 * writes a settings file, then creates and shows the window. It then looks up the "Clear display"
 * button and takes that button's parent as the Trace row. Later checks compare that row's
 * children, their order and their first states with and without the marker.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "FoxTest.h"
#include "Quarnel.h"
#include "TempConfig.h"

namespace {

const std::string kMarker = QUARNEL_SERVICE_MARKER;

// ---------------------------------------------------------------- the test on the text

struct MarkerCase {
    std::string name;
    std::string text;
    bool on;
};

// Builds the cases from kMarker itself, so the cases follow whatever value the setting has.
std::vector<MarkerCase> marker_cases()
{
    std::string upper = kMarker;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    std::vector<MarkerCase> cases = {
        {"BehindThePortLine", "COM  3;\n" + kMarker + "\n", true},
        {"WholeText", kMarker, true},
        {"FollowedByMoreTextOnItsLine", "COM  3;\n" + kMarker + "more text;\nUsers:\n", true},
        {"LaterAtIsNeverLookedAt", kMarker + "\nUsers:\nbob@home\n", true},
        {"EarlierAtInAUserName", "COM  3;\nUsers:\nbob@home\n" + kMarker + "\n", false},
        {"EarlierLoneAt", "@\n" + kMarker, false},
        {"NoAt", "COM  3;\nUsers:\nalice\n", false},
        {"EmptyText", "", false},
        {"CutShortAtTheEnd", "COM  3;\n" + kMarker.substr(0, kMarker.size() - 1), false},
        {"OnlyAnAtAtTheEnd", "COM  3;\n@", false},
    };
    // Added only when uppercasing really changes the marker; otherwise the case would expect false
    // for the true marker.
    if (upper != kMarker)
        cases.push_back({"OtherCase", "COM  3;\n" + upper + "\n", false});
    // Every single character changed, the "@" and the ";" included.
    for (size_t i = 0; i < kMarker.size(); i++) {
        std::string changed = kMarker;
        // Swaps in 'x', or 'y' where the character already is 'x', so each text differs from the
        // marker at exactly position i.
        changed[i] = changed[i] == 'x' ? 'y' : 'x';
        cases.push_back({"Changed" + std::to_string(i), "COM  3;\n" + changed + "\n", false});
    }
    return cases;
}

class ServiceMarker : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(ServiceMarker, IsFoundOnlyAtTheFirstAt)
{
    EXPECT_EQ(GetParam().on, has_service_marker(GetParam().text.c_str(), kMarker.c_str()));
}

INSTANTIATE_TEST_SUITE_P(Texts, ServiceMarker, ::testing::ValuesIn(marker_cases()),
                         [](const ::testing::TestParamInfo<MarkerCase>& info) { return info.param.name; });

// The cases above build their texts on this shape: 14 characters from an '@' to a ';'.
TEST(ServiceMarkerSetting, HasTheFormOfAMarker)
{
    ASSERT_EQ(14u, kMarker.size());
    EXPECT_EQ('@', kMarker.front());
    EXPECT_EQ(';', kMarker.back());
}

// ---------------------------------------------------------------- the window


FXButton* find_button(FXWindow* root, const char* text)
{
    // The search is limited to the FXButton class, so the static cast only ever sees a button or
    // null.
    return static_cast<FXButton*>(find_widget_with_text(root, FXMETACLASS(FXButton), text));
}

class TracePageService : public ::testing::Test {
protected:
    // A null argument writes no settings file at all, which is the "NoFile" start.
    void start(const std::string* ini)
    {
        if (ini)
            config.writeIni(*ini);
        w = new Quarnel(test_app());
        w->create();
        pump_events();
        clearButton = find_button(w, "Clear display");
        ASSERT_NE(nullptr, clearButton);
        // The row is the parent of "Clear display", so the other Trace controls are checked by
        // sharing that parent.
        row = clearButton->getParent();
    }
    // Shows the Trace page so its row is laid out.
    void showTracePage()
    {
        // Positions are only valid for a shown page, so the Trace tab is made current and laid out
        // before geometry is read.
        std::vector<std::string> tabs = tab_names(w->tabBook);
        FXint trace = static_cast<FXint>(std::find(tabs.begin(), tabs.end(), "Trace") - tabs.begin());
        w->tabBook->setCurrent(trace);
        pump_events();
        w->layout();
        pump_events();
    }
    // Deleting null is a no-op, so a test that never reached start ends cleanly.
    void TearDown() override { delete w; }

    TempConfig config;
    Quarnel* w = nullptr;
    FXButton* clearButton = nullptr;
    FXWindow* row = nullptr;
};

struct WindowCase {
    const char* name;
    bool hasFile;
    std::string ini;
    // The expected serviceMode, 0 or 1; the service widgets must exist exactly when it is 1.
    int serviceMode;
};

class ServiceModeAtStart : public TracePageService, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(ServiceModeAtStart, IsDecidedFromTheSettingsFile)
{
    start(GetParam().hasFile ? &GetParam().ini : nullptr);
    EXPECT_EQ(GetParam().serviceMode, w->serviceMode);
    EXPECT_EQ(GetParam().serviceMode == 1, w->logFilterField != nullptr);
    EXPECT_EQ(GetParam().serviceMode == 1, w->logFilterLabel != nullptr);
    EXPECT_EQ(GetParam().serviceMode == 1, find_button(w, "Start log") != nullptr);
    EXPECT_EQ(GetParam().serviceMode == 1, find_button(w, "Stop log") != nullptr);
}

// The earlier '@' in "bob@home" hides a marker that a later line holds, just as in the text cases.
INSTANTIATE_TEST_SUITE_P(
    Files, ServiceModeAtStart,
    ::testing::Values(WindowCase{"NoFile", false, "", 0},
                      WindowCase{"MarkerBehindPortLine", true, "COM  3;\n" + kMarker + "\n", 1},
                      WindowCase{"MarkerBehindAnEarlierAt", true, "COM  3;\nUsers:\nbob@home\n" + kMarker + "\n", 0},
                      WindowCase{"NoMarker", true, "COM  3;\nUsers:\n", 0}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

// Without service mode the row has one child, and "Trace" is the last tab.
TEST_F(TracePageService, WithoutMarkerTheTraceRowHoldsOnlyClearDisplay)
{
    start(nullptr);
    EXPECT_EQ(1, row->numChildren());
    EXPECT_EQ(FXSelector(Quarnel::ID_RS232IN_CLEAR), clearButton->getSelector());
    EXPECT_EQ(w, clearButton->getTarget());
    EXPECT_TRUE(clearButton->isEnabled());
    std::vector<std::string> tabs = tab_names(w->tabBook);
    ASSERT_FALSE(tabs.empty());
    EXPECT_EQ("Trace", tabs.back());
}

TEST_F(TracePageService, WithMarkerTheTraceRowReadsLeftToRight)
{
    const std::string ini = "COM  3;\n" + kMarker + "\n";
    start(&ini);
    ASSERT_EQ(1, w->serviceMode);
    showTracePage();

    FXButton* startLog = find_button(w, "Start log");
    FXButton* stopLog = find_button(w, "Stop log");
    ASSERT_NE(nullptr, startLog);
    ASSERT_NE(nullptr, stopLog);
    ASSERT_NE(nullptr, w->logFilterLabel);
    ASSERT_NE(nullptr, w->logFilterField);
    EXPECT_EQ(5, row->numChildren());

    const std::vector<FXWindow*> leftToRight = {clearButton, startLog, stopLog, w->logFilterLabel,
                                                 w->logFilterField};
    for (FXWindow* widget : leftToRight) {
        EXPECT_EQ(row, widget->getParent());
        EXPECT_TRUE(widget->shown());
        EXPECT_GT(widget->getWidth(), 1);
    }
    // Each widget must end at or before the x where the next one begins, so none overlap.
    for (size_t i = 0; i + 1 < leftToRight.size(); i++)
        EXPECT_LE(leftToRight[i]->getX() + leftToRight[i]->getWidth(), leftToRight[i + 1]->getX())
            << "widget " << i << " must end before widget " << i + 1 << " starts";
    // The four service controls sit at the right end, after a gap.
    EXPECT_LT(clearButton->getX() + clearButton->getWidth() + 8, startLog->getX());
    // The filter field ends within 16 pixels of the row's right edge.
    EXPECT_GE(w->logFilterField->getX() + w->logFilterField->getWidth() + 16, row->getWidth());

    EXPECT_EQ(FXString("Filter ID:"), w->logFilterLabel->getText());
    EXPECT_EQ(FXString("FFFFFFFF"), w->logFilterField->getText());
    // Eight columns, limited, which suits the eight-character "FFFFFFFF" default; the field and
    // its label start disabled.
    EXPECT_EQ(8, w->logFilterField->getNumColumns());
    EXPECT_TRUE(w->logFilterField->getTextStyle() & TEXTFIELD_LIMITED);
    EXPECT_FALSE(w->logFilterField->isEnabled());
    EXPECT_FALSE(w->logFilterLabel->isEnabled());
    EXPECT_EQ(FXSelector(Quarnel::ID_LOG_START), startLog->getSelector());
    EXPECT_EQ(FXSelector(Quarnel::ID_LOG_STOP), stopLog->getSelector());
    EXPECT_EQ(w, startLog->getTarget());
    EXPECT_EQ(w, stopLog->getTarget());
}

} // namespace

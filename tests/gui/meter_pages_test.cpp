// The four "Meter n" pages as built: where each widget sits, what it says,
// which message it sends and how it starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QuarnelTest.h"

namespace {

// Fixture for the built meter pages, with a helper that feeds keys to a text field.
class MeterPages : public QuarnelWindowTest {
protected:

    // As a key press with printable text does.
    static void type(FXTextField* field, const char* text)
    {
        // The event carries the first character as key code, no modifier state and the whole
        // string as text. It is handled by the field itself, so its integer style and editable
        // flag decide what is kept.
        FXEvent event;
        event.type = SEL_KEYPRESS;
        event.code = static_cast<FXuchar>(text[0]);
        event.state = 0;
        event.text = text;
        field->handle(field, FXSEL(SEL_KEYPRESS, 0), &event);
    }
};

std::string n_text(const char* format, int n)
{
    // Fills a page number into a caption format such as "Meter %u".
    return FXStringFormat(format, n).text();
}

TEST_F(MeterPages, FourTabsBetweenDongleAndTrace)
{
    // The tab names are searched for "Dongle", and the five tabs after it must be the four meter
    // pages then "Trace".
    std::vector<std::string> tabs = tab_names(w->tabBook);
    auto dongle = std::find(tabs.begin(), tabs.end(), "Dongle");
    ASSERT_NE(tabs.end(), dongle);
    // At least six names from "Dongle" on, so the slice below stays within the list.
    ASSERT_GE(tabs.end() - dongle, 6);
    EXPECT_EQ((std::vector<std::string>{"Meter 1", "Meter 2", "Meter 3", "Meter 4", "Trace"}),
              std::vector<std::string>(dongle + 1, dongle + 6));
    for (int s = 0; s < METER_SLOTS; s++) {
        EXPECT_EQ(FXString(n_text("Meter %u", s + 1).c_str()), w->meterTab[s]->getText());
        EXPECT_EQ(w->tabBook, w->meterTab[s]->getParent());
        // In a tab book each tab item is followed by the page it shows, so the page must be the
        // tab's next sibling.
        EXPECT_EQ(static_cast<FXWindow*>(w->meterPage[s]), w->meterTab[s]->getNext());
    }
}

TEST_F(MeterPages, TextFieldsSitBesideTheirCaptions)
{
    // `fields` is the per-page array of one kind of field. `captionAbove` picks whether its label
    // sits in the row above or the column to the left.
    struct Case {
        const char* name;
        FXTextField** fields;
        const char* caption;
        bool captionAbove;
        int columns;
        bool integer;
        bool enabled;
        const char* text;
    };
    const char* const installCaption =
        "Meter install state. Set 255 for INSTALLATION\n          (252=COMMUNICATED, 1=INSTALLED)";
    const Case cases[] = {
        {"manufacturer", w->meterManufacturer, "Manufacturer", true, 11, false, true, ""},
        {"id", w->meterIdNo, "Id No", true, 9, false, true, ""},
        {"version", w->meterVersion, "Ver.", true, 3, false, true, ""},
        {"media", w->meterMedia, "Media", true, 13, false, true, ""},
        {"options", w->meterOptionsHex, "Options in HEX", false, 2, false, false, "80"},
        {"install state", w->meterInstallState, installCaption, false, 3, true, true, ""},
        {"address", w->meterMbusAddress, "Meter MBUS address: ", false, 3, true, true, ""},
        {"T1", w->meterT1Period, "T1 period (in seconds) / Cleanup delay: ", false, 6, true, true, ""},
        {"T2", w->meterT2Fraction, "T2 fraction: ", false, 6, true, true, ""},
        {"IEK", w->meterIek, "IEK: ", false, 34, false, true, ""},
        {"KEY", w->meterKey, "KEY: ", false, 34, false, true, ""},
        {"board info", w->optionBoardInfo, "OptionBoard Type, Ver, HW, HW no and S/N: ", false, 27, false, false, ""},
        {"board time", w->optionBoardDateTime, "OptionBoard Date and time: ", false, 27, false, false, ""},
    };
    for (int s = 0; s < METER_SLOTS; s++) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " of page Meter " + std::to_string(s + 1));
            FXTextField* field = c.fields[s];
            ASSERT_NE(nullptr, field);
            ASSERT_TRUE(field->isChildOf(w->meterPage[s]));
            // The field's parent must be a matrix so its caption can be found by row and column.
            FXMatrix* matrix = dynamic_cast<FXMatrix*>(field->getParent());
            ASSERT_NE(nullptr, matrix);
            const FXint row = matrix->rowOfChild(field);
            const FXint col = matrix->colOfChild(field);
            FXLabel* caption = dynamic_cast<FXLabel*>(
                c.captionAbove ? matrix->childAtRowCol(row - 1, col) : matrix->childAtRowCol(row, col - 1));
            ASSERT_NE(nullptr, caption);
            EXPECT_EQ(FXString(c.caption), caption->getText());

            EXPECT_EQ(c.columns, field->getNumColumns());
            EXPECT_EQ(c.integer, (field->getTextStyle() & TEXTFIELD_INTEGER) != 0);
            // Every field on the page is right-justified, whatever its kind.
            EXPECT_EQ(JUSTIFY_RIGHT, field->getJustify() & (JUSTIFY_LEFT | JUSTIFY_RIGHT));
            EXPECT_EQ(c.enabled, field->isEnabled() != FALSE);
            EXPECT_EQ(FXString(c.text), field->getText());
        }
        // Row 1, column 0 of the matrix holding the manufacturer field carries the heading for the
        // meter's address fields.
        FXLabel* head = dynamic_cast<FXLabel*>(
            static_cast<FXMatrix*>(w->meterManufacturer[s]->getParent())->childAtRowCol(1, 0));
        ASSERT_NE(nullptr, head);
        EXPECT_EQ(FXString("METER ADDRESS: "), head->getText());
    }
}

TEST_F(MeterPages, OptionCheckButtonsInBitOrderSendTheirOwnIds)
{
    const char* const captions[8] = {"Meter\nenabled",   "2 Way\nradio",       "DSMR\nprotocol", "No Encryption\non MBUS",
                                     "Hydrometer\nMBUS", "TimeDate\nformat F", "OMS\nprotocol",  "Meter data\nvalid"};
    for (int s = 0; s < METER_SLOTS; s++) {
        // The matrix holding bit 0's button also holds the other seven buttons and the heading.
        FXMatrix* matrix = dynamic_cast<FXMatrix*>(w->meterOptionCheck[0][s]->getParent());
        ASSERT_NE(nullptr, matrix);
        FXLabel* head = dynamic_cast<FXLabel*>(matrix->childAtRowCol(0, 0));
        ASSERT_NE(nullptr, head);
        EXPECT_EQ(FXString("OPTIONS:"), head->getText());
        for (int b = 0; b < 8; b++) {
            SCOPED_TRACE("bit " + std::to_string(b) + " of page Meter " + std::to_string(s + 1));
            FXCheckButton* check = w->meterOptionCheck[b][s];
            // Bit b sits in column b + 1 of row 0, after the heading in column 0.
            EXPECT_EQ(static_cast<FXWindow*>(check), matrix->childAtRowCol(0, b + 1));
            EXPECT_EQ(FXString(captions[b]), check->getText());
            EXPECT_FALSE(check->getCheck());
            EXPECT_EQ(static_cast<FXObject*>(w), check->getTarget());
            // Selectors follow 149 + 4 * bit + slot, so on one page the bits are four ids apart.
            EXPECT_EQ(FXSelector(149 + 4 * b + s), check->getSelector());
        }
    }
    // The page "Meter 3" drives slot 2: its format-F button sends 171.
    EXPECT_EQ(171u, w->meterOptionCheck[5][2]->getSelector());
}

// What each item does is the meter options' test; here the list as built.
TEST_F(MeterPages, PresetListStartsOnSetOption)
{
    for (int s = 0; s < METER_SLOTS; s++) {
        SCOPED_TRACE("page Meter " + std::to_string(s + 1));
        FXListBox* list = w->meterOptionList[s];
        // The pane shows every item at once, so none is reached by scrolling.
        ASSERT_EQ(METER_OPTION_ITEMS, list->getNumItems());
        EXPECT_EQ(0, list->getCurrentItem());
        EXPECT_EQ("Set option", list_box_text(list));
        EXPECT_EQ(METER_OPTION_ITEMS, list->getNumVisible());
        EXPECT_EQ(static_cast<FXObject*>(w), list->getTarget());
        // Each page's list sends its own id, 88 plus the slot.
        EXPECT_EQ(FXSelector(88 + s), list->getSelector());

        FXMatrix* matrix = dynamic_cast<FXMatrix*>(list->getParent());
        ASSERT_NE(nullptr, matrix);
        // The caption is the matrix cell just left of the list.
        FXLabel* caption = dynamic_cast<FXLabel*>(matrix->childAtRowCol(matrix->rowOfChild(list),
                                                                        matrix->colOfChild(list) - 1));
        ASSERT_NE(nullptr, caption);
        EXPECT_EQ(FXString("  Choose option by function:"), caption->getText());
    }
}

TEST_F(MeterPages, GetSetAndDelButtonsNameTheirPage)
{
    struct Case {
        const char* format;
        int firstId;
    };
    // Get, Set and Del use ids 92, 96 and 100 plus the slot, e.g. "Set Meter 3 Settings" sends 98.
    const Case cases[] = {{"Get Meter %u Settings", 92}, {"Set Meter %u Settings", 96}, {"Del Meter %u Settings", 100}};
    for (int s = 0; s < METER_SLOTS; s++) {
        // Reset per page, so the order check compares only buttons of the same page.
        FXWindow* previous = nullptr;
        for (const Case& c : cases) {
            const std::string text = n_text(c.format, s + 1);
            SCOPED_TRACE(text);
            // The button is found by its caption within its own page only.
            FXButton* button =
                dynamic_cast<FXButton*>(find_widget_with_text(w->meterPage[s], FXMETACLASS(FXButton), text.c_str()));
            ASSERT_NE(nullptr, button);
            EXPECT_EQ(static_cast<FXObject*>(w), button->getTarget());
            EXPECT_EQ(FXSelector(c.firstId + s), button->getSelector());
            EXPECT_EQ(nullptr, button->getIcon());
            if (previous) {
                EXPECT_EQ(previous, button->getPrev()); // Get, Set, Del in this order
            }
            previous = button;
        }
    }
}

TEST_F(MeterPages, InstructionsForReadingTheOptionBoard)
{
    for (int s = 0; s < METER_SLOTS; s++) {
        std::vector<std::string> labels = label_texts(w->meterPage[s]);
        // Each instruction label appears exactly once on every page.
        for (const char* text : {"  How to read 'OptionBoard Data':",
                                 "  Send the cmd 'Set Meter x Settings'\n  and wait until result received, then use\n"
                                 "  'Get Meter x Settings' to read the result."})
            EXPECT_EQ(1, std::count(labels.begin(), labels.end(), text)) << text;
    }
}

TEST_F(MeterPages, TypingFollowsEachFieldsKind)
{
    struct Case {
        const char* name;
        FXTextField* field;
        std::vector<const char*> keys;
        const char* text;
    };
    // Integer fields drop letters and '.', fields that are not editable keep their text ("80" for
    // the options, empty for the board info), and the rest take any key.
    const Case cases[] = {
        {"install state takes digits only", w->meterInstallState[0], {"2", "x", "5", "5"}, "255"},
        {"address takes digits only", w->meterMbusAddress[1], {"a", "1", "7"}, "17"},
        {"T1 takes digits only", w->meterT1Period[2], {"9", "0", ".", "0"}, "900"},
        {"T2 takes digits only", w->meterT2Fraction[3], {"4", "f"}, "4"},
        {"key takes any text", w->meterKey[0], {"C", "r", "c", " ", "0", "f"}, "Crc 0f"},
        {"manufacturer takes any text", w->meterManufacturer[3], {"0", "x", "4", ":"}, "0x4:"},
        {"options field takes nothing", w->meterOptionsHex[2], {"0", "1"}, "80"},
        {"board info takes nothing", w->optionBoardInfo[1], {"a"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cursor goes to the end so each typed key appends to the existing text.
        c.field->setCursorPos(c.field->getText().length());
        for (const char* key : c.keys)
            type(c.field, key);
        EXPECT_EQ(FXString(c.text), c.field->getText());
    }
}

} // namespace

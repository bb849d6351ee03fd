// The "Tx cmds" page: built in service mode only, right after "Trace", with
// its two grids, list items, IDs and initial states.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QuarnelTest.h"

namespace {

// A start in service mode on COM3.
const std::string kServiceIni = std::string("COM  3;\n") + QUARNEL_SERVICE_MARKER + "\n";

class TxCmdsPage : public QuarnelTest {
protected:
    // Must be called first in every test, because it sets w, which each later check dereferences;
    // the ini line list decides whether the service mode start is used.
    void open(bool service)
    {
        // The ini is written before open_quarnel is called, so the start reads the chosen mode;
        // without the marker only the COM port line is present.
        config.writeIni(service ? kServiceIni : "COM  3;\n");
        w = open_quarnel(PollTimer::Stopped);
    }
};

TEST_F(TxCmdsPage, IsNotBuiltWithoutTheServiceMarker)
{
    open(false);
    const std::vector<std::string> tabs = tab_names(w->tabBook);
    // std::find returns end() when no tab has that name, so equality with end() means the tab is
    // absent.
    EXPECT_EQ(tabs.end(), std::find(tabs.begin(), tabs.end(), "Tx cmds"));
    // The pointers are gathered as const void* so widgets of different types fit one list; every
    // one of them must stay null when the page is not built.
    const std::vector<const void*> members = {
        w->txCmdsTab,          w->txCmdsPage,       w->extraButtonsGroup,  w->txAddressRow,
        w->txButtonRow,        w->txCommandRow,     w->txAddressField,     w->alarmResetTypeList,
        w->alarmBitList,       w->valveList,        w->newAddressField,    w->deviceField,
        w->battDaysModeList,   w->battDaysField,    w->readoutList,        w->actualTimeField,
        w->newTimeField,       w->radioHardwareField, w->radioSerialField, w->dongleHardwareField,
        w->dongleSerialField};
    // The index in the message maps to the list order above, so a failure at index 0 points at
    // txCmdsTab.
    for (size_t i = 0; i < members.size(); i++)
        EXPECT_EQ(nullptr, members[i]) << "member " << i;
    // "Set Carrier" exists only in the test command grid, so its absence shows that grid was not
    // built either.
    EXPECT_EQ(nullptr, find_widget_with_text(w, FXMETACLASS(FXButton), "Set Carrier"));
    // The version line of the Dongle page is there in every mode.
    FXButton* get = static_cast<FXButton*>(find_widget_with_text(w, FXMETACLASS(FXButton), "GetDongleVer"));
    // ASSERT rather than EXPECT, since the next line dereferences get.
    ASSERT_NE(nullptr, get);
    EXPECT_EQ(FXSelector(Quarnel::ID_GET_DONGLE_SERIAL_NO), get->getSelector());
}

TEST_F(TxCmdsPage, FollowsTheTracePage)
{
    open(true);
    const std::vector<std::string> tabs = tab_names(w->tabBook);
    const auto trace = std::find(tabs.begin(), tabs.end(), "Trace");
    ASSERT_NE(tabs.end(), trace);
    // Checked before dereferencing, because trace + 1 equals end() when "Trace" is the last tab,
    // and reading end() would be undefined.
    ASSERT_NE(tabs.end(), trace + 1);
    EXPECT_EQ("Tx cmds", *(trace + 1));
    ASSERT_NE(nullptr, w->txCmdsTab);
    EXPECT_EQ(FXString("Tx cmds"), w->txCmdsTab->getText());
    // In a FOX tab book each tab item is followed by its page as the next sibling, so getNext() on
    // the tab must give the page.
    EXPECT_EQ(w->txCmdsPage, w->txCmdsTab->getNext());
    EXPECT_EQ(FXString("Extra buttons"), w->extraButtonsGroup->getText());
}

// One cell of a grid: a label's text, a member, or a button's caption and ID.
struct Cell {
    // kind selects which other field expect_grid compares; the unused fields are left empty, null
    // or 0 by the helpers below.
    enum Kind { LABEL, MEMBER, BUTTON } kind;
    std::string text;
    const FXWindow* member;
    FXSelector id;
};
Cell label(const char* t) { return {Cell::LABEL, t, nullptr, 0}; }
Cell member(const FXWindow* m) { return {Cell::MEMBER, "", m, 0}; }
Cell button(const char* t, FXSelector id) { return {Cell::BUTTON, t, nullptr, id}; }

// Walks the grid's children in order against cells. With MATRIX_BY_COLUMNS, children fill each row
// left to right, so cell i lies in row i / columns + 1; with 4 columns, cell 5 is in row 2. A
// failing ASSERT returns from this helper only, not from the calling test.
void expect_grid(Quarnel* w, FXMatrix* grid, int columns, const std::vector<Cell>& cells)
{
    ASSERT_NE(nullptr, grid);
    EXPECT_EQ(columns, grid->getNumColumns());
    EXPECT_TRUE(grid->getMatrixStyle() & MATRIX_BY_COLUMNS);
    // The child count is asserted first so the walk never calls getNext() past the last child,
    // where c would be null.
    ASSERT_EQ(static_cast<FXint>(cells.size()), grid->numChildren());
    FXWindow* c = grid->getFirst();
    for (size_t i = 0; i < cells.size(); i++, c = c->getNext()) {
        SCOPED_TRACE("cell " + std::to_string(i) + " (row " + std::to_string(i / columns + 1) + ")");
        const Cell& want = cells[i];
        switch (want.kind) {
        case Cell::LABEL:
            // FXButton derives from FXLabel in FOX, so a label cell must also be shown not to be a
            // button.
            ASSERT_TRUE(c->isMemberOf(FXMETACLASS(FXLabel)) && !c->isMemberOf(FXMETACLASS(FXButton)));
            EXPECT_EQ(FXString(want.text.c_str()), static_cast<FXLabel*>(c)->getText());
            break;
        case Cell::MEMBER:
            EXPECT_EQ(want.member, c);
            break;
        case Cell::BUTTON:
            ASSERT_TRUE(c->isMemberOf(FXMETACLASS(FXButton)));
            EXPECT_EQ(FXString(want.text.c_str()), static_cast<FXButton*>(c)->getText());
            EXPECT_EQ(want.id, c->getSelector());
            // Each button must send its selector to the main window, so a click reaches the
            // window's handler for that ID.
            EXPECT_EQ(w, c->getTarget());
            break;
        }
    }
}

TEST_F(TxCmdsPage, ExtraButtonsGridHasEightRowsWithTheButtonsLast)
{
    open(true);
    // The extra buttons grid is the first child of txCommandRow.
    FXMatrix* grid = static_cast<FXMatrix*>(w->txCommandRow->getFirst());
    // 32 cells in 4 columns. Blank labels pad the rows whose command takes one input. The seventh
    // row holds only headings over the two time fields of the row below.
    expect_grid(w, grid, 4,
                {label("Alarm Reset"), member(w->alarmResetTypeList), member(w->alarmBitList),
                 button("Alarm Rst", Quarnel::ID_TX_ALARM_RST),
                 label("Valve control"), member(w->valveList), label(""), button("Valve Ctrl", Quarnel::ID_VALVE_CTRL),
                 label("Set new Address"), member(w->newAddressField), label(""),
                 button("Set NewAddr", Quarnel::ID_NEW_ADDR),
                 label("Select device (ex:12345678622a0103)"), member(w->deviceField), label(""),
                 button("Sel device", Quarnel::ID_DEVICE),
                 label("Add/Set days left before battery change"), member(w->battDaysModeList),
                 member(w->battDaysField), button("Set BattDays", Quarnel::ID_BATT_DAYS),
                 label("Select values for readout"), member(w->readoutList), label(""),
                 button("Read Out", Quarnel::ID_READ_OUT),
                 label(""), label("Actuel time"), label("New time"), label(""),
                 label("Set Date/Time.  Ex:30/06-09 14:30"), member(w->actualTimeField), member(w->newTimeField),
                 button("Set Date/Time", Quarnel::ID_TX_NEW_WATCH_SET)});
    // 32 cells / 4 columns = 8 rows.
    EXPECT_EQ(8, grid->getNumRows());
}

TEST_F(TxCmdsPage, TestCommandGridHasFourRowsTheLastWithTheCarrierButtons)
{
    open(true);
    // The test command group is inside the frame that follows the extra buttons group.
    FXWindow* frame = w->extraButtonsGroup->getNext();
    ASSERT_NE(nullptr, frame);
    FXGroupBox* group = static_cast<FXGroupBox*>(frame->getFirst());
    // The static_cast above is unchecked, so the class is confirmed before getText() is used.
    ASSERT_TRUE(group->isMemberOf(FXMETACLASS(FXGroupBox)));
    EXPECT_EQ(FXString("Kestrane proprietary test commands in UNINSTALLED mode"), group->getText());
    FXMatrix* grid = static_cast<FXMatrix*>(group->getFirst());
    // 24 cells in 6 columns. The second row has four blank labels after its two buttons, and the
    // fourth row holds only the two carrier buttons.
    expect_grid(w, grid, 6,
                {button("SaveRadioVer Radio", Quarnel::ID_SET_RADIO_SERIAL_NO),
                 button("SaveRadioVer Serial", Quarnel::ID_SET_RADIO_SERNO_DIRECT), label("Key in Hardware no:"),
                 member(w->radioHardwareField), label("Key in Serial no:"), member(w->radioSerialField),
                 button("GetRadioVer Radio", Quarnel::ID_GET_RADIO_SERIAL_NO),
                 button("GetRadioVer Serial", Quarnel::ID_GET_RADIO_SERNO_DIRECT), label(""), label(""), label(""),
                 label(""),
                 button("SaveDongleVer", Quarnel::ID_SET_DONGLE_SERIAL_NO), label(""), label("Key in Hardware no:"),
                 member(w->dongleHardwareField), label("Key in Serial no:"), member(w->dongleSerialField),
                 button("Set Carrier", Quarnel::ID_SET_CARRIER), button("Clr Carrier", Quarnel::ID_CLR_CARRIER)});
    // 24 cells / 6 columns = 4 rows.
    EXPECT_EQ(4, grid->getNumRows());
}

TEST_F(TxCmdsPage, AddressRowAndButtonRow)
{
    open(true);
    FXLabel* address = static_cast<FXLabel*>(w->txAddressRow->getFirst());
    EXPECT_EQ(FXString("Address "), address->getText());
    EXPECT_EQ(w->txAddressField, address->getNext());
    // Three columns matches the field width checked again in the field test below.
    EXPECT_EQ(3, w->txAddressField->getNumColumns());

    const std::vector<std::pair<std::string, FXSelector>> row = {{"SND_NKE", Quarnel::ID_TX_SND_NKE},
                                                                 {"Reset App", Quarnel::ID_TX_RESET_APP},
                                                                 {"Data req", Quarnel::ID_TX_DATA_REQ},
                                                                 {"Alarm req", Quarnel::ID_TX_ALARM_REQ},
                                                                 {"Time/Date Set", Quarnel::ID_TX_WATCH_SET}};
    // Asserting the count first keeps the loop from stepping past the last button.
    ASSERT_EQ(static_cast<FXint>(row.size()), w->txButtonRow->numChildren());
    FXWindow* c = w->txButtonRow->getFirst();
    for (const auto& b : row) {
        ASSERT_TRUE(c->isMemberOf(FXMETACLASS(FXButton)));
        EXPECT_EQ(FXString(b.first.c_str()), static_cast<FXButton*>(c)->getText());
        EXPECT_EQ(b.second, c->getSelector());
        EXPECT_EQ(w, c->getTarget());
        c = c->getNext();
    }
}

// Copies the item texts in index order, so the result can be compared with an expected vector in
// one EXPECT_EQ.
std::vector<std::string> items(FXListBox* list)
{
    std::vector<std::string> out;
    for (FXint i = 0; i < list->getNumItems(); i++)
        out.push_back(list->getItem(i).text());
    return out;
}

TEST_F(TxCmdsPage, ListsStartOnTheirFirstItemAndHaveNoTarget)
{
    open(true);
    struct ListCase {
        FXListBox* list;
        std::vector<std::string> items;
        // A value of 0 skips the visible-row check for that list.
        int visible; // 0: as the toolkit sets it
    };
    const ListCase lists[] = {
        {w->alarmResetTypeList, {"4:AND alarm", "7:RST alarm"}, 0},
        {w->alarmBitList,
         {"0:Sys error", "1:Batt low", "2:Temp low", "3:Temp max", "4:", "5:ValveLeak", "6:High Flow", "7:Motor err",
          "F:All"},
         9},
        {w->valveList, {"0:CloseValve", "1:Open Valve", "2:Wait f key", "3:Force open"}, 4},
        {w->battDaysModeList, {"0:Write", "1:Add"}, 0},
        {w->readoutList,
         {"0:Vol Corr", "1:VolErrState", "2:Vol Stored", "3:Unc volume", "4:UncVolSto", "5:Energy kWh", "6:Valve pos",
          "7:M Cfg mask", "8:Prod no", "9:Days batt", "a:Date form 1"},
         11},
    };
    for (const ListCase& l : lists) {
        // The first item names the list in any failure output, since the lists have no names of
        // their own.
        SCOPED_TRACE(l.items.front());
        EXPECT_EQ(l.items, items(l.list));
        EXPECT_EQ(0, l.list->getCurrentItem());
        // A null target means selecting an item sends no message to the window.
        EXPECT_EQ(nullptr, l.list->getTarget());
        if (l.visible) {
            EXPECT_EQ(l.visible, l.list->getNumVisible());
        }
    }
}

// Worked case: the address field starts as "1" and is an integer field, so inserting "7" and then
// "x/" leaves "17"; the device field starts empty and accepts both, giving "7x/".
TEST_F(TxCmdsPage, FieldsStartAsBuiltAndOnlyTheNumberFieldsRefuseLetters)
{
    open(true);
    struct FieldCase {
        const char* name;
        FXTextField* field;
        const char* initial;
        int columns;
        bool integer;
    };
    const FieldCase fields[] = {
        {"address", w->txAddressField, "1", 3, true},      {"new address", w->newAddressField, "0", 5, true},
        {"batt days", w->battDaysField, "", 10, true},     {"device", w->deviceField, "", 16, false},
        {"actual time", w->actualTimeField, "", 10, false}, {"new time", w->newTimeField, "", 10, false},
        {"radio hw", w->radioHardwareField, "", 10, false}, {"radio sn", w->radioSerialField, "", 10, false},
        {"dongle hw", w->dongleHardwareField, "", 10, false}, {"dongle sn", w->dongleSerialField, "", 10, false},
    };
    for (const FieldCase& f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(FXString(f.initial), f.field->getText());
        EXPECT_EQ(f.columns, f.field->getNumColumns());
        // Only the right-justify bit is masked out, since other justify bits may also be set.
        EXPECT_EQ(FXuint(JUSTIFY_RIGHT), f.field->getJustify() & JUSTIFY_RIGHT);
        EXPECT_EQ(f.integer, (f.field->getTextStyle() & TEXTFIELD_INTEGER) != 0);
        // Typing as a user does: the text goes in at the cursor, or is refused.
        f.field->setCursorPos(f.field->getText().length());
        // handle() takes a non-const void* data pointer, hence the const_cast on the literal.
        f.field->handle(w, FXSEL(SEL_COMMAND, FXTextField::ID_INSERT_STRING), const_cast<char*>("7"));
        f.field->handle(w, FXSEL(SEL_COMMAND, FXTextField::ID_INSERT_STRING), const_cast<char*>("x/"));
        // For integer fields the whole "x/" insert is refused, so neither character is added.
        EXPECT_EQ(std::string(f.initial) + (f.integer ? "7" : "7x/"), f.field->getText().text());
    }
}

} // namespace

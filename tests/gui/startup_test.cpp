/*
 * Builds the main window against a temporary configuration with no settings file and checks what a
 * user sees before touching anything: title and size, status lines, the wired application chosen,
 * the baud list, the realtime table's grid, the tabs, the menu accelerators, the message ID values
 * and the poll timer. The Startup fixture reads width and height straight after construction,
 * before create() and an event pump let layout grow the window, so the tests can tell the built
 * size from the shown size. Widgets are reached through public members of the window or by walking
 * the child tree with find_group.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FoxTest.h"
#include "Quarnel.h"
#include "TempConfig.h"

namespace {

// Depth-first search below root for the first group box whose label equals title; root itself is
// never tested. Returns nullptr when no descendant matches, so callers must check before use.
FXGroupBox* find_group(FXWindow* root, const char* title)
{
    for (FXWindow* c = root->getFirst(); c; c = c->getNext()) {
        // FXString equality compares the whole label, so title must match exactly, trailing spaces
        // included.
        if (c->isMemberOf(FXMETACLASS(FXGroupBox)) && static_cast<FXGroupBox*>(c)->getText() == title)
            return static_cast<FXGroupBox*>(c);
        // Descends into every child, not only containers, before moving to the next sibling, so a
        // match nested under an earlier child wins over a later sibling.
        if (FXGroupBox* found = find_group(c, title))
            return found;
    }
    return nullptr;
}

// Stands in for a menu command's target, to see what a key press sends.
class CommandRecorder : public FXObject {
    // FXDECLARE with FXIMPLEMENT below gives the class the metaclass and message map through which
    // handle() reaches onCommand.
    FXDECLARE(CommandRecorder)
public:
    // Records every SEL_COMMAND selector it receives, whatever its ID, and returns 1 so the sender
    // sees the message as handled.
    long onCommand(FXObject*, FXSelector sel, void*)
    {
        selectors.push_back(sel);
        return 1;
    }
    std::vector<FXSelector> selectors;
};

// FXMAPTYPE matches SEL_COMMAND for any message ID, so this one entry catches whichever ID a menu
// command carries.
FXDEFMAP(CommandRecorder) CommandRecorderMap[] = {
    FXMAPTYPE(SEL_COMMAND, CommandRecorder::onCommand),
};
FXIMPLEMENT(CommandRecorder, FXObject, CommandRecorderMap, ARRAYNUMBER(CommandRecorderMap))

class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Width and height are read before create(); after create() and the event pump the window
        // may have grown to fit its pages, which EveryPageFitsTheWindowShown checks on its own.
        w = new Quarnel(test_app());
        constructedWidth = w->getWidth();
        constructedHeight = w->getHeight();
        w->create();
        // Lets the toolkit process layout and mapping so the sizes and enabled states read by the
        // tests reflect the shown window.
        pump_events();
    }
    // TearDown runs before the fixture's members are destroyed, so the window is deleted while
    // config still exists.
    void TearDown() override { delete w; }

    TempConfig config;  // no settings file
    Quarnel* w = nullptr;
    // Size as the constructor set it, captured before create() can change it.
    FXint constructedWidth = 0;
    FXint constructedHeight = 0;
};

// Compares the constructed size, not the current one, so fonts that widen the shown window cannot
// fail this test.
TEST_F(Startup, WindowTitleAndSize)
{
    EXPECT_EQ(FXString("Kestrane Dongle wired/wireless install tool - Ver 2.18"), w->getTitle());
    EXPECT_EQ(860, constructedWidth);
    EXPECT_EQ(640, constructedHeight);
}

// Wherever fonts are wider than the pages were laid out for, the window
// grows on the screen until every page fits, every button on it in view.
TEST_F(Startup, EveryPageFitsTheWindowShown)
{
    EXPECT_GE(w->getWidth(), 860);
    EXPECT_GE(w->getHeight(), 640);
    EXPECT_LE(w->getDefaultWidth(), w->getWidth());
    EXPECT_LE(w->getDefaultHeight(), w->getHeight());
    // A tab book's children alternate tab items and their pages, so tab items are skipped and only
    // pages are measured against the book's width.
    for (FXWindow* page = w->tabBook->getFirst(); page; page = page->getNext()) {
        if (page->isMemberOf(FXMETACLASS(FXTabItem)))
            continue;
        // The class name is streamed so a failing page can be told apart.
        EXPECT_LE(page->getDefaultWidth(), w->tabBook->getWidth()) << page->getClassName();
    }
}

TEST_F(Startup, StatusLines)
{
    // The main status bar reports the serial link, and nothing is connected at start.
    EXPECT_EQ(FXString("Serial not connected."), w->statusBar->getStatusLine()->getNormalText());
    // The constructor's port search disconnects, which shows the ready text.
    EXPECT_EQ(FXString("Ready"), w->commStatusBar->getStatusLine()->getNormalText());
}

// wiredMode, serialConnected and serviceMode are plain integers; a fresh window holds 1, 0 and 0,
// and comHandle holds the invalid handle since no port is left open.
TEST_F(Startup, WiredApplicationIsChosen)
{
    EXPECT_TRUE(w->wiredRadio->getCheck());
    EXPECT_FALSE(w->wirelessRadio->getCheck());
    EXPECT_TRUE(w->wiredGroup->isEnabled());
    EXPECT_FALSE(w->wirelessGroup->isEnabled());
    // The board selection belongs to the wireless application, so it starts disabled, read-only
    // and empty along with the wireless group.
    EXPECT_FALSE(w->boardList->isEnabled());
    EXPECT_FALSE(w->boardField->isEnabled());
    EXPECT_FALSE(w->boardField->isEditable());
    EXPECT_EQ(0, w->boardList->getNumItems());
    EXPECT_EQ(1, w->wiredMode);
    EXPECT_EQ(0, w->serialConnected);
    EXPECT_EQ(SERIAL_INVALID_HANDLE, w->comHandle);
    EXPECT_EQ(0, w->serviceMode);
}

TEST_F(Startup, BaudRateStartsAt2400)
{
    // list_items reads the texts in order: only two rates are offered, and item 0, 2400, is
    // selected.
    EXPECT_EQ((std::vector<std::string>{"2400", "115200"}), list_items(w->baudRateList));
    EXPECT_EQ(0, w->baudRateList->getCurrentItem());
    // Two visible items lets the list show both rates without scrolling.
    EXPECT_EQ(2, w->baudRateList->getNumVisible());
}

TEST_F(Startup, RealtimeTableHasAHeaderAndTenRowsOfElevenCells)
{
    // The table is found by its group box title and must be the group's first child.
    FXGroupBox* group = find_group(w, "Realtime Dongle data");
    ASSERT_NE(nullptr, group);
    // ASSERT ends the test here so the cast below never runs on a missing or wrong child.
    ASSERT_NE(nullptr, group->getFirst());
    ASSERT_TRUE(group->getFirst()->isMemberOf(FXMETACLASS(FXMatrix)));
    FXMatrix* table = static_cast<FXMatrix*>(group->getFirst());
    // 11 columns by 11 rows is one header row plus REALTIME_ROWS data rows; 121 children means no
    // extra widget sits in the grid.
    EXPECT_EQ(11, table->getNumColumns());
    EXPECT_EQ(11, table->getNumRows());
    EXPECT_EQ(121, table->numChildren());

    // Header texts are compared exactly, including the spaces that pad RSSI and Meter.
    const char* const headers[11] = {"Msg #", "Time stamp", "C field",      "Manufacturer",       "Id No",  "Ver",
                                     "Media", "RSSI        ", "Send Data to", "Meter             ", "Actions"};
    for (int c = 0; c < 11; c++) {
        FXWindow* cell = table->childAtRowCol(0, c);
        ASSERT_TRUE(cell && cell->isMemberOf(FXMETACLASS(FXLabel))) << "column " << c;
        EXPECT_EQ(FXString(headers[c]), static_cast<FXLabel*>(cell)->getText()) << "column " << c;
    }

    // Data row r sits at matrix row r + 1 because row 0 holds the headers; cells are compared by
    // pointer with the window's per-row members, proving each array points at the widget shown in
    // that column.
    for (int r = 0; r < REALTIME_ROWS; r++) {
        SCOPED_TRACE("row " + std::to_string(r));
        FXLabel* number = dynamic_cast<FXLabel*>(table->childAtRowCol(r + 1, 0));
        ASSERT_NE(nullptr, number);
        // Four spaces then the row index, so row 3 reads "    3".
        EXPECT_EQ(FXString("    ") + FXStringVal(r), number->getText());
        EXPECT_EQ(w->rtTimeStamp[r], table->childAtRowCol(r + 1, 1));
        EXPECT_EQ(w->rtCField[r], table->childAtRowCol(r + 1, 2));
        EXPECT_EQ(w->rtManufacturer[r], table->childAtRowCol(r + 1, 3));
        EXPECT_EQ(w->rtIdNo[r], table->childAtRowCol(r + 1, 4));
        EXPECT_EQ(w->rtVersion[r], table->childAtRowCol(r + 1, 5));
        EXPECT_EQ(w->rtMedia[r], table->childAtRowCol(r + 1, 6));
        EXPECT_EQ(w->rtRssi[r], table->childAtRowCol(r + 1, 7));
        FXButton* transfer = dynamic_cast<FXButton*>(table->childAtRowCol(r + 1, 8));
        ASSERT_NE(nullptr, transfer);
        EXPECT_EQ(FXString("Transfer to"), transfer->getText());
        // Row r's button carries ID_TRANSFER0 + r, so row 9 sends ID_TRANSFER0 + 9, which the ID
        // test pins to 140.
        EXPECT_EQ(FXSelector(Quarnel::ID_TRANSFER0 + r), transfer->getSelector());
        EXPECT_EQ(w->rtTargetMeter[r], table->childAtRowCol(r + 1, 9));
        EXPECT_EQ((std::vector<std::string>{"Meter 1", "Meter 2", "Meter 3", "Meter 4"}),
                  list_items(w->rtTargetMeter[r]));
        // Every row starts targeting item 0, "Meter 1", with an empty time stamp.
        EXPECT_EQ(0, w->rtTargetMeter[r]->getCurrentItem());
        EXPECT_TRUE(w->rtTimeStamp[r]->getText().empty());
    }
    // The Actions column holds Get Statistics on the first data row and the unticked Cnv HYD check
    // on the second.
    EXPECT_EQ(w->cnvHydCheck, table->childAtRowCol(2, 10));
    EXPECT_FALSE(w->cnvHydCheck->getCheck());
    FXButton* stats = dynamic_cast<FXButton*>(table->childAtRowCol(1, 10));
    ASSERT_NE(nullptr, stats);
    EXPECT_EQ(FXString("Get Statistics"), stats->getText());
    EXPECT_EQ(FXSelector(Quarnel::ID_STATS), stats->getSelector());
}

TEST_F(Startup, TabsRunFromMainToTraceWithoutServicePages)
{
    // Only the first and last names are fixed; each service page must be absent while serviceMode
    // is 0, as a fresh window has it.
    std::vector<std::string> tabs = tab_names(w->tabBook);
    ASSERT_GE(tabs.size(), 2u);
    EXPECT_EQ("Main", tabs.front());
    EXPECT_EQ("Trace", tabs.back());
    for (const char* service : {"Tx cmds", "Auto test", "EEPROM", "Convert"})
        EXPECT_EQ(0, std::count(tabs.begin(), tabs.end(), service)) << service;
    // getCurrent gives the index of the shown tab, so 0 means Main is in front.
    EXPECT_EQ(0, w->tabBook->getCurrent());
}

// Each menu accelerator lives in the main window's table, so it works from
// any page; pressing it fires the menu command, which sends its message.
TEST_F(Startup, MenuAcceleratorsSendTheirCommands)
{
    // Each case gives the accelerator text, the object its menu command must target and the
    // message ID it must send.
    struct Case {
        const char* accel;
        FXObject* target;
        FXSelector message;
    };
    const Case cases[] = {
        {"ctrl-q", test_app(), FXApp::ID_QUIT},
        {"ctrl-l", w, Quarnel::ID_UPG_GET_FILE},
        {"ctrl-a", w, Quarnel::ID_ABOUT},
    };
    FXAccelTable* table = w->getAccelTable();
    ASSERT_NE(nullptr, table);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accel);
        // parseAccel yields a hot key whose ID part is the key code and whose type part is the
        // modifier state, which is how the key event is rebuilt below.
        const FXHotKey key = parseAccel(c.accel);
        ASSERT_TRUE(table->hasAccel(key));
        // The table's target must be the menu command itself, so the key goes through the menu
        // rather than straight to the receiver.
        FXMenuCommand* command = dynamic_cast<FXMenuCommand*>(table->targetOfAccel(key));
        ASSERT_NE(nullptr, command);
        EXPECT_EQ(c.target, command->getTarget());
        EXPECT_EQ(c.message, command->getSelector());

        // The command's target is swapped for a recorder so ctrl-q does not quit the shared test
        // application, then restored so the window is left as built.
        CommandRecorder recorder;
        command->setTarget(&recorder);
        FXEvent event;
        event.type = SEL_KEYPRESS;
        event.code = FXSELID(key);
        event.state = FXSELTYPE(key);
        // The keypress goes to the table itself, testing its dispatch; the recorder must then hold
        // exactly one SEL_COMMAND with the expected ID, so a double send or a wrong ID fails.
        table->handle(w, FXSEL(SEL_KEYPRESS, 0), &event);
        command->setTarget(c.target);
        EXPECT_EQ(std::vector<FXSelector>{FXSEL(SEL_COMMAND, c.message)}, recorder.selectors);
    }
}

// Pins message IDs to numbers: Quarnel's IDs follow on from FXMainWindow::ID_LAST, so ID_ABOUT
// equals it at 60, and the gaps show how many IDs a group takes, e.g. ID_TRANSFER0 at 131 to
// ID_TRANSFER9 at 140 is ten buttons. A change in the toolkit's count or in the enum order fails
// here.
TEST(StartupMessageIds, ContinueTheToolkitsAndKeepTheirValues)
{
    struct Case {
        const char* name;
        int id;
        int value;
    };
    const Case cases[] = {
        {"FXMainWindow::ID_LAST", FXMainWindow::ID_LAST, 60},
        {"ID_ABOUT", Quarnel::ID_ABOUT, 60},
        {"ID_PASSWORD", Quarnel::ID_PASSWORD, 64},
        {"ID_CONNECT", Quarnel::ID_CONNECT, 68},
        {"ID_COM_SEARCH", Quarnel::ID_COM_SEARCH, 70},
        {"ID_CHKBOX_DONGLE_OPTION0", Quarnel::ID_CHKBOX_DONGLE_OPTION0, 76},
        {"ID_SEND_AES_TO_USB", Quarnel::ID_SEND_AES_TO_USB, 84},
        {"ID_EEPROM_CLEAR", Quarnel::ID_EEPROM_CLEAR, 105},
        {"ID_TIMER", Quarnel::ID_TIMER, 106},
        {"ID_TX_NEW_WATCH_SET", Quarnel::ID_TX_NEW_WATCH_SET, 118},
        {"ID_RS232IN_CLEAR", Quarnel::ID_RS232IN_CLEAR, 119},
        {"ID_LOG_START", Quarnel::ID_LOG_START, 120},
        {"ID_UPG_GET_FILE", Quarnel::ID_UPG_GET_FILE, 122},
        {"ID_SW_UPDATE_TIMER", Quarnel::ID_SW_UPDATE_TIMER, 124},
        {"ID_AUTO_TEST_TIMER", Quarnel::ID_AUTO_TEST_TIMER, 130},
        {"ID_TRANSFER0", Quarnel::ID_TRANSFER0, 131},
        {"ID_TRANSFER9", Quarnel::ID_TRANSFER9, 140},
        {"ID_SET_CARRIER", Quarnel::ID_SET_CARRIER, 147},
        {"ID_CHKBOX_OPTION0_METER1", Quarnel::ID_CHKBOX_OPTION0_METER1, 149},
        {"ID_CHKBOX_OPTION7_METER4", Quarnel::ID_CHKBOX_OPTION7_METER4, 180},
        {"ID_AES128_DECRYPT", Quarnel::ID_AES128_DECRYPT, 181},
        {"ID_CHKSUM", Quarnel::ID_CHKSUM, 184},
    };
    // The name is streamed so a failure says which ID moved.
    for (const Case& c : cases)
        EXPECT_EQ(c.value, c.id) << c.name;
    // Bit b of meter m: 149 + 4b + (m - 1); the last one is bit 7 of meter 4.
    EXPECT_EQ(149 + 4 * 7 + (4 - 1), Quarnel::ID_CHKBOX_OPTION7_METER4);
}

TEST(StartupPollTimer, ArmedByTheConstructorAndRemovedByTheDestructor)
{
    // Uses its own configuration and never calls create(), so the timer is shown to be armed by
    // construction alone.
    TempConfig config;
    Quarnel* w = new Quarnel(test_app());
    EXPECT_TRUE(test_app()->hasTimeout(w, Quarnel::ID_TIMER));
    // The timeout must be due within a second but less than half of it spent, which leaves room
    // for the time construction takes.
    const FXuint remaining = test_app()->remainingTimeout(w, Quarnel::ID_TIMER);
    EXPECT_LE(remaining, 1000u);
    EXPECT_GT(remaining, 500u);
    // Keeps the address so the check after deletion can ask whether the application still holds a
    // timeout for it.
    const FXObject* gone = w;
    delete w;
    // Only the pointer value is compared; the object is gone.
    EXPECT_FALSE(test_app()->hasTimeout(const_cast<FXObject*>(gone), Quarnel::ID_TIMER));
}

} // namespace

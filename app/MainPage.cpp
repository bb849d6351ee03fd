// The "Main" page: choice of application, login fields, the WIRED and
// WIRELESS connection rows and the realtime table.
#include <cstdio>
#include <cstring>

#include "Quarnel.h"

// Builds the "Main" tab from top to bottom: a three-column top row with the application choice, a
// spacer and the login group, then the WIRED row, the WIRELESS row and the realtime table. The
// page starts in the WIRED state: its radio is checked and the whole WIRELESS group is disabled.
void Quarnel::buildMainPage()
{
    mainTab = new FXTabItem(tabBook, "Main", nullptr);
    mainPage = new FXVerticalFrame(tabBook, FRAME_THICK | FRAME_RAISED | LAYOUT_FILL_X | LAYOUT_FILL_Y);

    FXMatrix* top = new FXMatrix(mainPage, 3, MATRIX_BY_COLUMNS | LAYOUT_FILL_X);
    FXGroupBox* appGroup = new FXGroupBox(top, "Choose application", GROUPBOX_TITLE_LEFT | FRAME_RIDGE);
    wiredRadio = new FXRadioButton(appGroup, " Run the WIRED Application", this, ID_SEL_WIRED);
    wiredRadio->setCheck(true);
    wirelessRadio = new FXRadioButton(appGroup, " Run the WIRELESS Application", this, ID_SEL_WIRELESS);

    // An empty, frameless group whose right padding of 290 pixels only holds the login group away
    // from the application choice.
    new FXGroupBox(top, "", FRAME_NONE, 0, 0, 0, 0, DEFAULT_SPACING, 290);

    FXGroupBox* loginGroup = new FXGroupBox(top, "Login", GROUPBOX_TITLE_LEFT | FRAME_RIDGE);
    // Four columns per row. The spare fourth cell of the first row takes an empty label, so
    // "Password" starts the second row.
    FXMatrix* login = new FXMatrix(loginGroup, 4, MATRIX_BY_COLUMNS);
    new FXLabel(login, "User Name: ");
    userNameField = new FXTextField(login, 16);
    new FXButton(login, "Store Data", nullptr, this, ID_NEW_DATA_LOGIN);
    new FXLabel(login, "");
    new FXLabel(login, "Password: ");
    passwordField = new FXTextField(login, 16, nullptr, ID_PASSWORD, TEXTFIELD_NORMAL | TEXTFIELD_PASSWD);
    new FXButton(login, "Login", nullptr, this, ID_SEL_LOGIN);
    new FXButton(login, "Remove", nullptr, this, ID_REMOVE_LOGIN);

    wiredGroup = new FXGroupBox(mainPage, "WIRED: Communication settings",
                                GROUPBOX_TITLE_LEFT | FRAME_RIDGE | LAYOUT_FILL_X);
    FXHorizontalFrame* wiredRow = new FXHorizontalFrame(wiredGroup, LAYOUT_FILL_X);
    new FXLabel(wiredRow, "Com port: ");
    comPortList = new FXListBox(wiredRow, nullptr, 0, FRAME_SUNKEN | FRAME_THICK | LISTBOX_NORMAL);
    // Runs once comPortList exists. It fills the port list and may preselect the saved port.
    restoreComPort();
    baudRateList = new FXListBox(wiredRow, nullptr, 0, FRAME_SUNKEN | FRAME_THICK | LISTBOX_NORMAL);
    // Two rates are offered, and item 0, 2400, is the one shown at start.
    baudRateList->appendItem("2400");
    baudRateList->appendItem("115200");
    baudRateList->setNumVisible(2);
    baudRateList->setCurrentItem(0);
    new FXButton(wiredRow, "Connect", nullptr, this, ID_CONNECT);
    new FXButton(wiredRow, "Disconnect", nullptr, this, ID_DISCONNECT);
    new FXButton(wiredRow, "Search COM", nullptr, this, ID_COM_SEARCH);

    wirelessGroup = new FXGroupBox(mainPage, "WIRELESS: Address selection",
                                   GROUPBOX_TITLE_LEFT | FRAME_RIDGE | LAYOUT_FILL_X);
    FXHorizontalFrame* wirelessRow = new FXHorizontalFrame(wirelessGroup, LAYOUT_FILL_X);
    new FXLabel(wirelessRow, "Board to configure: ");
    boardList = new FXListBox(wirelessRow, nullptr, 0, FRAME_SUNKEN | FRAME_THICK | LISTBOX_NORMAL);
    boardList->setNumVisible(5);
    new FXButton(wirelessRow, "Find boards in range", nullptr, this, ID_FIND);
    new FXButton(wirelessRow, "Select board", nullptr, this, ID_SELECT);
    new FXButton(wirelessRow, "Clear boards selection", nullptr, this, ID_CLEAR);
    boardField = new FXTextField(wirelessRow, 19, nullptr, 0,
                                 TEXTFIELD_NORMAL | JUSTIFY_RIGHT | TEXTFIELD_INTEGER);
    boardField->setEditable(false);
    // The group, its list and its field start disabled to match the checked WIRED radio. The
    // buttons inside are also switched by their update handlers.
    wirelessGroup->disable();
    boardList->disable();
    boardField->disable();

    FXGroupBox* realtime = new FXGroupBox(mainPage, "Realtime Dongle data",
                                          GROUPBOX_TITLE_LEFT | FRAME_RIDGE | LAYOUT_FILL_X);
    buildRealtimeTable(realtime);
}

// Preselects the port of the settings file's first line. The list items are
// whole-matched, so "COM 10" never stands in for "COM 100".
void Quarnel::restoreComPort()
{
    // The search runs first, so the list holds the ports found now. A saved port that is no longer
    // listed is not found, and the list keeps its current item.
    onCmdComSearch(nullptr, 0, nullptr);
    if (!rdCfgFile(cfgBuf, CFG_BUFFER_SIZE))
        return;
    if (std::strncmp(cfgBuf, "COM", 3) != 0)
        return;
    // The port name ends at the first semicolon. For a line "COM3;..." end - cfgBuf is 4 and port
    // is "COM3". A line with no semicolon chooses nothing.
    const char* end = std::strchr(cfgBuf, ';');
    if (!end)
        return;
    FXString port(cfgBuf, static_cast<FXint>(end - cfgBuf));
    FXint index = comPortList->findItem(port, -1, SEARCH_WRAP);
    if (index >= 0)
        comPortList->setCurrentItem(index);
}

// Builds an 11-column matrix that fills row by row. The 11 headers form the first row, and each
// data row must add exactly 11 cells: the row number, seven fields, the Transfer button, the meter
// list and one last cell. One cell too many or too few would shift every later row.
void Quarnel::buildRealtimeTable(FXComposite* parent)
{
    // Trailing spaces in three headers widen their columns.
    static const char* const headers[11] = {"Msg #", "Time stamp", "C field", "Manufacturer",
                                            "Id No", "Ver", "Media", "RSSI        ",
                                            "Send Data to", "Meter             ", "Actions"};
    FXMatrix* table = new FXMatrix(parent, 11, MATRIX_BY_COLUMNS);
    for (const char* header : headers)
        new FXLabel(table, header);

    const FXuint fieldStyle = TEXTFIELD_NORMAL | JUSTIFY_RIGHT | TEXTFIELD_INTEGER;
    for (int r = 0; r < REALTIME_ROWS; r++) {
        char label[16];
        std::snprintf(label, sizeof(label), "    %d", r);
        new FXLabel(table, label);
        rtTimeStamp[r] = new FXTextField(table, 19, nullptr, 0, fieldStyle);
        rtCField[r] = new FXTextField(table, 9, nullptr, 0, fieldStyle);
        rtManufacturer[r] = new FXTextField(table, 11, nullptr, 0, fieldStyle);
        rtIdNo[r] = new FXTextField(table, 9, nullptr, 0, fieldStyle);
        rtVersion[r] = new FXTextField(table, 3, nullptr, 0, fieldStyle);
        rtMedia[r] = new FXTextField(table, 11, nullptr, 0, fieldStyle);
        rtRssi[r] = new FXTextField(table, 4, nullptr, 0, fieldStyle);
        // Row r sends ID_TRANSFER0 + r. The map names ID_TRANSFER0 to ID_TRANSFER9 one by one, so
        // each row reaches its own handler only while those IDs follow one another and r stays
        // below 10.
        new FXButton(table, "Transfer to", nullptr, this, ID_TRANSFER0 + r);
        rtTargetMeter[r] = new FXListBox(table, nullptr, 0, FRAME_SUNKEN | FRAME_THICK | LISTBOX_NORMAL);
        // Items read "Meter 1" to "Meter N" for N = METER_SLOTS, so list index i stands for meter
        // i + 1.
        for (int m = 1; m <= METER_SLOTS; m++)
            rtTargetMeter[r]->appendItem(FXString("Meter ") + FXStringVal(m));
        rtTargetMeter[r]->setNumVisible(METER_SLOTS);
        // This is the eleventh cell: row 0 holds Get Statistics, row 1 the Cnv HYD check box, and
        // every other row an empty label.
        if (r == 0)
            new FXButton(table, "Get Statistics", nullptr, this, ID_STATS);
        else if (r == 1)
            cnvHydCheck = new FXCheckButton(table, "Cnv HYD", this, ID_CNV_HYDROMETER);
        else
            new FXLabel(table, "");
    }
}

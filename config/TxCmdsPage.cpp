// The service page "Tx cmds": single commands to one meter by its primary
// address, and the proprietary test commands of an uninstalled Dongle. The
// page only collects input; every control is read when its button is pressed.
#include "Quarnel.h"

// Each item's text starts with a one-character prefix and a colon before its label.
static const char* const alarmResetItems[] = {"4:AND alarm", "7:RST alarm"};
static const char* const alarmBitItems[] = {"0:Sys error", "1:Batt low",  "2:Temp low",  "3:Temp max", "4:",
                                            "5:ValveLeak", "6:High Flow", "7:Motor err", "F:All"};
static const char* const valveItems[] = {"0:CloseValve", "1:Open Valve", "2:Wait f key", "3:Force open"};
static const char* const battDaysItems[] = {"0:Write", "1:Add"};
static const char* const readoutItems[] = {"0:Vol Corr",   "1:VolErrState", "2:Vol Stored", "3:Unc volume",
                                           "4:UncVolSto",  "5:Energy kWh",  "6:Valve pos",  "7:M Cfg mask",
                                           "8:Prod no",    "9:Days batt",   "a:Date form 1"};

// N is deduced from the array, so every entry is appended in order. A `visible` of 0 or less
// leaves the list box at its default number of visible rows.
template <size_t N>
static FXListBox* item_list(FXComposite* parent, const char* const (&items)[N], int visible)
{
    FXListBox* list = new FXListBox(parent, nullptr, 0, LISTBOX_NORMAL);
    for (const char* item : items)
        list->appendItem(item);
    if (visible > 0)
        list->setNumVisible(visible);
    return list;
}

// Each control that is read later is kept in a member. Each button targets this object with its
// own selector, so nothing here reacts to input.
void Quarnel::buildTxCmdsPage()
{
    const FXuint fieldStyle = TEXTFIELD_NORMAL | JUSTIFY_RIGHT;
    // TEXTFIELD_INTEGER restricts the field to integer input. The device-select and time fields
    // use only fieldStyle, so they take free text.
    const FXuint numberStyle = fieldStyle | TEXTFIELD_INTEGER;

    // The tab item is created before its frame because the tab book pairs each tab item with the
    // child that follows it as that tab's contents.
    txCmdsTab = new FXTabItem(tabBook, "Tx cmds", nullptr);
    txCmdsPage = new FXVerticalFrame(tabBook, FRAME_THICK | FRAME_RAISED | LAYOUT_FILL_X | LAYOUT_FILL_Y, 0, 0, 0,
                                     0, 4, 4, 4, 4);

    extraButtonsGroup = new FXGroupBox(txCmdsPage, "Extra buttons", GROUPBOX_TITLE_LEFT | FRAME_RIDGE | LAYOUT_FILL_X,
                                       0, 0, 0, 0, 4, 4, 4, 4);
    const FXuint rowStyle = LAYOUT_FILL_X | PACK_UNIFORM_WIDTH;
    txAddressRow = new FXHorizontalFrame(extraButtonsGroup, rowStyle);
    new FXLabel(txAddressRow, "Address ", nullptr, LABEL_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0);
    txAddressField = new FXTextField(txAddressRow, 3, nullptr, 0, numberStyle, 0, 0, 0, 0, 0, 0, 0, 0);
    txAddressField->setText("1");

    txButtonRow = new FXHorizontalFrame(extraButtonsGroup, rowStyle);
    // Buttons are created in table order, so this order is their left-to-right order in the row.
    static const struct {
        const char* caption;
        FXSelector id;
    } rowButtons[] = {{"SND_NKE", ID_TX_SND_NKE},
                      {"Reset App", ID_TX_RESET_APP},
                      {"Data req", ID_TX_DATA_REQ},
                      {"Alarm req", ID_TX_ALARM_REQ},
                      {"Time/Date Set", ID_TX_WATCH_SET}};
    for (const auto& b : rowButtons)
        new FXButton(txButtonRow, b.caption, nullptr, this, b.id, BUTTON_NORMAL, 0, 0, 0, 0, 2, 2, 2, 2);

    txCommandRow = new FXHorizontalFrame(extraButtonsGroup, rowStyle);
    // With MATRIX_BY_COLUMNS and 4 columns, children fill rows of four in creation order. Every
    // row block below must therefore add exactly four widgets, and empty labels hold the unused
    // cells.
    FXMatrix* grid = new FXMatrix(txCommandRow, 4, MATRIX_BY_COLUMNS | FRAME_THICK, 0, 0, 0, 0, 10, 10, 10, 10, 4, 4);
    auto label = [grid](const char* text, FXint padRight) {
        new FXLabel(grid, text, nullptr, JUSTIFY_LEFT, 0, 0, 0, 0, DEFAULT_PAD, padRight, 2, 2);
    };
    // `extra` is OR-ed into the frame style, as JUSTIFY_RIGHT is for the battery-days button.
    // `padRight` alone varies the button's right padding.
    auto button = [this, grid](const char* caption, FXSelector id, FXint padRight, FXuint extra) {
        new FXButton(grid, caption, nullptr, this, id, FRAME_RAISED | FRAME_THICK | extra, 0, 0, 0, 0, 0, padRight,
                     2, 2);
    };

    // Row 1: alarm reset.
    label("Alarm Reset", 30);
    alarmResetTypeList = item_list(grid, alarmResetItems, 0);
    // Nine visible rows match the nine entries of alarmBitItems, so the whole list shows without
    // scrolling.
    alarmBitList = item_list(grid, alarmBitItems, 9);
    button("Alarm Rst", ID_TX_ALARM_RST, 22, 0);
    // Row 2: valve.
    label("Valve control", DEFAULT_PAD);
    valveList = item_list(grid, valveItems, 4);
    label("", DEFAULT_PAD);
    button("Valve Ctrl", ID_VALVE_CTRL, 22, 0);
    // Row 3: new primary address.
    label("Set new Address", DEFAULT_PAD);
    newAddressField = new FXTextField(grid, 5, nullptr, 0, numberStyle, 0, 0, 0, 0, 0, 0, 0, 0);
    newAddressField->setText("0");
    label("", DEFAULT_PAD);
    button("Set NewAddr", ID_NEW_ADDR, 6, 0);
    // Row 4: selection by secondary address.
    label("Select device (ex:12345678622a0103)", DEFAULT_PAD);
    // Sixteen columns fit a secondary address like the one in the label. No integer flag is set
    // because that text holds hex letters.
    deviceField = new FXTextField(grid, 16, nullptr, 0, fieldStyle, 0, 0, 0, 0, 0, 0, 0, 0);
    label("", 24);
    button("Sel device", ID_DEVICE, 22, 0);
    // Row 5: battery days.
    label("Add/Set days left before battery change", DEFAULT_PAD);
    battDaysModeList = item_list(grid, battDaysItems, 0);
    battDaysField = new FXTextField(grid, 10, nullptr, 0, numberStyle, 0, 0, 0, 0, 0, 0, 0, 0);
    button("Set BattDays", ID_BATT_DAYS, 7, JUSTIFY_RIGHT);
    // Row 6: read-out selection.
    label("Select values for readout", DEFAULT_PAD);
    // Eleven visible rows match the eleven read-out entries.
    readoutList = item_list(grid, readoutItems, 11);
    label("", DEFAULT_PAD);
    button("Read Out", ID_READ_OUT, 24, 0);
    // Rows 7 and 8: date and time, the present one and the new one.
    label("", DEFAULT_PAD);
    label("Actuel time", 24);
    label("New time", 24);
    label("", 24);
    label("Set Date/Time.  Ex:30/06-09 14:30", DEFAULT_PAD);
    // These fields take the left padding of 16 and keep the defaults for the other pads.
    actualTimeField = new FXTextField(grid, 10, nullptr, 0, fieldStyle, 0, 0, 0, 0, 16);
    newTimeField = new FXTextField(grid, 10, nullptr, 0, fieldStyle, 0, 0, 0, 0, 16);
    button("Set Date/Time", ID_TX_NEW_WATCH_SET, 3, 0);

    FXVerticalFrame* testFrame =
        new FXVerticalFrame(txCmdsPage, FRAME_THICK | FRAME_RAISED | LAYOUT_FILL_X | LAYOUT_FILL_Y);
    FXGroupBox* testGroup = new FXGroupBox(testFrame, "Kestrane proprietary test commands in UNINSTALLED mode",
                                           GROUPBOX_TITLE_LEFT | FRAME_RIDGE | LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 4, 4);
    // This matrix has six columns, so each test row below must add six widgets. The last row adds
    // only two buttons and is left short.
    FXMatrix* tests = new FXMatrix(testGroup, 6, MATRIX_BY_COLUMNS | FRAME_THICK, 0, 0, 0, 0, 0, 7, 5, 5, 4, 4);
    auto testButton = [this, tests](const char* caption, FXSelector id) {
        new FXButton(tests, caption, nullptr, this, id, BUTTON_NORMAL, 0, 0, 0, 0, 2, 2, 2, 2);
    };
    auto keyLabel = [tests](const char* text) {
        new FXLabel(tests, text, nullptr, LABEL_NORMAL, 0, 0, 0, 0, 2, 2, 2, 2);
    };
    // fieldStyle is captured by value, so every test field shares the right-justified, non-integer
    // style.
    auto field = [tests, fieldStyle]() {
        return new FXTextField(tests, 10, nullptr, 0, fieldStyle, 0, 0, 0, 0, 2, 2, 2, 2);
    };
    auto filler = [tests](FXint padVertical) {
        new FXLabel(tests, "", nullptr, JUSTIFY_LEFT, 0, 0, 0, 0, 0, 0, padVertical, padVertical);
    };

    testButton("SaveRadioVer Radio", ID_SET_RADIO_SERIAL_NO);
    testButton("SaveRadioVer Serial", ID_SET_RADIO_SERNO_DIRECT);
    keyLabel("Key in Hardware no:");
    radioHardwareField = field();
    keyLabel("Key in Serial no:");
    radioSerialField = field();

    testButton("GetRadioVer Radio", ID_GET_RADIO_SERIAL_NO);
    testButton("GetRadioVer Serial", ID_GET_RADIO_SERNO_DIRECT);
    // Four fillers complete the six cells after the two Get buttons. The last filler, with 20
    // pixels of vertical padding, makes this row taller.
    filler(DEFAULT_PAD);
    filler(DEFAULT_PAD);
    filler(DEFAULT_PAD);
    filler(20);

    testButton("SaveDongleVer", ID_SET_DONGLE_SERIAL_NO);
    // This filler takes the cell a second button would hold, so the key labels and fields line up
    // under those of the first row.
    filler(10);
    keyLabel("Key in Hardware no:");
    dongleHardwareField = field();
    keyLabel("Key in Serial no:");
    dongleSerialField = field();

    testButton("Set Carrier", ID_SET_CARRIER);
    testButton("Clr Carrier", ID_CLR_CARRIER);
}

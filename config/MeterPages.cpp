// The four "Meter n" pages: the text form of the Dongle's four meter slots.
#include "Quarnel.h"

// The index is the bit number: set_option checks box b from bit b of the preset byte.
static const char* const meterOptionCaptions[8] = {
    "Meter\nenabled",       "2 Way\nradio",     "DSMR\nprotocol", "No Encryption\non MBUS",
    "Hydrometer\nMBUS",     "TimeDate\nformat F", "OMS\nprotocol",  "Meter data\nvalid"};

// Item 0 selects no preset, and item k picks METER_OPTION_PRESETS[k] in set_option, so this list
// must stay in the presets' order.
static const char* const meterOptionItems[METER_OPTION_ITEMS] = {
    "Set option",
    "1 DSMR unencrypted MBUS ",
    "2 DSMR encrypted MBUS",
    "3 DSMR unencrypted MBUS, TimeDate F",
    "4 OMS T1",
    "5 OMS T2 unencryted MBUS",
    "6 OMS T2 encrypted MBUS",
    "7 HYDROMETER",
    "8 Dravholm C-mode (encrypted)",
    "9 Dravholm C-mode (unencrypted)"};

// Builds the four meter pages in one loop, slot s on page s + 1. Each widget goes into the slot's
// entry of the member arrays that the meter handlers index by slot.
void Quarnel::buildMeterPages()
{
    const FXuint fieldStyle = TEXTFIELD_NORMAL | JUSTIFY_RIGHT;
    const FXuint numberStyle = fieldStyle | TEXTFIELD_INTEGER;
    const FXuint buttonStyle = FRAME_RAISED | FRAME_THICK;

    for (FXuint s = 0; s < METER_SLOTS; s++) {
        const FXuint n = s + 1;
        // The tab item comes first and the page right after it, since FXTabBook pairs them in
        // creation order.
        meterTab[s] = new FXTabItem(tabBook, FXStringFormat("Meter %u", n), nullptr, TAB_TOP_NORMAL);
        meterPage[s] = new FXVerticalFrame(tabBook, FRAME_THICK | FRAME_RAISED | LAYOUT_FILL);

        FXGroupBox* settings = new FXGroupBox(meterPage[s], "Meter settings", FRAME_RIDGE | LAYOUT_FILL_X);
        FXVerticalFrame* column = new FXVerticalFrame(settings, LAYOUT_FILL_X | PACK_UNIFORM_WIDTH);

        FXMatrix* address = new FXMatrix(column, 5, MATRIX_BY_COLUMNS | FRAME_THICK);
        new FXLabel(address, "");
        new FXLabel(address, "Manufacturer");
        new FXLabel(address, "Id No");
        new FXLabel(address, "Ver.");
        new FXLabel(address, "Media");
        new FXLabel(address, "METER ADDRESS: ");
        meterManufacturer[s] = new FXTextField(address, 11, nullptr, 0, fieldStyle);
        meterIdNo[s] = new FXTextField(address, 9, nullptr, 0, fieldStyle);
        meterVersion[s] = new FXTextField(address, 3, nullptr, 0, fieldStyle);
        meterMedia[s] = new FXTextField(address, 13, nullptr, 0, fieldStyle);

        FXGroupBox* optionGroup = new FXGroupBox(column, "", FRAME_RIDGE | LAYOUT_FILL_X);
        // Nine columns let the caption and the eight check buttons make exactly one row.
        FXMatrix* bits = new FXMatrix(optionGroup, 9, MATRIX_BY_COLUMNS);
        new FXLabel(bits, "OPTIONS:");
        // Ids run by bit, four per bit: bit 1 on page 2 is ID_CHKBOX_OPTION0_METER1 + 5, which
        // follows the order in which METER_OPTION_HANDLERS expands its handlers.
        for (FXuint b = 0; b < 8; b++)
            meterOptionCheck[b][s] = new FXCheckButton(bits, meterOptionCaptions[b], this,
                                                       ID_CHKBOX_OPTION0_METER1 + 4 * b + s, CHECKBUTTON_NORMAL);
        FXMatrix* hex = new FXMatrix(optionGroup, 4, MATRIX_BY_COLUMNS);
        new FXLabel(hex, "Options in HEX");
        meterOptionsHex[s] = new FXTextField(hex, 2, nullptr, 0, fieldStyle);
        // The field starts at 80 and stays disabled. Only presets, check buttons, Get and Del
        // rewrite it, and Set sends it.
        meterOptionsHex[s]->setText("80", false);
        meterOptionsHex[s]->disable();
        new FXLabel(hex, "  Choose option by function:");
        // The list of slot s sends ID_MOPTION1 + s, and onCmdMOption1 to onCmdMOption4 call
        // set_option with slots 0 to 3.
        meterOptionList[s] = new FXListBox(hex, this, ID_MOPTION1 + s, LISTBOX_NORMAL);
        for (const char* item : meterOptionItems)
            meterOptionList[s]->appendItem(item);
        // Shows every item at once, without a scroll bar.
        meterOptionList[s]->setNumVisible(METER_OPTION_ITEMS);

        // With three columns, each row takes a caption, its field and an empty label, so every
        // table entry fills exactly one matrix row.
        FXMatrix* values = new FXMatrix(column, 3, MATRIX_BY_COLUMNS | FRAME_THICK);
        // field points at the slot's member, so the loop stores each new text field where the
        // meter handlers read it. Row order is screen order.
        struct Row {
            const char* caption;
            FXTextField** field;
            FXint columns;
            FXuint style;
        } rows[] = {
            {"Meter install state. Set 255 for INSTALLATION\n          (252=COMMUNICATED, 1=INSTALLED)",
             &meterInstallState[s], 3, numberStyle},
            {"Meter MBUS address: ", &meterMbusAddress[s], 3, numberStyle},
            {"T1 period (in seconds) / Cleanup delay: ", &meterT1Period[s], 6, numberStyle},
            {"T2 fraction: ", &meterT2Fraction[s], 6, numberStyle},
            {"IEK: ", &meterIek[s], 34, fieldStyle},
            {"KEY: ", &meterKey[s], 34, fieldStyle},
        };
        for (const Row& row : rows) {
            new FXLabel(values, row.caption);
            *row.field = new FXTextField(values, row.columns, nullptr, 0, row.style);
            new FXLabel(values, "", nullptr, JUSTIFY_LEFT);
        }

        // Four columns over two rows: a caption, a read-only field, then a help caption and its
        // text. Both fields are disabled so nothing is typed there, and get_meter_data empties
        // them.
        FXMatrix* board = new FXMatrix(column, 4, MATRIX_BY_COLUMNS | FRAME_THICK);
        new FXLabel(board, "OptionBoard Type, Ver, HW, HW no and S/N: ", nullptr, ICON_BEFORE_TEXT);
        optionBoardInfo[s] = new FXTextField(board, 27, nullptr, 0, fieldStyle);
        optionBoardInfo[s]->disable();
        new FXLabel(board, "  How to read 'OptionBoard Data':");
        new FXLabel(board, "", nullptr, JUSTIFY_LEFT);
        new FXLabel(board, "OptionBoard Date and time: ");
        optionBoardDateTime[s] = new FXTextField(board, 27, nullptr, 0, fieldStyle);
        optionBoardDateTime[s]->disable();
        new FXLabel(board,
                    "  Send the cmd 'Set Meter x Settings'\n  and wait until result received, then use\n"
                    "  'Get Meter x Settings' to read the result.",
                    nullptr, JUSTIFY_LEFT);

        // The buttons send ID_METER1_GET + s, ID_METER1_SET + s and ID_METER1_DEL + s, so each of
        // these id groups needs four consecutive ids.
        FXGroupBox* actions = new FXGroupBox(meterPage[s], "Actions", FRAME_RIDGE | LAYOUT_FILL_X);
        FXHorizontalFrame* buttons = new FXHorizontalFrame(actions, LAYOUT_FILL_X | PACK_UNIFORM_WIDTH);
        new FXButton(buttons, FXStringFormat("Get Meter %u Settings", n), nullptr, this, ID_METER1_GET + s,
                     buttonStyle);
        new FXButton(buttons, FXStringFormat("Set Meter %u Settings", n), nullptr, this, ID_METER1_SET + s,
                     buttonStyle);
        new FXButton(buttons, FXStringFormat("Del Meter %u Settings", n), nullptr, this, ID_METER1_DEL + s,
                     buttonStyle);
    }
}

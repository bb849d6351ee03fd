// The "Dongle" page: the text form of the Dongle's own settings record.
#include "Quarnel.h"

// Creates the Dongle tab and its page inside tabBook, and keeps in members the fields, check
// buttons and option text that the Dongle handlers later read and write. It creates widgets only
// and sends nothing.
void Quarnel::buildDonglePage()
{
    // The index is the bit number in the option byte: caption b labels dongleOptionCheck[b], so
    // index 2, Encryption MBUS, is the box that the encryption removal unchecks.
    static const char* const optionCaptions[8] = {"MBUS\nenabled", "Radio\nenabled", "Encryption\nMBUS",
                                                  "spare\nbit 3",  "spare\nbit 4",   "spare\nbit 5",
                                                  "spare\nbit 6",  "Dongle\ninitiated"};
    const FXuint labelStyle = LABEL_NORMAL;
    const FXuint fieldStyle = TEXTFIELD_NORMAL | JUSTIFY_RIGHT;
    const FXuint buttonStyle = FRAME_RAISED | FRAME_THICK;

    // FXTabBook pairs each tab item with the window created right after it, so the page must
    // follow its tab item with nothing created between them.
    dongleTab = new FXTabItem(tabBook, "Dongle", nullptr, TAB_TOP_NORMAL, 0, 0, 0, 0, 2, 2, 2, 2);
    donglePage = new FXVerticalFrame(tabBook, FRAME_THICK | FRAME_RAISED | LAYOUT_FILL, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);

    dongleSettingsGroup = new FXGroupBox(donglePage, "Dongle settings", FRAME_RIDGE | LAYOUT_FILL_X, 0, 0, 0, 0,
                                         4, 4, 4, 4, 4, 4);
    FXVerticalFrame* column = new FXVerticalFrame(dongleSettingsGroup, PACK_UNIFORM_WIDTH | LAYOUT_FILL_X, 0, 0,
                                                  0, 0, 4, 4, 4, 4, 4, 4);
    // Five columns are filled row by row. The first row holds an empty corner and four headers;
    // the second holds the row caption and the four fields, so each field sits under its header
    // and a new header needs a new field in the same position.
    FXMatrix* address = new FXMatrix(column, 5, MATRIX_BY_COLUMNS | FRAME_THICK, 0, 0, 0, 0, 10, 10, 10, 10, 4, 4);
    new FXLabel(address, "", nullptr, labelStyle, 0, 0, 0, 0, 2, 2, 2, 2);
    new FXLabel(address, "Manufacturer", nullptr, labelStyle, 0, 0, 0, 0, 2, 2, 2, 2);
    new FXLabel(address, "Id No", nullptr, labelStyle, 0, 0, 0, 0, 2, 2, 2, 2);
    new FXLabel(address, "Ver.", nullptr, labelStyle, 0, 0, 0, 0, 2, 2, 2, 2);
    new FXLabel(address, "Media", nullptr, labelStyle, 0, 0, 0, 0, 2, 2, 2, 2);
    new FXLabel(address, "DONGLE ADDRESS: ", nullptr, labelStyle, 0, 0, 0, 0, 2, 2, 2, 2);
    // The column count sets only the visible width. SetDongleParameters later rejects a
    // manufacturer or media text that lacks a leading 0x.
    dongleManufacturer = new FXTextField(address, 11, nullptr, 0, fieldStyle, 0, 0, 0, 0, 2, 2, 2, 2);
    dongleIdNo = new FXTextField(address, 9, nullptr, 0, fieldStyle, 0, 0, 0, 0, 2, 2, 2, 2);
    dongleVersion = new FXTextField(address, 3, nullptr, 0, fieldStyle, 0, 0, 0, 0, 2, 2, 2, 2);
    dongleMedia = new FXTextField(address, 25, nullptr, 0, fieldStyle, 0, 0, 0, 0, 2, 2, 2, 2);

    // With nine columns, the caption and the eight check buttons fill the first row, and the hex
    // caption and its field start the second.
    FXMatrix* options = new FXMatrix(column, 9, MATRIX_BY_COLUMNS | FRAME_THICK, 0, 0, 0, 0, 10, 10, 10, 10, 4, 4);
    new FXLabel(options, "OPTIONS:", nullptr, labelStyle, 0, 0, 0, 0, 2, 2, 2, 2);
    // Button b sends ID_CHKBOX_DONGLE_OPTION0 + b, so the eight ids must stay consecutive and in
    // bit order for handler b to update bit b.
    for (int bit = 0; bit < 8; bit++)
        dongleOptionCheck[bit] = new FXCheckButton(options, optionCaptions[bit], this,
                                                   ID_CHKBOX_DONGLE_OPTION0 + bit, CHECKBUTTON_NORMAL, 0, 0, 0,
                                                   0, 2, 2, 2, 2);
    new FXLabel(options, "Options in HEX", nullptr, labelStyle, 0, 0, 0, 0, 2, 2, 2, 2);
    dongleOptionsHex = new FXTextField(options, 2, nullptr, 0, fieldStyle, 0, 0, 0, 0, 2, 2, 2, 2);
    // The field is disabled, so its text changes only through code: the check buttons rewrite it,
    // Get empties it and Set sends it as the option byte.
    dongleOptionsHex->setText("80");
    dongleOptionsHex->disable();

    FXMatrix* key = new FXMatrix(column, 3, MATRIX_BY_COLUMNS | FRAME_THICK, 0, 0, 0, 0, 10, 10, 10, 10, 4, 4);
    new FXLabel(key, "Dongle AES key: ", nullptr, labelStyle, 0, 0, 0, 0, 2, 2, 2, 2);
    // SetDongleParameters and set_meter_data both read this field. While requests are encrypted,
    // the AES hidden-key mark here stops them with an error.
    dongleAesKey = new FXTextField(key, 33, nullptr, 0, fieldStyle, 0, 0, 0, 0, 2, 2, 2, 2);
    new FXButton(key, "Send AES to USBstick", nullptr, this, ID_SEND_AES_TO_USB, buttonStyle, 0, 0, 0, 0, 3, 3,
                 2, 2);

    dongleActionsGroup = new FXGroupBox(donglePage, "Actions", FRAME_RIDGE | LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 4,
                                        4, 4, 4);
    dongleActionsFrame = new FXHorizontalFrame(dongleActionsGroup, PACK_UNIFORM_WIDTH | LAYOUT_FILL_X, 0, 0, 0,
                                               0, 4, 4, 4, 4, 4, 4);
    new FXButton(dongleActionsFrame, "Get Dongle Settings", nullptr, this, ID_DONGLE_GET, buttonStyle, 0, 0, 0,
                 0, 2, 2, 2, 2);
    new FXButton(dongleActionsFrame, "Set Dongle Settings", nullptr, this, ID_DONGLE_SET, buttonStyle, 0, 0, 0,
                 0, 2, 2, 2, 2);
    new FXButton(dongleActionsFrame, "Remove Dongle Encryption", nullptr, this, ID_DONGLE_REMOVE_ENC,
                 buttonStyle, 0, 0, 0, 0, 2, 2, 2, 2);

    FXGroupBox* versionGroup = new FXGroupBox(donglePage, "Detailed Version", FRAME_RIDGE | LAYOUT_FILL_X, 0, 0,
                                              0, 0, 4, 4, 4, 4, 4, 4);
    FXMatrix* version = new FXMatrix(versionGroup, 3, MATRIX_BY_COLUMNS | FRAME_THICK, 0, 0, 0, 0, 10, 10, 10,
                                     10, 4, 4);
    new FXButton(version, "GetDongleVer", nullptr, this, ID_GET_DONGLE_SERIAL_NO, buttonStyle, 0, 0, 0, 0, 2, 2,
                 2, 2);
    new FXLabel(version, "Dongle Type, Ver, HW, HW no and Serial no:", nullptr, labelStyle, 0, 0, 0, 0, 2, 2, 2,
                2);
    dongleVersionField = new FXTextField(version, 27, nullptr, 0, fieldStyle, 0, 0, 0, 0, 2, 2, 2, 2);
}

// The "EEPROM" and "Convert" pages, built in service mode only. Their
// buttons are always enabled, on either link.
#include "Quarnel.h"

// Builds the EEPROM tab: a read-only, autoscrolling text view above an Actions row with the get
// button, the page number and the clear button. The view takes traceFont, so that font has to
// exist before this builder runs.
void Quarnel::buildEepromPage()
{
    const FXuint buttonStyle = FRAME_RAISED | FRAME_THICK;

    eepromTab = new FXTabItem(tabBook, "EEPROM", nullptr, TAB_TOP_NORMAL, 0, 0, 0, 0, 2, 2, 2, 2);
    eepromPage = new FXVerticalFrame(tabBook, FRAME_RAISED | FRAME_THICK | LAYOUT_FILL, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    eepromText = new FXText(eepromPage, nullptr, 0, TEXT_READONLY | TEXT_AUTOSCROLL | TEXT_SHOWACTIVE | LAYOUT_FILL, 0,
                            0, 0, 0, 3, 3, 2, 2);
    eepromText->setFont(traceFont);

    // Like every page builder, this adds the tab item first and then the page frame, since the
    // book pairs each tab with the child that follows it.
    eepromActionsGroup = new FXGroupBox(eepromPage, "Actions", FRAME_RIDGE | LAYOUT_FILL_X, 0, 0, 0, 0, 4, 4, 4, 4, 4,
                                        4);
    eepromActionsFrame = new FXHorizontalFrame(eepromActionsGroup, PACK_UNIFORM_WIDTH | LAYOUT_FILL_X, 0, 0, 0, 0, 4,
                                               4, 4, 4, 4, 4);
    new FXButton(eepromActionsFrame, "Get EEPROM contents", nullptr, this, ID_EEPROM_GET, buttonStyle, 0, 0, 0, 0, 2,
                 2, 2, 2);
    new FXLabel(eepromActionsFrame, "128 byte page to read (0..255)", nullptr, LABEL_NORMAL, 0, 0, 0, 0, 2, 2, 2, 2);
    // Three columns with TEXTFIELD_LIMITED hold at most three characters, and TEXTFIELD_INTEGER
    // admits only integer text.
    eepromPageField = new FXTextField(eepromActionsFrame, 3, nullptr, 0,
                                      TEXTFIELD_NORMAL | JUSTIFY_RIGHT | TEXTFIELD_LIMITED | TEXTFIELD_INTEGER, 0, 0, 0,
                                      0, 2, 2, 2, 2);
    // Page 0 is preset, so a get with an untouched field reads the first page.
    eepromPageField->setText("0");
    new FXButton(eepromActionsFrame, "Clear EEPROM display", nullptr, this, ID_EEPROM_CLEAR, buttonStyle, 0, 0, 0, 0,
                 2, 2, 2, 2);
}

// Builds the Convert tab: a row with the key and IV fields, an editable input view, a read-only
// output view, and four buttons that send the AES, CRC-16 and checksum IDs to this window.
void Quarnel::buildConvertPage()
{
    const FXuint fieldStyle = TEXTFIELD_NORMAL | JUSTIFY_RIGHT;
    const FXuint viewStyle = TEXT_AUTOSCROLL | TEXT_SHOWACTIVE | LAYOUT_FILL;
    const FXuint buttonStyle = FRAME_RAISED | FRAME_THICK;

    convertTab = new FXTabItem(tabBook, "Convert", nullptr, TAB_TOP_NORMAL, 0, 0, 0, 0, 2, 2, 2, 2);
    FXVerticalFrame* page = new FXVerticalFrame(tabBook, FRAME_RAISED | FRAME_THICK | LAYOUT_FILL, 0, 0, 0, 0, 4, 4,
                                                4, 4, 4, 4);
    FXGroupBox* group = new FXGroupBox(page, "AES128 / CRC-16 Converter", FRAME_RIDGE | LAYOUT_FILL_X, 0, 0, 0, 0, 4,
                                       4, 4, 4, 4, 4);
    FXHorizontalFrame* keyRow = new FXHorizontalFrame(group, FRAME_THICK | LAYOUT_FILL, 0, 0, 0, 0, 4, 4, 4, 4, 4, 4);
    new FXLabel(keyRow, "Key for AES converting", nullptr, LABEL_NORMAL, 0, 0, 0, 0, 2, 2, 2, 2);
    // 35 columns leave room for the 32-character preset texts.
    convKeyField = new FXTextField(keyRow, 35, nullptr, 0, fieldStyle, 0, 0, 0, 0, 2, 2, 2, 2);
    convKeyField->setText("C4E6A8B0D2F13579BDF02468ACE13579");
    new FXLabel(keyRow, "IV (initialization vector)", nullptr, LABEL_NORMAL, 0, 0, 0, 0, 2, 2, 2, 2);
    convIvField = new FXTextField(keyRow, 35, nullptr, 0, fieldStyle, 0, 0, 0, 0, 2, 2, 2, 2);
    convIvField->setText("00000000000000000000000000000000");

    new FXLabel(page, "Input", nullptr, LABEL_NORMAL, 0, 0, 0, 0, 2, 2, 2, 2);
    // Input is editable and output read-only. Both use traceFont, which must therefore exist
    // before this builder runs.
    convInputText = new FXText(page, nullptr, 0, viewStyle, 0, 0, 0, 0, 3, 3, 2, 2);
    convInputText->setFont(traceFont);
    new FXLabel(page, "Output", nullptr, LABEL_NORMAL, 0, 0, 0, 0, 2, 2, 2, 2);
    convOutputText = new FXText(page, nullptr, 0, TEXT_READONLY | viewStyle, 0, 0, 0, 0, 3, 3, 2, 2);
    convOutputText->setFont(traceFont);

    // The buttons sit directly in the vertical page frame, so they stack one under another below
    // the output view.
    new FXButton(page, "Decrypt AES128", nullptr, this, ID_AES128_DECRYPT, buttonStyle, 0, 0, 0, 0, 2, 2, 2, 2);
    new FXButton(page, "Encrypt AES128", nullptr, this, ID_AES128_ENCRYPT, buttonStyle, 0, 0, 0, 0, 2, 2, 2, 2);
    new FXButton(page, "Calculate Crc16 ", nullptr, this, ID_CRC16_CNV, buttonStyle, 0, 0, 0, 0, 2, 2, 2, 2);
    new FXButton(page, "Calculate ChkSum ", nullptr, this, ID_CHKSUM, buttonStyle, 0, 0, 0, 0, 2, 2, 2, 2);
}

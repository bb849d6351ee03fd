// The four meter slots the Dongle holds: read one, write a page into one,
// erase one.

#include "MeterRecord.h"
#include "Quarnel.h"

// Fits 0x0F, the code and the slot, three bytes, into one 16-byte block.
#define METER_GET_ENCRYPTED_LENGTH 16
// 0x0F, the code, the slot and the 74-byte record are 77 bytes: five blocks
// carry all of them (four would cut off the record's tail).
#define METER_SET_ENCRYPTED_LENGTH 80

// Written into both the IEK and KEY fields of a deleted slot before that slot is sent.
static const char KEY_ERASED_TEXT[] = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";

// Clears the page and sends a read request for one slot. The frame is built before anything is
// cleared, so a failed build leaves the page as it was. pendingRequest becomes PENDING_METER1_GET
// + slot, so those four values must be consecutive for the answer to reach the right slot.
void Quarnel::get_meter_data(uint8_t slot)
{
    if (slot >= METER_SLOTS)
        return;
    // The preset list goes back to item 0 even when no board is selected and nothing is sent.
    meterOptionList[slot]->setCurrentItem(0, false);
    if (!chk_board_selected())
        return;
    uint16_t length = 0;
    // The slot number itself is the one data byte.
    uint8_t* frame = buildDongleRequest(CMD_GET_METER, &slot, 1, METER_GET_ENCRYPTED_LENGTH, &length);
    if (!frame)
        return;

    meterManufacturer[slot]->setText("", false);
    meterIdNo[slot]->setText("", false);
    meterVersion[slot]->setText("", false);
    meterMedia[slot]->setText("", false);
    for (int b = 0; b < 8; b++)
        meterOptionCheck[b][slot]->setCheck(FALSE, false);
    // Emptying these fields first means a value left from before cannot be taken for the reply.
    FXTextField* const answered[] = {meterOptionsHex[slot], meterInstallState[slot], meterMbusAddress[slot],
                                     meterT1Period[slot],   meterT2Fraction[slot],   meterIek[slot],
                                     meterKey[slot],        optionBoardInfo[slot],   optionBoardDateTime[slot]};
    for (FXTextField* field : answered)
        field->setText("", false);

    pendingRequest = static_cast<uint8_t>(PENDING_METER1_GET + slot);
    COMwrite(frame, length);
}

// Checks run in order: board, manufacturer, media, then keys. The first failure returns with
// nothing sent and pendingRequest unchanged.
void Quarnel::set_meter_data(uint8_t slot)
{
    if (slot >= METER_SLOTS || !chk_board_selected())
        return;
    const FXString manufacturer = meterManufacturer[slot]->getText();
    if (!record_has_hex_prefix(manufacturer.text())) {
        errorBox("Input error\nManufacturer code must be in hex with leading 0x,  ");
        return;
    }
    const FXString media = meterMedia[slot]->getText();
    if (!record_has_hex_prefix(media.text())) {
        errorBox("Input error\nMedia code must be in hex with leading 0x, ex: 0x03");
        return;
    }
    const FXString iek = meterIek[slot]->getText();
    const FXString key = meterKey[slot]->getText();
    // Asking to keep a stored key works only when the request itself can be
    // encrypted, i.e. the Dongle key field holds a key and not its checksum.
    const bool keepsAKey =
        record_key_hidden(iek.text(), HIDDEN_KEY_MARK_IEK) || record_key_hidden(key.text(), HIDDEN_KEY_MARK_KEY);
    // For example, an IEK field still showing its hidden mark stops here when requests are
    // encrypted and the Dongle key field is hidden too. Typing either the IEK or the Dongle key
    // lets the request through.
    if (keepsAKey && dongleRequestEncrypted() &&
        record_key_hidden(dongleAesKey->getText().text(), HIDDEN_KEY_MARK_AES)) {
        errorBox("Please key in the Dongle AES key");
        return;
    }

    const FXString options = meterOptionsHex[slot]->getText();
    const FXString installState = meterInstallState[slot]->getText();
    const FXString mbusAddress = meterMbusAddress[slot]->getText();
    const FXString id = meterIdNo[slot]->getText();
    const FXString version = meterVersion[slot]->getText();
    const FXString t1 = meterT1Period[slot]->getText();
    const FXString t2 = meterT2Fraction[slot]->getText();
    const MeterTexts texts = {options.text(), installState.text(), mbusAddress.text(), manufacturer.text(),
                              id.text(),      version.text(),      media.text(),       t1.text(),
                              t2.text(),      iek.text(),          key.text()};
    // The slot byte and the 74-byte record make 75 data bytes. With 0x0F and the code that gives
    // the 77 bytes that the five-block length covers.
    uint8_t params[1 + METER_RECORD_SIZE];
    params[0] = slot;
    // The hydrometer conversion box of the statistics page also goes into the record.
    meter_record_build(texts, cnvHydCheck->getCheck() == TRUE, params + 1);

    uint16_t length = 0;
    uint8_t* frame = buildDongleRequest(CMD_SET_METER, params, sizeof(params), METER_SET_ENCRYPTED_LENGTH, &length);
    if (!frame)
        return;
    pendingRequest = static_cast<uint8_t>(PENDING_METER1_SET + slot);
    COMwrite(frame, length);
}

// After an OK, fills the page with erase values and sends them through set_meter_data; a cancel
// only logs. Manufacturer 0xffff: and media 0xff:Reserved keep the 0x prefix, so the prefix checks
// pass. The page is overwritten before the board check, so with no board selected it shows the
// erase values and nothing is sent.
void Quarnel::del_meter_data(uint8_t slot)
{
    if (slot >= METER_SLOTS)
        return;
    const FXuint answer = FXMessageBox::question(this, MBOX_OK_CANCEL, app_title, "%s",
                                                 "Warning: Pressing OK removes the meter data in the dongle");
    if (answer != MBOX_CLICKED_OK) {
        writeToRS232IN("Delete meter settings canceled\n");
        return;
    }
    meterManufacturer[slot]->setText("0xffff:", false);
    meterIdNo[slot]->setText("ffffffff", false);
    meterVersion[slot]->setText("ff", false);
    meterMedia[slot]->setText("0xff:Reserved", false);
    meterOptionsHex[slot]->setText("00", false);
    // Byte 00 unchecks all eight boxes, matching the options text.
    for (int b = 0; b < 8; b++)
        meterOptionCheck[b][slot]->setCheck(option_bit_checked(0x00, b), false);
    meterInstallState[slot]->setText(FXStringVal(INSTALL_STATE_INSTALLATION), false);
    meterMbusAddress[slot]->setText("0", false);
    meterT1Period[slot]->setText("900", false);
    meterT2Fraction[slot]->setText("4", false);
    meterIek[slot]->setText(KEY_ERASED_TEXT, false);
    meterKey[slot]->setText(KEY_ERASED_TEXT, false);
    set_meter_data(slot);
}

// One handler per button: page n drives slot n - 1.
#define METER_SLOT_HANDLER(n, op, call)                                                                      \
    long Quarnel::onCmdMeter##n##op(FXObject*, FXSelector, void*)                                              \
    {                                                                                                          \
        call(n - 1);                                                                                           \
        return 1;                                                                                              \
    }
// Each page number gets Get, Set and Del handlers; onCmdMeter3Del, for example, calls
// del_meter_data(2).
#define METER_SLOT_HANDLERS(n)                                                                               \
    METER_SLOT_HANDLER(n, Get, get_meter_data)                                                                 \
    METER_SLOT_HANDLER(n, Set, set_meter_data)                                                                 \
    METER_SLOT_HANDLER(n, Del, del_meter_data)

METER_SLOT_HANDLERS(1)
METER_SLOT_HANDLERS(2)
METER_SLOT_HANDLERS(3)
METER_SLOT_HANDLERS(4)

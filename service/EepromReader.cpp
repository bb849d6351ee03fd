// The "EEPROM" page's buttons: ask the Dongle for one 128-byte page, and
// empty the dump the answers are appended to (handleEEPROM).
#include "MeterRecord.h"
#include "Quarnel.h"

#define EEPROM_PAGE_SIZE 128
#define EEPROM_REQUEST_ENCRYPTED 16 // 0x0F, the code, the address and twelve fillers

long Quarnel::onCmdEEPROMGet(FXObject*, FXSelector, void*)
{
    if (!chk_board_selected())
        return 1;
    // Any page number is taken modulo 256: 300 reads page 44, -1 page 255.
    const uint8_t page = static_cast<uint8_t>(record_decimal(eepromPageField->getText().text()));
    const uint16_t address = static_cast<uint16_t>(page * EEPROM_PAGE_SIZE);
    const uint8_t params[2] = {static_cast<uint8_t>(address & 0xFF), static_cast<uint8_t>(address >> 8)};
    // The dump is not emptied: the page is appended when it arrives.
    sendDongleRequest(CMD_READ_EEPROM, params, sizeof params, EEPROM_REQUEST_ENCRYPTED, PENDING_EEPROM);
    return 1;
}

long Quarnel::onCmdEEPROMClear(FXObject*, FXSelector, void*)
{
    eepromText->setText(FXString());
    return 1;
}

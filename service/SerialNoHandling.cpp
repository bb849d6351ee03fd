// Hardware and serial numbers of the radio modules and of the Dongle, and the
// Dongle's version text. The radio commands come in two forms: "Serial" to
// the Dongle itself, always plain; "Radio" naming the meter slot of the
// "Address " field, encrypted like every other request to the Dongle.
#include <cstdio>
#include <cstring>

#include "Quarnel.h"

// Encrypted sizes: one block for the gets, two for the sets.
#define SN_GET_ENCRYPTED 16
#define SN_SET_ENCRYPTED 32

int Quarnel::radioSlotOrWarn()
{
    // Compared as texts: "1" and "01" name different slots here.
    const FXString wanted = txAddressField->getText();
    for (int k = 0; k < METER_SLOTS; k++)
        if (meterMbusAddress[k]->getText() == wanted)
            return k;
    errorBox("Warning Meter Not found");
    return -1;
}

bool Quarnel::serialNumbersOrWarn(FXTextField* hardware, FXTextField* serial, uint8_t* numbers)
{
    const FXString hw = hardware->getText();
    const FXString sn = serial->getText();
    if (hw.length() != SERIAL_NUMBER_SIZE || sn.length() != SERIAL_NUMBER_SIZE) {
        errorBox("Wrong length: HW no=%u Serial No=%u\nHW no and serial no MUST both be 8 digit!",
                 static_cast<unsigned>(hw.length()), static_cast<unsigned>(sn.length()));
        return false;
    }
    std::memcpy(numbers, hw.text(), SERIAL_NUMBER_SIZE);
    std::memcpy(numbers + SERIAL_NUMBER_SIZE, sn.text(), SERIAL_NUMBER_SIZE);
    return true;
}

long Quarnel::onCmdGetRadioSerNo_direct(FXObject*, FXSelector, void*)
{
    writeToRS232IN("--- Get Radio S/N, RS232 ---\n");
    sendDongleRequest(CMD_GET_RADIO_SN, nullptr, 0, 0, PENDING_NONE);
    return 1;
}

long Quarnel::onCmdSetRadioSerNo_direct(FXObject*, FXSelector, void*)
{
    uint8_t numbers[2 * SERIAL_NUMBER_SIZE];
    if (!serialNumbersOrWarn(radioHardwareField, radioSerialField, numbers))
        return 1;
    writeToRS232IN("--- Set Radio S/N, RS232 ---\n");
    sendDongleRequest(CMD_SET_RADIO_SN, numbers, sizeof(numbers), 0, PENDING_NONE);
    return 1;
}

long Quarnel::onCmdGetRadioSerialNo(FXObject*, FXSelector, void*)
{
    writeToRS232IN("--- Get Radio S/N ---\n");
    const int slot = radioSlotOrWarn();
    if (slot < 0)
        return 1;
    const uint8_t params[1] = {static_cast<uint8_t>(slot)};
    sendDongleRequest(CMD_GET_RADIO_SN, params, sizeof(params), SN_GET_ENCRYPTED, PENDING_NONE);
    return 1;
}

long Quarnel::onCmdSetRadioSerialNo(FXObject*, FXSelector, void*)
{
    const int slot = radioSlotOrWarn();
    if (slot < 0)
        return 1;
    uint8_t params[1 + 2 * SERIAL_NUMBER_SIZE] = {static_cast<uint8_t>(slot)};
    if (!serialNumbersOrWarn(radioHardwareField, radioSerialField, params + 1))
        return 1;
    // The same trace line as the get: the set has none of its own.
    writeToRS232IN("--- Get Radio S/N ---\n");
    sendDongleRequest(CMD_SET_RADIO_SN, params, sizeof(params), SN_SET_ENCRYPTED, PENDING_NONE);
    return 1;
}

long Quarnel::onCmdGetDongleSerialNo(FXObject*, FXSelector, void*)
{
    if (!chk_board_selected())
        return 1;
    writeToRS232IN("--- Get Dongle HW no and Serial no ---\n");
    uint16_t length = 0;
    uint8_t* frame = buildDongleRequest(CMD_DONGLE_SW, nullptr, 0, SN_GET_ENCRYPTED, &length);
    if (!frame)
        return 1;
    pendingRequest = PENDING_DONGLE_VER;
    dongleVersionField->setText("");
    COMwrite(frame, length);
    return 1;
}

long Quarnel::onCmdSetDongleSerialNo(FXObject*, FXSelector, void*)
{
    uint8_t numbers[2 * SERIAL_NUMBER_SIZE];
    if (!serialNumbersOrWarn(dongleHardwareField, dongleSerialField, numbers))
        return 1;
    writeToRS232IN("--- Set Dongle HW no and Serial no ---\n");
    sendDongleRequest(CMD_SET_DONGLE_SN, numbers, sizeof(numbers), SN_SET_ENCRYPTED, PENDING_NONE);
    return 1;
}

void Quarnel::handleDongleVer(uint8_t* text, unsigned held)
{
    // Bytes the frame does not reach end the text as a zero byte would.
    char version[VERSION_TEXT_SIZE + 1] = {};
    std::memcpy(version, text, held < VERSION_TEXT_SIZE ? held : VERSION_TEXT_SIZE);
    char shown[VERSION_TEXT_SIZE + 8];
    std::snprintf(shown, sizeof(shown), "%.3s-%.1s.%.2s-%.1s-%.8s-%.8s", version, version + 3, version + 4,
                  version + 6, version + 7, version + 15);
    dongleVersionField->setText(shown);
}

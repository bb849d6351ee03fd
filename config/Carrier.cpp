// The Dongle's radio carrier test, switched on and off from the "Tx cmds"
// page. Nothing is awaited: whether the carrier is on is not tracked.
#include "Quarnel.h"

// Two blocks in mode 4: 0x0F, the code and thirty fillers.
#define CARRIER_ENCRYPTED_SIZE 32

long Quarnel::onCmdSetCarrier(FXObject*, FXSelector, void*)
{
    writeToRS232IN("--- Set Carrier ---\n");
    sendDongleRequest(CMD_CARRIER_ON, nullptr, 0, CARRIER_ENCRYPTED_SIZE, PENDING_NONE);
    return 1;
}

long Quarnel::onCmdClrCarrier(FXObject*, FXSelector, void*)
{
    writeToRS232IN("--- Clr Carrier ---\n");
    sendDongleRequest(CMD_CARRIER_OFF, nullptr, 0, CARRIER_ENCRYPTED_SIZE, PENDING_NONE);
    return 1;
}

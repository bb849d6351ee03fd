// Statistics table (placeholder).
#include "Quarnel.h"

// Placeholder: replaced by the real code.

void Quarnel::transfer_meter_data(char) {}

long Quarnel::onCmdStats(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdCnvHydrometer(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdTransfer0(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdTransfer1(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdTransfer2(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdTransfer3(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdTransfer4(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdTransfer5(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdTransfer6(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdTransfer7(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdTransfer8(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdTransfer9(FXObject*, FXSelector, void*)
{
    return 1;
}

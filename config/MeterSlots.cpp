// Meter slots (placeholder).
#include "Quarnel.h"

// Placeholder: replaced by the real code.

void Quarnel::get_meter_data(uint8_t) {}
void Quarnel::set_meter_data(uint8_t) {}
void Quarnel::del_meter_data(uint8_t) {}

long Quarnel::onCmdMeter1Get(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdMeter2Get(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdMeter3Get(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdMeter4Get(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdMeter1Set(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdMeter2Set(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdMeter3Set(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdMeter4Set(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdMeter1Del(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdMeter2Del(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdMeter3Del(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdMeter4Del(FXObject*, FXSelector, void*)
{
    return 1;
}

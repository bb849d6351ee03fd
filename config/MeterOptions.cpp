// Meter options (placeholder).
#include "Quarnel.h"

// Placeholder: replaced by the real code.

void Quarnel::set_option(uint8_t) {}
void Quarnel::set_option_from_chkbox(uint8_t, uint8_t) {}

long Quarnel::onCmdMOption1(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdMOption2(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdMOption3(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdMOption4(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption0Meter1(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption0Meter2(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption0Meter3(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption0Meter4(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption1Meter1(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption1Meter2(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption1Meter3(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption1Meter4(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption2Meter1(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption2Meter2(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption2Meter3(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption2Meter4(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption3Meter1(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption3Meter2(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption3Meter3(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption3Meter4(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption4Meter1(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption4Meter2(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption4Meter3(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption4Meter4(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption5Meter1(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption5Meter2(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption5Meter3(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption5Meter4(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption6Meter1(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption6Meter2(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption6Meter3(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption6Meter4(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption7Meter1(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption7Meter2(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption7Meter3(FXObject*, FXSelector, void*)
{
    return 1;
}

long Quarnel::onCmdChkBoxOption7Meter4(FXObject*, FXSelector, void*)
{
    return 1;
}

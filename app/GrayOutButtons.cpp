// Control enabling: the buttons that belong to one application, or to the
// telegram log, follow the state at every idle moment instead of being
// switched by each handler that changes it.
#include "Quarnel.h"

static long enable_when(FXObject* sender, bool enabled)
{
    if (sender && sender->isMemberOf(FXMETACLASS(FXWindow))) {
        FXWindow* window = static_cast<FXWindow*>(sender);
        if (enabled)
            window->enable();
        else
            window->disable();
    }
    return 1;
}

long Quarnel::onUpdConnect(FXObject* sender, FXSelector, void*)
{
    return enable_when(sender, wiredMode == 1);
}

long Quarnel::onUpdDisconnect(FXObject* sender, FXSelector, void*)
{
    return enable_when(sender, wiredMode == 1);
}

long Quarnel::onUpdComSearch(FXObject* sender, FXSelector, void*)
{
    return enable_when(sender, wiredMode == 1);
}

long Quarnel::onUpdFind(FXObject* sender, FXSelector, void*)
{
    return enable_when(sender, wiredMode == 0);
}

long Quarnel::onUpdSelect(FXObject* sender, FXSelector, void*)
{
    return enable_when(sender, wiredMode == 0);
}

long Quarnel::onUpdClear(FXObject* sender, FXSelector, void*)
{
    return enable_when(sender, wiredMode == 0);
}

long Quarnel::onUpdSendAEStoUSB(FXObject* sender, FXSelector, void*)
{
    return enable_when(sender, wiredMode == 0);
}

long Quarnel::onUpdLogStart(FXObject* sender, FXSelector, void*)
{
    return enable_when(sender, wiredMode == 0 && loggingActive == 0);
}

long Quarnel::onUpdLogStop(FXObject* sender, FXSelector, void*)
{
    return enable_when(sender, wiredMode == 0 && loggingActive == 1);
}

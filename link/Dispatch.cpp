// Dispatch of received long frames to the answer decoders.
#include "Quarnel.h"

int Quarnel::handleReceivedMBUSmessage()
{
    return 1;
}

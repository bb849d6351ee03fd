#include "Quarnel.h"

// A lone acknowledge while the auto test runs.
void Quarnel::atst_ack_0xe5()
{
}

// Answer decoders (placeholder).
#include "Quarnel.h"

void Quarnel::handleBus(uint8_t*) {}
void Quarnel::handleMeter(uint8_t*, uint8_t) {}
void Quarnel::handleStats(uint8_t*) {}
void Quarnel::handleEEPROM(uint8_t*) {}

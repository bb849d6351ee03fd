// Answers of the simulated Dongle as the tests compare them.
#pragma once
#include "Bytes.h"
#include "SimFaults.h"

// An answer as it goes on the wire, its parts joined.
Bytes joined(const sim::WirePlan& plan);

/*
 * Concatenates the bytes of a wire plan's parts in their order.
 */
#include "SimAnswers.h"

Bytes joined(const sim::WirePlan& plan)
{
    Bytes all;
    for (const sim::WirePart& part : plan)
        all.insert(all.end(), part.bytes.begin(), part.bytes.end());
    return all;
}

/*
 * Sizes the route table and switches single bits in it, ignoring ports outside the current size.
 */
#include "Device/Streaming/Midi/SpyRouteMatrix.h"

bool SpyRouteMatrix::Initialize(uint64_t rows, uint64_t columns)
{
    // A refused size leaves the previous matrix untouched.
    if (rows > kMaxPorts || columns > kMaxPorts)
        return false;
    Rows = Columns = 0;
    if (rows && columns) {
        Rows = rows;
        Columns = columns;
        for (uint64_t r = 0; r < rows; ++r)
            Masks[r] = 0;
    }
    return true;
}

void SpyRouteMatrix::SetRoute(uint64_t renderPort, uint64_t capturePort, bool on)
{
    if (renderPort >= Rows || capturePort >= Columns)
        return;
    // capturePort is below Columns, hence at most 31, which keeps the shift within 32 bits.
    const uint32_t bit = uint32_t{1} << capturePort;
    Masks[renderPort] = on ? (Masks[renderPort] | bit) : (Masks[renderPort] & ~bit);
}

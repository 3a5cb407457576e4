/*
 * Range tests precede the cast, which is undefined for NaN and out-of-range doubles.
 */
#include "Device/ZIRurivarov/Utilities/Storage/Point.h"

namespace HY {

int32_t RoundToInt32(double value) noexcept
{
    if (!(value >= -2147483648.0))
        return INT32_MIN;
    if (value > 2147483647.0)
        return INT32_MAX;
    // The cast truncates: -2.5 becomes -3.0, then -3.
    return static_cast<int32_t>(value < 0 ? value - 0.5 : value + 0.5);
}

} // namespace HY

#include "Device/ZIRurivarov/Utilities/Storage/Geometry.h"

#include <cmath>

namespace HY {

namespace {
constexpr double kTwoTo52 = 4503599627370496.0;
constexpr double kEpsilon = 1.0 / kTwoTo52;
} // namespace

int32_t RoundToInt32(double value) noexcept
{
    if (!(value >= -2147483648.0))
        return INT32_MIN;
    if (value > 2147483647.0)
        return INT32_MAX;
    return static_cast<int32_t>(value < 0 ? value - 0.5 : value + 0.5);
}

double ToExactDouble(int64_t value) noexcept
{
    if (value > static_cast<int64_t>(kTwoTo52))
        return kTwoTo52;
    if (value < -static_cast<int64_t>(kTwoTo52))
        return -kTwoTo52;
    return static_cast<double>(value);
}

double SnapDown(double value) noexcept
{
    // At and beyond 2^52 every double is whole already, and the nudge below
    // would add a full unit there; a NaN stays what it is.
    if (!(std::fabs(value) < kTwoTo52))
        return value;
    const double nudged = value >= 0 ? value + value * kEpsilon : value - (value * kEpsilon + 1.0);
    return static_cast<double>(static_cast<int64_t>(nudged));
}

RectL ToIntRect(const RectD& rect) noexcept
{
    return {RoundToInt32(rect.x), RoundToInt32(rect.y), RoundToInt32(rect.width), RoundToInt32(rect.height)};
}

RectD ToDoubleRect(const RectL& rect) noexcept
{
    return {ToExactDouble(rect.x), ToExactDouble(rect.y), ToExactDouble(rect.width), ToExactDouble(rect.height)};
}

} // namespace HY

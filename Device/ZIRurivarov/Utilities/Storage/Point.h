// Points of the framework's geometry, and the one rule by which controls and
// windows turn a point of doubles into a point of integers: each coordinate
// rounded half away from zero and clamped to the 32-bit range.
#pragma once

#include <concepts>
#include <cstdint>

namespace HY {

// -2147483648 for anything not at least -2^31 (NaN included), 2147483647 above
// 2^31 - 1, else rounded half away from zero.
int32_t RoundToInt32(double value) noexcept;

template <class T>
struct PointT {
    T x{};
    T y{};

    PointT<int32_t> ToPoint() const noexcept
        requires std::same_as<T, double>
    {
        return {RoundToInt32(x), RoundToInt32(y)};
    }

    friend constexpr bool operator==(const PointT&, const PointT&) = default;
};

using PointD = PointT<double>;

} // namespace HY

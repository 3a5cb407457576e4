// The framework's geometry values: points, sizes and rectangles (origin and
// size) of 32-bit integers, floats and doubles, and the conversions between
// them. Layout computes in doubles and floats while windows, regions and
// bitmaps need whole pixels, so these conversions decide where every control
// and every drawn rectangle lands: fractions round half away from zero and
// values outside the 32-bit range are clamped.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

namespace HY {

// -2147483648 for anything not at least -2^31 (NaN included), 2147483647 above
// 2^31 - 1, else rounded half away from zero. Every conversion of a
// fractional coordinate to an integer one goes through this.
int32_t RoundToInt32(double value) noexcept;

// An integer as a double, clamped to +-2^52, inside which every integer is
// exact; 32-bit values pass unchanged.
double ToExactDouble(int64_t value) noexcept;

// The floor of a coordinate, except that a non-negative value within a
// relative 2^-52 below a whole number counts as that number: the error of a
// sum of edges must not move a rectangle one pixel left or up.
double SnapDown(double value) noexcept;

template <class T>
concept GeometryFraction = std::same_as<T, float> || std::same_as<T, double>;

template <class T>
struct PointT {
    T x{};
    T y{};

    // Each coordinate by RoundToInt32; a float is widened to double first.
    PointT<int32_t> Round() const noexcept
        requires GeometryFraction<T>
    {
        return {RoundToInt32(x), RoundToInt32(y)};
    }
    // The name the controls use for a point of doubles.
    PointT<int32_t> ToPoint() const noexcept
        requires std::same_as<T, double>
    {
        return Round();
    }

    // Moves an integer point by a point of doubles rounded to whole pixels.
    PointT& OffsetBy(const PointT<double>& offset) noexcept
        requires std::same_as<T, int32_t>
    {
        const PointT<int32_t> whole = offset.ToPoint();
        x += whole.x;
        y += whole.y;
        return *this;
    }

    friend constexpr bool operator==(const PointT&, const PointT&) = default;
};

template <class T>
struct SizeT {
    T width{};
    T height{};

    friend constexpr bool operator==(const SizeT&, const SizeT&) = default;
};

// Origin and size. Width and height may be negative in a rectangle of doubles
// until Floor normalises it.
template <class T>
struct RectT {
    T x{};
    T y{};
    T width{};
    T height{};

    SizeT<int32_t> GetSize() const noexcept
        requires std::same_as<T, int32_t>
    {
        return {RoundToInt32(width), RoundToInt32(height)};
    }

    // Snaps the rectangle to whole units in place: a negative width (height)
    // first moves x (y) by it and becomes positive, then all four edges are
    // snapped down (SnapDown) and the size is taken between the snapped
    // edges. Both edges move down, so the rectangle is not grown outward.
    void Floor() noexcept
        requires std::same_as<T, double>
    {
        if (width < 0) {
            x += width;
            width = -width;
        }
        if (height < 0) {
            y += height;
            height = -height;
        }
        const double left = SnapDown(x);
        const double top = SnapDown(y);
        const double right = SnapDown(x + width);
        const double bottom = SnapDown(y + height);
        x = left;
        y = top;
        width = right - left;
        height = bottom - top;
    }
    // The name the application and the control base use for the same snapping.
    void RoundOut() noexcept
        requires std::same_as<T, double>
    {
        Floor();
    }

    friend constexpr bool operator==(const RectT&, const RectT&) = default;
};

using PointD = PointT<double>;
using PointF = PointT<float>;
using PointL = PointT<int32_t>;
using SizeL = SizeT<int32_t>;
using RectL = RectT<int32_t>;
using RectF = RectT<float>;
using RectD = RectT<double>;

// Each field rounded by itself, so the right edge is round(x) + round(width),
// not round(x + width).
RectL ToIntRect(const RectD& rect) noexcept;
// Exact for every integer rectangle.
RectD ToDoubleRect(const RectL& rect) noexcept;

} // namespace HY

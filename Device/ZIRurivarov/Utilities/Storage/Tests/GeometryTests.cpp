#include "Device/ZIRurivarov/Utilities/Storage/Geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using namespace HY;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(Geometry, RoundToInt32RoundsHalfAwayFromZeroAndClamps)
{
    struct Case {
        double in;
        int32_t out;
    };
    const Case cases[] = {
        {0.5, 1},
        {-0.5, -1},
        {2.5, 3},
        {-2.5, -3},
        {-0.4, 0},
        {0.49, 0},
        {2147483647.4, 2147483647},
        {2147483647.0, 2147483647},
        {-2147483648.0, INT32_MIN},
        {-2147483648.4, INT32_MIN},
        {1e10, INT32_MAX},
        {-1e10, INT32_MIN},
        {kNan, INT32_MIN},
        {std::numeric_limits<double>::infinity(), INT32_MAX},
        {-std::numeric_limits<double>::infinity(), INT32_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RoundToInt32(c.in), c.out) << c.in;
}

TEST(Geometry, PointsRoundEachCoordinate)
{
    struct Case {
        PointD in;
        PointL out;
    };
    const Case cases[] = {
        {{2.5, -2.5}, {3, -3}},
        {{0.49, -0.49}, {0, 0}},
        {{3e9, -3e9}, {INT32_MAX, INT32_MIN}},
        {{kNan, 1.5}, {INT32_MIN, 2}},
        {{-0.5, 0.5}, {-1, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.in.ToPoint(), c.out) << c.in.x << ", " << c.in.y;

    // 2^31 as a float is above the largest 32-bit value; -2^31 is the lowest.
    EXPECT_EQ((PointF{2147483648.0f, -2147483648.0f}.Round()), (PointL{INT32_MAX, INT32_MIN}));
    // A float is rounded after widening: 0.5f is exact and rounds away from zero.
    EXPECT_EQ((PointF{0.5f, -1.5f}.Round()), (PointL{1, -2}));

    PointL mouse{10, 20};
    mouse.OffsetBy({2.5, -0.5}).OffsetBy({0.4, 0.0});
    EXPECT_EQ(mouse, (PointL{13, 19}));
}

TEST(Geometry, ToIntRectRoundsFieldsIndependently)
{
    struct Case {
        RectD in;
        RectL out;
    };
    const Case cases[] = {
        {{0.4, 0.4, 0.4, 0.4}, {0, 0, 0, 0}},
        {{0.5, 1.5, 2.5, -2.5}, {1, 2, 3, -3}},
        // round(0.5) + round(0.5) is 2, where round(0.5 + 0.5) would be 1.
        {{0.5, 0.0, 0.5, 0.0}, {1, 0, 1, 0}},
        {{kNan, 1e10, -1e10, 2147483647.4}, {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToIntRect(c.in), c.out) << c.in.x << ", " << c.in.y << ", " << c.in.width << ", " << c.in.height;
}

TEST(Geometry, ToDoubleRectIsExactForEveryIntegerRectangle)
{
    const RectL extremes{INT32_MIN, INT32_MAX, -1, 0};
    EXPECT_EQ(ToDoubleRect(extremes), (RectD{-2147483648.0, 2147483647.0, -1.0, 0.0}));
    EXPECT_EQ(ToIntRect(ToDoubleRect(extremes)), extremes);

    // Wider integers are held to the range in which doubles are exact.
    EXPECT_EQ(ToExactDouble(INT64_MAX), 4503599627370496.0);
    EXPECT_EQ(ToExactDouble(INT64_MIN), -4503599627370496.0);
    EXPECT_EQ(ToExactDouble(4503599627370495), 4503599627370495.0);
}

TEST(Geometry, IntegerRectangleSize)
{
    EXPECT_EQ((RectL{5, 6, 7, -8}.GetSize()), (SizeL{7, -8}));
}

TEST(Geometry, FloorSnapsEdgesDownWithoutGrowing)
{
    struct Case {
        RectD in;
        RectD out;
    };
    const Case cases[] = {
        {{10, 10, -5, -5}, {5, 5, 5, 5}},
        // Within 2^-52 below 1 the left edge counts as 1.
        {{0.99999999999999989, 0, 1, 1}, {1, 0, 1, 1}},
        {{0.5, 0.5, 1.0, 1.0}, {0, 0, 1, 1}},
        {{-0.5, 0, 1, 1}, {-1, 0, 1, 1}},
        // Negative whole numbers stay themselves; negative fractions go down.
        {{-3, -2.25, 3, 1.5}, {-3, -3, 3, 2}},
        {{0.2, 0.2, 0.6, 0.6}, {0, 0, 0, 0}},
        // The right edge 0.7 + 0.3 may come out a rounding error below 1; it
        // snaps to 1 either way.
        {{0.7, 0, 0.3, 0}, {0, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        RectD rect = c.in;
        rect.Floor();
        EXPECT_EQ(rect, c.out) << c.in.x << ", " << c.in.y << ", " << c.in.width << ", " << c.in.height;
        RectD same = c.in;
        same.RoundOut();
        EXPECT_EQ(same, rect);
    }
}

TEST(Geometry, SnapDownKeepsValuesThatAreWholeAlready)
{
    // From 2^52 on every double is whole; the nudge must not add a unit.
    EXPECT_EQ(SnapDown(4503599627370496.0), 4503599627370496.0);
    EXPECT_EQ(SnapDown(1e300), 1e300);
    EXPECT_EQ(SnapDown(-1e300), -1e300);
    EXPECT_TRUE(std::isnan(SnapDown(kNan)));
    EXPECT_EQ(SnapDown(1048576.5), 1048576.0);
    EXPECT_EQ(SnapDown(-1048576.5), -1048577.0);
}

} // namespace

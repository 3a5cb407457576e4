#include "Platform/Gdiplus/Graphics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace Gdiplus {
namespace {

ARGB At(const Bitmap& bitmap, INT x, INT y)
{
    Color color;
    EXPECT_EQ(bitmap.GetPixel(x, y, &color), Ok);
    return color.GetValue();
}

int Channel(ARGB argb, int shift) { return static_cast<int>(argb >> shift & 0xFF); }

// Each channel within tolerance steps.
::testing::AssertionResult Near(ARGB actual, ARGB expected, int tolerance)
{
    for (int shift : {24, 16, 8, 0}) {
        if (std::abs(Channel(actual, shift) - Channel(expected, shift)) > tolerance)
            return ::testing::AssertionFailure() << std::hex << actual << " vs " << expected;
    }
    return ::testing::AssertionSuccess();
}

TEST(GdiplusGraphics, SolidFillsCopyOrBlend)
{
    Bitmap bitmap(6, 6);
    Graphics graphics(&bitmap);
    graphics.Clear(Color(0xFF204060));
    // A straight translucent colour copied in stays exactly itself.
    graphics.SetCompositingMode(CompositingModeSourceCopy);
    SolidBrush faint(Color(0x03C86432));
    ASSERT_EQ(graphics.FillRectangle(&faint, 0, 0, 2, 2), Ok);
    EXPECT_EQ(At(bitmap, 1, 1), 0x03C86432u);
    EXPECT_EQ(At(bitmap, 2, 1), 0xFF204060u);

    // Blending half-transparent white over the opaque colour.
    graphics.SetCompositingMode(CompositingModeSourceOver);
    SolidBrush white(Color(0x80FFFFFF));
    graphics.TranslateTransform(3, 3);
    ASSERT_EQ(graphics.FillRectangle(&white, 0, 0, 3, 3), Ok);
    EXPECT_TRUE(Near(At(bitmap, 3, 3), 0xFF90A0B0, 1));
    EXPECT_EQ(At(bitmap, 2, 2), 0xFF204060u);
    // The faint pixels next to a drawing keep their straight colour although
    // they passed through Cairo's premultiplied copy.
    ASSERT_EQ(graphics.FillRectangle(&white, -1, -3, 1, 1), Ok); // pixel (2, 0)
    EXPECT_EQ(At(bitmap, 1, 0), 0x03C86432u);
}

TEST(GdiplusGraphics, LinearGradientRepeatsAlongItsLine)
{
    Bitmap bitmap(20, 2);
    Graphics graphics(&bitmap);
    LinearGradientBrush brush(Point{0, 0}, Point{10, 0}, Color(0xFFFF0000), Color(0xFF0000FF));
    ASSERT_EQ(brush.GetWrapMode(), WrapModeTile);
    ASSERT_EQ(graphics.FillRectangle(&brush, 0, 0, 20, 2), Ok);
    EXPECT_TRUE(Near(At(bitmap, 0, 0), 0xFFF3000C, 2));   // sampled at x = 0.5
    EXPECT_TRUE(Near(At(bitmap, 5, 1), 0xFF73008C, 2));   // half way
    EXPECT_TRUE(Near(At(bitmap, 10, 0), 0xFFF3000C, 2));  // the next tile begins
    EXPECT_TRUE(Near(At(bitmap, 19, 0), 0xFF0D00F2, 2));

    // Between ends of different alpha the straight channels are blended, as
    // in GDI+: from transparent red to opaque blue, at 5/9 of the way the red
    // is still (1 - 5/9) x 255 = 113 under alpha 142, not lost to the
    // premultiplication.
    Bitmap fade(10, 1);
    Graphics fadeGraphics(&fade);
    fadeGraphics.SetCompositingMode(CompositingModeSourceCopy);
    LinearGradientBrush toBlue(PointF{0.5f, 0}, PointF{9.5f, 0}, Color(0x00FF0000), Color(0xFF0000FF));
    ASSERT_EQ(fadeGraphics.FillRectangle(&toBlue, 0, 0, 10, 1), Ok);
    EXPECT_TRUE(Near(At(fade, 5, 0), 0x8E71008E, 3)) << std::hex << At(fade, 5, 0);

    LinearGradientBrush none(Point{3, 3}, Point{3, 3}, Color(), Color());
    EXPECT_NE(none.GetLastStatus(), Ok);
    EXPECT_NE(graphics.FillRectangle(&none, 0, 0, 1, 1), Ok);
}

TEST(GdiplusGraphics, TextureBrushTilesFromTheOrigin)
{
    Bitmap texture(2, 1);
    texture.SetPixel(0, 0, Color(0xFF000000));
    texture.SetPixel(1, 0, Color(0xFFFFFFFF));
    TextureBrush brush(&texture);
    Bitmap bitmap(5, 1);
    Graphics graphics(&bitmap);
    ASSERT_EQ(graphics.FillRectangle(&brush, 1, 0, 4, 1), Ok);
    EXPECT_EQ(At(bitmap, 0, 0), 0u);
    EXPECT_EQ(At(bitmap, 1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(At(bitmap, 2, 0), 0xFF000000u);
    EXPECT_EQ(At(bitmap, 4, 0), 0xFF000000u);
    TextureBrush outside(&texture, WrapModeTile, Rect{1, 0, 2, 1});
    EXPECT_EQ(outside.GetLastStatus(), InvalidParameter);
}

TEST(GdiplusGraphics, UnscaledImagesCopyExactly)
{
    Bitmap image(3, 2);
    for (INT i = 0; i < 6; ++i)
        image.SetPixel(i % 3, i / 3, Color(0xFF000000 | (i * 40) << 8));
    Bitmap bitmap(6, 4);
    Graphics graphics(&bitmap);
    graphics.SetInterpolationMode(InterpolationModeHighQualityBicubic);
    graphics.SetPixelOffsetMode(PixelOffsetModeNone);
    ASSERT_EQ(graphics.DrawImage(&image, 2, 1), Ok);
    for (INT i = 0; i < 6; ++i)
        EXPECT_EQ(At(bitmap, 2 + i % 3, 1 + i / 3), At(image, i % 3, i / 3));
    EXPECT_EQ(At(bitmap, 1, 1), 0u);
    EXPECT_EQ(At(bitmap, 5, 1), 0u);

    // The cached snapshot draws the same and ignores later changes.
    CachedBitmap cached(&image, &graphics);
    image.SetPixel(0, 0, Color(0xFFFFFFFF));
    Bitmap other(6, 4);
    Graphics otherGraphics(&other);
    otherGraphics.TranslateTransform(1.4f, 0.0f); // whole pixels only: 1
    ASSERT_EQ(otherGraphics.DrawCachedBitmap(&cached, 1, 1), Ok);
    for (INT i = 0; i < 6; ++i)
        EXPECT_EQ(At(other, 2 + i % 3, 1 + i / 3), At(bitmap, 2 + i % 3, 1 + i / 3));
}

TEST(GdiplusGraphics, CachedBitmapsDrawFadedByAnOpacity)
{
    Bitmap image(2, 1);
    image.SetPixel(0, 0, Color(0xFFFFFFFF));
    image.SetPixel(1, 0, Color(0x80FF0000));
    const struct {
        float opacity;
        Status status;
        ARGB white, red; // over opaque black and over transparency
    } cases[] = {
        {1.0f, Ok, 0xFFFFFFFF, 0x80FF0000},  {0.5f, Ok, 0xFF808080, 0x40FF0000},
        {0.25f, Ok, 0xFF404040, 0x20FF0000}, {0.0f, Ok, 0xFF000000, 0x00000000},
        {2.0f, Ok, 0xFFFFFFFF, 0x80FF0000},  {-1.0f, Ok, 0xFF000000, 0x00000000},
        {std::nanf(""), InvalidParameter, 0xFF000000, 0x00000000},
    };
    for (const auto& c : cases) {
        Bitmap target(2, 1);
        target.SetPixel(0, 0, Color(0xFF000000));
        Graphics graphics(&target);
        CachedBitmap cached(&image, &graphics);
        EXPECT_EQ(graphics.DrawCachedBitmap(&cached, 0, 0, c.opacity), c.status) << c.opacity;
        EXPECT_TRUE(Near(At(target, 0, 0), c.white, 1)) << c.opacity;
        // Straight red keeps its channel however faint; a step of alpha for the rounding.
        EXPECT_TRUE(Near(At(target, 1, 0), c.red, c.red == 0 ? 0 : 1)) << c.opacity;
    }
}

TEST(GdiplusGraphics, PixelOffsetModeMovesTheSamplingGrid)
{
    // Black and white, stretched to four pixels with bilinear filtering.
    Bitmap image(2, 1);
    image.SetPixel(0, 0, Color(0xFF000000));
    image.SetPixel(1, 0, Color(0xFFFFFFFF));
    struct Case {
        PixelOffsetMode mode;
        int expected[4]; // grey levels
    } cases[] = {
        // Centres on whole coordinates: samples at 0, 0.5, 1 and 1.5.
        {PixelOffsetModeNone, {0, 128, 255, 255}},
        // Centres on halves: samples at -0.25, 0.25, 0.75 and 1.25.
        {PixelOffsetModeHalf, {0, 64, 191, 255}},
    };
    for (const Case& c : cases) {
        Bitmap bitmap(4, 1);
        Graphics graphics(&bitmap);
        graphics.SetInterpolationMode(InterpolationModeBilinear);
        graphics.SetPixelOffsetMode(c.mode);
        ASSERT_EQ(graphics.DrawImage(&image, Rect{0, 0, 4, 1}, 0, 0, 2, 1, UnitPixel), Ok);
        for (INT x = 0; x < 4; ++x)
            EXPECT_NEAR(Channel(At(bitmap, x, 0), 8), c.expected[x], 2) << c.mode << " x " << x;
    }
}

TEST(GdiplusGraphics, InterpolationModeDecidesHowAShrunkImageLooks)
{
    // A one-pixel checkerboard halved: nearest neighbour picks one colour,
    // the high-quality filters average to grey.
    Bitmap image(8, 8);
    for (INT y = 0; y < 8; ++y)
        for (INT x = 0; x < 8; ++x)
            image.SetPixel(x, y, Color((x + y) % 2 ? 0xFFFFFFFF : 0xFF000000));
    struct Case {
        InterpolationMode mode;
        bool grey;
    } cases[] = {{InterpolationModeNearestNeighbor, false}, {InterpolationModeHighQualityBicubic, true},
                 {InterpolationModeHighQualityBilinear, true}};
    for (const Case& c : cases) {
        Bitmap bitmap(4, 4);
        Graphics graphics(&bitmap);
        graphics.SetInterpolationMode(c.mode);
        graphics.SetPixelOffsetMode(PixelOffsetModeHighQuality);
        ASSERT_EQ(graphics.DrawImage(&image, Rect{0, 0, 4, 4}, 0, 0, 8, 8, UnitPixel), Ok);
        const int level = Channel(At(bitmap, 1, 1), 16);
        if (c.grey)
            EXPECT_NEAR(level, 128, 24) << c.mode;
        else
            EXPECT_TRUE(level == 0 || level == 255) << level;
    }
}

TEST(GdiplusGraphics, RefusesWhatCannotBeDrawn)
{
    Bitmap bitmap(4, 4);
    Graphics graphics(&bitmap);
    SolidBrush brush(Color(0xFFFFFFFF));
    BitmapData data;
    ASSERT_EQ(bitmap.LockBits(nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok);
    EXPECT_EQ(graphics.FillRectangle(&brush, 0, 0, 2, 2), WrongState);
    bitmap.UnlockBits(&data);
    EXPECT_EQ(graphics.FillRectangle(nullptr, 0, 0, 2, 2), InvalidParameter);
    EXPECT_EQ(graphics.DrawImage(&bitmap, 0, 0), InvalidParameter); // into itself
    EXPECT_EQ(graphics.SetInterpolationMode(static_cast<InterpolationMode>(9)), InvalidParameter);
    // Wholly outside the target: nothing to do, nothing touched.
    EXPECT_EQ(graphics.FillRectangle(&brush, 100, 100, 5, 5), Ok);
    EXPECT_EQ(At(bitmap, 3, 3), 0u);
    Graphics none(nullptr);
    EXPECT_EQ(none.GetLastStatus(), InvalidParameter);
}

} // namespace
} // namespace Gdiplus

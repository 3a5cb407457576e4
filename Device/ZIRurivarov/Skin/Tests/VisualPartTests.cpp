/*
 * Checks how a visual part turns a point of a target area into a colour, and what it sends to a
 * renderer when drawn. The parts are built directly from a bitmap or a colorizer, without
 * descriptors or a pool. The test bitmaps hold their own coordinates in each pixel, so the colour
 * that comes back names the source pixel that was sampled. Drawing goes to a renderer that writes
 * down its calls as text, which is then compared.
 */
#include "Device/ZIRurivarov/Skin/VisualPart.h"

#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"

namespace HY {
namespace {

// Opaque pixels that name their own coordinates: 0xFF00xxyy.
uint32_t At(int32_t x, int32_t y) { return 0xFF000000u | (static_cast<uint32_t>(x) << 8) | static_cast<uint32_t>(y); }

// The rows are written as 32-bit pixels. Width and height must not exceed 256, as each coordinate
// has one byte in the pixel value.
RCPtr<LBitmap> Pattern(int32_t width, int32_t height)
{
    RCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap({width, height}, RGBAColor{});
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            bitmap->GetGdiplusBitmap()->Row(y)[x] = At(x, y);
    return bitmap;
}

// The size is left empty because a part with a bitmap takes its size from that.
RCPtr<LVisualPart> PatternPart(int32_t width, int32_t height, int32_t resize)
{
    return RCPtr<LVisualPart>(new LVisualPart(u"P", Pattern(width, height), resize, nullptr, {}, 1.0f, nullptr));
}

// Without a bitmap the size has to be given. The modifier scales the colour's alpha.
RCPtr<LVisualPart> ColourPart(RGBAColor color, SizeL size, int32_t resize, float alphaModifier = 1.0f)
{
    RCPtr<LColorizer> c = LColorizer::CreateUnnamed(color, kColorizerSolid, {}, 0, 0, 0, 0);
    return RCPtr<LVisualPart>(new LVisualPart(u"C", nullptr, resize, c, size, alphaModifier, nullptr));
}

TEST(VisualPartTest, ColourAtIntegerPointIsTransparentOutsideThePart)
{
    RCPtr<LVisualPart> part = PatternPart(4, 3, kResizeStretch);
    EXPECT_EQ(At(3, 2), part->GetColorAtPoint(PointL{3, 2}));
    // One point just beyond each edge of the 4 by 3 part: valid positions are 0 to 3 across and 0
    // to 2 down.
    for (const PointL p : {PointL{4, 0}, PointL{-1, 0}, PointL{0, 3}, PointL{0, -1}})
        EXPECT_EQ(kTransparentColor, part->GetColorAtPoint(p)) << p.x << "," << p.y;
    // Half of full alpha is 127.5, which is rounded up to 128, or 0x80.
    EXPECT_EQ(0x80FF0000u, ColourPart({1, 0, 0, 1}, {5, 5}, kResizeStretch, 0.5f)->GetColorAtPoint(PointL{1, 1}));
}

// The point is given in the coordinates of the area the part is shown in, while the expected value
// names a pixel of the part.
struct ColourCase {
    const char* what;
    SizeL partSize;
    int32_t resize;
    PointF point;
    PointF area;
    uint32_t expected;
};

TEST(VisualPartTest, ColourAtPointOfAnAreaByResizeType)
{
    // Stretching scales and cuts off: 4 pixels shown on 8 turn (5, 6) into (2.5, 3), hence pixel
    // (2, 3). Fitting 4 by 2 into 8 by 8 gives a picture 8 by 4 with bands of 2, so (2, 4) becomes
    // (2, 2) and then (1, 1).
    const ColourCase cases[] = {
        {"same size uses rounded point", {4, 4}, kResizeStretch, {1.6f, 2.4f}, {4, 4}, At(2, 2)},
        {"outside the area", {4, 4}, kResizeStretch, {8, 1}, {8, 8}, kTransparentColor},
        {"stretch enlarged", {4, 4}, kResizeStretch, {5, 6}, {8, 8}, At(2, 3)},
        {"stretch shrunk by 2", {20, 10}, kResizeStretch, {3, 3}, {10, 10}, At(6, 3)},
        {"stretch shrunk by 4", {16, 16}, kResizeStretch, {1, 2}, {4, 4}, At(4, 8)},
        {"tile", {4, 4}, kResizeTile, {5, 6}, {10, 10}, At(1, 2)},
        {"tile rounds half up", {4, 4}, kResizeTile, {4.5f, 0.2f}, {10, 10}, At(1, 0)},
        {"center inside", {4, 4}, kResizeCenter, {3, 4}, {10, 10}, At(0, 1)},
        {"center margin", {4, 4}, kResizeCenter, {1, 1}, {10, 10}, kTransparentColor},
        {"center far margin", {4, 4}, kResizeCenter, {8, 5}, {10, 10}, kTransparentColor},
        {"fit same aspect is stretch", {4, 4}, kResizeFit, {5, 6}, {8, 8}, At(2, 3)},
        {"fit enlarged, bands above and below", {4, 2}, kResizeFit, {2, 4}, {8, 8}, At(1, 1)},
        {"fit shrunk", {8, 4}, kResizeFit, {1, 2}, {4, 4}, At(2, 2)},
    };
    for (const ColourCase& c : cases) {
        // Tiling takes the remainder, so (5, 6) is pixel (1, 2) of a 4 by 4 part. Centring in 10
        // by 10 leaves a margin of 3: (3, 4) is pixel (0, 1), and 8 lies past the last column at
        // 6.
        RCPtr<LVisualPart> part = PatternPart(c.partSize.width, c.partSize.height, c.resize);
        EXPECT_EQ(c.expected, part->GetColorAtPoint(c.point, c.area)) << c.what;
    }
}

TEST(VisualPartTest, ShrunkStretchTakesFirstOpaquePixelOfTheBlockColumnByColumn)
{
    RCPtr<LBitmap> bitmap = Pattern(20, 10);
    // Point (3, 3) covers the columns 6 and 7 of row 3, since the width is halved and the height
    // kept. With alpha 0 in column 6 the answer moves on to column 7.
    bitmap->GetGdiplusBitmap()->Row(3)[6] = 0x00123456; // transparent
    RCPtr<LVisualPart> part(new LVisualPart(u"P", bitmap, kResizeStretch, nullptr, {}, 1.0f, nullptr));
    EXPECT_EQ(At(7, 3), part->GetColorAtPoint(PointF{3, 3}, PointF{10, 10}));
    // A 2x2 block, all transparent: the last pixel looked up.
    RCPtr<LBitmap> clear = LBitmap::CreateFilledBitmap({8, 8}, RGBAColor{0, 0, 1, 0});
    RCPtr<LVisualPart> empty(new LVisualPart(u"E", clear, kResizeStretch, nullptr, {}, 1.0f, nullptr));
    // The pixel's own value comes back, with its blue still set under an alpha of 0.
    EXPECT_EQ(0x000000FFu, empty->GetColorAtPoint(PointF{1, 1}, PointF{4, 4}));
}

TEST(VisualPartTest, PartWithoutPixelsAnswersTransparentForEveryResizeType)
{
    for (const int32_t resize : {kResizeStretch, kResizeTile, kResizeCenter, kResizeFit}) {
        // One empty dimension is enough to leave nothing to scale or repeat, so the answer must
        // come before any division by the size.
        for (const SizeL size : {SizeL{0, 0}, SizeL{0, 5}, SizeL{5, 0}}) {
            RCPtr<LVisualPart> part = ColourPart({1, 0, 0, 1}, size, resize);
            EXPECT_EQ(kTransparentColor, part->GetColorAtPoint(PointF{2, 3}, PointF{10, 10})) << resize;
        }
    }
}

TEST(VisualPartTest, SamplingWithoutPixelsOrColourIsAnError)
{
    // The size is valid, so the point lies inside the part and the missing source of colour is
    // reached. That is an error, unlike a part of zero size.
    RCPtr<LVisualPart> bare(new LVisualPart(u"B", nullptr, kResizeStretch, nullptr, {4, 4}, 1.0f, nullptr));
    EXPECT_THROW(bare->GetColorAtPoint(PointL{1, 1}), std::runtime_error);
    Testing::RecordingRenderer renderer;
    EXPECT_THROW(bare->Draw(renderer, {4, 4}), std::runtime_error);
    // 7 is none of the known resize types.
    RCPtr<LVisualPart> odd(new LVisualPart(u"O", Pattern(4, 4), 7, nullptr, {}, 1.0f, nullptr));
    EXPECT_THROW(odd->GetColorAtPoint(PointF{1, 1}, PointF{8, 8}), std::runtime_error);
}

TEST(VisualPartTest, DrawFillsColourOrDrawsTheBitmap)
{
    struct Case {
        const char* what;
        RCPtr<LVisualPart> part;
        PointF area;
        std::vector<std::string> expected;
    };
    // Areas are rounded, 20.4 by 7.5 to 20 by 8. Centring 10 in 15 leaves 2.5, used as 2, and 10
    // in 5 gives -2.5, used as -2. The log writes alpha last, so half-transparent red is ff000080.
    // With no alpha nothing is drawn, yet the call succeeds.
    const Case cases[] = {
        {"colour", ColourPart({1, 0, 0, 1}, {10, 10}, kResizeStretch), {20.4f, 7.5f}, {"blend 0,0,20,8 #ff0000ff"}},
        {"half alpha", ColourPart({1, 0, 0, 1}, {10, 10}, kResizeTile, 0.5f), {4, 4}, {"blend 0,0,4,4 #ff000080"}},
        {"no alpha", ColourPart({1, 0, 0, 0.5f}, {10, 10}, kResizeStretch, 0.0f), {4, 4}, {}},
        {"centred", ColourPart({0, 0, 1, 1}, {10, 10}, kResizeCenter), {15, 15}, {"blend 2,2,10,10 #0000ffff"}},
        {"centred larger", ColourPart({0, 0, 1, 1}, {10, 10}, kResizeCenter), {5, 5}, {"blend -2,-2,10,10 #0000ffff"}},
        {"bitmap", PatternPart(4, 4, kResizeTile), {9, 9}, {"bitmap set 0,0,9,9 resize=1"}},
    };
    for (const Case& c : cases) {
        Testing::RecordingRenderer renderer;
        EXPECT_EQ(S_OK, c.part->Draw(renderer, c.area));
        // Stops the test before the loop below could read past the end of a shorter log.
        ASSERT_EQ(c.expected.size(), renderer.log.size()) << c.what;
        // Each log entry has to begin with the expected text; anything after it is accepted.
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(0u, renderer.log[i].rfind(c.expected[i], 0)) << c.what << ": " << renderer.log[i];
    }
}

} // namespace
} // namespace HY

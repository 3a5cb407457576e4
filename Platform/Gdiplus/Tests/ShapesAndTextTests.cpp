/*
 * Draws lines, paths, clipped fills and text into small bitmaps and checks which pixels changed.
 * Most bitmaps start out as 0 and are reduced by Coverage to a string of marks per row or column,
 * so an expected shape can be read directly from the test. Text is measured first, compared with
 * advances summed straight from the font file, and then drawn to see that the ink stays within the
 * measured box. The text tests need the DejaVu Sans font to be installed.
 */
#include <gtest/gtest.h>

#include <string>

#include "Platform/Gdiplus/FontFace.h"
#include "Platform/Gdiplus/Graphics.h"
#include "Platform/Gdiplus/Tests/FreeTypeReference.h"

namespace Gdiplus {
namespace {

ARGB At(const Bitmap& bitmap, INT x, INT y)
{
    Color color;
    EXPECT_EQ(bitmap.GetPixel(x, y, &color), Ok);
    return color.GetValue();
}

// The rows (or columns) of a bitmap holding any pixel other than the background.
std::string Coverage(const Bitmap& bitmap, bool rows, ARGB background)
{
    std::string marks;
    const INT outer = static_cast<INT>(rows ? bitmap.GetHeight() : bitmap.GetWidth());
    const INT inner = static_cast<INT>(rows ? bitmap.GetWidth() : bitmap.GetHeight());
    for (INT a = 0; a < outer; ++a) {
        bool inked = false;
        // Once a line is known to hold ink, the short circuit skips reading its remaining pixels.
        for (INT b = 0; b < inner; ++b)
            inked = inked || At(bitmap, rows ? b : a, rows ? a : b) != background;
        marks += inked ? '#' : '.';
    }
    return marks;
}

TEST(GdiplusShapes, PensCoverThePixelsWhoseCentresTheyRunThrough)
{
    Bitmap bitmap(8, 8);
    Graphics graphics(&bitmap);
    graphics.SetPixelOffsetMode(PixelOffsetModeHighSpeed);
    Pen pen(Color(0xFFFF0000), 1.0f);
    ASSERT_EQ(graphics.DrawLine(&pen, PointF{1, 3}, PointF{6, 3}), Ok);
    // A pen of width 1 must stay in a single row instead of spreading over two. Along the line, 6
    // - 1 = 5 columns are covered and column 6 stays empty.
    EXPECT_EQ(Coverage(bitmap, true, 0), "...#....");
    EXPECT_EQ(Coverage(bitmap, false, 0), ".#####.."); // flat ends: the end point is the edge

    Bitmap box(8, 8);
    Graphics outline(&box);
    ASSERT_EQ(outline.DrawRectangle(&pen, 1, 2, 4, 3), Ok);
    EXPECT_EQ(At(box, 1, 2), 0xFFFF0000u);
    EXPECT_EQ(At(box, 5, 5), 0xFFFF0000u);
    EXPECT_EQ(At(box, 3, 3), 0u); // hollow
    // The outline runs along y = 2 and y = 2 + 3 = 5, so it touches four rows, one more than the
    // height.
    EXPECT_EQ(Coverage(box, true, 0), "..####..");
}

TEST(GdiplusShapes, PathsFillByTheirRuleAndTransformInTheirOwnCoordinates)
{
    // Two nested squares: the alternate rule leaves the inner one out.
    const PointF outer[] = {{0, 0}, {8, 0}, {8, 8}, {0, 8}};
    // Both squares run in the same direction. From (4, 4) a ray crosses two edges, which is even
    // and so outside for the alternate rule, while the winding count is 2 and so inside. Reversing
    // one square would bring that count to 0 and empty the middle in both modes.
    const PointF inner[] = {{2, 2}, {6, 2}, {6, 6}, {2, 6}};
    for (const FillMode mode : {FillModeAlternate, FillModeWinding}) {
        GraphicsPath path(mode);
        path.AddPolygon(outer);
        path.AddPolygon(inner);
        Bitmap bitmap(10, 10);
        Graphics graphics(&bitmap);
        SolidBrush brush(Color(0xFF00FF00));
        ASSERT_EQ(graphics.FillPath(&brush, &path), Ok);
        EXPECT_EQ(At(bitmap, 1, 1), 0xFF00FF00u);
        EXPECT_EQ(At(bitmap, 4, 4), mode == FillModeAlternate ? 0u : 0xFF00FF00u) << mode;
        EXPECT_EQ(At(bitmap, 8, 8), 0u);
    }

    GraphicsPath segments;
    segments.AddLine(PointF{0, 1}, PointF{2, 1});
    // Without a new figure the second line would be connected to the end of the first.
    segments.StartFigure();
    segments.AddLine(PointF{0, 3}, PointF{2, 3});
    std::unique_ptr<GraphicsPath> doubled = segments.Clone();
    Matrix matrix;
    matrix.Scale(2, 2);
    doubled->Transform(&matrix);
    // Scaling moves the lines from y = 1 and 3 to y = 2 and 6, so the height grows from 2 to 4.
    // The clone must own its points for the original to keep its height.
    EXPECT_EQ(doubled->GetBounds().Height, 4.0f);
    EXPECT_EQ(segments.GetBounds().Height, 2.0f); // the original is untouched
    Bitmap bitmap(8, 8);
    Graphics graphics(&bitmap);
    Pen pen(Color(0xFF0000FF));
    ASSERT_EQ(graphics.DrawPath(&pen, doubled.get()), Ok);
    // A joining segment would also put ink into rows 3 to 5.
    EXPECT_EQ(Coverage(bitmap, true, 0), "..#...#."); // two figures, not joined
}

TEST(GdiplusShapes, ClipCutsEveryKindOfDrawingAndClear)
{
    Bitmap bitmap(10, 10);
    Graphics graphics(&bitmap);
    graphics.TranslateTransform(2, 2);
    ASSERT_EQ(graphics.SetClip(RectF{0, 0, 3, 3}), Ok); // device 2..5
    // The clip was fixed in device coordinates when it was set, so dropping the translation must
    // not move it back to 0..3.
    graphics.ResetTransform();
    SolidBrush red(Color(0xFFFF0000));
    graphics.FillRectangle(&red, 0, 0, 10, 10);
    EXPECT_EQ(Coverage(bitmap, true, 0), "..###.....");
    graphics.SetCompositingMode(CompositingModeSourceCopy);
    SolidBrush blue(Color(0x800000FF));
    graphics.FillRectangle(&blue, 0, 0, 10, 10); // the exact copy path clips too
    // Source copy replaces the red outright; blending would have left a mix of red and blue at
    // full alpha.
    EXPECT_EQ(At(bitmap, 4, 4), 0x800000FFu);
    EXPECT_EQ(At(bitmap, 5, 5), 0u);
    // The new rectangle spans 3..13 and the old clip 2..5, which leaves 3..5. That is the width of
    // 2 checked below, and why pixel (2, 2) keeps its blue through the Clear.
    ASSERT_EQ(graphics.SetClip(RectF{3, 3, 10, 10}, CombineModeIntersect), Ok);
    graphics.Clear(Color(0xFF00FF00));
    EXPECT_EQ(At(bitmap, 3, 3), 0xFF00FF00u);
    EXPECT_EQ(At(bitmap, 2, 2), 0x800000FFu);
    RectF bounds;
    graphics.GetClipBounds(&bounds);
    EXPECT_EQ(bounds.Width, 2.0f);
    graphics.ResetClip();
    // With the clip gone, Clear reaches the whole bitmap and sets it to the 0 that Coverage takes
    // as background.
    graphics.Clear(Color(0));
    EXPECT_EQ(Coverage(bitmap, true, 0), "..........");
}

using Testing::FreeTypeAdvance;

TEST(GdiplusText, FamiliesAreFoundByNameInAnyCaseAndUnknownOnesFail)
{
    FontFamily family(u"dejavu SANS");
    ASSERT_EQ(family.GetLastStatus(), Ok);
    EXPECT_EQ(family.GetEmHeight(FontStyleRegular), 2048);
    EXPECT_GT(family.GetCellAscent(FontStyleRegular), 1500);
    EXPECT_GE(family.GetLineSpacing(FontStyleRegular),
              family.GetCellAscent(FontStyleRegular) + family.GetCellDescent(FontStyleRegular));
    for (const char16_t* name : {u"No Such Family 1234", u""}) {
        FontFamily missing(name);
        EXPECT_EQ(missing.GetLastStatus(), FontFamilyNotFound);
        // The failure travels along: a font made from a missing family reports the family's
        // status, and drawing with that font is refused as well.
        Font font(&missing, 12);
        EXPECT_EQ(font.GetLastStatus(), FontFamilyNotFound);
        Bitmap bitmap(4, 4);
        Graphics graphics(&bitmap);
        SolidBrush brush(Color(0xFF000000));
        EXPECT_NE(graphics.DrawString(u"x", -1, &font, RectF{}, nullptr, &brush), Ok);
    }
}

TEST(GdiplusText, RangesMeasureWhatFreeTypeAdvancesAndDrawingStaysInside)
{
    FontFamily family(u"DejaVu Sans");
    // 12 points at 96 dpi are 12 * 96 / 72 = 16 pixels, the size passed to FreeTypeAdvance below.
    Font font(&family, 12.0f, FontStyleRegular, UnitPoint); // 16 pixels at 96 dpi
    ASSERT_EQ(font.GetLastStatus(), Ok);
    EXPECT_FLOAT_EQ(font.GetEmPixels(96), 16.0f);
    Bitmap bitmap(200, 40);
    Graphics graphics(&bitmap);
    graphics.SetTextRenderingHint(TextRenderingHintAntiAlias);
    const std::u16string text = u"Hello world";
    StringFormat format(0);
    // Each range is a start and a length: "Hello", "world", the whole text, and an empty range
    // that must give an empty region.
    const CharacterRange ranges[] = {{0, 5}, {6, 5}, {0, 11}, {3, 0}};
    ASSERT_EQ(format.SetMeasurableCharacterRanges(4, ranges), Ok);
    Region regions[4];
    // The layout rectangle is far larger than the text, so wrapping cannot disturb the widths.
    ASSERT_EQ(graphics.MeasureCharacterRanges(text.c_str(), -1, &font, RectF{10, 5, 9999, 9999}, &format, 4, regions),
              Ok);
    RectF hello, world, all, empty;
    regions[0].GetBounds(&hello, &graphics);
    regions[1].GetBounds(&world, &graphics);
    regions[2].GetBounds(&all, &graphics);
    regions[3].GetBounds(&empty, &graphics);
    const double tolerance = 0.01;
    EXPECT_NEAR(hello.X, 10 + 16.0 / 6, tolerance); // the format's leading sixth of an em
    // With a tolerance of 0.01 pixel, a layout that rounded each advance to whole pixels would
    // fail here.
    EXPECT_NEAR(hello.Width, FreeTypeAdvance(*font.GetFace(), u"Hello", 16), tolerance);
    // The difference of the two left edges cancels the leading space, and the blank between the
    // words is counted in.
    EXPECT_NEAR(world.X - hello.X, FreeTypeAdvance(*font.GetFace(), u"Hello ", 16), tolerance);
    EXPECT_NEAR(all.Width, FreeTypeAdvance(*font.GetFace(), text, 16), tolerance);
    EXPECT_NEAR(all.Height, font.GetHeight(96), tolerance);
    EXPECT_EQ(hello.Y, 5.0f);
    EXPECT_TRUE(regions[3].IsEmpty());
    // 8 + 4 = 12 runs past the 11 characters. The text is only known when measuring, so that call
    // is the one expected to refuse.
    const CharacterRange beyond[] = {{8, 4}};
    format.SetMeasurableCharacterRanges(1, beyond);
    EXPECT_EQ(graphics.MeasureCharacterRanges(text.c_str(), -1, &font, RectF{}, &format, 1, regions), InvalidParameter);

    SolidBrush brush(Color(0xFF000000));
    // The origin is the same as for the measurement, so the ink can be compared with the measured
    // bounds; the zero size must not suppress the text.
    ASSERT_EQ(graphics.DrawString(text.c_str(), -1, &font, RectF{10, 5, 0, 0}, nullptr, &brush), Ok);
    const std::string columns = Coverage(bitmap, false, 0);
    const size_t first = columns.find('#'), last = columns.rfind('#');
    // Without ink, find returns npos, a huge number that would pass the lower bound below, so this
    // has to stop the test first.
    ASSERT_NE(first, std::string::npos);
    EXPECT_GE(static_cast<double>(first), all.X - 1);
    // One pixel of slack on each side leaves room for anti-aliased edges and for columns being
    // whole numbers.
    EXPECT_LE(static_cast<double>(last), all.X + all.Width + 1);
    const std::string rows = Coverage(bitmap, true, 0);
    EXPECT_GE(rows.find('#'), 5u);
    EXPECT_LE(rows.rfind('#'), static_cast<size_t>(5 + all.Height));
}

} // namespace
} // namespace Gdiplus

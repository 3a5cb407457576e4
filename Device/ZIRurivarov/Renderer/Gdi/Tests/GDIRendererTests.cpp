/*
 * Draws small pictures through the GDI+ renderer and checks the pixels, the renderer's counters
 * and its error results. The fixture holds one renderer and one context; a frame sets the
 * context's dirty region, starts the renderer on it, draws and finishes, after which pixels are
 * read from the front surface. Some tests replace the fixture's renderer or context halfway, and
 * later frames then use the replacement. The font tests need no frame to measure text, and the
 * last one compares the measure with the ink that reaches a device.
 */
#include "Device/ZIRurivarov/Renderer/Gdi/GDIRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Ui/DeviceContext/DeviceContext.h"
#include "Platform/Ui/Screen/Screen.h"

namespace HY {
namespace {

// A GDI+ renderer with one offscreen context of the size; Frame brackets a
// frame with a dirty region.
class GdiFrames : public ::testing::Test {
protected:
    void SetUp() override { Make(RectL{0, 0, 64, 48}, true); }

    // Replaces the fixture's context, which later frames and pixel reads then use. A failed ASSERT
    // leaves only this helper, so the calling test goes on.
    void Make(const RectL& bounds, bool offscreen)
    {
        RCPtr<LRenderContextInfo> made;
        ASSERT_EQ(renderer->InitRenderContextInfo(bounds, nullptr, offscreen, made), 0);
        context = RCPtr<LGDIRenderContextInfo>(dynamic_cast<LGDIRenderContextInfo*>(made.Get()));
        ASSERT_TRUE(context);
    }
    // The rectangle becomes the whole dirty region. It does not clip what the callback draws:
    // tests pass a tiny one to draw anywhere and keep the earlier pixels, and one covering the
    // context to start from an empty image.
    template <class Draw>
    void Frame(const RegionRect& dirty, Draw draw)
    {
        context->GetDirtyRegion().Clear();
        context->GetDirtyRegion().AddRect(dirty);
        renderer->RenderStart(ConstRCPtr<LRenderContextInfo>(context));
        draw();
        renderer->RenderFinish(ConstRCPtr<LRenderContextInfo>(context));
    }
    // Takes surface pixels, untouched by translation, and gives the colour as 0xAARRGGBB; 0 is a
    // fully transparent pixel.
    uint32_t Pixel(int32_t x, int32_t y) const
    {
        Gdiplus::Color color;
        context->GetFrontSurface()->GetImage()->GetPixel(x, y, &color);
        return color.GetValue();
    }

    RCPtr<LGDIRenderer> renderer{new LGDIRenderer};
    RCPtr<LGDIRenderContextInfo> context;
};

// The left five columns are black and the right five white, so when tiled at its own size a column
// is black if its distance from the tiling's left edge, modulo 10, is below 5.
RCPtr<LBitmap> Checker()
{
    RCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap(SizeL{10, 10}, RGBAColor::FromARGB(0xFFFFFFFF));
    for (int32_t y = 0; y < 10; ++y) {
        for (int32_t x = 0; x < 5; ++x)
            bitmap->GetGdiplusBitmap()->SetPixel(x, y, Gdiplus::Color(0xFF000000));
    }
    return bitmap;
}

TEST_F(GdiFrames, BitmapsAreComposedOncePerBitmapAndSizeWhateverTheResizeType)
{
    RCPtr<LBitmap> bitmap = Checker();
    // Two places but one bitmap and one size, 20 by 20, so both draws share a single cache key.
    Frame({0, 0, 64, 48}, [&] {
        renderer->DrawBitmap(bitmap, RectL{0, 0, 20, 20}, kResizeStretch);
        renderer->DrawBitmap(bitmap, RectL{20, 0, 20, 20}, kResizeStretch);
    });
    EXPECT_EQ(renderer->GetStatistics().composed, 1u);
    // The cached composition is drawn, not the bitmap's pixels now.
    bitmap->GetGdiplusBitmap()->SetPixel(0, 0, Gdiplus::Color(0xFFFF0000));
    // Another resize type at the known size finds the first composition, so neither the new type
    // nor the red pixel set above shows.
    Frame({0, 0, 1, 1}, [&] { renderer->DrawBitmap(bitmap, RectL{0, 20, 20, 20}, kResizeCenter); });
    EXPECT_EQ(renderer->GetStatistics().composed, 1u);
    EXPECT_EQ(Pixel(0, 20), 0xFF000000u); // stretched, from the first composition
    // A width of 30 makes a new key, so the bitmap is composed again from its present pixels and
    // the red corner appears.
    Frame({0, 0, 1, 1}, [&] { renderer->DrawBitmap(bitmap, RectL{0, 0, 30, 20}, kResizeStretch); });
    EXPECT_EQ(renderer->GetStatistics().composed, 2u);
    EXPECT_EQ(Pixel(0, 0), 0xFFFF0000u);
}

TEST_F(GdiFrames, TilesBelowThreeRepeatsAreDrawnAndLargerOnesBrushed)
{
    RCPtr<LBitmap> bitmap = Checker();
    Frame({0, 0, 64, 48}, [&] {
        // 25 pixels are 2.5 repeats of the 10-pixel bitmap, which counts as direct tiling; the 40
        // pixels below are 4 repeats and go through a brush.
        renderer->DrawBitmap(bitmap, RectL{0, 0, 25, 25}, kResizeTile);
        renderer->DrawBitmap(bitmap, RectL{24, 0, 40, 40}, kResizeTile);
    });
    EXPECT_EQ(renderer->GetStatistics().tiledDirectly, 1u);
    EXPECT_EQ(renderer->GetStatistics().tiledWithBrush, 1u);
    // Each x lies 2 pixels into its tile, in the black half; 17 lies 7 pixels in, in the white
    // half. All are left of 24, where the second tiling begins.
    for (int32_t x : {2, 12, 22}) // three steps, the last cut off
        EXPECT_EQ(Pixel(x, 22), 0xFF000000u) << x;
    EXPECT_EQ(Pixel(17, 22), 0xFFFFFFFFu);
    // The brushed tiling looks the same as drawn tiles from its own corner.
    EXPECT_EQ(Pixel(24 + 32, 35), 0xFF000000u);
    // Counted from the tiling's corner, 32 and 37 fall on 2 and 7, black and white. Counted from
    // the surface's edge, 56 and 61 would fall on 6 and 1 and the colours would swap.
    EXPECT_EQ(Pixel(24 + 37, 35), 0xFFFFFFFFu);
}

TEST_F(GdiFrames, CompositionsUnusedForAFullSweepPeriodAreFreed)
{
    // Has to exist before the renderer is made, or the renderer's first sweep time would come from
    // the real clock.
    Platform::VirtualClockScope clock;
    RCPtr<LGDIRenderer> timed(new LGDIRenderer); // its sweep clock starts in virtual time
    // Frame draws through the fixture's member, so the new renderer must take its place; the
    // context made in SetUp is used further.
    renderer = timed;
    RCPtr<LBitmap> kept = Checker(), dropped = Checker();
    const auto draw = [&](const RCPtr<LBitmap>& bitmap) {
        // Every draw is a complete frame because the sweep runs when a frame ends.
        Frame({0, 0, 1, 1}, [&] { renderer->DrawBitmap(bitmap, RectL{0, 0, 10, 10}, kResizeStretch); });
    };
    draw(kept);
    draw(dropped);
    // Taken while the composition is cached, so the count includes the reference held by the cache
    // key.
    const int32_t held = dropped->GetRefCount();
    // The first sweep marks; what is drawn in the following period stays.
    clock.Advance(std::chrono::milliseconds(LGDIRenderer::kCachePurgeIntervalMs + 1));
    draw(kept);
    EXPECT_EQ(renderer->GetStatistics().composed, 2u);
    // Exactly one interval has now passed since the first sweep, which is not enough; the 2 ms
    // added below take it past the limit.
    clock.Advance(std::chrono::milliseconds(LGDIRenderer::kCachePurgeIntervalMs));
    draw(kept); // not yet: the period is not over
    clock.Advance(std::chrono::milliseconds(2));
    draw(kept); // this frame's end sweeps
    draw(dropped);
    EXPECT_EQ(renderer->GetStatistics().composed, 3u); // only the dropped one again
    // The sweep gave up one reference with the old key and the new composition took one again, so
    // the count is back where it was.
    EXPECT_EQ(dropped->GetRefCount(), held);            // the key still holds its bitmap
}

TEST_F(GdiFrames, SurfacesAreReusedUntilTheSizeChangesOrTheWholeContextIsRepainted)
{
    // Kept only to compare addresses; it must not be dereferenced once a frame has replaced the
    // image.
    Gdiplus::Bitmap* first = context->GetFrontSurface()->GetImage();
    // The fill reaches far beyond the dirty rectangle, so pixel (40, 40) can show whether the next
    // frame keeps the surface.
    Frame({2, 2, 6, 6}, [&] { renderer->FillRect(RectL{0, 0, 64, 48}, RGBAColor::FromARGB(0xFF112233), false); });
    Frame({2, 2, 6, 6}, [] {});
    EXPECT_EQ(context->GetFrontSurface()->GetImage(), first);
    EXPECT_EQ(Pixel(40, 40), 0xFF112233u); // kept from the frame before
    // A dirty region covering all 64 by 48 pixels makes the renderer start on an empty image, so
    // the colour is gone.
    Frame({0, 0, 64, 48}, [] {});
    EXPECT_EQ(Pixel(40, 40), 0u); // a fresh image (it may lie at the same address)
    // Empty bounds still give surfaces of one pixel rather than none.
    context->SetBounds(RectL{0, 0, 0, 0});
    Frame({0, 0, 1, 1}, [] {});
    EXPECT_EQ(context->GetFrontSurface()->GetSize(), (SizeL{1, 1}));
    EXPECT_EQ(context->GetBackSurface()->GetSize(), (SizeL{1, 1}));
}

TEST_F(GdiFrames, WindowsGetOnlyTheirDirtyRectanglesAndOffscreenContextsNothing)
{
    Platform::Ui::OffscreenDeviceContext device(64, 48);
    context->SetDeviceContext(&device);
    Frame({0, 0, 8, 8}, [&] { renderer->FillRect(RectL{0, 0, 64, 48}, RGBAColor::FromARGB(0xFF0000FF), true); });
    EXPECT_TRUE(device.GetBlits().empty()); // offscreen

    // A window context, though without a window handle: the device set on the next line receives
    // the copies instead.
    Make(RectL{0, 0, 64, 48}, false);
    context->SetDeviceContext(&device);
    // Frame would add a rectangle, so this frame is written out to leave the region empty.
    context->GetDirtyRegion().Clear();
    renderer->RenderStart(ConstRCPtr<LRenderContextInfo>(context));
    renderer->FillRect(RectL{0, 0, 64, 48}, RGBAColor::FromARGB(0x800000FF), true);
    renderer->RenderFinish(ConstRCPtr<LRenderContextInfo>(context));
    EXPECT_TRUE(device.GetBlits().empty()); // an empty dirty region copies nothing

    // Two separate rectangles must give two copies. Nothing is drawn in this frame, so the pixels
    // that arrive are those the previous frame left on the surface.
    context->GetDirtyRegion().AddRect(RegionRect{0, 0, 4, 4});
    context->GetDirtyRegion().AddRect(RegionRect{10, 10, 12, 20});
    renderer->RenderStart(ConstRCPtr<LRenderContextInfo>(context));
    renderer->RenderFinish(ConstRCPtr<LRenderContextInfo>(context));
    EXPECT_EQ(device.GetBlits().size(), 2u);
    // An alpha of 0x80 leaves 127/255 of the white: red and green become 0x7F while blue stays
    // 0xFF.
    EXPECT_EQ(device.Pixel(1, 1), 0xFF7F7FFFu); // half blue over white
    EXPECT_EQ(device.Pixel(11, 19), 0xFF7F7FFFu);
    // Lies between the two dirty rectangles, so the device's pixel stays untouched.
    EXPECT_EQ(device.Pixel(5, 5), 0u);
}

TEST_F(GdiFrames, ShapesFollowTheOriginClipAndPathCache)
{
    Frame({0, 0, 64, 48}, [&] {
        // Saving and restoring the state keeps the translation and the clip out of the second
        // frame, whose line is expected at untranslated positions.
        renderer->PushState();
        renderer->Translate(PointD{10, 10});
        // Without blending the rectangle is in surface pixels.
        renderer->FillRect(RectL{0, 0, 2, 2}, RGBAColor::FromARGB(0x80FF0000), false);
        renderer->FillRect(RectL{0, 0, 2, 2}, RGBAColor::FromARGB(0xFF00FF00), true);
        PolylineT<float> five;
        // Points are taken in pairs: with the origin at (10, 10) they give lines at y 30 and 35
        // from x 10 to 20, and the fifth point, at (10, 40), has no partner.
        five.points = {{0, 20}, {10, 20}, {0, 25}, {10, 25}, {0, 30}};
        renderer->DrawLineSegments(five, RGBAColor::FromARGB(0xFFFFFFFF), PointF{0, 0}, PointF{1, 1}, true);
        // The clip follows the origin too and covers x 30 to 35 and y 10 to 15, so the large fill
        // reaches (32, 12) but not (36, 12).
        renderer->SetClipRect(RectD{20, 0, 5, 5});
        renderer->FillRect(RectL{0, 0, 64, 48}, RGBAColor::FromARGB(0xFF0000FF), true);
        renderer->PopState();
    });
    // The unblended fill ignores the translation and stores its alpha of 0x80 as given.
    EXPECT_EQ(Pixel(0, 0), 0x80FF0000u);
    EXPECT_EQ(Pixel(11, 11), 0xFF00FF00u);
    EXPECT_EQ(Pixel(15, 30), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(15, 35), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(10, 40), 0u); // the odd fifth point draws nothing
    EXPECT_EQ(Pixel(32, 12), 0xFF0000FFu);
    EXPECT_EQ(Pixel(36, 12), 0u);

    // A polyline drawn scaled, then changed: the cached path is rebuilt.
    PolylineT<float> line;
    line.points = {{0, 1}, {10, 1}};
    Frame({0, 0, 64, 48}, [&] {
        // Scaled by 2 and moved by 40, the line at y 1 lands at y 42 and runs to x 20, which is
        // why x 15 is checked.
        renderer->DrawPolyline(line, RGBAColor::FromARGB(0xFFFF00FF), PointF{0, 40}, PointF{2, 2}, true);
        line.points = {{0, 3}, {10, 3}};
        // The path cache looks a polyline up by its handle, not by its points, so this flag has to
        // tell that the points are new. The rebuilt line lands at y 43.
        line.changed = 1;
        renderer->DrawPolyline(line, RGBAColor::FromARGB(0xFFFFFF00), PointF{0, 40}, PointF{1, 1}, true);
    });
    EXPECT_EQ(Pixel(15, 42), 0xFFFF00FFu);
    EXPECT_EQ(Pixel(5, 43), 0xFFFFFF00u);
}

TEST_F(GdiFrames, ContextPicturesMoveAndCopyOnlyBetweenOffscreenGdiContexts)
{
    Frame({0, 0, 64, 48}, [&] { renderer->FillRect(RectL{0, 0, 4, 4}, RGBAColor::FromARGB(0xFF00FF00), false); });
    // The context's own picture moves: the green square goes from (0, 0) to (5, 6), and the place
    // it left is cleared.
    EXPECT_EQ(renderer->ClearAndDrawRenderContext(context, PointL{5, 6}), 0);
    EXPECT_EQ(Pixel(6, 7), 0xFF00FF00u);
    EXPECT_EQ(Pixel(1, 1), 0u);

    // Holds the first context, because Make puts a new one into the member that Frame draws on.
    RCPtr<LGDIRenderContextInfo> source = context;
    Make(RectL{0, 0, 64, 48}, true);
    RCPtr<LGDIRenderContextInfo> window;
    {
        RCPtr<LRenderContextInfo> made;
        renderer->InitRenderContextInfo(RectL{0, 0, 8, 8}, nullptr, false, made);
        window = RCPtr<LGDIRenderContextInfo>(dynamic_cast<LGDIRenderContextInfo*>(made.Get()));
    }
    Frame({0, 0, 64, 48}, [&] {
        // The source rectangle is where the move above put the green square. The window context in
        // the next call is refused as a source.
        EXPECT_EQ(renderer->DrawRenderContextPart(source, PointL{20, 20}, RectL{5, 6, 4, 4}), 0);
        EXPECT_EQ(renderer->DrawRenderContextPart(window, PointL{0, 0}, RectL{0, 0, 4, 4}), E_INVALIDARG);
    });
    EXPECT_EQ(Pixel(20, 20), 0xFF00FF00u);
    EXPECT_EQ(renderer->ClearAndDrawRenderContext(window, PointL{}), E_INVALIDARG);
}

TEST_F(GdiFrames, BitmapsNeedATargetAndAKnownResizeTypeWhenResized)
{
    RCPtr<LBitmap> bitmap = Checker();
    // Outside a frame there is no target: a bitmap draw throws, whereas the fill below returns
    // quietly.
    EXPECT_THROW(renderer->DrawBitmap(bitmap, RectL{0, 0, 4, 4}, kResizeStretch), std::runtime_error);
    renderer->FillRect(RectL{0, 0, 4, 4}, RGBAColor::FromARGB(0xFFFFFFFF), true); // no target: nothing
    Frame({0, 0, 1, 1}, [&] {
        try {
            // Going from 10 by 10 to 4 by 4 needs resizing, so the unknown type matters. The
            // exception is caught inside the callback so that Frame still reaches RenderFinish.
            renderer->DrawBitmap(bitmap, RectL{0, 0, 4, 4}, 4);
            ADD_FAILURE();
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find("Invalid ResizeType passed to DrawBitmap."), std::string::npos);
        }
    });
    // At the source's own size no resizing happens, so any type draws it as it is.
    Frame({0, 0, 64, 48}, [&] {
        // The factor puts type 4 at x 0 and type -1 at x 20, so the two pictures do not overlap.
        for (const int32_t type : {4, -1})
            EXPECT_NO_THROW(renderer->DrawBitmap(bitmap, RectL{20 * (type < 0), 30, 10, 10}, type));
    });
    for (const int32_t left : {0, 20}) {
        // Columns 4 and 5 are the two sides of the black and white edge, which stays in place only
        // if the bitmap is not scaled.
        EXPECT_EQ(Pixel(left + 4, 35), 0xFF000000u);
        EXPECT_EQ(Pixel(left + 5, 35), 0xFFFFFFFFu);
    }
}

TEST_F(GdiFrames, AMismatchedFinishKeepsDrawingOnTheStartedContext)
{
    RCPtr<LRenderContextInfo> other;
    renderer->InitRenderContextInfo(RectL{0, 0, 8, 8}, nullptr, true, other);
    renderer->RenderStart(ConstRCPtr<LRenderContextInfo>(context));
    // Finishing a context that was not started throws but leaves the target set, so the fill below
    // still lands on the started one.
    EXPECT_THROW(renderer->RenderFinish(other), std::runtime_error);
    renderer->FillRect(RectL{0, 0, 2, 2}, RGBAColor::FromARGB(0xFF00FF00), true);
    renderer->RenderFinish(ConstRCPtr<LRenderContextInfo>(context));
    EXPECT_EQ(Pixel(1, 1), 0xFF00FF00u);
}

TEST(GdiFonts, OneRecordPerNameSizeStyleAndUnitWithPixelMetrics)
{
    RCPtr<LGDIRenderer> renderer(new LGDIRenderer);
    RCPtr<LFont> font = LFont::GetFont(WideString(u"DejaVu Sans"), 12.0f, LFont::kRegular);
    const GDIFontRecord& one = renderer->GetCachedFont(font, Gdiplus::UnitPoint, 1.0f);
    const GDIFontRecord& scaled = renderer->GetCachedFont(font, Gdiplus::UnitPoint, 1.25f);
    EXPECT_NE(&one, &scaled);
    // Records are compared by address, so adding the second one must not have moved the first.
    EXPECT_EQ(&renderer->GetCachedFont(font, Gdiplus::UnitPoint, 1.0f), &one);
    EXPECT_EQ(&renderer->GetCachedFont(font, Gdiplus::UnitPoint, 1.25f), &scaled);
    EXPECT_EQ(renderer->GetFontCount(), 2u);
    // Names differing in case are separate records.
    RCPtr<LFont> lower = LFont::GetFont(WideString(u"dejavu sans"), 12.0f, LFont::kRegular);
    EXPECT_EQ(lower.Get(), font.Get()); // the framework shares the font...
    RCPtr<LFont> other = LFont::GetFont(WideString(u"DEJAVU SANS"), 12.5f, LFont::kRegular);
    renderer->GetCachedFont(other, Gdiplus::UnitPoint, 1.0f);
    EXPECT_EQ(renderer->GetFontCount(), 3u);

    // DejaVu Sans: 2048 units per em, cell ascent 1901, descent 483, line
    // spacing 2384. At 12 pixels: 2384 * 12 / 2048 * 4/3 = 18.6.
    int32_t height = 0, ascent = 0, descent = 0;
    EXPECT_EQ(renderer->GetFontMetrics(font, height, ascent, descent), 0);
    EXPECT_EQ(height, 19);
    // 12 points are 16 pixels: 1901 * 16 / 2048 = 14.9 gives 15, reported as a negative number,
    // and 483 * 16 / 2048 = 3.8 gives the descent of 4.
    EXPECT_EQ(ascent, -15);
    EXPECT_EQ(descent, 4);

    RCPtr<LFont> missing = LFont::GetFont(WideString(u"No Such Family 1234"), 12.0f, LFont::kRegular);
    // Starting from -1 shows that the zeros for a missing family are really written; the bounds of
    // ones below serve the same end.
    height = ascent = descent = -1;
    EXPECT_EQ(renderer->GetFontMetrics(missing, height, ascent, descent), 0);
    EXPECT_EQ(height, 0);
    EXPECT_EQ(ascent, 0);
    RectF bounds{1, 1, 1, 1};
    renderer->MeasureTextRange(bounds, WideString(u"abc"), missing, 0, 3);
    EXPECT_EQ(bounds, (RectF{0, 0, 0, 0}));
}

TEST(GdiFonts, EmptyRangesMeasureAsACaretAtTheirPlace)
{
    RCPtr<LGDIRenderer> renderer(new LGDIRenderer);
    RCPtr<LFont> font = LFont::GetFont(WideString(u"DejaVu Sans"), 10.0f, LFont::kRegular);
    const WideString text(u"abcdef");
    RectF bounds{};
    renderer->MeasureTextRange(bounds, WideString(u""), font, 0, 3);
    EXPECT_EQ(bounds, (RectF{0, 0, 0, 0}));
    RectF first{}, caret{};
    renderer->MeasureTextRange(first, text, font, 0, 3);
    // A count of 0 gives a rectangle without width at the right edge of the first three
    // characters, as tall as their line.
    renderer->MeasureTextRange(caret, text, font, 3, 0);
    // Without this check, measurements that are all zero would pass the comparisons below.
    EXPECT_GT(first.width, 10.0f);
    EXPECT_FLOAT_EQ(caret.x, first.x + first.width);
    EXPECT_EQ(caret.width, 0.0f);
    EXPECT_EQ(caret.height, first.height);
    // A start past the end is a caret after the whole text.
    RectF all{}, past{};
    renderer->MeasureTextRange(all, text, font, 0, 6);
    renderer->MeasureTextRange(past, text, font, 9, 2);
    EXPECT_FLOAT_EQ(past.x, all.x + all.width);
}


// Text is measured as it is drawn, whatever the screen's resolution: the controls' font sizes
// carry the scale already, so a renderer made on a 192-dpi screen measures what it draws (half
// of it, before, which put right-aligned text half its width too far right at 200 %).
TEST(GdiFonts, MeasuresWhatItDrawsWhateverTheScreensResolution)
{
    RCPtr<LFont> font = LFont::GetFont(WideString(u"DejaVu Sans"), 20.0f, LFont::kBold);
    const WideString text(u"ZQ5100");
    RectF at96{}, at192{};
    RCPtr<LGDIRenderer>(new LGDIRenderer)->MeasureTextRange(at96, text, font, 0, 6);
    // The 192-dpi source is in force only while the renderer is constructed, and is removed at
    // once so that later code does not see it.
    Platform::Ui::SetScreenDpiSource([] { return Platform::Ui::ScreenDpi{192, 192}; });
    RCPtr<LGDIRenderer> highResolution(new LGDIRenderer);
    Platform::Ui::SetScreenDpiSource(nullptr);
    highResolution->MeasureTextRange(at192, text, font, 0, 6);
    ASSERT_GT(at96.width, 10.0f);
    EXPECT_FLOAT_EQ(at192.width, at96.width);
    EXPECT_FLOAT_EQ(at192.height, at96.height);

    // The ink that DrawString leaves spans no more than the measured width.
    Platform::Ui::OffscreenDeviceContext device(200, 60);
    RCPtr<LRenderContextInfo> context;
    // Not offscreen, so that RenderFinish copies the dirty rectangle, here the whole surface, to
    // the device whose pixels are read below.
    highResolution->InitRenderContextInfo(RectL{0, 0, 200, 60}, nullptr, false, context);
    context->SetDeviceContext(&device);
    context->GetDirtyRegion().AddRect(RegionRect{0, 0, 200, 60});
    const ConstRCPtr<LRenderContextInfo> started(context.Get());
    highResolution->RenderStart(started);
    highResolution->FillRect(RectL{0, 0, 200, 60}, RGBAColor::FromARGB(0xFFFFFFFF), false);
    highResolution->DrawString(text, font, PointL{10, 10}, RGBAColor::FromARGB(0xFF000000));
    highResolution->RenderFinish(started);
    // Becomes the rightmost column with a dark pixel, judged by the blue channel, and stays -1 if
    // no text was drawn.
    int32_t right = -1;
    for (int32_t y = 0; y < 60; ++y)
        for (int32_t x = 0; x < 200; ++x)
            if ((device.GetPixels()[static_cast<size_t>(y) * 200 + x] & 0xFF) < 0x80)
                right = std::max(right, x);
    // The text starts at x 10. A measure of twice the real width would fail this lower bound, and
    // half the width would fail the upper bound below, which allows one pixel for soft edges.
    EXPECT_GT(right, 10 + static_cast<int32_t>(at96.width) * 3 / 4) << "the measure covers the ink";
    EXPECT_LE(right, 10 + static_cast<int32_t>(std::ceil(at192.width)) + 1);
}

} // namespace
} // namespace HY

#include "Device/ZIRurivarov/Renderer/OpenGL/GLRenderer.h"

#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>

#include "Device/ZIRurivarov/Renderer/FontRenderer/FontFileInfo.h"
#include "Device/ZIRurivarov/Renderer/FontRenderer/FreetypeFontRenderer.h"
#include "Device/ZIRurivarov/Renderer/Gdi/GDIRenderer.h"
#include "Device/ZIRurivarov/Renderer/OpenGL/GLGlyphRenderer.h"
#include "Device/ZIRurivarov/Renderer/OpenGL/Tests/GLTestContext.h"
#include "Device/ZIRurivarov/Utilities/Graphics/BitmapData.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Ui/Window/HeadlessWindowSystem.h"

namespace HY {
namespace {

using GLTest::Near;
using GLTest::Pixel;

constexpr int32_t kWidth = 96;
constexpr int32_t kHeight = 64;
constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

const Pixel kClear{0, 0, 0, 0};
const Pixel kRed{255, 0, 0, 255};

// An OpenGL renderer for an offscreen window, with the glyph renderer and the
// FreeType font renderer it draws text with, and one started frame.
class GLRendererTests : public ::testing::Test {
protected:
    void SetUp() override
    {
        LFontFileInfo::SetFontsFolder("/usr/share/fonts/truetype/dejavu");
        RCPtr<LGlyphProcessor> glyphs(LGLGlyphRenderer::Create().Get());
        fontRenderer = RCPtr<LFontRenderer>(new LFreetypeFontRenderer(glyphs, glyphs));
        renderer = RCPtr<LGLRenderer>(new LGLRenderer(fontRenderer, window.Get()));
        LFont::SetMeasuringRendererSource([r = renderer.Get()] { return static_cast<LMeasurementRenderer*>(r); });
        ASSERT_EQ(renderer->InitRenderContextInfo(RectL{0, 0, kWidth, kHeight}, window.Get(), true, context), 0);
    }
    void TearDown() override { LFont::SetMeasuringRendererSource(nullptr); }

    void Start()
    {
        ASSERT_EQ(renderer->RenderStart(ConstRCPtr<LRenderContextInfo>(context)), 0);
        renderer->FillRect(RectL{0, 0, kWidth, kHeight}, RGBAColor{}, false);
    }
    void Finish() { renderer->RenderFinish(ConstRCPtr<LRenderContextInfo>(context)); }
    Pixel At(int32_t x, int32_t y) { return window.At(x, y); }

    GLTest::Window window{kWidth, kHeight};
    RCPtr<LFontRenderer> fontRenderer;
    RCPtr<LGLRenderer> renderer;
    RCPtr<LRenderContextInfo> context;
};

RGBAColor Color(float r, float g, float b, float a) { return RGBAColor{r, g, b, a}; }

// The shapes of the reference scene drawn by Cairo at whole pixels, as the
// GDI+ renderer draws them, for comparison with the OpenGL result.
std::vector<uint32_t> CairoScene()
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_source_rgba(cr, 1, 0, 0, 1);
    cairo_rectangle(cr, 4, 4, 40, 24);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 0, 0, 1, 0.5);
    cairo_rectangle(cr, 24, 16, 40, 24);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 0, 1, 0, 1);
    cairo_move_to(cr, 60, 40);
    cairo_line_to(cr, 92, 40);
    cairo_line_to(cr, 92, 60);
    cairo_line_to(cr, 76, 50);
    cairo_line_to(cr, 60, 60);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 1, 1, 0, 1);
    cairo_rectangle(cr, 4, 44, 21, 6);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    std::vector<uint32_t> pixels(kWidth * kHeight);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(&pixels[y * kWidth], cairo_image_surface_get_data(surface) + y * stride, kWidth * 4);
    cairo_surface_destroy(surface);
    return pixels;
}

TEST_F(GLRendererTests, ReferenceSceneMatchesCairoWithinTolerance)
{
    Start();
    renderer->FillRect(RectL{4, 4, 40, 24}, Color(1, 0, 0, 1), true);
    renderer->FillRect(RectL{24, 16, 40, 24}, Color(0, 0, 1, 0.5f), true);
    PolylineT<float> notch;
    notch.points = {{60, 40}, {92, 40}, {92, 60}, {76, 50}, {60, 60}};
    renderer->FillPolygon(notch, Color(0, 1, 0, 1), PointF{0, 0}, PointF{1, 1}, true);
    // A 6 x 6 yellow bitmap tiled 3.5 times: the fourth column is cut by
    // the clip.
    auto tile = LBitmap::CreateFilledBitmap(SizeL{6, 6}, Color(1, 1, 0, 1));
    renderer->PushState();
    renderer->SetClipRect(RectD{4, 44, 21, 6});
    renderer->DrawBitmap(ConstRCPtr<LBitmap>(tile), RectL{4, 44, 21, 6}, kResizeTile);
    renderer->PopState();
    Finish();

    const std::vector<uint32_t> expected = CairoScene();
    int differing = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t p = expected[y * kWidth + x]; // premultiplied ARGB
            // Colour only: the window's pixel format has no alpha bits, and
            // GL blends the alpha channel as a colour where Cairo composes it.
            const Pixel want{static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p),
                             At(x, y).a};
            if (!Near(At(x, y), want, 3))
                ++differing;
        }
    }
    // Only the polygon's slanted edges may be sampled differently.
    EXPECT_LE(differing, 40) << "of " << kWidth * kHeight;
    EXPECT_TRUE(Near(At(10, 10), kRed));
    EXPECT_TRUE(Near(At(24, 47), Pixel{255, 255, 0, 255}, 0)) << "the cut fourth tile's first column";
    EXPECT_TRUE(Near(At(25, 47), kClear, 0)) << "cut by the clip";
    EXPECT_TRUE(Near(At(76, 45), Pixel{0, 255, 0, 255}));
    EXPECT_TRUE(Near(At(76, 56), kClear)) << "the notch";
}

TEST_F(GLRendererTests, TextIsFreeTypesCoverageBelowTheOrigin)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    auto font = LFont::GetFont(u"DejaVu Sans", 24, LFont::kRegular);
    Start();
    renderer->DrawString(u"H", ConstRCPtr<LFont>(font), PointL{10, 5}, Color(1, 1, 1, 1));
    Finish();

    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    ASSERT_EQ(FT_New_Face(library, kDejaVuSans, 0, &face), 0);
    FT_Set_Char_Size(face, 0, 24 * 64, 96, 96);
    FT_Load_Char(face, 'H', FT_LOAD_RENDER);
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    const int32_t ascent = -static_cast<int32_t>(face->size->metrics.ascender >> 6);
    // Kerning faces start the first glyph's ink at the origin.
    const int32_t left = FT_HAS_KERNING(face) && face->glyph->bitmap_left < 0 ? 0 : face->glyph->bitmap_left;
    const int32_t x0 = 10 + left, y0 = 5 - face->glyph->bitmap_top - ascent;
    int compared = 0, off = 0;
    for (int32_t y = -1; y <= static_cast<int32_t>(bitmap.rows); ++y) {
        for (int32_t x = -1; x <= static_cast<int32_t>(bitmap.width); ++x) {
            const bool inside = x >= 0 && y >= 0 && x < static_cast<int32_t>(bitmap.width) &&
                                y < static_cast<int32_t>(bitmap.rows);
            const uint8_t coverage = inside ? bitmap.buffer[y * bitmap.pitch + x] : 0;
            const Pixel got = At(x0 + x, y0 + y);
            ++compared;
            // Blending white by coverage over transparent black.
            if (!Near(got, Pixel{coverage, coverage, coverage, got.a}, 2))
                ++off;
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    EXPECT_GT(compared, 100);
    EXPECT_EQ(off, 0);
}

// A range of a text measures where its characters stand in the whole text and how far they
// reach, as the GDI+ renderer measures it: runs of a line and caret places depend on it.
TEST_F(GLRendererTests, TextRangesMeasureLikeTheGdiPlusRenderer)
{
    if (!std::filesystem::exists(kDejaVuSans))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const ConstRCPtr<LFont> font(LFont::GetFont(u"DejaVu Sans", 10, LFont::kRegular));
    RCPtr<LGDIRenderer> gdi(new LGDIRenderer);
    const WideString text(u"Wave 48000 Hz");
    struct Range {
        uint32_t first, count;
    };
    // Runs, single characters, the whole text, carets inside, at and past the end.
    const Range ranges[] = {{0, 4}, {4, 1}, {5, 5}, {10, 3}, {0, 13}, {2, 1}, {5, 0}, {13, 0}, {20, 2}, {11, 40}};
    // GDI+ sets a text in from the left by a sixth of the em; the two renderers' hinting makes
    // their advances differ by up to a pixel a glyph (digits are 8 pixels here against 8.5).
    RectF whole{};
    gdi->MeasureTextRange(whole, text, font, 0, text.GetLength());
    const float inset = whole.x;
    const auto near = [](float got, float expected) { return std::abs(got - expected) <= std::max(2.0f, 0.08f * expected); };
    for (const Range& r : ranges) {
        RectF gl{}, reference{};
        renderer->MeasureTextRange(gl, text, font, r.first, r.count);
        gdi->MeasureTextRange(reference, text, font, r.first, r.count);
        EXPECT_TRUE(near(gl.x, reference.x - inset)) << r.first << "+" << r.count << ": " << gl.x << " for "
                                                      << reference.x - inset;
        EXPECT_TRUE(near(gl.width, reference.width))
            << r.first << "+" << r.count << ": " << gl.width << " for " << reference.width;
        EXPECT_NEAR(gl.height, reference.height, 3.0f) << r.first << "+" << r.count;
    }

    // The runs of a line follow each other, and a caret stands where the next run begins.
    RectF wave{}, gap{}, number{}, caret{}, all{};
    renderer->MeasureTextRange(wave, text, font, 0, 4);
    renderer->MeasureTextRange(gap, text, font, 4, 1);
    renderer->MeasureTextRange(number, text, font, 5, 8);
    renderer->MeasureTextRange(caret, text, font, 5, 0);
    renderer->MeasureTextRange(all, text, font, 0, 13);
    EXPECT_GT(gap.width, 0.0f) << "a blank has its advance";
    EXPECT_NEAR(gap.x, wave.x + wave.width, 1.0f);
    EXPECT_NEAR(number.x, gap.x + gap.width, 1.0f);
    EXPECT_EQ(caret.width, 0.0f);
    EXPECT_NEAR(caret.x, number.x, 1.0f);
    EXPECT_NEAR(wave.width + gap.width + number.width, all.width, 2.0f);

    // A character without a glyph takes no room, and the characters after it keep their places.
    const WideString gapped(u"A\uE000BC");
    RectF a{}, b{}, afterA{};
    renderer->MeasureTextRange(a, gapped, font, 0, 1);
    renderer->MeasureTextRange(b, gapped, font, 2, 1);
    renderer->MeasureTextRange(afterA, gapped, font, 2, 0);
    EXPECT_NEAR(b.x, a.x + a.width, 1.0f);
    EXPECT_NEAR(afterA.x, b.x, 1.0f);
    EXPECT_GT(b.width, 4.0f);

    // Empty text measures nothing.
    RectF none{1, 1, 1, 1};
    renderer->MeasureTextRange(none, WideString(u""), font, 0, 3);
    EXPECT_EQ(none, (RectF{0, 0, 0, 0}));
}

TEST_F(GLRendererTests, ClipsLeftOfOrAboveTheViewportDrawNothing)
{
    struct Case {
        RectD clip;
        bool draws;
    };
    const Case cases[] = {{{-50, 0, 40, 64}, false}, {{0, -50, 96, 40}, false}, {{-10, -10, 30, 30}, true}};
    for (const Case& c : cases) {
        Start();
        renderer->PushState();
        renderer->SetClipRect(c.clip);
        renderer->FillRect(RectL{0, 0, kWidth, kHeight}, Color(1, 0, 0, 1), true);
        renderer->PopState();
        Finish();
        EXPECT_EQ(Near(At(5, 5), kRed), c.draws) << c.clip.x << ", " << c.clip.y;
        EXPECT_TRUE(Near(At(kWidth - 1, kHeight - 1), kClear)) << "the 1 x 1 box lies outside the viewport";
    }
}

TEST_F(GLRendererTests, ReplacingFillClearsToTransparentWhateverTheColour)
{
    Start();
    renderer->FillRect(RectL{0, 0, kWidth, kHeight}, Color(1, 0, 0, 1), true);
    renderer->FillRect(RectL{10, 10, 5, 5}, Color(0, 1, 0, 1), false);
    renderer->FillRect(RectL{40, 10, 5, 5}, Color(0, 0, 1, 1), true);
    Finish();
    EXPECT_TRUE(Near(At(12, 12), kClear));
    EXPECT_TRUE(Near(At(16, 12), kRed));
    EXPECT_TRUE(Near(At(42, 12), Pixel{0, 0, 255, 255})) << "the clip came back after the clear";
}

TEST_F(GLRendererTests, CachedGeometryIsRebuiltWhenChangedAndDroppedWhenDrawnUncached)
{
    PolylineT<float> bar;
    bar.points = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    Start();
    renderer->FillPolygon(bar, Color(1, 0, 0, 1), PointF{0, 0}, PointF{1, 1}, true);
    EXPECT_EQ(renderer->GetFillCacheCount(), 1u);
    EXPECT_EQ(bar.changed, 0) << "the flag is consumed";
    Finish();
    EXPECT_TRUE(Near(At(5, 5), kRed));

    // Moved points with the changed flag: the list is compiled again.
    bar.points = {{20, 0}, {30, 0}, {30, 10}, {20, 10}};
    bar.changed = 1;
    Start();
    renderer->FillPolygon(bar, Color(1, 0, 0, 1), PointF{0, 0}, PointF{1, 1}, true);
    Finish();
    EXPECT_TRUE(Near(At(5, 5), kClear));
    EXPECT_TRUE(Near(At(25, 5), kRed));

    // Moved points without the flag: the cached list is replayed as it was,
    // with the set-up (offset, colour) of this call.
    bar.points = {{40, 0}, {50, 0}, {50, 10}, {40, 10}};
    Start();
    renderer->FillPolygon(bar, Color(0, 0, 1, 1), PointF{0, 20}, PointF{1, 1}, true);
    Finish();
    EXPECT_TRUE(Near(At(25, 25), Pixel{0, 0, 255, 255}));
    EXPECT_TRUE(Near(At(45, 25), kClear));

    // Drawing uncached drops the list, and a changed polygon's outline list.
    renderer->DrawPolygon(bar, Color(1, 1, 1, 1), PointF{0, 0}, PointF{1, 1}, true);
    EXPECT_EQ(renderer->GetOutlineCacheCount(), 1u);
    bar.changed = 1;
    Start();
    renderer->FillPolygon(bar, Color(1, 0, 0, 1), PointF{0, 0}, PointF{1, 1}, true);
    Finish();
    EXPECT_EQ(renderer->GetOutlineCacheCount(), 0u);
    renderer->FillPolygon(bar, Color(1, 0, 0, 1), PointF{0, 0}, PointF{1, 1}, false);
    EXPECT_EQ(renderer->GetFillCacheCount(), 0u);
}

TEST_F(GLRendererTests, CachesArePurgedOnlyAtTheEndOfAnOuterFrameFiveMinutesApart)
{
    Platform::VirtualClockScope clock;
    LFontFileInfo::SetFontsFolder("/usr/share/fonts/truetype/dejavu");
    RCPtr<LGLRenderer> timed(new LGLRenderer(fontRenderer, window.Get()));
    RCPtr<LRenderContextInfo> outer, inner;
    timed->InitRenderContextInfo(RectL{0, 0, kWidth, kHeight}, window.Get(), true, outer);
    timed->InitRenderContextInfo(RectL{0, 0, 32, 16}, window.Get(), true, inner);
    PolylineT<float> line;
    line.points = {{0, 0}, {5, 5}};

    auto frame = [&](bool draw) {
        timed->RenderStart(ConstRCPtr<LRenderContextInfo>(outer));
        if (draw)
            timed->DrawPolyline(line, Color(1, 1, 1, 1), PointF{0, 0}, PointF{1, 1}, true);
        timed->RenderStart(ConstRCPtr<LRenderContextInfo>(inner));
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], 32);
        timed->RenderFinish(ConstRCPtr<LRenderContextInfo>(inner));
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], kWidth) << "the outer frame's viewport is back";
        EXPECT_EQ(viewport[3], kHeight);
        timed->RenderFinish(ConstRCPtr<LRenderContextInfo>(outer));
    };
    frame(true);
    EXPECT_EQ(timed->GetPolylineCacheCount(), 1u);
    clock.Advance(std::chrono::seconds(299));
    frame(false);
    clock.Advance(std::chrono::seconds(2));
    frame(false); // the first purge: used since the start, so kept
    EXPECT_EQ(timed->GetPolylineCacheCount(), 1u);
    clock.Advance(std::chrono::seconds(301));
    frame(false); // unused since, but its lookup was the one the first purge marked
    EXPECT_EQ(timed->GetPolylineCacheCount(), 1u);
    // Once another polyline has been drawn, the purge after next drops the unused one (the
    // next one still sees it at the mark) and keeps the other.
    PolylineT<float> other;
    other.points = {{0, 0}, {9, 9}};
    timed->RenderStart(ConstRCPtr<LRenderContextInfo>(outer));
    timed->DrawPolyline(other, Color(1, 1, 1, 1), PointF{0, 0}, PointF{1, 1}, true);
    timed->RenderFinish(ConstRCPtr<LRenderContextInfo>(outer));
    EXPECT_EQ(timed->GetPolylineCacheCount(), 2u);
    clock.Advance(std::chrono::seconds(301));
    frame(false);
    EXPECT_EQ(timed->GetPolylineCacheCount(), 2u);
    clock.Advance(std::chrono::seconds(301));
    frame(false);
    EXPECT_EQ(timed->GetPolylineCacheCount(), 1u);
    line.changed = 0;
    frame(true); // found empty: compiled again
    EXPECT_EQ(timed->GetPolylineCacheCount(), 2u);
}

TEST_F(GLRendererTests, WindowFramesMakeTheContextCurrentAndReleaseIt)
{
    RCPtr<LRenderContextInfo> windowContext;
    renderer->InitRenderContextInfo(RectL{0, 0, kWidth, kHeight}, window.Get(), false, windowContext);
    wglMakeCurrent(nullptr, nullptr);
    ASSERT_EQ(renderer->RenderStart(ConstRCPtr<LRenderContextInfo>(windowContext)), 0);
    EXPECT_EQ(wglGetCurrentContext(), renderer->GetRenderingContext());
    renderer->FillRect(RectL{0, 0, 8, 8}, Color(1, 0, 0, 1), true);
    renderer->RenderFinish(ConstRCPtr<LRenderContextInfo>(windowContext));
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
    wglMakeCurrent(GetDC(window.Get()), renderer->GetRenderingContext());
    EXPECT_TRUE(Near(At(4, 4), kRed));

    // A window that cannot take the renderer's pixel format cannot be drawn.
    EXPECT_THROW(renderer->InitRenderContextInfo(RectL{0, 0, 4, 4}, nullptr, false, windowContext),
                 std::runtime_error);

    // A window gone since its context was made: the frame reports that the
    // context could not be made current, and still pairs with its finish.
    RCPtr<LRenderContextInfo> orphan;
    {
        GLTest::Window gone(8, 8);
        renderer->InitRenderContextInfo(RectL{0, 0, 8, 8}, gone.Get(), false, orphan);
    }
    EXPECT_EQ(renderer->RenderStart(ConstRCPtr<LRenderContextInfo>(orphan)), E_FAIL);
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
    renderer->FillRect(RectL{0, 0, 8, 8}, Color(1, 0, 0, 1), true);
    EXPECT_EQ(renderer->RenderFinish(ConstRCPtr<LRenderContextInfo>(orphan)), 0);
    EXPECT_EQ(renderer->GetStartedCount(), 0u);
}

TEST_F(GLRendererTests, BitmapArgumentsAreChecked)
{
    auto bitmap = LBitmap::CreateFilledBitmap(SizeL{4, 4}, Color(1, 0, 0, 1));
    Start();
    EXPECT_THROW(renderer->DrawBitmap(ConstRCPtr<LBitmap>(), RectL{0, 0, 4, 4}, kResizeStretch), std::exception);
    EXPECT_THROW(renderer->DrawBitmap(ConstRCPtr<LBitmap>(bitmap), RectL{0, 0, 8, 8}, 7), std::logic_error);
    // Its own size: drawn as stretch whatever the type.
    EXPECT_NO_THROW(renderer->DrawBitmap(ConstRCPtr<LBitmap>(bitmap), RectL{0, 0, 4, 4}, 7));
    // Sub-bitmaps share their image's texture.
    auto part = bitmap->CreateSubBitmap(RectL{1, 1, 2, 2});
    renderer->DrawBitmap(ConstRCPtr<LBitmap>(part), RectL{10, 10, 2, 2}, kResizeStretch);
    EXPECT_EQ(renderer->GetBitmapCacheCount(), 1u);
    RCPtr<LRenderContextInfo> windowContext;
    renderer->InitRenderContextInfo(RectL{0, 0, 8, 8}, window.Get(), false, windowContext);
    EXPECT_EQ(renderer->DrawRenderContextPart(ConstRCPtr<LRenderContextInfo>(windowContext), PointL{0, 0},
                                              RectL{0, 0, 4, 4}),
              E_INVALIDARG);
    Finish();
    EXPECT_TRUE(Near(At(11, 11), kRed));
}


// A bitmap scaled down blends an opaque pixel with its transparent neighbour into the opaque
// one's colour at half coverage: over white, a white pixel beside a transparent one stays white
// (with straight alpha filtered, the transparent pixel's black darkened it to three quarters).
TEST_F(GLRendererTests, ScaledBitmapsDoNotDarkenTowardTheirTransparentPixels)
{
    auto bitmap = LBitmap::CreateFilledBitmap(SizeL{2, 1}, Color(1, 1, 1, 1));
    {
        RCPtr<LBitmapData> data = bitmap->LockBitmapData();
        *data->GetPixelAddress(1, 0) = 0;
    }
    Start();
    renderer->FillRect(RectL{0, 0, 8, 8}, Color(1, 1, 1, 1), true);
    renderer->DrawBitmap(ConstRCPtr<LBitmap>(bitmap), RectL{2, 2, 1, 1}, kResizeStretch);
    Finish();
    EXPECT_TRUE(Near(At(2, 2), Pixel{255, 255, 255, 255}, 3));
}

// A renderer that gets no pixel format fails with the texts of the string table it reads: the
// caption, then the message followed by the advice to update the driver.
TEST(GLRendererFailures, TextsComeFromTheStringTable)
{
    const HWND noWindow = reinterpret_cast<HWND>(0x5A5A);
    LStringTable::EntryMap german;
    german[WideString(u"GL_ERROR_CAPTION")].texts[7] = WideString(u"OpenGL-Fehler");
    german[WideString(u"GL_ERROR_MESSAGE_CHOOSE_PIXEL_FORMAT")].texts[7] = WideString(u"Kein Pixelformat.");
    german[WideString(u"GL_ERROR_UPDATE_DRIVER")].texts[7] = WideString(u" Bitte den Treiber aktualisieren.");
    const RCPtr<LStringTable> table = LStringTable::Create(german);
    table->currentLanguage = 7;
    const struct {
        ConstRCPtr<LStringTable> strings;
        std::string details;
    } cases[] = {
        {ConstRCPtr<LStringTable>(table), "OpenGL-Fehler : Kein Pixelformat. Bitte den Treiber aktualisieren."},
        {nullptr, "OpenGL Error : ChoosePixelFormat failed.Updating your video card driver, with the latest driver "
                  "from the manufacturer of your video card, may solve this issue."},
    };
    for (const auto& c : cases) {
        try {
            RCPtr<LGLRenderer> renderer(new LGLRenderer(nullptr, noWindow, c.strings));
            ADD_FAILURE() << "made a renderer for no window";
        } catch (const std::runtime_error& error) {
            EXPECT_TRUE(std::string(error.what())
                            .starts_with("Runtime Error : " + c.details +
                                         " : HY::LGLRenderer::LGLRenderer : "
                                         "Device/ZIRurivarov/Renderer/OpenGL/GLRenderer.cpp : Line "))
                << error.what();
        }
    }
}

// Pixel formats a driver describes and refuses are played through the WGL layer's script; the
// message boxes land in a headless window system.
class GLRendererPixelFormat : public ::testing::Test {
protected:
    static constexpr uint32_t kWindowFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
    static constexpr uint32_t kSwappedByCopy = kWindowFlags | PFD_DOUBLEBUFFER | PFD_SWAP_COPY;
    static constexpr const char16_t* kCaption = u"OpenGL Error";
    static constexpr const char16_t* kUpdateDriver =
        u"Updating your video card driver, with the latest driver from the manufacturer of your video card, may "
        u"solve this issue.";

    void SetUp() override
    {
        if (Platform::Gl::GetPixelFormatCount() < 2)
            GTEST_SKIP() << "the GL layer offers fewer than two pixel formats";
        GLTest::Window scratch(4, 4);
        first = RCPtr<LGLRenderer>(new LGLRenderer(nullptr, scratch.Get()))->GetPixelFormatIndex();
        better = first == 1 ? 2 : 1;
    }
    void TearDown() override { Platform::Gl::ResetFormatScript(); }

    RCPtr<LGLRenderer> Make(HWND window) { return RCPtr<LGLRenderer>(new LGLRenderer(nullptr, window, nullptr, &boxes)); }
    // Makes the renderer, expecting it to throw; returns the text.
    std::string FailureOf(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "no error";
    }

    Platform::Ui::HeadlessWindowSystem boxes;
    GLTest::Window window{8, 8};
    int first = 0;
    int better = 0;
};

TEST_F(GLRendererPixelFormat, AFormatNotSwappedByCopyIsReplacedByTheExtensionsChoiceUnlessItIsGeneric)
{
    const struct {
        uint32_t betterFlags;
        int expectedFormat;
        bool swapsByCopy;
        int windowFormat;
    } cases[] = {
        {kSwappedByCopy, 2, true, 2},
        {kSwappedByCopy | PFD_GENERIC_FORMAT, 1, false, 0}, // software: the first context stays
    };
    for (const auto& c : cases) {
        GLTest::Window target(8, 8);
        Platform::Gl::SetDescribedFlags(first, kWindowFlags | PFD_DOUBLEBUFFER);
        Platform::Gl::SetDescribedFlags(better, c.betterFlags);
        const int expected = c.expectedFormat == 2 ? better : first;
        RCPtr<LGLRenderer> renderer = Make(target.Get());
        EXPECT_EQ(renderer->GetPixelFormatIndex(), expected) << c.betterFlags;
        EXPECT_EQ(renderer->SwapsByCopy(), c.swapsByCopy) << c.betterFlags;
        EXPECT_TRUE(renderer->IsDoubleBuffered());
        EXPECT_EQ(GetPixelFormat(GetDC(target.Get())), c.windowFormat == 2 ? better : 0) << c.betterFlags;
        // The context it keeps draws into the window.
        RCPtr<LRenderContextInfo> context;
        EXPECT_EQ(renderer->InitRenderContextInfo(RectL{0, 0, 8, 8}, target.Get(), false, context), 0);
        EXPECT_EQ(wglGetCurrentContext(), renderer->GetRenderingContext());
        wglMakeCurrent(nullptr, nullptr);
        Platform::Gl::ResetFormatScript();
    }
    EXPECT_TRUE(boxes.GetMessageBoxes().empty());
}

// Every failure with a message tells the user in one warning box, the message followed by the
// advice to update the driver, and throws the same texts from the place of the check.
TEST_F(GLRendererPixelFormat, FailuresShowOneWarningBoxAndThrow)
{
    const HWND noWindow = reinterpret_cast<HWND>(0x5A5A);
    const struct {
        const char* situation;
        std::function<void()> script;
        std::function<void()> call;
        std::u16string message;
        std::string function;
    } cases[] = {
        {"no pixel format", [] {}, [&] { Make(noWindow); }, u"ChoosePixelFormat failed.", "HY::LGLRenderer::LGLRenderer"},
        {"probe refuses the format", [&] { Platform::Gl::RefuseSetPixelFormat(first); },
         [&] { Make(window.Get()); }, u"SetPixelFormat failed.", "HY::LGLRenderer::LGLRenderer"},
        {"window refuses the re-selected format",
         [&] {
             Platform::Gl::SetDescribedFlags(first, kWindowFlags | PFD_DOUBLEBUFFER);
             Platform::Gl::RefuseSetPixelFormat(better);
         },
         [&] { Make(window.Get()); }, u"SetPixelFormat failed.", "HY::LGLRenderer::ReselectPixelFormat"},
        {"render context refuses the format", [] {},
         [&] {
             RCPtr<LGLRenderer> renderer = Make(window.Get());
             Platform::Gl::RefuseSetPixelFormat(first);
             GLTest::Window other(4, 4);
             RCPtr<LRenderContextInfo> context;
             renderer->InitRenderContextInfo(RectL{0, 0, 4, 4}, other.Get(), false, context);
         },
         u"SetPixelFormat failed.", "HY::LGLRenderer::InitRenderContextInfo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.situation);
        Platform::Gl::ResetFormatScript();
        c.script();
        const size_t before = boxes.GetMessageBoxes().size();
        const std::string text = FailureOf(c.call);
        wglMakeCurrent(nullptr, nullptr);
        ASSERT_EQ(boxes.GetMessageBoxes().size(), before + 1) << text;
        const auto& box = boxes.GetMessageBoxes().back();
        EXPECT_TRUE(box.text == c.message + kUpdateDriver);
        EXPECT_TRUE(box.caption == kCaption);
        EXPECT_EQ(box.flags, Platform::Ui::MB_ICONWARNING);
        const std::u16string message = c.message + kUpdateDriver;
        const std::string expected = "Runtime Error : OpenGL Error : " + std::string(message.begin(), message.end()) +
                                     " : " + c.function + " : Device/ZIRurivarov/Renderer/OpenGL/GLRenderer.cpp : Line ";
        EXPECT_TRUE(text.starts_with(expected)) << text;
    }
}

} // namespace
} // namespace HY

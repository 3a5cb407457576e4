#include "Device/ZIRurivarov/Renderer/ReferenceScene/ReferenceScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/Renderer/ReferenceScene/SceneCapture.h"
#include "Platform/Gdiplus/FontFace.h"
#include "Platform/Gdiplus/Tests/FreeTypeReference.h"

namespace HY {
namespace {

::testing::AssertionResult Near(uint32_t actual, uint32_t expected, int tolerance)
{
    for (int shift : {24, 16, 8, 0}) {
        if (std::abs(static_cast<int>(actual >> shift & 0xFF) - static_cast<int>(expected >> shift & 0xFF)) > tolerance)
            return ::testing::AssertionFailure() << std::hex << actual << " instead of " << expected;
    }
    return ::testing::AssertionSuccess();
}

struct Rendered {
    RCPtr<LRenderer> renderer;
    Platform::Ui::OffscreenDeviceContext device{ReferenceScene::kWidth, ReferenceScene::kHeight};
};

void Render(Rendered& out, int32_t kind)
{
    LRenderer::Create(out.renderer, kind, RectL{}, nullptr);
    const ReferenceScene scene;
    RCPtr<LRenderContextInfo> context = scene.CreateContext(*out.renderer, out.device);
    scene.Render(*out.renderer, *context);
}

TEST(ReferenceScene, GdiplusRendererPresentsTheExpectedPixelsThroughTheDirtyRectangles)
{
    Rendered frame;
    Render(frame, kRendererGdiplus);
    for (const ScenePixel& pixel : ReferenceScene::SamplePixels())
        EXPECT_TRUE(Near(frame.device.Pixel(pixel.x, pixel.y), pixel.argb, pixel.tolerance))
            << pixel.what << " at " << pixel.x << "," << pixel.y;
    ASSERT_EQ(frame.device.GetBlits().size(), ReferenceScene::DirtyRects().size());
    // Every presented pixel is opaque: the frame is composed over white.
    for (const RectL& r : ReferenceScene::DirtyRects())
        EXPECT_EQ(frame.device.Pixel(r.x + r.width - 1, r.y + r.height - 1) >> 24, 0xFFu);
}

// FreeType's own advance of the text in the face the family and style select.
double FreeTypeAdvance(const std::u16string& family, int32_t style, std::u16string_view text, double pixels)
{
    std::shared_ptr<const Gdiplus::FontFace> face = Gdiplus::FontFace::Find(family, style);
    EXPECT_TRUE(face);
    return face ? Gdiplus::Testing::FreeTypeAdvance(*face, text, pixels) : 0;
}

TEST(ReferenceScene, TextExtentsAreFreeTypesAndTheTextIsDrawnInsideThem)
{
    Rendered frame;
    Render(frame, kRendererGdiplus);
    for (const SceneText& text : ReferenceScene::Texts()) {
        RCPtr<LFont> font = LFont::GetFont(WideString(text.family), text.size, text.style);
        const std::u16string_view units(text.text);
        const double pixels = text.size * 96.0 / 72.0;
        RectF whole{}, word{};
        frame.renderer->MeasureTextRange(whole, WideString(text.text), font, 0, static_cast<uint32_t>(units.size()));
        frame.renderer->MeasureTextRange(word, WideString(text.text), font, 4, 3);
        // Within a hundredth of a pixel of FreeType's own advances.
        EXPECT_NEAR(whole.width, FreeTypeAdvance(text.family, text.style, units, pixels), 0.01) << text.size;
        EXPECT_NEAR(word.x - whole.x, FreeTypeAdvance(text.family, text.style, units.substr(0, 4), pixels), 0.01);
        EXPECT_NEAR(word.width, FreeTypeAdvance(text.family, text.style, units.substr(4, 3), pixels), 0.01);

        // Ink only inside the measured box (drawn one pixel higher, as the
        // renderer places text), with a pixel of antialiasing around it.
        const int32_t left = text.position.x + static_cast<int32_t>(whole.x) - 1;
        const int32_t right = text.position.x + static_cast<int32_t>(whole.x + whole.width) + 1;
        const int32_t top = text.position.y - 1, bottom = text.position.y - 1 + static_cast<int32_t>(whole.height) + 1;
        int32_t inked = 0, stray = 0;
        for (int32_t y = top - 10; y < bottom + 10; ++y) {
            for (int32_t x = left - 10; x < right + 10; ++x) {
                if (frame.device.Pixel(x, y) == 0xFF202830)
                    continue;
                (x >= left && x <= right && y >= top && y <= bottom ? inked : stray) += 1;
            }
        }
        EXPECT_GT(inked, 100) << text.size;
        EXPECT_EQ(stray, 0) << text.size;
    }
}

TEST(ReferenceScene, Direct3D9PlaceholderPresentsNothing)
{
    Rendered frame;
    Render(frame, kRendererDirect3D9);
    EXPECT_TRUE(frame.device.GetBlits().empty());
    for (const ScenePixel& pixel : ReferenceScene::SamplePixels())
        EXPECT_EQ(frame.device.Pixel(pixel.x, pixel.y), 0u) << pixel.what;
}

// How far apart two pixels are: the largest difference of one channel.
int ChannelDistance(uint32_t a, uint32_t b)
{
    int most = 0;
    for (int shift : {24, 16, 8, 0})
        most = std::max(most, std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)));
    return most;
}

// Where the ink of an area lies: the outermost rows and columns with at least a quarter
// coverage, and the coverage of all its pixels summed (255 a pixel).
struct InkExtent {
    int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    int64_t total = 0;
};

template <class Coverage>
InkExtent Ink(const RectL& area, Coverage coverage)
{
    InkExtent ink;
    for (int32_t y = area.y; y < area.y + area.height; ++y) {
        for (int32_t x = area.x; x < area.x + area.width; ++x) {
            const int32_t c = coverage(x, y);
            ink.total += c;
            if (c < 64)
                continue;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
    }
    return ink;
}

bool Inside(const RectL& r, int32_t x, int32_t y) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; }

// The OpenGL renderer clears to transparent black where GDI+ fills the
// background colour, and it refuses the fitted bitmap; everything it draws
// itself must match GDI+. Shapes and bitmaps are compared pixel by pixel
// where OpenGL drew opaquely: at least 99% of them within 8 steps of 255 per
// channel (edges of lines and polygons may be rasterised a pixel apart).
// Text is rasterised by other code (FreeType glyph atlases against cairo), so
// it is compared by where its ink lies and how much there is.
TEST(ReferenceScene, OpenGLRendererMatchesGdiplus)
{
    const SceneCapture gdiplus = CaptureReferenceScene(kRendererGdiplus);
    const SceneCapture opengl = CaptureReferenceScene(kRendererOpenGL);
    ASSERT_EQ(opengl.pixels.size(), gdiplus.pixels.size());

    const RectL fitted{450, 16, 80, 40};
    std::vector<RectL> textAreas;
    for (const SceneText& text : ReferenceScene::Texts())
        textAreas.push_back(RectL{text.position.x - 8, text.position.y - 32, 400, 64});
    const auto inText = [&](int32_t x, int32_t y) {
        for (const RectL& r : textAreas)
            if (Inside(r, x, y))
                return true;
        return false;
    };

    int64_t compared = 0, close = 0;
    for (const RectL& dirty : ReferenceScene::DirtyRects()) {
        for (int32_t y = dirty.y; y < dirty.y + dirty.height; ++y) {
            for (int32_t x = dirty.x; x < dirty.x + dirty.width; ++x) {
                const uint32_t drawn = opengl.At(x, y);
                if (drawn >> 24 != 0xFF || inText(x, y) || Inside(fitted, x, y))
                    continue;
                ++compared;
                close += ChannelDistance(drawn, gdiplus.At(x, y)) <= 8 ? 1 : 0;
            }
        }
    }
    // The bitmaps, panel, triangle and lines cover far more than this.
    EXPECT_GT(compared, 60000);
    EXPECT_GE(close * 100, compared * 99) << close << " of " << compared << " pixels match";

    // White text: the coverage of a pixel is its red channel over OpenGL's transparent black,
    // and its share of the way from the background to white in GDI+.
    const auto glCoverage = [&](int32_t x, int32_t y) { return static_cast<int32_t>(opengl.At(x, y) >> 16 & 0xFF); };
    const auto gdiCoverage = [&](int32_t x, int32_t y) {
        return std::max(0, static_cast<int32_t>(gdiplus.At(x, y) >> 16 & 0xFF) - 0x20) * 255 / (0xFF - 0x20);
    };
    for (size_t i = 0; i < textAreas.size(); ++i) {
        SCOPED_TRACE(i);
        const SceneText& text = ReferenceScene::Texts()[i];
        const InkExtent gl = Ink(textAreas[i], glCoverage);
        const InkExtent gdi = Ink(textAreas[i], gdiCoverage);
        ASSERT_GT(gdi.total, 100 * 255);
        // Both renderers hang the text from the top of the font's ascent. The GDI+ renderer draws
        // one pixel higher and GDI+ starts a line a sixth of an em in, which the OpenGL renderer
        // does not: beyond those, the ink lies within a pixel of the GDI+ ink on every side.
        const double padding = text.size * 96.0 / 72.0 / 6.0;
        EXPECT_NEAR(gl.left, gdi.left - padding, 1.0);
        EXPECT_NEAR(gl.right, gdi.right - padding, 1.0);
        EXPECT_NEAR(gl.top, gdi.top + 1, 1.0);
        EXPECT_NEAR(gl.bottom, gdi.bottom + 1, 1.0);
        EXPECT_NEAR(gl.total, gdi.total, gdi.total / 10);
    }

    // Once an application has a measuring renderer, the fonts carry their own ascent and the
    // text stays where it was.
    RCPtr<LRenderer> measurer;
    LRenderer::Create(measurer, kRendererGdiplus, RectL{}, nullptr);
    LFont::SetMeasuringRendererSource([m = measurer.Get()] { return static_cast<LMeasurementRenderer*>(m); });
    const SceneCapture measured = CaptureReferenceScene(kRendererOpenGL);
    LFont::SetMeasuringRendererSource(nullptr);
    const auto measuredCoverage = [&](int32_t x, int32_t y) { return static_cast<int32_t>(measured.At(x, y) >> 16 & 0xFF); };
    for (const RectL& area : textAreas) {
        const InkExtent before = Ink(area, glCoverage);
        const InkExtent after = Ink(area, measuredCoverage);
        EXPECT_EQ(after.left, before.left);
        EXPECT_NEAR(after.top, before.top, 1);
        EXPECT_NEAR(after.bottom, before.bottom, 1);
    }
}
} // namespace
} // namespace HY

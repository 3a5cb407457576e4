// One frame of the reference scene at 1024x768 through the GDI+ renderer,
// beside the same scene drawn with Cairo directly (the library the GDI+
// layer is built on): the ratio is what the renderer and the layer's
// straight-alpha bookkeeping cost. The panel draws at 30 frames a second,
// so a frame has 33 ms.

#include <benchmark/benchmark.h>

#include <cairo-ft.h>
#include <cairo.h>

#include <cmath>

#include "Benchmarks/Common/AlternatingBaseline.h"
#include "Device/ZIRurivarov/Renderer/ReferenceScene/ReferenceScene.h"
#include "Platform/Gdiplus/FontFace.h"

namespace {

// Taken from the scene itself, so both sides draw a frame of the same size.
constexpr int kWidth = HY::ReferenceScene::kWidth;
constexpr int kHeight = HY::ReferenceScene::kHeight;

// The scene's content, drawn straight with Cairo on one premultiplied
// surface, then its dirty rectangles copied out as the window would get them.
class CairoScene {
public:
    // Makes everything that Render uses again from frame to frame, so that images, font lookup and
    // the window's buffer stay out of the timing.
    CairoScene()
    {
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
        gradient_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
        cairo_t* g = cairo_create(gradient_);
        cairo_pattern_t* linear = cairo_pattern_create_linear(0, 0, 64, 0);
        // Opaque red at the left edge to blue at the right; halfway, at x = 32, the colour is
        // (0.5, 0, 0.5).
        cairo_pattern_add_color_stop_rgb(linear, 0, 1, 0, 0);
        cairo_pattern_add_color_stop_rgb(linear, 1, 0, 0, 1);
        cairo_set_source(g, linear);
        cairo_paint(g);
        // The context holds a reference of its own to the pattern, so this gives up only the one
        // from its creation.
        cairo_pattern_destroy(linear);
        cairo_destroy(g);
        checker_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
        cairo_t* c = cairo_create(checker_);
        cairo_set_source_rgb(c, 1, 0.8, 0);
        cairo_paint(c);
        cairo_set_source_rgb(c, 0, 0, 0);
        // Covers columns 0 to 4 in black and leaves 5 to 9 yellow, so a repeated tile shows
        // vertical stripes.
        cairo_rectangle(c, 0, 0, 5, 10);
        cairo_fill(c);
        cairo_destroy(c);
        sans_ = Gdiplus::FontFace::Find(u"DejaVu Sans", 0);
        serif_ = Gdiplus::FontFace::Find(u"DejaVu Serif", 1);
        // One 32-bit pixel for each point of the frame, 1024 * 768 = 786,432 in all, with no
        // padding between rows.
        window_.resize(static_cast<size_t>(kWidth) * kHeight);
    }
    // Only the surfaces are raw pointers that need releasing; the fonts and the buffer free
    // themselves.
    ~CairoScene()
    {
        cairo_surface_destroy(checker_);
        cairo_surface_destroy(gradient_);
        cairo_surface_destroy(surface_);
    }

    // Draws the frame in a fixed order, as later shapes overlap earlier ones. The surface is kept
    // between frames, but the context is new each time and so starts from Cairo's defaults.
    void Render()
    {
        cairo_t* cr = cairo_create(surface_);
        // Shapes then cover whole pixels or none, even along slanted edges. Cairo applies this
        // setting to shapes and not to text.
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_set_source_rgb(cr, 0x20 / 255.0, 0x28 / 255.0, 0x30 / 255.0);
        // SOURCE overwrites what the last frame left; OVER must be back before the
        // half-transparent rectangle, which has to blend.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        // Stretches the 64x64 image by 4 across and by 2 down.
        Image(cr, gradient_, 16, 16, 256, 128, CAIRO_EXTEND_PAD);
        // Unscaled and repeated: 25 pixels hold two and a half of the 10-pixel tiles, so the last
        // one is cut.
        Image(cr, checker_, 300, 16, 25, 25, CAIRO_EXTEND_REPEAT, false);
        Image(cr, checker_, 340, 16, 40, 40, CAIRO_EXTEND_REPEAT, false);
        Image(cr, checker_, 410, 26, 10, 10, CAIRO_EXTEND_NONE);
        // The same 40x40 area as the tiled one above, but filled by a single tile enlarged 4
        // times.
        Image(cr, checker_, 470, 16, 40, 40, CAIRO_EXTEND_PAD);
        Image(cr, checker_, 550, 16, 10, 10, CAIRO_EXTEND_NONE);
        cairo_set_source_rgb(cr, 0x30 / 255.0, 0x60 / 255.0, 0xA0 / 255.0);
        cairo_rectangle(cr, 16, 180, 300, 160);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_set_line_width(cr, 1);
        // A line one pixel wide centred on 16.5 covers exactly 16 to 17; the half keeps it on one
        // column instead of across two.
        cairo_rectangle(cr, 16.5, 180.5, 300, 160);
        cairo_stroke(cr);
        // Spans x from 200 to 400 while the blue box ends at 316, so it blends with the box on one
        // part and with the background on the other. Over the box, red becomes about (255 + 48) /
        // 2 = 151.
        cairo_set_source_rgba(cr, 1, 1, 1, 0.5);
        cairo_rectangle(cr, 200, 240, 200, 60);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_move_to(cr, 400, 180.5);
        cairo_line_to(cr, 700, 180.5);
        cairo_stroke(cr);
        // The matching restore drops the clip, the offset and the line width of 2; the text and
        // the rectangle after it use frame coordinates and would otherwise be shifted and cut.
        cairo_save(cr);
        cairo_rectangle(cr, 720, 180, 200, 160);
        // Set before the translation, so its bounds are whole frame pixels, 720 to 920 across. The
        // zigzag's last point lies at 970.5 and is cut off there.
        cairo_clip(cr);
        cairo_translate(cr, 720.5, 180.5);
        cairo_set_source_rgb(cr, 0.88, 0.38, 0.13);
        cairo_move_to(cr, 10, 150);
        cairo_line_to(cr, 100, 10);
        cairo_line_to(cr, 190, 150);
        cairo_close_path(cr);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_set_line_width(cr, 2);
        const double zig[][2] = {{0, 0}, {50, 40}, {100, 0}, {150, 40}, {250, 0}};
        cairo_move_to(cr, zig[0][0], zig[0][1]);
        for (const auto& p : zig)
            cairo_line_to(cr, p[0], p[1]);
        cairo_stroke(cr);
        cairo_restore(cr);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
        Text(cr, sans_.get(), 16, "Reference scene: ZQ5100 panel", 24, 419);
        Text(cr, serif_.get(), 24, "Gain -12.5 dB", 24, 469);
        cairo_set_source_rgb(cr, 1, 0, 1);
        cairo_rectangle(cr, 800, 650, 100, 50);
        cairo_fill(cr);
        cairo_destroy(cr);
        // Pending drawing has to reach the memory before the pixels are read directly.
        cairo_surface_flush(surface_);
        // The window's copy of the dirty rectangles.
        const auto* pixels = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface_));
        // The stride is in bytes and a pixel has 4. Source rows step by it, since Cairo may pad
        // them, and the window's rows by kWidth.
        const int stride = cairo_image_surface_get_stride(surface_) / 4;
        // The copy does no clipping, so each rectangle must lie inside the frame.
        for (const HY::RectL& r : HY::ReferenceScene::DirtyRects()) {
            for (int y = r.y; y < r.y + r.height; ++y)
                std::copy(pixels + y * stride + r.x, pixels + y * stride + r.x + r.width,
                          window_.begin() + y * kWidth + r.x);
        }
        benchmark::DoNotOptimize(window_.data());
    }

private:
    // Fills a rectangle with an image, either stretched to fit it or at its own size, with the
    // extend mode deciding what lies beyond the image's edges.
    static void Image(cairo_t* cr, cairo_surface_t* image, double x, double y, double w, double h,
                      cairo_extend_t extend, bool scale = true)
    {
        cairo_save(cr);
        // Added to the path before the translation and scaling, so it stays in the caller's
        // coordinates while the image alone is scaled.
        cairo_rectangle(cr, x, y, w, h);
        cairo_translate(cr, x, y);
        if (scale)
            cairo_scale(cr, w / cairo_image_surface_get_width(image), h / cairo_image_surface_get_height(image));
        cairo_set_source_surface(cr, image, 0, 0);
        // Extend and filter belong to the pattern that the line above has just created, so they
        // have to follow it and do not carry over to the next image.
        cairo_pattern_set_extend(cairo_get_source(cr), extend);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    static void Text(cairo_t* cr, const Gdiplus::FontFace* face, double pixels, const char* text, double x, double y)
    {
        // Without the font the baseline leaves this text out and the frame goes on.
        if (face == nullptr)
            return;
        cairo_set_font_face(cr, face->GetCairoFace());
        cairo_set_font_size(cr, pixels);
        // Cairo places text by its baseline, while y is the top of the line. At 16 pixels, (24,
        // 419) becomes about (26.67, 433.88).
        cairo_move_to(cr, x + pixels / 6, y + pixels * 0.93);
        cairo_show_text(cr, text);
    }

    cairo_surface_t* surface_;
    cairo_surface_t* gradient_;
    cairo_surface_t* checker_;
    std::shared_ptr<const Gdiplus::FontFace> sans_;
    std::shared_ptr<const Gdiplus::FontFace> serif_;
    std::vector<uint32_t> window_;
};

// Renderer, device, context and the Cairo scene are made once, so the timing holds only the
// drawing of frames.
void BM_ReferenceSceneFrame(benchmark::State& state)
{
    HY::RCPtr<HY::LRenderer> renderer;
    HY::LRenderer::Create(renderer, HY::kRendererGdiplus, HY::RectL{}, nullptr);
    Platform::Ui::OffscreenDeviceContext device(kWidth, kHeight);
    const HY::ReferenceScene scene;
    HY::RCPtr<HY::LRenderContextInfo> context = scene.CreateContext(*renderer, device);
    CairoScene cairo;
    BenchCommon::Against(
        state, [&] { scene.Render(*renderer, *context); }, [&] { cairo.Render(); }, 1);
    // Reads the counter that the comparison leaves in nanoseconds, so it has to come after it;
    // 5,000,000 ns gives 5 ms, to be held against the 33 ms of a frame.
    state.counters["ms_per_frame"] = state.counters["ns"] / 1e6;
}
BENCHMARK(BM_ReferenceSceneFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

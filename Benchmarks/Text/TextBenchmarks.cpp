// Drawing a string whose glyphs are in the atlas (seconds per character) and
// drawing glyphs for the first time (seconds per glyph), each beside FreeType
// loading and rendering the same glyphs itself. The GL work runs on Mesa's software
// rasteriser into an offscreen window and is finished in every iteration.
#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>

#include "Device/ZIRurivarov/Renderer/FontRenderer/FontFileInfo.h"
#include "Device/ZIRurivarov/Renderer/FontRenderer/FreetypeFontRenderer.h"
#include "Device/ZIRurivarov/Renderer/OpenGL/GLGlyphRenderer.h"
#include "Platform/Gl/Wgl.h"

namespace {

// Times text drawing through a font renderer and an OpenGL glyph renderer beside plain FreeType.
// The three renderer benchmarks share one Scene, built on first use, whose GL context stays
// current between them, so they must run on the thread that built it. Whether glyphs come from the
// atlas or are rasterised anew depends on the font object: the cached cases draw once before
// timing and keep the font, while the first-time case asks for another font in each iteration.
// Each result is the elapsed time divided by the iterations and the 54 characters of kText, which
// keeps the figures comparable.
constexpr const char* kFolder = "/usr/share/fonts/truetype/dejavu";
constexpr const char* kFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const std::u16string kText = u"The quick brown fox jumps over the lazy dog 0123456789";
constexpr float kPoints = 12.0f;
// The layout-only benchmark passes 3 instead, which keeps the two low bits of this value and
// clears the other two.
constexpr uint32_t kDrawFlags = 15;

struct Scene {
    // The order matters: a pixel format must be set on the window's DC before wglCreateContext,
    // and the context must be current before any gl call or the creation of the glyph renderer.
    // The font renderer comes last because it is built on the glyph processor.
    Scene()
    {
        window = Platform::Gl::CreateOffscreenWindow(640, 64);
        HDC dc = GetDC(window);
        PIXELFORMATDESCRIPTOR pfd{};
        pfd.nSize = sizeof(pfd);
        pfd.nVersion = 1;
        pfd.cColorBits = 32;
        SetPixelFormat(dc, ChoosePixelFormat(dc, &pfd), &pfd);
        context = wglCreateContext(dc);
        wglMakeCurrent(dc, context);
        glMatrixMode(GL_PROJECTION);
        // Maps one unit to one pixel of the 640 by 64 window with the origin at the top left and y
        // growing downwards.
        glOrtho(0, 640, 64, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        // Set before the benchmarks ask for a font by face name; it is the folder that holds the
        // file the FreeType baseline opens by path.
        HY::LFontFileInfo::SetFontsFolder(kFolder);
        glyphs = HY::RCPtr<HY::LGlyphProcessor>(HY::LGLGlyphRenderer::Create().Get());
        fonts = HY::RCPtr<HY::LFontRenderer>(new HY::LFreetypeFontRenderer(glyphs, glyphs));
        HY::LFont::SetMeasuringRendererSource(nullptr);
    }
    // Releases the font renderer before the glyph processor it was built on, and both while the
    // context is still current, since GL objects can only be deleted then. The context and the
    // window go last.
    ~Scene()
    {
        fonts = nullptr;
        glyphs = nullptr;
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(context);
        Platform::Gl::DestroyOffscreenWindow(window);
    }
    HWND window;
    HGLRC context;
    HY::RCPtr<HY::LGlyphProcessor> glyphs;
    HY::RCPtr<HY::LFontRenderer> fonts;
};

// The function-local static is built on the first call and destroyed at program exit, so no
// benchmark pays for the setup inside its timed loop as long as it calls this before the loop.
Scene& TheScene()
{
    static Scene scene;
    return scene;
}

void BM_CachedString(benchmark::State& state)
{
    Scene& scene = TheScene();
    const HY::WideString text(kText.c_str(), static_cast<int32_t>(kText.size()));
    auto font = HY::LFont::GetFont(u"DejaVu Sans", kPoints, 0);
    // Untimed draw that puts the glyphs in this font's atlas. The loop must reuse the same font
    // object, or it would measure rasterising instead.
    scene.fonts->RenderGlyphs(text, HY::ConstRCPtr<HY::LFont>(font), scene.glyphs, 0, 0, kDrawFlags);
    glFinish();
    for (auto _ : state) {
        scene.fonts->RenderGlyphs(text, HY::ConstRCPtr<HY::LFont>(font), scene.glyphs, 0, 0, kDrawFlags);
        // GL may queue commands and return early, so without this wait the loop would time little
        // more than their submission.
        glFinish();
    }
    // The rate flag gives 54 times the iterations divided by the time, and kInvert turns that into
    // seconds per character: 1,000 iterations in 0.054 s give 0.054 / 54,000 = 1 microsecond.
    state.counters["s/char"] = benchmark::Counter(static_cast<double>(kText.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_CachedString);

// The same walk measuring only (no GL work): the cost of laying out from the
// atlas's records.
void BM_CachedStringLayoutOnly(benchmark::State& state)
{
    Scene& scene = TheScene();
    const HY::WideString text(kText.c_str(), static_cast<int32_t>(kText.size()));
    auto font = HY::LFont::GetFont(u"DejaVu Sans", kPoints, 0);
    // Draws with the full flags first, so that the measuring walk below finds the atlas records
    // already made.
    scene.fonts->RenderGlyphs(text, HY::ConstRCPtr<HY::LFont>(font), scene.glyphs, 0, 0, kDrawFlags);
    for (auto _ : state)
        scene.fonts->RenderGlyphs(text, HY::ConstRCPtr<HY::LFont>(font), scene.glyphs, 0, 0, 3);
    state.counters["s/char"] = benchmark::Counter(static_cast<double>(kText.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_CachedStringLayoutOnly);

void BM_FirstTimeGlyphs(benchmark::State& state)
{
    Scene& scene = TheScene();
    const HY::WideString text(kText.c_str(), static_cast<int32_t>(kText.size()));
    for (auto _ : state) {
        // A font object of its own: a fresh atlas, every glyph rasterised.
        auto font = HY::LFont::GetFont(u"DejaVu Sans", kPoints, 0);
        scene.fonts->RenderGlyphs(text, HY::ConstRCPtr<HY::LFont>(font), scene.glyphs, 0, 0, kDrawFlags);
        glFinish();
    }
    // Divides by all 54 characters, spaces and repeated letters included, as the FreeType baseline
    // does.
    state.counters["s/glyph"] = benchmark::Counter(static_cast<double>(kText.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_FirstTimeGlyphs)->Unit(benchmark::kMicrosecond);

// Baseline: FreeType loads and renders every glyph of the string itself.
void BM_FreeTypeLoadAndRender(benchmark::State& state)
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    FT_Init_FreeType(&library);
    FT_New_Face(library, kFace, 0, &face);
    // Sizes are in 1/64 point, so 12 points become 768; at 96 dpi that is 12 * 96 / 72 = 16 pixels
    // per em. The zero width means the same as the height.
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(kPoints * 64), 96, 96);
    for (auto _ : state) {
        for (char16_t c : kText) {
            // FT_LOAD_RENDER rasterises into the face's single glyph slot, which the next load
            // overwrites, so the bitmap is only valid within this pass.
            FT_Load_Char(face, c, FT_LOAD_RENDER);
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
        }
    }
    state.counters["s/char"] = benchmark::Counter(static_cast<double>(kText.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
    // The same value as s/char under a second name, so that this baseline can be read beside both
    // the cached and the first-time results.
    state.counters["s/glyph"] = benchmark::Counter(static_cast<double>(kText.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
    // The face goes first because FT_Done_FreeType also destroys the faces that still belong to
    // the library.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}
BENCHMARK(BM_FreeTypeLoadAndRender)->Unit(benchmark::kMicrosecond);

} // namespace

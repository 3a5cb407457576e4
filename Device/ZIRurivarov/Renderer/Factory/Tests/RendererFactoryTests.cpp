/*
 * Checks the renderer factory: which back end each kind yields, what happens to a kind it does not
 * know, and how a stored setting is turned into a kind. The factory tests start from an empty
 * pointer, so what it holds afterwards shows whether the factory assigned it. The last test drives
 * the Direct3D 9 renderer through its calls and pins down which succeed, which leave their outputs
 * alone and which report that they are not implemented.
 */
#include <gtest/gtest.h>

#include <string>

#include "Device/ZIRurivarov/Renderer/Renderer.h"
#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Platform/Gl/Wgl.h"
#include "Platform/Ui/Window/HeadlessWindowSystem.h"

namespace HY {
namespace {

TEST(RendererFactory, MakesTheBackEndOfEachKindAndRefusesOthers)
{
    // OpenGL is left out because its context has to be made for a window; it has a test of its own
    // below.
    for (const int32_t kind : {kRendererGdiplus, kRendererDirect3D9}) {
        RCPtr<LRenderer> renderer;
        LRenderer::Create(renderer, kind, RectL{0, 0, 10, 10}, nullptr);
        ASSERT_TRUE(renderer);
        EXPECT_EQ(renderer->GetType(), kind);
        EXPECT_EQ(renderer->GetRefCount(), 1); // the factory keeps no reference
    }
    // The kinds are 0 to 2, so 3 and -1 lie just outside the range on either side.
    for (const int32_t kind : {3, -1, 1000}) {
        RCPtr<LRenderer> renderer;
        try {
            LRenderer::Create(renderer, kind, RectL{}, nullptr);
            ADD_FAILURE() << kind;
        } catch (const std::domain_error& error) {
            // Searching backwards from position 0 can match only at the start, so this tests a
            // prefix and leaves the rest of the message free.
            EXPECT_EQ(std::string(error.what()).rfind("Domain Error : HY::LRenderer::Create : ", 0), 0u) << error.what();
        }
        EXPECT_FALSE(renderer);
    }
}

// The OpenGL renderer is made for the window it will draw into, and measures
// text through FreeType.
TEST(RendererFactory, MakesTheOpenGLRendererForAWindow)
{
    HWND window = Platform::Gl::CreateOffscreenWindow(32, 32);
    ASSERT_NE(window, nullptr);
    {
        // The inner scope releases the renderer before the window its context was made for is
        // destroyed.
        RCPtr<LRenderer> renderer;
        LRenderer::Create(renderer, kRendererOpenGL, RectL{0, 0, 32, 32}, window);
        ASSERT_TRUE(renderer);
        EXPECT_EQ(renderer->GetType(), kRendererOpenGL);
        EXPECT_EQ(renderer->GetRefCount(), 1);
        // Starting at -1 and 0, the values satisfy the checks below only if the call writes them.
        int32_t lineHeight = -1, ascent = 0, descent = 0;
        RCPtr<LFont> font = LFont::GetFont(WideString(u"DejaVu Sans"), 12.0f, LFont::kRegular);
        EXPECT_EQ(renderer->GetFontMetrics(font, lineHeight, ascent, descent), 0);
        EXPECT_GT(lineHeight, 10);
        // Ascent is a y coordinate relative to the baseline with y growing downwards, hence
        // negative.
        EXPECT_LT(ascent, 0);
    }
    Platform::Gl::DestroyOffscreenWindow(window);
}

// An OpenGL renderer that cannot start tells the user in a box of the window
// system it is given, then throws.
TEST(RendererFactory, AnOpenGLRendererThatCannotStartSaysSoInABox)
{
    Platform::Ui::HeadlessWindowSystem boxes;
    RCPtr<LRenderer> renderer;
    // The made-up handle is meant to name no window, so choosing a pixel format for it fails.
    EXPECT_THROW(LRenderer::Create(renderer, kRendererOpenGL, RectL{}, reinterpret_cast<HWND>(0x5A5A), &boxes),
                 std::runtime_error);
    EXPECT_FALSE(renderer);
    ASSERT_EQ(boxes.GetMessageBoxes().size(), 1u);
    EXPECT_TRUE(boxes.GetMessageBoxes()[0].text.starts_with(u"ChoosePixelFormat failed."));
}

TEST(RendererFactory, AnUnknownSettingFallsBackToGdiplus)
{
    const struct {
        int32_t setting;
        int32_t kind;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 1}, {-1, 1}, {INT32_MIN, 1}, {INT32_MAX, 1}};
    // Settings 0 to 2 come back unchanged; 3, -1 and both extremes reach the default and give 1,
    // GDI+.
    for (const auto& c : cases)
        EXPECT_EQ(RendererTypeFromSetting(c.setting), c.kind) << c.setting;
}

TEST(Direct3D9Renderer, AcceptsEveryCallAndDrawsNothing)
{
    RCPtr<LRenderer> renderer;
    LRenderer::Create(renderer, kRendererDirect3D9, RectL{}, nullptr);
    EXPECT_EQ(renderer->RenderStart(nullptr), 0);
    // The state operations find no started context and do nothing.
    renderer->PushState();
    renderer->PushClip(RectD{0, 0, 5, 5}, RectD{0, 0, 5, 5}, nullptr, true);
    renderer->Translate(PointD{3, 3});
    renderer->SetClipRect(RectD{0, 0, 1, 1});
    renderer->PopState();
    EXPECT_EQ(renderer->SetViewport(RectL{0, 0, 1, 1}), 0);
    renderer->DrawBitmap(nullptr, RectL{0, 0, 4, 4}, 99);
    EXPECT_EQ(renderer->RenderFinish(nullptr), 0);

    RCPtr<LFont> font = LFont::GetFont(WideString(u"DejaVu Sans"), 10.0f, 0);
    Array<uint32_t> starts;
    for (uint32_t start : {0u, 2u, 4u})
        starts.Add(start);
    Array<RectF> rects;
    EXPECT_EQ(renderer->MeasureTextRanges(WideString(u"abcdef"), font, starts, rects), 3);
    for (uint32_t i = 0; i < rects.GetCount(); ++i)
        EXPECT_EQ(rects.GetAt(i), (RectF{0, 0, 0, 0}));
    // The value -7 is one no measurement would plausibly give, so an untouched output can be told
    // from a written zero.
    int32_t h = -7, a = -7, d = -7;
    EXPECT_EQ(renderer->GetFontMetrics(font, h, a, d), 0);
    EXPECT_EQ(h, -7); // left unwritten

    RCPtr<LRenderContextInfo> context;
    EXPECT_EQ(renderer->InitRenderContextInfo(RectL{0, 0, 8, 8}, nullptr, true, context), 0);
    // Starting at 1 shows that the width of 0 was really written.
    int32_t w = 1, hh = 1;
    context->GetMaxViewportSize(w, hh);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(renderer->DrawRenderContextPart(context, PointL{}, RectL{}), E_NOTIMPL);
    EXPECT_EQ(renderer->ClearAndDrawRenderContext(context, PointL{}), E_NOTIMPL);
}

} // namespace
} // namespace HY

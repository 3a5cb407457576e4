/*
 * Draws one fixed frame through whichever renderer it is given and lists the colours that should
 * come out. The constructor builds the bitmaps once, CreateContext sets up the target, and Render
 * fills the dirty region and then draws everything between RenderStart and RenderFinish. The
 * coordinates and colours in SamplePixels are worked out from the drawing calls in Render, so
 * moving or recolouring a shape means updating its samples as well.
 */
#include "Device/ZIRurivarov/Renderer/ReferenceScene/ReferenceScene.h"

#include "Device/ZIRurivarov/Fonts/Font.h"

namespace HY {
namespace {

// Colours are 0xAARRGGBB. Samples that use these names follow a change here, but the two blended
// wash colours in SamplePixels are literals computed from kPanel and kBackground and must be
// worked out again.
constexpr uint32_t kBackground = 0xFF202830;
constexpr uint32_t kPanel = 0xFF3060A0;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kCheckerDark = 0xFF000000;
constexpr uint32_t kCheckerLight = 0xFFFFD000;
constexpr uint32_t kBadge = 0xFF00C040;

} // namespace

ReferenceScene::ReferenceScene()
{
    // The end points differ only in x, so the colour runs from red at the left to blue at the
    // right and is the same in every row.
    gradient_ = LBitmap::CreateGradientFilledBitmap(SizeL{64, 64}, RGBAColor::FromARGB(0xFFFF0000),
                                                    RGBAColor::FromARGB(0xFF0000FF), PointL{0, 0}, PointL{64, 0},
                                                    false);
    // 10 by 10: the left half dark, the right half light, so tiles show.
    checker_ = LBitmap::CreateFilledBitmap(SizeL{10, 10}, RGBAColor::FromARGB(kCheckerLight));
    for (int32_t y = 0; y < 10; ++y) {
        for (int32_t x = 0; x < 5; ++x)
            checker_->GetGdiplusBitmap()->SetPixel(x, y, Gdiplus::Color(kCheckerDark));
    }
    badge_ = LBitmap::CreateFilledBitmap(SizeL{20, 10}, RGBAColor::FromARGB(kBadge));
}

// The third rectangle ends at x = 768 and y = 600, which keeps the samples at (850, 680) and
// (1000, 700) outside all three.
const std::vector<RectL>& ReferenceScene::DirtyRects()
{
    // The lower right quarter is left out: it must never reach the window.
    static const std::vector<RectL> rects = {{0, 0, 1024, 400}, {0, 400, 512, 368}, {512, 400, 256, 200}};
    return rects;
}

// Both lines lie in the second dirty rectangle. No sample pixel falls on them, so text is left to
// comparison by eye.
const std::vector<SceneText>& ReferenceScene::Texts()
{
    static const std::vector<SceneText> texts = {
        {u"DejaVu Sans", 12.0f, LFont::kRegular, u"Reference scene: ZQ5100 panel", PointL{24, 420}},
        {u"DejaVu Serif", 18.0f, LFont::kBold, u"Gain -12.5 dB", PointL{24, 470}},
    };
    return texts;
}

RCPtr<LRenderContextInfo> ReferenceScene::CreateContext(LRenderer& renderer, Platform::Ui::DeviceContext& device,
                                                        WindowHandle window) const
{
    // Stays null if the renderer sets no context, and is then returned as null, so callers must
    // check it.
    RCPtr<LRenderContextInfo> context;
    renderer.InitRenderContextInfo(RectL{0, 0, kWidth, kHeight}, window, false, context);
    // A renderer given a window keeps that window's own device context.
    if (context && window == nullptr)
        context->SetDeviceContext(&device);
    return context;
}

void ReferenceScene::Render(LRenderer& renderer, LRenderContextInfo& context) const
{
    RectRegion& dirty = context.GetDirtyRegion();
    dirty.Clear();
    // RegionRect takes right and bottom edges instead of a size: {512, 400, 256, 200} is added as
    // 512, 400, 768, 600. The region is cleared first so that a context used for several frames
    // does not gather old rectangles.
    for (const RectL& rect : DirtyRects())
        dirty.AddRect(RegionRect{rect.x, rect.y, rect.x + rect.width, rect.y + rect.height});
    const ConstRCPtr<LRenderContextInfo> started(&context);
    renderer.RenderStart(started);

    renderer.FillRect(RectL{0, 0, kWidth, kHeight}, RGBAColor::FromARGB(kBackground), false);
    // Bitmaps: a gradient stretched, a small checker in every resize type.
    renderer.DrawBitmap(gradient_, RectL{16, 16, 256, 128}, kResizeStretch);
    // 25 pixels hold two whole tiles and half of a third. The sample at (322, 38) is 2 pixels into
    // that third tile, in its dark half.
    renderer.DrawBitmap(checker_, RectL{300, 16, 25, 25}, kResizeTile);
    renderer.DrawBitmap(checker_, RectL{340, 16, 40, 40}, kResizeTile);
    // Centring 10 by 10 in 30 by 30 leaves a margin of 10, so the checker covers x 410 to 420 and
    // y 26 to 36, with background around it.
    renderer.DrawBitmap(checker_, RectL{400, 16, 30, 30}, kResizeCenter);
    // The OpenGL renderer knows no fitting and refuses it, so its picture
    // leaves that place empty.
    if (renderer.GetType() != kRendererOpenGL)
        renderer.DrawBitmap(checker_, RectL{450, 16, 80, 40}, kResizeFit);
    renderer.DrawBitmap(checker_, RectL{550, 16, 10, 10}, kResizeStretch);
    renderer.DrawBitmap(badge_, RectL{600, 16, 20, 10}, kResizeStretch);

    // Rectangles: a panel with an outline, a translucent wash, lines.
    renderer.FillAndDrawRect(RectL{16, 180, 300, 160}, RGBAColor::FromARGB(kPanel), RGBAColor::FromARGB(kWhite),
                             1.0f);
    // Starts on the panel, which ends at x = 316, and runs on to x = 400, so one call gives both
    // blends. At alpha 128/255 the panel's red 48 becomes 48 + 207 * 128 / 255, about 152 or 0x98;
    // the background's red 32 becomes 144 or 0x90.
    renderer.FillRect(RectL{200, 240, 200, 60}, RGBAColor::FromARGB(0x80FFFFFF), true);
    renderer.DrawLine(PointF{400, 180}, PointF{700, 180}, RGBAColor::FromARGB(kWhite), 1.0f);

    // Shapes in a translated, clipped state.
    {
        // Points inside the block are relative to (720, 180), so the triangle's apex lands at
        // (820, 190). The zigzag runs to x = 250 and is cut at the clip's width of 200. The braces
        // end the clip before the text, which lies outside it.
        CAutoClip clip(RCPtr<LRenderer>(&renderer),
                       ClipSpec{ClipSpec::kClip, RectD{720, 180, 200, 160}, RectD{720, 180, 200, 160}, nullptr, false, {}});
        PolylineT<float> triangle;
        triangle.points = {{10, 150}, {100, 10}, {190, 150}};
        renderer.FillPolygon(triangle, RGBAColor::FromARGB(0xFFE06020), PointF{0, 0}, PointF{1, 1}, true);
        PolylineT<float> zigzag;
        zigzag.points = {{0, 0}, {50, 40}, {100, 0}, {150, 40}, {250, 0}};
        zigzag.lineWidth = 2.0f;
        renderer.DrawPolyline(zigzag, RGBAColor::FromARGB(kWhite), PointF{0, 0}, PointF{1, 1}, true);
    }

    for (const SceneText& text : Texts()) {
        RCPtr<LFont> font = LFont::GetFont(WideString(text.family), text.size, text.style);
        renderer.DrawString(WideString(text.text), font, text.position, RGBAColor::FromARGB(kWhite));
    }
    // Outside the dirty region: drawn, but never presented.
    renderer.FillRect(RectL{800, 650, 100, 50}, RGBAColor::FromARGB(0xFFFF00FF), true);

    renderer.RenderFinish(started);
}

const std::vector<ScenePixel>& ReferenceScene::SamplePixels()
{
    // A tolerance of 0 demands the exact colour; only the gradient and the blends get some slack.
    // The fitted checker is scaled to 40 by 40 and centred in its 80 wide place, so it starts at x
    // = 470. An OpenGL frame skips it and keeps the background at (475, 30) and (505, 30). The
    // entries expecting 0 assume a window that held zeros before the frame.
    static const std::vector<ScenePixel> pixels = {
        {5, 5, kBackground, 0, "background"},
        {17, 80, 0xFFFF0000, 12, "gradient start, stretched"},
        {270, 80, 0xFF0000FF, 12, "gradient end, stretched"},
        {144, 80, 0xFF800080, 24, "gradient middle"},
        {302, 20, kCheckerDark, 0, "tile 1, dark half"},
        {307, 20, kCheckerLight, 0, "tile 1, light half"},
        {322, 38, kCheckerDark, 0, "third tile, cut off"},
        {352, 50, kCheckerDark, 0, "tiled by brush"},
        {357, 50, kCheckerLight, 0, "tiled by brush"},
        {400 + 10 + 2, 16 + 10 + 2, kCheckerDark, 0, "centred"},
        {400 + 2, 16 + 2, kBackground, 0, "around the centred one"},
        {450 + 20 + 5, 30, kCheckerDark, 0, "fitted, dark"},
        {450 + 20 + 35, 30, kCheckerLight, 0, "fitted, light"},
        {452, 30, kBackground, 0, "beside the fitted one"},
        {610, 20, kBadge, 0, "badge, unscaled"},
        {100, 250, kPanel, 0, "panel"},
        {16, 250, kWhite, 0, "panel outline"},
        {250, 270, 0xFF98B0D0, 2, "translucent wash over the panel"},
        {350, 270, 0xFF909498, 2, "translucent wash over the background"},
        {500, 180, kWhite, 0, "line"},
        {820, 300, 0xFFE06020, 0, "clipped triangle"},
        {920 + 5, 300, kBackground, 0, "outside the clip"},
        {850, 680, 0, 0, "outside the dirty region: never presented"},
        {1000, 700, 0, 0, "outside the dirty region: never presented"},
    };
    return pixels;
}

} // namespace HY

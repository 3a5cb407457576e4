// A small window of controls drawn with real looks (client parts, docked border parts, label
// texts, two looks cross-faded, a translucent control, a popup drawn in the unclipped pass)
// through the root window and the GDI+ and OpenGL renderers, compared with a reviewed picture.
// With ZQ5100_SCREENSHOT_DIR set, the pictures drawn are written there for a person to look at.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/Renderer/OpenGL/GLRenderer.h"
#include "Device/ZIRurivarov/Skin/Look.h"
#include "Platform/Gdiplus/PngCodec.h"
#include "Platform/Gl/Wgl.h"
#include "Platform/Ui/DeviceContext/DeviceContext.h"

namespace HY {
namespace {

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 200;
using Record = LDockedPart::DockingRecord;

RCPtr<LVisualPartDescriptor> Ink(uint32_t argb)
{
    RCPtr<LColorizer> colorizer =
        LColorizer::CreateUnnamed(RGBAColor::FromARGB(argb), kColorizerSolid, {}, 0, 0, 0, 0);
    return LVisualPartDescriptor::CreateUnnamedWithColorizer(colorizer, {4, 4}, kResizeStretch, 1.0f, {});
}

struct LookSpec {
    uint32_t fill;
    int32_t inset = 0;
    uint32_t border = 0;
    int32_t borderWidth = 0;
    // A title bar of this height along the top, in the border colour.
    int32_t titleHeight = 0;
    uint32_t textColor = 0;
    // The text rectangle: relative and absolute edges, x then y.
    LLookTextDescriptor::Placement text{};
};

RCPtr<LLook> MakeLook(const LookSpec& spec)
{
    LNonClientList::DockedParts parts;
    auto dock = [&](int32_t flags, Record record) {
        record.flags = flags;
        parts.Add(ConstRCPtr<LDockedPart>(LDockedPart::Create(Ink(spec.border), record)));
    };
    const int32_t w = spec.borderWidth;
    if (w > 0) {
        using D = LDockedPart;
        dock(D::kDockLeft | D::kDockTop | D::kDockRight, {0, 0, 0, 0, 0, false, 0, true, w});
        dock(D::kDockLeft | D::kDockBottom | D::kDockRight, {0, 0, 0, 0, 0, false, 0, true, w});
        dock(D::kDockLeft | D::kDockTop | D::kDockBottom, {0, 0, 0, 0, 0, true, w, false, 0});
        dock(D::kDockRight | D::kDockTop | D::kDockBottom, {0, 0, 0, 0, 0, true, w, false, 0});
    }
    if (spec.titleHeight > 0)
        dock(LDockedPart::kDockLeft | LDockedPart::kDockTop | LDockedPart::kDockRight,
             {0, 0, 0, 0, 0, false, 0, true, spec.titleHeight});
    RCPtr<LNonClientList> list = parts.GetCount() != 0 ? LNonClientList::CreateUnnamed(parts) : nullptr;
    RCPtr<LLookTextDescriptor> text;
    if (spec.textColor != 0)
        text = RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(spec.text, Ink(spec.textColor), nullptr));
    const int32_t top = spec.titleHeight > 0 ? spec.titleHeight + spec.inset : spec.inset;
    RCPtr<LDockedPart> client =
        LDockedPart::Create(Ink(spec.fill), Record{0, spec.inset, top, -spec.inset, -spec.inset});
    return LLook::Create(LLookDescriptor::Create(LLookDescriptorBase::CreateUnnamed(client, list, text)), false);
}

// Text across the whole look, aligned horizontally as asked and centred vertically.
LLookTextDescriptor::Placement Across(float alignment, int32_t left = 6, int32_t right = -6)
{
    LLookTextDescriptor::Placement p;
    p.x = {0.0f, left, 1.0f, right, alignment};
    p.y = {0.0f, 0, 1.0f, 0, 0.5f};
    return p;
}

RCPtr<LControl> Add(const RCPtr<LControl>& parent, const char16_t* name, const RectD& bounds,
                    std::initializer_list<LookSpec> looks, const char16_t* text = u"")
{
    RCPtr<LControl> c(new LControl(nullptr, name));
    c->SetBounds(bounds);
    if (parent)
        c->SetParent(parent);
    const RCPtr<LFont> font = LFont::GetFont(u"DejaVu Sans", 9, 1);
    for (const LookSpec& spec : looks) {
        RCPtr<LLook> look = MakeLook(spec);
        look->SetLabelFont(ConstRCPtr<LFont>(font.Get()));
        c->AddLook(look);
    }
    c->SetLookByIndex(0);
    c->SetText(text);
    return c;
}

// The window: a title bar over a dark client area with three buttons (plain, two looks
// cross-faded, a text too long for it) and a bordered panel holding swatches, one of them at
// half opacity, and a popup that hangs out of the panel.
RCPtr<LControl> BuildFixture()
{
    // The title bar uses the border colour; the title is centred in it.
    LookSpec window{0xFF202830, 0, 0xFF3A6EA5, 0, 26, 0xFFFFFFFF, Across(0.0f, 10)};
    window.text.y = {0.0f, 0, 0.0f, 26, 0.5f};
    RCPtr<LControl> top = Add(nullptr, u"window", {0, 0, kWidth, kHeight}, {window}, u"Control looks");

    const LookSpec button{0xFF4A5868, 2, 0xFFB8C4D0, 2, 0, 0xFFFFFFFF, Across(0.5f)};
    Add(top, u"plain", {12, 12, 90, 30}, {button}, u"Plain");
    LookSpec red = button, blue = button;
    red.fill = 0xFFD04040;
    blue.fill = 0xFF4060D0;
    RCPtr<LControl> fade = Add(top, u"fade", {114, 12, 90, 30}, {red, blue}, u"Fade");
    fade->SetLookWeight(0, 0.5f, false);
    fade->SetLookWeight(1, 0.5f, false);
    Add(top, u"cut", {216, 12, 92, 30}, {button}, u"A text too long");

    const LookSpec panelLook{0xFF2C3440, 1, 0xFF8090A0, 1};
    RCPtr<LControl> panel = Add(top, u"panel", {12, 54, 296, 110}, {panelLook});
    const uint32_t swatches[] = {0xFF40B060, 0xFFE0C040, 0xFFE08030, 0xFF40B060};
    for (int i = 0; i < 4; ++i) {
        const char16_t* names[] = {u"s0", u"s1", u"s2", u"s3"};
        RCPtr<LControl> s = Add(panel, names[i], {10.0 + 44 * i, 10, 36, 36}, {{swatches[i], 0, 0xFFFFFFFF, 1}});
        if (i == 3)
            s->SetOpacity(0.5f);
    }
    const LookSpec popupLook{0xFFE8ECF0, 1, 0xFF303840, 1, 0, 0xFF202830, Across(0.5f)};
    RCPtr<LControl> popup = Add(panel, u"popup", {190, 60, 90, 60}, {popupLook}, u"Popup");
    popup->SetClip(false);
    return top;
}

using Builder = RCPtr<LControl> (*)();

// The tree drawn by a root window with the renderer, the whole window dirty.
void PaintFixture(LRenderer& renderer, LRenderContextInfo& context, Builder build)
{
    Testing::FakeWindowServices window;
    window.width = kWidth;
    window.height = kHeight;
    RCPtr<LRootWindow> root = LRootWindow::Create(RCPtr<LRenderer>(&renderer), &window);
    root->SetRootControl(build());
    RectRegion region;
    root->TakeDirtyRegion(region);
    context.GetDirtyRegion().Clear();
    context.GetDirtyRegion().AddRect(RegionRect{0, 0, kWidth, kHeight});
    const ConstRCPtr<LRenderContextInfo> started(&context);
    renderer.RenderStart(started);
    renderer.FillRect({0, 0, kWidth, kHeight}, RGBAColor::FromARGB(0xFF000000), false);
    root->Paint(region);
    renderer.RenderFinish(started);
    root->SetRootControl(nullptr);
}

std::vector<uint32_t> DrawWithGdiplus(Builder build = BuildFixture)
{
    RCPtr<LRenderer> renderer;
    LRenderer::Create(renderer, kRendererGdiplus, RectL{}, nullptr);
    LFont::SetMeasuringRendererSource([r = renderer.Get()] { return static_cast<LMeasurementRenderer*>(r); });
    Platform::Ui::OffscreenDeviceContext device(kWidth, kHeight);
    RCPtr<LRenderContextInfo> context;
    renderer->InitRenderContextInfo(RectL{0, 0, kWidth, kHeight}, nullptr, false, context);
    context->SetDeviceContext(&device);
    PaintFixture(*renderer, *context, build);
    LFont::SetMeasuringRendererSource(nullptr);
    return device.GetPixels();
}

std::vector<uint32_t> DrawWithOpenGL(Builder build = BuildFixture)
{
    HWND window = Platform::Gl::CreateOffscreenWindow(kWidth, kHeight);
    if (window == nullptr)
        return {};
    std::vector<uint32_t> argb;
    {
        RCPtr<LRenderer> renderer;
        LRenderer::Create(renderer, kRendererOpenGL, RectL{0, 0, kWidth, kHeight}, window);
        LFont::SetMeasuringRendererSource([r = renderer.Get()] { return static_cast<LMeasurementRenderer*>(r); });
        RCPtr<LRenderContextInfo> context;
        renderer->InitRenderContextInfo(RectL{0, 0, kWidth, kHeight}, window, false, context);
        PaintFixture(*renderer, *context, build);
        LFont::SetMeasuringRendererSource(nullptr);
        // The renderer lets go of its context after presenting; it is made current to read.
        const auto* gl = dynamic_cast<const LGLRenderer*>(renderer.Get());
        std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
        if (gl != nullptr && wglMakeCurrent(GetDC(window), gl->GetRenderingContext())) {
            if (Platform::Gl::ReadWindowPixels(window, rgba.data(), rgba.size())) {
                argb.resize(static_cast<size_t>(kWidth) * kHeight);
                for (int32_t y = 0; y < kHeight; ++y)
                    for (int32_t x = 0; x < kWidth; ++x) {
                        const uint8_t* p = &rgba[(static_cast<size_t>(kHeight - 1 - y) * kWidth + x) * 4];
                        argb[static_cast<size_t>(y) * kWidth + x] =
                            0xFF000000u | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
                    }
            }
            wglMakeCurrent(nullptr, nullptr);
        }
    }
    Platform::Gl::DestroyOffscreenWindow(window);
    return argb;
}

void SaveScreenshot(std::vector<uint32_t> pixels, const char* name)
{
    const char* folder = std::getenv("ZQ5100_SCREENSHOT_DIR");
    if (folder == nullptr || pixels.empty())
        return;
    for (uint32_t& p : pixels)
        p |= 0xFF000000u;
    std::vector<uint8_t> png;
    if (Gdiplus::EncodePng(kWidth, kHeight, kWidth * 4, pixels.data(), png) == Gdiplus::Ok)
        std::ofstream(std::string(folder) + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

std::vector<uint32_t> LoadReference()
{
    std::ifstream file(CONTROL_FIXTURES "/control-looks.png", std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    Gdiplus::DecodedImage image;
    if (bytes.empty() || Gdiplus::DecodePng(bytes, image) != Gdiplus::Ok || image.width != kWidth ||
        image.height != kHeight)
        return {};
    return image.pixels;
}

int ChannelDistance(uint32_t a, uint32_t b)
{
    int most = 0;
    for (int shift : {16, 8, 0})
        most = std::max(most, std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)));
    return most;
}

// The share of pixels (in thousandths) within the tolerance of the reference; flatOnly counts
// only pixels whose eight neighbours in the reference have their colour (no text, no edges).
int32_t MatchingPerMille(const std::vector<uint32_t>& drawn, const std::vector<uint32_t>& reference, int tolerance,
                         bool flatOnly = false)
{
    size_t close = 0, counted = 0;
    for (int32_t y = 1; y + 1 < kHeight; ++y) {
        for (int32_t x = 1; x + 1 < kWidth; ++x) {
            const size_t i = static_cast<size_t>(y) * kWidth + x;
            bool flat = true;
            for (int32_t dy = -1; dy <= 1 && flatOnly && flat; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx)
                    flat = flat && reference[static_cast<size_t>(y + dy) * kWidth + (x + dx)] == reference[i];
            if (!flat)
                continue;
            ++counted;
            close += ChannelDistance(drawn[i], reference[i]) <= tolerance ? 1 : 0;
        }
    }
    return counted == 0 ? 0 : static_cast<int32_t>(close * 1000 / counted);
}

// Pixels of the area brighter than the threshold in every channel: the ink of light text.
int32_t LightPixels(const std::vector<uint32_t>& pixels, const RectL& area, int threshold)
{
    int32_t count = 0;
    for (int32_t y = area.y; y < area.y + area.height; ++y)
        for (int32_t x = area.x; x < area.x + area.width; ++x) {
            const uint32_t p = pixels[static_cast<size_t>(y) * kWidth + x];
            count += (p >> 16 & 0xFF) > threshold && (p >> 8 & 0xFF) > threshold && (p & 0xFF) > threshold ? 1 : 0;
        }
    return count;
}

TEST(ControlScreenTest, GdiplusDrawsTheReviewedPicture)
{
    const std::vector<uint32_t> drawn = DrawWithGdiplus();
    SaveScreenshot(drawn, "control-looks-gdiplus.png");
    const std::vector<uint32_t> reference = LoadReference();
    ASSERT_EQ(reference.size(), drawn.size()) << "the reference picture is missing";
    // Text is rasterised by FreeType: a little room for another version of it.
    EXPECT_GE(MatchingPerMille(drawn, reference, 8), 990);
    // A few places a person checks: the title bar, the cross-faded look, the half-opaque swatch
    // over the panel, the popup over the panel's edge.
    const struct {
        int32_t x, y;
        uint32_t rgb;
        const char* what;
    } probes[] = {{300, 6, 0x3A6EA5, "title bar"},
                  {18, 46, 0x4A5868, "plain button face"},
                  // red at half over the window, then blue at half over that
                  {120, 45, 0x5C4A84, "cross-faded face"},
                  {165, 100, 0x367250, "half-opaque swatch over the panel"},
                  {240, 195, 0xE8ECF0, "popup below the panel's edge"},
                  {5, 100, 0x202830, "window face"}};
    for (const auto& p : probes)
        EXPECT_LE(ChannelDistance(drawn[static_cast<size_t>(p.y) * kWidth + p.x], p.rgb), 3)
            << p.what << std::hex << " " << drawn[static_cast<size_t>(p.y) * kWidth + p.x];
}

TEST(ControlScreenTest, OpenGLDrawsTheSamePicture)
{
    const std::vector<uint32_t> drawn = DrawWithOpenGL();
    if (drawn.empty())
        GTEST_SKIP() << "no OpenGL context";
    SaveScreenshot(drawn, "control-looks-opengl.png");
    const std::vector<uint32_t> reference = LoadReference();
    ASSERT_EQ(reference.size(), drawn.size());
    // Glyphs come from other code (FreeType atlases against cairo): text and the edges next to
    // it are compared by their ink, everything flat pixel by pixel.
    EXPECT_GE(MatchingPerMille(drawn, reference, 8, true), 990);
    EXPECT_GE(MatchingPerMille(drawn, reference, 8), 950);
    for (const RectL& text : {RectL{4, 4, 120, 18}, RectL{20, 42, 80, 22}, RectL{205, 160, 80, 22}}) {
        const int32_t expected = LightPixels(reference, text, 0xC0) + LightPixels(reference, text, 0x40);
        const int32_t got = LightPixels(drawn, text, 0xC0) + LightPixels(drawn, text, 0x40);
        EXPECT_NEAR(got, expected, expected / 4) << text.x << "," << text.y;
    }
}

// Image parts fade with the state's alpha as colours do: one control per case over the window's
// face, an image (a filled bitmap, possibly translucent) alone at an opacity or cross-faded with
// a colour look. The expected colour is the source-over blend of the layers in drawing order.
struct FadeCase {
    const char16_t* name;
    uint32_t image;
    float opacity;
    // A colour look beside the image look, both at half weight; 0 for the image alone at weight 1.
    uint32_t crossFadedColor;
};
constexpr uint32_t kFadeWindow = 0xFF202830;
constexpr FadeCase kFadeCases[] = {
    {u"opaque", 0xFFE0C040, 1.0f, 0},
    {u"half", 0xFFE0C040, 0.5f, 0},
    {u"quarter", 0xFF40B060, 0.25f, 0},
    {u"translucent-half", 0x80F0F0F0, 0.5f, 0},
    {u"cross-faded", 0xFF40B060, 1.0f, 0xFFD04040},
    {u"invisible", 0xFFFFFFFF, 0.0f, 0},
};

RectD FadeCaseBounds(size_t i) { return {10.0 + 50 * static_cast<double>(i), 20, 40, 40}; }

RCPtr<LLook> ImageLook(uint32_t argb)
{
    RCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap({8, 8}, RGBAColor::FromARGB(argb));
    RCPtr<LDockedPart> client =
        LDockedPart::Create(LVisualPartDescriptor::CreateFromBitmap(bitmap, kResizeStretch, 1.0f, {}), Record{});
    return LLook::Create(LLookDescriptor::Create(LLookDescriptorBase::CreateUnnamed(client, nullptr, nullptr)), false);
}

RCPtr<LControl> BuildFadeFixture()
{
    RCPtr<LControl> top = Add(nullptr, u"window", {0, 0, kWidth, kHeight}, {{kFadeWindow}});
    for (size_t i = 0; i < std::size(kFadeCases); ++i) {
        const FadeCase& c = kFadeCases[i];
        RCPtr<LControl> control(new LControl(nullptr, c.name));
        control->SetBounds(FadeCaseBounds(i));
        control->SetParent(top);
        control->AddLook(ImageLook(c.image));
        if (c.crossFadedColor != 0) {
            control->AddLook(MakeLook({c.crossFadedColor}));
            control->SetLookWeight(0, 0.5f, false);
            control->SetLookWeight(1, 0.5f, false);
        } else {
            control->SetLookByIndex(0);
        }
        control->SetOpacity(c.opacity);
    }
    return top;
}

uint32_t Over(uint32_t under, uint32_t argb, float alpha)
{
    const double a = (argb >> 24) / 255.0 * alpha;
    uint32_t out = 0;
    for (int shift : {16, 8, 0})
        out |= static_cast<uint32_t>(std::lround((argb >> shift & 0xFF) * a + (under >> shift & 0xFF) * (1 - a)))
               << shift;
    return out;
}

void ExpectFadedImages(const std::vector<uint32_t>& drawn, const char* renderer)
{
    ASSERT_EQ(drawn.size(), static_cast<size_t>(kWidth) * kHeight);
    for (size_t i = 0; i < std::size(kFadeCases); ++i) {
        const FadeCase& c = kFadeCases[i];
        uint32_t expected = Over(kFadeWindow, c.image, c.crossFadedColor != 0 ? 0.5f : c.opacity);
        if (c.crossFadedColor != 0)
            expected = Over(expected, c.crossFadedColor, 0.5f);
        const RectD b = FadeCaseBounds(i);
        const uint32_t got = drawn[static_cast<size_t>(b.y + b.height / 2) * kWidth + static_cast<size_t>(b.x + 20)];
        EXPECT_LE(ChannelDistance(got, expected), 3)
            << renderer << " " << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name))
            << std::hex << ": drew " << got << ", expected " << expected;
    }
}

TEST(ControlScreenTest, ImagePartsFadeWithOpacityAndLookWeightInBothRenderers)
{
    const std::vector<uint32_t> gdiplus = DrawWithGdiplus(BuildFadeFixture);
    SaveScreenshot(gdiplus, "faded-images-gdiplus.png");
    ExpectFadedImages(gdiplus, "GDI+");
    const std::vector<uint32_t> opengl = DrawWithOpenGL(BuildFadeFixture);
    if (opengl.empty())
        GTEST_SKIP() << "no OpenGL context";
    SaveScreenshot(opengl, "faded-images-opengl.png");
    ExpectFadedImages(opengl, "OpenGL");
}

} // namespace
} // namespace HY

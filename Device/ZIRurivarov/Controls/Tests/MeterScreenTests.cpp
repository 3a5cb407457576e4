// A level meter (across and upright), a progress bar with its labels and a graph drawn through
// a root window and the GDI+ renderer with plain looks: the bars, the peak marker, the texts and
// the lines land where the controls put them. With ZQ5100_SCREENSHOT_DIR set, the picture is
// written there as "standard-controls.png" for a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/ControlBase/Tests/TestLooks.h"
#include "Device/ZIRurivarov/Controls/Graph.h"
#include "Device/ZIRurivarov/Controls/LevelMeter.h"
#include "Device/ZIRurivarov/Controls/ProgressBar.h"
#include "Device/ZIRurivarov/Controls/Tests/ControlTestSupport.h"
#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/Renderer/Renderer.h"
#include "Platform/Gdiplus/PngCodec.h"
#include "Platform/Ui/DeviceContext/DeviceContext.h"

namespace HY {
namespace {

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 200;
using ControlTesting::AddChild;
using ControlTesting::Finish;

// A control's look: a plain fill, with its text in white, centred, when asked.
void Dress(const RCPtr<LControl>& control, uint32_t argb, bool text = false)
{
    RCPtr<LLookTextDescriptor> placement;
    if (text) {
        LLookTextDescriptor::Placement p;
        p.x = {0.0f, 4, 1.0f, -4, 0.5f};
        p.y = {0.0f, 0, 1.0f, 0, 0.5f};
        placement = RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(p, Testing::Fill(0xFFFFFFFF), nullptr));
    }
    RCPtr<LLook> look = LLook::Create(
        LLookDescriptor::Create(LLookDescriptorBase::CreateUnnamed(LDockedPart::Create(Testing::Fill(argb), {}), nullptr, placement)),
        false);
    if (text)
        look->SetLabelFont(ConstRCPtr<LFont>(LFont::GetFont(u"DejaVu Sans", 9, 0).Get()));
    control->AddLook(look);
    control->SetLookByIndex(0);
}

template <class T>
RCPtr<T> Place(const RCPtr<LControl>& parent, const char16_t* name, const RectD& r, uint32_t argb)
{
    RCPtr<T> control(new T(parent, name));
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    layout->position[0].absOffset = r.x;
    layout->position[1].absOffset = r.y;
    layout->size[0].absOffset = r.width;
    layout->size[1].absOffset = r.height;
    control->SetLayoutDescriptor(layout);
    control->RecalculateBounds();
    Dress(RCPtr<LControl>(control.Get()), argb);
    return control;
}

RCPtr<LControl> Part(const RCPtr<LControl>& parent, const char16_t* name, const RectD& r, uint32_t argb, bool text = false)
{
    RCPtr<LControl> part = AddChild(parent, name, r);
    Dress(part, argb, text);
    return part;
}

RCPtr<LControl> BuildControls()
{
    RCPtr<LControl> top(new LControl(nullptr, u"window"));
    top->SetBounds({0, 0, kWidth, kHeight});
    Dress(top, 0xFF1E2630);

    // Across: a dark channel lit from the left, the peak marker travelling from 0 to 196.
    RCPtr<LLevelMeter> across = Place<LLevelMeter>(top, u"across", {20, 20, 200, 16}, 0xFF303A44);
    const RCPtr<LControl> a(across.Get());
    Part(a, u"activeOverlay", {0, 0, 10, 16}, 0xFF40C060);
    Part(a, u"peakLo", {0, 0, 4, 16}, 0xFFF0D040);
    Part(a, u"peakHi", {196, 0, 4, 16}, 0xFFF0D040);
    Finish(across)->SetLevels(0.5, 0.75);

    // Upright: the channel is lit, the bar is the unlit part covering it from the top.
    RCPtr<LLevelMeter> upright = Place<LLevelMeter>(top, u"upright", {260, 20, 16, 160}, 0xFF40C060);
    Part(RCPtr<LControl>(upright.Get()), u"activeOverlay", {0, 0, 16, 10}, 0xFF303A44);
    Finish(upright)->SetLevels(0.25, 0.0);

    // The bar's track is a part of its own, so the time text can sit below it.
    RCPtr<LProgressBar> progress = Place<LProgressBar>(top, u"progress", {20, 52, 200, 36}, 0x00000000);
    const RCPtr<LControl> p(progress.Get());
    Part(p, u"track", {0, 0, 200, 18}, 0xFF303A44);
    Part(p, u"activeOverlay", {0, 0, 10, 18}, 0xFF3A7BD5);
    Part(p, u"percentCompleteLabel", {80, 0, 40, 18}, 0x00000000, true);
    Part(p, u"timeRemainingLabel", {0, 18, 200, 18}, 0x00000000, true);
    Finish(progress)->SetValue(0.65);
    progress->SetTimeRemaining(65);

    RCPtr<LGraph> graph = Place<LGraph>(top, u"graph", {20, 100, 220, 84}, 0xFFE8ECF0);
    const RCPtr<LControl> g(graph.Get());
    RCPtr<LControlDescriptor> pointTemplate = Testing::DescriptorBuilder(u"Test.Control", u"pointTemplate").Get();
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    layout->position[0].anchor = layout->position[1].anchor = 0.5f;
    layout->size[0].absOffset = layout->size[1].absOffset = 6;
    pointTemplate->SetLayout(layout);
    Finish(graph)->CreateChildFromTemplate(nullptr, pointTemplate);
    graph->SetLineColor(RGBAColor::FromARGB(0xFFD03030));
    graph->SetLineWidth(2.0f);
    const PointD points[] = {{10, 70}, {60, 20}, {110, 50}, {160, 10}, {207, 40}};
    int i = 0;
    for (const PointD& at : points) {
        const char16_t name[] = {u'p', static_cast<char16_t>(u'0' + i++), 0};
        graph->AddPoint(Part(g, name, {at.x, at.y, 6, 6}, 0xFF202830));
    }
    return top;
}

std::vector<uint32_t> Draw()
{
    RCPtr<LRenderer> renderer;
    LRenderer::Create(renderer, kRendererGdiplus, RectL{}, nullptr);
    LFont::SetMeasuringRendererSource([r = renderer.Get()] { return static_cast<LMeasurementRenderer*>(r); });
    Platform::Ui::OffscreenDeviceContext device(kWidth, kHeight);
    RCPtr<LRenderContextInfo> context;
    renderer->InitRenderContextInfo(RectL{0, 0, kWidth, kHeight}, nullptr, false, context);
    context->SetDeviceContext(&device);
    {
        Testing::FakeWindowServices window;
        window.width = kWidth;
        window.height = kHeight;
        RCPtr<LRootWindow> root = LRootWindow::Create(renderer, &window);
        RCPtr<LControl> top = BuildControls();
        root->SetRootControl(top);
        RectRegion region;
        root->TakeDirtyRegion(region);
        context->GetDirtyRegion().Clear();
        context->GetDirtyRegion().AddRect(RegionRect{0, 0, kWidth, kHeight});
        const ConstRCPtr<LRenderContextInfo> started(context.Get());
        renderer->RenderStart(started);
        root->Paint(region);
        renderer->RenderFinish(started);
        root->SetRootControl(nullptr);
        top->Dispose();
    }
    LFont::SetMeasuringRendererSource(nullptr);
    return device.GetPixels();
}

void Save(std::vector<uint32_t> pixels)
{
    const char* folder = std::getenv("ZQ5100_SCREENSHOT_DIR");
    if (folder == nullptr)
        return;
    for (uint32_t& p : pixels)
        p |= 0xFF000000u;
    std::vector<uint8_t> png;
    if (Gdiplus::EncodePng(kWidth, kHeight, kWidth * 4, pixels.data(), png) == Gdiplus::Ok)
        std::ofstream(std::string(folder) + "/standard-controls.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

TEST(MeterScreenTest, MeterProgressBarAndGraphDrawnThroughGdiplus)
{
    const std::vector<uint32_t> pixels = Draw();
    ASSERT_EQ(pixels.size(), static_cast<size_t>(kWidth) * kHeight);
    Save(pixels);
    auto at = [&](int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * kWidth + x] & 0xFFFFFFu; };
    EXPECT_EQ(at(60, 28), 0x40C060u) << "the lit half of the meter";
    EXPECT_EQ(at(160, 28), 0x303A44u) << "the dark half";
    EXPECT_EQ(at(168, 28), 0xF0D040u) << "the peak marker three quarters along";
    EXPECT_EQ(at(268, 60), 0x303A44u) << "the upright meter's unlit top";
    EXPECT_EQ(at(268, 170), 0x40C060u) << "and its lit foot";
    EXPECT_EQ(at(40, 60), 0x3A7BD5u) << "the progress bar's done part";
    EXPECT_EQ(at(200, 60), 0x303A44u) << "and the rest";
    // Text: light pixels in the percentage and the time labels.
    int light = 0;
    for (int32_t y = 70; y < 88; ++y)
        for (int32_t x = 20; x < 220; ++x)
            light += (at(x, y) & 0xFF) > 0xA0 && (at(x, y) >> 16) > 0xA0 ? 1 : 0;
    EXPECT_GT(light, 40) << "the time text";
    // The line from the first point's centre (33, 173) to the second's (83, 123) passes (58, 148).
    EXPECT_GT(at(58, 148) >> 16 & 0xFF, 0xA0u);
    EXPECT_LT(at(58, 148) & 0xFF, 0x90u) << "red, not the graph's light ground";
}

} // namespace
} // namespace HY

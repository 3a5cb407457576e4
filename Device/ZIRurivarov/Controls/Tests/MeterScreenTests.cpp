// A level meter (across and upright), a progress bar with its labels and a graph drawn through
// a root window and the GDI+ renderer with plain looks: the bars, the peak marker, the texts and
// the lines land where the controls put them. With ZQ5100_SCREENSHOT_DIR set, the picture is
// written there as "standard-controls.png" for a person to look at.
#include <gtest/gtest.h>

#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/Controls/Graph.h"
#include "Device/ZIRurivarov/Controls/LevelMeter.h"
#include "Device/ZIRurivarov/Controls/ProgressBar.h"
#include "Device/ZIRurivarov/Controls/Tests/ControlTestSupport.h"
#include "Device/ZIRurivarov/Controls/Tests/GdiScreenFixture.h"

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

ScreenTesting::Picture Draw()
{
    ScreenTesting::GdiScreen screen(kWidth, kHeight);
    RCPtr<LControl> top = BuildControls();
    screen.root->SetRootControl(top);
    ScreenTesting::Picture picture = screen.Paint();
    screen.root->SetRootControl(nullptr);
    top->Dispose();
    return picture;
}

TEST(MeterScreenTest, MeterProgressBarAndGraphDrawnThroughGdiplus)
{
    const ScreenTesting::Picture pixels = Draw();
    ASSERT_EQ(pixels.Pixels().size(), static_cast<size_t>(kWidth) * kHeight);
    pixels.Save("standard-controls.png");
    EXPECT_EQ(pixels.At(60, 28), 0x40C060u) << "the lit half of the meter";
    EXPECT_EQ(pixels.At(160, 28), 0x303A44u) << "the dark half";
    EXPECT_EQ(pixels.At(168, 28), 0xF0D040u) << "the peak marker three quarters along";
    EXPECT_EQ(pixels.At(268, 60), 0x303A44u) << "the upright meter's unlit top";
    EXPECT_EQ(pixels.At(268, 170), 0x40C060u) << "and its lit foot";
    EXPECT_EQ(pixels.At(40, 60), 0x3A7BD5u) << "the progress bar's done part";
    EXPECT_EQ(pixels.At(200, 60), 0x303A44u) << "and the rest";
    // Text: light pixels in the percentage and the time labels.
    const auto light = [](uint32_t p) { return (p & 0xFF) > 0xA0 && (p >> 16) > 0xA0; };
    EXPECT_GT(pixels.Count({20, 70, 200, 18}, light), 40) << "the time text";
    // The line from the first point's centre (33, 173) to the second's (83, 123) passes (58, 148).
    EXPECT_GT(pixels.At(58, 148) >> 16 & 0xFF, 0xA0u);
    EXPECT_LT(pixels.At(58, 148) & 0xFF, 0x90u) << "red, not the graph's light ground";
}

} // namespace
} // namespace HY

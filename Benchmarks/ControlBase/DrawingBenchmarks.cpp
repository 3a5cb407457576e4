// Painting a window of controls with real looks through the root window: 50, 300 and 1000
// controls nested 4 to 8 deep, drawn by a renderer that draws nothing (the cost of the walk, per
// control) and by the GDI+ renderer into a 1024x768 window; and a panel cross-fading two looks
// against the same panel with one. The baselines fill the same rectangles straight through the
// same renderer, or paint the one-look panel. Allocations per frame are counted (goal: none).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "Benchmarks/Common/AlternatingBaseline.h"
#include "Benchmarks/Common/NullRenderer.h"
#include "Benchmarks/Common/AllocationCounter.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/Renderer/Gdi/GDIRenderer.h"
#include "Device/ZIRurivarov/Skin/Look.h"
#include "Platform/Ui/DeviceContext/DeviceContext.h"

namespace {

using namespace HY;
using BenchCommon::Against;

constexpr int32_t kWidth = 1024;
constexpr int32_t kHeight = 768;

RCPtr<LLook> SolidLook(uint32_t argb)
{
    RCPtr<LColorizer> ink = LColorizer::CreateUnnamed(RGBAColor::FromARGB(argb), kColorizerSolid, {}, 0, 0, 0, 0);
    RCPtr<LVisualPartDescriptor> part =
        LVisualPartDescriptor::CreateUnnamedWithColorizer(ink, {4, 4}, kResizeStretch, 1.0f, {});
    RCPtr<LLookDescriptorBase> base = LLookDescriptorBase::CreateUnnamed(
        LDockedPart::Create(part, LDockedPart::DockingRecord{0, 1, 1, -1, -1}), nullptr, nullptr);
    return LLook::Create(LLookDescriptor::Create(base), false);
}

RCPtr<LControl> MakeControl(const RCPtr<LControl>& parent, int32_t index, const RectD& bounds)
{
    RCPtr<LControl> c(new LControl(nullptr, WideString(("c" + std::to_string(index)).c_str())));
    c->SetBounds(bounds);
    c->AddLook(SolidLook(0xFF000000u | static_cast<uint32_t>(index * 2654435761u >> 8)));
    c->SetLookByIndex(0);
    if (parent)
        c->SetParent(parent);
    return c;
}

// count controls, depth first down to depth levels below the top, fan children a control.
struct Tree {
    Tree(LRenderer& renderer, int32_t count, int32_t depth) : depth_(depth), count_(count)
    {
        root = LRootWindow::Create(RCPtr<LRenderer>(&renderer), nullptr);
        fan_ = 2;
        // The smallest fan whose full tree of that depth holds the controls.
        for (double total = 0; fan_ < 16; ++fan_) {
            total = (std::pow(fan_, depth + 1) - 1) / (fan_ - 1);
            if (total >= count)
                break;
        }
        RCPtr<LControl> top = MakeControl(nullptr, made_++, {0, 0, kWidth, kHeight});
        Grow(top, 0);
        for (LControl* c : all_) {
            const PointL p = c->GetRootPosition().ToPoint();
            rects.push_back({p.x, p.y, static_cast<int32_t>(c->GetWidth()), static_cast<int32_t>(c->GetHeight())});
        }
        controls = made_;
        root->SetRootControl(top);
    }
    void Grow(const RCPtr<LControl>& parent, int32_t level)
    {
        all_.push_back(parent.Get());
        maxDepth = std::max(maxDepth, level);
        if (level >= depth_)
            return;
        // Half the parent's width and height, spread along its diagonal: every level covers
        // less of the window than the one above, and the deepest controls are still a few
        // units wide.
        const RectD& pb = parent->GetBounds();
        const double w = std::floor(pb.width / 2), h = std::floor(pb.height / 2);
        for (int32_t i = 0; i < fan_ && made_ < count_; ++i) {
            const double step = static_cast<double>(i) / (fan_ - 1);
            RCPtr<LControl> c = MakeControl(parent, made_++, {std::floor(1 + step * (w - 2)),
                                                              std::floor(1 + step * (h - 2)), w, h});
            Grow(c, level + 1);
        }
    }
    ~Tree() { root->SetRootControl(nullptr); }

    RCPtr<LRootWindow> root;
    std::vector<RectL> rects;
    int32_t controls = 0;
    int32_t maxDepth = 0;

private:
    int32_t depth_;
    int32_t count_;
    int32_t fan_ = 2;
    int32_t made_ = 0;
    std::vector<LControl*> all_;
};

// One frame of the whole window through the root window, as the OS window's paint does.
void PaintFrame(LRenderer& renderer, LRenderContextInfo& context, LRootWindow& root, RectRegion& region)
{
    root.InvalidateAll();
    root.TakeDirtyRegion(region);
    context.GetDirtyRegion().Clear();
    context.GetDirtyRegion().AddRect(RegionRect{0, 0, kWidth, kHeight});
    const ConstRCPtr<LRenderContextInfo> started(&context);
    renderer.RenderStart(started);
    root.Paint(region);
    renderer.RenderFinish(started);
}

// The same rectangles filled straight through the renderer, without the tree.
void FillFrame(LRenderer& renderer, LRenderContextInfo& context, const std::vector<RectL>& rects)
{
    context.GetDirtyRegion().Clear();
    context.GetDirtyRegion().AddRect(RegionRect{0, 0, kWidth, kHeight});
    const ConstRCPtr<LRenderContextInfo> started(&context);
    renderer.RenderStart(started);
    for (const RectL& r : rects)
        renderer.FillRect({r.x + 1, r.y + 1, r.width - 2, r.height - 2}, RGBAColor::FromARGB(0xFF808080), true);
    renderer.RenderFinish(started);
}

void RunPaint(benchmark::State& state, LRenderer& renderer, LRenderContextInfo& context)
{
    static const int32_t depths[] = {4, 6, 8};
    // 50 controls 4 deep, 300 6 deep, 1000 8 deep.
    const int32_t count = static_cast<int32_t>(state.range(0));
    const int32_t depth = depths[count <= 50 ? 0 : count <= 300 ? 1 : 2];
    Tree tree(renderer, count, depth);
    RectRegion region;
    // Warm: pools, caches and lists reach their working size.
    for (int i = 0; i < 3; ++i)
        PaintFrame(renderer, context, *tree.root, region);
    uint64_t allocations = 0, frames = 0, drawn = 0;
    Against(
        state,
        [&] {
            auto* counting = dynamic_cast<BenchCommon::NullRenderer*>(&renderer);
            const uint64_t filled = counting ? counting->fills : 0;
            const uint64_t before = AllocationCount();
            PaintFrame(renderer, context, *tree.root, region);
            allocations += AllocationCount() - before;
            drawn += counting ? counting->fills - filled : 0;
            ++frames;
        },
        [&] { FillFrame(renderer, context, tree.rects); }, 4);
    state.counters["controls"] = tree.controls;
    state.counters["depth"] = tree.maxDepth;
    state.counters["ns_per_control"] = state.counters["ns"] / tree.controls;
    state.counters["allocs_per_frame"] = frames ? double(allocations) / double(frames) : 0;
    if (drawn != 0)
        state.counters["looks_drawn"] = double(drawn) / double(frames);
}

void PaintNullRenderer(benchmark::State& state)
{
    RCPtr<BenchCommon::NullRenderer> renderer(new BenchCommon::NullRenderer());
    RCPtr<LRenderContextInfo> context;
    renderer->InitRenderContextInfo({0, 0, kWidth, kHeight}, nullptr, true, context);
    RunPaint(state, *renderer, *context);
}
BENCHMARK(PaintNullRenderer)->Arg(50)->Arg(300)->Arg(1000)->UseManualTime();

void PaintGdiplus1024x768(benchmark::State& state)
{
    RCPtr<LRenderer> renderer(new LGDIRenderer());
    Platform::Ui::OffscreenDeviceContext device(kWidth, kHeight);
    RCPtr<LRenderContextInfo> context;
    renderer->InitRenderContextInfo({0, 0, kWidth, kHeight}, nullptr, false, context);
    context->SetDeviceContext(&device);
    RunPaint(state, *renderer, *context);
}
BENCHMARK(PaintGdiplus1024x768)->Arg(50)->Arg(300)->Arg(1000)->UseManualTime();

// A panel of 20 controls cross-fading two looks (weights 0.3 and 0.7: its children are drawn
// twice) against the same panel showing one look.
void CrossfadeTwoLooks(benchmark::State& state)
{
    RCPtr<BenchCommon::NullRenderer> renderer(new BenchCommon::NullRenderer());
    RCPtr<LRenderContextInfo> context;
    renderer->InitRenderContextInfo({0, 0, kWidth, kHeight}, nullptr, true, context);
    auto makePanel = [](int32_t looks) {
        RCPtr<LControl> panel = MakeControl(nullptr, 0, {0, 0, kWidth, kHeight});
        if (looks == 2) {
            panel->AddLook(SolidLook(0xFF204060));
            panel->SetLookWeight(0, 0.3f, false);
            panel->SetLookWeight(1, 0.7f, false);
        }
        for (int32_t i = 0; i < 20; ++i)
            MakeControl(panel, i + 1, {10.0 + 40 * (i % 10), 10.0 + 40 * (i / 10), 36, 36});
        return panel;
    };
    RCPtr<LRootWindow> fading = LRootWindow::Create(RCPtr<LRenderer>(renderer.Get()), nullptr);
    RCPtr<LRootWindow> plain = LRootWindow::Create(RCPtr<LRenderer>(renderer.Get()), nullptr);
    fading->SetRootControl(makePanel(2));
    plain->SetRootControl(makePanel(1));
    RectRegion region;
    PaintFrame(*renderer, *context, *fading, region);
    PaintFrame(*renderer, *context, *plain, region);
    uint64_t allocations = 0, frames = 0, fills = 0;
    Against(
        state,
        [&] {
            const uint64_t before = AllocationCount();
            const uint64_t filled = renderer->fills;
            PaintFrame(*renderer, *context, *fading, region);
            allocations += AllocationCount() - before;
            fills += renderer->fills - filled;
            ++frames;
        },
        [&] { PaintFrame(*renderer, *context, *plain, region); }, 16);
    state.counters["fills_per_frame"] = frames ? double(fills) / double(frames) : 0;
    state.counters["allocs_per_frame"] = frames ? double(allocations) / double(frames) : 0;
    fading->SetRootControl(nullptr);
    plain->SetRootControl(nullptr);
}
BENCHMARK(CrossfadeTwoLooks)->UseManualTime();

} // namespace

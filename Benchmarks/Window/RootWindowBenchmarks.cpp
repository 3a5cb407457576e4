// The root window's two walks over a 300-control tree: finding the control under the pointer,
// as every mouse event does, against a plain scan of 300 rectangles; and repainting the dirty
// rectangle of one control against repainting the whole window. Allocations are counted.
#include <string>
#include <benchmark/benchmark.h>

#include "Benchmarks/Common/AllocationCounter.h"
#include "Benchmarks/Common/AlternatingBaseline.h"
#include "Benchmarks/Common/NullRenderer.h"

#include <vector>

#include "Device/ZIRurivarov/Application/RootWindow.h"

namespace {

using namespace HY;
using BenchCommon::Against;

using CountingRenderer = BenchCommon::NullRenderer;

class FilledControl : public LControl {
public:
    FilledControl(const RectD& bounds, const std::string& name) : LControl(nullptr, WideString(name.c_str()))
    {
        SetBounds(bounds);
    }
    HRESULT DrawContent(LRenderer& renderer) override
    {
        renderer.FillRect({0, 0, static_cast<int32_t>(GetWidth()), static_cast<int32_t>(GetHeight())}, {}, false);
        return 0;
    }
};

// A 1024x768 window: the top control, 10 panels in a row of 100x760 and 29 leaves in each
// (26x26 in a grid), 300 controls in all.
struct Tree {
    Tree()
    {
        renderer->InitRenderContextInfo({0, 0, 1024, 768}, nullptr, true, context);
        RCPtr<LControl> top(new FilledControl({0, 0, 1024, 768}, "top"));
        for (int p = 0; p < 10; ++p) {
            RCPtr<LControl> panel(new FilledControl({p * 100.0 + 2, 4, 100, 760}, "panel" + std::to_string(p)));
            for (int c = 0; c < 29; ++c) {
                RCPtr<LControl> leaf(new FilledControl({(c % 3) * 30.0 + 2, (c / 3) * 30.0 + 2, 26, 26}, "leaf" + std::to_string(c)));
                leaf->SetParent(panel);
                leaves.push_back(leaf.Get());
            }
            panel->SetParent(top);
        }
        root->SetRootControl(top);
    }
    ~Tree() { root->SetRootControl(nullptr); }

    RCPtr<CountingRenderer> renderer{new CountingRenderer};
    RCPtr<LRenderContextInfo> context;
    RCPtr<LRootWindow> root = LRootWindow::Create(RCPtr<LRenderer>(renderer.Get()), nullptr);
    std::vector<LControl*> leaves;
};

void HitTest300Controls(benchmark::State& state)
{
    Tree tree;
    std::vector<RectL> rects;
    for (LControl* leaf : tree.leaves) {
        const PointL p = leaf->GetRootPosition().ToPoint();
        rects.push_back({p.x, p.y, 26, 26});
    }
    uint32_t i = 0;
    PointL local{};
    uint64_t before = 0, allocations = 0, events = 0;
    Against(
        state,
        [&] {
            // The last leaf of a panel, under the pointer: the walk meets every earlier sibling.
            const RectL& r = rects[(i++ * 29 + 28) % rects.size()];
            before = AllocationCount();
            RCPtr<LControl> hit = tree.root->GetControlAtPoint({r.x + 5, r.y + 5}, local, false);
            allocations += AllocationCount() - before;
            ++events;
            benchmark::DoNotOptimize(hit.Get());
        },
        [&] {
            // Baseline: scan the 300 rectangles from the last, as a flat hit test would.
            const RectL& r = rects[(i++ * 29 + 28) % rects.size()];
            const PointL pt{r.x + 5, r.y + 5};
            const RectL* found = nullptr;
            for (size_t k = rects.size(); k-- > 0;) {
                if (LControl::RectContainsPoint(rects[k], pt)) {
                    found = &rects[k];
                    break;
                }
            }
            benchmark::DoNotOptimize(found);
        });
    state.counters["allocs_per_event"] = events ? double(allocations) / double(events) : 0;
}
BENCHMARK(HitTest300Controls)->UseManualTime();

void Paint(Tree& tree)
{
    RectRegion region;
    tree.root->TakeDirtyRegion(region);
    tree.renderer->RenderStart(ConstRCPtr<LRenderContextInfo>(tree.context.Get()));
    tree.root->Paint(region);
    tree.renderer->RenderFinish(ConstRCPtr<LRenderContextInfo>(tree.context.Get()));
}

void RepaintOneControlAgainstFullRepaint(benchmark::State& state)
{
    Tree tree;
    const PointL p = tree.leaves[150]->GetRootPosition().ToPoint();
    uint64_t dirtyFills = 0, fullFills = 0, dirtyPaints = 0, fullPaints = 0;
    Against(
        state,
        [&] {
            const uint64_t before = tree.renderer->fills;
            tree.root->InvalidateRect({p.x, p.y, 26, 26});
            Paint(tree);
            dirtyFills += tree.renderer->fills - before;
            ++dirtyPaints;
        },
        [&] {
            const uint64_t before = tree.renderer->fills;
            tree.root->InvalidateAll();
            Paint(tree);
            fullFills += tree.renderer->fills - before;
            ++fullPaints;
        },
        8);
    state.counters["controls_drawn_dirty"] = dirtyPaints ? double(dirtyFills) / double(dirtyPaints) : 0;
    state.counters["controls_drawn_full"] = fullPaints ? double(fullFills) / double(fullPaints) : 0;
}
BENCHMARK(RepaintOneControlAgainstFullRepaint)->UseManualTime();

} // namespace

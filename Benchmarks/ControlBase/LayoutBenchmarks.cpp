// The layout cascade of the control tree: one SetBounds that moves a flat chain of siblings,
// resizes a deep tree of client-filling controls, or changes one child of a container sized by
// its children, at 100 and 1000 controls. Each is timed against a baseline that computes the
// same rectangles in a plain array in the same run; "recalcs" counts the layout passes
// (RecalculateBounds) one SetBounds sets off.
#include <benchmark/benchmark.h>

#include "Benchmarks/Common/AlternatingBaseline.h"

#include <cstdint>
#include <vector>

#include "Device/ZIRurivarov/ControlBase/Control.h"

namespace {

using namespace HY;
using BenchCommon::Against;
using L = LLayoutDescriptor;

int64_t gRecalcs = 0;

class CountingControl : public LControl {
public:
    using LControl::LControl;
    HRESULT RecalculateBounds() override
    {
        ++gRecalcs;
        return LControl::RecalculateBounds();
    }
};

RCPtr<LControl> Make(const RCPtr<LControl>& parent, int i, const RCPtr<L>& layout)
{
    RCPtr<LControl> c(new CountingControl(parent, WideString::Format(u"c%d", i)));
    c->SetLayoutDescriptor(layout);
    c->RecalculateBounds();
    return c;
}

// The plain counterpart: n rectangles laid one after the other, or each inset in the last.
void Baseline(std::vector<RectD>& rects, double width, bool nested)
{
    double x = 0, w = width;
    for (RectD& r : rects) {
        r = {x, 0, w, 20};
        if (nested)
            w = w > 1 ? w - 1 : w;
        else
            x += w;
    }
    benchmark::DoNotOptimize(rects.data());
}

template <class Change>
void Run(benchmark::State& state, const RCPtr<LControl>& target, Change change, bool nested)
{
    const auto n = static_cast<size_t>(state.range(0));
    std::vector<RectD> rects(n);
    double width = 10;
    int64_t calls = 0;
    gRecalcs = 0;
    Against(
        state,
        [&] {
            width = width == 10 ? 11 : 10;
            change(*target, width);
            ++calls;
        },
        [&] { Baseline(rects, width, nested); });
    state.counters["recalcs"] = calls ? static_cast<double>(gRecalcs) / static_cast<double>(calls) : 0;
}

// Children one after the other: each placed at its previous sibling's trailing edge.
void FlatChainSetBounds(benchmark::State& state)
{
    RCPtr<LControl> parent(new LControl(nullptr, u"p"));
    parent->SetBounds(RectD{0, 0, 100000, 100});
    RCPtr<L> first(new L());
    first->size[0].absOffset = 10;
    RCPtr<L> next(new L());
    next->position[0] = {0, L::Sibling, {}, 1, 0, false};
    next->size[0].absOffset = 10;
    RCPtr<LControl> head = Make(parent, 0, first);
    for (int i = 1; i < state.range(0); ++i) {
        next->position[0].referenceName = WideString::Format(u"c%d", i - 1);
        Make(parent, i, next);
    }
    Run(state, head, [](LControl& c, double w) { c.SetBounds(PointD{0, 0}, PointD{w, 40}); }, false);
    parent->Dispose();
}
BENCHMARK(FlatChainSetBounds)->Arg(100)->Arg(1000)->UseManualTime();

// A chain of nested controls, each filling its parent's client area less one unit.
void DeepTreeSetBounds(benchmark::State& state)
{
    RCPtr<LControl> root(new CountingControl(nullptr, u"root"));
    root->SetBounds(RectD{0, 0, 5000, 100});
    RCPtr<L> fill(new L());
    fill->size[0] = {L::SizeClient, {}, 1, -1};
    RCPtr<LControl> at = root;
    for (int i = 1; i < state.range(0); ++i)
        at = Make(at, i, fill);
    Run(state, root, [](LControl& c, double w) { c.SetBounds(PointD{0, 0}, PointD{4000 + w, 100}); }, true);
    root->Dispose();
}
BENCHMARK(DeepTreeSetBounds)->Arg(100)->Arg(1000)->UseManualTime();

// A container whose minimum width wraps its children; the last child changes width.
void ChildrenSizedContainer(benchmark::State& state)
{
    RCPtr<LControl> parent(new LControl(nullptr, u"p"));
    parent->SetBounds(RectD{0, 0, 100000, 100});
    RCPtr<L> box(new L());
    box->size[0].absOffset = 0;
    box->minSize[0] = {true, u"Children", 1, 0};
    RCPtr<LControl> container = Make(parent, 0, box);
    RCPtr<L> item(new L());
    item->size[0].absOffset = 10;
    RCPtr<LControl> last;
    for (int i = 1; i <= state.range(0); ++i) {
        item->position[0].absOffset = 10 * (i - 1);
        last = Make(container, i, item);
    }
    Run(state, last, [](LControl& c, double w) { c.SetBounds(PointD{c.GetBounds().x, 0}, PointD{w, 40}); }, false);
    parent->Dispose();
}
BENCHMARK(ChildrenSizedContainer)->Arg(100)->Arg(1000)->UseManualTime();

} // namespace

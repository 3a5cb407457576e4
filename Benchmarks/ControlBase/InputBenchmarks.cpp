// Input delivery in the control tree: a mouse move through a root window over a 300-control tree
// to the handlers of the control under the pointer (hover change, move hook, "NID_MOUSE_MOVE" to a
// registered client), against the hit test alone that every move needs; and a condition change
// announced to 10 listeners, against calling the 10 listeners directly; whether a chain of nested
// focusable containers holds a focus candidate, against one walk of the chain. Allocations are
// counted per event once warm.
#include <benchmark/benchmark.h>

#include "Benchmarks/Common/AllocationCounter.h"
#include "Benchmarks/Common/AlternatingBaseline.h"

#include <string>
#include <vector>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/EventParams.h"

namespace {

using namespace HY;
using BenchCommon::Against;

// An active window whose mouse is wherever the benchmark last moved it.
class BenchWindow : public IWindowOSServices {
public:
    HRESULT SetTitle(const WideString&) override { return 0; }
    HRESULT InvalidateAll() override { return 0; }
    HRESULT InvalidateRect(const RectL&) override { return 0; }
    HRESULT GetClientRect(RectL& rect) override
    {
        rect = {0, 0, 1024, 768};
        return 0;
    }
    PointL ScreenToClient(const PointL& p) override { return p; }
    PointL ClientToScreen(const PointL& p) override { return p; }
    HRESULT SetClientRect(const RectL&) override { return 0; }
    int32_t Show(int32_t) override { return 0; }
    HRESULT UpdateNow() override { return 0; }
    HRESULT BringToTop() override { return 0; }
    HRESULT SetTopMost(bool) override { return 0; }
    HRESULT EndModal(int32_t) override { return 0; }
    int32_t RunModal() override { return 0; }
    bool IsModal() override { return false; }
    bool IsActive() override { return true; }
    bool HasFocus() override { return false; }
    HRESULT SetFocus() override { return 0; }
    CursorHandle SetCursor(CursorHandle c) override { return c; }
    PointL GetMousePosition() override { return mouse; }
    int32_t GetMouseButtons() override { return 0; }
    WindowHandle GetHandle() override { return this; }
    WindowHandle GetParentHandle() override { return nullptr; }
    void SetTextInput(bool, bool, int32_t) override {}
    HRESULT GetDpi(uint32_t& x, uint32_t& y) override
    {
        x = y = 96;
        return 0;
    }
    PointL mouse{0, 0};
};

class Counter : public LNotificationClient {
public:
    NHRESULT HandleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) override
    {
        ++calls;
        return 0;
    }
    uint64_t calls = 0;
};

class Leaf : public LControl {
public:
    Leaf(const RectD& bounds, const std::string& name) : LControl(nullptr, WideString(name.c_str()))
    {
        SetBounds(bounds);
        SetCreated(true);
    }
    void OnMouseMoved(const RCPtr<LPointWithModifiersParam>&) override { ++moves; }
    uint64_t moves = 0;
};

// The 300-control tree of the window benchmarks: 10 panels of 29 leaves under the top control,
// each leaf with a client of its move notifications.
struct InputTree {
    InputTree()
    {
        LNotification::SetPoolingEnabled(true);
        RCPtr<LControl> top(new Leaf({0, 0, 1024, 768}, "top"));
        for (int p = 0; p < 10; ++p) {
            RCPtr<LControl> panel(new Leaf({p * 100.0 + 2, 4, 100, 760}, "panel" + std::to_string(p)));
            for (int c = 0; c < 29; ++c) {
                RCPtr<Leaf> leaf(new Leaf({(c % 3) * 30.0 + 2, (c / 3) * 30.0 + 2, 26, 26}, "leaf" + std::to_string(c)));
                RCPtr<LControl>(leaf.Get())->SetParent(panel);
                leaf->AddClient(RCPtr<LNotificationClient>(counter.Get()), u"NID_MOUSE_MOVE");
                leaves.push_back(leaf);
            }
            panel->SetParent(top);
        }
        root->SetRootControl(top);
    }
    ~InputTree()
    {
        root->SetRootControl(nullptr);
        LNotification::SetPoolingEnabled(false);
    }

    BenchWindow window;
    RCPtr<Counter> counter{new Counter};
    RCPtr<LRootWindow> root = LRootWindow::Create(nullptr, &window);
    std::vector<RCPtr<Leaf>> leaves;
};

void MouseMoveThrough300Controls(benchmark::State& state)
{
    InputTree tree;
    // Two leaves in different panels: every move changes the hover, so each event runs the
    // leave, the enter and their condition changes as well as the move itself.
    std::vector<PointL> points;
    for (size_t k : {size_t(28), size_t(28 + 29 * 7)}) {
        const PointL p = tree.leaves[k]->GetRootPosition().ToPoint();
        points.push_back({p.x + 5, p.y + 5});
    }
    uint32_t i = 0;
    PointL local{};
    // Warm-up: the parameter and notification pools and the conditions parameters grow here.
    for (int w = 0; w < 64; ++w) {
        tree.window.mouse = points[i++ % 2];
        tree.root->HandleMouseMove(tree.window.mouse, 0);
    }
    uint64_t allocations = 0, events = 0;
    Against(
        state,
        [&] {
            tree.window.mouse = points[i++ % 2];
            const uint64_t before = AllocationCount();
            tree.root->HandleMouseMove(tree.window.mouse, 0);
            allocations += AllocationCount() - before;
            ++events;
        },
        [&] {
            // Baseline: only the hit test that finds the control under the pointer.
            RCPtr<LControl> hit = tree.root->GetControlAtPoint(points[i++ % 2], local, false);
            benchmark::DoNotOptimize(hit.Get());
        });
    state.counters["allocs_per_event"] = events ? double(allocations) / double(events) : 0;
    state.counters["handler_calls"] = double(tree.counter->calls);
}
BENCHMARK(MouseMoveThrough300Controls)->UseManualTime();

void ConditionChangeTo10Listeners(benchmark::State& state)
{
    LNotification::SetPoolingEnabled(true);
    RCPtr<Leaf> control(new Leaf({0, 0, 10, 10}, "control"));
    std::vector<RCPtr<Counter>> listeners;
    for (int k = 0; k < 10; ++k) {
        listeners.emplace_back(new Counter);
        control->AddClient(RCPtr<LNotificationClient>(listeners.back().Get()), u"NID_CONDITION_CHANGE");
    }
    bool hover = false;
    for (int w = 0; w < 16; ++w)
        control->SetHoverCondition(hover = !hover);
    ConstNotificationRCPtr prepared;
    LNotification::Create(prepared, u"NID_CONDITION_CHANGE");
    uint64_t allocations = 0, events = 0;
    Against(
        state,
        [&] {
            const uint64_t before = AllocationCount();
            control->SetHoverCondition(hover = !hover);
            allocations += AllocationCount() - before;
            ++events;
        },
        [&] {
            // Baseline: the 10 listeners called directly with a notification made once.
            for (const RCPtr<Counter>& l : listeners)
                l->HandleNotification(nullptr, prepared);
        });
    state.counters["allocs_per_event"] = events ? double(allocations) / double(events) : 0;
    control->UnregisterAllNotifications();
    control->DetachAllClients();
    LNotification::SetPoolingEnabled(false);
}
BENCHMARK(ConditionChangeTo10Listeners)->UseManualTime();

void FocusCandidateOfNestedContainers(benchmark::State& state)
{
    // Containers nested depth deep, each focusable, a focusable leaf at the bottom: the question
    // a focus move asks of every container on its way.
    const int depth = static_cast<int>(state.range(0));
    std::vector<RCPtr<LControl>> chain;
    chain.emplace_back(new Leaf({0, 0, 100, 100}, "top"));
    for (int level = 1; level <= depth; ++level) {
        chain.emplace_back(new Leaf({1, 1, 90, 90}, "level" + std::to_string(level)));
        chain.back()->SetParent(chain[chain.size() - 2]);
    }
    for (const RCPtr<LControl>& c : chain)
        c->SetNotFocusable(false);
    Against(
        state, [&] { benchmark::DoNotOptimize(chain.front()->CanTakeFocus()); },
        [&] {
            // Baseline: one walk down the chain asking each control whether it takes input.
            bool all = true;
            for (const RCPtr<LControl>& c : chain)
                all = all && c->AcceptsInput();
            benchmark::DoNotOptimize(all);
        });
}
BENCHMARK(FocusCandidateOfNestedContainers)->Arg(4)->Arg(12)->Arg(20)->UseManualTime();

} // namespace

// The tree view over a node with 5,000 descendants (50 children of 100 rows each, 99 of them
// grandchildren) and 100 rows after it, each beside a baseline in the same run:
// - collapsing and expanding the node through its check box against a plain checked list box
//   hiding and showing the same 5,000 rows in one call (SetItemsHidden): "x_baseline" near 1
//   means the tree adds little to the list box's own work (no walk per row up to the top);
// - removing the node with its subtree against a plain checked list box removing the same
//   5,001 rows in one call (RemoveItems); each round builds its lists again untimed.
#include <benchmark/benchmark.h>

#include "Benchmarks/Common/AlternatingBaseline.h"

#include <chrono>
#include <cstdint>
#include <vector>

#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/Controls/Panel.h"
#include "Device/ZIRurivarov/Controls/TreeView.h"

namespace {

using namespace HY;
using BenchCommon::Against;
using Rules = LLayoutDescriptor;
using Testing::DescriptorBuilder;
using Testing::PlacedDescriptor;

constexpr uint32_t kChildren = 50;
constexpr uint32_t kPerChild = 100; // the child and its 99 children
constexpr uint32_t kSubtree = kChildren * kPerChild;
constexpr uint32_t kAfter = 100;

// A 200 x 150 list (10 full rows of 14) whose rows carry a 12 x 12 check box.
DescriptorBuilder TreeDescriptor(const char16_t* listClass, const char16_t* itemClass)
{
    DescriptorBuilder list = PlacedDescriptor(listClass, u"list", 0, 0, 200, 150);
    DescriptorBuilder item = PlacedDescriptor(itemClass, u"templateItem", 0, 0, 0, 14);
    item.Get()->GetLayout()->size[0] = {Rules::SizeClient, {}, 1.0f, 0};
    item.Child(PlacedDescriptor(u"Framework.Button", u"checkBox", 1, 1, 12, 12));
    list.Child(item);
    return list;
}

struct Rig {
    Rig()
    {
        top->SetBounds(RectD{0, 0, 400, 400});
        LControlFactory& f = env.Factory();
        f.RegisterControlClass(u"Framework.TreeView", &LControl::Create<LTreeView>);
        f.RegisterControlClass(u"Framework.TreeViewItem", &LControl::Create<LTreeViewItem>);
        f.RegisterControlClass(u"Framework.CheckedListBox", &LControl::Create<LCheckedListBox>);
        f.RegisterControlClass(u"Framework.CheckedListBoxItem", &LControl::Create<LCheckedListBoxItem>);
        f.RegisterControlClass(u"Framework.Button", &LControl::Create<LButton>);
        RCPtr<LControl> created;
        f.CreateControl(created, TreeDescriptor(u"Framework.TreeView", u"Framework.TreeViewItem").Get(), top);
        tree = RCPtr<LTreeView>(dynamic_cast<LTreeView*>(created.Get()));
        f.CreateControl(created, TreeDescriptor(u"Framework.CheckedListBox", u"Framework.CheckedListBoxItem").Get(), top);
        plain = RCPtr<LCheckedListBox>(dynamic_cast<LCheckedListBox*>(created.Get()));
        Build();
    }
    ~Rig()
    {
        tree->Dispose();
        plain->Dispose();
        top->Dispose();
    }
    // Row 0 is the node; rows after its subtree are top-level.
    void Build()
    {
        tree->RemoveAllItems();
        tree->SetItemCount(1 + kSubtree + kAfter);
        for (uint32_t c = 0; c < kChildren; ++c) {
            const uint32_t child = 1 + c * kPerChild;
            tree->SetItemParent(child, 0);
            for (uint32_t g = 1; g < kPerChild; ++g)
                tree->SetItemParent(child + g, static_cast<int32_t>(child));
        }
        plain->RemoveAllItems();
        plain->SetItemCount(1 + kSubtree + kAfter);
    }

    Testing::DescriptorEnvironment env;
    RCPtr<LControl> top{new LControl(nullptr, u"top")};
    RCPtr<LTreeView> tree;
    RCPtr<LCheckedListBox> plain;
};

void CollapseAndExpand5k(benchmark::State& state)
{
    Rig rig;
    const RCPtr<LButton> box = rig.tree->GetTreeItemControl(0)->GetCheckBox();
    const std::vector<uint8_t> hide(kSubtree, 1), show(kSubtree, 0);
    Against(
        state,
        [&] {
            box->SetValue(0.0);
            box->SetValue(1.0);
        },
        [&] {
            rig.plain->SetItemsHidden(1, hide);
            rig.plain->SetItemsHidden(1, show);
        },
        4);
    state.counters["descendants"] = rig.tree->GetDescendantCount(0);
    state.counters["hidden_after"] = rig.tree->IsItemHidden(kSubtree) ? 1 : 0;
}
BENCHMARK(CollapseAndExpand5k)->UseManualTime();

void RemoveSubtree5k(benchmark::State& state)
{
    Rig rig;
    using Clock = std::chrono::steady_clock;
    double workTime = 0;
    double baselineTime = 0;
    for (auto _ : state) {
        rig.Build();
        const auto start = Clock::now();
        rig.tree->RemoveItem(0);
        const auto middle = Clock::now();
        rig.plain->RemoveItems(0, 1 + kSubtree);
        const auto end = Clock::now();
        const double work = std::chrono::duration<double>(middle - start).count();
        workTime += work;
        baselineTime += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(work);
        if (rig.tree->GetItemCount() != kAfter || rig.plain->GetItemCount() != kAfter)
            state.SkipWithError("wrong count after removal");
    }
    state.counters["ns"] = workTime * 1e9 / double(state.iterations());
    state.counters["x_baseline"] = baselineTime > 0 ? workTime / baselineTime : 0;
}
BENCHMARK(RemoveSubtree5k)->UseManualTime()->Iterations(10);

} // namespace


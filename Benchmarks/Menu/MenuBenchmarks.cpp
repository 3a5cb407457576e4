// Building a menu from a table of dotted item paths (CreateFromItemPaths:
// splitting, sorting into menus by name, BuildTree), against its baseline in
// the same run: the same tree built by InsertNewItem from labels and ids that
// are ready, which is what the tree itself costs. The table has 500 entries:
// 10 top-level sub-menus of 49 entries each, every eighth a separator, the
// others leaves with a "|" extra text; and a deep copy of the built tree
// (Clone), against the same baseline.
#include <benchmark/benchmark.h>

#include <vector>

#include "Benchmarks/Common/AlternatingBaseline.h"
#include "Device/ZIRurivarov/Skin/MenuDescriptor.h"

namespace {

using namespace HY;

constexpr int kMenus = 10;
constexpr int kEntriesPerMenu = 49;

struct Leaf {
    WideString label;
    WideString id;
    bool separator;
};

struct Table {
    LMenuDescriptor::EntryList paths;
    std::vector<WideString> menuLabels;
    std::vector<std::vector<Leaf>> leaves;
};

Table MakeTable()
{
    Table table;
    table.leaves.resize(kMenus);
    for (int m = 0; m < kMenus; ++m) {
        const WideString label = WideString::Format(u"Menu %d", m);
        table.paths.Add({WideString::Format(u"%d.Menu%d.", m, m), label});
        table.menuLabels.push_back(label);
    }
    for (int m = 0; m < kMenus; ++m) {
        for (int i = 0; i < kEntriesPerMenu; ++i) {
            if (i % 8 == 7) {
                table.paths.Add({WideString::Format(u"Menu%d.%d.-", m, i), WideString()});
                table.leaves[m].push_back({WideString(), WideString(), true});
                continue;
            }
            const WideString id = WideString::Format(u"NID_MENU_%d_ITEM_%d", m, i);
            table.paths.Add({WideString::Format(u"Menu%d.%d.", m, i) + id, WideString::Format(u"Item %d|Ctrl+%d", i, i)});
            table.leaves[m].push_back({WideString::Format(u"Item %d", i), id, false});
        }
    }
    return table;
}

RCPtr<LMenuDescriptor> InsertBaseline(const Table& table)
{
    RCPtr<LMenuDescriptor> root = LMenuDescriptor::Create();
    for (int m = 0; m < kMenus; ++m) {
        root->InsertNewItem(root->GetItemCount(), table.menuLabels[m], WideString(), true, false);
        LMenuItemDescriptor& menu = *root->GetItem(root->GetItemCount() - 1);
        for (const Leaf& leaf : table.leaves[m]) {
            if (leaf.separator)
                menu.InsertSeparator(menu.GetItemCount());
            else
                menu.InsertNewItem(menu.GetItemCount(), leaf.label, leaf.id, true, false);
        }
    }
    return root;
}

void BM_CreateFromItemPaths500(benchmark::State& state)
{
    const Table table = MakeTable();
    if (table.paths.GetCount() != 500)
        state.SkipWithError("the table must have 500 entries");
    BenchCommon::Against(
        state, [&] { benchmark::DoNotOptimize(LMenuDescriptor::CreateFromItemPaths(table.paths)); },
        [&] { benchmark::DoNotOptimize(InsertBaseline(table)); }, 8);
}
BENCHMARK(BM_CreateFromItemPaths500)->UseManualTime();

void BM_Clone500(benchmark::State& state)
{
    const Table table = MakeTable();
    const RCPtr<LMenuDescriptor> tree = LMenuDescriptor::CreateFromItemPaths(table.paths);
    BenchCommon::Against(
        state,
        [&] {
            RCPtr<LMenuDescriptor> copy;
            benchmark::DoNotOptimize(tree->Clone(copy));
        },
        [&] { benchmark::DoNotOptimize(InsertBaseline(table)); }, 8);
}
BENCHMARK(BM_Clone500)->UseManualTime();

} // namespace

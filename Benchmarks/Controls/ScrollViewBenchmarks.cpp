// Adding rows one below the other to a scroll view whose vertical extent follows its children
// (as a list fills), at 100 and 1000 rows, timed against adding the same rows to a plain control
// in the same run. "ns_per_row" stays flat from 100 to 1000 rows when the extent costs a constant
// per move; "walks" counts the full walks over the children per fill.
#include <benchmark/benchmark.h>

#include "Benchmarks/Common/AlternatingBaseline.h"

#include <cstdint>

#include "Device/ZIRurivarov/Controls/ScrollView.h"

namespace {

using namespace HY;
using BenchCommon::Against;

template <class Parent>
void Fill(Parent& parent, int64_t rows)
{
    const RCPtr<LControl> holder(&parent);
    for (int64_t i = 0; i < rows; ++i) {
        RCPtr<LControl> row(new LControl(holder, WideString::Format(u"row%d", static_cast<int>(i))));
        row->SetBounds(RectD{0, 20.0 * static_cast<double>(i), 200, 20});
    }
}

void FillAutoExtentView(benchmark::State& state)
{
    const int64_t rows = state.range(0);
    uint64_t walks = 0;
    int64_t fills = 0;
    Against(
        state,
        [&] {
            RCPtr<LScrollView> view(new LScrollView(nullptr, u"view"));
            view->SetBounds(RectD{0, 0, 200, 300});
            view->SetAutoClientExtent(2, 0, 0);
            const uint64_t before = view->GetChildrenExtentWalks();
            Fill(*view, rows);
            walks += view->GetChildrenExtentWalks() - before;
            ++fills;
            benchmark::DoNotOptimize(view->GetClientExtentSize().y);
            view->Dispose();
        },
        [&] {
            RCPtr<LControl> plain(new LControl(nullptr, u"plain"));
            plain->SetBounds(RectD{0, 0, 200, 300});
            Fill(*plain, rows);
            plain->Dispose();
        },
        4);
    state.counters["ns_per_row"] = state.counters["ns"] / static_cast<double>(rows);
    state.counters["walks"] = fills ? static_cast<double>(walks) / static_cast<double>(fills) : 0;
}
BENCHMARK(FillAutoExtentView)->Arg(100)->Arg(1000)->UseManualTime();

} // namespace

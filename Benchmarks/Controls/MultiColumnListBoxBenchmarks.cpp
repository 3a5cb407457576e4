// The multi-column list box at 10k rows x 5 columns, each beside a baseline in the same run:
// - a sort of every row by one column's text with 1k rows selected, against std::sort of the
//   same (text, row) pairs with the same case-blind comparison: "x_baseline" is what moving
//   the rows of five columns, their selection and stripes, and refreshing the shown rows cost
//   on top of the sort itself;
// - the selection sync of a click (a column selecting one row and the table carrying it to the
//   four other columns), against the same selection in a lone list box of 10k entries; "ms" is
//   the whole click's time per click.
#include <benchmark/benchmark.h>

#include "Benchmarks/Common/AlternatingBaseline.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/Controls/MultiColumnListBox.h"
#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/Renderer/Renderer.h"

namespace {

using namespace HY;
using BenchCommon::Against;
using Rules = LLayoutDescriptor;
using Testing::DescriptorBuilder;
using Testing::PlacedDescriptor;

constexpr uint32_t kRows = 10000;
constexpr uint32_t kColumns = 5;

// A list box of 100 x 140 (10 rows of 14) with its template row.
DescriptorBuilder Column(const WideString& name, double x, double y)
{
    DescriptorBuilder column = PlacedDescriptor(u"Framework.ListBox", name, x, y, 100, 140);
    DescriptorBuilder item = PlacedDescriptor(u"Framework.ListBoxItem", u"templateItem", 0, 0, 0, 14);
    item.Get()->GetLayout()->size[0] = {Rules::SizeClient, {}, 1.0f, 0};
    column.Child(item);
    return column;
}

DescriptorBuilder TableDescriptor()
{
    DescriptorBuilder table = PlacedDescriptor(u"Framework.MultiColumnListBox", u"table", 0, 0, kColumns * 100, 156);
    for (uint32_t c = 0; c < kColumns; ++c) {
        const int n = static_cast<int>(c + 1);
        table.Child(PlacedDescriptor(u"Framework.Button", WideString::Format(u"buttonColumnHeader%d", n), c * 100, 0, 100, 16));
        table.Child(Column(WideString::Format(u"listboxNoScroll%d", n), c * 100, 16));
    }
    return table;
}

StringArray Texts(uint32_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    StringArray texts;
    for (uint32_t i = 0; i < count; ++i) {
        char16_t text[9] = {};
        for (int k = 0; k < 8; ++k) {
            const char16_t letter = static_cast<char16_t>(u'a' + random() % 26);
            text[k] = random() % 2 ? static_cast<char16_t>(letter - 32) : letter;
        }
        texts.Add(WideString(text));
    }
    return texts;
}

// The GDI+ renderer measures the texts, as in the program.
struct Measuring {
    Measuring()
    {
        LRenderer::Create(renderer, kRendererGdiplus, RectL{}, nullptr);
        LFont::SetMeasuringRendererSource([r = renderer.Get()] { return static_cast<LMeasurementRenderer*>(r); });
    }
    ~Measuring() { LFont::SetMeasuringRendererSource(nullptr); }
    RCPtr<LRenderer> renderer;
};

// A table of 10k rows of random mixed-case texts, and a lone list box of the same entries.
struct TableRig {
    explicit TableRig(bool multiple)
    {
        top->SetBounds(RectD{0, 0, 800, 400});
        LControlFactory& f = env.Factory();
        f.RegisterControlClass(u"Framework.MultiColumnListBox", &LControl::Create<LMultiColumnListBox>);
        f.RegisterControlClass(u"Framework.ListBox", &LControl::Create<LListBox>);
        f.RegisterControlClass(u"Framework.ListBoxItem", &LControl::Create<LListBoxItem>);
        f.RegisterControlClass(u"Framework.Button", &LControl::Create<LButton>);
        RCPtr<LControl> created;
        f.CreateControl(created, TableDescriptor().Get(), top);
        table = RCPtr<LMultiColumnListBox>(dynamic_cast<LMultiColumnListBox*>(created.Get()));
        for (uint32_t c = 0; c < kColumns; ++c) {
            table->GetColumn(c)->SetMultipleSelection(multiple);
            table->GetColumn(c)->SetItems(Texts(kRows, 100 + c));
        }
        table->UpdateClientExtent();
        f.CreateControl(created, Column(u"lone", 0, 200).Get(), top);
        lone = RCPtr<LListBox>(dynamic_cast<LListBox*>(created.Get()));
        lone->SetItems(Texts(kRows, 100));
    }
    ~TableRig()
    {
        table->Dispose();
        lone->Dispose();
        top->Dispose();
    }
    Testing::DescriptorEnvironment env;
    RCPtr<LControl> top{new LControl(nullptr, u"top")};
    RCPtr<LMultiColumnListBox> table;
    RCPtr<LListBox> lone;
};

void SortRows(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    Measuring measuring;
    TableRig rig(true);
    // 1k selected rows spread over the table, and stripes on every other row.
    for (uint32_t r = 0; r < kRows; r += kRows / 1000)
        rig.table->GetColumn(0)->SelectRange(r, -1, false);
    for (uint32_t r = 0; r < kRows; r += 2)
        rig.table->SetItemAlternate(r, true);
    struct Entry {
        WideString key;
        uint32_t row;
    };
    double sortTime = 0;
    double baselineTime = 0;
    uint32_t column = 0;
    for (auto _ : state) {
        // Each sort goes by another column, whose texts the last sort left in random order.
        column = (column + 1) % kColumns;
        std::vector<Entry> entries;
        for (uint32_t r = 0; r < kRows; ++r)
            entries.push_back({rig.table->GetItemText(column, r), r});
        const auto start = Clock::now();
        rig.table->SortByColumn(column, true);
        const auto sorted = Clock::now();
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            return !a.key.SharesBufferWith(b.key) && a.key.Compare(b.key, false) < 0;
        });
        const auto end = Clock::now();
        benchmark::DoNotOptimize(entries.data());
        const double work = std::chrono::duration<double>(sorted - start).count();
        sortTime += work;
        baselineTime += std::chrono::duration<double>(end - sorted).count();
        state.SetIterationTime(work);
    }
    state.counters["ms"] = sortTime * 1e3 / double(state.iterations());
    state.counters["x_baseline"] = baselineTime > 0 ? sortTime / baselineTime : 0;
    state.counters["selected"] = rig.table->GetColumn(kColumns - 1)->GetSelectedCount();
}
BENCHMARK(SortRows)->UseManualTime()->Iterations(10);

// A click in the middle column selects a row far from the last one; the table carries it to
// the four other columns. The baseline selects the same rows in a lone list box.
void ClickSelectionSync(benchmark::State& state)
{
    Measuring measuring;
    TableRig rig(false);
    const RCPtr<LListBox> clicked = rig.table->GetColumn(kColumns / 2);
    uint32_t row = 0;
    uint32_t loneRow = 0;
    auto next = [](uint32_t& r) { return r = (r + 7919) % kRows; };
    Against(
        state, [&] { clicked->SelectRange(next(row), -1, true); }, [&] { rig.lone->SelectRange(next(loneRow), -1, true); },
        16);
    state.counters["ms"] = state.counters["ns"] / 1e6;
    state.counters["row_in_step"] = rig.table->GetColumn(0)->GetCaret() == static_cast<int32_t>(row) ? 1 : 0;
}
BENCHMARK(ClickSelectionSync)->UseManualTime();

} // namespace

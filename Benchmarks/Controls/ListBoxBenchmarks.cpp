// The list box over long lists, each beside a baseline in the same run:
// - scrolling one row and Page Down at 10k and 100k entries, with and without hidden entries
//   (every tenth), against the same scroll over 100 entries: "x_baseline" near 1 means the
//   cost does not grow with the list (prefix counts, no walk from entry 0);
// - SetItems of 100k texts, measured with the GDI+ renderer, against measuring the same texts
//   in a plain loop;
// - single insertions at the end, 1k and 10k, against making the same item objects;
//   "ns_per_insert" stays flat when an insertion costs a constant;
// - sorting 100k texts against std::sort of the same texts with the same comparison;
// - SetItems of 10 texts on 40k entries with one of them hidden, against the same shrink with
//   none hidden: "x_baseline" near 1 when a hidden entry does not make the shrink walk the
//   list once per removed entry.
#include <benchmark/benchmark.h>

#include "Benchmarks/Common/AlternatingBaseline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/Controls/ListBox.h"
#include "Device/ZIRurivarov/Controls/Panel.h"
#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/Renderer/Renderer.h"
#include "Device/ZIRurivarov/System/KeyParam.h"

namespace {

using namespace HY;
using BenchCommon::Against;
using Rules = LLayoutDescriptor;
using Testing::DescriptorBuilder;
using Testing::PlacedDescriptor;

// A 200 x 150 list (10 full rows of 14) with a vertical bar of 16 and a corner.
DescriptorBuilder ListDescriptor()
{
    DescriptorBuilder list = PlacedDescriptor(u"Framework.ListBox", u"list", 0, 0, 200, 150);
    DescriptorBuilder corner = PlacedDescriptor(u"Bench.Part", u"corner", 0, 0, 16, 0);
    corner.Get()->GetLayout()->position[0] = {1.0f, Rules::Client, {}, 1.0f, 0, false};
    DescriptorBuilder bar = PlacedDescriptor(u"Framework.ScrollBar", u"vBar", 0, 0, 16, 150);
    bar.Get()->GetLayout()->position[0] = {1.0f, Rules::Client, {}, 1.0f, 0, false};
    bar.Get()->GetLayout()->size[0] = {Rules::SiblingWidth, u"corner", 1.0f, 0};
    bar.Get()->GetLayout()->docked = {true, true};
    DescriptorBuilder channel = PlacedDescriptor(u"Framework.ScrollChannel", u"channel", 0, 16, 16, 118);
    channel.Child(PlacedDescriptor(u"Bench.Part", u"thumb", 0, 0, 16, 10));
    bar.Child(PlacedDescriptor(u"Bench.Part", u"dec", 0, 0, 16, 16)).Child(channel);
    DescriptorBuilder item = PlacedDescriptor(u"Framework.ListBoxItem", u"templateItem", 0, 0, 0, 14);
    item.Get()->GetLayout()->size[0] = {Rules::SizeClient, {}, 1.0f, 0};
    corner.LayoutOrder(0);
    bar.LayoutOrder(1);
    list.Child(corner).Child(bar).Child(item);
    return list;
}

StringArray Texts(uint32_t count, uint32_t seed = 7)
{
    std::mt19937 random(seed);
    StringArray texts;
    for (uint32_t i = 0; i < count; ++i)
        texts.Add(WideString::Format(u"Entry %08u", static_cast<unsigned>(random() % 100000000u)));
    return texts;
}

// A list box in a plain parent, with its own application and factory.
struct ListRig {
    explicit ListRig(uint32_t count, bool hidden)
    {
        top->SetBounds(RectD{0, 0, 400, 400});
        LControlFactory& f = env.Factory();
        f.RegisterControlClass(u"Framework.ListBox", &LControl::Create<LListBox>);
        f.RegisterControlClass(u"Framework.ListBoxItem", &LControl::Create<LListBoxItem>);
        f.RegisterControlClass(u"Framework.ScrollBar", &LControl::Create<LScrollbar>);
        f.RegisterControlClass(u"Framework.ScrollChannel", &LControl::Create<LPanel>);
        f.RegisterControlClass(u"Bench.Part", &LControl::Create<LControl>);
        RCPtr<LControl> created;
        f.CreateControl(created, ListDescriptor().Get(), top);
        list = RCPtr<LListBox>(dynamic_cast<LListBox*>(created.Get()));
        list->SetItems(Texts(count));
        if (hidden) {
            for (uint32_t i = 5; i < count; i += 10)
                list->SetItemHidden(i, true);
        }
    }
    ~ListRig()
    {
        list->Dispose();
        top->Dispose();
    }
    Testing::DescriptorEnvironment env;
    RCPtr<LControl> top{new LControl(nullptr, u"top")};
    RCPtr<LListBox> list;
};

// One row down from a place that moves through the list, so no step repeats the last.
void ScrollOneRow(benchmark::State& state)
{
    ListRig big(static_cast<uint32_t>(state.range(0)), state.range(1) != 0);
    ListRig small(100, state.range(1) != 0);
    const double bigRows = big.list->GetContentHeight() / 14.0 - 10;
    const double smallRows = small.list->GetContentHeight() / 14.0 - 10;
    double bigRow = 0;
    double smallRow = 0;
    auto step = [](LListBox& list, double& row, double rows) {
        row = row + 7919 > rows ? std::fmod(row + 7919, rows) : row + 7919;
        list.SetScrollOffset({0, row * 14});
        list.SetScrollOffset({0, (row + 1) * 14});
        benchmark::DoNotOptimize(list.GetFirstVisibleItem());
    };
    Against(state, [&] { step(*big.list, bigRow, bigRows); }, [&] { step(*small.list, smallRow, std::max(1.0, smallRows)); },
            16);
    state.counters["pool"] = big.list->GetItemControlCount();
}
BENCHMARK(ScrollOneRow)->Args({10000, 0})->Args({10000, 1})->Args({100000, 0})->Args({100000, 1})->UseManualTime();

void PageDown(benchmark::State& state)
{
    ListRig big(static_cast<uint32_t>(state.range(0)), state.range(1) != 0);
    ListRig small(100, state.range(1) != 0);
    const RCPtr<LKeyParam> key = LKeyParam::MakeKeyParam(LKeyParam::FromKey(0x22, true, false, 0), true);
    auto page = [&key](LListBox& list) {
        const uint32_t before = list.GetFirstVisibleItem();
        list.HandleKey(key);
        // At the end, back to the top.
        if (list.GetFirstVisibleItem() == before)
            list.SetScrollOffset({0, 0});
        benchmark::DoNotOptimize(list.GetFirstVisibleItem());
    };
    big.list->SetScrollOffset({0, 14.0 * (big.list->GetContentHeight() / 28)});
    Against(state, [&] { page(*big.list); }, [&] { page(*small.list); }, 16);
}
BENCHMARK(PageDown)->Args({10000, 0})->Args({10000, 1})->Args({100000, 0})->Args({100000, 1})->UseManualTime();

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

void SetItems100k(benchmark::State& state)
{
    Measuring measuring;
    ListRig rig(0, false);
    const StringArray texts = Texts(100000);
    const ConstRCPtr<LFont> font(rig.list->GetItemControl(0)->GetFontReference().Get());
    Against(
        state, [&] { rig.list->SetItems(texts); },
        [&] {
            double widest = 0;
            for (uint32_t i = 0; i < texts.GetCount(); ++i) {
                RectF bounds{};
                measuring.renderer->MeasureTextRange(bounds, texts[i], font, 0, texts[i].GetLength());
                widest = std::max(widest, static_cast<double>(bounds.width));
            }
            benchmark::DoNotOptimize(widest);
        },
        1);
    state.counters["widest"] = rig.list->GetWidestItemWidth();
}
BENCHMARK(SetItems100k)->UseManualTime()->Iterations(3);

void SingleInserts(benchmark::State& state)
{
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    const StringArray texts = Texts(count);
    ListRig rig(0, false);
    Against(
        state,
        [&] {
            rig.list->RemoveAllItems();
            for (uint32_t i = 0; i < count; ++i)
                rig.list->InsertItem(i, LStringItem::Create(texts[i]));
        },
        [&] {
            std::vector<RCPtr<LTaggableObject>> items;
            for (uint32_t i = 0; i < count; ++i)
                items.push_back(LStringItem::Create(texts[i]));
            benchmark::DoNotOptimize(items.data());
        },
        1);
    state.counters["ns_per_insert"] = state.counters["ns"] / count;
}
BENCHMARK(SingleInserts)->Arg(1000)->Arg(10000)->UseManualTime();

void Sort100k(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    ListRig rig(0, false);
    const StringArray texts = Texts(100000);
    std::vector<WideString> plain;
    for (uint32_t i = 0; i < texts.GetCount(); ++i)
        plain.push_back(texts[i]);
    double sortTime = 0;
    double baselineTime = 0;
    for (auto _ : state) {
        // Only the sorts are timed: the list's and the baseline's copies are made outside.
        rig.list->SetItems(texts);
        const auto start = Clock::now();
        rig.list->SortAllItems();
        const auto sorted = Clock::now();
        std::vector<WideString> copy = plain;
        const auto copied = Clock::now();
        std::sort(copy.begin(), copy.end(), [](const WideString& a, const WideString& b) {
            return !a.SharesBufferWith(b) && a.Compare(b, false) < 0;
        });
        const auto end = Clock::now();
        benchmark::DoNotOptimize(copy.data());
        const double work = std::chrono::duration<double>(sorted - start).count();
        sortTime += work;
        baselineTime += std::chrono::duration<double>(end - copied).count();
        state.SetIterationTime(work);
    }
    state.counters["ns"] = sortTime * 1e9 / double(state.iterations());
    state.counters["x_baseline"] = baselineTime > 0 ? sortTime / baselineTime : 0;
}
BENCHMARK(Sort100k)->UseManualTime()->Iterations(3);

void ShrinkWithAHiddenEntry(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const StringArray many = Texts(40000);
    const StringArray few = Texts(10, 11);
    ListRig hidden(0, false);
    ListRig plain(0, false);
    double shrinkTime = 0;
    double baselineTime = 0;
    for (auto _ : state) {
        // Only the shrinks are timed: filling both lists happens outside.
        hidden.list->SetItems(many);
        hidden.list->SetItemHidden(20000, true);
        plain.list->SetItems(many);
        const auto start = Clock::now();
        hidden.list->SetItems(few);
        const auto shrunk = Clock::now();
        plain.list->SetItems(few);
        const auto end = Clock::now();
        benchmark::DoNotOptimize(hidden.list->GetItemCount() + plain.list->GetItemCount());
        const double work = std::chrono::duration<double>(shrunk - start).count();
        shrinkTime += work;
        baselineTime += std::chrono::duration<double>(end - shrunk).count();
        state.SetIterationTime(work);
    }
    state.counters["ns"] = shrinkTime * 1e9 / double(state.iterations());
    state.counters["baseline_ns"] = baselineTime * 1e9 / double(state.iterations());
    state.counters["x_baseline"] = baselineTime > 0 ? shrinkTime / baselineTime : 0;
}
BENCHMARK(ShrinkWithAHiddenEntry)->UseManualTime()->Iterations(3);

} // namespace

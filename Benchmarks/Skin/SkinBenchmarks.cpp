// The skin model's pools and hit-testing, each against its baseline in the
// same run: loading n named or anonymous colorizers and part descriptors (as a
// skin reader does, in the order a skin file keeps them) and releasing them,
// against a std::map of the same names; the colour under every point of a
// part stretched down by 1, 2, 4 or 8, against the part's own pixel lookups.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "Benchmarks/Common/AlternatingBaseline.h"
#include "Device/ZIRurivarov/Skin/VisualPart.h"

namespace {

std::vector<HY::WideString> Names(int count)
{
    std::vector<HY::WideString> names;
    for (int i = 0; i < count; ++i)
        names.push_back(HY::WideString::Format(u"Part%06d", i));
    return names;
}

// Distinct packed colours in ascending pool order.
HY::RGBAColor ColourOf(int i) { return HY::RGBAColor::FromARGB(0xFF000000u | static_cast<uint32_t>(i)); }

void MapBaseline(const std::vector<HY::WideString>& names)
{
    std::map<std::u16string, int> map;
    for (size_t i = 0; i < names.size(); ++i)
        map.emplace(std::u16string(names[i].GetBuffer(), names[i].GetLength()), static_cast<int>(i));
    benchmark::DoNotOptimize(map.size());
}

void BM_LoadColorizers(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const bool named = state.range(1) != 0;
    const std::vector<HY::WideString> names = Names(count);
    std::vector<HY::RCPtr<HY::LColorizer>> held;
    held.reserve(count);
    BenchCommon::Against(
        state,
        [&] {
            for (int i = 0; i < count; ++i)
                held.push_back(named ? HY::LColorizer::CreateNamed(names[i], ColourOf(i), 0, {}, 0, 0, 0, 0)
                                     : HY::LColorizer::CreateUnnamed(ColourOf(i), 0, {}, 0, 0, 0, 0));
            held.clear();
        },
        [&] { MapBaseline(names); }, 1);
    state.counters["ns_per_object"] = state.counters["ns"] / count;
}
BENCHMARK(BM_LoadColorizers)->ArgsProduct({{1000, 10000}, {0, 1}})->ArgNames({"n", "named"})->UseManualTime();

void BM_LoadPartDescriptors(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const bool named = state.range(1) != 0;
    const std::vector<HY::WideString> names = Names(count);
    const HY::RCPtr<HY::LColorizer> ink = HY::LColorizer::CreateNamed(u"Ink", ColourOf(1), 0, {}, 0, 0, 0, 0);
    std::vector<HY::RCPtr<HY::LVisualPartDescriptor>> held;
    held.reserve(count);
    BenchCommon::Against(
        state,
        [&] {
            for (int i = 0; i < count; ++i) {
                const HY::LVisualPartDescriptor::ImageSlice slice{u"Skin.png", i % 64 * 16, i / 64 * 16, 16, 16};
                held.push_back(named ? HY::LVisualPartDescriptor::CreateNamedWithImage(names[i], slice, 0, ink, 1, {})
                                     : HY::LVisualPartDescriptor::CreateUnnamedWithImage(slice, 0, ink, 1, {}));
            }
            held.clear();
        },
        [&] { MapBaseline(names); }, 1);
    state.counters["ns_per_object"] = state.counters["ns"] / count;
}
BENCHMARK(BM_LoadPartDescriptors)->ArgsProduct({{1000, 10000}, {0, 1}})->ArgNames({"n", "named"})->UseManualTime();

void BM_ColourAtPointStretched(benchmark::State& state)
{
    const int shrink = static_cast<int>(state.range(0));
    constexpr int kArea = 64;
    const int side = kArea * shrink;
    HY::RCPtr<HY::LBitmap> bitmap = HY::LBitmap::CreateFilledBitmap({side, side}, HY::RGBAColor{});
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) // mostly transparent, so the block search runs to its end
            bitmap->GetGdiplusBitmap()->Row(y)[x] = (x % shrink == shrink - 1 && y % shrink == shrink - 1) ? ~0u : 0u;
    HY::RCPtr<HY::LVisualPart> part(
        new HY::LVisualPart(u"P", bitmap, HY::kResizeStretch, nullptr, {}, 1.0f, nullptr));
    const HY::PointF area{static_cast<float>(kArea), static_cast<float>(kArea)};
    uint32_t sum = 0;
    BenchCommon::Against(
        state,
        [&] {
            for (int y = 0; y < kArea; ++y)
                for (int x = 0; x < kArea; ++x)
                    sum += part->GetColorAtPoint(HY::PointF{float(x), float(y)}, area);
            benchmark::DoNotOptimize(sum);
        },
        [&] {
            // The pixels the block search visits, looked up directly.
            for (int y = 0; y < kArea * shrink; y += 1)
                for (int x = 0; x < kArea * shrink; x += 1)
                    sum += part->GetColorAtPoint(HY::PointL{x, y});
            benchmark::DoNotOptimize(sum);
        },
        1);
    state.counters["ns_per_point"] = state.counters["ns"] / (kArea * kArea);
}
BENCHMARK(BM_ColourAtPointStretched)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->ArgNames({"shrink"})->UseManualTime();

} // namespace

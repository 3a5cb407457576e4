// Region building and colorizing, each against its baseline in the same run:
// adding random rectangles and optimising against pixman's region union of
// the same rectangles; tinting a bitmap with a solid or a gradient colorizer
// (megapixels per second) against a memcpy of the same pixels.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <random>
#include <vector>

#include "Benchmarks/Common/AlternatingBaseline.h"
#include "Device/ZIRurivarov/Utilities/Graphics/Bitmap.h"
#include "Device/ZIRurivarov/Utilities/Graphics/RectRegion.h"

namespace {

// Dirty rectangles of a 1920 x 1080 window: mostly small, some large.
std::vector<HY::RegionRect> RandomRects(int count)
{
    std::mt19937 random(static_cast<unsigned>(count));
    std::uniform_int_distribution<int> x(0, 1900), y(0, 1060), size(4, 120);
    std::vector<HY::RegionRect> rects;
    for (int i = 0; i < count; ++i) {
        const int left = x(random), top = y(random);
        rects.push_back({left, top, left + size(random), top + size(random)});
    }
    return rects;
}

void BM_RegionAddAndOptimize(benchmark::State& state)
{
    const std::vector<HY::RegionRect> rects = RandomRects(static_cast<int>(state.range(0)));
    size_t regionCount = 0, pixmanCount = 0;
    BenchCommon::Against(
        state,
        [&] {
            HY::RectRegion region;
            for (const HY::RegionRect& r : rects)
                region.AddRect(r);
            region.Optimize();
            regionCount = region.GetCount();
            benchmark::DoNotOptimize(regionCount);
        },
        [&] {
            pixman_region32_t region;
            pixman_region32_init(&region);
            for (const HY::RegionRect& r : rects)
                pixman_region32_union_rect(&region, &region, r.left, r.top, static_cast<unsigned>(r.right - r.left),
                                           static_cast<unsigned>(r.bottom - r.top));
            int n = 0;
            pixman_region32_rectangles(&region, &n);
            pixmanCount = static_cast<size_t>(n);
            benchmark::DoNotOptimize(pixmanCount);
            pixman_region32_fini(&region);
        },
        state.range(0) >= 1000 ? 1 : 8);
    state.counters["rects"] = static_cast<double>(regionCount);
    state.counters["pixman_rects"] = static_cast<double>(pixmanCount);
}
BENCHMARK(BM_RegionAddAndOptimize)->Arg(10)->Arg(100)->Arg(1000)->UseManualTime();

// A solid or a left-to-right linear colorizer, as the skin model's would be.
class BenchColorizer : public HY::IColorizer {
public:
    explicit BenchColorizer(int32_t type) : type_(type) {}
    int32_t GetColorizerType() const override { return type_; }
    HY::RGBAColor GetColor() const override { return {1.0f, 0.5f, 0.25f, 1.0f}; }
    HY::RGBAColor GetEndColor() const override
    {
        return type_ == HY::kColorizerSolid ? GetColor() : HY::RGBAColor{0.0f, 0.25f, 1.0f, 0.5f};
    }
    float GetStartX() const override { return 0; }
    float GetStartY() const override { return 0; }
    float GetEndX() const override { return 1; }
    float GetEndY() const override { return 0; }
    HY::WideString GetName() const override { return HY::WideString(u"bench"); }

private:
    int32_t type_;
};

// range(0): the side of the square bitmap; range(1): the colorizer type.
void BM_Colorize(benchmark::State& state)
{
    const int32_t side = static_cast<int32_t>(state.range(0));
    HY::RCPtr<HY::LBitmap> source =
        HY::LBitmap::CreateFilledBitmap(HY::SizeL{side, side}, HY::RGBAColor{0.2f, 0.4f, 0.6f, 0.8f});
    HY::RCPtr<HY::IColorizer> colorizer(new BenchColorizer(static_cast<int32_t>(state.range(1))));
    const size_t bytes = static_cast<size_t>(side) * side * 4;
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
    BenchCommon::Against(
        state,
        [&] {
            HY::RCPtr<HY::LBitmap> tinted = HY::LBitmap::ApplyColorizer(colorizer, 0.5f, HY::SizeL{}, source, nullptr);
            benchmark::DoNotOptimize(tinted.Get());
        },
        [&] {
            std::memcpy(to.data(), from.data(), bytes);
            benchmark::DoNotOptimize(to.data());
        },
        4);
    const double megapixels = static_cast<double>(side) * side / 1e6;
    state.counters["MPix_per_s"] = megapixels / (state.counters["ns"] * 1e-9);
}
BENCHMARK(BM_Colorize)
    ->ArgNames({"side", "type"})
    ->Args({64, HY::kColorizerSolid})
    ->Args({512, HY::kColorizerSolid})
    ->Args({512, HY::kColorizerLinear})
    ->UseManualTime();

} // namespace

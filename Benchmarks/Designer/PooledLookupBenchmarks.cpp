// What every edit in the colorizer and part pages costs in the skin model's pools: asking for the
// pooled anonymous colorizer or part that equals one already there, with 10 to 100,000 others
// pooled; against a hashed look-up of the same keys (std::unordered_map), which stays flat.
#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

#include "Benchmarks/Common/AlternatingBaseline.h"
#include "Device/ZIRurivarov/Skin/VisualPartDescriptor.h"

namespace {

// Size of the key cycle; both lambdas of a benchmark wrap their index with % kAsked, so after the
// key at 63 comes the one at 0 again.
constexpr int kAsked = 64;

// Distinct opaque colours.
HY::RGBAColor ColourOf(int i) { return HY::RGBAColor::FromARGB(0xFF000000u | static_cast<uint32_t>(i)); }

// The keys asked for: spread over the whole pool.
std::vector<int> AskedKeys(int poolSize)
{
    std::vector<int> keys;
    // The stride 7919 is prime and shares no factor with the powers of ten used as pool sizes, so
    // keys repeat only once the whole pool has been visited: a pool of 1,000 gives 0, 919, 838 and
    // so on, while a pool of 10 gives each key several times.
    for (int i = 0; i < kAsked; ++i)
        keys.push_back(static_cast<int>((static_cast<int64_t>(i) * 7919) % poolSize));
    return keys;
}

void BM_PooledAnonymousColorizer(benchmark::State& state)
{
    const int poolSize = static_cast<int>(state.range(0));
    // Holds a reference to each colorizer for the whole run, which keeps the raw pointers in the
    // map valid.
    std::vector<HY::RCPtr<HY::LColorizer>> pool;
    std::unordered_map<uint32_t, HY::LColorizer*> hashed;
    for (int i = 0; i < poolSize; ++i) {
        pool.push_back(HY::LColorizer::CreateUnnamed(ColourOf(i), HY::kColorizerSolid, {}, 0, 0, 0, 0));
        hashed.emplace(ColourOf(i).ToARGB(), pool.back().Get());
    }
    const std::vector<int> keys = AskedKeys(poolSize);
    // Shared by both lambdas, so each call takes the key after the one last used, whichever side
    // used it.
    int next = 0;
    BenchCommon::Against(
        state,
        [&] {
            const int key = keys[next++ % kAsked];
            // The arguments match those of the fill loop, so an equal colorizer is already held by
            // the vector.
            HY::RCPtr<HY::LColorizer> found =
                HY::LColorizer::CreateUnnamed(ColourOf(key), HY::kColorizerSolid, {}, 0, 0, 0, 0);
            benchmark::DoNotOptimize(found.Get());
        },
        [&] {
            const int key = keys[next++ % kAsked];
            // No check against end() is needed: each key is below poolSize and was emplaced above.
            benchmark::DoNotOptimize(hashed.find(ColourOf(key).ToARGB())->second);
        });
    state.counters["pooled"] = static_cast<double>(HY::LColorizer::GetPool().GetCount());
}
BENCHMARK(BM_PooledAnonymousColorizer)->RangeMultiplier(10)->Range(10, 100000)->ArgName("pool")->UseManualTime();

void BM_PooledAnonymousPart(benchmark::State& state)
{
    const int poolSize = static_cast<int>(state.range(0));
    const HY::RCPtr<HY::LColorizer> ink =
        HY::LColorizer::CreateUnnamed(ColourOf(1), HY::kColorizerSolid, {}, 0, 0, 0, 0);
    // Distinct for each index, because quotient and remainder by 256 together identify it: 1000
    // gives 232 and 3. The ink, image name and 16 x 16 stay the same, so parts differ only here.
    auto sliceOf = [](int i) { return HY::LVisualPartDescriptor::ImageSlice{u"Skin.png", i % 256, i / 256, 16, 16}; };
    std::vector<HY::RCPtr<HY::LVisualPartDescriptor>> pool;
    std::unordered_map<int64_t, HY::LVisualPartDescriptor*> hashed;
    for (int i = 0; i < poolSize; ++i) {
        pool.push_back(HY::LVisualPartDescriptor::CreateUnnamedWithImage(sliceOf(i), 0, ink, 1.0f, {}));
        // Packs the same pair into one integer, remainder in the high 32 bits and quotient in the
        // low; the look-up below must build its key the same way.
        hashed.emplace((static_cast<int64_t>(i % 256) << 32) | (i / 256), pool.back().Get());
    }
    const std::vector<int> keys = AskedKeys(poolSize);
    int next = 0;
    BenchCommon::Against(
        state,
        [&] {
            const int key = keys[next++ % kAsked];
            HY::RCPtr<HY::LVisualPartDescriptor> found =
                HY::LVisualPartDescriptor::CreateUnnamedWithImage(sliceOf(key), 0, ink, 1.0f, {});
            benchmark::DoNotOptimize(found.Get());
        },
        [&] {
            const int key = keys[next++ % kAsked];
            benchmark::DoNotOptimize(hashed.find((static_cast<int64_t>(key % 256) << 32) | (key / 256))->second);
        });
    // Read while the vector still holds its parts, and from the pool itself rather than from
    // poolSize.
    state.counters["pooled"] = static_cast<double>(HY::LVisualPartDescriptor::GetPool().GetCount());
}
BENCHMARK(BM_PooledAnonymousPart)->RangeMultiplier(10)->Range(10, 100000)->ArgName("pool")->UseManualTime();

} // namespace

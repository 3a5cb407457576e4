// Misses on a full purgeable cache of 256 entries, the GDI+ renderer's size:
// the cache finds its victim through its recency list; the baseline is the
// same choice made by scanning every entry for the oldest, the way a cache
// without the list would have to on every miss.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Benchmarks/Common/AlternatingBaseline.h"
#include "Device/ZIRurivarov/Renderer/PurgableObjectCache.h"

namespace {

class Thing : public HY::LRefCountedObject {};
int32_t SameId(const int32_t& key) { return key; }
using Cache = HY::PurgableObjectCache<Thing, int32_t, int32_t, &SameId>;

void BM_FullCacheMiss(benchmark::State& state)
{
    constexpr int32_t kCapacity = 256;
    Cache cache(kCapacity);
    HY::RCPtr<Thing> thing(new Thing);
    int32_t next = 0;
    for (; next < kCapacity; ++next)
        cache.Lookup(next) = thing;
    struct Entry {
        int32_t id;
        uint32_t lastUse;
        uint32_t uses;
    };
    std::vector<Entry> scanned(kCapacity);
    uint32_t tick = 0;
    for (int32_t i = 0; i < kCapacity; ++i)
        scanned[i] = {i, ++tick, 1};
    int32_t scanNext = kCapacity;
    BenchCommon::Against(
        state,
        [&] {
            HY::RCPtr<Thing>& slot = cache.Lookup(next++);
            if (!slot)
                slot = thing;
        },
        [&] {
            size_t victim = 0;
            uint32_t oldest = 0;
            for (size_t i = 0; i < scanned.size(); ++i) {
                const uint32_t age = tick - scanned[i].lastUse;
                if (age > oldest) {
                    oldest = age;
                    victim = i;
                }
            }
            scanned[victim] = {scanNext++, ++tick, 1};
            benchmark::DoNotOptimize(victim);
        });
}
BENCHMARK(BM_FullCacheMiss)->UseManualTime();

} // namespace

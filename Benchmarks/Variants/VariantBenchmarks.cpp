// Speed of the variants, each timed in the same run as its baseline: copying a
// VariantFast (one atomic increment, and the decrement when the copy goes)
// against copying a std::shared_ptr; replacing a VariantFast's value against
// replacing a shared_ptr with a freshly made one; and a value record's round
// trip (Serialize, then SetFromAADIValue) against memcpy of the record's bytes
// out and back in.
#include <benchmark/benchmark.h>

#include "Benchmarks/Common/AlternatingBaseline.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Device/ZIRurivarov/Utilities/Storage/VariantBase.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantFast.h"

namespace {

using namespace HY;

using BenchCommon::Against;

struct Plain {
    int64_t value = 7;
};

void VariantFastCopy(benchmark::State& state)
{
    VariantFast source;
    source.Set("a value shared between threads");
    const auto shared = std::make_shared<Plain>();
    Against(
        state,
        [&] {
            VariantFast copy(source);
            benchmark::DoNotOptimize(copy);
        },
        [&] {
            std::shared_ptr<Plain> copy = shared;
            benchmark::DoNotOptimize(copy);
        });
}
BENCHMARK(VariantFastCopy)->UseManualTime();

void VariantFastSetInt32(benchmark::State& state)
{
    VariantFast value;
    std::shared_ptr<Plain> holder = std::make_shared<Plain>();
    int32_t i = 0;
    Against(
        state,
        [&] { benchmark::DoNotOptimize(value.Set(++i)); },
        [&] {
            holder = std::make_shared<Plain>(Plain{++i});
            benchmark::DoNotOptimize(holder);
        });
}
BENCHMARK(VariantFastSetInt32)->UseManualTime();

void VariantFastSetText(benchmark::State& state)
{
    VariantFast value;
    std::shared_ptr<std::string> holder;
    Against(
        state,
        [&] { benchmark::DoNotOptimize(value.Set("parameter text")); },
        [&] {
            holder = std::make_shared<std::string>("parameter text");
            benchmark::DoNotOptimize(holder);
        });
}
BENCHMARK(VariantFastSetText)->UseManualTime();

// A parameter list as the device reports it: `count` elements, each an array
// of a 32-bit value, an id and a short text.
VariantBase ParameterList(int count)
{
    std::vector<VariantBase> elements(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        VariantBase items[3];
        items[0].Set(int32_t{i * 3});
        items[1].Set(int32_t{1000 + i});
        items[2].Set("gain");
        elements[static_cast<size_t>(i)].SetArray(items, 3);
    }
    VariantBase list;
    list.SetArray(elements.data(), static_cast<uint32_t>(count));
    return list;
}

// memcpy of the record's bytes out and back in: what a round trip costs at least.
struct MemcpyRoundTrip {
    explicit MemcpyRoundTrip(size_t bytes) : out(bytes, 0x5A), back(bytes) {}
    void operator()()
    {
        std::memcpy(back.data(), out.data(), out.size());
        std::memcpy(out.data(), back.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    std::vector<uint8_t> out;
    std::vector<uint8_t> back;
};

template <class V>
void RecordRoundTrip(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    V value;
    if (count == 0)
        value.Set(int32_t{5});
    else
        value.Assign(ParameterList(count));
    std::vector<uint8_t> record(value.GetSerializedSize());
    MemcpyRoundTrip baseline(record.size());
    V back;
    Against(
        state,
        [&] {
            value.Serialize(record.data(), static_cast<uint32_t>(record.size()));
            back.SetFromAADIValue(record.data(), static_cast<uint32_t>(record.size()));
            benchmark::DoNotOptimize(back);
        },
        baseline, count > 16 ? 4 : 64);
    state.counters["bytes"] = static_cast<double>(record.size());
}
BENCHMARK_TEMPLATE(RecordRoundTrip, VariantBase)->UseManualTime()->ArgName("elements")->Arg(0)->Arg(16)->Arg(256);
BENCHMARK_TEMPLATE(RecordRoundTrip, VariantFast)->UseManualTime()->ArgName("elements")->Arg(0)->Arg(16)->Arg(256);

} // namespace

// Measurement helper of the audio benchmarks: times a piece of work and its baseline (memcpy of
// the same bytes, or a plain int32 add loop over the same samples) in alternating blocks in the
// same run, and reports throughput and the ratio between the two.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace AudioBench {

// Stands for "no second reference".
struct NoReference {
    void operator()() {}
};

// Runs the work, its baseline and (when `name` is set) a second reference in alternating
// blocks of calls, so that all of them meet the same machine state even while other programs
// load it. Counters: "samples/s" of the work, "x_baseline" = time of the work / time of the
// baseline (1.0: as fast as the baseline; 2.0: half its speed), and `name` = time of the work
// / time of the reference.
template <class Work, class Baseline, class Reference = NoReference>
void MeasureAgainst(benchmark::State& state, double samplesPerIteration, Work work, Baseline baseline,
                    const char* name = nullptr, Reference reference = {})
{
    using Clock = std::chrono::steady_clock;
    constexpr int Block = 128;
    for (int i = 0; i < 4; ++i) {
        work();
        baseline();
        reference();
    }
    auto timeBlock = [](auto& f) {
        const auto start = Clock::now();
        for (int i = 0; i < Block; ++i) {
            f();
            benchmark::ClobberMemory();
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    double workTime = 0;
    double baselineTime = 0;
    double referenceTime = 0;
    for (auto _ : state) {
        workTime += timeBlock(work);
        baselineTime += timeBlock(baseline);
        if (name != nullptr)
            referenceTime += timeBlock(reference);
    }
    const double calls = double(state.iterations()) * Block;
    state.counters["samples/s"] = workTime > 0 ? samplesPerIteration * calls / workTime : 0;
    state.counters["x_baseline"] = baselineTime > 0 ? workTime / baselineTime : 0;
    if (name != nullptr)
        state.counters[name] = referenceTime > 0 ? workTime / referenceTime : 0;
}

// memcpy of `bytes` bytes between two buffers of its own, or of fewer bytes on request.
class MemcpyBaseline {
public:
    explicit MemcpyBaseline(size_t bytes) : source_(bytes, 0x5A), destination_(bytes) {}
    void operator()() { (*this)(source_.size()); }
    void operator()(size_t bytes)
    {
        std::memcpy(destination_.data(), source_.data(), std::min(bytes, source_.size()));
        benchmark::DoNotOptimize(destination_.data());
    }

private:
    std::vector<uint8_t> source_;
    std::vector<uint8_t> destination_;
};

// destination[i] += source[i] over `samples` int32 samples.
class AddBaseline {
public:
    explicit AddBaseline(size_t samples) : source_(samples, 3), destination_(samples, 1) {}
    void operator()()
    {
        int32_t* d = destination_.data();
        const int32_t* s = source_.data();
        for (size_t i = 0; i < source_.size(); ++i)
            d[i] += s[i];
        benchmark::DoNotOptimize(destination_.data());
    }

private:
    std::vector<int32_t> source_;
    std::vector<int32_t> destination_;
};

inline std::vector<uint8_t> Noise(size_t bytes, uint32_t seed = 12345)
{
    std::vector<uint8_t> v(bytes);
    uint32_t x = seed;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    return v;
}

} // namespace AudioBench

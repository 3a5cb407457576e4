// Measurement helper of the audio benchmarks: times a piece of work and its baseline (memcpy of
// the same bytes, or a plain int32 add loop over the same samples) for the same number of
// iterations in the same run, and reports throughput and the ratio between the two.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace AudioBench {

// Wall time of `iterations` runs of f, after a few runs to warm the caches.
template <class F>
double TimeRuns(int64_t iterations, F&& f)
{
    using Clock = std::chrono::steady_clock;
    for (int64_t i = 0; i < std::min<int64_t>(iterations, 16); ++i)
        f();
    const auto start = Clock::now();
    for (int64_t i = 0; i < iterations; ++i) {
        f();
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Counters: "samples/s" of the work, and "x_baseline" = time of the work / time of the
// baseline (1.0: as fast as the baseline; 2.0: half its speed).
template <class Work, class Baseline>
double MeasureAgainst(benchmark::State& state, double samplesPerIteration, Work work, Baseline baseline)
{
    using Clock = std::chrono::steady_clock;
    const auto workStart = Clock::now();
    for (auto _ : state) {
        work();
        benchmark::ClobberMemory();
    }
    const double workTime = std::chrono::duration<double>(Clock::now() - workStart).count();
    const double baselineTime = TimeRuns(int64_t(state.iterations()), baseline);

    state.counters["samples/s"] =
        benchmark::Counter(samplesPerIteration, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["x_baseline"] = baselineTime > 0 ? workTime / baselineTime : 0;
    return workTime;
}

// The same, plus the counter `name` = time of the work / time of a second reference (another
// library doing the same job) over the same number of iterations.
template <class Work, class Baseline, class Reference>
void MeasureAgainst(benchmark::State& state, double samplesPerIteration, Work work, Baseline baseline,
                    const char* name, Reference reference)
{
    const double workTime = MeasureAgainst(state, samplesPerIteration, work, baseline);
    const double referenceTime = TimeRuns(int64_t(state.iterations()), reference);
    state.counters[name] = referenceTime > 0 ? workTime / referenceTime : 0;
}

// memcpy of `bytes` bytes between two buffers of its own.
class MemcpyBaseline {
public:
    explicit MemcpyBaseline(size_t bytes) : source_(bytes, 0x5A), destination_(bytes) {}
    void operator()()
    {
        std::memcpy(destination_.data(), source_.data(), source_.size());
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

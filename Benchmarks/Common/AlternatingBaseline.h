// Measurement helper of the framework benchmarks: runs a piece of work and
// its baseline in alternating blocks, so that both meet the same machine
// state, and reports the work's time per call and its ratio to the baseline.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace BenchCommon {

// "ns" is the work's time per call, "x_baseline" the work's total time over
// the baseline's (below 1: faster).
template <class Work, class Baseline>
void Against(benchmark::State& state, Work work, Baseline baseline, int block = 64)
{
    using Clock = std::chrono::steady_clock;
    double workTime = 0;
    double baselineTime = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < block; ++i)
            work();
        const auto middle = Clock::now();
        for (int i = 0; i < block; ++i)
            baseline();
        const auto end = Clock::now();
        const double workBlock = std::chrono::duration<double>(middle - start).count();
        workTime += workBlock;
        baselineTime += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(workBlock);
    }
    state.counters["ns"] = workTime * 1e9 / (double(state.iterations()) * block);
    state.counters["x_baseline"] = baselineTime > 0 ? workTime / baselineTime : 0;
}

// The C and C++ run-times skip atomic operations in reference counts and
// mutexes while a process has never had a second thread. The framework always
// runs with several, so the baselines are measured in that state too.
inline const bool kMultiThreaded = [] {
    std::thread([] {}).join();
    return true;
}();

} // namespace BenchCommon

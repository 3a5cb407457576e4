// One 1-ms period of the audio path at 48 kHz, 4 in / 4 out: AudioStreamer::ProcessPeriod with
// the manager serving 1, 4 or 16 clients (capture pins, render pins, ASIO clients in turn).
// Reports the median and 99.9th percentile time of a period as a percentage of the period,
// the allocations made on the period path (operator new and kernel pool), and the ratio of the
// mean period to a memcpy of the sample bytes the period moves.
#include "Benchmarks/Audio/BaselineRatio.h"
#include "Benchmarks/Streamer/AllocationCounter.h"
#include "Device/Streaming/Streamer/Tests/StreamerHarness.h"
#include "Platform/Kernel/Kernel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace StreamerTest;

constexpr ULONG Frames = 48;
constexpr double PeriodNs = 1e6;

double Quantile(const std::vector<double>& sorted, double q)
{
    return sorted[std::min(sorted.size() - 1, size_t(q * double(sorted.size())))];
}

// The 99.9th percentile of `samples` timings of memcpy work whose median takes about
// `medianNs`.
double MachineTail(size_t bytes, double medianNs, size_t samples)
{
    AudioBench::MemcpyBaseline copy(bytes);
    const auto time = [&](int repeats) {
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < repeats; ++r)
            copy();
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    };
    int repeats = 1;
    for (int round = 0; round < 4; ++round) {
        std::vector<double> probe(201);
        for (double& t : probe)
            t = time(repeats);
        std::sort(probe.begin(), probe.end());
        repeats = std::max(1, int(double(repeats) * medianNs / std::max(probe[100], 1.0) + 0.5));
    }
    std::vector<double> times(samples);
    for (double& t : times)
        t = time(repeats);
    std::sort(times.begin(), times.end());
    return Quantile(times, 0.999);
}

void ProcessPeriod(benchmark::State& state)
{
    const int clients = int(state.range(0));
    StreamerHarness harness;
    harness.LogRender = false;
    ClientEndpointManager& manager = harness.Manager;

    std::vector<std::unique_ptr<CaptureClient>> captures;
    std::vector<std::unique_ptr<RenderClient>> renders;
    size_t bytesPerPeriod = Frames * 4 * 3; // the device's capture plane
    for (int i = 0; i < clients; ++i) {
        switch (i % 4) {
        case 0:
        case 3: {
            auto capture = std::make_unique<CaptureClient>(manager);
            capture->Record = false;
            const ULONG channels = i % 4 == 0 ? 4 : 2;
            capture->Open(256, channels, 4 - channels);
            capture->Start();
            bytesPerPeriod += Frames * channels * 4;
            captures.push_back(std::move(capture));
            break;
        }
        case 1: {
            auto render = std::make_unique<RenderClient>(manager);
            render->Record = false;
            render->Open(128, 4, 0);
            render->Play();
            bytesPerPeriod += Frames * 4 * 4;
            renders.push_back(std::move(render));
            break;
        }
        case 2: {
            auto asio = std::make_unique<AsioClient>(manager);
            asio->Record = false;
            asio->Open(256, 0);
            asio->Start();
            bytesPerPeriod += Frames * 4 * 4 * 2; // input and output
            captures.push_back(std::move(asio));
            break;
        }
        }
    }
    harness.Run(40); // start, pre-roll and settle
    if (!harness.Core.Streaming || harness.LastResult() < 0)
        return state.SkipWithError("the stream did not start");

    const std::vector<uint8_t> capture = AudioBench::Noise(Frames * 4 * 3);
    const uint8_t* planes[1] = {capture.data()};
    LONG sequence = harness.NextSequence();
    const ULONG delay = ULONG(DefaultMaxPacketFrames(48000)) * harness.Core.CallbackDelay;

    std::vector<double> times;
    // MeasureAgainst runs the period in blocks of 128 per iteration.
    times.reserve(size_t(state.max_iterations) * 128 + 256);
    uint64_t periodAllocations = 0;
    uint64_t poolAllocations = 0;
    LONG result = 0;
    auto period = [&] {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        uint8_t* packet = nullptr;
        harness.Streamer.GetRenderPacket(sequence, Frames, 0, &packet, sequence - 1, Frames);
        const uint64_t before = AllocationCount();
        const auto start = std::chrono::steady_clock::now();
        result = harness.Streamer.ProcessPeriod(sequence, planes, Frames, 0, Frames, delay);
        const auto end = std::chrono::steady_clock::now();
        periodAllocations += AllocationCount() - before;
        KeLowerIrql(old);
        ++sequence;
        times.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        benchmark::DoNotOptimize(packet);
    };
    {
        // Any pool allocation meanwhile (only the periods touch the pool) is refused and counted.
        Platform::Kernel::ScopedPoolFailure pool(Platform::Kernel::PoolFailureRule{});
        AudioBench::MeasureAgainst(state, double(Frames) * clients, period, AudioBench::MemcpyBaseline(bytesPerPeriod));
        poolAllocations = pool.Failures();
    }
    if (result < 0)
        return state.SkipWithError("a period found nobody streaming");

    std::sort(times.begin(), times.end());
    const double median = Quantile(times, 0.5);
    state.counters["median_%period"] = median / PeriodNs * 100;
    state.counters["p99.9_%period"] = Quantile(times, 0.999) / PeriodNs * 100;
    state.counters["p99_%period"] = Quantile(times, 0.99) / PeriodNs * 100;
    state.counters["p90_%period"] = Quantile(times, 0.9) / PeriodNs * 100;
    // The machine's own tail: plain memcpy work of the same median length, timed the same way.
    // A period's tail at this level comes from interruptions of the thread, not from the path.
    state.counters["machine_p99.9_%period"] = MachineTail(bytesPerPeriod, median, times.size()) / PeriodNs * 100;
    state.counters["allocs"] = double(periodAllocations);
    state.counters["pool_allocs"] = double(poolAllocations);
    state.counters["bytes"] = double(bytesPerPeriod);
}

BENCHMARK(ProcessPeriod)->Arg(1)->Arg(4)->Arg(16)->Iterations(160)->Unit(benchmark::kMicrosecond);

} // namespace

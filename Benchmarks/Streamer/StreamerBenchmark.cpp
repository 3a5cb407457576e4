// One 1-ms period of the audio path at 48 kHz, 4 in / 4 out: AudioStreamer::ProcessPeriod with
// the manager serving 1, 4 or 16 clients (capture pins, render pins, ASIO clients in turn).
// Reports the median, 90th, 99th and 99.9th percentile time of a period as a percentage of the
// period, the machine's own 99.9th percentile for work of the same shape, the allocations made
// on the period path (operator new and kernel pool), and the ratio of the mean period to a
// memcpy of the sample bytes the period moves.
#include "Benchmarks/Audio/BaselineRatio.h"
#include "Benchmarks/Common/AllocationCounter.h"
#include "Device/Streaming/Streamer/Tests/StreamerHarness.h"
#include "Platform/Kernel/Kernel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace StreamerTest;

constexpr ULONG Frames = 48;
constexpr double PeriodNs = 1e6;

double Quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(q * double(values.size())))];
}

// Copies of a chosen length, timed one by one as the periods are.
class MachineWork {
public:
    static constexpr size_t MaxBytes = size_t(4) << 20;

    double Time(size_t bytes)
    {
        const auto start = std::chrono::steady_clock::now();
        copy_(bytes);
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }

    // The length whose median time is `ns`.
    size_t BytesFor(double ns)
    {
        size_t bytes = 4096;
        for (int round = 0; round < 6; ++round) {
            std::vector<double> probe(101);
            for (double& t : probe)
                t = Time(bytes);
            const double median = Quantile(std::move(probe), 0.5);
            bytes = std::clamp(size_t(double(bytes) * ns / std::max(median, 1.0)), size_t(64), MaxBytes);
        }
        return bytes;
    }

private:
    AudioBench::MemcpyBaseline copy_{MaxBytes};
};

// The median time of each class of periods. A period's work depends on the client buffers it
// completes (each completion brings the client's next buffer into the ring), so the periods
// fall into classes by their completions.
std::map<uint32_t, double> ClassMedians(const std::vector<double>& times, const std::vector<uint32_t>& classes)
{
    std::map<uint32_t, std::vector<double>> byClass;
    for (size_t i = 0; i < times.size(); ++i)
        byClass[classes[i]].push_back(times[i]);
    std::map<uint32_t, double> medians;
    for (auto& [key, values] : byClass)
        medians[key] = Quantile(std::move(values), 0.5);
    return medians;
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
    std::vector<uint32_t> classes; // the client buffers each period completed
    // MeasureAgainst runs the period in blocks of 128 per iteration.
    times.reserve(size_t(state.max_iterations) * 128 + 256);
    classes.reserve(times.capacity());
    const auto completions = [&] {
        uint32_t n = 0;
        for (const auto& capture : captures)
            n += capture->Completions;
        for (const auto& render : renders)
            n += render->Consumed << 16;
        return n;
    };
    uint64_t periodAllocations = 0;
    uint64_t poolAllocations = 0;
    LONG result = 0;
    auto period = [&] {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const uint32_t completedBefore = completions();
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
        classes.push_back(completions() - completedBefore);
        benchmark::DoNotOptimize(packet);
    };
    // The machine's own tail for work of the periods' shape: every period is followed by a copy
    // that takes the median time of the period's class, timed the same way, so both meet the
    // same machine state (each starts after the other's memory traffic). A first such pass
    // matches each class's copy length to its periods in that state; the second is measured.
    // What the copies' tail adds to those lengths comes from the machine (interruptions,
    // frequency changes), not from the path.
    std::vector<double> machineTimes;
    {
        // Any pool allocation meanwhile (only the periods touch the pool) is refused and counted.
        Platform::Kernel::ScopedPoolFailure pool(Platform::Kernel::PoolFailureRule{});
        AudioBench::MeasureAgainst(state, double(Frames) * clients, period, AudioBench::MemcpyBaseline(bytesPerPeriod));
        MachineWork work;
        std::map<uint32_t, size_t> copyBytes;
        for (const auto& [key, median] : ClassMedians(times, classes))
            copyBytes[key] = work.BytesFor(median);
        // A class the first measurement never met (none in practice: the clients' cycle is
        // short) is copied as a period of the overall median.
        const size_t typicalBytes = work.BytesFor(Quantile(times, 0.5));
        const size_t count = times.size();
        machineTimes.reserve(count);
        for (int pass = 0; pass < 2; ++pass) {
            times.clear();
            classes.clear();
            machineTimes.clear();
            for (size_t i = 0; i < count; ++i) {
                period();
                const auto bytes = copyBytes.find(classes.back());
                machineTimes.push_back(work.Time(bytes != copyBytes.end() ? bytes->second : typicalBytes));
            }
            if (pass == 0) {
                const auto periodMedians = ClassMedians(times, classes);
                const auto copyMedians = ClassMedians(machineTimes, classes);
                for (auto& [key, bytes] : copyBytes) {
                    if (periodMedians.contains(key))
                        bytes = std::clamp(size_t(double(bytes) * periodMedians.at(key) / std::max(copyMedians.at(key), 1.0)),
                                           size_t(64), MachineWork::MaxBytes);
                }
            }
        }
        poolAllocations = pool.Failures();
    }
    if (result < 0)
        return state.SkipWithError("a period found nobody streaming");

    const double tail = Quantile(times, 0.999);
    const double machineTail = Quantile(machineTimes, 0.999);
    state.counters["median_%period"] = Quantile(times, 0.5) / PeriodNs * 100;
    state.counters["p90_%period"] = Quantile(times, 0.9) / PeriodNs * 100;
    state.counters["p99_%period"] = Quantile(times, 0.99) / PeriodNs * 100;
    state.counters["p99.9_%period"] = tail / PeriodNs * 100;
    state.counters["machine_p99.9_%period"] = machineTail / PeriodNs * 100;
    state.counters["p99.9_x_machine"] = tail / machineTail;
    state.counters["p99_x_machine"] = Quantile(times, 0.99) / Quantile(machineTimes, 0.99);
    state.counters["allocs"] = double(periodAllocations);
    state.counters["pool_allocs"] = double(poolAllocations);
    state.counters["bytes"] = double(bytesPerPeriod);
}

BENCHMARK(ProcessPeriod)->Arg(1)->Arg(4)->Arg(16)->Iterations(160)->Unit(benchmark::kMicrosecond);

} // namespace

// The MIDI engine's render path against a plain byte-scan loop over the same
// bytes: parsing client buffers into the queues (dense short messages, and one
// large SysEx that is only scanned, never copied), and the output tick reading
// 16 full port queues.
#include "Device/Streaming/Midi/Tests/MidiTestRig.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Dense short messages: notes with and without running status, controllers,
// program changes and a clock byte now and then.
Bytes DenseMessages(size_t size)
{
    std::mt19937 rng(7);
    Bytes out;
    uint8_t running = 0;
    while (out.size() < size) {
        const unsigned pick = rng() % 16;
        if (pick == 0) {
            out.push_back(0xF8);
            continue;
        }
        const uint8_t status = pick < 8 ? 0x90 : pick < 13 ? 0xB0 : 0xC0;
        if (status != running || rng() % 2)
            out.push_back(status);
        running = status;
        out.push_back(static_cast<uint8_t>(rng() % 128));
        if (status != 0xC0)
            out.push_back(static_cast<uint8_t>(rng() % 128));
    }
    out.resize(size);
    return out;
}

Bytes LargeSysEx(size_t size)
{
    Bytes out(size, 0x11);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(i % 128);
    out.front() = 0xF0;
    out.back() = 0xF7;
    return out;
}

// The baseline: walk the bytes once and count whole messages by their status
// lengths, keeping running status: the least any MIDI parser has to do.
size_t ScanMessages(const Bytes& bytes)
{
    size_t messages = 0;
    uint8_t status = 0;
    unsigned need = 0, have = 0;
    bool sysEx = false;
    for (const uint8_t b : bytes) {
        if (b >= 0xF8) {
            ++messages;
        } else if (b & 0x80) {
            sysEx = b == 0xF0;
            messages += b == 0xF7;
            status = b;
            need = MidiStatusLength(b);
            have = 1;
        } else if (!sysEx && status) {
            if (have == need)
                have = 1; // running status
            if (++have == need)
                ++messages;
        }
    }
    return messages;
}

void BM_ScanDenseMessages(benchmark::State& state)
{
    const Bytes bytes = DenseMessages(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ScanMessages(bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

struct RenderRig {
    explicit RenderRig(ULONG ports = 1) : engine(ports, 1)
    {
        for (ULONG p = 0; p < ports; ++p)
            clients.push_back(engine.manager->OpenRenderClient(&owner, p));
    }
    ~RenderRig()
    {
        for (MidiRenderClient* c : clients)
            engine.manager->CloseRenderClient(c);
    }
    MidiTest::Engine engine;
    MidiTest::RenderOwner owner;
    std::vector<MidiRenderClient*> clients;
};

void BM_EnqueueDenseMessages(benchmark::State& state)
{
    const Bytes bytes = DenseMessages(static_cast<size_t>(state.range(0)));
    RenderRig rig;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(rig.clients[0]->Submit(0, bytes.data(), static_cast<ULONG>(bytes.size())));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        rig.engine.Drain(0); // outside the measured time; the records go back to the free lists
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ScanLargeSysEx(benchmark::State& state)
{
    const Bytes bytes = LargeSysEx(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ScanMessages(bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_EnqueueLargeSysEx(benchmark::State& state)
{
    const Bytes bytes = LargeSysEx(static_cast<size_t>(state.range(0)));
    RenderRig rig;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(rig.clients[0]->Submit(0, bytes.data(), static_cast<ULONG>(bytes.size())));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        rig.engine.manager->StopRenderClient(rig.clients[0]); // drops the message, releasing the buffer
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// One output tick: every one of 16 ports gives the packets it has due, as the
// USB device core asks for them, up to 16 per port; the queues hold about a
// thousand messages each and are topped up outside the measured time.
void BM_OutputTick16Ports(benchmark::State& state)
{
    constexpr ULONG kPorts = 16;
    constexpr int kPerPort = 16;
    RenderRig rig(kPorts);
    const Bytes refill = DenseMessages(1024);
    auto topUp = [&] {
        for (ULONG p = 0; p < kPorts; ++p)
            rig.clients[p]->Submit(0, refill.data(), static_cast<ULONG>(refill.size()));
    };
    topUp();
    topUp();
    int64_t packets = 0, ticks = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (ULONG p = 0; p < kPorts; ++p) {
            for (int i = 0; i < kPerPort; ++i) {
                MidiEvent e;
                int64_t wait;
                if (rig.engine.scheduler.ReadFromPort(1, p, e, wait) != S_OK || e.Kind == MidiKind::None)
                    break;
                ++packets;
                if (wait != 0)
                    break;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (++ticks % 20 == 0)
            topUp();
    }
    state.counters["packets/tick"] = benchmark::Counter(static_cast<double>(packets) / static_cast<double>(ticks));
}

// The same number of packets' worth of bytes (3 per packet) scanned plainly.
void BM_ScanTickBytes(benchmark::State& state)
{
    const Bytes bytes = DenseMessages(16 * 16 * 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(ScanMessages(bytes));
}

} // namespace

BENCHMARK(BM_ScanDenseMessages)->Arg(4096);
BENCHMARK(BM_EnqueueDenseMessages)->Arg(4096)->UseManualTime();
BENCHMARK(BM_ScanLargeSysEx)->Arg(65536);
BENCHMARK(BM_EnqueueLargeSysEx)->Arg(65536)->UseManualTime();
BENCHMARK(BM_ScanTickBytes);
BENCHMARK(BM_OutputTick16Ports)->UseManualTime();

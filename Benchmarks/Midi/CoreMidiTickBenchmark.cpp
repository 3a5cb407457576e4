// The USB device core's 1-ms MIDI output tick with 16 busy render ports, as
// a fraction of the millisecond it has, against a plain byte-scan loop over
// the MIDI bytes the tick sent. The core runs on the simulated ZQ5100 (one
// bulk MIDI output, cables 0 to 15) with a 16-port MIDI configuration and one
// render client per port; each tick is called directly at dispatch level, and
// its cost includes gathering the packets and handing the full transfers to
// the simulated USB stack. Two loads: every port at the MIDI wire rate
// (3125 bytes per second, the credit limiter at work), and no limit (the tick
// stops at its budget of 8 transfers of 16 packets).
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <span>
#include <thread>
#include <type_traits>
#include <vector>

#include "Device/Streaming/Core/UsbDeviceCore.h"
#include "Device/Streaming/Midi/MidiPortManager.h"
#include "Device/Streaming/Midi/Tests/MidiTestRig.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Registry/KernelRegistry.h"
#include "Platform/Usb/SimulatedHostController.h"
#include "Platform/UsbSim/SimulatedZq5100.h"
#include "Platform/UsbSim/Tests/WrappedZq5100.h"

using namespace std::chrono_literals;

namespace {

constexpr ULONG kPorts = 16;
constexpr size_t kNotesPerTopUp = 300;
constexpr size_t kLowWater = 200; // notes still queued on a port before it is topped up

struct Context : UsbTransportOwner, CoreDeviceHost {
    explicit Context(PDEVICE_OBJECT lower) : lower(lower) { IoInitializeRemoveLock(&removeLock, PoolTag("HYDE"), 0, 0); }
    PDEVICE_OBJECT GetNextLowerDevice() override { return lower; }
    PIO_REMOVE_LOCK GetRemoveLock() override { return &removeLock; }
    const StreamingInterfaceTable* GetStreamingInterfaceTable(ULONG) override { return &table; }
    const StreamingInterfaceTable* GetEmptyInterfaceTable() override { return &table; }
    bool IsExternalClock() override { return false; }
    ULONG GetClockInfoFirst() override { return 0; }
    bool IsStarted() override { return true; }
    PDEVICE_OBJECT GetDeviceObject() override { return &deviceObject; }

    PDEVICE_OBJECT lower;
    IO_REMOVE_LOCK removeLock;
    DEVICE_OBJECT deviceObject{};
    StreamingInterfaceTable table{};
};

// The simulated ZQ5100 whose MIDI output only counts what arrives, per cable,
// so that millions of ticks keep no record.
class CountingDevice final : public UsbSim::WrappedZq5100 {
public:
    ~CountingDevice() override { LeaveBus(); }
    Usb::PacketResponse BulkOut(uint8_t endpoint, std::span<const uint8_t> data) override
    {
        if (endpoint != UsbSim::Zq5100MidiOutEndpoint)
            return inner.BulkOut(endpoint, data);
        ++transfers;
        for (size_t i = 0; i + 4 <= data.size(); i += 4) {
            ++packets[data[i] >> 4];
            midiBytes += UsbMidiPacketLength(data[i] & 0x0F);
        }
        return {false, static_cast<uint32_t>(data.size()), USBD_STATUS_SUCCESS};
    }

    std::array<uint64_t, 16> packets{};
    uint64_t transfers = 0;
    uint64_t midiBytes = 0;
};

std::vector<uint8_t> NoteOns(size_t count)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i)
        bytes.insert(bytes.end(), {0x90, static_cast<uint8_t>(i & 0x7F), 0x40});
    return bytes;
}

// The baseline: walk the bytes once and count whole messages by their status
// lengths, keeping running status: the least any MIDI path has to do with them.
size_t ScanMessages(std::span<const uint8_t> bytes)
{
    size_t messages = 0;
    unsigned need = 0, have = 0;
    for (const uint8_t b : bytes) {
        if (b & 0x80) {
            need = MidiStatusLength(b);
            have = 1;
        } else if (need != 0) {
            if (have == need)
                have = 1;
            if (++have == need)
                ++messages;
        }
    }
    return messages;
}

// The core configured on the device, MIDI started by the first render client,
// every port's queue kept above the low-water mark between ticks.
struct TickRig {
    Platform::VirtualClockScope clock;
    Platform::RegistryScope registry;
    Usb::SimulatedHostController host;
    Context context{host.DeviceObject()};
    CountingDevice device;
    std::unique_ptr<UsbDeviceCore> core;
    std::unique_ptr<MidiPortManager> manager;
    MidiTest::RenderOwner owner;
    std::vector<MidiRenderClient*> clients;
    std::vector<uint8_t> notes = NoteOns(kNotesPerTopUp);
    std::array<uint64_t, kPorts> submitted{};

    explicit TickRig(ULONG bytesPerSecond)
    {
        host.Attach(device);
        core = std::make_unique<UsbDeviceCore>(context, context, u"\\Registry\\Machine\\Bench");
        core->SelectUsbConfiguration(0);
        core->Configure(1, 0, 0);
        manager = std::make_unique<MidiPortManager>(&core->MidiScheduler());
        MidiStreamerConfiguration layout = MidiTest::Layout(1, kPorts, 1);
        layout.RenderMaxBytesPerSec.assign(kPorts, bytesPerSecond);
        core->MidiScheduler().SetConfiguration(layout);
        for (ULONG p = 0; p < kPorts; ++p)
            clients.push_back(manager->OpenRenderClient(&owner, p));
        // The first submit starts MIDI, which waits for the input to settle.
        Passive([this] {
            TopUp();
            return 0;
        });
    }
    ~TickRig()
    {
        for (MidiRenderClient* c : clients)
            manager->CloseRenderClient(c);
        Passive([this] {
            core->StopAll(3);
            return 0;
        });
        manager.reset();
        core.reset();
    }

    template <class F>
    std::invoke_result_t<F> Passive(F call)
    {
        auto done = std::async(std::launch::async, call);
        while (done.wait_for(0ms) != std::future_status::ready) {
            if (Platform::Clock::SleeperCount() > 0 && Platform::Kernel::IsWorkQueueIdle())
                clock.Advance(1ms);
            else
                std::this_thread::yield();
        }
        return done.get();
    }

    void TopUp()
    {
        for (ULONG p = 0; p < kPorts; ++p) {
            if (submitted[p] - device.packets[p] >= kLowWater)
                continue;
            clients[p]->Submit(0, notes.data(), static_cast<ULONG>(notes.size()));
            submitted[p] += kNotesPerTopUp;
        }
    }
};

void BM_CoreMidiTick16Ports(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    TickRig rig(static_cast<ULONG>(state.range(0)));
    if (!rig.core->IsMidiRunning()) {
        state.SkipWithError("MIDI did not start");
        return;
    }
    const uint64_t bytesBefore = rig.device.midiBytes, transfersBefore = rig.device.transfers;
    double tickSeconds = 0;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    for (auto _ : state) {
        const auto start = Clock::now();
        rig.core->MidiTick();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        tickSeconds += elapsed;
        rig.TopUp();
    }
    KeLowerIrql(old);

    const double ticks = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    const uint64_t bytes = rig.device.midiBytes - bytesBefore;
    const auto perTick = static_cast<size_t>(static_cast<double>(bytes) / ticks + 0.5);

    // The baseline: the same number of MIDI bytes per tick, scanned plainly.
    const std::vector<uint8_t> scanned = NoteOns((perTick + 2) / 3);
    for (int i = 0; i < 16; ++i)
        benchmark::DoNotOptimize(ScanMessages(scanned));
    const auto baselineStart = Clock::now();
    for (int64_t i = 0; i < state.iterations(); ++i) {
        benchmark::DoNotOptimize(ScanMessages(scanned));
        benchmark::ClobberMemory();
    }
    const double baselineSeconds = std::chrono::duration<double>(Clock::now() - baselineStart).count();

    state.counters["bytes/tick"] = static_cast<double>(bytes) / ticks;
    state.counters["transfers/tick"] = static_cast<double>(rig.device.transfers - transfersBefore) / ticks;
    state.counters["of_1ms"] = tickSeconds / ticks / 1e-3;
    state.counters["x_baseline"] = baselineSeconds > 0 ? tickSeconds / baselineSeconds : 0;
}

} // namespace

BENCHMARK(BM_CoreMidiTick16Ports)->ArgName("bytes_per_s")->Arg(3125)->Arg(0)->UseManualTime();

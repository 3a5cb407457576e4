// From rest to work, in real time on the simulated ZQ5100: how long after a start the first
// cycle of an isochronous stream completes, and how long after a MIDI message is queued
// (due at once) its bytes reach the device. Each from rest (the bus's frame timer and the
// MIDI tick stopped for want of work, after 20 ms without any) against the same with both kept
// running (argument 1: a control request the device answers only in hours keeps the bus
// polling, and a message queued for an hour from now on another port keeps the tick going),
// as they always ran before they learned to stop.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "Device/Streaming/Core/UsbDeviceCore.h"
#include "Device/Streaming/Midi/MidiSchedulerSink.h"
#include "Device/Streaming/Streamer/ClientEndpointManager.h"
#include "Device/Streaming/Streamer/Tests/StreamerHarness.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Registry/KernelRegistry.h"
#include "Platform/Usb/SimulatedHostController.h"
#include "Platform/Usb/Tests/UrbSender.h"
#include "Platform/UsbSim/SimulatedZq5100.h"
#include "Platform/UsbSim/Tests/WrappedZq5100.h"

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

struct Context : UsbTransportOwner, CoreDeviceHost {
    explicit Context(PDEVICE_OBJECT lower) : lower(lower)
    {
        IoInitializeRemoveLock(&removeLock, PoolTag("HYDE"), 0, 0);
        table.AlternateSettings[1] = 1;
        table.AlternateSettings[2] = 1;
    }
    PDEVICE_OBJECT GetNextLowerDevice() override { return lower; }
    PIO_REMOVE_LOCK GetRemoveLock() override { return &removeLock; }
    const StreamingInterfaceTable* GetStreamingInterfaceTable(ULONG) override { return &table; }
    const StreamingInterfaceTable* GetEmptyInterfaceTable() override { return &empty; }
    bool IsExternalClock() override { return false; }
    ULONG GetClockInfoFirst() override { return 0; }
    bool IsStarted() override { return true; }
    PDEVICE_OBJECT GetDeviceObject() override { return &deviceObject; }

    PDEVICE_OBJECT lower;
    IO_REMOVE_LOCK removeLock;
    DEVICE_OBJECT deviceObject{};
    StreamingInterfaceTable table{};
    StreamingInterfaceTable empty{};
};

// A pause long enough for the bus and the tick to stop, ending anywhere in a millisecond.
void Rest()
{
    static std::mt19937 random(5100);
    std::this_thread::sleep_for(20ms + std::chrono::microseconds(random() % 1000));
}

// The device stamps the first MIDI bytes that reach it.
class StampingDevice final : public UsbSim::WrappedZq5100 {
public:
    ~StampingDevice() override { LeaveBus(); }
    Usb::PacketResponse BulkOut(uint8_t endpoint, std::span<const uint8_t> data) override
    {
        if (endpoint == UsbSim::Zq5100MidiOutEndpoint && !arrived.load())
            arrivedAt = Steady::now(), arrived.store(true);
        return {false, static_cast<uint32_t>(data.size()), USBD_STATUS_SUCCESS};
    }
    std::atomic<bool> arrived{false};
    Steady::time_point arrivedAt;
};

// One render client that always runs; captures are dropped.
struct Sink : MidiSchedulerSink {
    void OnConfigurationChanged(const MidiStreamerConfiguration&) override {}
    HRESULT DeliverCapture(ULONG, int64_t, ULONG, const MidiEvent&) override { return 0; }
    bool AnyClientRunning() override { return true; }
    bool AnyHiddenClientRunning() override { return false; }
    bool AnyHiddenClientOpen() override { return false; }
    void ReleaseBuffer(void*, const uint8_t*) override {}
    void RegisterBuffer(void*, uint32_t, const uint8_t*) override {}
    RenderParseState* GetParseState(void*) override { return &parse; }
    RenderParseState parse;
};

struct Rig {
    Platform::RegistryScope registry;
    Usb::SimulatedHostController host;
    Context context{host.DeviceObject()};
    StampingDevice device;
    std::unique_ptr<UsbDeviceCore> core;
    Sink sink;
    int client = 0;
    std::unique_ptr<UsbTest::UrbSender> busKeeper;
    UsbTest::UrbBuffer busKeeperUrb{sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST)};

    explicit Rig(bool keepRunning, bool midi = true)
    {
        host.Attach(device);
        core = std::make_unique<UsbDeviceCore>(context, context, u"\\Registry\\Machine\\Bench");
        core->SelectUsbConfiguration(0);
        core->Configure(1, 0, 0);
        core->MidiScheduler().SetSink(&sink);
        MidiStreamerConfiguration layout;
        layout.ConfigurationID = 5;
        layout.NumRenderPorts = 2;
        layout.RenderPortNames.assign(2, u"Out");
        layout.RenderGroupIDs.assign(2, 0);
        layout.RenderMaxBytesPerSec.assign(2, 0);
        layout.NumCapturePorts = 1;
        layout.CapturePortNames.assign(1, u"In");
        layout.CaptureGroupIDs.assign(1, 0);
        core->MidiScheduler().SetConfiguration(layout);
        core->SetMidiConfiguration(layout);
        if (midi)
            std::thread([this] { core->SetMidiStreaming(1); }).join();
        if (keepRunning) {
            device.inner.DelayControl(UsbSim::ControlMatch{.request = 0x77}, 100'000'000);
            UsbBuildVendorRequest(busKeeperUrb.Get(), URB_FUNCTION_VENDOR_DEVICE, busKeeperUrb.Size(), 0, 0, 0x77, 0, 0,
                                  nullptr, nullptr, 0, nullptr);
            busKeeper = std::make_unique<UsbTest::UrbSender>(host.DeviceObject());
            busKeeper->Send(busKeeperUrb.Get());
            const uint8_t later[3] = {0x90, 0x10, 0x10};
            const int64_t hour = int64_t{36'000'000'000};
            core->MidiScheduler().Enqueue(5, 1, static_cast<int64_t>(KeQueryInterruptTime()) + hour, later, 3, &client);
        }
    }
    ~Rig()
    {
        if (busKeeper)
            busKeeper->Cancel();
        std::thread([this] { core->StopAll(3); }).join();
        core->MidiScheduler().SetSink(nullptr);
        core.reset();
    }
};

void BM_MidiMessageToDevice(benchmark::State& state)
{
    Rig rig(state.range(0) != 0);
    const uint8_t note[3] = {0x90, 0x40, 0x7F};
    for (auto _ : state) {
        Rest();
        rig.device.arrived = false;
        const auto start = Steady::now();
        rig.core->MidiScheduler().Enqueue(5, 0, 0, note, sizeof note, &rig.client);
        while (!rig.device.arrived.load() && Steady::now() - start < 1s)
            std::this_thread::yield();
        // A message that never came has no time: its stamp would be the last one's.
        if (!rig.device.arrived.load()) {
            state.SkipWithError("a MIDI message did not reach the device within 1 s");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(rig.device.arrivedAt - start).count());
    }
}
BENCHMARK(BM_MidiMessageToDevice)->Arg(0)->Arg(1)->Iterations(500)->UseManualTime()->Unit(benchmark::kMicrosecond);

// From a capture client's start (the stream's start request) to its first buffer of 64 frames.
void BM_StreamStartToFirstBuffer(benchmark::State& state)
{
    Rig rig(state.range(0) != 0, false);
    rig.core->Streamer().Configure(StreamerTest::DeviceConfiguration(3), 1);
    ClientEndpointManager manager(rig.core->Streamer());
    rig.core->Streamer().SetClient(&manager);
    for (auto _ : state) {
        Rest();
        StreamerTest::CaptureClient capture(manager);
        capture.Record = false;
        capture.Open(64, 4);
        const auto start = Steady::now();
        capture.Start();
        std::thread([&] { rig.core->RequestStreaming(StreamRequestKind::Start, false); }).join();
        while (std::atomic_ref<uint32_t>(capture.Completions).load() == 0 && Steady::now() - start < 2s)
            std::this_thread::yield();
        const auto first = Steady::now();
        if (std::atomic_ref<uint32_t>(capture.Completions).load() == 0) {
            state.SkipWithError("no buffer came");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(first - start).count());
        capture.Stop();
        capture.Close();
        std::thread([&] { rig.core->RequestStreaming(StreamRequestKind::Stop, true); }).join();
    }
    std::thread([&] { rig.core->StopAll(3); }).join();
    rig.core->Streamer().SetClient(nullptr);
}
BENCHMARK(BM_StreamStartToFirstBuffer)->Arg(0)->Arg(1)->Iterations(30)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

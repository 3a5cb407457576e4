// Speed of the isochronous streaming path: the handling of one capture
// completion of 8 microframe packets (checks, lateness, compaction, implicit
// feedback, the next schedule) against a memmove of the same packet bytes,
// and one whole device-side period (bus frame, completions, core, streamer,
// client endpoint manager and clients) against the same bus frame with
// nothing streaming, to be read as a fraction of the 1 ms the period lasts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "Device/Streaming/Core/UsbDeviceCore.h"
#include "Device/Streaming/Streamer/ClientEndpointManager.h"
#include "Device/Streaming/Streamer/Tests/StreamerHarness.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Registry/KernelRegistry.h"
#include "Platform/Usb/SimulatedHostController.h"
#include "Platform/UsbSim/SimulatedZq5100.h"

using namespace std::chrono_literals;

namespace {

// Measures isochronous streaming at two depths on a simulated host controller and a virtual clock.
// CaptureCompletion feeds one hand-built transfer straight into the transport, while DevicePeriod
// runs the core, streamer, client manager and clients and lets each 1 ms step of the clock drive
// them. Both use Context, which plays the transport's owner and the core's host with fixed
// answers. Because virtual time moves only when the fixtures advance it, stopping runs on a helper
// thread while the destructor's own thread moves the clock. Each fixture has a matching baseline.
struct Context : UsbTransportOwner, CoreDeviceHost {
    explicit Context(PDEVICE_OBJECT lower) : lower(lower)
    {
        IoInitializeRemoveLock(&removeLock, PoolTag("HYDE"), 0, 0);
        // Entries not set here stay zero. CaptureCompletion fills the same two entries in the
        // table it gives to Configure.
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

constexpr ULONG Packets = 8;
// High speed has 8 microframes per millisecond, so 48 kHz gives 48,000 / 8,000 = 6 samples a
// packet. Eight packets hold 48 samples, or 576 bytes.
constexpr ULONG SamplesPerPacket = 6;
constexpr ULONG BytesPerSample = 12; // 4 channels of 3 bytes

// A high-speed capture master streaming at 48 kHz, and one hand-built
// completed transfer of its slot 0 that the benchmark feeds again and again.
struct CaptureCompletion {
    Platform::VirtualClockScope clock;
    Usb::SimulatedHostController host;
    // Initialised from the host, so it must be declared after it; members are built in declaration
    // order.
    Context context{host.DeviceObject()};
    UsbSim::SimulatedZq5100 device{{.variant = UsbSim::Zq5100Variant::Uac2HighSpeed}};
    std::unique_ptr<UsbTransport> transport;
    UsbTransfer transfer{};
    std::vector<uint8_t> urbMemory;
    std::vector<uint8_t> buffer;
    ULONG maxPacket = 0;

    CaptureCompletion()
    {
        host.Attach(device);
        transport = std::make_unique<UsbTransport>(&context);
        StreamingInterfaceTable table{};
        table.AlternateSettings[1] = 1;
        table.AlternateSettings[2] = 1;
        transport->Configure(0, table, 0, true);
        transport->SetSampleRateClock(48000, true);
        IsoStreamCallbacks callbacks;
        callbacks.CycleComplete = [](PVOID, ULONG, ULONG, ULONG, PVOID data, ULONG, ULONG, LONGLONG) {
            benchmark::DoNotOptimize(data);
        };
        transport->Iso.StartStreaming(callbacks, SecondaryStartDelayDefault);

        UsbPipe* pipe = transport->FindCapturePipe();
        maxPacket = pipe->Info.MaximumPacketSize;
        // Packets lie one maximum packet size apart, whatever their actual length, so the buffer
        // needs room for eight full ones.
        buffer.assign(Packets * maxPacket, 0x5A);
        // An isochronous URB ends in a variable array of packet descriptors, so plain sizeof(URB)
        // would not cover all eight.
        urbMemory.assign(GET_ISO_URB_SIZE(Packets), 0);
        auto* urb = reinterpret_cast<URB*>(urbMemory.data());
        auto& iso = urb->UrbIsochronousTransfer;
        iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        iso.NumberOfPackets = Packets;
        iso.TransferBuffer = buffer.data();
        ULONG now = host.CurrentFrame();
        iso.StartFrame = now;
        // Each packet holds 72 valid bytes at the start of its area. With a 156-byte maximum,
        // packet 0 ends at 72 and packet 1 starts at 156; compaction has to close such gaps.
        for (ULONG k = 0; k < Packets; ++k)
            iso.IsoPacket[k] = {k * maxPacket, SamplesPerPacket * BytesPerSample, USBD_STATUS_SUCCESS};
        transfer.Irp = IoAllocateIrp(4, FALSE);
        transfer.Irp->IoStatus.Status = STATUS_SUCCESS;
        transfer.Urb = urb;
        transfer.Pipe = pipe;
        transfer.Slot = 0;
        transfer.StartFrame = static_cast<LONG>(now);
    }
    ~CaptureCompletion()
    {
        IoFreeIrp(transfer.Irp);
        // The stop may sleep on the virtual clock, so it gets its own thread. This one waits until
        // a sleeper appears or no transfer is outstanding, then steps the clock until the
        // transfers have drained; joining first could block for ever.
        std::thread stopper([this] { transport->Iso.StopStreaming(); });
        while (Platform::Clock::SleeperCount() == 0 && transport->Iso.OutstandingTransfers() != 0)
            std::this_thread::yield();
        while (transport->Iso.OutstandingTransfers() != 0)
            clock.Advance(1ms);
        stopper.join();
        transport.reset();
    }
    // Plays the part of the bus for slot 0: counts the completion on the pipe, has it processed,
    // then advances the slot. Copying the URB's start frame back into the transfer keeps the two
    // in step, so the next call begins from the schedule this one left.
    void Complete()
    {
        ++transfer.Pipe->Completions[0];
        transport->Iso.ProcessIsoCompletion(&transfer, false);
        transport->Iso.AdvanceSlot(&transfer);
        transfer.StartFrame = static_cast<LONG>(transfer.Urb->UrbIsochronousTransfer.StartFrame);
    }
};

void BM_IsoCaptureCompletion8Packets(benchmark::State& state)
{
    CaptureCompletion bench;
    KIRQL old;
    // Runs the handling at the level at which completion routines can be called. It is raised
    // once, outside the loop, so the change is not timed.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    for (auto _ : state) {
        bench.Complete();
        benchmark::ClobberMemory();
    }
    // Must come before bench is destroyed, because its destructor waits for a thread and that is
    // not allowed at DISPATCH_LEVEL.
    KeLowerIrql(old);
    state.SetBytesProcessed(int64_t(state.iterations()) * Packets * SamplesPerPacket * BytesPerSample);
}
BENCHMARK(BM_IsoCaptureCompletion8Packets);

// Baseline: the packet bytes moved together as the compaction moves them.
void BM_MemmovePacketBytes(benchmark::State& state)
{
    const ULONG maxPacket = 156;
    std::vector<uint8_t> buffer(Packets * maxPacket, 0x5A);
    for (auto _ : state) {
        // Packet 0 is already in place, so the loop starts at 1: packet 1 moves from offset 156 to
        // 72, packet 2 from 312 to 144. Going upwards never overwrites a packet still to be moved,
        // as each target lies below its source.
        for (ULONG k = 1; k < Packets; ++k)
            std::memmove(buffer.data() + k * SamplesPerPacket * BytesPerSample, buffer.data() + k * maxPacket,
                         SamplesPerPacket * BytesPerSample);
        benchmark::ClobberMemory();
    }
    // Counts 576 bytes per iteration, the same figure as the completion benchmark, so the two
    // rates can be compared directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * Packets * SamplesPerPacket * BytesPerSample);
}
BENCHMARK(BM_MemmovePacketBytes);

// The product at full speed, streaming through the core to one capture and
// one render client of the client endpoint manager.
struct DevicePeriod {
    Platform::VirtualClockScope clock;
    Platform::RegistryScope registry;
    Usb::SimulatedHostController host;
    Context context{host.DeviceObject()};
    UsbSim::SimulatedZq5100 device{{.mode = UsbSim::AudioMode::Loopback}};
    std::unique_ptr<UsbDeviceCore> core;
    std::unique_ptr<ClientEndpointManager> manager;
    std::unique_ptr<StreamerTest::CaptureClient> capture;
    std::unique_ptr<StreamerTest::RenderClient> render;

    // With stream false it stops after configuring the core and attaching the manager, which
    // leaves the same device on the bus without clients or streaming.
    explicit DevicePeriod(bool stream)
    {
        host.Attach(device);
        core = std::make_unique<UsbDeviceCore>(context, context, u"\\Registry\\Machine\\Bench");
        core->SelectUsbConfiguration(0);
        core->Configure(1, 0, 0);
        core->Streamer().Configure(StreamerTest::DeviceConfiguration(3), 1);
        manager = std::make_unique<ClientEndpointManager>(core->Streamer());
        core->Streamer().SetClient(manager.get());
        if (!stream)
            return;
        capture = std::make_unique<StreamerTest::CaptureClient>(*manager);
        capture->Record = false;
        capture->Open(480, 4);
        capture->Start();
        render = std::make_unique<StreamerTest::RenderClient>(*manager);
        render->Record = false;
        // Gives every channel of every frame its own rising value, for example frame 10, channel 2
        // gives 42. The mask keeps it in the positive 24-bit range, after which it wraps to 0.
        render->Generator = [](uint64_t frame, uint32_t channel) { return int32_t((frame * 4 + channel) & 0x7FFFFF); };
        render->Open(480, 4);
        render->Play();
        std::thread starter([this] { core->RequestStreaming(StreamRequestKind::Start, false); });
        starter.join();
        // Runs 300 ms of virtual time before measuring starts. Each step first waits until the
        // work queue is idle or a thread sleeps on the clock, so that queued work is not overtaken
        // by virtual time.
        for (int i = 0; i < 300; ++i) {
            while (!(Platform::Kernel::IsWorkQueueIdle() || Platform::Clock::SleeperCount() > 0))
                std::this_thread::yield();
            clock.Advance(1ms);
        }
    }
    ~DevicePeriod()
    {
        // StopAll can wait for virtual time, so this thread supplies up to 50 ms of it before
        // joining. Each step is held back until something sleeps on the clock or the core is no
        // longer configured.
        std::thread stopper([this] { core->StopAll(3); });
        for (int i = 0; i < 50; ++i) {
            while (!(Platform::Clock::SleeperCount() > 0) && stopper.joinable() && core->Configured)
                std::this_thread::yield();
            clock.Advance(1ms);
        }
        stopper.join();
        // Teardown goes from user to used: the clients refer to the manager, and the manager to
        // the core's streamer. For the idle fixture both client pointers are null and reset does
        // nothing.
        render.reset();
        capture.reset();
        // Detaches the manager before it is freed, so the streamer is not left with a dangling
        // pointer.
        core->Streamer().SetClient(nullptr);
        manager.reset();
        core.reset();
    }
};

void BM_DevicePeriodStreaming(benchmark::State& state)
{
    DevicePeriod bench(true);
    if (!bench.core->Streaming)
        state.SkipWithError("the stream did not start");
    // Both starting values are read after the warm-up, so the counters cover the timed periods
    // only.
    ULONGLONG before = bench.core->GetSamplePosition();
    uint32_t completions = bench.capture->Completions;
    for (auto _ : state)
        bench.clock.Advance(1ms);
    // Proof that the stream ran: samples per period, client buffers completed.
    state.counters["samples_per_period"] =
        double(bench.core->GetSamplePosition() - before) / double(std::max<int64_t>(state.iterations(), 1));
    state.counters["client_buffers"] = double(bench.capture->Completions - completions);
}
BENCHMARK(BM_DevicePeriodStreaming);

// Baseline: the same bus frame with nothing streaming.
void BM_DevicePeriodIdleBus(benchmark::State& state)
{
    // Advances the same clock over the same configured device, so the difference from
    // BM_DevicePeriodStreaming is the cost of streaming.
    DevicePeriod bench(false);
    for (auto _ : state)
        bench.clock.Advance(1ms);
}
BENCHMARK(BM_DevicePeriodIdleBus);

} // namespace

// The USB device core on the simulated ZQ5100 in virtual time, as its tests
// drive it: the device context and audio device object around the core, a
// streamer client that plays a ramp, a MIDI sink, and the fixture that plugs
// the device, pumps time and calls at passive or dispatch level.
#pragma once

#include "Device/Streaming/Core/UsbDeviceCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <type_traits>
#include <thread>
#include <vector>

#include "Device/Streaming/Midi/MidiEventScheduler.h"
#include "Device/Streaming/Streamer/ClientEndpointManager.h"
#include "Device/Streaming/Streamer/Tests/StreamerHarness.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Testing/VirtualTime.h"
#include "Platform/Testing/WorkQueueBlocker.h"
#include "Platform/Registry/KernelRegistry.h"
#include "Platform/Usb/SimulatedHostController.h"
#include "Platform/UsbSim/SimulatedZq5100.h"

namespace CoreTesting {

using namespace std::chrono_literals;
using namespace UsbSim;
using Platform::VirtualClockScope;

constexpr char16_t DriverKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KavroDJZQ5100";

// The audio device object and device context as the core sees them.
struct FakeHost : CoreDeviceHost, UsbTransportOwner {
    explicit FakeHost(PDEVICE_OBJECT lower) : lower(lower)
    {
        IoInitializeRemoveLock(&removeLock, PoolTag("HYDE"), 0, 0);
        table.AlternateSettings[1] = 1;
        table.AlternateSettings[2] = 1;
    }
    const StreamingInterfaceTable* GetStreamingInterfaceTable(ULONG) override { return &table; }
    const StreamingInterfaceTable* GetEmptyInterfaceTable() override { return &empty; }
    bool IsExternalClock() override { return false; }
    ULONG GetClockInfoFirst() override { return 0; }
    bool IsStarted() override { return started; }
    PIO_REMOVE_LOCK GetRemoveLock() override { return &removeLock; }
    PDEVICE_OBJECT GetDeviceObject() override { return &deviceObject; }
    PDEVICE_OBJECT GetNextLowerDevice() override { return lower; }

    PDEVICE_OBJECT lower;
    IO_REMOVE_LOCK removeLock;
    DEVICE_OBJECT deviceObject{};
    StreamingInterfaceTable table{};
    StreamingInterfaceTable empty{};
    bool started = true;
};

// A render and capture client of the streamer: plays a ramp into the mix
// ring each period and keeps every captured frame.
struct RampClient : IStreamerClient {
    AudioStreamer* streamer = nullptr;
    ULONG configurationID = 0;
    uint64_t played = 0;
    std::vector<uint8_t> captured;
    std::vector<ULONG> flags;
    std::vector<std::vector<const uint8_t*>> planeLists;
    std::vector<uint8_t> chunk;

    void OnConfigurationChanged(const AudioStreamerConfiguration& c) override { configurationID = c.ConfigurationID; }
    LONG OnPeriod(ULONG id, std::span<const uint8_t* const> planes, ULONG frames, ULONG renderPosition,
                  ULONG periodFlags) override
    {
        flags.push_back(periodFlags);
        planeLists.emplace_back(planes.begin(), planes.end());
        if (!planes.empty() && planes[0] != nullptr)
            captured.insert(captured.end(), planes[0], planes[0] + frames * 12);
        chunk.resize(frames * 12);
        for (ULONG f = 0; f < frames; ++f, ++played) {
            for (ULONG c = 0; c < 4; ++c) {
                uint32_t v = static_cast<uint32_t>(played * 4 + c + 1) & 0xFFFFFF;
                chunk[f * 12 + c * 3] = static_cast<uint8_t>(v);
                chunk[f * 12 + c * 3 + 1] = static_cast<uint8_t>(v >> 8);
                chunk[f * 12 + c * 3 + 2] = static_cast<uint8_t>(v >> 16);
            }
        }
        LONG position = static_cast<LONG>(renderPosition);
        const uint8_t* buffers[1] = {chunk.data()};
        streamer->WriteRender(id, &position, buffers, frames, SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 4, 0);
        return static_cast<LONG>(frames);
    }
    void OnRateChanged(ULONG, ULONG) override {}
    bool IsStreaming() override { return streaming; }
    void OnStateChanged(ULONG) override {}
    bool streaming = true;
};

// The MIDI port manager as the scheduler sees it: one running render client,
// and every captured event recorded with its port.
struct FakeMidiSink : MidiSchedulerSink {
    struct Delivered {
        ULONG port;
        int64_t timestamp;
        MidiEvent event;
    };
    std::vector<Delivered> delivered;
    RenderParseState parse;
    void OnConfigurationChanged(const MidiStreamerConfiguration&) override {}
    HRESULT DeliverCapture(ULONG, int64_t timestamp, ULONG port, const MidiEvent& event) override
    {
        delivered.push_back({port, timestamp, event});
        return 0;
    }
    bool AnyClientRunning() override { return true; }
    bool AnyHiddenClientRunning() override { return false; }
    bool AnyHiddenClientOpen() override { return false; }
    void ReleaseBuffer(void*, const uint8_t*) override {}
    void RegisterBuffer(void*, uint32_t, const uint8_t*) override {}
    RenderParseState* GetParseState(void*) override { return &parse; }
};

inline MidiStreamerConfiguration MidiPorts(ULONG id, std::vector<ULONG> maxBytesPerSec)
{
    MidiStreamerConfiguration c;
    c.ConfigurationID = id;
    c.NumRenderPorts = static_cast<ULONG>(maxBytesPerSec.size());
    c.RenderPortNames.assign(c.NumRenderPorts, u"Out");
    c.RenderGroupIDs.assign(c.NumRenderPorts, 0);
    c.RenderMaxBytesPerSec = std::move(maxBytesPerSec);
    c.NumCapturePorts = 3;
    c.CapturePortNames.assign(3, u"In");
    c.CaptureGroupIDs.assign(3, 0);
    return c;
}

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, reinterpret_cast<PCWSTR>(DriverKey)), STATUS_SUCCESS);
    }
    void Plug(Zq5100Options options = {})
    {
        device = std::make_unique<SimulatedZq5100>(std::move(options));
        host.Attach(*device);
        core = std::make_unique<UsbDeviceCore>(fake, fake, reinterpret_cast<PCWSTR>(DriverKey));
    }
    void ConfigureAndSetUpStreamer(ULONG rateIndex = 1, ULONG holdoffMs = HoldoffMs)
    {
        ASSERT_EQ(core->SelectUsbConfiguration(0), STATUS_SUCCESS);
        ASSERT_EQ(core->Configure(1, holdoffMs, 0), STATUS_SUCCESS);
        ASSERT_TRUE(core->Configured);
        ASSERT_EQ(core->Streamer().Configure(StreamerTest::DeviceConfiguration(7), rateIndex), S_OK);
        client.streamer = &core->Streamer();
        core->Streamer().SetClient(&client);
        core->Streamer().SetPreRoll(0);
    }
    void TearDown() override
    {
        if (core) {
            Passive([this] {
                core->StopAll(3);
                return 0;
            });
            Pump(5ms);
            core->Streamer().SetClient(nullptr);
        }
        core.reset();
        device.reset();
    }

    // Moves time 1 ms at a time, each step once the work queue is idle or
    // waiting on the clock.
    void Settle() { Platform::Testing::SettleWork(); }
    void Pump(std::chrono::milliseconds time) { Platform::Testing::PumpVirtualTime(clock, time); }
    // A passive-level call that may wait for the bus runs on its own thread.
    template <class F>
    std::invoke_result_t<F> Passive(F call)
    {
        return Platform::Testing::CallInVirtualTime(clock, std::move(call));
    }
    // As Passive, while a WorkQueueBlocker holds the work queue: time moves
    // whenever the call waits on the clock.
    template <class F>
    std::invoke_result_t<F> PassiveWhileWorkIsBlocked(F call)
    {
        return Platform::Testing::CallInVirtualTime(clock, std::move(call), Platform::Testing::AdvanceWhen::ClockWaits);
    }
    // From a DPC: the call runs at DISPATCH_LEVEL.
    template <class F>
    auto AtDispatch(F call)
    {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        auto result = call();
        KeLowerIrql(old);
        return result;
    }
    LONG Request(StreamRequestKind kind, bool force = false)
    {
        return Passive([&] { return core->RequestStreaming(kind, force); });
    }

    static constexpr ULONG HoldoffMs = 20;
    VirtualClockScope clock;
    Platform::RegistryScope registry;
    Usb::SimulatedHostController usbHost;
    FakeHost fake{usbHost.DeviceObject()};
    Usb::SimulatedHostController& host = usbHost;
    std::unique_ptr<SimulatedZq5100> device;
    std::unique_ptr<UsbDeviceCore> core;
    RampClient client;
};

} // namespace CoreTesting

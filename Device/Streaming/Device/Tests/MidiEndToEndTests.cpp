// MIDI through the whole device on the simulated ZQ5100 with its MIDI thru on:
// render port clients write, the core's 1-ms output tick sends USB-MIDI
// packets over the bulk output, the device plays them back on its bulk input,
// and capture port clients read them. Everything runs in virtual time.
#include "Device/Streaming/Device/UsbAudioDevice.h"
#include "Device/Streaming/Device/Tests/DeviceTestBench.h"

#include "Device/Streaming/Midi/Tests/MidiTestRig.h"
#include "Device/Streaming/Utilities/PerfCounter.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Registry/KernelRegistry.h"
#include "Platform/Usb/SimulatedHostController.h"
#include "Platform/UsbSim/SimulatedZq5100.h"
#include "Platform/UsbSim/Tests/WrappedZq5100.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using namespace std::chrono_literals;
using MidiTest::CapturedMessage;
using MidiTest::CaptureOwner;
using MidiTest::RenderOwner;
using Platform::VirtualClockScope;

namespace {

using DeviceTest::kDriverKey;
using DeviceTest::TestContext;

constexpr int64_t kMs = 10'000; // 100-ns units


// The simulated ZQ5100 with its MIDI thru on, noting the length of every
// MIDI output transfer it accepts; told to, it holds MIDI output (NAK) as a
// busy device does.
class MidiThruDevice final : public UsbSim::WrappedZq5100 {
public:
    MidiThruDevice() : WrappedZq5100(UsbSim::Zq5100Options{.midiThru = true}) {}
    ~MidiThruDevice() override { LeaveBus(); }

    Usb::PacketResponse BulkOut(uint8_t endpoint, std::span<const uint8_t> data) override
    {
        if (endpoint == UsbSim::Zq5100MidiOutEndpoint) {
            if (holdMidiOut)
                return {true};
            std::lock_guard lock(mutex_);
            transfers_.push_back(data.size());
        }
        return inner.BulkOut(endpoint, data);
    }

    std::vector<size_t> TakeTransferLengths()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(transfers_, {});
    }
    // MIDI bytes (not packet bytes) of every packet the device received.
    size_t MidiBytesReceived() const
    {
        size_t bytes = 0;
        const std::vector<uint8_t> received = inner.MidiReceived();
        for (size_t i = 0; i + 4 <= received.size(); i += 4)
            bytes += UsbMidiPacketLength(received[i] & 0x0F);
        return bytes;
    }

    std::atomic<bool> holdMidiOut{false};

private:
    std::mutex mutex_;
    std::vector<size_t> transfers_;
};

// A message as a client hears it: SysEx pieces joined into one message, with
// the time stamp of its first piece.
std::vector<CapturedMessage> JoinSysEx(const std::vector<CapturedMessage>& taken)
{
    std::vector<CapturedMessage> out;
    bool open = false;
    for (const CapturedMessage& m : taken) {
        if (!m.Complete && open) {
            out.back().Bytes.insert(out.back().Bytes.end(), m.Bytes.begin(), m.Bytes.end());
        } else {
            out.push_back(m);
        }
        open = !m.Complete && m.Bytes.back() != 0xF7;
    }
    return out;
}

std::vector<uint8_t> NoteOns(size_t count)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i)
        bytes.insert(bytes.end(), {0x90, static_cast<uint8_t>(i & 0x7F), static_cast<uint8_t>(1 + i / 128 % 127)});
    return bytes;
}

class MidiEndToEndTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, kDriverKey), STATUS_SUCCESS);
        poolAtStart = Platform::Kernel::TakePoolSnapshot();
        BringUp();
    }
    void TearDown() override { BringDown(); }

    void BringUp()
    {
        device = std::make_unique<MidiThruDevice>();
        usbHost.Attach(*device);
        ASSERT_EQ(CreateDevice(&context, context, &context, &context, kDriverKey, created), STATUS_SUCCESS);
        ASSERT_TRUE(created.Device && created.MidiPorts);
        ASSERT_EQ(Passive([this] { return created.Device->StartDevice(); }), STATUS_SUCCESS);
        Pump(5ms);
    }
    // What the device context does at its end: the pins close their clients,
    // the device stops (reason: removed or stopped), and the objects go.
    void BringDown(ULONG reason = 0)
    {
        for (MidiCaptureClient* c : captureClients)
            created.MidiPorts->CloseCaptureClient(c);
        for (MidiRenderClient* r : renderClients)
            created.MidiPorts->CloseRenderClient(r);
        captureClients.clear();
        renderClients.clear();
        captureOwners.clear();
        if (created.Device) {
            Passive([&] {
                created.Device->StopDevice(reason);
                return 0;
            });
            Pump(5ms);
        }
        created.Reset();
        Settle();
        device.reset();
    }

    void Settle() { DeviceTest::Settle(); }
    // Moves time 1 ms at a time, each step once the work queue is idle or waiting on the clock.
    void Pump(std::chrono::milliseconds time) { Platform::Testing::PumpVirtualTime(clock, time); }
    // A passive-level call that may wait for the bus (the first running client
    // starts MIDI, which lets the input settle) runs on a thread of its own.
    template <class F>
    std::invoke_result_t<F> Passive(F call)
    {
        return DeviceTest::RunPassive(clock, std::move(call));
    }

    UsbDeviceCore& Core() { return *created.Device->GetCaptureCore(); }
    LONG MidiOutPending() { return Core().GetTransport().GetMidiOutPending(); }

    // A running capture client on the port; its owner lives until the client is closed.
    CaptureOwner& OpenCapture(ULONG port)
    {
        CaptureOwner& owner = captureOwners.emplace_back();
        MidiCaptureClient* client = created.MidiPorts->OpenCaptureClient(&owner, port);
        if (client == nullptr) {
            ADD_FAILURE() << "no capture client";
            return owner;
        }
        captureClients.push_back(client);
        Passive([&] { return created.MidiPorts->SetCaptureClientActive(client, true); });
        return owner;
    }
    MidiRenderClient* OpenRender(ULONG port)
    {
        MidiRenderClient* client = created.MidiPorts->OpenRenderClient(&renderOwner, port);
        if (client != nullptr)
            renderClients.push_back(client);
        return client;
    }
    HRESULT Submit(MidiRenderClient* client, int64_t timestamp, const std::vector<uint8_t>& bytes)
    {
        return Passive([&] { return client->Submit(timestamp, bytes.data(), static_cast<ULONG>(bytes.size())); });
    }

    VirtualClockScope clock;
    Platform::RegistryScope registry;
    Usb::SimulatedHostController usbHost;
    TestContext context{usbHost.DeviceObject()};
    std::unique_ptr<MidiThruDevice> device;
    CreatedDevice created;
    Platform::Kernel::PoolSnapshot poolAtStart;
    RenderOwner renderOwner;
    std::list<CaptureOwner> captureOwners;
    std::vector<MidiCaptureClient*> captureClients;
    std::vector<MidiRenderClient*> renderClients;
};

TEST_F(MidiEndToEndTest, RenderedMidiComesBackInOrderWithTimeStampsAndToTheSpyPort)
{
    UsbAudioDevice& audioDevice = *created.Device;
    MidiStreamerConfiguration layout;
    ASSERT_EQ(audioDevice.GetMidiPortLayout(layout), S_OK);
    ASSERT_EQ(layout.NumRenderPorts, 1u);
    ASSERT_TRUE(layout.HasSpyPorts);
    ASSERT_EQ(layout.NumCapturePorts, 2u) << "the device's input, then the spy port of the render port";

    CaptureOwner& thru = OpenCapture(0);
    CaptureOwner& spy = OpenCapture(1);
    audioDevice.AddPortReference(1); // the spy pin's reference routes render port 0 to it
    MidiRenderClient* render = OpenRender(0);
    ASSERT_NE(render, nullptr);
    EXPECT_TRUE(Core().IsMidiRunning());

    // Short messages with running status, a SysEx of seven packets, and the
    // notes' ends later on.
    const std::vector<uint8_t> shortMessages = {0x90, 0x3C, 0x64, 0x3E, 0x50, 0xC0, 0x05, 0xB0, 0x07, 0x64};
    std::vector<uint8_t> sysEx = {0xF0};
    for (uint8_t b = 1; b <= 18; ++b)
        sysEx.push_back(b);
    sysEx.push_back(0xF7);
    const std::vector<uint8_t> noteOffs = {0x80, 0x3C, 0x00, 0x80, 0x3E, 0x00};

    const int64_t t0 = PerfCounterNow100ns();
    const int64_t tShort = t0 + 5 * kMs, tSysEx = t0 + 10 * kMs, tOff = t0 + 20 * kMs;
    EXPECT_EQ(Submit(render, tShort, shortMessages), 0) << "short messages are copied";
    EXPECT_EQ(Submit(render, tSysEx, sysEx), 1) << "a SysEx is sent from the client's buffer";
    EXPECT_EQ(Submit(render, tOff, noteOffs), 0);
    Pump(40ms);

    struct Expected {
        std::vector<uint8_t> bytes;
        bool complete;
        int64_t due;
    };
    const std::vector<Expected> expected = {
        {{0x90, 0x3C, 0x64}, true, tShort}, {{0x90, 0x3E, 0x50}, true, tShort}, {{0xC0, 0x05}, true, tShort},
        {{0xB0, 0x07, 0x64}, true, tShort}, {sysEx, false, tSysEx},             {{0x80, 0x3C, 0x00}, true, tOff},
        {{0x80, 0x3E, 0x00}, true, tOff},
    };
    // The spy copy carries the due limit of the tick that sent it: the first
    // tick whose look-ahead of 2 ms reaches the event.
    const std::vector<CapturedMessage> spied = JoinSysEx(spy.Taken);
    ASSERT_EQ(spied.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(spied[i].Bytes, expected[i].bytes);
        EXPECT_EQ(spied[i].Complete, expected[i].complete);
        EXPECT_GE(spied[i].Timestamp, expected[i].due);
        EXPECT_LT(spied[i].Timestamp, expected[i].due + kMs);
    }
    // The device's input is stamped on arrival less the 2-ms input offset; it
    // left 2 ms early, so it arrives within a few ms around its due time.
    const std::vector<CapturedMessage> received = JoinSysEx(thru.Taken);
    ASSERT_EQ(received.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(received[i].Bytes, expected[i].bytes);
        EXPECT_EQ(received[i].Complete, expected[i].complete);
        EXPECT_GE(received[i].Timestamp, expected[i].due - 4 * kMs);
        EXPECT_LE(received[i].Timestamp, expected[i].due + kMs);
        if (i > 0) {
            EXPECT_GE(received[i].Timestamp, received[i - 1].Timestamp);
        }
    }
    EXPECT_EQ(renderOwner.Done, (std::vector<const uint8_t*>{sysEx.data()})) << "the SysEx buffer is given back once";
}

TEST_F(MidiEndToEndTest, TheSixteenthPacketSendsAFullTransferAndTheTickSendsTheRest)
{
    CaptureOwner& thru = OpenCapture(0);
    MidiRenderClient* render = OpenRender(0);
    ASSERT_NE(render, nullptr);
    struct Case {
        size_t notes;
        std::vector<size_t> transfers;
    } cases[] = {
        {15, {60}}, {16, {64}}, {20, {64, 16}}, {40, {64, 64, 32}},
    };
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notes);
        device->TakeTransferLengths();
        const std::vector<uint8_t> notes = NoteOns(c.notes);
        EXPECT_EQ(Submit(render, PerfCounterNow100ns(), notes), 0);
        Pump(10ms);
        EXPECT_EQ(device->TakeTransferLengths(), c.transfers);
        sent += c.notes;
        ASSERT_EQ(thru.Taken.size(), sent);
        for (size_t i = 0; i < c.notes; ++i)
            EXPECT_EQ(thru.Taken[sent - c.notes + i].Bytes, (std::vector<uint8_t>(notes.begin() + 3 * i, notes.begin() + 3 * i + 3)));
    }
}

TEST_F(MidiEndToEndTest, TheCreditLimiterHoldsAPortToItsByteRate)
{
    // The most a port may be ahead of its limit: the 12-byte credit and the
    // packet that crosses it. That credit also bounds a limited port to 15
    // bytes a tick, so the limits tried stay below 15000 bytes per second.
    constexpr int64_t kSlack = 12 + 3;
    const ULONG limits[] = {1000, 3125, 12000};
    ULONG configurationID = 1000;
    for (ULONG limit : limits) {
        SCOPED_TRACE(limit);
        // The configuration carries the limit under a new identifier (the
        // core takes a configuration once per identifier).
        MidiStreamerConfiguration limited = *created.Device->GetConfigInterface()->GetMidiConfiguration();
        limited.ConfigurationID = configurationID++;
        limited.RenderMaxBytesPerSec = {limit};
        ASSERT_EQ(created.Device->ApplyMidiConfiguration(limited), S_OK);

        MidiRenderClient* render = OpenRender(0);
        ASSERT_NE(render, nullptr);
        const std::vector<uint8_t> notes = NoteOns(limit); // three seconds' worth, all due now
        const size_t before = device->MidiBytesReceived();
        EXPECT_EQ(Submit(render, PerfCounterNow100ns(), notes), 0);
        ASSERT_TRUE(Core().IsMidiRunning());
        Pump(1000ms);
        const size_t firstSecond = device->MidiBytesReceived() - before;
        Pump(1000ms);
        const size_t secondSecond = device->MidiBytesReceived() - before - firstSecond;
        EXPECT_LE(int64_t(firstSecond), int64_t(limit) + kSlack);
        EXPECT_GE(int64_t(firstSecond), int64_t(limit) - 2 * kSlack) << "the start takes a few ms";
        EXPECT_NEAR(int64_t(secondSecond), int64_t(limit), kSlack);

        // With no client left, the tick stops MIDI, and the next
        // configuration may be applied.
        created.MidiPorts->CloseRenderClient(render);
        renderClients.clear();
        Pump(10ms);
        EXPECT_FALSE(Core().IsMidiRunning());
    }
}

TEST_F(MidiEndToEndTest, EightTransfersInFlightStopTheTickUntilTheDeviceTakesThemOrLeaves)
{
    enum class Then { DeviceTakesThem, DeviceStops, DeviceRemoved };
    struct Case {
        const char* what;
        Then then;
    } cases[] = {
        {"the device takes them", Then::DeviceTakesThem},
        {"the device is stopped: the pipe is aborted after a second", Then::DeviceStops},
        {"the device is removed", Then::DeviceRemoved},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!first)
            BringUp();
        first = false;
        renderOwner.Done.clear();
        CaptureOwner& thru = OpenCapture(0);
        MidiRenderClient* render = OpenRender(0);
        ASSERT_NE(render, nullptr);

        // 300 notes due at once: eight transfers of 16 packets leave in the
        // first tick and stay in flight; later ticks send nothing. A SysEx
        // due later waits in the queue, sent from the client's buffer.
        device->holdMidiOut = true;
        const std::vector<uint8_t> notes = NoteOns(300);
        std::vector<uint8_t> sysEx(40, 0x55);
        sysEx.front() = 0xF0;
        sysEx.back() = 0xF7;
        const int64_t t0 = PerfCounterNow100ns();
        EXPECT_EQ(Submit(render, t0, notes), 0);
        EXPECT_EQ(Submit(render, t0 + 60 * kMs, sysEx), 1);
        Pump(20ms);
        EXPECT_EQ(MidiOutPending(), 8);
        EXPECT_TRUE(device->inner.MidiReceived().empty());
        EXPECT_TRUE(thru.Taken.empty());

        if (c.then == Then::DeviceTakesThem) {
            // Once the device takes them the rest follows, in order.
            device->holdMidiOut = false;
            Pump(100ms);
            EXPECT_EQ(MidiOutPending(), 0);
            const std::vector<CapturedMessage> received = JoinSysEx(thru.Taken);
            ASSERT_EQ(received.size(), 301u);
            for (size_t i = 0; i < 300; ++i) {
                ASSERT_EQ(received[i].Bytes, (std::vector<uint8_t>(notes.begin() + 3 * i, notes.begin() + 3 * i + 3)))
                    << "note " << i;
            }
            EXPECT_EQ(received[300].Bytes, sysEx);
            BringDown();
        } else {
            if (c.then == Then::DeviceRemoved) {
                usbHost.Unplug();
                Pump(10ms);
                EXPECT_EQ(MidiOutPending(), 0) << "the transfers in flight ended with the device";
                EXPECT_TRUE(renderOwner.Done.empty()) << "the SysEx is not due yet";
            }
            // The device stops while its pins still have clients with queued
            // output; they close afterwards. Output still held by the device
            // is waited for a second, then its pipe is aborted.
            const int64_t stopStart = PerfCounterNow100ns();
            Passive([&] {
                created.Device->StopDevice(c.then == Then::DeviceRemoved ? 6 : 0);
                return 0;
            });
            const int64_t stopTime = PerfCounterNow100ns() - stopStart;
            if (c.then == Then::DeviceStops) {
                EXPECT_GE(stopTime, 1000 * kMs);
                EXPECT_LT(stopTime, 1100 * kMs);
            }
            EXPECT_EQ(MidiOutPending(), 0);
            Pump(10ms);
            BringDown(c.then == Then::DeviceRemoved ? 6 : 0);
        }
        EXPECT_EQ(renderOwner.Done, (std::vector<const uint8_t*>{sysEx.data()})) << "the client's buffer comes back once";
        Settle();
        EXPECT_EQ(Platform::Kernel::DescribePoolDifference(poolAtStart, Platform::Kernel::TakePoolSnapshot()), "");
    }
}

} // namespace

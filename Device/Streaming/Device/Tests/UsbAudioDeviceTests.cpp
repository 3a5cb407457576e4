/*
 * Runs the USB audio device end to end against a simulated ZQ5100, with the clock, registry and
 * USB host simulated too. The fixture attaches the unit and builds the device with its two
 * managers through CreateDevice, but leaves starting it to the test body. Calls that may block run
 * through Passive while virtual time is pumped, so results depend on pumped time and not on wall
 * time. The tests check the profile published by a start, a stop followed by a second start, and a
 * minute of streaming in both directions with its cleanup.
 */
#include "Device/Streaming/Device/UsbAudioDevice.h"
#include "Device/Streaming/Device/Tests/DeviceTestBench.h"

#include "Device/Streaming/Streamer/Tests/StreamerHarness.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Registry/KernelRegistry.h"
#include "Platform/Usb/SimulatedHostController.h"
#include "Platform/UsbSim/SimulatedZq5100.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Platform::RegistryCreate;
using Platform::RegistryScope;
using Platform::RegistryValue;
using Platform::RegistryView;
using Platform::VirtualClockScope;

namespace {

using DeviceTest::kDriverKey;
using DeviceTest::TestContext;

const std::u16string kFamilyKey =
    u"\\Registry\\Machine\\Software\\Wow6432Node\\Velmora\\Audio\\Drivers\\{8D61740A-65A6-442B-8519-347F21027D95}";


class UsbAudioDeviceTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, kDriverKey), STATUS_SUCCESS);
        // The family key is the installer's; the driver adds only its device's key below it.
        std::u16string driverName = u"ZQ5100";
        // The byte count includes the terminator, as REG_SZ data should: six characters plus one,
        // times two, gives 14 bytes.
        ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kFamilyKey.c_str(), u"DriverName", REG_SZ,
                                        driverName.data(), ULONG((driverName.size() + 1) * 2)),
                  STATUS_SUCCESS);
        simulated = std::make_unique<UsbSim::SimulatedZq5100>(UsbSim::Zq5100Options{});
        // The unit is on the bus before the device object exists, so a later Start finds something
        // to talk to.
        usbHost.Attach(*simulated);
        ASSERT_EQ(CreateDevice(&context, context, &context, &context, kDriverKey, created), STATUS_SUCCESS);
        // CreateDevice returns success even when a manager could not be allocated, so the status
        // alone is not enough and the three pointers are checked as well.
        ASSERT_TRUE(created.Device && created.EndpointManager && created.MidiPorts);
    }
    // Moves time 1 ms at a time, each step once the work queue is idle or waiting on the clock.
    void Settle() { DeviceTest::Settle(); }
    void Pump(std::chrono::milliseconds time) { Platform::Testing::PumpVirtualTime(clock, time); }
    // A passive-level call that may wait for the bus runs on a thread of its own.
    template <class F>
    auto Passive(F call)
    {
        return DeviceTest::RunPassive(clock, std::move(call));
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the device may not
        // exist here.
        if (created.Device) {
            Passive([this] {
                created.Device->StopDevice(0);
                return 0;
            });
            Pump(5ms);
        }
        // The device and its managers go while the simulated unit is still alive; Settle then lets
        // remaining work finish before the unit is destroyed.
        created.Reset();
        Settle();
        simulated.reset();
    }

    NTSTATUS Start()
    {
        return Passive([this] { return created.Device->StartDevice(); });
    }
    // Returns the raw bytes of a registry value, or an empty vector when the key cannot be opened.
    // A check against four zero bytes therefore also proves that the value is there. The status of
    // the query is not passed on, so a caller can judge by the data alone.
    std::vector<uint8_t> Value(const std::u16string& key, const std::u16string& name)
    {
        HANDLE handle = nullptr;
        if (!NT_SUCCESS(registry.Store().OpenKey(nullptr, key, KEY_READ, RegistryView::Native,
                                                 RegistryCreate::OpenExisting, nullptr, &handle)))
            return {};
        RegistryValue value;
        registry.Store().QueryValue(handle, name, value);
        registry.Store().CloseKey(handle);
        return value.data;
    }

    // Declaration order matters: members are destroyed in reverse, so the created objects go first
    // and the clock last, after the context, USB host and registry that the device was built on.
    VirtualClockScope clock;
    RegistryScope registry;
    Usb::SimulatedHostController usbHost;
    TestContext context{usbHost.DeviceObject()};
    std::unique_ptr<UsbSim::SimulatedZq5100> simulated;
    CreatedDevice created;
};

TEST_F(UsbAudioDeviceTest, StartOnTheSimulatedDeviceGivesTheProductProfile)
{
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    UsbAudioDevice& device = *created.Device;
    EXPECT_TRUE(device.IsStarted());
    // The same context was passed as event sink and listener, so its counters show what was
    // reported during this one start.
    EXPECT_EQ(context.starts, 1);
    EXPECT_EQ(context.formatChanges, 1);
    EXPECT_TRUE(device.GetCaptureCore()->Configured);

    const AudioStreamerConfiguration& config = *device.GetConfigInterface()->GetAudioConfiguration();
    EXPECT_EQ(config.SampleRates, (std::vector<ULONG>{44100, 48000}));
    EXPECT_EQ(config.MaxPacketFrames, (std::vector<LONG>{46, 50}));
    EXPECT_EQ(config.MinBufferFrames, (std::vector<LONG>{64, 64}));
    EXPECT_EQ(config.PreferredBufferFrames, (std::vector<LONG>{32, 32}));
    EXPECT_EQ(config.MaxBufferFrames, 2048u);
    EXPECT_EQ(config.RingThresholdFrames, 512u);
    EXPECT_EQ(config.RenderChannels.Names, (std::vector<std::u16string>{u"Out 1", u"Out 2", u"Out 3", u"Out 4"}));
    const std::vector<std::u16string> groups = {u"Multichannel", u"Line 1/2", u"Line 3/4"};
    EXPECT_EQ(config.RenderChannels.GroupNames, groups);
    EXPECT_EQ(config.CaptureChannels.GroupNames, groups);
    // The groups overlap on purpose: the first spans the four channels, the other two are the
    // stereo pairs starting at channels 0 and 2.
    EXPECT_EQ(config.CaptureChannels.Groups, (std::vector<ChannelGroup>{{0, 4}, {0, 2}, {2, 2}}));
    EXPECT_EQ(device.GetVendorId(), 0x2B7A);
    EXPECT_EQ(device.GetProductNameW(), u"ZQ5100");

    // The streaming interfaces the core was given: render on 1, capture on 2.
    const StreamingInterfaceTable* table = device.GetStreamingInterfaceTable(0);
    EXPECT_EQ(table->AlternateSettings[1], 1);
    EXPECT_EQ(table->AlternateSettings[2], 1);

    // Media categories, and the MIDI render port under the key named after the device.
    EXPECT_EQ(Value(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\MediaCategories\\"
                    u"{B6A82F7E-B01A-4690-972D-A60B0736F406}",
                    u"Display"),
              std::vector<uint8_t>(4, 0));
    // A virtual second passes before the port values are read, which gives work still queued after
    // the start time to run.
    Pump(1000ms);
    const std::u16string deviceKey = kFamilyKey + u"\\010203047A2B000001800000DECAFBAD";
    // A 32-bit value is stored low byte first, so a count of 1 reads as 1, 0, 0, 0.
    EXPECT_EQ(Value(deviceKey, u"MidiRenderPortCount"), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(Value(deviceKey, u"RenderPort0"), (std::vector<uint8_t>{'Z', 0, 'Q', 0, '5', 0, '1', 0, '0', 0, '0', 0, 0, 0}));
}

TEST_F(UsbAudioDeviceTest, ADeviceStoppedForPowerDownStartsAgain)
{
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    UsbAudioDevice& device = *created.Device;
    // Taken before the stop, so the identifier can be compared with the one in force after the
    // second start.
    const LONG configuration = device.GetAudioConfigurationID();
    Passive([&] {
        device.StopDevice(8);
        return 0;
    });
    EXPECT_FALSE(device.IsStarted());
    EXPECT_FALSE(device.GetCaptureCore()->Configured);

    ASSERT_EQ(Start(), STATUS_SUCCESS);
    EXPECT_TRUE(device.IsStarted());
    EXPECT_TRUE(device.GetCaptureCore()->Configured);
    EXPECT_EQ(context.starts, 2);
    EXPECT_EQ(device.GetAudioConfigurationID(), configuration) << "the same descriptors keep their configuration";
    const AudioStreamerConfiguration& config = *device.GetConfigInterface()->GetAudioConfiguration();
    EXPECT_EQ(config.SampleRates, (std::vector<ULONG>{44100, 48000}));
    EXPECT_EQ(config.RenderChannels.GroupNames.size(), 3u);
}

// Gives each of the four channels its own value in a frame: frame 1 yields 4, 5, 6 and 7. The mask
// keeps samples non-negative and within 23 bits, so the ramp wraps after 2097152 frames, about 44
// seconds at 48000 Hz, which falls inside the minute streamed below.
int32_t Ramp(uint64_t frame, uint32_t channel)
{
    return static_cast<int32_t>((frame * 4 + channel) & 0x7FFFFF);
}

TEST_F(UsbAudioDeviceTest, CaptureAndRenderClientsStreamThroughTheDeviceForAMinute)
{
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    Pump(10ms);
    // The baseline is taken once the device has started and settled, so the final comparison
    // covers just what the clients and the streaming allocated.
    const Platform::Kernel::PoolSnapshot before = Platform::Kernel::TakePoolSnapshot();

    StreamerTest::CaptureClient capture(*created.EndpointManager);
    StreamerTest::RenderClient render(*created.EndpointManager);
    render.Generator = &Ramp;
    capture.Record = false;
    render.Record = false;
    ASSERT_EQ(capture.Open(480, 4), S_OK);
    ASSERT_EQ(render.Open(480, 4), S_OK);
    ASSERT_EQ(Passive([&] { return capture.Start(); }), S_OK);
    Passive([&] { return render.Play(); });

    Pump(60s);
    UsbDeviceCore& core = *created.Device->GetCaptureCore();
    EXPECT_TRUE(core.Streaming);
    const ULONG rate = created.Device->GetSampleRate();
    // About one minute of frames reached the capture client and left the render client.
    const uint64_t expected = uint64_t(rate) * 60 / 480;
    // With buffers of 480 frames, 48000 Hz gives 6000 completions in a minute, and the check
    // accepts 5701 to 6002. The slack below covers the time streaming takes to get going.
    EXPECT_GT(capture.Completions, expected * 95 / 100);
    EXPECT_LE(capture.Completions, expected + 2);
    EXPECT_GT(render.Consumed, expected * 95 / 100);
    EXPECT_TRUE(simulated->RenderErrors().empty());

    Passive([&] { return capture.Stop(); });
    Passive([&] { return render.Stop(); });
    capture.Close();
    render.Close();
    // Stopping the USB side is not immediate; the pumped time lets transfers in flight come back
    // before they are counted and the pool is compared.
    Pump(500ms);
    EXPECT_FALSE(core.Streaming) << "the last client stopped the USB side";
    EXPECT_EQ(core.GetTransport().Iso.OutstandingTransfers(), 0);
    EXPECT_EQ(Platform::Kernel::DescribePoolDifference(before, Platform::Kernel::TakePoolSnapshot()), "");
}

} // namespace

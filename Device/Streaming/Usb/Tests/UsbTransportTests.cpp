/*
 * Runs the USB transport against a simulated host controller and simulated devices, and compares
 * what the transport reports with what the device logged on its control endpoint. The fixture
 * plugs in a device, clears its log and builds a transport on the host's device object; a test
 * then configures the transport, makes its calls and reads back the log, the transport's public
 * fields and the pool usage. Time is virtual, so time-outs and pacing are tested by letting a call
 * block on a second thread and moving the clock from the test. The descriptor parser and the clock
 * range decoder are also tested directly on byte blocks, many of them deliberately malformed.
 */
#include "Device/Streaming/Usb/UsbTransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Device/Streaming/Usb/ClockRanges.h"
#include "Device/Streaming/Usb/EndpointClassParser.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Usb/DescriptorBuilder.h"
#include "Platform/Usb/SimulatedHostController.h"
#include "Platform/Usb/UsbdLib.h"
#include "Platform/UsbSim/SimulatedZq5100.h"
#include "Platform/UsbSim/Tests/WrappedZq5100.h"

using namespace std::chrono_literals;
using namespace UsbSim;
using Platform::Clock;
using Platform::VirtualClockScope;

namespace {

// The device context as the transport sees it: the host's device object
// below, and a remove lock.
struct TestDeviceContext : UsbTransportOwner {
    explicit TestDeviceContext(PDEVICE_OBJECT lower) : lower(lower)
    {
        // The lock must be initialised before the transport acquires it for its first request. The
        // two zeros set no limit on how long or how often it may be held.
        IoInitializeRemoveLock(&removeLock, PoolTag("HYDE"), 0, 0);
    }
    PDEVICE_OBJECT GetNextLowerDevice() override { return lower; }
    PIO_REMOVE_LOCK GetRemoveLock() override { return &removeLock; }

    PDEVICE_OBJECT lower;
    IO_REMOVE_LOCK removeLock;
};

// One control request as the device saw it, in the notation of the
// request table: bmRequestType, bRequest, wValue, wIndex, wLength, data.
struct Request {
    uint8_t type;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
    std::vector<uint8_t> data = {};
    // Compares the data bytes as well, so a request with the right setup but a wrong payload
    // counts as a mismatch.
    bool operator==(const Request&) const = default;
};

// Lets the test framework print a readable request when a comparison fails. It has to sit in the
// same namespace as Request for argument-dependent lookup to find it. The longest text written
// into the buffer is 20 characters and the terminator.
std::ostream& operator<<(std::ostream& out, const Request& r)
{
    char text[64];
    std::snprintf(text, sizeof text, "%02X %02X %04X %04X %04X", r.type, r.request, r.value, r.index, r.length);
    out << text;
    for (uint8_t b : r.data) {
        std::snprintf(text, sizeof text, " %02X", b);
        out << text;
    }
    return out;
}

// Host-to-device requests with their data; device-to-host ones without.
std::vector<Request> Requests(const SimulatedZq5100& device)
{
    std::vector<Request> out;
    for (const auto& e : device.ControlLog()) {
        Request r{e.setup.bmRequestType, e.setup.bRequest, e.setup.wValue, e.setup.wIndex, e.setup.wLength};
        // Bit 7 of bmRequestType is the direction. Replies from the device are left out because
        // the expected tables describe only what the host sent.
        if (!(e.setup.bmRequestType & 0x80))
            r.data = e.data;
        out.push_back(r);
    }
    return out;
}

// The index is the interface number and the value the alternate setting to stream on. The other
// entries stay 0, and the request table test shows no set-interface requests for those interfaces.
StreamingInterfaceTable ProductTable()
{
    StreamingInterfaceTable table{};
    table.AlternateSettings[1] = 1; // render
    table.AlternateSettings[2] = 1; // capture
    return table;
}

// Reads up to the terminating zero and ignores bLength, so it relies on the transport having put a
// terminator behind the characters. In a descriptor of 4 bytes with one character, that terminator
// lies beyond bLength.
std::u16string Text(PUSB_STRING_DESCRIPTOR s)
{
    std::u16string text;
    for (const WCHAR* c = s->bString; *c != 0; ++c)
        text.push_back(*c);
    return text;
}

// Members are destroyed in reverse order of declaration, and the context takes its device object
// from the host, so the clock and host must stay ahead of the context, the device and the
// transport.
class TransportTest : public ::testing::Test {
protected:
    // To plug in a second device, a test first resets the transport and unplugs the host: the
    // assignment below destroys the previous device, which must no longer be on the bus by then.
    void Plug(Zq5100Options options = {})
    {
        device = std::make_unique<SimulatedZq5100>(std::move(options));
        host.Attach(*device);
        // Drops whatever attaching the device logged, so that the log starts with the transport's
        // own requests.
        device->ClearControlLog();
        transport = std::make_unique<UsbTransport>(&context);
    }
    void TearDown() override
    {
        transport.reset(); // before the host whose bus interface it holds
        device.reset();
    }

    // With selectNow the streaming interfaces end up on their operational settings; without it
    // they stay on setting 0, which has no bandwidth, until a test selects them.
    NTSTATUS ConfigureProduct(bool selectNow = false)
    {
        return transport->Configure(0, ProductTable(), 0, selectNow);
    }

    // Runs a transport call on its own thread, as a passive-level caller
    // blocked in a wait would run, so the test can move time meanwhile.
    template <class F>
    std::future<NTSTATUS> Async(F call)
    {
        auto future = std::async(std::launch::async, call);
        // Without this wait the test could advance the clock before the call has begun to sleep,
        // and the call would then wait for time that has already passed. It is an EXPECT because
        // an ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(Clock::WaitForSleepers(1));
        return future;
    }

    VirtualClockScope clock;
    Usb::SimulatedHostController host;
    TestDeviceContext context{host.DeviceObject()};
    std::unique_ptr<SimulatedZq5100> device;
    std::unique_ptr<UsbTransport> transport;
};

// Keeps the product's device descriptor and strings but swaps in a single configuration block. The
// count of configurations in the device descriptor is not touched, so a caller that adds more must
// update it.
Usb::UsbDescriptorSet WithConfiguration(std::vector<uint8_t> block, uint16_t bcdUsb = 0x0200)
{
    Usb::UsbDescriptorSet set = Zq5100Descriptors(Zq5100Variant::Product);
    set.configurations = {std::move(block)};
    // Offset 2 of the device descriptor is the USB version, little-endian. The endpoint parser
    // takes this number to decide how to recognise feedback endpoints.
    Usb::WriteLe16(&set.device[2], bcdUsb);
    return set;
}

} // namespace

// ------------------------------------------------------------ request table

TEST_F(TransportTest, OpeningAndSettingTwoRatesSendsExactlyTheRequestTable)
{
    Plug();
    ASSERT_EQ(ConfigureProduct(), STATUS_SUCCESS);
    ASSERT_EQ(transport->SetSampleRateEndpoint(44100, true), STATUS_SUCCESS);
    // Not forced, yet the requests go out because 48000 differs from the 44100 set just before.
    // The unforced repeat at the end of the test is the opposite case.
    ASSERT_EQ(transport->SetSampleRateEndpoint(48000, false), STATUS_SUCCESS);

    const uint16_t manufacturer = device->Descriptors().device[14];
    // The transport first learns bLength from a 4-byte read and then asks for bLength + 2. For the
    // product string "ZQ5100" that is 2 + 6 * 2 = 14, so the second read asks for 16.
    const uint16_t manufacturerLength = static_cast<uint16_t>(
        Usb::BuildStringDescriptor(device->Descriptors().strings.at(static_cast<uint8_t>(manufacturer))).size() + 2);
    const uint16_t total = static_cast<uint16_t>(device->Descriptors().configurations[0].size());
    // The comparison is exact in order and number, so an added, dropped or reordered request fails
    // it. In descriptor reads wValue holds the type in its high byte and the index in its low
    // byte. Rates travel as three little-endian bytes: 44100 is 0xAC44 and goes out as 44 AC 00,
    // 48000 is 0xBB80 and goes out as 80 BB 00.
    const std::vector<Request> expected = {
        // Device descriptor, manufacturer and product strings (4 bytes, then bLength + 2), configuration 0.
        {0x80, 0x06, 0x0100, 0x0000, 18},
        {0x80, 0x06, static_cast<uint16_t>(0x0300 | manufacturer), 0x0409, 4},
        {0x80, 0x06, static_cast<uint16_t>(0x0300 | manufacturer), 0x0409, manufacturerLength},
        {0x80, 0x06, 0x0302, 0x0409, 4},
        {0x80, 0x06, 0x0302, 0x0409, 14 + 2},
        {0x80, 0x06, 0x0200, 0x0000, 9},
        {0x80, 0x06, 0x0200, 0x0000, total},
        // Select configuration 1; the streaming interfaces to their zero-bandwidth settings.
        {0x00, 0x09, 0x0001, 0x0000, 0},
        {0x01, 0x0B, 0x0000, 0x0001, 0},
        {0x01, 0x0B, 0x0000, 0x0002, 0},
        // 44100 Hz: streaming settings on, SET_CUR sampling frequency on the render
        // endpoint then the capture endpoint, settings off again.
        {0x01, 0x0B, 0x0001, 0x0001, 0},
        {0x01, 0x0B, 0x0001, 0x0002, 0},
        {0x22, 0x01, 0x0100, 0x0001, 3, {0x44, 0xAC, 0x00}},
        {0x22, 0x01, 0x0100, 0x0082, 3, {0x44, 0xAC, 0x00}},
        {0x01, 0x0B, 0x0000, 0x0001, 0},
        {0x01, 0x0B, 0x0000, 0x0002, 0},
        // 48000 Hz.
        {0x01, 0x0B, 0x0001, 0x0001, 0},
        {0x01, 0x0B, 0x0001, 0x0002, 0},
        {0x22, 0x01, 0x0100, 0x0001, 3, {0x80, 0xBB, 0x00}},
        {0x22, 0x01, 0x0100, 0x0082, 3, {0x80, 0xBB, 0x00}},
        {0x01, 0x0B, 0x0000, 0x0001, 0},
        {0x01, 0x0B, 0x0000, 0x0002, 0},
    };
    EXPECT_EQ(Requests(*device), expected);
    EXPECT_EQ(device->SampleRate(), 48000u);
    EXPECT_EQ(transport->SampleRate, 48000u);
    EXPECT_EQ(transport->EffectiveRate, 48000u);
    // The settings were off before the rate was set, so the transport turned them on just for the
    // endpoint requests and then put them back.
    EXPECT_FALSE(transport->AltSettingsActive);

    // The same rate again, unforced, sends nothing.
    device->ClearControlLog();
    EXPECT_EQ(transport->SetSampleRateEndpoint(48000, false), STATUS_SUCCESS);
    EXPECT_TRUE(device->ControlLog().empty());
}

// ------------------------------------------------------------ configuration and pipes

TEST_F(TransportTest, ConfigurationGivesThePipesTheDescriptorsDescribe)
{
    Plug();
    ASSERT_EQ(ConfigureProduct(true), STATUS_SUCCESS);
    EXPECT_NE(transport->ConfigurationHandle, nullptr);
    EXPECT_FALSE(transport->HighSpeed);
    // Two full-speed frames of 1 ms each. The high-speed device in a later test gets 16 packets,
    // which at 125 microseconds each cover the same 2 ms.
    EXPECT_EQ(transport->MaxPacketsPerUrb, 2u);
    EXPECT_TRUE(transport->EndpointRateControl);
    EXPECT_TRUE(transport->AltSettingsActive);
    EXPECT_FALSE(transport->SelectAltSettingsAtStart);
    EXPECT_EQ(Text(transport->ProductString), u"ZQ5100");

    struct Expected {
        uint8_t address;
        USBD_PIPE_TYPE type;
        bool audio, midi, hid, input;
        ULONG channels;
    };
    // The order is checked too. The MIDI and HID pipes exist as soon as the configuration is
    // selected, while the render and capture pipes appear only once their interfaces move to
    // setting 1, so they come last despite their lower interface numbers.
    const Expected expected[] = {
        {Zq5100MidiOutEndpoint, UsbdPipeTypeBulk, false, true, false, false, 0},
        {Zq5100MidiInEndpoint, UsbdPipeTypeBulk, false, true, false, true, 0},
        {Zq5100HidInEndpoint, UsbdPipeTypeInterrupt, false, false, true, true, 0},
        {Zq5100RenderEndpoint, UsbdPipeTypeIsochronous, true, false, false, false, 4},
        {Zq5100CaptureEndpoint, UsbdPipeTypeIsochronous, true, false, false, true, 4},
    };
    // Has to be an ASSERT: the loop and the fixed indices 3 and 4 below would otherwise read past
    // the end of a shorter list.
    ASSERT_EQ(transport->PipeCount, std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const UsbPipe& pipe = *transport->Pipes[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(pipe.Info.EndpointAddress, e.address);
        EXPECT_EQ(pipe.Info.PipeType, e.type);
        EXPECT_EQ(pipe.Class.IsAudioData != 0, e.audio);
        EXPECT_EQ(pipe.Class.IsMidi != 0, e.midi);
        EXPECT_EQ(pipe.Class.IsHid != 0, e.hid);
        EXPECT_EQ(pipe.Class.IsInput != 0, e.input);
        EXPECT_EQ(pipe.Class.IsOutput != 0, !e.input);
        EXPECT_EQ(pipe.Class.Channels, e.channels);
        EXPECT_EQ(pipe.Class.IsFeedback, 0u);
    }
    const UsbPipe& render = *transport->Pipes[3];
    EXPECT_EQ(render.Class.SubslotBytes, 3u);
    EXPECT_EQ(render.Class.BitResolution, 24u);
    EXPECT_EQ(render.Class.RateCount, 2u);
    EXPECT_EQ(render.Class.Rates[0], 44100u);
    EXPECT_EQ(render.Class.Rates[1], 48000u);
    // Bit 0 of the class endpoint attributes announces a sampling frequency control, which the
    // transport needs for setting the rate through the endpoint.
    EXPECT_EQ(render.Class.CsAttributes & 1, 1);
    EXPECT_EQ(render.Class.TerminalLink, 1);
    EXPECT_EQ(render.Class.PacketsPerMs, 1u);
    EXPECT_EQ(render.AlternateSetting, 1);
    EXPECT_EQ(render.DataBuffers[0], nullptr) << "render data comes from the render callback";

    const UsbPipe& capture = *transport->Pipes[4];
    // A capture buffer holds one millisecond: packets per millisecond times the maximum packet
    // size. At full speed that is a single packet, at high speed with interval 1 it is eight.
    EXPECT_EQ(capture.BufferBytes, capture.Info.MaximumPacketSize);
    for (PVOID buffer : capture.DataBuffers)
        EXPECT_NE(buffer, nullptr);
    EXPECT_EQ(transport->FindMasterPipe(), &capture) << "the capture pipe is the clock master";
    EXPECT_EQ(transport->FindRenderPipe(), &render);
    EXPECT_EQ(transport->FindFeedbackPipe(), nullptr);
    EXPECT_EQ(transport->RenderPipeCount, 1u);
    EXPECT_EQ(transport->CapturePipeCount, 1u);

    bool audio = false, midi = false;
    transport->QueryStreamingPresence(&audio, &midi);
    EXPECT_TRUE(audio && midi);

    // The transport object outlives this call, so the checks below show that Shutdown itself
    // resets the state and releases the memory, not the destructor.
    transport->Shutdown();
    EXPECT_EQ(transport->PipeCount, 0u);
    EXPECT_EQ(transport->DeviceDescriptor, nullptr);
    EXPECT_EQ(transport->ConfigurationHandle, nullptr);
    EXPECT_EQ(device->Configuration(), 0) << "unconfigured";
    // Pool usage is counted by tag, so a leak is reported under the tag of the allocation that was
    // not freed.
    for (ULONG tag : {PoolTag("HUSB"), PoolTag("Pipe"), PoolTag("Data"), PoolTag("Urb "), PoolTag("USBD"), PoolTag("Irp ")})
        EXPECT_EQ(Platform::Kernel::PoolUsage(tag).Blocks, 0u) << Platform::Kernel::PoolTagText(tag);
}

// Follows a pipe's 15 data buffers through the transport's cache. Leaving a setting parks them,
// coming back to the same setting takes them out again, and choosing a different operational
// setting frees them.
TEST_F(TransportTest, ReselectingASettingReusesItsBuffersAndAnotherSettingReleasesThem)
{
    // A capture interface with two operational settings (24-bit and 16-bit).
    Usb::ConfigurationBuilder c(1);
    c.Interface(0, 0, 1, 1, 0);
    c.EndBlock(c.BeginClassBlock(0x01, Usb::Bytes{}.U16(0x0100).U16(0).U8(1).U8(1), 5));
    c.Interface(1, 0, 1, 2, 0);
    for (uint8_t setting : {1, 2}) {
        c.Interface(1, setting, 1, 2, 0);
        c.ClassInterface(0x01, Usb::Bytes{4, 1, 1, 0});
        uint8_t bytes = setting == 1 ? 3 : 2;
        c.ClassInterface(0x02, Usb::Bytes{}.U8(1).U8(2).U8(bytes).U8(8 * bytes).U8(1).U24(48000));
        // At 48000 Hz a full-speed frame carries 48 samples per channel, and the packet leaves
        // room for one more: 49 * 2 * 3 = 294 bytes for 24-bit, 49 * 2 * 2 = 196 for 16-bit.
        c.Endpoint(0x82, 0x05, static_cast<uint16_t>(49 * 2 * bytes), 1, Usb::Bytes{0, 0});
        c.ClassEndpoint(0x01, Usb::Bytes{}.U8(1).U8(0).U16(0));
    }
    Plug({.descriptors = WithConfiguration(c.Build())});
    // The empty table names no streaming settings, so Configure leaves the choice to the
    // SelectInterface calls below.
    ASSERT_EQ(transport->Configure(0, StreamingInterfaceTable{}, 0, false), STATUS_SUCCESS);
    const ULONG data = PoolTag("Data");

    ASSERT_EQ(transport->SelectInterface(1, 1), STATUS_SUCCESS);
    ASSERT_EQ(transport->PipeCount, 1u);
    // The addresses are copied because the pipe that holds them disappears when setting 0 is
    // selected.
    std::vector<PVOID> first(std::begin(transport->Pipes[0]->DataBuffers), std::end(transport->Pipes[0]->DataBuffers));
    EXPECT_EQ(Platform::Kernel::PoolUsage(data).Blocks, 15u);

    // Setting 0 has no endpoints, so the pipe goes away, but its buffers move to the cache as one
    // entry instead of being freed.
    ASSERT_EQ(transport->SelectInterface(1, 0), STATUS_SUCCESS);
    EXPECT_EQ(transport->PipeCount, 0u);
    EXPECT_EQ(transport->BufferCacheCount, 1u);
    ASSERT_EQ(transport->SelectInterface(1, 1), STATUS_SUCCESS);
    std::vector<PVOID> again(std::begin(transport->Pipes[0]->DataBuffers), std::end(transport->Pipes[0]->DataBuffers));
    EXPECT_EQ(again, first) << "the same 15 capture buffers, no new allocation";
    EXPECT_EQ(Platform::Kernel::PoolUsage(data).Blocks, 15u);
    // The entry has left the cache: the buffers belong either to a pipe or to the cache, not to
    // both, so they are freed once.
    EXPECT_EQ(transport->BufferCacheCount, 0u);

    ASSERT_EQ(transport->SelectInterface(1, 0), STATUS_SUCCESS);
    ASSERT_EQ(transport->SelectInterface(1, 2), STATUS_SUCCESS);
    EXPECT_EQ(transport->BufferCacheCount, 0u) << "setting 1's buffers were released";
    // Still 15 and not 30: the old setting's buffers are gone, and these are the new ones of
    // setting 2.
    EXPECT_EQ(Platform::Kernel::PoolUsage(data).Blocks, 15u);
    EXPECT_EQ(transport->Pipes[0]->Class.SubslotBytes, 2u);

    // A pipe that cannot get its buffers is not listed.
    ASSERT_EQ(transport->SelectInterface(1, 0), STATUS_SUCCESS);
    {
        // The cache now holds the buffers of setting 2, which setting 1 cannot reuse. The
        // selection therefore has to allocate afresh and runs into the injected failure.
        Platform::Kernel::ScopedPoolFailure failure(Platform::Kernel::PoolFailureRule{data, 3, 1});
        EXPECT_EQ(transport->SelectInterface(1, 1), STATUS_INSUFFICIENT_RESOURCES);
    }
    EXPECT_EQ(transport->PipeCount, 0u);
    // Zero covers both the buffers already allocated for the failed pipe and the 15 of setting 2
    // that were in the cache.
    EXPECT_EQ(Platform::Kernel::PoolUsage(data).Blocks, 0u) << "nothing half-built is kept";
    EXPECT_EQ(transport->SelectInterface(1, 5), STATUS_INVALID_PARAMETER) << "no such setting";
}

TEST_F(TransportTest, AtMostThirtyPipesAndFourConfigurations)
{
    Usb::ConfigurationBuilder c(1);
    // Fifteen OUT endpoints on interface 0 and fifteen IN endpoints on interface 1 make exactly
    // the 30 pipes the transport lists.
    for (uint8_t number = 0; number < 2; ++number) {
        c.Interface(number, 0, 0xFF, 0, 0);
        for (uint8_t e = 1; e <= 15; ++e)
            c.Endpoint(static_cast<uint8_t>(e | (number ? 0x80 : 0)), USB_ENDPOINT_TYPE_BULK, 64, 0);
    }
    // The 31st endpoint. The 15 endpoint numbers are used up in both directions by now, so it
    // repeats address 0x81.
    c.Interface(2, 0, 0xFF, 0, 0);
    c.Endpoint(0x81, USB_ENDPOINT_TYPE_INTERRUPT, 8, 1);
    auto set = WithConfiguration(c.Build());
    for (uint8_t value = 2; value <= 5; ++value) {
        set.configurations.push_back(set.configurations[0]);
        // Byte 5 of a configuration descriptor is its configuration value, which has to differ
        // between the copies.
        set.configurations.back()[5] = value;
    }
    // Byte 17 of the device descriptor is the number of configurations: the original and four
    // copies, one more than the transport keeps.
    set.device[17] = 5;
    Plug({.descriptors = set});
    ASSERT_EQ(transport->Configure(0, StreamingInterfaceTable{}, 0, false), STATUS_SUCCESS);
    EXPECT_EQ(transport->PipeCount, 30u) << "31 endpoints, 30 pipes";
    EXPECT_NE(transport->ConfigDescriptors[3], nullptr);
    size_t configurationReads = 0;
    // Each comparison adds 0 or 1. A configuration is read twice, first its 9-byte header for the
    // total length and then the whole block, so four configurations give 8 reads and a fifth would
    // give 10.
    for (const auto& r : Requests(*device))
        configurationReads += r.request == 0x06 && (r.value >> 8) == USB_CONFIGURATION_DESCRIPTOR_TYPE;
    EXPECT_EQ(configurationReads, 8u) << "configurations 0 to 3, two reads each";
}

// Changes the pipe list from inside a walk. The list starts as MIDI OUT, MIDI IN, HID, render,
// capture, and the walk has to survive removals on both sides of the pipe it stands on.
TEST_F(TransportTest, NextPipeWalksOnWhilePipesAreRemoved)
{
    Plug();
    ASSERT_EQ(ConfigureProduct(true), STATUS_SUCCESS);
    std::vector<uint8_t> seen;
    // A null cursor and index 0 start the walk. NextPipe updates both and returns false at the
    // end, so the caller must leave them alone between calls.
    UsbPipe* cursor = nullptr;
    ULONG index = 0;
    while (transport->NextPipe(&cursor, &index)) {
        seen.push_back(cursor->Info.EndpointAddress);
        // The render pipe has not been visited yet, so it must be missing from the result, while
        // the capture pipe that follows it must still be reached.
        if (cursor->Info.EndpointAddress == Zq5100MidiInEndpoint)
            transport->SelectInterface(1, 0); // removes the render pipe ahead of the cursor
        if (cursor->Info.EndpointAddress == Zq5100HidInEndpoint)
            transport->SelectInterface(3, 0); // removes the MIDI pipes behind it and ...
    }
    // ... the walk goes on after the cursor's new place without repeating or skipping.
    EXPECT_EQ(seen, (std::vector<uint8_t>{Zq5100MidiOutEndpoint, Zq5100MidiInEndpoint, Zq5100HidInEndpoint,
                                          Zq5100CaptureEndpoint}));
}

// ------------------------------------------------------------ endpoint class information

TEST(EndpointClassParser, ReadsRoleFormatAndRatesOfEachKindOfEndpoint)
{
    // The endpoint is a zero-based position within the chosen interface setting, not an address.
    // The check also runs after a failing status, so the failing cases have empty ones.
    struct Case {
        const char* what;
        Usb::UsbDescriptorSet set;
        uint8_t interfaceNumber, alternate;
        ULONG endpoint;
        NTSTATUS status;
        void (*check)(const EndpointClassInfo&);
    };
    // Below USB 2.0 the usage bits of an isochronous endpoint are not relied on, so feedback is
    // recognised by position as the second endpoint. From 2.0 on, the usage bits tell plain data,
    // explicit feedback and implicit feedback data apart, and the last of these is still audio.
    const Case cases[] = {
        {"full-speed feedback: second endpoint below USB 2.0", Zq5100Descriptors(Zq5100Variant::RenderFeedbackFull), 1,
         1, 1, STATUS_SUCCESS,
         [](const EndpointClassInfo& i) {
             EXPECT_TRUE(i.IsFeedback && i.IsInput && !i.IsAudioData);
         }},
        {"high-speed feedback: usage bits", Zq5100Descriptors(Zq5100Variant::RenderFeedbackHigh), 1, 1, 1,
         STATUS_SUCCESS, [](const EndpointClassInfo& i) { EXPECT_TRUE(i.IsFeedback && !i.IsAudioData); }},
        {"implicit feedback data is audio data", Zq5100Descriptors(Zq5100Variant::Product), 2, 1, 0, STATUS_SUCCESS,
         [](const EndpointClassInfo& i) { EXPECT_TRUE(i.IsAudioData && i.IsInput && !i.IsFeedback); }},
        {"Audio Class 2 general and format", Zq5100Descriptors(Zq5100Variant::Uac2HighSpeed), 2, 1, 0,
         STATUS_SUCCESS,
         [](const EndpointClassInfo& i) {
             EXPECT_EQ(i.Channels, 4u);
             EXPECT_EQ(i.SubslotBytes, 4u);
             EXPECT_EQ(i.BitResolution, 24u);
             // An Audio Class 2 format descriptor carries no rate list; the rates come from the
             // clock source instead.
             EXPECT_EQ(i.RateCount, 0u);
         }},
        {"at most 10 rates are kept", Zq5100MalformedDescriptors(Zq5100Malformed::TooManyRates), 1, 1, 0,
         STATUS_SUCCESS,
         [](const EndpointClassInfo& i) {
             EXPECT_EQ(i.RateCount, 10u);
             // The last slot that is kept; the rates listed after it are dropped and do not cause
             // a failure.
             EXPECT_EQ(i.Rates[9], 88200u);
         }},
        {"a rate count beyond bLength", Zq5100MalformedDescriptors(Zq5100Malformed::RateCountLie), 1, 1, 0,
         STATUS_SUCCESS,
         [](const EndpointClassInfo& i) {
             // Only two rates fit in the descriptor's own length, so the parser stops there
             // whatever the count byte claims.
             EXPECT_EQ(i.RateCount, 2u);
             EXPECT_EQ(i.Rates[1], 48000u);
         }},
        {"MIDI OUT jacks name the host-to-device endpoint", Zq5100Descriptors(Zq5100Variant::MidiOnly), 1, 0, 0,
         STATUS_SUCCESS,
         [](const EndpointClassInfo& i) {
             EXPECT_TRUE(i.IsMidi && i.IsOutput);
             EXPECT_EQ(i.JackStrings[0], 4) << "embedded OUT jack";
             EXPECT_EQ(i.JackStrings[1], 0);
         }},
        {"MIDI jacks too short are skipped", Zq5100MalformedDescriptors(Zq5100Malformed::ShortMidiJacks), 3, 0, 0,
         STATUS_SUCCESS, [](const EndpointClassInfo& i) { EXPECT_EQ(i.JackStrings[0], 0); }},
        {"HID", Zq5100Descriptors(Zq5100Variant::Product), 4, 0, 0, STATUS_SUCCESS,
         [](const EndpointClassInfo& i) { EXPECT_TRUE(i.IsHid && i.IsInput); }},
        {"fewer endpoints than asked for", Zq5100Descriptors(Zq5100Variant::Product), 1, 1, 1, STATUS_UNSUCCESSFUL,
         [](const EndpointClassInfo&) {}},
        {"class-specific descriptors of a control interface", Zq5100Descriptors(Zq5100Variant::Product), 0, 0, 0,
         STATUS_UNSUCCESSFUL, [](const EndpointClassInfo&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> block = c.set.configurations[0];
        // Trims spare capacity so that a read past the block leaves the allocation, where a memory
        // checker can notice it.
        block.shrink_to_fit();
        auto* configuration = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(block.data());
        // The three -1 arguments match any class, subclass and protocol, so only the interface
        // number and alternate setting choose the descriptor.
        auto* d = USBD_ParseConfigurationDescriptorEx(configuration, configuration, c.interfaceNumber, c.alternate, -1,
                                                      -1, -1);
        ASSERT_NE(d, nullptr);
        EndpointClassInfo info;
        EXPECT_EQ(ParseEndpointClass(configuration, d, c.endpoint, Usb::ReadLe16(&c.set.device[2]), &info), c.status);
        c.check(info);
    }
}

TEST(EndpointClassParser, ContinuousRatesGiveTheirTwoBoundsAndWalksStayInTheBlock)
{
    Usb::ConfigurationBuilder c(1);
    c.Interface(1, 1, 1, 2, 0);
    c.ClassInterface(0x01, Usb::Bytes{1, 1, 1, 0});
    // The 0 after the bit resolution is the rate count. It marks a continuous range, and the two
    // 24-bit values that follow are its lower and upper bound.
    c.ClassInterface(0x02, Usb::Bytes{}.U8(1).U8(2).U8(2).U8(16).U8(0).U24(8000).U24(96000));
    c.Endpoint(0x01, 0x09, 400, 1, Usb::Bytes{0, 0});
    c.ClassEndpoint(0x01, Usb::Bytes{}.U8(1).U8(0).U16(0));
    auto block = c.Build();
    auto* configuration = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(block.data());
    // Skips the 9-byte configuration descriptor; the interface descriptor comes right after it.
    auto* d = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(block.data() + 9);
    EndpointClassInfo info;
    ASSERT_EQ(ParseEndpointClass(configuration, d, 0, 0x0200, &info), STATUS_SUCCESS);
    // A count of 0 comes with the bounds in the first two slots, so code that loops only over
    // RateCount would miss them.
    EXPECT_EQ(info.RateCount, 0u);
    EXPECT_EQ(info.Rates[0], 8000u);
    EXPECT_EQ(info.Rates[1], 96000u);

    // Every prefix of the block parses without reading past it.
    for (size_t n = 9 + 9; n < block.size(); ++n) {
        std::vector<uint8_t> cut(block.begin(), block.begin() + static_cast<ptrdiff_t>(n));
        // Writes the cut length into the total length field at offset 2, so the block's own bound
        // matches the bytes that exist. The cut then falls inside later descriptors, whose lengths
        // reach beyond that bound.
        Usb::WriteLe16(&cut[2], static_cast<uint16_t>(n));
        cut.shrink_to_fit();
        // The status is ignored because it depends on where the cut falls. What matters here is
        // that both walks end within the bytes given.
        ParseEndpointClass(reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(cut.data()),
                           reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(cut.data() + 9), 0, 0x0200, &info);
        FindAudioControlClocks(reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(cut.data()));
    }
}

// ------------------------------------------------------------ Audio Class 2 clocks

TEST_F(TransportTest, HighSpeedClassTwoDeviceSetsItsRateOnTheClockSource)
{
    Plug({.variant = Zq5100Variant::Uac2HighSpeed});
    ASSERT_EQ(ConfigureProduct(true), STATUS_SUCCESS);
    EXPECT_TRUE(transport->HighSpeed);
    EXPECT_EQ(transport->MaxPacketsPerUrb, 16u);
    EXPECT_EQ(transport->ClockSourceId, Zq5100ClockSourceId);
    EXPECT_FALSE(transport->ClockFixed);
    EXPECT_EQ(transport->ClockSelectorId, Zq5100ClockSelectorId);
    ASSERT_NE(transport->FindCapturePipe(), nullptr);
    // Interval 1 at high speed means a packet in each 125 microsecond microframe, which makes 8
    // per millisecond.
    EXPECT_EQ(transport->FindCapturePipe()->Class.PacketsPerMs, 8u) << "interval 1 at high speed";
    EXPECT_EQ(transport->FindCapturePipe()->BufferBytes, 8u * transport->FindCapturePipe()->Info.MaximumPacketSize);

    device->ClearControlLog();
    EXPECT_EQ(transport->SetSampleRateClock(96000, false), STATUS_SUCCESS);
    EXPECT_EQ(transport->SetClockSelector(1), STATUS_SUCCESS);
    UCHAR range[256];
    // Passes the buffer's capacity in and receives the number of bytes returned.
    ULONG length = sizeof range;
    EXPECT_EQ(transport->GetClockRange(range, &length), STATUS_SUCCESS);
    // A 2-byte count, then four ranges of three 32-bit values (minimum, maximum, resolution): 2 +
    // 4 * 12 = 50 bytes.
    EXPECT_EQ(length, 2u + 4 * 12);
    // The high byte of wIndex is the clock entity and the low byte the interface. The rate goes
    // out as four little-endian bytes here, not three: 96000 is 0x00017700, sent as 00 77 01 00.
    const std::vector<Request> expected = {
        {0x21, 0x01, 0x0100, 0x2900, 4, {0x00, 0x77, 0x01, 0x00}},
        {0x21, 0x01, 0x0100, 0x2800, 1, {0x01}},
        {0xA1, 0x02, 0x0100, 0x2900, 256},
    };
    auto requests = Requests(*device);
    // Compares the first three requests only. The min keeps a shorter log short; growing it with
    // blank requests would make the failure harder to read.
    requests.resize(std::min<size_t>(requests.size(), 3));
    EXPECT_EQ(requests, expected);
    EXPECT_EQ(device->SampleRate(), 96000u);
    EXPECT_EQ(transport->SampleRate, 96000u);
    EXPECT_EQ(transport->SetSampleRateClock(22050, false), STATUS_UNSUCCESSFUL) << "a rate the clock does not offer";
    EXPECT_EQ(transport->SampleRate, 96000u) << "a failed request keeps the old rate";

    ULONG rates[MaxClockRangeRates];
    EXPECT_EQ(ClockRangeRates(range, length, rates, MaxClockRangeRates), 4u);
    EXPECT_EQ(rates[3], 96000u);
}

TEST_F(TransportTest, ClassHeaderRunningPastTheBlockGivesNoClocks)
{
    Plug({.descriptors = Zq5100MalformedDescriptors(Zq5100Malformed::ClassHeaderOverrun)});
    Usb::UsbDescriptorSet set = Zq5100MalformedDescriptors(Zq5100Malformed::ClassHeaderOverrun);
    ASSERT_EQ(ConfigureProduct(), STATUS_SUCCESS);
    // An id of 0 means the transport knows no such clock entity.
    EXPECT_EQ(transport->ClockSourceId, 0);
    EXPECT_EQ(transport->ClockSelectorId, 0);
    // Setting a rate without a clock succeeds as a no-op, whereas asking for the ranges below
    // fails because there is no answer to give.
    EXPECT_EQ(transport->SetClockFrequency(48000), STATUS_SUCCESS) << "no clock: nothing to send";
    ULONG length = 16;
    UCHAR reply[16];
    EXPECT_EQ(transport->GetClockRange(reply, &length), STATUS_UNSUCCESSFUL);
}

TEST(ClockRanges, RepliesAreBoundedByTheirBytesAndTheRatesCapped)
{
    // Builds a range reply: a 16-bit count, then minimum, maximum and resolution of each range.
    // The count is the true number of ranges unless a test passes a different one.
    auto reply = [](std::initializer_list<std::array<uint32_t, 3>> ranges, int count = -1) {
        Usb::Bytes b;
        b.U16(count < 0 ? static_cast<uint32_t>(ranges.size()) : static_cast<uint32_t>(count));
        for (const auto& r : ranges)
            b.U32(r[0]).U32(r[1]).U32(r[2]);
        return b.Data();
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<ULONG> rates;
    };
    // A range yields its minimum and then each step up to its maximum: 44100 + 3900 = 48000 ends
    // the first range. A resolution of 0 yields one rate, and so does a maximum below the minimum,
    // namely the minimum. A count of 200 with bytes for one range gives one range, and a single
    // byte cannot even hold the count.
    const Case cases[] = {
        {"a stepped range and a single rate", reply({{44100, 48000, 3900}, {96000, 96000, 0}}), {44100, 48000, 96000}},
        {"a count beyond the bytes returned", reply({{44100, 44100, 0}}, 200), {44100}},
        {"a maximum below the minimum", reply({{48000, 44100, 100}}), {48000}},
        {"fewer than two bytes", {0x01}, {}},
    };
    for (const Case& c : cases) {
        ULONG rates[MaxClockRangeRates];
        ULONG n = ClockRangeRates(c.bytes.data(), static_cast<ULONG>(c.bytes.size()), rates, MaxClockRangeRates);
        EXPECT_EQ(std::vector<ULONG>(rates, rates + n), c.rates) << c.what;
    }
    // This range stands for 184001 rates, far more than the array holds. The decoder must stop at
    // the capacity passed in, with the slots filled upwards from 8000.
    auto wide = reply({{8000, 192000, 1}});
    ULONG rates[MaxClockRangeRates];
    EXPECT_EQ(ClockRangeRates(wide.data(), static_cast<ULONG>(wide.size()), rates, MaxClockRangeRates),
              MaxClockRangeRates);
    EXPECT_EQ(rates[MaxClockRangeRates - 1], 8000u + MaxClockRangeRates - 1);

    // The capture has to exist before the call whose messages it collects.
    Platform::Kernel::DebugLogCapture log;
    auto example = reply({{44100, 48000, 3900}, {96000, 96000, 0}});
    ClockRangeRates(example.data(), static_cast<ULONG>(example.size()), rates, MaxClockRangeRates);
    // The text is compared exactly, including the space at the end of the entry lines. The ranges
    // are logged first, then the total, then each rate.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                               "Entry number 0, Min = 44100, Max 48000, Res 3900 ",
                               "Entry number 1, Min = 96000, Max 96000, Res 0 ",
                               "Number of sample rates: 3",
                               "Added sample rate 44100",
                               "Added sample rate 48000",
                               "Added sample rate 96000",
                           }));
}

// ------------------------------------------------------------ descriptor reads

TEST_F(TransportTest, DescriptorReadsRetryWrongRepliesTenTimes)
{
    struct Case {
        uint32_t faults;
        NTSTATUS status;
        size_t attempts;
    };
    // Three short replies and one good one make 4 attempts. With 11 faults the first attempt and
    // all ten retries fail, so the read gives up after 11.
    for (Case c : {Case{3, STATUS_SUCCESS, 4}, Case{11, STATUS_DEVICE_DATA_ERROR, 11}}) {
        Plug();
        device->FaultDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, DescriptorFault::Short, c.faults);
        EXPECT_EQ(transport->ReadDeviceDescriptors(), c.status);
        size_t attempts = 0;
        // 0x0100 is the device descriptor, so reads of strings and configurations made after a
        // success are not counted.
        for (const auto& r : Requests(*device))
            attempts += r.value == 0x0100;
        EXPECT_EQ(attempts, c.attempts);
        // The transport goes before the device leaves the bus, and both before the next Plug
        // replaces them.
        transport.reset();
        host.Unplug();
    }
}

TEST_F(TransportTest, MissingStringsAreEmptyAndBrokenConfigurationsAreNotUsed)
{
    Plug();
    // Stalls the reads of string 1. A count of 100 is well above what the ten retries can use up,
    // so the string stays unreadable.
    device->StallControl({.request = USB_REQUEST_GET_DESCRIPTOR, .value = 0x0301}, 100);
    ASSERT_EQ(transport->ReadDeviceDescriptors(), STATUS_SUCCESS);
    EXPECT_EQ(Text(transport->ManufacturerString), u"") << "an unreadable string reads as empty";
    EXPECT_EQ(Text(transport->ProductString), u"ZQ5100");
    EXPECT_EQ(transport->ReadDeviceDescriptors(), STATUS_SUCCESS) << "once per transport";

    // A block longer than the device returns is never accepted; a block whose
    // interfaces are cut off cannot be selected.
    struct Case {
        Zq5100Malformed kind;
        NTSTATUS status;
        bool read;
    };
    // The two lengths fail at different stages. Too long, and the read never gets the promised
    // bytes, so no descriptor is kept. Too short, and the block is read and kept, but the
    // interfaces beyond its end are not found when the configuration is selected.
    for (Case c : {Case{Zq5100Malformed::TotalLengthTooLong, STATUS_UNSUCCESSFUL, false},
                   Case{Zq5100Malformed::TotalLengthTooShort, STATUS_INSUFFICIENT_RESOURCES, true}}) {
        transport.reset();
        host.Unplug();
        Plug({.descriptors = Zq5100MalformedDescriptors(c.kind)});
        EXPECT_EQ(ConfigureProduct(), c.status) << static_cast<int>(c.kind);
        EXPECT_EQ(transport->ConfigDescriptors[0] != nullptr, c.read);
        // Whichever stage fails, no pipes and no configuration handle may be left behind.
        EXPECT_EQ(transport->PipeCount, 0u);
        EXPECT_EQ(transport->ConfigurationHandle, nullptr);
    }
}

TEST_F(TransportTest, MalformedSetsConfigureWithoutTheirBrokenParts)
{
    // The first status is that of Configure, the second that of switching to the streaming
    // settings afterwards, and pipes is the count after both.
    struct Case {
        Zq5100Malformed kind;
        NTSTATUS configured;
        NTSTATUS streaming;
        ULONG pipes;
    };
    const Case cases[] = {
        // A zero length ends every walk there: the interfaces after it are not
        // found, nothing is configured and there is nothing to stream on.
        {Zq5100Malformed::ZeroLengthDescriptor, STATUS_INSUFFICIENT_RESOURCES, STATUS_SUCCESS, 0},
        // A setting that claims more endpoints than it has is refused by the stack.
        {Zq5100Malformed::EndpointCountLie, STATUS_SUCCESS, STATUS_INVALID_PARAMETER, 4},
        {Zq5100Malformed::ShortMidiJacks, STATUS_SUCCESS, STATUS_SUCCESS, 5},
        {Zq5100Malformed::RateCountLie, STATUS_SUCCESS, STATUS_SUCCESS, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        Plug({.descriptors = Zq5100MalformedDescriptors(c.kind)});
        EXPECT_EQ(ConfigureProduct(), c.configured);
        EXPECT_EQ(transport->SelectStreamingAltSettings(true), c.streaming);
        EXPECT_EQ(transport->PipeCount, c.pipes);
        transport.reset();
        host.Unplug();
    }
}

// ------------------------------------------------------------ time-outs and removal

TEST_F(TransportTest, ARequestNeverAnsweredTimesOutAfterFiveVirtualSeconds)
{
    Plug();
    ASSERT_EQ(ConfigureProduct(), STATUS_SUCCESS);
    // Holds back only class requests to an endpoint. The standard requests that switch the
    // streaming settings on before and off after still complete.
    device->NeverCompleteControl({.requestType = 0x22});
    const ULONG before = transport->SampleRate;
    auto result = Async([&] { return transport->SetSampleRateEndpoint(44100, true); });
    clock.Advance(4999ms);
    EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
    // Brings the total to exactly 5000 ms, the point at which the wait expires.
    clock.Advance(1ms);
    EXPECT_EQ(result.get(), STATUS_IO_TIMEOUT);
    EXPECT_EQ(host.PendingRequests(), 0u) << "the request was cancelled";
    // A rate is recorded only once the device has taken it, so a time-out leaves the old value.
    EXPECT_EQ(transport->SampleRate, before);
    // The streaming settings are switched off again on the failure path too.
    EXPECT_FALSE(transport->AltSettingsActive);
}

TEST_F(TransportTest, ARemovedDeviceFailsPendingAndNewRequests)
{
    Plug();
    ASSERT_EQ(ConfigureProduct(), STATUS_SUCCESS);
    // Holds back class requests to an interface, the kind SendClassCommand sends, so that one is
    // outstanding when the device goes.
    device->NeverCompleteControl({.requestType = 0x21});
    auto pending = Async([&] { return transport->SendClassCommand(0, 0, false); });
    // Completes the outstanding request with an error. The clock is not advanced, so the blocked
    // call must wake from that completion and not from its time-out.
    device->Remove();
    EXPECT_EQ(pending.get(), STATUS_DEVICE_NOT_CONNECTED);

    UCHAR value[4] = {};
    EXPECT_EQ(transport->ClassInterfaceRequest(0x0100, 0x2900, value, 4, true), STATUS_DEVICE_NOT_CONNECTED);
    PVOID descriptor = nullptr;
    EXPECT_EQ(transport->GetDescriptor(0, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 2, 18, &descriptor),
              STATUS_DEVICE_NOT_CONNECTED);
    // The output pointer stays null on failure, so the caller has nothing to free.
    EXPECT_EQ(descriptor, nullptr);
    EXPECT_EQ(transport->ResetPort(), STATUS_DEVICE_NOT_CONNECTED);

    // Once removal has begun the remove lock refuses: nothing is sent at all.
    ASSERT_EQ(IoAcquireRemoveLock(&context.removeLock, nullptr), STATUS_SUCCESS);
    IoReleaseRemoveLockAndWait(&context.removeLock, nullptr);
    const size_t logged = device->ControlLog().size();
    // A refused lock gives a different status from a missing device: here the call ends before it
    // reaches the bus, as the unchanged log length confirms.
    EXPECT_EQ(transport->SendClassCommand(0, 0, false), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(transport->ResetPort(), STATUS_UNSUCCESSFUL);
    USB_TOPOLOGY_ADDRESS address{};
    EXPECT_EQ(transport->GetTopologyAddress(&address), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(device->ControlLog().size(), logged);
}

TEST_F(TransportTest, HighSpeedControlTrafficWaitsForAClockMasterCompletionWhileStreaming)
{
    Plug({.variant = Zq5100Variant::Uac2HighSpeed});
    ASSERT_EQ(ConfigureProduct(), STATUS_SUCCESS);
    // Streaming is faked by setting the fields directly. Running turns the pacing on, and the
    // current time as the last completion makes the stream look alive.
    transport->Running = true;
    transport->LastIsoCompletionTime = static_cast<LONGLONG>(KeQueryInterruptTime());
    UCHAR value = 1;
    auto paced = Async([&] { return transport->SetClockSelector(value); });
    clock.Advance(14ms);
    EXPECT_EQ(paced.wait_for(0s), std::future_status::timeout);
    KeSetEvent(&transport->IsoCompletionEvent, IO_NO_INCREMENT, FALSE); // a clock-master completion
    EXPECT_EQ(paced.get(), STATUS_SUCCESS);

    // The signal from the first half must have been used up. If the event were still set, this
    // call would go straight through and Async would not see a sleeper.
    auto unanswered = Async([&] { return transport->SetClockSelector(value); });
    clock.Advance(15ms); // no completion comes: the request goes after 15 ms
    EXPECT_EQ(unanswered.get(), STATUS_SUCCESS);
    // Ends the pretended stream before teardown, when the test no longer advances the clock for a
    // paced request to time out.
    transport->Running = false;
}

// ------------------------------------------------------------ other requests

TEST_F(TransportTest, GenericRequestsCarryTheirSetupAsGiven)
{
    Plug();
    ASSERT_EQ(ConfigureProduct(true), STATUS_SUCCESS);
    device->ClearControlLog();

    EXPECT_EQ(transport->SendClassCommand(0x1234, 0x8001, true), STATUS_UNSUCCESSFUL) << "the device stalls it";
    EXPECT_EQ(transport->SendInterfaceCommand(true, 0x0001, 0x0002, false), STATUS_UNSUCCESSFUL);
    std::vector<UCHAR> report(32);
    report[0] = 0xFF;
    // The result is not checked; the setup and the 32 data bytes are compared in the table below.
    transport->ClassInterfaceTransfer(true, 9, 0x0200, 5, report.data(), 32);
    // The direction is not part of this structure: the IN flag in the call below is what turns the
    // request type into 0xA1.
    ControlSetup setup{0x85, 0, 0x0100, 0x0504, 0, 54};
    std::vector<UCHAR> reply(54);
    transport->SendClassRequest(USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, &setup, reply.data());
    // A null setup, a null buffer and, further down, a null pipe are refused before anything is
    // sent. That is why eight calls leave only five entries in the table.
    EXPECT_EQ(transport->SendClassRequest(0, nullptr, reply.data()), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(transport->SendClassRequest(0, &setup, nullptr), STATUS_INVALID_PARAMETER);
    UCHAR rate[3];
    EXPECT_EQ(transport->EndpointSamplingFrequency(transport->FindRenderPipe(), rate, false), STATUS_SUCCESS);
    EXPECT_EQ(transport->EndpointSamplingFrequency(nullptr, rate, false), STATUS_UNSUCCESSFUL);

    std::vector<UCHAR> reportData(report.begin(), report.end());
    const std::vector<Request> expected = {
        {0x21, 0xF2, 0x1234, 0x0004, 0},
        {0x21, 0x00, 0x0001, 0x0002, 0}, // failed: no port reset follows
        {0x21, 0x09, 0x0200, 0x0005, 32, reportData},
        {0xA1, 0x85, 0x0100, 0x0504, 54},
        {0xA2, 0x81, 0x0100, 0x0001, 3},
    };
    EXPECT_EQ(Requests(*device), expected);
    // The endpoint answers with three little-endian bytes, which must decode to the rate the
    // device is running at.
    EXPECT_EQ(Usb::ReadLe24(rate), device->SampleRate());

    // Port reset: the stack restores the configuration and the settings.
    device->ClearControlLog();
    EXPECT_EQ(transport->ResetPort(), STATUS_SUCCESS);
    // A reset takes away the device's address, so the address is assigned first (0x05), then the
    // configuration (0x09), then setting 1 on interfaces 1 and 2 (0x0B).
    EXPECT_EQ(Requests(*device), (std::vector<Request>{{0x00, 0x05, 1, 0, 0},
                                                         {0x00, 0x09, 1, 0, 0},
                                                         {0x01, 0x0B, 1, 1, 0},
                                                         {0x01, 0x0B, 1, 2, 0}}));
    USB_TOPOLOGY_ADDRESS address{};
    EXPECT_EQ(transport->GetTopologyAddress(&address), STATUS_SUCCESS);
    EXPECT_EQ(address.RootHubPortNumber, 3);
    EXPECT_EQ(transport->ResetPipe(transport->FindCapturePipe()->Info.PipeHandle, false), STATUS_SUCCESS);
    EXPECT_EQ(transport->ResetPipe(transport->FindCapturePipe()->Info.PipeHandle, true), STATUS_SUCCESS);
    // Looks only at the last request logged, so it says nothing about what the call with false put
    // on the bus.
    EXPECT_EQ(Requests(*device).back(), (Request{0x02, 0x01, 0, Zq5100CaptureEndpoint, 0})) << "clear halt";
}

// Builds a render interface with 48000 Hz as its only rate. Its endpoint does announce the
// sampling frequency control in bit 0, so it is the single rate that turns rate control off.
TEST_F(TransportTest, EndpointsWithOneRateTakeNoRateRequests)
{
    Usb::ConfigurationBuilder c(1);
    c.Interface(0, 0, 1, 1, 0);
    c.EndBlock(c.BeginClassBlock(0x01, Usb::Bytes{}.U16(0x0100).U16(0).U8(1).U8(1), 5));
    c.Interface(1, 0, 1, 2, 0);
    c.Interface(1, 1, 1, 2, 0);
    c.ClassInterface(0x01, Usb::Bytes{1, 1, 1, 0});
    c.ClassInterface(0x02, Usb::Bytes{}.U8(1).U8(2).U8(2).U8(16).U8(1).U24(48000));
    // 48 samples of 2 channels and 2 bytes need 192 bytes per frame; 200 leaves room for two more
    // samples.
    c.Endpoint(0x01, 0x09, 200, 1, Usb::Bytes{0, 0});
    c.ClassEndpoint(0x01, Usb::Bytes{}.U8(1).U8(0).U16(0));
    Plug({.descriptors = WithConfiguration(c.Build())});
    StreamingInterfaceTable table{};
    table.AlternateSettings[1] = 1;
    ASSERT_EQ(transport->Configure(0, table, 0, false), STATUS_SUCCESS);
    EXPECT_FALSE(transport->EndpointRateControl);
    device->ClearControlLog();
    // Even when forced, neither a rate request nor a switch of settings is sent, but the rate is
    // still stored for the rest of the transport to use.
    EXPECT_EQ(transport->SetSampleRateEndpoint(48000, true), STATUS_SUCCESS);
    EXPECT_TRUE(device->ControlLog().empty());
    EXPECT_EQ(transport->SampleRate, 48000u) << "recorded all the same";
}

namespace {

// The product's device, except that string 5 answers its length with 4 and
// then, asked for those bytes, claims 255.
class ChangingStringDevice final : public WrappedZq5100 {
public:
    // Leaves the bus while this class's Control is still in place. Once the base destructor runs,
    // virtual calls no longer reach the override.
    ~ChangingStringDevice() override { LeaveBus(); }
    Usb::ControlResponse Control(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data) override
    {
        if (setup.bRequest == USB_REQUEST_GET_DESCRIPTOR && setup.wValue == 0x0305) {
            const uint8_t first[] = {4, USB_STRING_DESCRIPTOR_TYPE, 'A', 0};
            const uint8_t second[] = {255, USB_STRING_DESCRIPTOR_TYPE, 'A', 0, 'B', 0, 'C', 0};
            // Tells the two reads apart by size: the first asks for 4 bytes, the second for
            // bLength + 2 = 6.
            std::span<const uint8_t> reply = data.size() <= 4 ? std::span<const uint8_t>(first) : std::span<const uint8_t>(second);
            // The second read gets 6 of the 8 bytes, so the character B lands in the two bytes
            // behind the claimed string. The transport has to replace it with the terminator.
            size_t n = std::min(reply.size(), data.size());
            std::copy_n(reply.begin(), n, data.begin());
            return {USBD_STATUS_SUCCESS, static_cast<uint32_t>(n)};
        }
        return inner.Control(setup, data);
    }
};

} // namespace

// Uses its own host and context because the fixture holds only a plain simulated device. The
// transport is declared last and so is destroyed first, before the device and the host.
TEST(TransportStrings, AStringIsBoundedByItsBlockAndTheBytesReturned)
{
    VirtualClockScope clock;
    Usb::SimulatedHostController host;
    TestDeviceContext context{host.DeviceObject()};
    ChangingStringDevice device;
    ASSERT_TRUE(host.Attach(device));
    UsbTransport transport(&context);
    // Reads one string without configuring the device first; the caller owns the returned block.
    PUSB_STRING_DESCRIPTOR s = transport.ReadStringDescriptor(5);
    ASSERT_NE(s, nullptr);
    // The block was sized from the first reply: the second's 255 is not believed.
    EXPECT_EQ(s->bLength, 4);
    // Would come out as AB if the second reply's bytes were left where the terminator belongs.
    EXPECT_EQ(Text(s), u"A");
    // Must use the tag the transport allocated the block with.
    ExFreePoolWithTag(s, PoolTag("HUSB"));
}

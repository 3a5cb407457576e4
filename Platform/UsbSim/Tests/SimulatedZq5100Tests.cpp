/*
 * Drives the simulated device through the simulated host controller with URBs and checks what each
 * side reports; the last clock tests call DeviceSampleClock directly. A fixture joins a virtual
 * clock, the device and the host, so time moves when a test advances it and the results repeat
 * exactly. A streaming test selects the configuration, then the alternate setting, then looks up
 * the pipe by endpoint address, because each step supplies a handle the next one needs. Faults and
 * modes are set on the device object itself, and their effects are read from URB status, packet
 * lengths or the device's own counters. The global allocation operators are replaced for the whole
 * program so that one test can count allocations made at raised IRQL.
 */
#include "Platform/UsbSim/SimulatedZq5100.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>

#include "Platform/Clock/Clock.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Usb/SimulatedHostController.h"
#include "Platform/Usb/Tests/UrbSender.h"
#include "Platform/UsbSim/DeviceSampleClock.h"

namespace {
// Counts, while set, the allocations made at DISPATCH_LEVEL: the bus's frame work, the device's
// answers and the completions.
std::atomic<bool> countDispatchAllocations{false};
// Nothing resets this count, so a second test that turned counting on would have to compare with
// the value it started from.
std::atomic<int> dispatchAllocations{0};
} // namespace

// Replaces the allocator for everything linked into the test program. The library's default array
// form calls this one, so arrays are counted too. The body must not allocate through new itself,
// or it would recurse.
void* operator new(size_t size)
{
    // The flag is tested first, so the IRQL is asked for only while a test is counting. The level
    // check leaves out what the test body allocates at its own lower level.
    if (countDispatchAllocations.load(std::memory_order_relaxed) && KeGetCurrentIrql() >= DISPATCH_LEVEL)
        dispatchAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhausted memory, so a request for zero
    // bytes asks for one.
    if (void* block = std::malloc(size != 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}
// Blocks come from malloc above, so both forms of delete must give them to free; the size passed
// to the second is not needed.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }

using namespace std::chrono_literals;
using namespace UsbSim;
using UsbTest::BulkUrb;
using UsbTest::IsoUrb;
using UsbTest::UrbBuffer;
using UsbTest::UrbSender;

namespace {

// The simulated ZQ5100 plugged into the simulated host, in virtual time,
// driven with URBs as a client driver drives it.
class Zq5100Bus {
public:
    explicit Zq5100Bus(Zq5100Options options = {}) : device(std::move(options))
    {
        // Attaching enumerates the device, which leaves requests in its log. They are cleared so
        // that a test counts from its own first request.
        host.Attach(device);
        device.ClearControlLog();
    }

    // Selects by position in the descriptor set, not by configuration value, and must run before
    // SelectInterface, which uses the handle stored here. The pipes of each interface's initial
    // setting go into the map under their endpoint address.
    NTSTATUS SelectConfiguration(size_t index = 0)
    {
        // The URB structures take a non-const descriptor pointer, while the device hands out its
        // set as const.
        auto& block = const_cast<std::vector<uint8_t>&>(device.Descriptors().configurations.at(index));
        UsbTest::Configuration configuration;
        configuration.Build(reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(block.data()));
        NTSTATUS status = UrbSender(host.DeviceObject()).Send(configuration.urb);
        handle = configuration.urb->UrbSelectConfiguration.ConfigurationHandle;
        auto* info = &configuration.urb->UrbSelectConfiguration.Interface;
        // Byte 4 of a configuration descriptor is bNumInterfaces, and the reply holds one
        // information block for each interface.
        for (int i = 0; i < block[4]; ++i) {
            for (ULONG p = 0; p < info->NumberOfPipes; ++p)
                pipes[info->Pipes[p].EndpointAddress] = info->Pipes[p].PipeHandle;
            // The blocks vary in size with their number of pipes, so the next one is found by
            // adding this one's Length, not by indexing an array.
            info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(reinterpret_cast<uint8_t*>(info) + info->Length);
        }
        return status;
    }

    // Needs the handle from SelectConfiguration. On success the new setting's pipes overwrite the
    // entries with the same address; entries for endpoints the setting lacks stay in the map, so a
    // pipe should be looked up after the setting that owns it is selected.
    NTSTATUS SelectInterface(UCHAR number, UCHAR alternate)
    {
        // Room for four pipes; a setting with more endpoints would need a larger request.
        UrbBuffer urb(GET_SELECT_INTERFACE_REQUEST_SIZE(4));
        UsbBuildSelectInterfaceRequest(urb.Get(), urb.Size(), handle, number, alternate);
        NTSTATUS status = UrbSender(host.DeviceObject()).Send(urb.Get());
        for (ULONG p = 0; NT_SUCCESS(status) && p < urb->UrbSelectInterface.Interface.NumberOfPipes; ++p)
            pipes[urb->UrbSelectInterface.Interface.Pipes[p].EndpointAddress] =
                urb->UrbSelectInterface.Interface.Pipes[p].PipeHandle;
        return status;
    }

    // A class or standard request on the default pipe; data is both the
    // payload sent and the room for the reply.
    NTSTATUS Request(USHORT function, bool in, UCHAR request, USHORT value, USHORT index, std::vector<uint8_t>& data)
    {
        UrbBuffer urb(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
        // Class and vendor requests share one URB layout, so this builder serves both and the
        // function code tells them apart. An empty vector passes a null buffer with length zero.
        UsbBuildVendorRequest(urb.Get(), function, urb.Size(), in ? USBD_TRANSFER_DIRECTION_IN : 0, 0, request, value,
                              index, data.empty() ? nullptr : data.data(), nullptr, static_cast<ULONG>(data.size()),
                              nullptr);
        NTSTATUS status = UrbSender(host.DeviceObject()).Send(urb.Get());
        // The vector shrinks to what was transferred: a 256-byte read answered with 50 bytes comes
        // back with size 50. Callers check the size to learn the reply's length.
        data.resize(urb->UrbControlVendorClassRequest.TransferBufferLength);
        return status;
    }

    // Sends SET_CUR (0x01) for the sampling frequency control, whose selector sits in the high
    // byte of the value. The audio class 1 rate is three bytes, low byte first: 44100 is 0xAC44
    // and goes out as 44 AC 00.
    NTSTATUS SetEndpointRate(uint8_t endpoint, uint32_t rate)
    {
        std::vector<uint8_t> data{static_cast<uint8_t>(rate), static_cast<uint8_t>(rate >> 8),
                                  static_cast<uint8_t>(rate >> 16)};
        return Request(URB_FUNCTION_CLASS_ENDPOINT, false, 0x01, 0x0100, endpoint, data);
    }

    // Returns an empty vector when the request fails, which is how the tests recognise a stall.
    // Otherwise the result is cut to the length received, so a short reply shows in its size.
    std::vector<uint8_t> GetDescriptor(UCHAR type, UCHAR index, USHORT length, USHORT language = 0)
    {
        std::vector<uint8_t> data(length);
        UrbBuffer urb(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST));
        UsbBuildGetDescriptorRequest(urb.Get(), urb.Size(), type, index, language, data.data(), nullptr, length, nullptr);
        if (!NT_SUCCESS(UrbSender(host.DeviceObject()).Send(urb.Get())))
            return {};
        data.resize(urb->UrbControlDescriptorRequest.TransferBufferLength);
        return data;
    }

    // Runs a transfer to its completion in virtual time.
    NTSTATUS Run(URB* urb, int maxFrames = 2000)
    {
        // Each pass advances one millisecond, which is one bus frame, until the transfer completes
        // or the limit is reached. A transfer still waiting then returns STATUS_PENDING, so a
        // stuck one fails the caller's check instead of hanging. The default limit leaves room for
        // the 1000-packet drift transfers.
        UrbSender sender(host.DeviceObject());
        NTSTATUS status = sender.Send(urb);
        for (int i = 0; status == STATUS_PENDING && !sender.Done() && i < maxFrames; ++i)
            clock.Advance(1ms);
        return sender.Done() ? sender.Status() : status;
    }

    // The order of these members matters. The virtual clock is in place before the device and host
    // are built, and destruction runs backwards, so the host goes while the device attached to it
    // still exists.
    Platform::VirtualClockScope clock;
    SimulatedZq5100 device;
    Usb::SimulatedHostController host;
    USBD_CONFIGURATION_HANDLE handle = nullptr;
    std::map<uint8_t, USBD_PIPE_HANDLE> pipes;
};

// For a capture, Length is written when the transfer completes, so call this only after it has
// finished.
std::vector<uint32_t> PacketLengths(IsoUrb& urb)
{
    std::vector<uint32_t> lengths;
    for (ULONG i = 0; i < urb.urb->UrbIsochronousTransfer.NumberOfPackets; ++i)
        lengths.push_back(urb.urb->UrbIsochronousTransfer.IsoPacket[i].Length);
    return lengths;
}

uint32_t Sample24(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }

} // namespace

TEST(SimulatedZq5100, AnswersStandardRequestsFromItsDescriptorsAndLogsThem)
{
    Zq5100Bus bus;
    auto device = bus.GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 18);
    EXPECT_EQ(device, bus.device.Descriptors().device);
    auto header = bus.GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 9);
    ASSERT_EQ(header.size(), 9u);
    // Bytes 2 and 3 hold wTotalLength, the size of the whole configuration block. Hosts read these
    // nine bytes first to learn how much to ask for next.
    EXPECT_EQ(Usb::ReadLe16(&header[2]), bus.device.Descriptors().configurations[0].size());
    auto product = bus.GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, Zq5100ProductString, 255, 0x0409);
    EXPECT_EQ(product, Usb::BuildStringDescriptor(Zq5100ProductName));
    EXPECT_TRUE(bus.GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, Zq5100ProductString, 255, 0x0407).empty())
        << "a language the device does not have";
    EXPECT_TRUE(bus.GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, 99, 255, 0x0409).empty());

    auto log = bus.device.ControlLog();
    // One device, one configuration and three string requests. Refused requests are logged as
    // well, and the last entry is the stall for string 99.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[1].setup.bmRequestType, 0x80);
    // The descriptor type is in the high byte of wValue and the index in the low byte, so
    // configuration 0 is 0x0200.
    EXPECT_EQ(log[1].setup.wValue, 0x0200);
    EXPECT_EQ(log[1].setup.wLength, 9);
    EXPECT_EQ(log[1].data, header);
    EXPECT_EQ(log[4].status, USBD_STATUS_STALL_PID);

    // Faults: a stall, a reply one byte short, a wrong descriptor type.
    bus.device.StallControl({.request = USB_REQUEST_GET_DESCRIPTOR});
    EXPECT_TRUE(bus.GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 18).empty());
    bus.device.FaultDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, DescriptorFault::Short);
    EXPECT_EQ(bus.GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 18).size(), 17u);
    // With a count of two, the next two replies carry the wrong type and the third is right again,
    // which shows that the fault runs out.
    bus.device.FaultDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, DescriptorFault::WrongType, 2);
    EXPECT_NE(bus.GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 9)[1], USB_CONFIGURATION_DESCRIPTOR_TYPE);
    EXPECT_NE(bus.GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 9)[1], USB_CONFIGURATION_DESCRIPTOR_TYPE);
    EXPECT_EQ(bus.GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 9)[1], USB_CONFIGURATION_DESCRIPTOR_TYPE);

    // The descriptor set is ready after construction, so no bus is needed here. bcdDevice is at
    // offset 12 of the device descriptor.
    SimulatedZq5100 firmware({.bcdDevice = 0x0123});
    EXPECT_EQ(Usb::ReadLe16(&firmware.Descriptors().device[12]), 0x0123);
}

TEST(SimulatedZq5100, ControlRequestsCanBeHeldForeverUntilCancelled)
{
    Zq5100Bus bus;
    bus.device.NeverCompleteControl({.request = USB_REQUEST_GET_DESCRIPTOR});
    std::vector<uint8_t> data(18);
    UrbBuffer urb(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST));
    UsbBuildGetDescriptorRequest(urb.Get(), urb.Size(), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, data.data(), nullptr, 18,
                                 nullptr);
    UrbSender sender(bus.host.DeviceObject());
    EXPECT_EQ(sender.Send(urb.Get()), STATUS_PENDING);
    bus.clock.Advance(5s);
    EXPECT_FALSE(sender.Done());
    // Cancelling is what ends the request. It has to happen before the test returns, because the
    // URB and its data buffer are locals the pending request still refers to.
    EXPECT_TRUE(sender.Cancel());
    EXPECT_EQ(sender.Status(), STATUS_CANCELLED);
}

TEST(SimulatedZq5100, SetsItsRateOnTheStreamingEndpointsAndRefusesOthers)
{
    Zq5100Bus bus;
    ASSERT_EQ(bus.SelectConfiguration(), STATUS_SUCCESS);
    EXPECT_EQ(bus.device.Configuration(), 1);
    ASSERT_EQ(bus.SelectInterface(1, 1), STATUS_SUCCESS);
    EXPECT_EQ(bus.device.AlternateSetting(1), 1);

    struct Case {
        uint8_t endpoint;
        uint32_t rate;
        NTSTATUS status;
        uint32_t deviceRate;
    };
    // The cases share one device and depend on their order. The second leaves 48000 set through
    // the other streaming endpoint, and the two refused requests must then leave that rate alone.
    for (Case c : {Case{Zq5100RenderEndpoint, 44100, STATUS_SUCCESS, 44100},
                   Case{Zq5100CaptureEndpoint, 48000, STATUS_SUCCESS, 48000},
                   Case{Zq5100RenderEndpoint, 96000, STATUS_UNSUCCESSFUL, 48000},
                   Case{Zq5100MidiOutEndpoint, 44100, STATUS_UNSUCCESSFUL, 48000}}) {
        EXPECT_EQ(bus.SetEndpointRate(c.endpoint, c.rate), c.status) << c.rate;
        EXPECT_EQ(bus.device.SampleRate(), c.deviceRate);
    }
    std::vector<uint8_t> current(3);
    EXPECT_EQ(bus.Request(URB_FUNCTION_CLASS_ENDPOINT, true, 0x81, 0x0100, Zq5100RenderEndpoint, current),
              STATUS_SUCCESS);
    // 48000 is 0xBB80, sent low byte first in three bytes.
    EXPECT_EQ(current, (std::vector<uint8_t>{0x80, 0xBB, 0x00}));

    // SET_INTERFACE to a setting the device does not have is stalled by the device.
    UrbBuffer urb(sizeof(_URB_CONTROL_TRANSFER));
    urb->UrbHeader.Function = URB_FUNCTION_CONTROL_TRANSFER;
    urb->UrbHeader.Length = urb.Size();
    // A raw setup packet: a standard request to an interface, with alternate setting 7 in wValue
    // and interface 1 in wIndex. Going through a plain control transfer lets the test ask for a
    // setting its descriptors do not offer.
    const uint8_t setup[8] = {0x01, USB_REQUEST_SET_INTERFACE, 7, 0, 1, 0, 0, 0};
    std::memcpy(urb->UrbControlTransfer.SetupPacket, setup, 8);
    EXPECT_EQ(UrbSender(bus.host.DeviceObject()).Send(urb.Get()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(bus.device.AlternateSetting(1), 1);
}

TEST(SimulatedZq5100, AudioClass2ClockAnswersCurRangeAndValidity)
{
    Zq5100Bus bus({.variant = Zq5100Variant::Uac2HighSpeed});
    ASSERT_EQ(bus.SelectConfiguration(), STATUS_SUCCESS);
    // Requests to an audio entity carry its ID in the high byte of wIndex and the interface
    // number, here 0, in the low byte.
    const USHORT clock = Zq5100ClockSourceId << 8;

    std::vector<uint8_t> rate{0x00, 0x77, 0x01, 0x00}; // 96000
    EXPECT_EQ(bus.Request(URB_FUNCTION_CLASS_INTERFACE, false, 0x01, 0x0100, clock, rate), STATUS_SUCCESS);
    EXPECT_EQ(bus.device.SampleRate(), 96000u);
    std::vector<uint8_t> bad{0x11, 0x11, 0x00, 0x00};
    EXPECT_EQ(bus.Request(URB_FUNCTION_CLASS_INTERFACE, false, 0x01, 0x0100, clock, bad), STATUS_UNSUCCESSFUL);

    std::vector<uint8_t> range(256);
    EXPECT_EQ(bus.Request(URB_FUNCTION_CLASS_INTERFACE, true, 0x02, 0x0100, clock, range), STATUS_SUCCESS);
    // A RANGE reply is a 16-bit count followed by twelve bytes per range: minimum, maximum and
    // resolution, four bytes each. Four rates give 2 + 48 = 50 bytes, and the fourth minimum
    // starts at offset 38.
    ASSERT_EQ(range.size(), 2u + 4 * 12);
    EXPECT_EQ(Usb::ReadLe16(&range[0]), 4);
    EXPECT_EQ(Usb::ReadLe32(&range[2 + 12 * 3]), 96000u);
    std::vector<uint8_t> shortRange(14);
    EXPECT_EQ(bus.Request(URB_FUNCTION_CLASS_INTERFACE, true, 0x02, 0x0100, clock, shortRange), STATUS_SUCCESS);
    EXPECT_EQ(shortRange.size(), 14u) << "a reply is cut to the length asked for";

    // The high byte of 0x0200 selects the clock validity control instead of the frequency. The
    // internal source reports valid and the external one does not.
    std::vector<uint8_t> valid(1), external(1);
    bus.Request(URB_FUNCTION_CLASS_INTERFACE, true, 0x01, 0x0200, clock, valid);
    bus.Request(URB_FUNCTION_CLASS_INTERFACE, true, 0x01, 0x0200, Zq5100ExternalClockId << 8, external);
    EXPECT_EQ(valid[0], 1);
    EXPECT_EQ(external[0], 0);

    // Selector inputs are numbered from 1. The device starts on 1, so reading back 2 proves the
    // change, and 3 lies past the last input.
    std::vector<uint8_t> selector{2}, wrong{3};
    EXPECT_EQ(bus.Request(URB_FUNCTION_CLASS_INTERFACE, false, 0x01, 0x0100, Zq5100ClockSelectorId << 8, selector),
              STATUS_SUCCESS);
    EXPECT_EQ(bus.device.ClockSelector(), 2);
    EXPECT_EQ(bus.Request(URB_FUNCTION_CLASS_INTERFACE, false, 0x01, 0x0100, Zq5100ClockSelectorId << 8, wrong),
              STATUS_UNSUCCESSFUL);
}

TEST(SimulatedZq5100, CapturePacketsFollowTheDeviceClockWithCountersInEveryChannel)
{
    Zq5100Bus bus;
    bus.SelectConfiguration();
    bus.SelectInterface(2, 1);
    bus.SetEndpointRate(Zq5100CaptureEndpoint, 44100);

    IsoUrb urb(bus.pipes.at(Zq5100CaptureEndpoint), 10, 600, true, 0, true);
    ASSERT_EQ(bus.Run(urb.urb.Get()), STATUS_SUCCESS);
    auto lengths = PacketLengths(urb);
    EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 44u * 12), 9) << "44.1 samples per ms: nine 44s and a 45";
    EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 45u * 12), 1);

    // Channel c of sample k is the counter (c << 20) | k, continuing across packets.
    uint64_t k = 0;
    // Each packet has its own 600-byte slot and fills less of it, so samples are found through
    // Offset. The counter k runs on across packets; a lost or repeated sample at a boundary would
    // make every later comparison fail.
    for (ULONG p = 0; p < 10; ++p) {
        const auto& packet = urb.urb->UrbIsochronousTransfer.IsoPacket[p];
        for (ULONG s = 0; s < packet.Length / 12; ++s, ++k)
            for (uint32_t c = 0; c < 4; ++c)
                ASSERT_EQ(Sample24(&urb.buffer[packet.Offset + s * 12 + c * 3]), SimulatedZq5100::GeneratorSample(c, k))
                    << "packet " << p << " sample " << s << " channel " << c;
    }
}

TEST(SimulatedZq5100, DriftChangesHowManySamplesASecondCarries)
{
    struct Case {
        int32_t ppm;
        uint64_t samples; // in 1000 frames at 48 kHz
    };
    // Drift scales the nominal count: 48000 x 500 / 1,000,000 adds 24 samples, and -250 ppm takes
    // away 12.
    for (Case c : {Case{0, 48000}, Case{500, 48024}, Case{-250, 47988}}) {
        Zq5100Bus bus({.driftPpm = c.ppm});
        bus.SelectConfiguration();
        bus.SelectInterface(2, 1);
        IsoUrb urb(bus.pipes.at(Zq5100CaptureEndpoint), 1000, 600, true, 0, true);
        ASSERT_EQ(bus.Run(urb.urb.Get()), STATUS_SUCCESS);
        EXPECT_EQ(urb.urb->UrbIsochronousTransfer.TransferBufferLength / 12, c.samples) << c.ppm;
        EXPECT_EQ(bus.device.CapturedSamples(), c.samples);
    }
}

TEST(SimulatedZq5100, RenderPacketsMustBeWholeSamplesWithinOneOfTheClock)
{
    Zq5100Bus bus({.mode = AudioMode::Sink});
    bus.SelectConfiguration();
    bus.SelectInterface(1, 1);
    // Packet sizes in bytes at 48 kHz (12 bytes per sample frame).
    const std::vector<ULONG> sizes{48 * 12, 47 * 12, 49 * 12, 50 * 12, 48 * 12 - 1, 46 * 12};
    IsoUrb urb(bus.pipes.at(Zq5100RenderEndpoint), static_cast<ULONG>(sizes.size()), 600, false, 0, true);
    ULONG offset = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // For an output transfer a packet's length is the distance to the next packet's offset, so
        // the packets are laid end to end. The last one is bounded by TransferBufferLength, which
        // therefore has to be set to the exact total below.
        urb.urb->UrbIsochronousTransfer.IsoPacket[i].Offset = offset;
        for (ULONG b = 0; b < sizes[i]; ++b)
            urb.buffer[offset + b] = static_cast<uint8_t>(i + 1);
        offset += sizes[i];
    }
    urb.urb->UrbIsochronousTransfer.TransferBufferLength = offset;
    // Read before sending: an as-soon-as-possible transfer begins in the next frame, so packet 3
    // falls in start + 3.
    const ULONG start = bus.host.CurrentFrame() + 1;
    ASSERT_EQ(bus.Run(urb.urb.Get()), STATUS_SUCCESS);

    auto errors = bus.device.RenderErrors();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].kind, RenderError::Kind::WrongCount);
    EXPECT_EQ(errors[0].frame, start + 3);
    EXPECT_EQ(errors[1].kind, RenderError::Kind::NotWholeSamples);
    EXPECT_EQ(errors[1].bytes, 48u * 12 - 1);
    EXPECT_EQ(errors[2].kind, RenderError::Kind::WrongCount);
    EXPECT_EQ(errors[2].expectedSamples, 48u);

    auto rendered = bus.device.RenderedBytes();
    EXPECT_EQ(rendered.size(), offset) << "the sink keeps every byte played";
    // The 575-byte packet adds nothing to the sample count, although its bytes are recorded with
    // the rest.
    EXPECT_EQ(bus.device.RenderedSamples(), (48u + 47 + 49 + 50 + 46));
}

TEST(SimulatedZq5100, LoopbackReturnsRenderedSamplesAfterItsDelay)
{
    Zq5100Bus bus({.mode = AudioMode::Loopback, .loopbackDelayFrames = 2});
    bus.SelectConfiguration();
    bus.SelectInterface(1, 1);
    bus.SelectInterface(2, 1);
    // Both directions use the same explicit start frame, so packet n of the capture lines up with
    // packet n of the render and the delay can be read directly.
    const ULONG start = bus.host.CurrentFrame() + 1;
    IsoUrb out(bus.pipes.at(Zq5100RenderEndpoint), 4, 48 * 12, false, start);
    for (size_t i = 0; i < out.buffer.size(); ++i)
        out.buffer[i] = static_cast<uint8_t>(1 + i / (48 * 12)); // frame n carries the byte n + 1
    IsoUrb in(bus.pipes.at(Zq5100CaptureEndpoint), 4, 600, true, start);
    UrbSender capture(bus.host.DeviceObject());
    // The capture is queued first and left pending; running the render then advances the clock for
    // both.
    ASSERT_EQ(capture.Send(in.urb.Get()), STATUS_PENDING);
    ASSERT_EQ(bus.Run(out.urb.Get()), STATUS_SUCCESS);
    ASSERT_TRUE(capture.Done());

    std::vector<uint8_t> firstBytes;
    for (ULONG p = 0; p < 4; ++p) {
        const auto& packet = in.urb->UrbIsochronousTransfer.IsoPacket[p];
        ASSERT_EQ(packet.Length, 48u * 12);
        firstBytes.push_back(in.buffer[packet.Offset]);
    }
    // With a delay of two frames, captures 0 and 1 are silence, capture 2 returns frame 0 (byte 1)
    // and capture 3 returns frame 1 (byte 2).
    EXPECT_EQ(firstBytes, (std::vector<uint8_t>{0, 0, 1, 2}));
}

// Once a loopback stream has run a few transfers, its frames allocate nothing: queueing a
// transfer, the frame's work, the device's answers and the completions reuse their room. Where
// memory is short (an address-space limit), a stream that started goes on.
TEST(SimulatedZq5100, AWarmLoopbackStreamsFramesAllocateNothing)
{
    Zq5100Bus bus({.mode = AudioMode::Loopback});
    bus.SelectConfiguration();
    ASSERT_EQ(bus.SelectInterface(1, 1), STATUS_SUCCESS);
    ASSERT_EQ(bus.SelectInterface(2, 1), STATUS_SUCCESS);
    constexpr int Rounds = 12;
    std::vector<std::unique_ptr<IsoUrb>> renders, captures;
    for (int r = 0; r < Rounds; ++r) {
        renders.push_back(std::make_unique<IsoUrb>(bus.pipes.at(Zq5100RenderEndpoint), 4, 48 * 12, false, 0, true));
        std::fill(renders.back()->buffer.begin(), renders.back()->buffer.end(), uint8_t{0x5A});
        captures.push_back(std::make_unique<IsoUrb>(bus.pipes.at(Zq5100CaptureEndpoint), 4, 600, true, 0, true));
    }
    UrbSender render(bus.host.DeviceObject());
    UrbSender capture(bus.host.DeviceObject());
    for (int r = 0; r < Rounds; ++r) {
        // Rounds 0 to 5 let the buffers grow to the size the stream needs; counting covers rounds
        // 6 to 11, where that room should be reused.
        if (r == Rounds / 2)
            countDispatchAllocations = true;
        ASSERT_EQ(capture.Send(captures[r]->urb.Get()), STATUS_PENDING);
        ASSERT_EQ(render.Send(renders[r]->urb.Get()), STATUS_PENDING);
        for (int i = 0; i < 20 && !(render.Done() && capture.Done()); ++i)
            bus.clock.Advance(1ms);
        ASSERT_TRUE(render.Done() && capture.Done()) << "round " << r;
        ASSERT_EQ(render.Status(), STATUS_SUCCESS);
        ASSERT_EQ(capture.Status(), STATUS_SUCCESS);
    }
    countDispatchAllocations = false;
    EXPECT_EQ(dispatchAllocations.load(), 0);
    const auto& last = captures.back()->urb->UrbIsochronousTransfer;
    ASSERT_EQ(last.IsoPacket[0].Length, 48u * 12);
    EXPECT_EQ(captures.back()->buffer[last.IsoPacket[0].Offset], 0x5A) << "what was played comes back";
    EXPECT_EQ(bus.device.RenderErrors().size(), 0u);
}

TEST(SimulatedZq5100, FeedbackEndpointsReportTheDeviceRate)
{
    struct Case {
        Zq5100Variant variant;
        int32_t ppm;
        ULONG length;
        uint32_t value;
    };
    // Feedback gives samples per interval in fixed point. Full speed uses 14 fraction bits in
    // three bytes per millisecond; high speed uses 16 in four bytes per microframe, where 48000 /
    // 8000 is 6. The drift case works out at 787218.432 and is rounded down.
    const Case cases[] = {
        {Zq5100Variant::RenderFeedbackFull, 0, 3, 48u << 14},
        {Zq5100Variant::RenderFeedbackFull, 1000, 3, 787218}, // 48.048 x 2^14
        {Zq5100Variant::RenderFeedbackHigh, 0, 4, 6u << 16},
    };
    for (const Case& c : cases) {
        Zq5100Bus bus({.variant = c.variant, .driftPpm = c.ppm});
        bus.SelectConfiguration();
        ASSERT_EQ(bus.SelectInterface(1, 1), STATUS_SUCCESS);
        IsoUrb urb(bus.pipes.at(Zq5100FeedbackEndpoint), 1, c.length, true, 0, true);
        ASSERT_EQ(bus.Run(urb.urb.Get()), STATUS_SUCCESS);
        ASSERT_EQ(urb.urb->UrbIsochronousTransfer.IsoPacket[0].Length, c.length);
        EXPECT_EQ(c.length == 3 ? Usb::ReadLe24(urb.buffer.data()) : Usb::ReadLe32(urb.buffer.data()), c.value);
    }
}

TEST(SimulatedZq5100, HighSpeedCaptureCarriesEightPacketsPerMillisecond)
{
    Zq5100Bus bus({.variant = Zq5100Variant::Uac2HighSpeed});
    bus.SelectConfiguration();
    bus.SelectInterface(2, 1);
    // Sixteen packets span two milliseconds.
    IsoUrb urb(bus.pipes.at(Zq5100CaptureEndpoint), 16, 208, true, 0, true);
    ASSERT_EQ(bus.Run(urb.urb.Get()), STATUS_SUCCESS);
    EXPECT_EQ(PacketLengths(urb), std::vector<uint32_t>(16, 6 * 16)) << "48 kHz: 6 samples of 4 x 4 bytes";
    const auto* first = &urb.buffer[16 * 1 + 4 * 2]; // sample 1, channel 2, left-justified in 4 bytes
    // The counter has 24 bits and the slot 32, so the value sits in the upper three bytes.
    EXPECT_EQ(Usb::ReadLe32(first), SimulatedZq5100::GeneratorSample(2, 1) << 8);
}

TEST(SimulatedZq5100, CaptureFaultsShowUpPerPacket)
{
    Zq5100Bus bus;
    bus.SelectConfiguration();
    bus.SelectInterface(2, 1);
    // Faults queue up and each spoils one packet, in the order given; the fourth packet is an
    // ordinary one.
    bus.device.FaultCapturePackets(CapturePacketFault::ZeroLength);
    bus.device.FaultCapturePackets(CapturePacketFault::Error);
    bus.device.FaultCapturePackets(CapturePacketFault::NotWholeSamples);
    IsoUrb urb(bus.pipes.at(Zq5100CaptureEndpoint), 4, 600, true, 0, true);
    ASSERT_EQ(bus.Run(urb.urb.Get()), STATUS_SUCCESS) << "some packets arrived";
    const auto& t = urb.urb->UrbIsochronousTransfer;
    // The packet with the CRC error reports length 0, just like the empty one, so only its status
    // tells them apart.
    EXPECT_EQ(PacketLengths(urb), (std::vector<uint32_t>{0, 0, 48 * 12 - 1, 48 * 12}));
    EXPECT_EQ(t.IsoPacket[1].Status, USBD_STATUS_CRC);
    EXPECT_EQ(t.ErrorCount, 1u);
}

TEST(SimulatedZq5100, BusFaultsAndRemovalReachTheHost)
{
    Zq5100Bus bus;
    bus.SelectConfiguration();
    bus.SelectInterface(2, 1);
    auto pipe = bus.pipes.at(Zq5100CaptureEndpoint);

    bus.device.RejectStartFrame(Zq5100CaptureEndpoint);
    // The start frame lies ahead of the current one, so the refusal comes from the injected fault
    // and not from a frame already past. The fault is used up here and the next transfer on the
    // endpoint is accepted.
    IsoUrb refused(pipe, 1, 600, true, bus.host.CurrentFrame() + 3);
    EXPECT_EQ(UrbSender(bus.host.DeviceObject()).Send(refused.urb.Get()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(refused.urb->UrbHeader.Status, USBD_STATUS_BAD_START_FRAME);

    bus.device.DelayCompletions(Zq5100CaptureEndpoint, 4);
    IsoUrb late(pipe, 1, 600, true, bus.host.CurrentFrame() + 1);
    UrbSender sender(bus.host.DeviceObject());
    sender.Send(late.urb.Get());
    for (int i = 0; i < 5; ++i)
        bus.clock.Advance(1ms);
    EXPECT_FALSE(sender.Done()) << "reported four frames after its packet";
    bus.clock.Advance(1ms);
    EXPECT_TRUE(sender.Done());

    IsoUrb pending(pipe, 8, 600, true, 0, true);
    sender.Send(pending.urb.Get());
    bus.device.Remove();
    // No time is advanced after the removal: the pending transfer must be completed by Remove
    // itself. Sending the same URB again is then refused as well.
    ASSERT_TRUE(sender.Done());
    EXPECT_EQ(sender.Status(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(bus.Run(pending.urb.Get()), STATUS_DEVICE_NOT_CONNECTED);
}

TEST(SimulatedZq5100, MidiGoesOutOnBulkAndComesBackThroughTheThru)
{
    Zq5100Bus bus({.variant = Zq5100Variant::MidiOnly, .midiThru = true});
    ASSERT_EQ(bus.SelectConfiguration(), STATUS_SUCCESS);
    // Two four-byte USB-MIDI events, a note on and its note off. The first byte of each holds the
    // cable number and the event code, and the MIDI message follows.
    const std::vector<uint8_t> notes{0x09, 0x90, 0x40, 0x7F, 0x08, 0x80, 0x40, 0x00};
    BulkUrb out(bus.pipes.at(Zq5100MidiOutEndpoint), notes, false);
    EXPECT_EQ(bus.Run(out.urb.Get()), STATUS_SUCCESS);
    EXPECT_EQ(bus.device.MidiReceived(), notes);

    BulkUrb in(bus.pipes.at(Zq5100MidiInEndpoint), std::vector<uint8_t>(64), true);
    ASSERT_EQ(bus.Run(in.urb.Get()), STATUS_SUCCESS);
    in.buffer.resize(in.urb->UrbBulkOrInterruptTransfer.TransferBufferLength);
    EXPECT_EQ(in.buffer, notes);

    // Input from the device's MIDI IN socket arrives 64 bytes (16 packets) at a time.
    bus.device.SendMidi(std::vector<uint8_t>(80, 0x0F));
    // 80 bytes need two transfers: a full 64-byte packet, then a short one with the remaining 16
    // that completes the second read.
    BulkUrb first(bus.pipes.at(Zq5100MidiInEndpoint), std::vector<uint8_t>(64), true);
    BulkUrb second(bus.pipes.at(Zq5100MidiInEndpoint), std::vector<uint8_t>(64), true);
    ASSERT_EQ(bus.Run(first.urb.Get()), STATUS_SUCCESS);
    ASSERT_EQ(bus.Run(second.urb.Get()), STATUS_SUCCESS);
    EXPECT_EQ(first.urb->UrbBulkOrInterruptTransfer.TransferBufferLength, 64u);
    EXPECT_EQ(second.urb->UrbBulkOrInterruptTransfer.TransferBufferLength, 16u);
}

// A device that keeps no records (as the driver service runs it for every program that comes and
// goes) answers and carries MIDI as one that does, and holds nothing more however many requests
// and notes it has seen.
TEST(SimulatedZq5100, ADeviceThatKeepsNoRecordsAnswersAlikeAndHoldsNothingOfWhatItSaw)
{
    constexpr int Rounds = 50;
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "keeping records" : "keeping none");
        Zq5100Bus bus({.mode = AudioMode::Loopback, .midiThru = true, .keepRecords = keep});
        ASSERT_EQ(bus.SelectConfiguration(), STATUS_SUCCESS);
        ASSERT_EQ(bus.SelectInterface(1, 1), STATUS_SUCCESS);
        // The select calls above are logged too, so the later total is measured from here. The
        // value is zero when no records are kept.
        const size_t setUp = bus.device.ControlLog().size();
        const std::vector<uint8_t> notes{0x09, 0x90, 0x40, 0x7F};
        for (int r = 0; r < Rounds; ++r) {
            ASSERT_EQ(bus.GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 18), bus.device.Descriptors().device);
            // The rate alternates, so each request changes the device. The last round, 49, is odd
            // and leaves 44100.
            ASSERT_EQ(bus.SetEndpointRate(Zq5100RenderEndpoint, r % 2 ? 44100 : 48000), STATUS_SUCCESS);
            BulkUrb out(bus.pipes.at(Zq5100MidiOutEndpoint), notes, false);
            ASSERT_EQ(bus.Run(out.urb.Get()), STATUS_SUCCESS);
            BulkUrb in(bus.pipes.at(Zq5100MidiInEndpoint), std::vector<uint8_t>(64), true);
            ASSERT_EQ(bus.Run(in.urb.Get()), STATUS_SUCCESS);
            in.buffer.resize(in.urb->UrbBulkOrInterruptTransfer.TransferBufferLength);
            ASSERT_EQ(in.buffer, notes) << "round " << r << ": the thru carries the notes";
        }
        EXPECT_EQ(bus.device.SampleRate(), 44100u);
        EXPECT_EQ(setUp == 0, !keep);
        // Each round makes two control requests, the descriptor read and the rate change; the MIDI
        // transfers use bulk endpoints and add none. Fifty rounds give setUp + 100 entries and 200
        // MIDI bytes.
        EXPECT_EQ(bus.device.ControlLog().size(), keep ? setUp + 2 * Rounds : 0u);
        EXPECT_EQ(bus.device.MidiReceived().size(), keep ? notes.size() * Rounds : 0u);
    }
}

TEST(DeviceSampleClock, CountsWholeSamplesWithAnExactLongRunAverage)
{
    struct Case {
        uint32_t rate;
        int32_t ppm;
        uint32_t intervals;
        uint64_t perSecond;
        uint32_t first;
    };
    // Totals are rounded down: 100 ppm on 44100 is 4.41 samples, of which 4 show in the first
    // second. At -999999 ppm a second holds 0.048 of a sample, so none comes out.
    for (Case c : {Case{44100, 0, 1000, 44100, 44}, Case{48000, 0, 8000, 48000, 6}, Case{44100, 100, 1000, 44104, 44},
                   Case{48000, -999999, 1000, 0, 0}}) {
        DeviceSampleClock clock(c.rate, c.ppm, c.intervals);
        uint64_t total = 0;
        uint32_t first = clock.Next();
        total += first;
        for (uint32_t i = 1; i < c.intervals; ++i)
            total += clock.Next();
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(total, c.perSecond) << c.rate << " " << c.ppm;
    }
}

// Intervals let go by (a sleeping bus's frames) leave the clock where counting them would.
TEST(DeviceSampleClock, SkippedIntervalsLeaveItWhereCountingThemWould)
{
    struct Case {
        uint32_t rate;
        int32_t ppm;
        uint32_t intervals;
    };
    for (Case c : {Case{44100, 0, 1000}, Case{44100, 37, 8000}, Case{48000, -250, 1000}, Case{192000, 999, 8000}}) {
        for (uint64_t skipped : {0ull, 1ull, 9ull, 1001ull, 123457ull}) {
            DeviceSampleClock counted(c.rate, c.ppm, c.intervals), skipping(c.rate, c.ppm, c.intervals);
            for (uint64_t i = 0; i < skipped; ++i)
                counted.Next();
            skipping.Skip(skipped);
            // Comparing interval by interval over two seconds also checks the fraction carried
            // over, which an equal total alone could hide.
            for (uint32_t i = 0; i < 2 * c.intervals; ++i)
                ASSERT_EQ(skipping.Next(), counted.Next()) << c.rate << " " << c.ppm << " after " << skipped << " at " << i;
        }
    }
}

// A drift set while the bus sleeps restarts the device's count where it was set: the capture
// packets that follow are those of a bus that never slept.
TEST(SimulatedZq5100, ADriftSetWhileTheBusSleepsCountsFromWhereItWasSet)
{
    const auto run = [](bool keepBusAwake) {
        Zq5100Bus bus;
        bus.SelectConfiguration();
        bus.SelectInterface(2, 1);
        bus.SetEndpointRate(Zq5100CaptureEndpoint, 44100);
        // A control request the device answers only much later keeps the bus polling.
        UrbSender awake(bus.host.DeviceObject());
        // Declared outside the condition because the pending request uses this URB until it is
        // cancelled at the end of the run.
        UrbBuffer request(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
        if (keepBusAwake) {
            // A million frames is 1000 seconds, far longer than the run, so the request stays
            // pending throughout.
            bus.device.DelayControl(ControlMatch{.request = 0x77}, 1'000'000);
            UsbBuildVendorRequest(request.Get(), URB_FUNCTION_VENDOR_DEVICE, request.Size(), 0, 0, 0x77, 0, 0, nullptr,
                                  nullptr, 0, nullptr);
            EXPECT_EQ(awake.Send(request.Get()), STATUS_PENDING);
        }
        // Confirms the premise of the comparison: one run really sleeps and the other does not.
        EXPECT_EQ(bus.host.Sleeping(), !keepBusAwake);
        bus.clock.Advance(7ms);
        bus.device.SetDriftPpm(300);
        // Not a whole number of milliseconds, so the capture is queued partway through a frame.
        bus.clock.Advance(5300us);
        IsoUrb urb(bus.pipes.at(Zq5100CaptureEndpoint), 40, 600, true, 0, true);
        EXPECT_EQ(bus.Run(urb.urb.Get()), STATUS_SUCCESS);
        if (keepBusAwake)
            awake.Cancel();
        return PacketLengths(urb);
    };
    const std::vector<uint32_t> asleep = run(false);
    EXPECT_EQ(asleep, run(true));
    // Drift makes it 44.1132 samples per packet. Over 40 packets the fractions add up to about
    // 4.5, so at least four packets carry 45.
    EXPECT_GE(std::count(asleep.begin(), asleep.end(), 45u * 12), 4) << "44.1 samples per ms and a little: a 45 every 10 or so";
}

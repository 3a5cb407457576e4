/*
 * Drives the simulated host controller from both ends: the tests send URBs and IRPs to its device
 * object from above, while a scripted device below answers them and records what reaches it. The
 * fixture attaches that device, selects its configuration and setting 1 of interface 1, and keeps
 * the pipe handles by endpoint address. A test then builds URBs on those handles, steps a virtual
 * clock frame by frame, and compares the URB, the IRP status and the device's records. Order
 * matters: handles exist only after the selection, and a pending transfer needs the clock to
 * advance, or something such as a cancel, abort or unplug, before it is done.
 */
#include "Platform/Usb/SimulatedHostController.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Clock/Clock.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Usb/DescriptorBuilder.h"
#include "Platform/Usb/Tests/UrbSender.h"
#include "Platform/Usb/UsbdLib.h"

using namespace std::chrono_literals;
using Platform::VirtualClockScope;
using UsbTest::BulkUrb;
using UsbTest::IsoUrb;
using UsbTest::UrbBuffer;
using UsbTest::UrbSender;

namespace {

// Bit 7 of an endpoint address is the direction: 0x81, 0x83 and 0x85 are IN, 0x02 and 0x04 are
// OUT. The low bits are the endpoint number.
constexpr uint8_t BulkOutEp = 0x02, BulkInEp = 0x81, InterruptIn = 0x83, IsoOutEp = 0x04, IsoInEp = 0x85;

// A device with bulk and interrupt endpoints on interface 0 and two
// isochronous endpoints on interface 1, setting 1. It records what the bus
// does to it and answers as a test scripts it.
class ScriptedFunction : public Usb::UsbFunction {
public:
    // One isochronous packet as the device met it. For an IN packet, size is the room offered, not
    // the bytes returned: 192 is recorded even though IsoIn answers with 10. The defaulted
    // comparison lets a test check a whole vector, order included.
    struct Packet {
        uint8_t endpoint;
        uint32_t frame;
        uint32_t microframe;
        size_t size;
        bool operator==(const Packet&) const = default;
    };

    explicit ScriptedFunction(Usb::UsbSpeed speed = Usb::UsbSpeed::Full) : speed_(speed)
    {
        Usb::ConfigurationBuilder c(1);
        c.Interface(0, 0, 0xFF, 0, 0);
        c.Endpoint(BulkOutEp, USB_ENDPOINT_TYPE_BULK, 64, 0);
        c.Endpoint(BulkInEp, USB_ENDPOINT_TYPE_BULK, 64, 0);
        c.Endpoint(InterruptIn, USB_ENDPOINT_TYPE_INTERRUPT, 8, 4);
        // Setting 0 has no endpoints, so selecting it closes the isochronous pipes; they exist
        // only under setting 1.
        c.Interface(1, 0, 0xFF, 0, 0);
        c.Interface(1, 1, 0xFF, 0, 0);
        c.Endpoint(IsoOutEp, USB_ENDPOINT_TYPE_ISOCHRONOUS, 200, 1);
        c.Endpoint(IsoInEp, USB_ENDPOINT_TYPE_ISOCHRONOUS, 200, 1);
        configuration = c.Build();
    }

    Usb::UsbSpeed Speed() const override { return speed_; }
    // The setup is recorded before a reply is chosen, so scripted answers show up in setups too.
    // Scripted replies go out first in, first out, to whichever control request comes next, so a
    // test must queue one right before the request it is meant for.
    Usb::ControlResponse Control(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data) override
    {
        std::lock_guard lock(mutex);
        setups.push_back(setup);
        if (!controlReplies.empty()) {
            auto reply = controlReplies.front();
            controlReplies.pop_front();
            return reply;
        }
        // Bit 7 of bmRequestType means device to host. The answer is at most five bytes: a request
        // for 18 reports 5, one for 4 reports 4, which lets a test tell the returned length from
        // the requested one.
        if (setup.bRequest == USB_REQUEST_GET_DESCRIPTOR && (setup.bmRequestType & 0x80)) {
            std::fill(data.begin(), data.end(), 0xAB);
            return {USBD_STATUS_SUCCESS, static_cast<uint32_t>(std::min<size_t>(data.size(), 5))};
        }
        return {};
    }
    // The lock covers the record only. std::mutex is not recursive, so it must be free before
    // Unplug, in case the bus calls back into this device from there.
    void StartOfFrame(uint32_t frame) override
    {
        {
            std::lock_guard lock(mutex);
            frames.push_back(frame);
        }
        if (unplugAtFrame != 0 && frame == unplugAtFrame && Port() != nullptr)
            Port()->Unplug(); // from inside the bus's own frame work
    }
    // Data for the host on the bulk IN endpoint, as a device that has some tells the bus.
    void Give(std::vector<uint8_t> data)
    {
        {
            // The bytes go in before the wake, so the poll that follows finds them, and the lock
            // is released first because the bus may poll this device. With no port yet, the data
            // simply waits.
            std::lock_guard lock(mutex);
            bulkData.insert(bulkData.end(), data.begin(), data.end());
        }
        if (Port() != nullptr)
            Port()->Wake();
    }
    Usb::PacketResponse IsoIn(uint8_t endpoint, uint32_t frame, uint32_t microframe, std::span<uint8_t> buffer) override
    {
        std::lock_guard lock(mutex);
        packets.push_back({endpoint, frame, microframe, buffer.size()});
        // The bytes carry the low eight bits of the frame number, so a test can tell which frame
        // filled which part of the buffer: frame 0x1002 writes 0x02.
        uint32_t n = std::min<uint32_t>(10, static_cast<uint32_t>(buffer.size()));
        std::fill_n(buffer.begin(), n, static_cast<uint8_t>(frame));
        return {false, n, USBD_STATUS_SUCCESS};
    }
    USBD_STATUS IsoOut(uint8_t endpoint, uint32_t frame, uint32_t microframe, std::span<const uint8_t> data) override
    {
        std::lock_guard lock(mutex);
        packets.push_back({endpoint, frame, microframe, data.size()});
        return USBD_STATUS_SUCCESS;
    }
    // Serves the bulk and the interrupt IN endpoint from the same bulkData, so whichever is polled
    // first takes the bytes. A response of {true} is a NAK.
    Usb::PacketResponse BulkIn(uint8_t endpoint, std::span<uint8_t> buffer) override
    {
        std::unique_lock lock(mutex);
        if (bulkData.empty()) {
            // Released before the hook runs, because a hook may call Give, which locks the same
            // mutex.
            lock.unlock();
            if (onInNak)
                onInNak(endpoint);
            return {true};
        }
        // What does not fit stays for the next poll: with 100 bytes queued and room for 64, 64 go
        // now and 36 remain.
        size_t n = std::min(bulkData.size(), buffer.size());
        std::copy_n(bulkData.begin(), n, buffer.begin());
        bulkData.erase(bulkData.begin(), bulkData.begin() + static_cast<ptrdiff_t>(n));
        return {false, static_cast<uint32_t>(n), USBD_STATUS_SUCCESS};
    }
    Usb::PacketResponse BulkOut(uint8_t, std::span<const uint8_t> data) override
    {
        std::lock_guard lock(mutex);
        // NAKs are used up before the stall flag is looked at, and only data the device really
        // takes reaches received. A NAKed write therefore appears there once, however often it was
        // offered.
        if (bulkOutNaks > 0) {
            --bulkOutNaks;
            return {true};
        }
        if (stallBulkOut)
            return {false, 0, USBD_STATUS_STALL_PID};
        received.insert(received.end(), data.begin(), data.end());
        return {false, static_cast<uint32_t>(data.size()), USBD_STATUS_SUCCESS};
    }
    uint32_t CompletionDelayFrames(uint8_t) override { return completionDelay; }
    // The exchange clears the flag as it is read, so one set flag refuses one start frame and the
    // next query passes.
    bool TakeBadStartFrame(uint8_t) override { return std::exchange(badStartFrame, false); }

    std::vector<uint8_t> configuration;
    std::mutex mutex;
    // Counts from the attach: the requests made by enumeration and by the fixture's selections
    // come first unless a test clears the list.
    std::vector<USB_DEFAULT_PIPE_SETUP_PACKET> setups;
    std::deque<Usb::ControlResponse> controlReplies;
    std::vector<Packet> packets;
    std::vector<uint32_t> frames; // every StartOfFrame, in order
    std::vector<uint8_t> bulkData;
    std::vector<uint8_t> received;
    // How many more offers of OUT data to NAK; each offer takes one off, and at zero the data is
    // accepted or stalled.
    int bulkOutNaks = 0;
    bool stallBulkOut = false;
    uint32_t completionDelay = 0;
    bool badStartFrame = false;
    // Zero means never, so frame 0 cannot be chosen as the frame to leave in.
    uint32_t unplugAtFrame = 0;
    // Called (from inside the bus's frame work) as the device NAKs a poll of an IN endpoint.
    std::function<void(uint8_t endpoint)> onInNak;

private:
    Usb::UsbSpeed speed_;
};

// Packs each setup into one number, request type in the high byte and request in the low one: 0x80
// and 0x06 become 0x8006. Sequences of requests can then be compared as plain lists.
std::vector<uint16_t> Requests(const std::vector<USB_DEFAULT_PIPE_SETUP_PACKET>& setups)
{
    std::vector<uint16_t> out;
    for (const auto& s : setups)
        out.push_back(static_cast<uint16_t>(s.bmRequestType << 8 | s.bRequest));
    return out;
}

// Each test starts with a configured device and handles for all five endpoints: three from
// interface 0 and two from setting 1 of interface 1.
class HostTest : public ::testing::Test {
protected:
    explicit HostTest(Usb::UsbSpeed speed = Usb::UsbSpeed::Full) : device(speed) {}

    void SetUp() override
    {
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs on
        // a device that is only half set up.
        ASSERT_TRUE(host.Attach(device));
        UsbTest::Configuration configuration;
        configuration.Build(Descriptor());
        UrbSender sender(host.DeviceObject());
        ASSERT_EQ(sender.Send(configuration.urb), STATUS_SUCCESS);
        // Kept because every later select-interface request must name the configuration it belongs
        // to; a handle the host did not give out is refused.
        configurationHandle = configuration.urb->UrbSelectConfiguration.ConfigurationHandle;
        // Interface 0 alone is read here, since interface 1 starts in setting 0, which has no
        // pipes. The SelectInterface call below adds the isochronous ones.
        for (ULONG i = 0; i < configuration.Interface(0)->NumberOfPipes; ++i)
            pipes[configuration.Interface(0)->Pipes[i].EndpointAddress] = configuration.Interface(0)->Pipes[i];
        ASSERT_EQ(SelectInterface(1, 1), STATUS_SUCCESS);
    }

    PUSB_CONFIGURATION_DESCRIPTOR Descriptor()
    {
        return reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(device.configuration.data());
    }

    // Here endpoints is the number of pipe entries the URB has room for, not what the setting
    // contains; passing 1 for a setting with two pipes provokes the buffer-too-small refusal. The
    // URB status is kept in lastUsbdStatus, as the URB itself is gone on return.
    NTSTATUS SelectInterface(UCHAR number, UCHAR alternate, USHORT endpoints = 2)
    {
        UrbBuffer urb(GET_SELECT_INTERFACE_REQUEST_SIZE(endpoints));
        UsbBuildSelectInterfaceRequest(urb.Get(), urb.Size(), configurationHandle, number, alternate);
        UrbSender sender(host.DeviceObject());
        NTSTATUS status = sender.Send(urb.Get());
        lastUsbdStatus = urb->UrbHeader.Status;
        auto& info = urb->UrbSelectInterface.Interface;
        // Handles are copied only after a success, and nothing is removed: after a switch to
        // setting 0 the map still holds the closed isochronous handles.
        for (ULONG i = 0; NT_SUCCESS(status) && i < info.NumberOfPipes; ++i)
            pipes[info.Pipes[i].EndpointAddress] = info.Pipes[i];
        return status;
    }

    // Uses at(), which throws for an endpoint that was never recorded, where operator[] would
    // quietly add an empty handle.
    USBD_PIPE_HANDLE Pipe(uint8_t address) { return pipes.at(address).PipeHandle; }

    // From any point within a frame, n steps cross n frame ends. A transfer whose last packet runs
    // k frames after the current one is therefore over after k + 1 steps.
    void AdvanceFrames(int n)
    {
        for (int i = 0; i < n; ++i)
            clock.Advance(1ms);
    }

    // Members are built in this order and destroyed in reverse. The virtual clock has to be in
    // place before the host, whose frames follow it, and the host must go before the device, to
    // which it holds a bare pointer.
    VirtualClockScope clock;
    ScriptedFunction device;
    Usb::SimulatedHostController host;
    USBD_CONFIGURATION_HANDLE configurationHandle = nullptr;
    std::map<uint8_t, USBD_PIPE_INFORMATION> pipes;
    USBD_STATUS lastUsbdStatus = 0;
};

// The same device and descriptors with only the reported speed changed, so an interval of 1 now
// means every microframe.
class HighSpeedHostTest : public HostTest {
protected:
    HighSpeedHostTest() : HostTest(Usb::UsbSpeed::High) {}
};

} // namespace

TEST_F(HostTest, EnumerationAndSelectionReachTheDeviceAndDescribeThePipes)
{
    // Enumeration, SET_CONFIGURATION(1), SET_INTERFACE(1, 1).
    EXPECT_EQ(Requests(device.setups), (std::vector<uint16_t>{0x0005, 0x8006, 0x0009, 0x010B}));
    // Index 2 is SET_CONFIGURATION, whose wValue is the configuration number. Index 3 is
    // SET_INTERFACE, which carries the alternate setting in wValue and the interface in wIndex.
    EXPECT_EQ(device.setups[2].wValue, 1);
    EXPECT_EQ(device.setups[3].wValue, 1);
    EXPECT_EQ(device.setups[3].wIndex, 1);

    struct Expected {
        uint8_t address;
        USBD_PIPE_TYPE type;
        USHORT maxPacket;
        UCHAR interval;
    };
    for (Expected e : {Expected{BulkOutEp, UsbdPipeTypeBulk, 64, 0}, Expected{BulkInEp, UsbdPipeTypeBulk, 64, 0},
                       Expected{InterruptIn, UsbdPipeTypeInterrupt, 8, 4},
                       Expected{IsoOutEp, UsbdPipeTypeIsochronous, 200, 1}, Expected{IsoInEp, UsbdPipeTypeIsochronous, 200, 1}}) {
        // Stops the test before the lookups below, since operator[] would add an empty entry for a
        // missing endpoint.
        ASSERT_TRUE(pipes.count(e.address)) << int(e.address);
        EXPECT_EQ(pipes[e.address].PipeType, e.type);
        EXPECT_EQ(pipes[e.address].MaximumPacketSize, e.maxPacket);
        EXPECT_EQ(pipes[e.address].Interval, e.interval);
        EXPECT_NE(pipes[e.address].PipeHandle, nullptr);
    }
}

TEST_F(HostTest, InterfaceSelectionChecksItsRequestAndReplacesThePipes)
{
    USBD_PIPE_HANDLE oldIso = Pipe(IsoInEp);
    struct Case {
        UCHAR number, alternate;
        USHORT room;
        bool stall;
        NTSTATUS status;
        USBD_STATUS usbd;
    };
    // In turn: a setting that does not exist, a URB with room for one pipe where the setting has
    // two, a device that stalls the request, and a valid change. The valid one is last because the
    // checks after the loop need setting 0 in force.
    const Case cases[] = {
        {1, 7, 2, false, STATUS_INVALID_PARAMETER, USBD_STATUS_INTERFACE_NOT_FOUND},
        {1, 1, 1, false, STATUS_INVALID_PARAMETER, USBD_STATUS_BUFFER_TOO_SMALL},
        {1, 1, 2, true, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID},
        {1, 0, 0, false, STATUS_SUCCESS, USBD_STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        // Queued only for the case that expects it, as the next control request to reach the
        // device takes the reply, whatever it is.
        if (c.stall)
            device.controlReplies.push_back({USBD_STATUS_STALL_PID});
        EXPECT_EQ(SelectInterface(c.number, c.alternate, c.room), c.status) << int(c.alternate) << " " << c.room;
        EXPECT_EQ(lastUsbdStatus, c.usbd);
    }
    // Setting 0 closed the isochronous pipes: their handles are refused now.
    IsoUrb stale(oldIso, 1, 100, true, 0, true);
    UrbSender sender(host.DeviceObject());
    EXPECT_EQ(sender.Send(stale.urb.Get()), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(stale.urb->UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);

    // Interface 1, setting 1 and the room for two pipes are all valid, which leaves the made-up
    // handle as the one reason to refuse.
    UrbBuffer urb(GET_SELECT_INTERFACE_REQUEST_SIZE(2));
    UsbBuildSelectInterfaceRequest(urb.Get(), urb.Size(), reinterpret_cast<void*>(0x1234), 1, 1);
    EXPECT_EQ(sender.Send(urb.Get()), STATUS_INVALID_PARAMETER) << "a configuration handle not handed out";
}

TEST_F(HostTest, IsochronousPacketsRunOnTheirFramesAndCompleteAtDispatchLevel)
{
    const ULONG now = host.CurrentFrame();
    // Two ways to place a transfer: the OUT one names its first frame, the IN one asks for the
    // earliest possible. Both should land on the same two frames, now + 1 and now + 2.
    IsoUrb out(Pipe(IsoOutEp), 2, 96, false, now + 1);
    IsoUrb in(Pipe(IsoInEp), 2, 192, true, 0, true);
    UrbSender outSender(host.DeviceObject()), inSender(host.DeviceObject());
    EXPECT_EQ(outSender.Send(out.urb.Get()), STATUS_PENDING);
    EXPECT_EQ(inSender.Send(in.urb.Get()), STATUS_PENDING);
    EXPECT_EQ(in.urb->UrbIsochronousTransfer.StartFrame, now + 1) << "as soon as possible: the next frame";

    // Two steps bring the bus into frame now + 2, where the second packets run. The third step
    // ends that frame, and only then are the transfers reported.
    AdvanceFrames(2);
    EXPECT_FALSE(outSender.Done()) << "the last frame is still under way";
    AdvanceFrames(1);
    ASSERT_TRUE(outSender.Done() && inSender.Done());
    EXPECT_EQ(outSender.Status(), STATUS_SUCCESS);
    EXPECT_EQ(inSender.CompletionIrql(), DISPATCH_LEVEL);
    // Packets are ordered by frame and, within a frame, by submission: the OUT transfer was sent
    // first, so it leads in both frames.
    EXPECT_EQ(device.packets, (std::vector<ScriptedFunction::Packet>{{IsoOutEp, now + 1, 0, 96}, {IsoInEp, now + 1, 0, 192},
                                                                     {IsoOutEp, now + 2, 0, 96}, {IsoInEp, now + 2, 0, 192}}));
    const auto& t = in.urb->UrbIsochronousTransfer;
    // Two packets of 10 bytes make 20, although each had room for 192. The data is not packed
    // together: the second packet still begins at its own offset, byte 192.
    EXPECT_EQ(t.TransferBufferLength, 20u);
    EXPECT_EQ(t.IsoPacket[1].Length, 10u);
    EXPECT_EQ(t.IsoPacket[1].Status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(in.buffer[192], static_cast<uint8_t>(now + 2));

    // The next as-soon-as-possible transfer follows on without a gap.
    IsoUrb next(Pipe(IsoInEp), 1, 192, true, 0, true);
    // Sent in the same frame as the one before it on the same pipe, so it queues behind: one takes
    // the next frame, the other the frame after that.
    IsoUrb late(Pipe(IsoInEp), 1, 192, true, 0, true);
    EXPECT_EQ(inSender.Send(next.urb.Get()), STATUS_PENDING);
    EXPECT_EQ(outSender.Send(late.urb.Get()), STATUS_PENDING);
    EXPECT_EQ(next.urb->UrbIsochronousTransfer.StartFrame, host.CurrentFrame() + 1);
    EXPECT_EQ(late.urb->UrbIsochronousTransfer.StartFrame, host.CurrentFrame() + 2);
    AdvanceFrames(3);
    EXPECT_TRUE(inSender.Done() && outSender.Done());
}

TEST_F(HostTest, StartFramesOutsideTheSchedulingWindowAreRefusedAtSubmission)
{
    struct Case {
        LONG offset;
        bool accepted;
    };
    // The accepted window is 1 to 1023 frames ahead. The frame under way (0) is already too late,
    // and 1024 is the first one too far, so both edges are tested from either side.
    for (Case c : {Case{-100, false}, Case{-1, false}, Case{0, false}, Case{1, true}, Case{1023, true},
                   Case{1024, false}}) {
        // The signed offset becomes unsigned in the sum and wraps, which still gives the right
        // frame for -100.
        IsoUrb urb(Pipe(IsoOutEp), 1, 96, false, host.CurrentFrame() + c.offset);
        UrbSender sender(host.DeviceObject());
        NTSTATUS status = sender.Send(urb.urb.Get());
        if (c.accepted) {
            EXPECT_EQ(status, STATUS_PENDING) << c.offset;
            // Cancelled at once, since the one 1023 frames ahead would otherwise stay queued and
            // upset the count of pending requests at the end.
            EXPECT_TRUE(sender.Cancel());
        } else {
            EXPECT_EQ(status, STATUS_UNSUCCESSFUL) << c.offset;
            EXPECT_EQ(urb.urb->UrbHeader.Status, USBD_STATUS_BAD_START_FRAME);
        }
        EXPECT_TRUE(sender.Done());
    }
    device.badStartFrame = true;
    // Five frames ahead lies well inside the window, so this refusal can come only from the
    // device's badStartFrame flag.
    IsoUrb refused(Pipe(IsoOutEp), 1, 96, false, host.CurrentFrame() + 5);
    UrbSender sender(host.DeviceObject());
    EXPECT_EQ(sender.Send(refused.urb.Get()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(refused.urb->UrbHeader.Status, USBD_STATUS_BAD_START_FRAME);
    EXPECT_EQ(host.PendingRequests(), 0u);
}

TEST_F(HostTest, MalformedIsochronousRequestsAreRefused)
{
    struct Case {
        const char* what;
        void (*spoil)(_URB_ISOCH_TRANSFER&);
    };
    // Each entry spoils one field of an otherwise valid transfer of two 96-byte packets. The
    // length of the last packet follows from the buffer length, so 500 makes the second one 500 -
    // 96 = 404 bytes, above the endpoint's maximum of 200.
    const Case cases[] = {
        {"no packets", [](_URB_ISOCH_TRANSFER& t) { t.NumberOfPackets = 0; }},
        {"packet beyond the buffer", [](_URB_ISOCH_TRANSFER& t) { t.IsoPacket[1].Offset = 1000; }},
        {"packet above the maximum", [](_URB_ISOCH_TRANSFER& t) { t.TransferBufferLength = 500; }},
        {"no buffer", [](_URB_ISOCH_TRANSFER& t) { t.TransferBuffer = nullptr; }},
        {"more packets than the URB holds", [](_URB_ISOCH_TRANSFER& t) { t.NumberOfPackets = 3; }},
    };
    for (const Case& c : cases) {
        IsoUrb urb(Pipe(IsoOutEp), 2, 96, false, 0, true);
        c.spoil(urb.urb->UrbIsochronousTransfer);
        UrbSender sender(host.DeviceObject());
        EXPECT_EQ(sender.Send(urb.urb.Get()), STATUS_INVALID_PARAMETER) << c.what;
        EXPECT_EQ(urb.urb->UrbHeader.Status, USBD_STATUS_INVALID_PARAMETER) << c.what;
    }
}

TEST_F(HighSpeedHostTest, HighSpeedMovesEightPacketsPerFrameOneEachMicroframe)
{
    const ULONG start = host.CurrentFrame() + 1;
    // Sixteen packets at eight per frame fill exactly two frames. Packet 9, for example, runs in
    // frame start + 1, microframe 1.
    IsoUrb in(Pipe(IsoInEp), 16, 100, true, start);
    UrbSender sender(host.DeviceObject());
    EXPECT_EQ(sender.Send(in.urb.Get()), STATUS_PENDING);
    AdvanceFrames(3);
    ASSERT_TRUE(sender.Done());
    ASSERT_EQ(device.packets.size(), 16u);
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(device.packets[i], (ScriptedFunction::Packet{IsoInEp, start + i / 8, i % 8, 100})) << i;

    // Twelve packets would be a frame and a half.
    IsoUrb ragged(Pipe(IsoInEp), 12, 100, true, 0, true);
    EXPECT_EQ(sender.Send(ragged.urb.Get()), STATUS_INVALID_PARAMETER) << "whole frames of packets only";
}

TEST_F(HostTest, LateCompletionsArriveFramesAfterTheirLastPacket)
{
    device.completionDelay = 3;
    IsoUrb out(Pipe(IsoOutEp), 1, 96, false, host.CurrentFrame() + 1);
    UrbSender sender(host.DeviceObject());
    ASSERT_EQ(sender.Send(out.urb.Get()), STATUS_PENDING);
    // The packet runs one frame ahead, so without a delay two steps would complete it. The delay
    // of 3 moves that to the fifth step, and four are still too few.
    AdvanceFrames(4);
    EXPECT_FALSE(sender.Done());
    AdvanceFrames(1);
    EXPECT_TRUE(sender.Done());
}

TEST_F(HostTest, BulkReadsWaitForDataAndEndByCancelOrAbort)
{
    BulkUrb read(Pipe(BulkInEp), std::vector<uint8_t>(64), true);
    UrbSender reader(host.DeviceObject());
    EXPECT_EQ(reader.Send(read.urb.Get()), STATUS_PENDING);
    AdvanceFrames(5);
    EXPECT_FALSE(reader.Done()) << "the device NAKs while it has nothing";
    device.Give({1, 2, 3, 4, 5, 6, 7, 8});
    // One step is enough for the waiting read to be polled and reported. Eight bytes in a 64-byte
    // buffer end the transfer: a short packet closes it, and the URB's length is set to what
    // arrived.
    AdvanceFrames(1);
    ASSERT_TRUE(reader.Done());
    EXPECT_EQ(reader.Status(), STATUS_SUCCESS);
    EXPECT_EQ(read.urb->UrbBulkOrInterruptTransfer.TransferBufferLength, 8u);
    EXPECT_EQ(read.buffer[7], 8);

    BulkUrb cancelled(Pipe(BulkInEp), std::vector<uint8_t>(64), true);
    EXPECT_EQ(reader.Send(cancelled.urb.Get()), STATUS_PENDING);
    // The clock is not stepped here: a cancelled read completes without waiting for a frame.
    EXPECT_TRUE(reader.Cancel());
    EXPECT_EQ(reader.Status(), STATUS_CANCELLED);
    EXPECT_EQ(cancelled.urb->UrbHeader.Status, USBD_STATUS_CANCELED);

    // Two reads on different pipes, so that the abort can be seen to end one and leave the other
    // pending.
    BulkUrb a(Pipe(BulkInEp), std::vector<uint8_t>(64), true), b(Pipe(InterruptIn), std::vector<uint8_t>(8), true);
    UrbSender first(host.DeviceObject()), second(host.DeviceObject()), abort(host.DeviceObject());
    first.Send(a.urb.Get());
    second.Send(b.urb.Get());
    UrbBuffer abortUrb(sizeof(_URB_PIPE_REQUEST));
    UsbBuildPipeRequest(abortUrb.Get(), URB_FUNCTION_ABORT_PIPE, Pipe(BulkInEp));
    EXPECT_EQ(abort.Send(abortUrb.Get()), STATUS_SUCCESS);
    EXPECT_EQ(first.Status(), STATUS_CANCELLED);
    EXPECT_FALSE(second.Done()) << "only the aborted pipe's transfers end";
    // The surviving read is cancelled before its URB and buffer go out of scope.
    EXPECT_TRUE(second.Cancel());
}

// The frame timer runs only while the bus has work. Reads that the device NAKs leave it
// asleep; data the device has (its wake) and a new request start it again from the frame
// under way, and the transfer ends when it would have on a bus that never slept. The device
// sees every frame once, in order, slept through or not.
TEST_F(HostTest, AnIdleBusSleepsAndWakesForDataOrARequestOnTime)
{
    AdvanceFrames(1);
    EXPECT_TRUE(host.Sleeping()) << "nothing pending";

    BulkUrb read(Pipe(BulkInEp), std::vector<uint8_t>(64), true);
    BulkUrb report(Pipe(InterruptIn), std::vector<uint8_t>(8), true);
    UrbSender reader(host.DeviceObject()), reportReader(host.DeviceObject());
    EXPECT_EQ(reader.Send(read.urb.Get()), STATUS_PENDING);
    EXPECT_FALSE(host.Sleeping()) << "a request wakes the bus";
    AdvanceFrames(1);
    EXPECT_TRUE(host.Sleeping()) << "the read was polled once and NAKed";
    EXPECT_EQ(reportReader.Send(report.urb.Get()), STATUS_PENDING);
    // Four steps span one whole polling interval, so the interrupt pipe is polled at least once
    // wherever its turn falls.
    AdvanceFrames(4);
    EXPECT_TRUE(host.Sleeping()) << "the interrupt pipe (every 4 frames) was polled and NAKed";
    // A long sleep, so that the wake below has many frames to make up for.
    AdvanceFrames(40);
    EXPECT_FALSE(reader.Done());

    // Data in the middle of a frame: taken in that frame's work, reported at its end.
    clock.Advance(300us);
    device.Give({7, 8, 9});
    EXPECT_FALSE(host.Sleeping());
    // Earlier steps were whole frames, so 300 + 699 = 999 us stops one microsecond short of the
    // frame's end. The read must still be pending here and done one microsecond later.
    clock.Advance(699us);
    EXPECT_FALSE(reader.Done());
    clock.Advance(1us);
    ASSERT_TRUE(reader.Done());
    EXPECT_EQ(read.urb->UrbBulkOrInterruptTransfer.TransferBufferLength, 3u);
    // The wake made the interrupt pipe's earlier NAK out of date. It has to be polled and NAKed
    // once more, up to four frames later, before the bus may sleep again.
    AdvanceFrames(4);
    EXPECT_TRUE(host.Sleeping()) << "the interrupt read still waits on NAKs (polled again since the wake)";

    // A transfer the device NAKs on the way out keeps the bus polling.
    device.bulkOutNaks = 3;
    UrbSender writer(host.DeviceObject());
    BulkUrb write(Pipe(BulkOutEp), {1, 2, 3, 4}, false);
    // The send itself offers the data and uses up the first of the three NAKs, the next two frames
    // use the others, and the third frame delivers it.
    EXPECT_EQ(writer.Send(write.urb.Get()), STATUS_PENDING);
    AdvanceFrames(2);
    EXPECT_FALSE(host.Sleeping());
    EXPECT_FALSE(writer.Done());
    AdvanceFrames(1);
    EXPECT_TRUE(writer.Done());
    AdvanceFrames(4);
    EXPECT_TRUE(host.Sleeping());

    // With this read gone nothing is pending, so the frames that follow pass without a word to the
    // device.
    EXPECT_TRUE(reportReader.Cancel());
    ASSERT_FALSE(device.frames.empty());
    const uint32_t told = device.frames.back();
    AdvanceFrames(3);
    EXPECT_EQ(device.frames.back(), told) << "a sleeping bus tells the device nothing";

    // A request after the sleep tells the device the frames it missed first.
    UrbSender again(host.DeviceObject());
    BulkUrb another(Pipe(BulkInEp), std::vector<uint8_t>(64), true);
    EXPECT_EQ(again.Send(another.urb.Get()), STATUS_PENDING);
    // Only frames already over are made up for: the last one told is the one before the frame
    // under way.
    EXPECT_EQ(device.frames.back() + 1, host.CurrentFrame());
    device.Give({1});
    AdvanceFrames(1);
    EXPECT_TRUE(again.Done());
    // Checks the whole run since the attach, so a frame told twice or dropped when the bus fell
    // asleep or woke would show up here.
    for (size_t i = 1; i < device.frames.size(); ++i)
        ASSERT_EQ(device.frames[i], device.frames[i - 1] + 1) << "every frame once, in order (at " << i << ")";
}

// The device may get data for one IN pipe while the bus polls another in the same frame: it
// NAKs the second one's poll and wakes the bus, after the first one was polled and NAKed in
// that frame. Every pending read then waits on NAKs, yet the wake came during the frame's
// work: the bus keeps going and the first read gets its data on the next frame.
TEST_F(HostTest, AWakeDuringAFramesWorkKeepsTheBusAwake)
{
    BulkUrb read(Pipe(BulkInEp), std::vector<uint8_t>(64), true);
    BulkUrb report(Pipe(InterruptIn), std::vector<uint8_t>(8), true);
    UrbSender reader(host.DeviceObject()), reportReader(host.DeviceObject());
    ASSERT_EQ(reader.Send(read.urb.Get()), STATUS_PENDING); // polled first in each frame
    AdvanceFrames(2);
    ASSERT_TRUE(host.Sleeping());
    bool given = false;
    // The endpoint is tested first, so a NAK on the bulk pipe does not use up the flag. The
    // exchange makes the hook give data once, although the interrupt pipe may be polled again.
    device.onInNak = [&](uint8_t endpoint) {
        if (endpoint == InterruptIn && !std::exchange(given, true))
            device.Give({4, 5, 6}); // wakes the bus
    };
    ASSERT_EQ(reportReader.Send(report.urb.Get()), STATUS_PENDING);
    // Eight frames are two intervals of the interrupt pipe, enough for one poll. The loop stops
    // right after the frame in which the data was given, so the checks see the bus just then.
    for (int frame = 0; frame < 8 && !given; ++frame)
        AdvanceFrames(1);
    // The hook refers to a local variable and has done its work, so it is removed before more
    // frames run.
    device.onInNak = nullptr;
    EXPECT_TRUE(given) << "the interrupt pipe was polled";
    EXPECT_FALSE(host.Sleeping()) << "the wake came during the frame's work";
    AdvanceFrames(1);
    EXPECT_TRUE(reader.Done());
    // If the data did not come, the read is cancelled so that it does not stay queued with a
    // buffer about to go out of scope.
    if (reader.Done())
        EXPECT_EQ(read.urb->UrbBulkOrInterruptTransfer.TransferBufferLength, 3u);
    else
        reader.Cancel();
    EXPECT_TRUE(reportReader.Cancel());
}

TEST_F(HostTest, UnplugWakesNothingAndEndsTheReadsOfASleepingBus)
{
    BulkUrb read(Pipe(BulkInEp), std::vector<uint8_t>(64), true);
    UrbSender reader(host.DeviceObject());
    EXPECT_EQ(reader.Send(read.urb.Get()), STATUS_PENDING);
    AdvanceFrames(2);
    ASSERT_TRUE(host.Sleeping());
    // Called from outside the frame work and with no clock step after it: the read has to end
    // within the call, as a sleeping bus has no frame coming to report it.
    host.Unplug();
    ASSERT_TRUE(reader.Done());
    EXPECT_EQ(reader.Status(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(host.Sleeping());
    EXPECT_EQ(host.PendingRequests(), 0u);
}

TEST_F(HostTest, BulkWritesCompleteWhenTheDeviceTakesThemAndStallsHaltThePipe)
{
    UrbSender writer(host.DeviceObject());
    BulkUrb now(Pipe(BulkOutEp), {0x09, 0x90, 0x40, 0x7F}, false);
    // The data is offered to the device during submission, so a write it takes at once completes
    // inside the send and never becomes pending.
    EXPECT_EQ(writer.Send(now.urb.Get()), STATUS_SUCCESS);

    device.bulkOutNaks = 2;
    BulkUrb later(Pipe(BulkOutEp), {0x08, 0x80, 0x40, 0x00}, false);
    EXPECT_EQ(writer.Send(later.urb.Get()), STATUS_PENDING);
    // The send and the first frame use up the two NAKs and the second frame delivers the data, so
    // three steps leave one to spare.
    AdvanceFrames(3);
    EXPECT_TRUE(writer.Done());
    EXPECT_EQ(device.received, (std::vector<uint8_t>{0x09, 0x90, 0x40, 0x7F, 0x08, 0x80, 0x40, 0x00}));

    device.stallBulkOut = true;
    EXPECT_EQ(writer.Send(now.urb.Get()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(now.urb->UrbHeader.Status, USBD_STATUS_STALL_PID);
    // The device would accept data again, but the halt is kept by the host's pipe: the next write
    // is refused with a different status until the pipe is reset.
    device.stallBulkOut = false;
    EXPECT_EQ(writer.Send(now.urb.Get()), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(now.urb->UrbHeader.Status, USBD_STATUS_ENDPOINT_HALTED);

    UrbBuffer reset(sizeof(_URB_PIPE_REQUEST));
    UsbBuildPipeRequest(reset.Get(), URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, Pipe(BulkOutEp));
    EXPECT_EQ(writer.Send(reset.Get()), STATUS_SUCCESS);
    // The reset also reaches the device, as CLEAR_FEATURE. Request type 0x02 is host to device,
    // standard, addressed to an endpoint, and wIndex names that endpoint.
    EXPECT_EQ(device.setups.back().bmRequestType, 0x02);
    EXPECT_EQ(device.setups.back().bRequest, USB_REQUEST_CLEAR_FEATURE);
    EXPECT_EQ(device.setups.back().wIndex, BulkOutEp);
    EXPECT_EQ(writer.Send(now.urb.Get()), STATUS_SUCCESS);
}

TEST_F(HostTest, ControlRequestsCarryTheirSetupAndMayAnswerLateOrNever)
{
    struct Case {
        USHORT function;
        ULONG flags;
        UCHAR expectedType;
    };
    // The expected type joins direction, class and recipient: class to an interface, IN, is 0x80 +
    // 0x20 + 0x01 = 0xA1; class to an endpoint, OUT, is 0x20 + 0x02 = 0x22; vendor to the device,
    // IN, is 0x80 + 0x40 = 0xC0.
    for (Case c : {Case{URB_FUNCTION_CLASS_INTERFACE, USBD_TRANSFER_DIRECTION_IN, 0xA1},
                   Case{URB_FUNCTION_CLASS_INTERFACE, 0, 0x21}, Case{URB_FUNCTION_CLASS_ENDPOINT, 0, 0x22},
                   Case{URB_FUNCTION_VENDOR_DEVICE, USBD_TRANSFER_DIRECTION_IN, 0xC0}}) {
        uint8_t data[4] = {1, 2, 3, 4};
        UrbBuffer urb(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
        UsbBuildVendorRequest(urb.Get(), c.function, urb.Size(), c.flags, 0, 0x81, 0x0100, 0x2900, data, nullptr, 4,
                              nullptr);
        UrbSender sender(host.DeviceObject());
        EXPECT_EQ(sender.Send(urb.Get()), STATUS_SUCCESS);
        const auto& s = device.setups.back();
        EXPECT_EQ(s.bmRequestType, c.expectedType);
        EXPECT_EQ(s.bRequest, 0x81);
        EXPECT_EQ(s.wValue, 0x0100);
        EXPECT_EQ(s.wIndex, 0x2900);
        EXPECT_EQ(s.wLength, 4);
    }

    uint8_t descriptor[18];
    UrbBuffer get(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST));
    UsbBuildGetDescriptorRequest(get.Get(), get.Size(), USB_STRING_DESCRIPTOR_TYPE, 2, 0x0409, descriptor, nullptr, 18,
                                 nullptr);
    UrbSender sender(host.DeviceObject());
    EXPECT_EQ(sender.Send(get.Get()), STATUS_SUCCESS);
    // The descriptor type goes in the high byte and the index in the low one: a string descriptor
    // (3) with index 2 gives 0x0302. The language goes in wIndex.
    EXPECT_EQ(device.setups.back().wValue, 0x0302);
    EXPECT_EQ(device.setups.back().wIndex, 0x0409);
    EXPECT_EQ(get->UrbControlDescriptorRequest.TransferBufferLength, 5u) << "the length the device returned";

    // An answer three frames late: the request is pending after two steps and reported on the
    // third, from the frame's DPC rather than from the send.
    device.controlReplies.push_back({USBD_STATUS_SUCCESS, 0, Usb::ControlResponse::Timing::Delayed, 3});
    EXPECT_EQ(sender.Send(get.Get()), STATUS_PENDING);
    AdvanceFrames(2);
    EXPECT_FALSE(sender.Done());
    AdvanceFrames(1);
    EXPECT_TRUE(sender.Done());
    EXPECT_EQ(sender.CompletionIrql(), DISPATCH_LEVEL);

    // Nothing but a cancel or the loss of the device ends such a request, so the test must cancel
    // it before the URB goes away.
    device.controlReplies.push_back({USBD_STATUS_SUCCESS, 0, Usb::ControlResponse::Timing::Never});
    EXPECT_EQ(sender.Send(get.Get()), STATUS_PENDING);
    AdvanceFrames(100);
    EXPECT_FALSE(sender.Done());
    EXPECT_TRUE(sender.Cancel());
    EXPECT_EQ(sender.Status(), STATUS_CANCELLED);
}

TEST_F(HostTest, UnplugFailsEveryPendingAndEveryLaterRequest)
{
    IsoUrb iso(Pipe(IsoInEp), 2, 100, true, 0, true);
    BulkUrb bulk(Pipe(BulkInEp), std::vector<uint8_t>(64), true);
    uint8_t data[4];
    UrbBuffer control(sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
    UsbBuildVendorRequest(control.Get(), URB_FUNCTION_CLASS_INTERFACE, control.Size(), USBD_TRANSFER_DIRECTION_IN, 0, 1,
                          0, 0, data, nullptr, 4, nullptr);
    // Queued ahead of all three sends, yet it reaches the third: isochronous and bulk transfers
    // make no control request that could take it.
    device.controlReplies.push_back({USBD_STATUS_SUCCESS, 0, Usb::ControlResponse::Timing::Never});
    UrbSender a(host.DeviceObject()), b(host.DeviceObject()), c(host.DeviceObject());
    a.Send(iso.urb.Get());
    b.Send(bulk.urb.Get());
    c.Send(control.Get());

    device.unplugAtFrame = host.CurrentFrame() + 1; // the device leaves during the bus's frame work
    // Frame now + 1 is over after two steps, while the isochronous transfer also covers now + 2,
    // so the unplug cuts it off halfway.
    AdvanceFrames(2);
    EXPECT_FALSE(host.IsAttached());
    for (UrbSender* s : {&a, &b, &c}) {
        ASSERT_TRUE(s->Done());
        EXPECT_EQ(s->Status(), STATUS_DEVICE_NOT_CONNECTED);
    }
    EXPECT_EQ(iso.urb->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    EXPECT_EQ(control->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);

    // The same URB sent again after the device has left fails within the send, with no frame
    // needed.
    EXPECT_EQ(c.Send(control.Get()), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(control->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    UrbSender reset(host.DeviceObject(), IOCTL_INTERNAL_USB_RESET_PORT);
    EXPECT_EQ(reset.Send(nullptr), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(host.PendingRequests(), 0u);
}

TEST_F(HighSpeedHostTest, BusInterfacePortResetTopologyAndFrameNumber)
{
    // The bus interface, as a plug-and-play query-interface request.
    USB_BUS_INTERFACE_USBDI_V1 bus{};
    struct Case {
        USHORT version, size;
        NTSTATUS status;
    };
    // Only the first case is granted. The other two each change one value, the version or the
    // size, so each check is seen to refuse by itself.
    for (Case c : {Case{1, 72, STATUS_SUCCESS}, Case{0, 72, STATUS_NOT_SUPPORTED}, Case{1, 40, STATUS_NOT_SUPPORTED}}) {
        PIRP irp = IoAllocateIrp(2, FALSE);
        // Plug-and-play requests start out with this status, which is what the sender finds when
        // no driver handles them.
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_PNP;
        next->MinorFunction = IRP_MN_QUERY_INTERFACE;
        next->Parameters.QueryInterface.InterfaceType = &USB_BUS_INTERFACE_USBDI_GUID;
        next->Parameters.QueryInterface.Version = c.version;
        next->Parameters.QueryInterface.Size = c.size;
        next->Parameters.QueryInterface.Interface = reinterpret_cast<INTERFACE*>(&bus);
        EXPECT_EQ(IoCallDriver(host.DeviceObject(), irp), c.status) << c.version << " " << c.size;
        IoFreeIrp(irp);
    }
    EXPECT_TRUE(bus.IsDeviceHighSpeed(bus.BusContext));
    ULONG frame = 0;
    EXPECT_EQ(bus.QueryBusTime(bus.BusContext, &frame), STATUS_SUCCESS);
    EXPECT_EQ(frame, host.CurrentFrame());
    AdvanceFrames(7);
    bus.QueryBusTime(bus.BusContext, &frame);
    EXPECT_EQ(frame, host.CurrentFrame());
    // One reference for three queries: only the granted one took it, and the caller has to drop
    // it.
    EXPECT_EQ(host.BusInterfaceReferences(), 1);
    bus.InterfaceDereference(bus.BusContext);
    EXPECT_EQ(host.BusInterfaceReferences(), 0);

    UrbBuffer number(sizeof(_URB_GET_CURRENT_FRAME_NUMBER));
    number->UrbHeader.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
    number->UrbHeader.Length = number.Size();
    UrbSender sender(host.DeviceObject());
    EXPECT_EQ(sender.Send(number.Get()), STATUS_SUCCESS);
    // The clock has not moved since the last QueryBusTime, so the URB must report the same frame
    // number as the bus interface.
    EXPECT_EQ(number->UrbGetCurrentFrameNumber.FrameNumber, frame);

    USB_TOPOLOGY_ADDRESS topology{};
    UrbSender where(host.DeviceObject(), IOCTL_INTERNAL_USB_GET_TOPOLOGY_ADDRESS);
    EXPECT_EQ(where.Send(&topology), STATUS_SUCCESS);
    // Port 3 and PCI device 20 come from the default topology in the controller's Options.
    EXPECT_EQ(topology.RootHubPortNumber, 3);
    EXPECT_EQ(topology.PciDeviceNumber, 20u);

    // A port reset puts the device back in its configuration and settings.
    device.setups.clear();
    UrbSender reset(host.DeviceObject(), IOCTL_INTERNAL_USB_RESET_PORT);
    EXPECT_EQ(reset.Send(nullptr), STATUS_SUCCESS);
    // Compared with the attach, the address, configuration and interface setting are sent again,
    // but the device descriptor is not read.
    EXPECT_EQ(Requests(device.setups), (std::vector<uint16_t>{0x0005, 0x0009, 0x010B}));
}

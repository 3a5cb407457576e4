#include "Device/Streaming/Usb/UsbTransport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Clock/Clock.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Usb/DescriptorBuilder.h"
#include "Platform/Usb/SimulatedHostController.h"
#include "Platform/UsbSim/SimulatedZq5100.h"
#include "Platform/UsbSim/Tests/WrappedZq5100.h"

using namespace std::chrono_literals;
using namespace UsbSim;
using Platform::Clock;
using Platform::VirtualClockScope;

namespace {

constexpr uint8_t HidOutEndpoint = 0x06;

struct TestDeviceContext : UsbTransportOwner {
    explicit TestDeviceContext(PDEVICE_OBJECT lower) : lower(lower)
    {
        IoInitializeRemoveLock(&removeLock, PoolTag("HYDE"), 0, 0);
    }
    PDEVICE_OBJECT GetNextLowerDevice() override { return lower; }
    PIO_REMOVE_LOCK GetRemoveLock() override { return &removeLock; }

    PDEVICE_OBJECT lower;
    IO_REMOVE_LOCK removeLock;
};

// The simulated ZQ5100 with two things a test needs beyond it: a MIDI output
// endpoint that can be told to hold every transfer (NAK for ever), and a HID
// output endpoint whose reports come back as HID input.
class BulkTestDevice final : public WrappedZq5100 {
public:
    explicit BulkTestDevice(Zq5100Options options) : WrappedZq5100(std::move(options)) {}
    ~BulkTestDevice() override { LeaveBus(); }

    Usb::PacketResponse BulkOut(uint8_t endpoint, std::span<const uint8_t> data) override
    {
        if (endpoint == Zq5100MidiOutEndpoint && holdMidiOut)
            return {true};
        if (endpoint == HidOutEndpoint) {
            hidOutReports.fetch_add(1);
            inner.QueueHidReport(data);
            return {false, static_cast<uint32_t>(data.size()), USBD_STATUS_SUCCESS};
        }
        return inner.BulkOut(endpoint, data);
    }

    std::atomic<bool> holdMidiOut{false};
    std::atomic<int> hidOutReports{0};
};

// A HID interface with an interrupt endpoint each way (16-byte packets).
Usb::UsbDescriptorSet HidInOutSet()
{
    Usb::UsbDescriptorSet set = Zq5100Descriptors(Zq5100Variant::Product);
    auto report = Zq5100HidReportDescriptor();
    Usb::ConfigurationBuilder c(1, 0x80, 100);
    c.Interface(0, 0, USB_DEVICE_CLASS_HUMAN_INTERFACE, 0, 0);
    c.Descriptor(USB_HID_DESCRIPTOR_TYPE,
                 Usb::Bytes{}.U16(0x0111).U8(0).U8(1).U8(0x22).U16(static_cast<uint32_t>(report.size())));
    c.Endpoint(Zq5100HidInEndpoint, USB_ENDPOINT_TYPE_INTERRUPT, 16, 1);
    c.Endpoint(HidOutEndpoint, USB_ENDPOINT_TYPE_INTERRUPT, 16, 1);
    set.configurations = {c.Build()};
    return set;
}

// A filter between the transport and the host controller that makes every
// completed bulk read claim far more bytes than its buffer holds, as a broken
// device or stack could.
class LengthInflatingFilter {
public:
    static constexpr ULONG ClaimedLength = 4096;

    explicit LengthInflatingFilter(PDEVICE_OBJECT lower) : lower_(lower)
    {
        for (auto& dispatch : driver_.MajorFunction)
            dispatch = &Forward;
        driver_.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &Internal;
        device_.DriverObject = &driver_;
        device_.DeviceExtension = this;
        device_.StackSize = static_cast<CHAR>(lower->StackSize + 1);
    }
    PDEVICE_OBJECT DeviceObject() { return &device_; }

private:
    static NTSTATUS Forward(PDEVICE_OBJECT device, PIRP irp)
    {
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(static_cast<LengthInflatingFilter*>(device->DeviceExtension)->lower_, irp);
    }
    static NTSTATUS Internal(PDEVICE_OBJECT device, PIRP irp)
    {
        auto* urb = static_cast<URB*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
        if (urb == nullptr || urb->UrbHeader.Function != URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER ||
            !(urb->UrbBulkOrInterruptTransfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN))
            return Forward(device, irp);
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, &Inflate, urb, TRUE, TRUE, TRUE);
        return IoCallDriver(static_cast<LengthInflatingFilter*>(device->DeviceExtension)->lower_, irp);
    }
    static NTSTATUS Inflate(PDEVICE_OBJECT, PIRP irp, PVOID context)
    {
        if (irp->PendingReturned)
            IoMarkIrpPending(irp);
        if (NT_SUCCESS(irp->IoStatus.Status))
            static_cast<URB*>(context)->UrbBulkOrInterruptTransfer.TransferBufferLength = ClaimedLength;
        return STATUS_SUCCESS;
    }

    PDEVICE_OBJECT lower_;
    DRIVER_OBJECT driver_{};
    DEVICE_OBJECT device_{};
};

// A lower driver that fails every bulk read inline, in the call that passes
// it down, with a status after which a read is tried again; it counts how
// deep those calls nest.
class InlineFailingFilter {
public:
    explicit InlineFailingFilter(PDEVICE_OBJECT lower) : lower_(lower)
    {
        for (auto& dispatch : driver_.MajorFunction)
            dispatch = &Forward;
        driver_.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &Internal;
        device_.DriverObject = &driver_;
        device_.DeviceExtension = this;
        device_.StackSize = static_cast<CHAR>(lower->StackSize + 1);
    }
    PDEVICE_OBJECT DeviceObject() { return &device_; }

    std::atomic<int> failing{1};
    std::atomic<int> depth{0};
    std::atomic<int> deepest{0};
    std::atomic<int> failed{0};

private:
    static NTSTATUS Forward(PDEVICE_OBJECT device, PIRP irp)
    {
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(static_cast<InlineFailingFilter*>(device->DeviceExtension)->lower_, irp);
    }
    static NTSTATUS Internal(PDEVICE_OBJECT device, PIRP irp)
    {
        auto* self = static_cast<InlineFailingFilter*>(device->DeviceExtension);
        auto* urb = static_cast<URB*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
        if (!self->failing || urb == nullptr || urb->UrbHeader.Function != URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER ||
            !(urb->UrbBulkOrInterruptTransfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN))
            return Forward(device, irp);
        int now = ++self->depth;
        for (int seen = self->deepest; now > seen && !self->deepest.compare_exchange_weak(seen, now);) {
        }
        ++self->failed;
        irp->IoStatus.Status = STATUS_DEVICE_DATA_ERROR;
        irp->IoStatus.Information = 0;
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old); // a USB stack completes at dispatch level
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        KeLowerIrql(old);
        --self->depth;
        return STATUS_DEVICE_DATA_ERROR;
    }

    PDEVICE_OBJECT lower_;
    DRIVER_OBJECT driver_{};
    DEVICE_OBJECT device_{};
};

// What the input callbacks received, call by call.
struct Received {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> calls;

    void Add(const UCHAR* buffer, ULONG length)
    {
        std::lock_guard lock(mutex);
        calls.emplace_back(buffer, buffer + length);
    }
    std::vector<uint8_t> Bytes()
    {
        std::lock_guard lock(mutex);
        std::vector<uint8_t> all;
        for (const auto& call : calls)
            all.insert(all.end(), call.begin(), call.end());
        return all;
    }
    size_t Calls()
    {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

void OnMidiIn(PVOID context, ULONG sourcePipe, const UCHAR* buffer, ULONG length)
{
    EXPECT_EQ(sourcePipe, 0u);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    static_cast<Received*>(context)->Add(buffer, length);
}

void OnHidIn(PVOID context, const UCHAR* buffer, ULONG length)
{
    static_cast<Received*>(context)->Add(buffer, length);
}

// Note on (CIN 9) of note n, as the core hands it over.
std::array<UCHAR, 4> NoteOn(uint8_t n) { return {0x09, 0x90, n, 0x40}; }

// The same packet as it leaves on cable `cable`.
std::vector<uint8_t> Wire(uint8_t n, uint8_t cable = 0)
{
    return {static_cast<uint8_t>(cable << 4 | 0x09), 0x90, n, 0x40};
}

class BulkTransfersTest : public ::testing::Test {
protected:
    void Plug(Zq5100Options options = {})
    {
        device = std::make_unique<BulkTestDevice>(std::move(options));
        ASSERT_TRUE(host.Attach(*device));
        transport = std::make_unique<UsbTransport>(&context);
        ASSERT_EQ(transport->Configure(0, StreamingInterfaceTable{}, 0, false), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        transport.reset();
        device.reset();
    }

    // A passive-level call that sleeps or waits on the clock: run it on its
    // own thread and move virtual time by `advance` once it blocks.
    template <class F>
    NTSTATUS Passive(F call, Clock::duration advance)
    {
        auto future = std::async(std::launch::async, call);
        EXPECT_TRUE(Clock::WaitForSleepers(1));
        Clock::Advance(advance);
        return future.get();
    }

    NTSTATUS StartMidiIn(Received* received)
    {
        return Passive([&] { return transport->StartMidiIn(&OnMidiIn, received); }, 10ms);
    }

    // As the core's MIDI output routine calls: at dispatch level.
    template <class F>
    NTSTATUS AtDispatch(F call)
    {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        NTSTATUS status = call();
        KeLowerIrql(old);
        return status;
    }

    NTSTATUS Queue(uint8_t n, ULONG cable = 0)
    {
        auto packet = NoteOn(n);
        return AtDispatch([&] { return transport->QueueMidiOutPacket(packet.data(), cable); });
    }

    VirtualClockScope clock;
    Usb::SimulatedHostController host;
    TestDeviceContext context{host.DeviceObject()};
    std::unique_ptr<BulkTestDevice> device;
    std::unique_ptr<UsbTransport> transport;
};

} // namespace

TEST_F(BulkTransfersTest, MidiOutputGathersSixteenPacketsPerTransferAndFlushesTheRest)
{
    Plug();
    std::vector<uint8_t> expected;
    for (uint8_t n = 0; n < 15; ++n) {
        EXPECT_EQ(Queue(n, 2), 0) << int(n);
        auto wire = Wire(n, 2);
        expected.insert(expected.end(), wire.begin(), wire.end());
    }
    EXPECT_TRUE(device->inner.MidiReceived().empty());
    EXPECT_EQ(Queue(15, 2), 1); // the sixteenth fills the 64-byte buffer, which leaves at once
    auto wire = Wire(15, 2);
    expected.insert(expected.end(), wire.begin(), wire.end());
    EXPECT_EQ(device->inner.MidiReceived(), expected);

    for (uint8_t n = 16; n < 19; ++n) {
        EXPECT_EQ(Queue(n), 0);
        auto more = Wire(n);
        expected.insert(expected.end(), more.begin(), more.end());
    }
    EXPECT_EQ(AtDispatch([&] { return transport->FlushMidiOut(); }), STATUS_SUCCESS);
    EXPECT_EQ(device->inner.MidiReceived(), expected); // 64 + 12 bytes, in order

    // Nothing gathered: nothing sent, nothing pending.
    EXPECT_EQ(AtDispatch([&] { return transport->FlushMidiOut(); }), STATUS_SUCCESS);
    EXPECT_EQ(device->inner.MidiReceived().size(), expected.size());
    EXPECT_EQ(transport->GetMidiOutPending(), 0);
    EXPECT_EQ(transport->StopMidi(), STATUS_SUCCESS);
}

TEST_F(BulkTransfersTest, RefusedOutputRequests)
{
    Plug(Zq5100Options{.descriptors = HidInOutSet()});
    auto packet = NoteOn(1);
    UCHAR report[17] = {};
    struct Case {
        const char* what;
        NTSTATUS (*call)(UsbTransport&, const UCHAR*, UCHAR*);
        NTSTATUS expected;
    } cases[] = {
        {"MIDI packet without a MIDI output pipe",
         [](UsbTransport& t, const UCHAR* p, UCHAR*) { return t.QueueMidiOutPacket(p, 0); }, STATUS_UNSUCCESSFUL},
        {"HID report longer than the pipe's packet",
         [](UsbTransport& t, const UCHAR*, UCHAR* r) { return t.SendHidOut(r, 17); }, STATUS_INVALID_PARAMETER},
        {"HID report without bytes", [](UsbTransport& t, const UCHAR*, UCHAR*) { return t.SendHidOut(nullptr, 4); },
         STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.call(*transport, packet.data(), report), c.expected) << c.what;
    EXPECT_EQ(transport->GetMidiOutPending(), 0);
    Clock::Advance(5ms);
    EXPECT_EQ(device->hidOutReports.load(), 0);
}

TEST_F(BulkTransfersTest, RefusedMidiPackets)
{
    Plug(Zq5100Options{.withHid = false});
    auto packet = NoteOn(1);
    EXPECT_EQ(AtDispatch([&] { return transport->QueueMidiOutPacket(packet.data(), 16); }), STATUS_INVALID_PARAMETER)
        << "cable 16 does not fit the packet's four bits";
    EXPECT_EQ(AtDispatch([&] { return transport->QueueMidiOutPacket(nullptr, 0); }), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(transport->SendHidOut(packet.data(), 4), STATUS_UNSUCCESSFUL) << "no HID output pipe";
    EXPECT_EQ(AtDispatch([&] { return transport->FlushMidiOut(); }), STATUS_SUCCESS);
    EXPECT_TRUE(device->inner.MidiReceived().empty());
}

TEST_F(BulkTransfersTest, MidiThruComesBackThroughBothReadsInOrder)
{
    Plug(Zq5100Options{.midiThru = true});
    Received received;
    ASSERT_EQ(StartMidiIn(&received), STATUS_SUCCESS);
    EXPECT_EQ(host.PendingRequests(), 2u); // two reads on the one MIDI input pipe

    std::vector<uint8_t> sent;
    for (uint8_t n = 0; n < 40; ++n) {
        Queue(n, 1);
        auto wire = Wire(n, 1);
        sent.insert(sent.end(), wire.begin(), wire.end());
        if (n % 7 == 6) // batches of 7 packets, each flushed, as the core's tick does
            AtDispatch([&] { return transport->FlushMidiOut(); });
        if (n % 10 == 9)
            Clock::Advance(1ms);
    }
    AtDispatch([&] { return transport->FlushMidiOut(); });
    Clock::Advance(10ms);
    EXPECT_EQ(device->inner.MidiReceived(), sent);
    EXPECT_EQ(received.Bytes(), sent);

    // A read completed with 8 bytes is one call of 8 bytes (two packets).
    size_t calls = received.Calls();
    std::vector<uint8_t> two = {0x09, 0x90, 60, 100, 0x08, 0x80, 60, 0};
    device->inner.SendMidi(two);
    Clock::Advance(2ms);
    ASSERT_EQ(received.Calls(), calls + 1);
    EXPECT_EQ(received.calls.back(), two);

    EXPECT_EQ(transport->StopMidi(), STATUS_SUCCESS);
    EXPECT_EQ(host.PendingRequests(), 0u);
    EXPECT_FALSE(transport->MidiInStarted);
    // The two cancelled reads are delivered too, without bytes: nothing old comes again.
    ASSERT_EQ(received.Calls(), calls + 3);
    EXPECT_TRUE(received.calls[calls + 1].empty());
    EXPECT_TRUE(received.calls[calls + 2].empty());
}

TEST_F(BulkTransfersTest, SecondStartOnlyReplacesTheCallbackAndInputRestartsAfterStop)
{
    Plug();
    Received first, second;
    ASSERT_EQ(StartMidiIn(&first), STATUS_SUCCESS);
    EXPECT_EQ(transport->StartMidiIn(&OnMidiIn, &second), STATUS_SUCCESS); // no settling wait: nothing starts
    EXPECT_EQ(host.PendingRequests(), 2u);
    std::vector<uint8_t> packet = {0x0F, 0xF8, 0, 0};
    device->inner.SendMidi(packet);
    Clock::Advance(2ms);
    EXPECT_EQ(first.Calls(), 0u);
    EXPECT_EQ(second.Bytes(), packet);

    ASSERT_EQ(transport->StopMidi(), STATUS_SUCCESS);
    Received third;
    ASSERT_EQ(StartMidiIn(&third), STATUS_SUCCESS);
    device->inner.SendMidi(packet);
    Clock::Advance(2ms);
    EXPECT_EQ(third.Bytes(), packet);
    EXPECT_EQ(transport->StopMidi(), STATUS_SUCCESS);
}

TEST_F(BulkTransfersTest, WaitedMidiOutputTimesOutAfter500msOnADeviceThatNeverCompletes)
{
    Plug();
    device->holdMidiOut = true;
    Received received;
    ASSERT_EQ(StartMidiIn(&received), STATUS_SUCCESS);
    auto packet = NoteOn(7);
    ASSERT_EQ(transport->QueueMidiOutPacket(packet.data(), 0), 0);

    auto flush = std::async(std::launch::async, [&] { return transport->FlushMidiOut(); });
    ASSERT_TRUE(Clock::WaitForSleepers(1));
    EXPECT_EQ(transport->GetMidiOutPending(), 1);
    Clock::Advance(499ms);
    EXPECT_EQ(flush.wait_for(0s), std::future_status::timeout);
    Clock::Advance(1ms);
    EXPECT_EQ(flush.get(), STATUS_IO_TIMEOUT);
    // The cancelled transfer has completed and is gone; its packets are lost.
    EXPECT_EQ(transport->GetMidiOutPending(), 0);
    EXPECT_TRUE(device->inner.MidiReceived().empty());
    EXPECT_EQ(transport->StopMidi(), STATUS_SUCCESS);
}

TEST_F(BulkTransfersTest, StopAbortsMidiOutputStillInFlightAfterOneSecond)
{
    Plug();
    device->holdMidiOut = true;
    Received received;
    ASSERT_EQ(StartMidiIn(&received), STATUS_SUCCESS);
    Queue(1);
    EXPECT_EQ(AtDispatch([&] { return transport->FlushMidiOut(); }), STATUS_PENDING); // no wait at dispatch level
    Queue(2); // gathered, never sent: dropped by the stop

    auto stop = std::async(std::launch::async, [&] { return transport->StopMidi(); });
    ASSERT_TRUE(Clock::WaitForSleepers(1));
    Clock::Advance(999ms);
    EXPECT_EQ(stop.wait_for(0s), std::future_status::timeout);
    EXPECT_EQ(transport->GetMidiOutPending(), 1);
    Clock::Advance(1ms);
    EXPECT_EQ(stop.get(), STATUS_SUCCESS);
    EXPECT_EQ(transport->GetMidiOutPending(), 0);
    EXPECT_EQ(host.PendingRequests(), 0u);
}

TEST_F(BulkTransfersTest, RemovalDuringPendingMidiOutput)
{
    struct Case {
        const char* what;
        bool waiter; // a passive-level flush waiting for the transfer
    } cases[] = {{"dispatch-level flush", false}, {"passive-level flush waiting", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Plug();
        device->holdMidiOut = true;
        Received received;
        ASSERT_EQ(StartMidiIn(&received), STATUS_SUCCESS);
        Queue(1);
        std::future<NTSTATUS> flush;
        if (c.waiter) {
            flush = std::async(std::launch::async, [&] { return transport->FlushMidiOut(); });
            ASSERT_TRUE(Clock::WaitForSleepers(1));
        } else {
            EXPECT_EQ(AtDispatch([&] { return transport->FlushMidiOut(); }), STATUS_PENDING);
        }
        EXPECT_EQ(transport->GetMidiOutPending(), 1);

        host.Unplug();
        if (c.waiter) {
            EXPECT_EQ(flush.get(), STATUS_DEVICE_NOT_CONNECTED);
        }
        Clock::Advance(2ms);
        EXPECT_EQ(transport->GetMidiOutPending(), 0);
        size_t calls = received.Calls();
        EXPECT_GE(calls, 2u) << "each ended read is still delivered, with length 0";
        for (const auto& call : received.calls)
            EXPECT_TRUE(call.empty());

        EXPECT_EQ(transport->StopMidi(), STATUS_SUCCESS);
        auto packet = NoteOn(2);
        EXPECT_EQ(AtDispatch([&] { return transport->QueueMidiOutPacket(packet.data(), 0); }), STATUS_SUCCESS);
        EXPECT_EQ(AtDispatch([&] { return transport->FlushMidiOut(); }), STATUS_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(transport->GetMidiOutPending(), 0);
        TearDown();
    }
}

TEST_F(BulkTransfersTest, HidReportsRoundTrip)
{
    Plug(Zq5100Options{.descriptors = HidInOutSet()});
    Received received;
    // More reads than a stop cancels are not started: two at most.
    ASSERT_EQ(transport->StartHidIn(&OnHidIn, 5, &received), STATUS_SUCCESS);
    EXPECT_TRUE(transport->HidInStarted);
    EXPECT_EQ(host.PendingRequests(), 2u);

    const UCHAR report[6] = {0x01, 0x10, 0x20, 0x30, 0x40, 0x50};
    EXPECT_EQ(transport->SendHidOut(report, sizeof report), STATUS_SUCCESS);
    const UCHAR full[16] = {0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(transport->SendHidOut(full, sizeof full), STATUS_SUCCESS);
    Clock::Advance(5ms);
    EXPECT_EQ(device->hidOutReports.load(), 2);
    ASSERT_EQ(received.Calls(), 2u);
    EXPECT_EQ(received.calls[0], std::vector<uint8_t>(report, report + 6));
    EXPECT_EQ(received.calls[1], std::vector<uint8_t>(full, full + 16));

    EXPECT_EQ(transport->StopHidIn(), STATUS_SUCCESS);
    EXPECT_FALSE(transport->HidInStarted);
    EXPECT_EQ(host.PendingRequests(), 0u);
}

TEST_F(BulkTransfersTest, AllocationFailuresLeaveNothingBehind)
{
    Plug();
    auto packet = NoteOn(3);
    {
        Platform::Kernel::ScopedPoolFailure fail(Platform::Kernel::PoolFailureRule::EveryOfTag(PoolTag("Data")));
        EXPECT_EQ(AtDispatch([&] { return transport->QueueMidiOutPacket(packet.data(), 0); }),
                  STATUS_INSUFFICIENT_RESOURCES);
    }
    ASSERT_EQ(Queue(3), 0);
    {
        // The IRP of the flush cannot be had: the gathered buffer is freed and
        // the pipe does not stay counted busy.
        Platform::Kernel::ScopedPoolFailure fail(Platform::Kernel::PoolFailureRule::EveryOfTag(PoolTag("Irp ")));
        EXPECT_EQ(AtDispatch([&] { return transport->FlushMidiOut(); }), STATUS_INSUFFICIENT_RESOURCES);
    }
    EXPECT_EQ(transport->GetMidiOutPending(), 0);
    EXPECT_TRUE(device->inner.MidiReceived().empty());
    {
        Platform::Kernel::ScopedPoolFailure fail(Platform::Kernel::PoolFailureRule::EveryOfTag(PoolTag("TrOb")));
        Received received;
        ASSERT_EQ(StartMidiIn(&received), STATUS_SUCCESS); // no read could start
    }
    EXPECT_EQ(host.PendingRequests(), 0u);
    EXPECT_EQ(transport->StopMidi(), STATUS_SUCCESS);
}

TEST_F(BulkTransfersTest, ReadLengthsClaimedBeyondTheBufferAreBounded)
{
    LengthInflatingFilter filter(host.DeviceObject());
    context.lower = filter.DeviceObject();
    Plug();
    Received received;
    ASSERT_EQ(StartMidiIn(&received), STATUS_SUCCESS);
    std::vector<uint8_t> packet = {0x09, 0x90, 60, 100};
    device->inner.SendMidi(packet);
    Clock::Advance(2ms);
    ASSERT_EQ(received.Calls(), 1u);
    ASSERT_EQ(received.calls[0].size(), 64u); // the read buffer, not the claimed 4096 bytes
    EXPECT_TRUE(std::equal(packet.begin(), packet.end(), received.calls[0].begin()));
    EXPECT_EQ(transport->StopMidi(), STATUS_SUCCESS);
}

TEST_F(BulkTransfersTest, ReadsFailedInlineAreNotReArmedWithoutBoundAndKeepPolling)
{
    InlineFailingFilter filter(host.DeviceObject());
    context.lower = filter.DeviceObject();
    Plug();
    Received received;
    ASSERT_EQ(StartMidiIn(&received), STATUS_SUCCESS);
    // Each read is tried again a few times inside its own completion, then
    // from a fresh stack a frame later, instead of recursing until the stack
    // runs out; every failed read reaches the callback, with no bytes.
    const int failedAtStart = filter.failed.load();
    EXPECT_GE(failedAtStart, 2);
    Clock::Advance(5ms);
    EXPECT_GT(filter.failed.load(), failedAtStart) << "the device is still polled";
    EXPECT_LE(filter.deepest.load(), 6);
    EXPECT_EQ(received.Calls(), size_t(filter.failed.load()));
    EXPECT_TRUE(received.Bytes().empty());

    // Once the device answers again, the same reads carry its data: no new start is needed.
    filter.failing = 0;
    Clock::Advance(2ms);
    std::vector<uint8_t> packet = {0x09, 0x90, 60, 100};
    device->inner.SendMidi(packet);
    Clock::Advance(2ms);
    std::vector<uint8_t> bytes = received.Bytes();
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), packet);
    EXPECT_EQ(transport->StopMidi(), STATUS_SUCCESS);

    // A stop while the reads wait to be passed down again ends them at once,
    // and nothing they hold is left behind.
    filter.failing = 1;
    ASSERT_EQ(StartMidiIn(&received), STATUS_SUCCESS);
    const int failedBeforeStop = filter.failed.load();
    EXPECT_EQ(transport->StopMidi(), STATUS_SUCCESS);
    Clock::Advance(5ms);
    EXPECT_EQ(filter.failed.load(), failedBeforeStop) << "no read goes down after the stop";
}

// The MIDI output transfers are made when MIDI starts and reused from then on: sending, in
// the core's tick at dispatch level, allocates nothing, and the stop gives everything back.
TEST_F(BulkTransfersTest, MidiOutputReusesTheTransfersMadeAtStart)
{
    Plug(Zq5100Options{.withHid = false});
    const auto beforeStart = Platform::Kernel::TakePoolSnapshot();
    transport->PrepareMidiOut();
    Received received;
    ASSERT_EQ(StartMidiIn(&received), STATUS_SUCCESS);
    const auto started = Platform::Kernel::TakePoolSnapshot();

    std::vector<uint8_t> expected;
    for (int tick = 0; tick < 40; ++tick) {
        // Two full buffers and a part of one: three transfers in flight at once.
        for (int n = 0; n < 40; ++n) {
            const auto note = static_cast<uint8_t>((tick + n) & 0x7F);
            ASSERT_GE(Queue(note, 3), 0);
            auto wire = Wire(note, 3);
            expected.insert(expected.end(), wire.begin(), wire.end());
        }
        EXPECT_EQ(AtDispatch([&] { return transport->FlushMidiOut(); }), STATUS_SUCCESS);
        Clock::Advance(1ms);
    }
    Clock::Advance(5ms);
    EXPECT_EQ(device->inner.MidiReceived(), expected);
    EXPECT_EQ(transport->GetMidiOutPending(), 0);
    EXPECT_EQ(Platform::Kernel::DescribePoolDifference(started, Platform::Kernel::TakePoolSnapshot()), "");

    EXPECT_EQ(transport->StopMidi(), STATUS_SUCCESS);
    EXPECT_EQ(Platform::Kernel::DescribePoolDifference(beforeStart, Platform::Kernel::TakePoolSnapshot()), "");
}

// With every transfer in flight a packet is refused, not lost in a buffer that cannot be had:
// the caller keeps it (MidiOutPacketRoom says so first) and sends it once a transfer is back.
TEST_F(BulkTransfersTest, PacketsWaitWhileEveryMidiTransferIsInFlight)
{
    Plug(Zq5100Options{.withHid = false});
    device->holdMidiOut = true;
    Received received;
    ASSERT_EQ(StartMidiIn(&received), STATUS_SUCCESS);
    std::vector<uint8_t> expected;
    for (uint8_t n = 0; n < MidiOutSlotCount; ++n) {
        ASSERT_EQ(AtDispatch([&] { return transport->MidiOutPacketRoom(); }), 16u);
        ASSERT_EQ(Queue(n), 0);
        ASSERT_EQ(AtDispatch([&] { return transport->FlushMidiOut(); }), STATUS_PENDING);
        auto wire = Wire(n);
        expected.insert(expected.end(), wire.begin(), wire.end());
    }
    EXPECT_EQ(transport->GetMidiOutPending(), static_cast<LONG>(MidiOutSlotCount));
    EXPECT_EQ(AtDispatch([&] { return transport->MidiOutPacketRoom(); }), 0u);
    EXPECT_TRUE(transport->HasMidiOutPipe());
    EXPECT_EQ(Queue(99), STATUS_DEVICE_BUSY);

    device->holdMidiOut = false;
    Clock::Advance(20ms); // the device takes about one transfer per frame
    EXPECT_EQ(transport->GetMidiOutPending(), 0);
    EXPECT_EQ(AtDispatch([&] { return transport->MidiOutPacketRoom(); }), 16u);
    ASSERT_EQ(Queue(99), 0);
    EXPECT_EQ(AtDispatch([&] { return transport->FlushMidiOut(); }), STATUS_SUCCESS);
    auto wire = Wire(99);
    expected.insert(expected.end(), wire.begin(), wire.end());
    Clock::Advance(2ms);
    EXPECT_EQ(device->inner.MidiReceived(), expected);
    EXPECT_EQ(transport->StopMidi(), STATUS_SUCCESS);
}

// The pipe a MIDI transfer was sent on may go (the transport shuts down) while the USB stack
// still owns the transfer: the pipe stays until the transfer's completion, which frees both.
TEST_F(BulkTransfersTest, PipeRemovedWhileAMidiTransferIsInFlightIsFreedByItsCompletion)
{
    Plug(Zq5100Options{.withHid = false});
    device->holdMidiOut = true;
    ASSERT_EQ(Queue(1), 0);
    ASSERT_EQ(AtDispatch([&] { return transport->FlushMidiOut(); }), STATUS_PENDING);
    transport->Shutdown();
    device->holdMidiOut = false;
    Clock::Advance(5ms);
    host.Unplug();
    EXPECT_EQ(Platform::Kernel::PoolUsage(PoolTag("Pipe")).Blocks, 0u);
    EXPECT_EQ(Platform::Kernel::PoolUsage(PoolTag("TrOb")).Blocks, 0u);
}

// The transport may shut down while input reads still run (a stop that never came): they end
// before their pipes and transfers go, whether the USB stack has them or they wait to be passed
// down again, nothing touches a freed pipe afterwards, and nothing they held is left behind.
TEST_F(BulkTransfersTest, ShutdownEndsInputReadsStillRunningBeforeThePipesGo)
{
    struct Case {
        const char* what;
        bool hid;
        bool failInline; // every read fails inline and waits for its re-arm timer
    } cases[] = {
        {"MIDI reads pending in the USB stack", false, false},
        {"MIDI reads waiting to be passed down again", false, true},
        {"HID reads pending in the USB stack", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InlineFailingFilter filter(host.DeviceObject());
        filter.failing = c.failInline ? 1 : 0;
        context.lower = filter.DeviceObject();
        Plug(c.hid ? Zq5100Options{.descriptors = HidInOutSet()} : Zq5100Options{});
        Received received;
        if (c.hid)
            ASSERT_EQ(transport->StartHidIn(&OnHidIn, 2, &received), STATUS_SUCCESS);
        else
            ASSERT_EQ(StartMidiIn(&received), STATUS_SUCCESS);
        EXPECT_EQ(host.PendingRequests(), c.failInline ? 0u : 2u);

        transport->Shutdown();
        EXPECT_FALSE(transport->MidiInStarted);
        EXPECT_FALSE(transport->HidInStarted);
        EXPECT_EQ(host.PendingRequests(), 0u);
        const int failed = filter.failed.load();
        Clock::Advance(5ms);
        EXPECT_EQ(filter.failed.load(), failed) << "no read goes down after the shutdown";
        EXPECT_EQ(Platform::Kernel::PoolUsage(PoolTag("Pipe")).Blocks, 0u);
        EXPECT_EQ(Platform::Kernel::PoolUsage(PoolTag("TrOb")).Blocks, 0u);
        EXPECT_EQ(context.removeLock.IoCount, 1) << "every read gave its hold on the device back";
        TearDown();
    }
}

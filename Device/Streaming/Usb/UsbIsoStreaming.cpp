/*
 * Streams isochronous audio over USB through a small ring of transfer slots: a completed transfer
 * hands over its data, gets a new schedule and goes down again from its own completion. The master
 * pipe drives the slots; at the end of its warm-up its completions start the other audio pipes,
 * and an optional feedback pipe supplies the rate. A data transfer passes through ScheduleFrames,
 * BuildDataUrb, SubmitTransfer, ProcessIsoCompletion and AdvanceSlot. The pipes share Slots and
 * FramesInFlight, which AdvanceSlot updates under SlotLock. StartIsoTransfers allocates before it
 * sends; StopIsoTransfers clears Running first, then cancels, waits and frees.
 */
#include "Device/Streaming/Usb/UsbIsoStreaming.h"

#include <algorithm>
#include <cstring>

#include "Device/Streaming/Usb/UsbTransport.h"

namespace {

constexpr ULONG TransferTag = PoolTag("TrOb");
constexpr ULONG UrbTag = PoolTag("Urb ");
constexpr ULONG SilenceTag = PoolTag("Data");

constexpr NTSTATUS StatusNoSuchDevice = static_cast<NTSTATUS>(0xC000000Eu);
constexpr NTSTATUS StatusAccessViolation = static_cast<NTSTATUS>(0xC0000005u);
constexpr NTSTATUS StatusDeviceGone = static_cast<NTSTATUS>(0xC0007000u); // USBD_STATUS_DEVICE_GONE as a status

constexpr LONG MasterStartLead = 8;          // frames between now and the first master transfer
constexpr LONG MinimumLead = 2;              // a slot due sooner than this is too late
constexpr LONG LatencyWindowStart = -5000;   // frames before the first latency window opens
constexpr LONG LatencyWindowLength = 300000; // frames of one latency window
// A feedback completion that finds more submissions than this of its own slot still inside
// IoCallDriver ends the stream with an error, so inline completions cannot nest until the stack
// runs out.
constexpr LONG MaxNestedSubmissions = 4;
constexpr ULONG MaxFeedbackFailuresBeforeLoss = 10;
constexpr LONG MaxFeedbackLeadFrames = 10;
constexpr ULONG MaxFeedbackRestarts = 12;
// The distance between two scheduled feedback reads: a value read in frame 2000 puts the next read
// in frame 2007.
constexpr ULONG FeedbackStepFrames = 7;
// The value is received in a pointer-sized cell of DataBuffers, so this must not grow beyond the
// size of a pointer.
constexpr ULONG FeedbackBufferBytes = 8;
constexpr LONGLONG StopWait100ns = 5 * 10'000'000LL;
// The running sum covers this many frame sizes. The entry leaving the sum is read back from the
// ring, so FrameSizeRing needs more entries than this.
constexpr ULONG RingLimit = 1023;

// The remove lock's tag: one address for every streaming transfer.
char removeLockTag[] = "HYDE";

// A transfer that ends with one of these is not sent again. ProcessIsoCompletion also returns
// STATUS_UNSUCCESSFUL itself, to retire a transfer whose schedule is too late.
bool IsStopStatus(NTSTATUS status)
{
    return status == STATUS_CANCELLED || status == STATUS_UNSUCCESSFUL || status == StatusAccessViolation ||
           status == StatusNoSuchDevice || status == STATUS_DEVICE_NOT_CONNECTED;
}

// ProcessIsoCompletion reports a vanished device as StatusDeviceGone. The secondary pipes need no
// such test, because Running is cleared at the same time and they check that.
bool IsMasterStopStatus(NTSTATUS status) { return IsStopStatus(status) || status == StatusDeviceGone; }

// OR with 0 leaves the value as it is and returns it, which makes this an interlocked read.
LONG AtomicRead(LONG volatile* value) { return InterlockedOr(value, 0); }

// The result is 0 when the descriptor gives no channels or no subslot bytes. It is used as a
// divisor, so StartIsoTransfers refuses audio pipes where it is 0.
ULONG BytesPerSampleFrame(const UsbPipe* pipe) { return pipe->Class.SubslotBytes * pipe->Class.Channels; }

// At least 1, because frame counts are found by dividing packet counts by it.
ULONG PacketsPerMs(const UsbPipe* pipe) { return std::max<ULONG>(pipe->Class.PacketsPerMs, 1); }

// Holds a spin lock for a scope. The queue handle is linked into the lock while it is held, so the
// object must stay in place on the stack and cannot be copied.
class SlotLockHold {
public:
    explicit SlotLockHold(KSPIN_LOCK& lock) { KeAcquireInStackQueuedSpinLock(&lock, &handle_); }
    ~SlotLockHold() { KeReleaseInStackQueuedSpinLock(&handle_); }
    SlotLockHold(const SlotLockHold&) = delete;
    SlotLockHold& operator=(const SlotLockHold&) = delete;

private:
    KLOCK_QUEUE_HANDLE handle_;
};

} // namespace

UsbIsoStreaming::UsbIsoStreaming(UsbTransport& transport) : t_(transport)
{
    KeInitializeSpinLock(&SlotLock);
    KeInitializeSpinLock(&CancelLock);
}

UsbIsoStreaming::~UsbIsoStreaming()
{
    // The silence buffer outlives a stop that could not drain every pipe, so it may still be here.
    if (silence_ != nullptr)
        ExFreePoolWithTag(silence_, SilenceTag);
}

// --- arithmetic -------------------------------------------------------------------

void UsbIsoStreaming::ComputeTransferLayout()
{
    // Chooses frames per transfer, transfers in flight and samples per transfer. At 48000 Hz with
    // 256 samples requested and 2 safety frames, 256 samples give q = 5 and d = 9 / 6 = 1, too few
    // transfers; halved to 128 they give q = 2 and d = 9 / 3 = 3. The result is 3 frames per
    // transfer, 3 transfers in flight and 128 samples per transfer.
    if (t_.SafetyFrames <= 0)
        t_.SafetyFrames = t_.DefaultSafetyFrames;
    ULONG s = std::max<ULONG>(t_.SampleRate / 1000, 1);
    // Doubled because the loop halves before its first test, so the requested size itself is tried
    // first.
    ULONG c = 2 * std::max<ULONG>(t_.RequestedTransferSamples, 1);
    ULONG q = 0, d = 0;
    LONGLONG margin = std::clamp<LONGLONG>(t_.SafetyFrames, 0, 8);
    // The loop ends at the latest when c is smaller than one millisecond of samples: q is then 0
    // and d is at least 7.
    do {
        c /= 2;
        q = c / s;
        d = static_cast<ULONG>((margin + 7) / (q + 1));
    } while (d < 2);
    // A transfer's schedule holds at most MaxFramesPerTransfer frames.
    t_.FramesPerTransfer = std::min<ULONG>(q + 1, MaxFramesPerTransfer);
    TransfersInFlight = std::min<ULONG>(d, MaxTransferSlots);
    // With less than one frame requested (q = 0) a transfer carries exactly one frame, so its size
    // becomes the samples of one millisecond.
    SamplesPerTransfer = q > 0 ? c : s;
}

// Fills the slot's next schedule: how many samples each frame carries and how many frames the
// transfer has, which is also returned. AdvanceSlot calls it with SlotLock held; the start calls
// it before Running is set, so the first schedules use the nominal rate and not the ring.
ULONG UsbIsoStreaming::ScheduleFrames(ULONG slot)
{
    TransferSlot& schedule = Slots[slot];
    ULONG s = t_.EffectiveRate / 1000;
    ULONG sum = 0;
    ULONG i = 0;
    while (i < MaxFramesPerTransfer) {
        ULONG n;
        // The signed difference stays right when the ring counters wrap. Frame sizes measured on
        // the capture master are replayed one for one, so render sends what the device's own clock
        // produced.
        if (t_.Running && static_cast<LONG>(RingWrite - RingRead) > 0) {
            n = static_cast<USHORT>(FrameSizeRing[RingRead % FrameSizeRingEntries]);
            ++RingRead;
            if (n == 0)
                n = s; // implicit feedback with nothing measured for this frame
        } else {
            // The thousandths of a sample per frame add up here. At 44100 Hz s is 44 and
            // FractionPerMs is 100, so starting from 0 nine frames get 44 samples and the tenth
            // gets 45.
            FractionAccumulator += FractionPerMs;
            n = s;
            if (FractionAccumulator >= 1000) {
                FractionAccumulator -= 1000;
                ++n;
            }
        }
        // A frame never holds more than the render packets can carry, so
        // the count reported for it is the count sent.
        n = std::min(n, RenderFrameLimit);
        schedule.FrameSamples[i] = static_cast<USHORT>(std::min<ULONG>(n, 0xFFFF));
        sum += n;
        ++i;
        // A one-frame transfer is complete after its frame and needs no carry.
        if (t_.FramesPerTransfer <= 1)
            break;
        // Samples beyond the transfer size are credited to the next transfer, so the average stays
        // at SamplesPerTransfer. With 128 wanted and 48 per frame, the first transfer takes 3
        // frames (144, carry 16), the second 3 (carry 32) and the third 2 (carry 0): 8 frames for
        // 384 samples.
        ULONGLONG total = static_cast<ULONGLONG>(TransferCarry) + sum;
        if (total >= SamplesPerTransfer) {
            TransferCarry = static_cast<ULONG>(std::min<ULONGLONG>(total - SamplesPerTransfer, 0x7FFFFFFF));
            break;
        }
    }
    schedule.Frames = i;
    schedule.NextSamples = sum;
    return i;
}

// Spreads one frame's samples over its packets by dividing what is left by the packets left,
// rounding up when the remainder reaches half of them. 44 samples over 8 packets become 6, 6, 5,
// 6, 5, 6, 5, 5. The last packet takes the rest, so the shares add up to the input exactly.
void UsbIsoStreaming::SplitFrame(ULONG samples, ULONG packets, ULONG* out)
{
    ULONG s = samples;
    for (ULONG k = 0; k < packets; ++k) {
        ULONG r = packets - k;
        ULONG n = r == 1 ? s : s / r + ((s % r) >= r / 2 ? 1 : 0);
        n = std::min(n, s);
        out[k] = n;
        s -= n;
    }
}

// Decodes a feedback value: 3 bytes hold samples per frame with 14 fraction bits, 4 bytes hold
// samples per microframe with 16 fraction bits. An accepted value replaces EffectiveRate and
// FractionPerMs; a rejected value or another length returns false and leaves both untouched.
bool UsbIsoStreaming::ParseFeedbackValue(const UCHAR* value, ULONG length)
{
    ULONGLONG rate = t_.SampleRate;
    // The value is accepted within 96 to 105 % of the rate, judged on the
    // whole value with its fraction: at high speed one unit of the integer
    // part alone is 8000 samples per second.
    auto withinWindow = [rate](ULONGLONG value, ULONGLONG unitsPerSecondDivisor, ULONGLONG framesPerSecond) {
        // Both sides are multiplied out so that no fraction is lost to a division. At a nominal
        // 48000 the accepted range is 46080 to 50400 samples per second.
        ULONGLONG scaled = value * framesPerSecond * 100; // samples per second * divisor * 100
        return scaled >= rate * 96 * unitsPerSecondDivisor && scaled <= rate * 105 * unitsPerSecondDivisor;
    };
    if (length == 3) {
        ULONG v = value[0] | static_cast<ULONG>(value[1]) << 8 | static_cast<ULONG>(value[2]) << 16;
        if (!withinWindow(v, 16384, 1000))
            return false;
        // Bytes 66 06 0B give v = 722534: the whole part is 44 and the remaining 1638 becomes 1638
        // * 1000 / 16384 = 99, so the rate is 44099. The division rounds down, which costs less
        // than one sample per second.
        ULONG whole = (v >> 14) & 0x3FF;
        FractionPerMs = (v % 16384) * 1000 / 16384;
        t_.EffectiveRate = whole * 1000 + FractionPerMs;
        return true;
    }
    if (length == 4) {
        ULONG v = value[0] | static_cast<ULONG>(value[1]) << 8 | static_cast<ULONG>(value[2]) << 16 |
                  static_cast<ULONG>(value[3]) << 24;
        if (!withinWindow(v, 65536, 8000))
            return false;
        ULONG fraction = v & 0xFFFF;
        ULONG whole = v >> 16;
        // There are 8000 microframes per second: v = 0x00060000 is 6 samples in each, which makes
        // 48000. The product with the fraction is formed in 64 bits because it can exceed 32.
        ULONG measured = whole * 8000 + static_cast<ULONG>(static_cast<ULONGLONG>(fraction) * 8000 / 65536);
        FractionPerMs = measured % 1000;
        t_.EffectiveRate = measured;
        return true;
    }
    return false;
}

// Callbacks get the position of a pipe's channels counted in pairs: a pipe whose first channel is
// 8 reports 4. When its direction has just one pipe, the offset is 0.
ULONG UsbIsoStreaming::ChannelPairOffset(const UsbPipe* pipe) const
{
    ULONG pipes = pipe->Class.IsInput ? t_.CapturePipeCount : t_.RenderPipeCount;
    return pipes > 1 ? pipe->FirstChannel / 2 : 0;
}

// Tells whether this pipe is the first to finish the slot in the current round, which means
// AdvanceSlot has not moved the slot's schedule on yet. The answer changes as soon as another pipe
// advances the slot, so it is asked with SlotLock held.
bool UsbIsoStreaming::FirstToComplete(const UsbPipe* pipe, ULONG slot) const
{
    return pipe->Completions[slot] > Slots[slot].SeenCompletions;
}

// Adds up the pipes one after another, so the sum is not a snapshot of a single moment while
// transfers are completing.
LONG UsbIsoStreaming::OutstandingTransfers()
{
    LONG total = 0;
    UsbPipe* pipe = nullptr;
    ULONG index = 0;
    while (t_.NextPipe(&pipe, &index))
        total += AtomicRead(&pipe->Outstanding);
    return total;
}

// --- frame counter ------------------------------------------------------------------

NTSTATUS UsbIsoStreaming::GetCurrentFrame(ULONG* frame)
{
    // At DISPATCH_LEVEL a synchronous URB cannot be waited for, so completions get the frame
    // through the bus interface. Below that level a URB is sent, and the caller's frame is written
    // only if it succeeds.
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        if (t_.BusInterface.QueryBusTime == nullptr)
            return STATUS_UNSUCCESSFUL;
        return t_.BusInterface.QueryBusTime(t_.BusInterface.BusContext, frame);
    }
    auto* urb = static_cast<URB*>(
        ExAllocatePool2(POOL_FLAG_NON_PAGED, sizeof(_URB_GET_CURRENT_FRAME_NUMBER), UrbTag));
    if (urb == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    urb->UrbHeader.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
    urb->UrbHeader.Length = sizeof(_URB_GET_CURRENT_FRAME_NUMBER);
    NTSTATUS status = t_.SubmitUrbSync(urb);
    if (NT_SUCCESS(status))
        *frame = urb->UrbGetCurrentFrameNumber.FrameNumber;
    ExFreePoolWithTag(urb, UrbTag);
    return status;
}

// --- transfers ------------------------------------------------------------------------

UsbTransfer* UsbIsoStreaming::AllocateIsoTransfer(UsbPipe* pipe, ULONG slot)
{
    // The pool memory comes zeroed: FreeTransfer relies on null fields for whatever was not
    // allocated, and a secondary transfer relies on a SecondaryCountdown of 0, which gives it real
    // data from its first submission.
    auto* transfer = static_cast<UsbTransfer*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, sizeof(UsbTransfer), TransferTag));
    if (transfer == nullptr)
        return nullptr;
    // Entered in the pipe's table at once; if a later step fails, FreeTransfer takes the entry out
    // again.
    pipe->Transfers[slot] = transfer;
    transfer->Slot = slot;
    // A copy of the slot's start frame, so the slot must be scheduled before its transfer is
    // allocated.
    transfer->StartFrame = Slots[slot].StartFrame;
    transfer->Pipe = pipe;
    PDEVICE_OBJECT lower = t_.Device->GetNextLowerDevice();
    transfer->Irp = IoAllocateIrp(static_cast<CCHAR>(lower->StackSize + 1), FALSE);
    // A capture pipe without a buffer for this slot gets a transfer but no URB. BuildDataUrb then
    // fails for it, which fails the start on the master and ends the stream with an error on a
    // secondary pipe.
    bool needsUrb = !pipe->Class.IsInput || pipe->Class.IsFeedback || pipe->DataBuffers[slot] != nullptr;
    // Sized for the largest packet count a transfer may have, so the same URB can be rebuilt for
    // each new schedule.
    if (transfer->Irp != nullptr && needsUrb)
        transfer->Urb = static_cast<URB*>(
            ExAllocatePool2(POOL_FLAG_NON_PAGED, GET_ISO_URB_SIZE(std::max<ULONG>(t_.MaxPacketsPerUrb, 1)), UrbTag));
    if (transfer->Irp == nullptr || (needsUrb && transfer->Urb == nullptr)) {
        FreeTransfer(transfer);
        return nullptr;
    }
    return transfer;
}

// Frees a transfer with whatever it still has. The IRP may be gone already, because RetireMaster
// frees it separately, and the pipe is null when FreeIdleTransfers has detached it. The USB stack
// must no longer own the IRP.
void UsbIsoStreaming::FreeTransfer(UsbTransfer* transfer)
{
    UsbPipe* pipe = transfer->Pipe;
    if (pipe != nullptr && pipe->Transfers[transfer->Slot] == transfer)
        pipe->Transfers[transfer->Slot] = nullptr;
    if (transfer->Urb != nullptr)
        ExFreePoolWithTag(transfer->Urb, UrbTag);
    if (transfer->Irp != nullptr)
        IoFreeIrp(transfer->Irp);
    ExFreePoolWithTag(transfer, TransferTag);
}

// Rebuilds the slot's URB from its current schedule, for the first submission as well as for each
// resubmission. It fails only when the transfer has no URB.
NTSTATUS UsbIsoStreaming::BuildDataUrb(UsbTransfer* transfer)
{
    URB* urb = transfer->Urb;
    if (urb == nullptr)
        return STATUS_UNSUCCESSFUL;
    UsbPipe* pipe = transfer->Pipe;
    ULONG slot = transfer->Slot;
    const TransferSlot& schedule = Slots[slot];
    // The slots form a ring, so slot 0 follows the last one in flight. Its start frame and sample
    // count are passed to FillRender.
    const TransferSlot& previous = Slots[slot == 0 ? TransfersInFlight - 1 : slot - 1];
    ULONG perMs = PacketsPerMs(pipe);
    // 8 packets per millisecond and 3 frames give 24 packets, within the size the URB was
    // allocated for.
    ULONG packets = std::min(perMs * schedule.Frames, t_.MaxPacketsPerUrb);
    ULONG maxPacket = pipe->Info.MaximumPacketSize;

    std::memset(urb, 0, GET_ISO_URB_SIZE(std::max<ULONG>(packets, 1)));
    auto& iso = urb->UrbIsochronousTransfer;
    iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    iso.Hdr.Length = static_cast<USHORT>(GET_ISO_URB_SIZE(std::max<ULONG>(packets, 1)));
    iso.PipeHandle = pipe->Info.PipeHandle;
    iso.NumberOfPackets = packets;
    iso.TransferBuffer = pipe->DataBuffers[slot];

    if (pipe->Class.IsInput) {
        iso.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
        iso.TransferBufferLength = packets * maxPacket;
        // Each input packet gets room for a full-sized one at a fixed offset. Short packets leave
        // gaps, which ProcessIsoCompletion closes.
        for (ULONG n = 0; n < packets; ++n)
            iso.IsoPacket[n].Offset = n * maxPacket;
    } else {
        ULONG bytesPerSample = BytesPerSampleFrame(pipe);
        // A packet never carries more than fits its maximum size, whatever
        // rate the device's feedback asks for.
        ULONG packetLimit = bytesPerSample != 0 ? maxPacket / bytesPerSample : 0;
        ULONG length = 0, total = 0, packet = 0;
        // Room for 16 packets per frame, which is why inFrame is held to 16 below and in the limit
        // the start computes.
        ULONG shares[16];
        for (ULONG frame = 0; frame < schedule.Frames && packet < packets; ++frame) {
            ULONG inFrame = std::min<ULONG>(perMs, 16);
            SplitFrame(schedule.FrameSamples[frame], inFrame, shares);
            for (ULONG k = 0; k < inFrame && packet < packets; ++k, ++packet) {
                ULONG n = std::min(shares[k], packetLimit);
                // Output packets lie back to back: the offset of a packet is the sum of the
                // lengths before it.
                iso.IsoPacket[packet].Offset = length;
                iso.IsoPacket[packet].Length = n * bytesPerSample;
                length += n * bytesPerSample;
                total += n;
            }
        }
        iso.TransferBufferLength = length;
        PVOID buffer = pipe->DataBuffers[slot];
        // While the master warms up its countdown is not 0 and its own buffer is cleared instead
        // of filled, so FillRender is first asked for data once the countdown has reached 0.
        if (transfer->SecondaryCountdown == 0) {
            // The buffer is passed by address: the callback may put another buffer in its place,
            // or null for silence.
            if (Callbacks.FillRender != nullptr)
                Callbacks.FillRender(Callbacks.StreamContext, transfer->StartFrame, total, ChannelPairOffset(pipe),
                                     &buffer, 0, previous.StartFrame, previous.NextSamples);
        } else if (buffer != nullptr) {
            std::memset(buffer, 0, static_cast<size_t>(pipe->BufferBytes) * t_.BufferMilliseconds);
        }
        // Pipes without a data buffer of their own, and a callback with
        // nothing to give, send silence.
        if (buffer == nullptr)
            buffer = silence_;
        iso.TransferBuffer = buffer;
    }

    // A start frame of -1 means that none is chosen, and the bus driver then takes the next
    // possible frame.
    if (pipe->IsMaster && transfer->StartFrame == -1) {
        iso.TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
    } else {
        iso.StartFrame = static_cast<ULONG>(transfer->StartFrame);
    }
    return STATUS_SUCCESS;
}

// Rebuilds a feedback transfer, which is one packet holding one value.
NTSTATUS UsbIsoStreaming::BuildFeedbackUrb(UsbTransfer* transfer)
{
    URB* urb = transfer->Urb;
    if (urb == nullptr)
        return STATUS_UNSUCCESSFUL;
    UsbPipe* pipe = transfer->Pipe;
    std::memset(urb, 0, GET_ISO_URB_SIZE(1));
    auto& iso = urb->UrbIsochronousTransfer;
    iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    iso.Hdr.Length = static_cast<USHORT>(GET_ISO_URB_SIZE(1));
    iso.PipeHandle = pipe->Info.PipeHandle;
    iso.NumberOfPackets = 1;
    // The value lands in the slot's pointer cell itself (8 bytes); one
    // packet never exceeds the endpoint's maximum size.
    iso.TransferBuffer = &pipe->DataBuffers[transfer->Slot];
    if (pipe->Class.IsInput) {
        iso.TransferFlags = USBD_TRANSFER_DIRECTION_IN;
        iso.TransferBufferLength =
            std::min<ULONG>(FeedbackBufferBytes, std::max<ULONG>(pipe->Info.MaximumPacketSize, 1));
    }
    // Until a first value has been accepted there is no frame to count from, so the read goes out
    // as soon as possible; after that it is pinned to the frame OnFeedbackCompletion worked out.
    if (transfer->StartFrame == -1)
        iso.TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
    else
        iso.StartFrame = static_cast<ULONG>(transfer->StartFrame);
    return STATUS_SUCCESS;
}

// Passes a transfer down and takes the counts its completion gives back. A completion that sends
// its own transfer again passes alreadyCounted, as Outstanding still includes it.
// STATUS_INSUFFICIENT_RESOURCES means just one thing here, that the remove lock was refused and
// nothing was sent: Outstanding stays raised and the caller must drop it. A failure from
// IoCallDriver is returned as success, because the completion routine has handled it.
NTSTATUS UsbIsoStreaming::SubmitTransfer(UsbTransfer* transfer, PIO_COMPLETION_ROUTINE completion, bool alreadyCounted)
{
    UsbPipe* pipe = transfer->Pipe;
    ULONG slot = transfer->Slot;
    PIRP irp = transfer->Irp;
    if (!alreadyCounted)
        InterlockedIncrement(&pipe->Outstanding);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = transfer->Urb;
    IoSetCompletionRoutine(irp, completion, transfer, TRUE, TRUE, TRUE);
    ++pipe->Submissions;
    if (!NT_SUCCESS(IoAcquireRemoveLock(t_.Device->GetRemoveLock(), removeLockTag)))
        return STATUS_INSUFFICIENT_RESOURCES; // the caller retires the transfer
    // Still raised when the completion runs inside IoCallDriver. ProcessIsoCompletion takes that
    // as a sign that the schedule is behind the bus, and OnFeedbackCompletion uses it to measure
    // nesting.
    InterlockedIncrement(&pipe->InSubmit[slot]);
    InterlockedIncrement(&pipe->Busy); // until its completion routine has finished
    NTSTATUS status = IoCallDriver(t_.Device->GetNextLowerDevice(), irp);
    InterlockedDecrement(&pipe->InSubmit[slot]);
    // A failure was seen by the completion routine already.
    return NT_SUCCESS(status) ? status : STATUS_SUCCESS;
}

// The transfer that brings the count to 0 signals the event StopIsoPipe waits for. After that a
// stop may free the pipe's transfers, so the caller must be done with its own.
void UsbIsoStreaming::DropOutstanding(UsbPipe* pipe)
{
    if (InterlockedDecrement(&pipe->Outstanding) == 0)
        KeSetEvent(&pipe->IdleEvent, IO_NO_INCREMENT, FALSE);
}

// Ends the stream from inside. Running is cleared before the callback, so a completion on another
// processor already stops sending. Nothing is cancelled or freed here: the transfers stay in their
// tables until a stop, or the next start, collects them.
void UsbIsoStreaming::RaiseStreamError()
{
    t_.Running = false;
    if (Callbacks.StreamError != nullptr)
        Callbacks.StreamError(Callbacks.ErrorContext);
}

// --- start ------------------------------------------------------------------------------

NTSTATUS UsbIsoStreaming::StartStreaming(const IsoStreamCallbacks& callbacks, ULONG secondaryStartDelay)
{
    // Set before the first submission, because completions read the callbacks without a lock.
    Callbacks = callbacks;
    SecondaryStartDelay = secondaryStartDelay;
    return StartIsoTransfers();
}

NTSTATUS UsbIsoStreaming::StopStreaming() { return StopIsoTransfers(); }

// Makes one zeroed buffer large enough for the biggest transfer of the render pipes, shared by
// those that have no data of their own to send. The old buffer is freed when a larger one is
// needed, so no transfer may be in flight.
NTSTATUS UsbIsoStreaming::EnsureSilence()
{
    ULONG needed = 0;
    UsbPipe* pipe = nullptr;
    ULONG index = 0;
    while (t_.NextPipe(&pipe, &index)) {
        if (pipe->Class.IsAudioData && !pipe->Class.IsInput)
            needed = std::max(needed, static_cast<ULONG>(pipe->Info.MaximumPacketSize) * PacketsPerMs(pipe) *
                                          MaxFramesPerTransfer);
    }
    // Also the way out without render pipes: 0 bytes are needed and no buffer is made.
    if (needed <= silenceBytes_)
        return STATUS_SUCCESS;
    // Allocated before the old buffer goes, so a failure leaves the old one and its size intact.
    PVOID fresh = ExAllocatePool2(POOL_FLAG_NON_PAGED, needed, SilenceTag);
    if (fresh == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (silence_ != nullptr)
        ExFreePoolWithTag(silence_, SilenceTag);
    silence_ = fresh;
    silenceBytes_ = needed;
    return STATUS_SUCCESS;
}

// Puts the rate arithmetic and the audio data pipes into their starting state; the feedback pipe
// is set up separately in StartIsoTransfers. The transfer tables are cleared without freeing, so
// it may run only after HoldsTransfers has found them empty.
void UsbIsoStreaming::ResetPipesForStart()
{
    KLOCK_QUEUE_HANDLE handle;
    KeAcquireInStackQueuedSpinLock(&t_.PipeListLock, &handle);
    t_.EffectiveRate = t_.SampleRate;
    TransferCarry = FractionAccumulator = 0;
    SamplePosition = 0;
    DataPipeCount = 0;
    // The thousandths of a sample per millisecond: 100 at 44100 Hz, 0 at 48000 Hz.
    FractionPerMs = t_.SampleRate % 1000;
    for (ULONG i = 0; i < t_.PipeCount; ++i) {
        UsbPipe* pipe = t_.Pipes[i];
        if (!pipe->Class.IsAudioData)
            continue;
        ++DataPipeCount;
        pipe->Outstanding = 0;
        pipe->IsMaster = 0;
        pipe->Owner = &t_;
        KeClearEvent(&pipe->IdleEvent);
        pipe->Submissions = 0;
        // One before slot 0, so the first completion expected is that of slot 0.
        pipe->LastSlot = -1;
        for (ULONG slot = 0; slot < MaxTransferSlots; ++slot) {
            pipe->Transfers[slot] = nullptr;
            pipe->Completions[slot] = 0;
            pipe->InSubmit[slot] = 0;
        }
        if (!pipe->Class.IsInput) {
            // Clears what the previous stream left behind, so that old sound is not sent again.
            for (PVOID buffer : pipe->DataBuffers) {
                if (buffer != nullptr)
                    std::memset(buffer, 0, static_cast<size_t>(pipe->BufferBytes) * t_.BufferMilliseconds);
            }
        }
    }
    KeReleaseInStackQueuedSpinLock(&handle);
}

// Prepares the whole stream first and sends afterwards. Feedback and master transfers go down
// here; the secondary ones are only allocated and are sent by StartSecondaries from the master's
// completions. Running is set between the two phases, and a failure on either side of it gives
// back what was allocated.
NTSTATUS UsbIsoStreaming::StartIsoTransfers()
{
    // The schedule divides by the samples per millisecond and by the bytes
    // per sample frame: a rate below 1 kHz or a descriptor announcing no
    // channels or no subslot bytes cannot stream.
    if (t_.SampleRate < 1000)
        return STATUS_INVALID_PARAMETER;
    {
        UsbPipe* pipe = nullptr;
        ULONG index = 0;
        while (t_.NextPipe(&pipe, &index)) {
            if (pipe->Class.IsAudioData && BytesPerSampleFrame(pipe) == 0)
                return STATUS_INVALID_PARAMETER;
        }
    }
    // The start below resets every pipe's transfer table. Transfers of an
    // earlier stream still held there (a stream error ended it and nobody
    // stopped it, or its stop gave up waiting for the bus) are stopped and
    // freed first; while the bus still owns one of them, the start is
    // refused rather than forgetting it.
    if (HoldsTransfers()) {
        // The stop reports success even if a pipe did not drain, so the tables are looked at again
        // to learn the outcome.
        StopIsoTransfers();
        if (HoldsTransfers())
            return STATUS_DEVICE_BUSY;
    }
    if (!NT_SUCCESS(EnsureSilence()))
        return STATUS_INSUFFICIENT_RESOURCES;

    if (t_.SelectAltSettingsAtStart)
        t_.SelectStreamingAltSettings(true);
    // Counting starts below zero, so 5000 frames of the master, about 5 seconds, pass before
    // measured latency may change SafetyFrames.
    LatencyWindowFrames = LatencyWindowStart;
    // -1 marks the correction as not measured; the first warm-up completion in order replaces it.
    StartCorrection = -1;
    LatencyWindowMax = 1;
    ConcealedFrames = 0;
    ErrorFlags = 0;
    ResetPipesForStart();
    // Starts at the largest count a 16-bit frame entry can hold and is lowered to the weakest
    // render pipe. A pipe with 200-byte packets, 8 bytes per sample frame and 8 packets per
    // millisecond allows 25 * 8 = 200 samples per frame. ScheduleFrames needs this limit, so it is
    // computed before the slots are filled.
    RenderFrameLimit = 0xFFFF;
    {
        UsbPipe* pipe = nullptr;
        ULONG index = 0;
        while (t_.NextPipe(&pipe, &index)) {
            if (pipe->Class.IsAudioData && !pipe->Class.IsInput) {
                ULONG perPacket = pipe->Info.MaximumPacketSize / BytesPerSampleFrame(pipe);
                RenderFrameLimit = std::min(RenderFrameLimit, std::min<ULONG>(PacketsPerMs(pipe), 16) * perPacket);
            }
        }
    }
    hasCapture_ = t_.FindCapturePipe() != nullptr;
    hasRender_ = t_.FindRenderPipe() != nullptr;

    {
        UsbPipe* pipe = nullptr;
        ULONG index = 0;
        while (t_.NextPipe(&pipe, &index)) {
            if (pipe->Class.IsAudioData || pipe->Class.IsFeedback)
                t_.ResetPipe(pipe->Info.PipeHandle, true);
        }
    }

    t_.FeedbackValid = false;

    // Every transfer of the stream is allocated here, at passive level, and
    // reused by its completions: nothing is allocated at DISPATCH_LEVEL, so
    // no slot can be lost to a failed allocation once streaming runs. A
    // transfer that cannot be had fails the start before anything is sent.
    UsbPipe* feedback = t_.FeedbackEnabled ? t_.FindFeedbackPipe() : nullptr;
    UsbPipe* master = t_.FindMasterPipe();
    if (master != nullptr && !master->Class.IsAudioData)
        master = nullptr;
    // Feedback alone or a master alone is enough to run; with neither there is nothing to send.
    if (feedback == nullptr && master == nullptr)
        return STATUS_INVALID_PARAMETER;

    if (t_.FeedbackEnabled) {
        // If more than 10000 feedback failures were counted since the last start, the count of
        // restarts begins again at 0.
        if (t_.FeedbackFailures > 10000)
            t_.FeedbackRestarts = 0;
        t_.FeedbackFailures = 0;
        FirstStartFrame = 0;
        FeedbackTransfers = 2;
    }
    if (feedback != nullptr) {
        // This extra count keeps a transfer that completes at once from signalling the pipe idle
        // while the other is not yet sent.
        feedback->Outstanding = 1; // held by the start while it submits
        feedback->IsMaster = 0;
        feedback->Owner = &t_;
        KeClearEvent(&feedback->IdleEvent);
        feedback->LastSlot = -1;
        feedback->Submissions = 0;
        for (UsbTransfer*& transfer : feedback->Transfers)
            transfer = nullptr;
        feedback->Class.FeedbackNextFrame = -1;
        feedback->Class.FeedbackStep = FeedbackStepFrames;
    }

    NTSTATUS result = STATUS_SUCCESS;
    ULONG countdown = 1;
    if (master != nullptr) {
        RingWrite = RingRead = 0;
        RingSum = RingCount = 0;
        // Fixes TransfersInFlight, which the loops below and the slot arithmetic of the
        // completions depend on.
        ComputeTransferLayout();
        master->IsMaster = 1;
        FramesInFlight = 0;
        ULONG now = 0;
        if (!NT_SUCCESS(GetCurrentFrame(&now)))
            now = 0;
        // Transfers follow each other without a gap: with the bus at frame 1000 and 3 frames per
        // transfer, the slots start at 1008, 1011 and 1014.
        ULONG frame = now + MasterStartLead;
        FirstStartFrame = frame;
        // The delay, counted in master transfers, is turned into rounds of the ring, rounded up. A
        // delay of 10 with 3 in flight gives 9 / 3 + 1 = 4 rounds; the minimum is 1.
        countdown = SecondaryStartDelay > TransfersInFlight ? (SecondaryStartDelay - 1) / TransfersInFlight + 1 : 1;
        for (ULONG i = 0; i < TransfersInFlight && NT_SUCCESS(result); ++i) {
            Slots[i].SeenCompletions = 0;
            master->Completions[i] = 0;
            master->InSubmit[i] = 0;
            Slots[i].StartFrame = static_cast<LONG>(frame);
            ULONG n = ScheduleFrames(i);
            Slots[i].PreviousSamples = 0;
            // FirstToComplete decides which of the two sample counts a completion reports, so the
            // current one must be valid before the first transfer goes out.
            Slots[i].CurrentSamples = Slots[i].NextSamples;
            UsbTransfer* transfer = AllocateIsoTransfer(master, i);
            if (transfer == nullptr) {
                result = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
            // Set before the URB is built, because BuildDataUrb chooses between silence and real
            // data by it.
            transfer->SecondaryCountdown = countdown;
            if (!NT_SUCCESS(BuildDataUrb(transfer)))
                result = STATUS_INSUFFICIENT_RESOURCES;
            // The frames of the whole ring. AdvanceSlot adds this sum to a completed start frame
            // to find where the slot goes next.
            FramesInFlight += n;
            frame += n;
        }
        // The secondary pipes' transfers, one per slot, submitted once the
        // warm-up is over.
        UsbPipe* pipe = nullptr;
        ULONG index = 0;
        while (NT_SUCCESS(result) && t_.NextPipe(&pipe, &index)) {
            if (pipe == master || !pipe->Class.IsAudioData)
                continue;
            for (ULONG i = 0; i < TransfersInFlight && NT_SUCCESS(result); ++i) {
                if (AllocateIsoTransfer(pipe, i) == nullptr)
                    result = STATUS_INSUFFICIENT_RESOURCES;
            }
        }
    }
    if (feedback != nullptr) {
        for (ULONG j = 0; j < FeedbackTransfers && NT_SUCCESS(result); ++j) {
            feedback->Completions[j] = 0;
            feedback->InSubmit[j] = 0;
            UsbTransfer* transfer = AllocateIsoTransfer(feedback, j);
            if (transfer == nullptr) {
                result = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
            // No frame is known for feedback yet, so both first reads go out as soon as possible.
            transfer->StartFrame = -1;
            if (!NT_SUCCESS(BuildFeedbackUrb(transfer)))
                result = STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    // Nothing has been sent at this point, so the transfers can be freed without cancelling or
    // waiting.
    if (!NT_SUCCESS(result)) {
        UsbPipe* pipe = nullptr;
        ULONG index = 0;
        while (t_.NextPipe(&pipe, &index)) {
            if (pipe->Class.IsAudioData || pipe == feedback)
                FreeIdleTransfers(pipe);
        }
        if (feedback != nullptr)
            feedback->Outstanding = 0;
        if (silence_ != nullptr) { // nothing was sent that could point at it
            ExFreePoolWithTag(silence_, SilenceTag);
            silence_ = nullptr;
            silenceBytes_ = 0;
        }
        return result;
    }

    ErrorFlags = 0;
    // Must be set before the first submission: a completion that finds it false retires its
    // transfer.
    t_.Running = true;
    if (feedback != nullptr) {
        for (ULONG j = 0; j < FeedbackTransfers; ++j) {
            if (SubmitTransfer(feedback->Transfers[j], &FeedbackCompletion, false) == STATUS_INSUFFICIENT_RESOURCES) {
                DropOutstanding(feedback); // never sent: the stop frees it
                result = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
        }
        // Gives up the start's own count. If the transfers have already ended, this signals the
        // pipe idle.
        DropOutstanding(feedback);
    }
    if (master != nullptr && NT_SUCCESS(result)) {
        // Running is tested for each slot, because the completion of an earlier transfer may have
        // raised a stream error already.
        for (ULONG i = 0; i < TransfersInFlight && t_.Running; ++i) {
            if (SubmitTransfer(master->Transfers[i], &MasterCompletion, false) == STATUS_INSUFFICIENT_RESOURCES) {
                DropOutstanding(master); // never sent: the stop frees it
                result = STATUS_INSUFFICIENT_RESOURCES;
                break;
            }
        }
    }
    if (!NT_SUCCESS(result)) {
        // The device is being removed: what was sent comes back, the rest is freed.
        StopIsoTransfers();
        return result;
    }
    if (!t_.Running) {
        // A completion raised a stream error while the start still
        // submitted. The caller treats a failed start as a stream that
        // never ran and does not stop it, so the start gives back
        // everything it allocated before it reports the failure.
        StopIsoTransfers();
        return STATUS_UNSUCCESSFUL;
    }
    return result;
}

// Looks for a transfer in the tables, whether or not the USB stack still owns it. A stop that
// timed out leaves its transfers there, and this is how the start finds them.
bool UsbIsoStreaming::HoldsTransfers()
{
    UsbPipe* pipe = nullptr;
    ULONG index = 0;
    while (t_.NextPipe(&pipe, &index)) {
        for (const UsbTransfer* transfer : pipe->Transfers) {
            if (transfer != nullptr)
                return true;
        }
    }
    return false;
}

// Frees a pipe's transfers once the USB stack owns none of them. The entry is cleared and the
// transfer detached first, so FreeTransfer does not reach back into the pipe.
void UsbIsoStreaming::FreeIdleTransfers(UsbPipe* pipe)
{
    for (UsbTransfer*& transfer : pipe->Transfers) {
        if (transfer == nullptr)
            continue;
        UsbTransfer* done = transfer;
        transfer = nullptr;
        done->Pipe = nullptr;
        FreeTransfer(done);
    }
}

// --- completions ----------------------------------------------------------------------

void UsbIsoStreaming::LeaveCompletion(UsbPipe* pipe)
{
    // Gives back the count SubmitTransfer took. Whoever brings it to 0 frees the pipe, so the pipe
    // must not be used after this.
    if (InterlockedDecrement(&pipe->Busy) == 0)
        t_.FreePipe(pipe);
}

// The common way from the static completion routines to their handlers. The pipe is read
// beforehand because the handler may give up the transfer, after which a stop can free it; the
// pipe itself is kept by its Busy count. The handlers return STATUS_MORE_PROCESSING_REQUIRED,
// which keeps the I/O manager away from an IRP that has been sent again or freed.
NTSTATUS UsbIsoStreaming::CompleteThrough(PIRP irp, PVOID context,
                                          NTSTATUS (UsbIsoStreaming::*handler)(PIRP, UsbTransfer*))
{
    auto* transfer = static_cast<UsbTransfer*>(context);
    if (transfer == nullptr || transfer->Irp != irp || transfer->Pipe == nullptr)
        return STATUS_MORE_PROCESSING_REQUIRED;
    UsbPipe* pipe = transfer->Pipe;
    UsbIsoStreaming& iso = pipe->Owner->Iso;
    const NTSTATUS status = (iso.*handler)(irp, transfer);
    iso.LeaveCompletion(pipe);
    return status;
}

NTSTATUS UsbIsoStreaming::MasterCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    return CompleteThrough(irp, context, &UsbIsoStreaming::OnMasterCompletion);
}

NTSTATUS UsbIsoStreaming::SecondaryCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    return CompleteThrough(irp, context, &UsbIsoStreaming::OnSecondaryCompletion);
}

NTSTATUS UsbIsoStreaming::FeedbackCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    return CompleteThrough(irp, context, &UsbIsoStreaming::OnFeedbackCompletion);
}

// Takes a master transfer out of service and frees its IRP. The count and the IRP pointer change
// under CancelLock, so a stop walking the table finds either an IRP it may cancel or null. The
// transfer itself stays in the table for FreeIdleTransfers.
void UsbIsoStreaming::RetireMaster(UsbTransfer* transfer)
{
    UsbPipe* pipe = transfer->Pipe;
    // Kept in a local because the transfer may be freed as soon as the pipe is signalled idle.
    PIRP irp = transfer->Irp;
    KIRQL oldIrql = PASSIVE_LEVEL;
    bool locked = false, raised = false;
    // The AtDpcLevel lock calls need DISPATCH_LEVEL, and a cancelled IRP may complete below it.
    if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
        KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
        raised = true;
    }
    // The stop path may be cancelling on this very thread with the lock held.
    if (KeTryToAcquireSpinLockAtDpcLevel(&CancelLock)) {
        // If neither branch takes the lock, this thread holds it further up the stack, and it must
        // not be released here.
        locked = true;
    } else if (CancelLockOwner != KeGetCurrentThread()) {
        KeAcquireSpinLockAtDpcLevel(&CancelLock);
        locked = true;
    }
    LONG left = InterlockedDecrement(&pipe->Outstanding);
    transfer->Irp = nullptr;
    if (locked)
        KeReleaseSpinLockFromDpcLevel(&CancelLock);
    if (raised)
        KeLowerIrql(oldIrql);
    if (left == 0)
        KeSetEvent(&pipe->IdleEvent, IO_NO_INCREMENT, FALSE);
    IoReleaseRemoveLock(t_.Device->GetRemoveLock(), removeLockTag);
    IoFreeIrp(irp);
}

// Handles a finished master transfer: count it, process its data, move its slot on, start the
// secondary pipes when the warm-up ends, then send it again or retire it. The slot advances before
// the secondaries start, because they take their start frame from it.
NTSTATUS UsbIsoStreaming::OnMasterCompletion(PIRP irp, UsbTransfer* transfer)
{
    UsbPipe* pipe = transfer->Pipe;
    ULONG slot = transfer->Slot;
    bool outOfOrder = false;
    // While the stream runs, the bus completes its transfers one at a time.
    // A stop cancels on its own thread, and those completions may meet the
    // bus's last ones on another processor: the slot bookkeeping is then
    // left alone, as nothing follows it.
    if (t_.Running) {
        // Slots complete in ring order: with 3 in flight, slot 2 is followed by slot 0.
        ULONG expected = static_cast<ULONG>(pipe->LastSlot + 1);
        if (expected >= TransfersInFlight)
            expected = 0;
        outOfOrder = expected != slot;
        pipe->LastSlot = static_cast<LONG>(slot);
        ++pipe->Completions[slot];
        t_.LastIsoCompletionTime = static_cast<LONGLONG>(KeQueryInterruptTime());
    }

    NTSTATUS status = ProcessIsoCompletion(transfer, outOfOrder);
    // Running is tested again because ProcessIsoCompletion may have cleared it.
    if (IsMasterStopStatus(status) || !t_.Running) {
        RetireMaster(transfer);
        KeSetEvent(&t_.IsoCompletionEvent, IO_NO_INCREMENT, FALSE);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    AdvanceSlot(transfer);
    bool retire = false;
    // At 1 this slot's last warm-up round has ended. The countdown then drops to 0 and stays
    // there, so the secondaries are started once per slot.
    if (transfer->SecondaryCountdown == 1)
        retire = !StartSecondaries(transfer);
    if (transfer->SecondaryCountdown != 0)
        --transfer->SecondaryCountdown;
    if (retire) {
        // A secondary pipe cannot run this slot: the stream would carry too
        // few samples, so it stops with an error instead of going on quietly.
        RaiseStreamError();
        RetireMaster(transfer);
    } else {
        // AdvanceSlot left the completed start frame in the transfer; from here on it stands for
        // the next one.
        transfer->StartFrame = Slots[slot].StartFrame;
        BuildDataUrb(transfer);
        // Re-arming clears a cancel request, and a stop on another processor
        // cancels under CancelLock after it cleared Running: the IRP is
        // re-armed and passed down under the same lock, only while the
        // stream still runs. A completion nested in the submission finds
        // this thread owning the lock and does not take it again.
        const bool mine = CancelLockOwner.load() == KeGetCurrentThread();
        if (!mine) {
            KeAcquireSpinLockAtDpcLevel(&CancelLock);
            CancelLockOwner = KeGetCurrentThread();
        }
        // Read under the lock: a stop that cleared Running earlier is seen here, and one that
        // clears it later must wait for the lock and then cancels the IRP already sent.
        const bool stopping = !t_.Running;
        NTSTATUS submitted = STATUS_SUCCESS;
        if (!stopping) {
            IoReuseIrp(irp, STATUS_SUCCESS);
            submitted = SubmitTransfer(transfer, &MasterCompletion, true);
        }
        if (!mine) {
            CancelLockOwner = nullptr;
            KeReleaseSpinLockFromDpcLevel(&CancelLock);
        }
        // The submission took a remove lock of its own, so the completed IRP's hold is released
        // only after it and the device stays held throughout. RetireMaster releases that hold on
        // the other path.
        if (stopping || submitted == STATUS_INSUFFICIENT_RESOURCES)
            RetireMaster(transfer); // stopped meanwhile, or the device is being removed
        else
            IoReleaseRemoveLock(t_.Device->GetRemoveLock(), removeLockTag); // held by the completed IRP
    }
    KeSetEvent(&t_.IsoCompletionEvent, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the slot's transfer on the other audio pipes, for the same frames as the master's next
// one. A pipe that cannot take part makes the result false, but the remaining pipes are still
// tried.
bool UsbIsoStreaming::StartSecondaries(UsbTransfer* master)
{
    UsbPipe* masterPipe = master->Pipe;
    ULONG slot = master->Slot;
    bool ok = true;
    UsbPipe* pipe = nullptr;
    ULONG index = 0;
    while (t_.NextPipe(&pipe, &index)) {
        if (pipe == masterPipe || !pipe->Class.IsAudioData)
            continue;
        // Allocated at start; a slot without its transfer stops the stream.
        UsbTransfer* transfer = pipe->Transfers[slot];
        if (transfer == nullptr || transfer->Irp == nullptr) {
            ok = false;
            continue;
        }
        transfer->StartFrame = Slots[slot].StartFrame;
        // Takes over the master's count so that both pipes count the same rounds. If it is 4,
        // whichever pipe completes next reaches 5 and advances the slot, and the other finds 5
        // already seen.
        pipe->Completions[slot] = masterPipe->Completions[slot];
        if (!NT_SUCCESS(BuildDataUrb(transfer))) {
            ok = false;
            continue;
        }
        if (SubmitTransfer(transfer, &SecondaryCompletion, false) == STATUS_INSUFFICIENT_RESOURCES)
            DropOutstanding(pipe); // never sent: the stop frees it
    }
    return ok;
}

// Handles a finished transfer of a secondary pipe, much as for the master but without CancelLock:
// StopIsoPipe cancels only the master's IRPs, and these transfers end by finding Running cleared.
NTSTATUS UsbIsoStreaming::OnSecondaryCompletion(PIRP irp, UsbTransfer* transfer)
{
    UsbPipe* pipe = transfer->Pipe;
    ULONG slot = transfer->Slot;
    ULONG expected = static_cast<ULONG>(pipe->LastSlot + 1);
    if (expected >= TransfersInFlight)
        expected = 0;
    bool outOfOrder = expected != slot && t_.Running;
    pipe->LastSlot = static_cast<LONG>(slot);
    ++pipe->Completions[slot];

    NTSTATUS status = ProcessIsoCompletion(transfer, outOfOrder);
    // Must come before the resubmission, which takes its start frame and frame sizes from the
    // slot. If another pipe has advanced the slot already, this changes nothing.
    AdvanceSlot(transfer);
    if (t_.Running && !IsStopStatus(status)) {
        // The slot's transfer goes out again with its next schedule.
        transfer->StartFrame = Slots[slot].StartFrame;
        BuildDataUrb(transfer);
        IoReuseIrp(irp, STATUS_SUCCESS);
        if (SubmitTransfer(transfer, &SecondaryCompletion, true) != STATUS_INSUFFICIENT_RESOURCES) {
            IoReleaseRemoveLock(t_.Device->GetRemoveLock(), removeLockTag); // held by the completed IRP
            return STATUS_MORE_PROCESSING_REQUIRED;
        }
    }
    // The transfer stays with its slot until the stop frees it.
    DropOutstanding(pipe);
    IoReleaseRemoveLock(t_.Device->GetRemoveLock(), removeLockTag);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Takes a new rate from a finished feedback read and plans the next one. Both feedback transfers
// share FeedbackNextFrame, so their reads interleave 7 frames apart.
NTSTATUS UsbIsoStreaming::OnFeedbackCompletion(PIRP irp, UsbTransfer* transfer)
{
    UsbPipe* pipe = transfer->Pipe;
    ULONG slot = transfer->Slot;
    pipe->LastSlot = static_cast<LONG>(slot);
    ++pipe->Completions[slot];

    URB* urb = transfer->Urb;
    auto& iso = urb->UrbIsochronousTransfer;
    // The IRP, the URB and the packet are checked in this order, and the first failure found is
    // the one that counts.
    NTSTATUS status = irp->IoStatus.Status;
    if (NT_SUCCESS(status))
        status = iso.Hdr.Status;
    if (NT_SUCCESS(status))
        status = iso.IsoPacket[0].Status;
    bool ends = IsStopStatus(status);
    if (!ends && AtomicRead(&pipe->InSubmit[slot]) > MaxNestedSubmissions) {
        RaiseStreamError(); // completions recursing into submissions
        ends = true;
    }

    LONG nextFrame = -1;
    ULONG length = iso.TransferBufferLength;
    if (NT_SUCCESS(status) && (length == 3 || length == 4) &&
        ParseFeedbackValue(static_cast<const UCHAR*>(iso.TransferBuffer), length)) {
        t_.FeedbackRestarts = 0;
        t_.FeedbackFailures = 0;
        t_.FeedbackValid = true;
        // Counts on from the planned frame where there is one, and from the frame this read ran in
        // where not.
        LONG base = pipe->Class.FeedbackNextFrame != -1 ? pipe->Class.FeedbackNextFrame : static_cast<LONG>(iso.StartFrame);
        nextFrame = base + static_cast<LONG>(pipe->Class.FeedbackStep);
    } else if (t_.Running && !ends) {
        ++t_.FeedbackFailures;
        // Once reads are on a schedule, a failed one does not break the rhythm: the next is still
        // planned 7 frames on.
        if (pipe->Class.FeedbackNextFrame != -1) {
            nextFrame = pipe->Class.FeedbackNextFrame + static_cast<LONG>(pipe->Class.FeedbackStep);
        } else if (!t_.TolerateFeedbackLoss) {
            // Without an accepted value, feedback counts as lost after more than 10 failures in a
            // row if this read failed, or as soon as a read runs more than 10 frames past the
            // stream's first frame.
            bool lost = (!NT_SUCCESS(status) && t_.FeedbackFailures > MaxFeedbackFailuresBeforeLoss) ||
                        (FirstStartFrame != 0 &&
                         static_cast<LONG>(iso.StartFrame - FirstStartFrame) > MaxFeedbackLeadFrames);
            if (lost) {
                t_.FeedbackValid = false;
                // The first 12 losses end the stream with an error each. The 13th sets the count
                // to 13, and from then on losses no longer stop the stream. An accepted value sets
                // the count back to 0.
                if (t_.FeedbackRestarts < MaxFeedbackRestarts) {
                    RaiseStreamError();
                    ++t_.FeedbackRestarts;
                } else if (t_.FeedbackRestarts == MaxFeedbackRestarts) {
                    t_.FeedbackRestarts = MaxFeedbackRestarts + 1; // runs on the nominal rate from now on
                }
            }
        }
    }
    pipe->Class.FeedbackNextFrame = nextFrame;

    if (t_.Running && !ends) {
        transfer->StartFrame = nextFrame;
        BuildFeedbackUrb(transfer);
        IoReuseIrp(irp, STATUS_SUCCESS);
        if (SubmitTransfer(transfer, &FeedbackCompletion, true) != STATUS_INSUFFICIENT_RESOURCES) {
            IoReleaseRemoveLock(t_.Device->GetRemoveLock(), removeLockTag); // held by the completed IRP
            return STATUS_MORE_PROCESSING_REQUIRED;
        }
    }
    DropOutstanding(pipe);
    IoReleaseRemoveLock(t_.Device->GetRemoveLock(), removeLockTag);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Gives a slot its next schedule when the first pipe of a round completes it. Pipes that finish
// the same slot later find the round already seen and change nothing, so the schedule moves once
// per round however many pipes there are.
NTSTATUS UsbIsoStreaming::AdvanceSlot(UsbTransfer* transfer)
{
    UsbPipe* pipe = transfer->Pipe;
    ULONG slot = transfer->Slot;
    auto& iso = transfer->Urb->UrbIsochronousTransfer;
    SlotLockHold hold(SlotLock);
    TransferSlot& schedule = Slots[slot];
    ULONG n = pipe->Completions[slot];
    if (n > schedule.SeenCompletions) {
        schedule.SeenCompletions = n;
        ULONG old = iso.NumberOfPackets / PacketsPerMs(pipe);
        ULONG fresh = ScheduleFrames(slot);
        // The sum before the update is needed for the start frame below, as it still includes the
        // transfer that has just completed.
        ULONG inFlight = FramesInFlight;
        FramesInFlight = inFlight - old + fresh;
        // Pipes that complete this slot later in the round report the previous count, because the
        // current one now belongs to the next transfer.
        schedule.PreviousSamples = schedule.CurrentSamples;
        schedule.CurrentSamples = schedule.NextSamples;
        if (FirstStartFrame == 0)
            FirstStartFrame = iso.StartFrame;
        transfer->StartFrame = static_cast<LONG>(iso.StartFrame);
        // The next free frame lies one whole ring after the completed start: a slot that started
        // at 1008 with 9 frames in flight starts again at 1017. A correction ProcessIsoCompletion
        // added to iso.StartFrame carries over from here.
        schedule.StartFrame = static_cast<LONG>(iso.StartFrame + inFlight);
        return STATUS_SUCCESS;
    }
    if (n == schedule.SeenCompletions)
        return STATUS_SUCCESS;
    return STATUS_INFO_LENGTH_MISMATCH;
}

// Judges a finished transfer, keeps the latency figures and passes the data to the callbacks. It
// runs before AdvanceSlot, so the slot may still describe the round that has just ended. The
// callers use the returned status, together with Running, to decide whether the transfer goes out
// again.
NTSTATUS UsbIsoStreaming::ProcessIsoCompletion(UsbTransfer* transfer, bool outOfOrder)
{
    PIRP irp = transfer->Irp;
    URB* urb = transfer->Urb;
    UsbPipe* pipe = transfer->Pipe;
    if (irp == nullptr || urb == nullptr || pipe == nullptr)
        return STATUS_UNSUCCESSFUL;
    auto& iso = urb->UrbIsochronousTransfer;
    ULONG slot = transfer->Slot;
    NTSTATUS status = irp->IoStatus.Status;
    USBD_STATUS u = iso.Hdr.Status;
    ULONG directionBit = pipe->Class.IsInput ? IsoCaptureProblem : IsoRenderProblem;
    bool errorDue = false;
    bool wasRunning = t_.Running;

    if (!NT_SUCCESS(status) && t_.Running) {
        ErrorFlags |= directionBit;
        errorDue = true;
    }
    if (status == StatusNoSuchDevice || status == STATUS_DEVICE_NOT_CONNECTED || u == USBD_STATUS_DEVICE_GONE) {
        t_.Running = false;
        status = StatusDeviceGone;
        ErrorFlags |= directionBit;
        errorDue = true;
    } else if (USBD_ERROR(u)) {
        // A cancelled transfer belongs to a stop: it raises no error, and its data is not
        // processed.
        if (u == USBD_STATUS_CANCELED)
            return status;
        status = u;
        ErrorFlags |= directionBit;
        errorDue = true;
    }
    // A completion that runs inside its own submission means that the bus did not take the
    // transfer for its frame. Warm-up transfers are exempt, since their start frames are still
    // being corrected.
    if (transfer->SecondaryCountdown == 0 &&
        (AtomicRead(&pipe->InSubmit[slot]) != 0 || u == USBD_STATUS_BAD_START_FRAME)) {
        // The schedule has fallen behind the bus.
        status = STATUS_UNSUCCESSFUL;
        if (t_.Running)
            errorDue = true;
    }
    // Running is sampled on entry, so the error callback is left out if the stream had already
    // stopped.
    if (errorDue && wasRunning)
        RaiseStreamError();
    else if (errorDue)
        t_.Running = false;

    ULONG bytesPerSample = BytesPerSampleFrame(pipe);
    if (bytesPerSample == 0)
        return STATUS_UNSUCCESSFUL;
    ULONG perMs = PacketsPerMs(pipe);
    ULONG frames = iso.NumberOfPackets / perMs;
    bool warmUp = transfer->SecondaryCountdown != 0;

    if (t_.Running && warmUp && !outOfOrder) {
        if (StartCorrection == -1) {
            ULONG now = 0;
            if (NT_SUCCESS(GetCurrentFrame(&now))) {
                if (FirstStartFrame == 0)
                    FirstStartFrame = iso.StartFrame;
                // Frames between the last frame of the transfer and now: start 1008, 3 frames and
                // now 1012 give 1012 - 1008 - 3 + 1 = 2. A completion seen in the very next frame
                // gives 1.
                LONGLONG latency = static_cast<LONG>(now - iso.StartFrame) - static_cast<LONGLONG>(frames) + 1;
                t_.MaxLatency = std::max(t_.MaxLatency, latency);
                t_.MinLatency = std::min(t_.MinLatency, latency);
                if (t_.SafetyFrames < 1)
                    t_.SafetyFrames = latency;
                // A late first completion moves the schedule by the excess plus one whole ring:
                // latency 2 with 3 frames and 3 transfers gives 1 + 9 = 10 frames.
                StartCorrection = latency > 1 ? latency - 1 + static_cast<LONGLONG>(t_.FramesPerTransfer) * TransfersInFlight : 0;
            } else {
                StartCorrection = 0;
            }
        }
        // Written into the completed URB because AdvanceSlot computes the slot's next start from
        // there.
        iso.StartFrame += static_cast<ULONG>(StartCorrection);
        if (transfer->StartFrame != -1)
            transfer->StartFrame += static_cast<LONG>(StartCorrection);
    }

    // Latency is measured on capture pipes if there are any, otherwise on render pipes.
    if (t_.Running && !warmUp && !outOfOrder && (pipe->Class.IsInput || !hasCapture_)) {
        ULONG now = 0;
        if (NT_SUCCESS(GetCurrentFrame(&now))) {
            LONGLONG latency = static_cast<LONG>(now - iso.StartFrame) - static_cast<LONGLONG>(frames) + 1;
            t_.MaxLatency = std::max(t_.MaxLatency, latency);
            t_.MinLatency = std::min(t_.MinLatency, latency);
            // If another pipe has advanced the slot, its start frame is already the next one. If
            // not, the next one is computed here the way AdvanceSlot will do it.
            LONG nextStart = Slots[slot].StartFrame;
            {
                SlotLockHold hold(SlotLock);
                if (FirstToComplete(pipe, slot))
                    nextStart = static_cast<LONG>(FramesInFlight) + transfer->StartFrame;
            }
            // The signed difference survives a wrap of the frame counter. With the bus at frame
            // 1012, a next start of 1014 is still in time and 1013 is not.
            if (static_cast<LONG>(static_cast<ULONG>(nextStart) - (now + MinimumLead)) < 0) {
                RaiseStreamError(); // too late: the slot's next frame is (almost) on the bus already
                return STATUS_UNSUCCESSFUL;
            }
            if (pipe->IsMaster)
                LatencyWindowFrames += static_cast<LONG>(frames);
            if (LatencyWindowFrames >= 0) {
                // SafetyFrames rises at once when a completion is later than it allows, but falls
                // only at the end of a window, to the largest latency seen in it. One window is
                // 300000 frames, about 5 minutes.
                if (latency > t_.SafetyFrames) {
                    t_.SafetyFrames = latency;
                    if (Callbacks.LatencyChanged != nullptr)
                        Callbacks.LatencyChanged(Callbacks.LatencyContext, latency);
                    LatencyWindowMax = 1;
                    LatencyWindowFrames = 0;
                } else {
                    LatencyWindowMax = static_cast<LONG>(std::max<LONGLONG>(LatencyWindowMax, latency));
                    if (LatencyWindowFrames >= LatencyWindowLength) {
                        if (LatencyWindowMax > 0 && LatencyWindowMax < t_.SafetyFrames)
                            t_.SafetyFrames = LatencyWindowMax;
                        LatencyWindowMax = 1;
                        LatencyWindowFrames = 0;
                    }
                }
            }
            StartCorrection = latency;
        }
    }

    auto* buffer = static_cast<UCHAR*>(iso.TransferBuffer);
    ULONG pair = ChannelPairOffset(pipe);
    if (pipe->Class.IsInput) {
        // Frame sizes are recorded only on the capture master and only while no feedback value is
        // valid, as they serve as the rate in its place. Recording starts with the slot's last
        // warm-up round and pauses when too many entries are unread.
        bool record = iso.NumberOfPackets > 0 && pipe->IsMaster &&
                      static_cast<LONG>(RingWrite - RingRead) < static_cast<LONG>(RingLimit - t_.MaxPacketsPerUrb) &&
                      !t_.FeedbackValid && transfer->SecondaryCountdown <= 1;
        ULONG maxPacket = pipe->Info.MaximumPacketSize;
        ULONG allotment = perMs * maxPacket; // bytes one frame had in the buffer
        ULONG maxFrameSamples = allotment / bytesPerSample;
        ULONG whole = t_.EffectiveRate / 1000;
        // The write cursor, in bytes. Good packets are moved together behind it, so the callback
        // gets samples without gaps.
        ULONG w = 0;
        bool anyBad = false;
        for (ULONG f = 0; f < frames; ++f) {
            ULONG frameStart = w;
            bool good = true;
            for (ULONG k = 0; k < perMs; ++k) {
                USBD_ISO_PACKET_DESCRIPTOR& packet = iso.IsoPacket[f * perMs + k];
                if (USBD_ERROR(packet.Status)) {
                    ErrorFlags |= IsoCaptureProblem;
                    good = false;
                    if (packet.Status == USBD_STATUS_BAD_START_FRAME)
                        status = USBD_STATUS_BAD_START_FRAME;
                    continue;
                }
                // An empty packet spoils its frame just as a failed one does: the whole frame is
                // replaced below.
                if (packet.Length == 0) {
                    good = false;
                    continue;
                }
                // Whole sample frames only, so the cursor never stops mid-sample.
                ULONG length = std::min(packet.Length, maxPacket) / bytesPerSample * bytesPerSample;
                // Areas may overlap, hence memmove. The cursor is never past the packet's offset,
                // as a packet adds at most maxPacket bytes and a replaced frame at most its
                // allotment. With 100-byte slots and 48 bytes received, the second packet moves
                // from 100 to 48. In a spoiled frame nothing more is moved.
                if (good && packet.Offset != w)
                    std::memmove(buffer + w, buffer + packet.Offset, length);
                w += length;
            }
            ULONG n = (w - frameStart) / bytesPerSample;
            // A frame may differ from the expected size by 2 samples: with 44 expected, 42 to 46
            // are accepted. Adding to n instead of subtracting from whole avoids an unsigned
            // underflow.
            if (good && n + 2 >= whole && n <= whole + 2) {
                if (!t_.FeedbackValid)
                    FractionAccumulator = 0;
            } else {
                // Silence of the measured length (its whole part and its
                // fraction), never more than the frame's room: the frame
                // sizes feed the render schedule, and a device slower than
                // nominal must not be sent a sample too many.
                n = t_.EffectiveRate / 1000;
                FractionAccumulator += FractionPerMs;
                if (FractionAccumulator >= 1000) {
                    FractionAccumulator -= 1000;
                    ++n;
                }
                n = std::min(n, maxFrameSamples);
                std::memset(buffer + frameStart, 0, static_cast<size_t>(n) * bytesPerSample);
                // Takes the cursor back to the frame's start, dropping whatever was gathered for
                // it, and then past the silence.
                w = frameStart + n * bytesPerSample;
                anyBad = true;
                ++ConcealedFrames;
            }
            // Replaced frames are recorded too, so the render schedule gets one entry per captured
            // frame.
            if (record) {
                FrameSizeRing[RingWrite % FrameSizeRingEntries] = static_cast<SHORT>(n);
                ++RingWrite;
                RingSum += static_cast<LONG>(n);
                // Once 1023 sizes are summed, the oldest leaves as a new one enters; until then
                // the count grows.
                if (RingCount == static_cast<LONG>(RingLimit))
                    RingSum -= static_cast<USHORT>(FrameSizeRing[(RingWrite - 1 - RingLimit) % FrameSizeRingEntries]);
                else
                    ++RingCount;
            }
        }
        if (anyBad) {
            if (!t_.Running)
                return status;
            if (!warmUp)
                ErrorFlags |= IsoCaptureProblem;
        } else if (record && RingCount >= 16) {
            // The measured rate carries its whole samples per millisecond
            // itself; the fraction stays within 0 to 999 whichever side of
            // the nominal rate the device runs.
            t_.EffectiveRate = static_cast<ULONG>(static_cast<LONGLONG>(RingSum) * 1000 / RingCount);
            // A sum of 705 samples over 16 frames gives 705 * 1000 / 16 = 44062, of which 62 is
            // the fraction.
            FractionPerMs = t_.EffectiveRate % 1000;
        }
        if (!t_.Running || warmUp)
            return status;
        ULONG samples = w / bytesPerSample;
        ULONG renderSamples = samples;
        if (hasRender_) {
            SlotLockHold hold(SlotLock);
            // The samples rendered in the same round: still the current count if this pipe
            // finished first, otherwise already moved to the previous one.
            renderSamples = FirstToComplete(pipe, slot) ? Slots[slot].CurrentSamples : Slots[slot].PreviousSamples;
        }
        if (pipe->IsMaster)
            SamplePosition += samples;
        // Problems are gathered until a cycle is reported, handed over once and then cleared.
        ULONG flags = ErrorFlags;
        ErrorFlags = 0;
        if (Callbacks.CycleComplete != nullptr)
            Callbacks.CycleComplete(Callbacks.CycleContext, iso.StartFrame, samples, pair, buffer, flags, renderSamples,
                                    t_.SafetyFrames);
        return status;
    }

    ULONG samples = iso.TransferBufferLength / bytesPerSample;
    if (t_.Running && !warmUp) {
        if (samples == 0)
            ErrorFlags |= IsoRenderProblem;
        {
            SlotLockHold hold(SlotLock);
            samples = FirstToComplete(pipe, slot) ? Slots[slot].CurrentSamples : Slots[slot].PreviousSamples;
        }
        // A render master reports the cycle itself, with no capture buffer and its own sample
        // count for both directions.
        if (pipe->IsMaster) {
            SamplePosition += samples;
            ULONG flags = ErrorFlags;
            ErrorFlags = 0;
            if (Callbacks.CycleComplete != nullptr)
                Callbacks.CycleComplete(Callbacks.CycleContext, iso.StartFrame, samples, pair, nullptr, flags, samples,
                                        t_.SafetyFrames);
        }
    }
    // Warm-up transfers of the master carried silence that FillRender did not supply, so they are
    // not reported back. Transfers that end after the stream has stopped can still be.
    if (!(pipe->IsMaster && warmUp) && Callbacks.RenderDone != nullptr)
        Callbacks.RenderDone(Callbacks.StreamContext, iso.StartFrame, samples, pair, buffer);
    return status;
}

// --- stop ---------------------------------------------------------------------------------

NTSTATUS UsbIsoStreaming::StopIsoTransfers()
{
    // Cleared first, so that completions stop sending while the pipes are drained one by one. The
    // result is success even if a pipe timed out; HoldsTransfers tells whether something is left.
    t_.Running = false;
    bool drained = true;
    UsbPipe* master = t_.FindMasterPipe();
    if (master != nullptr)
        drained = StopIsoPipe(master) == STATUS_SUCCESS;
    UsbPipe* pipe = nullptr;
    ULONG index = 0;
    while (t_.NextPipe(&pipe, &index)) {
        if (pipe == master)
            continue;
        // The call stands left of the && so that a pipe is stopped even if an earlier one did not
        // drain.
        if (pipe->Class.IsAudioData || (pipe->Class.IsFeedback && t_.FeedbackEnabled))
            drained = StopIsoPipe(pipe) == STATUS_SUCCESS && drained;
    }
    // Transfers the stack still owns may point at the silence buffer.
    if (drained && silence_ != nullptr) {
        ExFreePoolWithTag(silence_, SilenceTag);
        silence_ = nullptr;
        silenceBytes_ = 0;
    }
    if (t_.SelectAltSettingsAtStart)
        t_.SelectStreamingAltSettings(false);
    return STATUS_SUCCESS;
}

// Ends one pipe's transfers and frees them once the USB stack has returned them all. It may wait
// up to 5 seconds, so it must run where waiting is allowed. On a timeout the transfers stay in the
// table.
NTSTATUS UsbIsoStreaming::StopIsoPipe(UsbPipe* pipe)
{
    if (pipe == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (pipe->IsMaster) {
        KIRQL oldIrql;
        KeAcquireSpinLock(&CancelLock, &oldIrql);
        // IoCancelIrp may complete the IRP on this very thread. RetireMaster recognises the owner
        // and does not try to take the lock again, which would hang.
        CancelLockOwner = KeGetCurrentThread();
        for (UsbTransfer* transfer : pipe->Transfers) {
            if (transfer == nullptr)
                continue;
            // Null once RetireMaster has taken the IRP out; cancelling it then would touch freed
            // memory.
            if (transfer->Irp != nullptr)
                IoCancelIrp(transfer->Irp);
        }
        CancelLockOwner = nullptr;
        KeReleaseSpinLock(&CancelLock, oldIrql);
    } else if (pipe->Class.IsFeedback && KeGetCurrentIrql() == PASSIVE_LEVEL) {
        t_.ResetPipe(pipe->Info.PipeHandle, false);
    }
    bool timedOut = false;
    // A pipe with nothing outstanding is not waited for: if it was never started, nobody would
    // signal its event.
    if (AtomicRead(&pipe->Outstanding) != 0) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -StopWait100ns;
        timedOut = KeWaitForSingleObject(&pipe->IdleEvent, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT;
    }
    if (timedOut)
        return STATUS_IO_TIMEOUT; // still owned by the stack: left allocated
    FreeIdleTransfers(pipe);
    return STATUS_SUCCESS;
}

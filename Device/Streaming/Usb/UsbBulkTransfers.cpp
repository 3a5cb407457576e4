// The transport's bulk and interrupt transfers: MIDI and HID input reads,
// the gathered MIDI output and HID output reports.
#include "Device/Streaming/Usb/UsbBulkTransfers.h"

#include <algorithm>
#include <cstring>

#include "Device/Streaming/Usb/UsbTransport.h"
#include "Platform/Kernel/Kernel.h"

namespace {

constexpr ULONG TransferTag = PoolTag("TrOb");
constexpr ULONG UrbTag = PoolTag("Urb ");
constexpr ULONG DataTag = PoolTag("Data");

// Failures after which the USB stack will not deliver on a read again
// (cancelled, failed, device gone): the read ends; any other failure is read
// again at once so that the device keeps being polled.
constexpr NTSTATUS STATUS_ACCESS_VIOLATION_CODE = static_cast<NTSTATUS>(0xC0000005u);
constexpr NTSTATUS STATUS_NO_SUCH_DEVICE_CODE = static_cast<NTSTATUS>(0xC000000Eu);

bool EndsRead(NTSTATUS status)
{
    return status == STATUS_CANCELLED || status == STATUS_UNSUCCESSFUL || status == STATUS_ACCESS_VIOLATION_CODE ||
           status == STATUS_INVALID_PARAMETER || status == STATUS_NO_SUCH_DEVICE_CODE ||
           status == STATUS_DEVICE_NOT_CONNECTED;
}

// The remove lock's tag for every bulk read.
char bulkReadTag[] = "Bulk";

// A read the lower driver fails inline completes inside the call that
// re-armed it; re-arming again from there would nest without bound at
// DISPATCH_LEVEL. A read nested deeper than this is passed down again from
// its own DPC a frame later (see BulkReadRearmDelay100ns): the device keeps
// being polled, as after any failure that does not end a read, and each
// failed read is still handed to the callback like every other.
constexpr int MaxNestedReads = 4;
thread_local int nestedReads = 0;

// Passes a read down, counting how deep completions nest on this thread.
void CallDriverCounted(UsbTransport& transport, PIRP irp)
{
    ++nestedReads;
    IoCallDriver(transport.Device->GetNextLowerDevice(), irp);
    --nestedReads;
}

class PipeListHold {
public:
    explicit PipeListHold(KSPIN_LOCK& lock) { KeAcquireInStackQueuedSpinLock(&lock, &handle_); }
    ~PipeListHold() { KeReleaseInStackQueuedSpinLock(&handle_); }
    PipeListHold(const PipeListHold&) = delete;
    PipeListHold& operator=(const PipeListHold&) = delete;

private:
    KLOCK_QUEUE_HANDLE handle_;
};

bool IsBulkOrInterrupt(const UsbPipe& pipe)
{
    return pipe.Info.PipeType == UsbdPipeTypeBulk || pipe.Info.PipeType == UsbdPipeTypeInterrupt;
}

bool IsDeviceToHost(const UsbPipe& pipe) { return USB_ENDPOINT_DIRECTION_IN(pipe.Info.EndpointAddress); }

bool IsMidiInput(const UsbPipe& pipe) { return pipe.Class.IsMidi && IsDeviceToHost(pipe) && IsBulkOrInterrupt(pipe); }
bool IsHidInput(const UsbPipe& pipe) { return pipe.Class.IsHid && IsDeviceToHost(pipe) && IsBulkOrInterrupt(pipe); }
bool IsMidiOutput(const UsbPipe& pipe) { return pipe.Class.IsMidi && pipe.Class.IsOutput; }
bool IsHidOutput(const UsbPipe& pipe) { return pipe.Class.IsHid && !IsDeviceToHost(pipe); }

void SignalWhenIdle(LONG remaining, UsbPipe* pipe)
{
    if (remaining == 0)
        KeSetEvent(&pipe->IdleEvent, IO_NO_INCREMENT, FALSE);
}

void RearmRead(PKDPC, PVOID context, PVOID, PVOID);

// A transfer with its URB and a data buffer of the pipe's maximum packet
// size; never smaller than one USB-MIDI packet, whatever the descriptor said.
UsbBulkTransfer* AllocateBulkTransfer(UsbPipe* pipe)
{
    auto* transfer =
        static_cast<UsbBulkTransfer*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, sizeof(UsbBulkTransfer), TransferTag));
    if (transfer == nullptr)
        return nullptr;
    transfer->Pipe = pipe;
    transfer->DataLength = std::max<ULONG>(pipe->Info.MaximumPacketSize, UsbMidiPacketBytes);
    transfer->Data = static_cast<UCHAR*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, transfer->DataLength, DataTag));
    transfer->Urb = static_cast<PURB>(
        ExAllocatePool2(POOL_FLAG_NON_PAGED, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), UrbTag));
    KeInitializeTimer(&transfer->RearmTimer);
    KeInitializeDpc(&transfer->RearmDpc, &RearmRead, transfer);
    if (transfer->Data == nullptr || transfer->Urb == nullptr) {
        if (transfer->Data != nullptr)
            ExFreePoolWithTag(transfer->Data, DataTag);
        if (transfer->Urb != nullptr)
            ExFreePoolWithTag(transfer->Urb, UrbTag);
        ExFreePoolWithTag(transfer, TransferTag);
        return nullptr;
    }
    return transfer;
}

void FreeBulkTransfer(UsbBulkTransfer* transfer)
{
    if (transfer->Irp != nullptr)
        IoFreeIrp(transfer->Irp);
    ExFreePoolWithTag(transfer->Data, DataTag);
    ExFreePoolWithTag(transfer->Urb, UrbTag);
    ExFreePoolWithTag(transfer, TransferTag);
}

// A MIDI output write begins or ends (see UsbPipe::PendingOutLock).
void CountMidiOut(UsbPipe* pipe, bool begins)
{
    KIRQL old;
    KeAcquireSpinLock(&pipe->PendingOutLock, &old);
    if (begins) {
        if (InterlockedIncrement(&pipe->PendingOut) == 1)
            KeClearEvent(&pipe->IdleEvent);
    } else {
        SignalWhenIdle(InterlockedDecrement(&pipe->PendingOut), pipe);
    }
    KeReleaseSpinLock(&pipe->PendingOutLock, old);
}

void ReleaseMidiOut(UsbBulkTransfer* transfer)
{
    if (InterlockedDecrement(&transfer->References) == 0)
        FreeBulkTransfer(transfer);
}

// A MIDI output transfer for a slot: held by the slot table only. Its IRP is
// made by the caller or at its first submission.
UsbBulkTransfer* AllocateMidiOutSlot(UsbPipe* pipe)
{
    UsbBulkTransfer* transfer = AllocateBulkTransfer(pipe);
    if (transfer != nullptr) {
        KeInitializeEvent(&transfer->CompletionEvent, SynchronizationEvent, FALSE);
        transfer->References = 1;
    }
    return transfer;
}

PIRP AllocateIrpFor(UsbTransport& transport)
{
    PDEVICE_OBJECT lower = transport.Device->GetNextLowerDevice();
    return IoAllocateIrp(static_cast<CCHAR>(lower->StackSize + 1), FALSE);
}

void SetSubmitUrb(PIRP irp, UsbBulkTransfer* transfer, PIO_COMPLETION_ROUTINE completion)
{
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = transfer->Urb;
    IoSetCompletionRoutine(irp, completion, transfer, TRUE, TRUE, TRUE);
}

// A read of the whole buffer; short transfers are accepted.
void BuildBulkUrb(UsbBulkTransfer* transfer)
{
    UsbPipe* pipe = transfer->Pipe;
    ULONG flags = IsDeviceToHost(*pipe) ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0;
    UsbBuildInterruptOrBulkTransferRequest(transfer->Urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe->Info.PipeHandle,
                                           transfer->Data, nullptr, transfer->DataLength, flags, nullptr);
}

// The read gives up its IRP's hold on the pipe and the device. The IRP stays
// with the transfer until ReleaseBulkReads frees both: a stop may be calling
// IoCancelIrp on it at this very moment.
void EndRead(UsbTransport& transport, UsbBulkTransfer* transfer)
{
    // Once the pipe is idle a stop may free the transfer, and the pipe may
    // leave the list; the read's own hold keeps the pipe until its last line
    // here, and whoever lets go of the pipe last frees it. The transport lives
    // until the device context has the remove lock back, which comes last.
    PIO_REMOVE_LOCK removeLock = transport.Device->GetRemoveLock();
    UsbPipe* pipe = transfer->Pipe;
    SignalWhenIdle(InterlockedDecrement(&pipe->Outstanding), pipe);
    if (InterlockedDecrement(&pipe->Busy) == 0)
        transport.FreePipe(pipe);
    IoReleaseRemoveLock(removeLock, bulkReadTag);
}

NTSTATUS BulkInCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* transfer = static_cast<UsbBulkTransfer*>(context);
    if (irp == nullptr || transfer == nullptr || transfer->Irp != irp)
        return STATUS_MORE_PROCESSING_REQUIRED;
    UsbPipe* pipe = transfer->Pipe;
    UsbTransport& transport = *pipe->Owner;
    NTSTATUS status = irp->IoStatus.Status;

    // The length comes from the device (through the stack): never past the
    // buffer. A failed read carries no data, whatever length it reports: the
    // buffer still holds the previous read's bytes.
    ULONG length = NT_SUCCESS(status) ? std::min(transfer->Urb->UrbBulkOrInterruptTransfer.TransferBufferLength,
                                                 transfer->DataLength)
                                      : 0;
    if (pipe->Class.IsMidi) {
        if (transport.MidiIn != nullptr)
            transport.MidiIn(transport.MidiInContext, 0, transfer->Data, length);
    } else if (pipe->Class.IsHid) {
        if (transport.HidIn != nullptr)
            transport.HidIn(transport.HidInContext, transfer->Data, length);
    }

    if (EndsRead(status)) {
        EndRead(transport, transfer);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    // Re-arm the same IRP; the remove lock of the first submission stays held.
    IoReuseIrp(irp, STATUS_SUCCESS);
    BuildBulkUrb(transfer);
    SetSubmitUrb(irp, transfer, &BulkInCompletion);
    // Re-arming clears a cancel request that arrived meanwhile; the stop
    // marks the read before it cancels, so checking here loses none.
    if (InterlockedCompareExchange(&transfer->Stopping, 0, 0) != 0) {
        EndRead(transport, transfer);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    if (nestedReads > MaxNestedReads) {
        // The read stays outstanding until its DPC has passed it down or
        // found it stopping; CancelBulkIn ends it when it takes the timer back.
        LARGE_INTEGER due;
        due.QuadPart = -BulkReadRearmDelay100ns;
        KeSetTimer(&transfer->RearmTimer, due, &transfer->RearmDpc);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    CallDriverCounted(transport, irp);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// A re-armed read passed down again on a fresh stack, unless a stop came meanwhile.
void RearmRead(PKDPC, PVOID context, PVOID, PVOID)
{
    auto* transfer = static_cast<UsbBulkTransfer*>(context);
    UsbTransport& transport = *transfer->Pipe->Owner;
    if (InterlockedCompareExchange(&transfer->Stopping, 0, 0) != 0) {
        EndRead(transport, transfer);
        return;
    }
    CallDriverCounted(transport, transfer->Irp);
}

NTSTATUS MidiOutCompletion(PDEVICE_OBJECT, PIRP, PVOID context)
{
    auto* transfer = static_cast<UsbBulkTransfer*>(context);
    UsbPipe* pipe = transfer->Pipe;
    KeSetEvent(&transfer->CompletionEvent, IO_NO_INCREMENT, FALSE);
    CountMidiOut(pipe, false);
    ReleaseMidiOut(transfer);
    // The submission held the pipe: one deleted meanwhile is freed here, with nothing
    // of it touched afterwards.
    if (InterlockedDecrement(&pipe->Busy) == 0)
        pipe->Owner->FreePipe(pipe);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS HidOutCompletion(PDEVICE_OBJECT, PIRP, PVOID context)
{
    FreeBulkTransfer(static_cast<UsbBulkTransfer*>(context));
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS WaitFor(PKEVENT event, LONGLONG timeout100ns)
{
    LARGE_INTEGER timeout;
    timeout.QuadPart = -timeout100ns;
    return KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &timeout);
}

} // namespace

// --- pipes ------------------------------------------------------------------

UsbPipe* UsbTransport::FindLastPipe(bool (*match)(const UsbPipe&))
{
    PipeListHold hold(PipeListLock);
    for (ULONG i = PipeCount; i-- > 0;) {
        if (match(*Pipes[i]))
            return Pipes[i];
    }
    return nullptr;
}

BulkReadSet* UsbTransport::FindBulkReads(UsbPipe* pipe, bool claim)
{
    BulkReadSet* free = nullptr;
    for (BulkReadSet& set : BulkReads) {
        if (set.Pipe == pipe)
            return &set;
        if (free == nullptr && set.Pipe == nullptr)
            free = &set;
    }
    if (!claim || free == nullptr)
        return nullptr;
    free->Pipe = pipe;
    return free;
}

// --- input ------------------------------------------------------------------

NTSTATUS UsbTransport::SubmitBulkIn(UsbPipe* pipe, ULONG index)
{
    BulkReadSet* reads = FindBulkReads(pipe, true);
    if (reads == nullptr || index >= MaxBulkReadsPerPipe)
        return STATUS_INSUFFICIENT_RESOURCES;
    UsbBulkTransfer* transfer = AllocateBulkTransfer(pipe);
    if (transfer == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    transfer->Irp = AllocateIrpFor(*this);
    if (transfer->Irp == nullptr) {
        FreeBulkTransfer(transfer);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    BuildBulkUrb(transfer);
    reads->Transfers[index] = transfer;
    InterlockedIncrement(&pipe->Outstanding);
    SetSubmitUrb(transfer->Irp, transfer, &BulkInCompletion);

    if (!NT_SUCCESS(IoAcquireRemoveLock(Device->GetRemoveLock(), bulkReadTag))) {
        reads->Transfers[index] = nullptr;
        SignalWhenIdle(InterlockedDecrement(&pipe->Outstanding), pipe);
        FreeBulkTransfer(transfer);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The read holds the pipe until it has ended (see EndRead), as the
    // isochronous and MIDI output transfers do.
    InterlockedIncrement(&pipe->Busy);
    ++nestedReads;
    NTSTATUS status = IoCallDriver(Device->GetNextLowerDevice(), transfer->Irp);
    --nestedReads;
    return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}

bool UsbTransport::StartBulkInPipes(bool (*match)(const UsbPipe&), ULONG readsPerPipe)
{
    bool started = false;
    UsbPipe* pipe = nullptr;
    ULONG index = 0;
    while (NextPipe(&pipe, &index)) {
        if (!match(*pipe))
            continue;
        ResetPipe(pipe->Info.PipeHandle, false);
        // The start holds one count while it submits, so a read that ends at
        // once cannot signal the pipe idle before its sibling is on its way.
        InterlockedExchange(&pipe->Outstanding, 1);
        KeClearEvent(&pipe->IdleEvent);
        pipe->Owner = this;
        for (ULONG i = 0; i < readsPerPipe; ++i)
            SubmitBulkIn(pipe, i);
        SignalWhenIdle(InterlockedDecrement(&pipe->Outstanding), pipe);
        started = true;
    }
    return started;
}

void UsbTransport::CancelBulkReads(BulkReadSet& reads)
{
    for (UsbBulkTransfer* transfer : reads.Transfers) {
        if (transfer == nullptr)
            continue;
        // A read already ended ignores all of this; each step may come twice.
        InterlockedExchange(&transfer->Stopping, 1);
        IoCancelIrp(transfer->Irp);
        // A read waiting to be passed down again is ended here when its
        // timer is taken back before it fired; otherwise its DPC, queued or
        // running, finds it stopping and ends it.
        if (KeCancelTimer(&transfer->RearmTimer))
            EndRead(*this, transfer);
    }
}

void UsbTransport::ReleaseBulkReads(BulkReadSet& reads)
{
    // A cancel may be refused: only the end of every read, which signals
    // the pipe idle, lets its transfers go.
    KeWaitForSingleObject(&reads.Pipe->IdleEvent, Executive, KernelMode, FALSE, nullptr);
    for (UsbBulkTransfer*& transfer : reads.Transfers) {
        if (transfer != nullptr)
            FreeBulkTransfer(transfer);
        transfer = nullptr;
    }
    reads.Pipe = nullptr;
}

void UsbTransport::CancelBulkIn(UsbPipe* pipe)
{
    BulkReadSet* reads = FindBulkReads(pipe, false);
    if (reads == nullptr)
        return; // never started: no read to wait for
    CancelBulkReads(*reads);
    ReleaseBulkReads(*reads);
}

void UsbTransport::CancelAllBulkReads()
{
    for (BulkReadSet& reads : BulkReads) {
        if (reads.Pipe != nullptr)
            CancelBulkReads(reads);
    }
}

void UsbTransport::EndAllBulkReads()
{
    CancelAllBulkReads();
    for (BulkReadSet& reads : BulkReads) {
        if (reads.Pipe != nullptr)
            ReleaseBulkReads(reads);
    }
    MidiInStarted = false;
    HidInStarted = false;
}

NTSTATUS UsbTransport::StartMidiIn(MidiInCallback midiIn, PVOID context)
{
    MidiIn = midiIn;
    MidiInContext = context;
    if (MidiInStarted)
        return STATUS_SUCCESS;
    StartBulkInPipes(&IsMidiInput, MidiReadsPerPipe);
    // Nothing is pending on the output pipes yet.
    UsbPipe* pipe = nullptr;
    ULONG index = 0;
    while (NextPipe(&pipe, &index)) {
        if (IsMidiOutput(*pipe))
            KeSetEvent(&pipe->IdleEvent, IO_NO_INCREMENT, FALSE);
    }
    LARGE_INTEGER settle;
    settle.QuadPart = -MidiInSettle100ns;
    KeDelayExecutionThread(KernelMode, FALSE, &settle);
    MidiInStarted = true;
    return STATUS_SUCCESS;
}

NTSTATUS UsbTransport::StopMidi()
{
    if (MidiInStarted) {
        UsbPipe* pipe = nullptr;
        ULONG index = 0;
        while (NextPipe(&pipe, &index)) {
            if (!pipe->Class.IsMidi || !IsBulkOrInterrupt(*pipe))
                continue;
            if (IsDeviceToHost(*pipe)) {
                CancelBulkIn(pipe);
            } else if (WaitFor(&pipe->IdleEvent, MidiOutDrain100ns) == STATUS_TIMEOUT) {
                ResetPipe(pipe->Info.PipeHandle, false);
                WaitFor(&pipe->IdleEvent, MidiOutDrain100ns);
            }
        }
        MidiInStarted = false;
    }
    ReleaseMidiOutSlots();
    return STATUS_SUCCESS;
}

NTSTATUS UsbTransport::StartHidIn(HidInCallback hidIn, ULONG readsPerPipe, PVOID context)
{
    HidIn = hidIn;
    HidInContext = context;
    if (HidInStarted)
        return STATUS_SUCCESS;
    readsPerPipe = std::clamp<ULONG>(readsPerPipe, 1, MaxBulkReadsPerPipe);
    if (StartBulkInPipes(&IsHidInput, readsPerPipe))
        HidInStarted = true;
    return STATUS_SUCCESS;
}

NTSTATUS UsbTransport::StopHidIn()
{
    if (HidInStarted) {
        UsbPipe* pipe = nullptr;
        ULONG index = 0;
        while (NextPipe(&pipe, &index)) {
            if (IsHidInput(*pipe))
                CancelBulkIn(pipe);
        }
        HidInStarted = false;
    }
    return STATUS_SUCCESS;
}

// --- MIDI output --------------------------------------------------------------

UsbPipe* UsbTransport::MidiOutPipe()
{
    if (MidiOut.Pipe == nullptr)
        MidiOut.Pipe = FindLastPipe(&IsMidiOutput);
    return MidiOut.Pipe;
}

bool UsbTransport::HasMidiOutPipe() { return MidiOutPipe() != nullptr; }

UsbBulkTransfer* UsbTransport::TakeMidiOutSlot(UsbPipe* pipe, NTSTATUS& status)
{
    UsbBulkTransfer** empty = nullptr;
    for (UsbBulkTransfer*& slot : MidiOut.Transfers) {
        if (slot == nullptr) {
            if (empty == nullptr)
                empty = &slot;
        } else if (InterlockedCompareExchange(&slot->References, 1, 1) == 1) {
            // Only the table holds it: its completion has finished with it.
            slot->FillLength = 0;
            return slot;
        }
    }
    if (empty == nullptr) {
        status = STATUS_DEVICE_BUSY;
        return nullptr;
    }
    *empty = AllocateMidiOutSlot(pipe);
    status = *empty != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    return *empty;
}

void UsbTransport::PrepareMidiOut()
{
    UsbPipe* pipe = MidiOutPipe();
    if (pipe == nullptr)
        return;
    for (UsbBulkTransfer*& slot : MidiOut.Transfers) {
        if (slot == nullptr)
            slot = AllocateMidiOutSlot(pipe);
        if (slot == nullptr)
            return; // the rest are made when first needed
        if (slot->Irp == nullptr)
            slot->Irp = AllocateIrpFor(*this);
    }
}

void UsbTransport::ReleaseMidiOutSlots()
{
    MidiOutTransfer = nullptr; // a buffer gathered but never sent is dropped with its slot
    for (UsbBulkTransfer*& slot : MidiOut.Transfers) {
        if (slot != nullptr)
            ReleaseMidiOut(slot);
        slot = nullptr;
    }
    MidiOut.Pipe = nullptr;
}

NTSTATUS UsbTransport::QueueMidiOutPacket(const UCHAR* packet, ULONG cable)
{
    // The cable number has four bits in the packet: a larger one would land
    // on another cable.
    if (packet == nullptr || cable > 0x0F)
        return STATUS_INVALID_PARAMETER;
    UsbBulkTransfer* transfer = MidiOutTransfer;
    if (transfer == nullptr) {
        UsbPipe* pipe = MidiOutPipe();
        if (pipe == nullptr)
            return STATUS_UNSUCCESSFUL;
        NTSTATUS status;
        transfer = TakeMidiOutSlot(pipe, status);
        if (transfer == nullptr)
            return status;
        MidiOutTransfer = transfer;
    }
    // A packet always fits: the buffer is flushed once fewer than 4 bytes remain.
    UCHAR* out = transfer->Data + transfer->FillLength;
    out[0] = static_cast<UCHAR>((cable << 4) | (packet[0] & 0x0F));
    out[1] = packet[1];
    out[2] = packet[2];
    out[3] = packet[3];
    transfer->FillLength += UsbMidiPacketBytes;
    if (transfer->DataLength - transfer->FillLength < UsbMidiPacketBytes) {
        NTSTATUS status = FlushMidiOut();
        return NT_SUCCESS(status) ? 1 : status;
    }
    return STATUS_SUCCESS;
}

ULONG UsbTransport::MidiOutPacketRoom()
{
    if (const UsbBulkTransfer* transfer = MidiOutTransfer)
        return (transfer->DataLength - transfer->FillLength) / UsbMidiPacketBytes;
    const UsbPipe* pipe = MidiOutPipe();
    if (pipe == nullptr)
        return 0;
    bool free = false;
    for (UsbBulkTransfer* slot : MidiOut.Transfers)
        free = free || slot == nullptr || InterlockedCompareExchange(&slot->References, 1, 1) == 1;
    if (!free)
        return 0;
    // A new buffer is as large as AllocateBulkTransfer makes it.
    return std::max<ULONG>(pipe->Info.MaximumPacketSize, UsbMidiPacketBytes) / UsbMidiPacketBytes;
}

NTSTATUS UsbTransport::FlushMidiOut()
{
    UsbBulkTransfer* transfer = MidiOutTransfer;
    if (transfer == nullptr || transfer->FillLength == 0)
        return STATUS_SUCCESS;
    UsbPipe* pipe = transfer->Pipe;
    UsbBuildInterruptOrBulkTransferRequest(transfer->Urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe->Info.PipeHandle,
                                           transfer->Data, nullptr, transfer->FillLength, 0, nullptr);
    CountMidiOut(pipe, true);
    MidiOutTransfer = nullptr; // the transfer now belongs to its submission
    return SubmitMidiOut(transfer);
}

NTSTATUS UsbTransport::SubmitMidiOut(UsbBulkTransfer* transfer)
{
    UsbPipe* pipe = transfer->Pipe;
    if (transfer->Irp == nullptr)
        transfer->Irp = AllocateIrpFor(*this);
    if (transfer->Irp == nullptr) {
        // Nothing goes down: the count must not stay behind, or the pipe would
        // look busy for ever. The gathered packets are lost; the slot is free.
        CountMidiOut(pipe, false);
        transfer->FillLength = 0;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PIRP irp = transfer->Irp;
    IoReuseIrp(irp, STATUS_SUCCESS);
    KeClearEvent(&transfer->CompletionEvent); // set by the last completion when nobody waited
    SetSubmitUrb(irp, transfer, &MidiOutCompletion);
    // One reference for the completion, one for this submitter, which may
    // still read the final status or cancel the IRP after the completion ran.
    InterlockedExchangeAdd(&transfer->References, 2);
    InterlockedIncrement(&pipe->Busy); // until the completion has finished
    NTSTATUS status = IoCallDriver(Device->GetNextLowerDevice(), irp);
    if (status == STATUS_PENDING && KeGetCurrentIrql() == PASSIVE_LEVEL) {
        if (WaitFor(&transfer->CompletionEvent, MidiOutTimeout100ns) == STATUS_TIMEOUT) {
            IoCancelIrp(irp);
            status = STATUS_IO_TIMEOUT; // the gathered packets are lost
        } else {
            status = irp->IoStatus.Status;
        }
    }
    ReleaseMidiOut(transfer);
    return status;
}

LONG UsbTransport::GetMidiOutPending()
{
    UsbPipe* pipe = MidiOutPipe();
    return pipe != nullptr ? InterlockedCompareExchange(&pipe->PendingOut, 0, 0) : 0;
}

// --- HID output ---------------------------------------------------------------

NTSTATUS UsbTransport::SendHidOut(const UCHAR* report, ULONG length)
{
    UsbPipe* pipe = FindLastPipe(&IsHidOutput);
    if (pipe == nullptr)
        return STATUS_UNSUCCESSFUL;
    if (length > pipe->Info.MaximumPacketSize || (report == nullptr && length > 0))
        return STATUS_INVALID_PARAMETER;
    UsbBulkTransfer* transfer = AllocateBulkTransfer(pipe);
    if (transfer == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    if (length > 0)
        std::memcpy(transfer->Data, report, length);
    UsbBuildInterruptOrBulkTransferRequest(transfer->Urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe->Info.PipeHandle,
                                           transfer->Data, nullptr, length, 0, nullptr);
    transfer->Irp = AllocateIrpFor(*this);
    if (transfer->Irp == nullptr) {
        FreeBulkTransfer(transfer);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    SetSubmitUrb(transfer->Irp, transfer, &HidOutCompletion);
    NTSTATUS status = IoCallDriver(Device->GetNextLowerDevice(), transfer->Irp);
    return status == STATUS_PENDING ? STATUS_SUCCESS : status;
}

/*
 * Moves an IRP down and up its stack of locations by keeping the number CurrentLocation and the
 * pointer CurrentStackLocation in step: a send lowers both by one, a completion raises both by one
 * per location. A sender fills the next location and registers its routine there before
 * IofCallDriver makes that location current. IofCompleteRequest later finds the routine in the
 * location of the driver that was called. Cancellation and IoReuseIrp share one spin lock, while
 * the cancel routine itself changes hands by atomic exchange. After a send or a completion the IRP
 * may already be freed, so the code here does not touch it again.
 */
#include "Platform/Io/Irp.h"

#include <cstring>
#include <new>

#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/Pool.h"
#include "Platform/Kernel/SpinLock.h"

namespace {

constexpr ULONG IrpPoolTag = PoolTag("Irp ");
constexpr SHORT IO_TYPE_IRP = 6;

// One lock serves every IRP, so a cancel routine that is slow to release it holds up cancels and
// reuses of unrelated requests.
KSPIN_LOCK& CancelSpinLock()
{
    static KSPIN_LOCK lock = 0;
    return lock;
}

PIO_STACK_LOCATION FirstLocation(PIRP irp) { return reinterpret_cast<PIO_STACK_LOCATION>(irp + 1); }

} // namespace

// The memory must hold IoSizeOfIrp(stackSize) bytes and no live IRP, since a new one is
// constructed in place.
void IoInitializeIrp(PIRP irp, USHORT packetSize, CCHAR stackSize)
{
    new (irp) IRP{};
    std::memset(static_cast<void*>(FirstLocation(irp)), 0, stackSize * sizeof(IO_STACK_LOCATION));
    irp->Type = IO_TYPE_IRP;
    irp->Size = packetSize;
    irp->StackCount = stackSize;
    // With stackSize 2 the number starts at 3 and the pointer one past the last location, so there
    // is no current location to read yet; the next one is location 2.
    irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = FirstLocation(irp) + stackSize;
}

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN /*chargeQuota*/)
{
    // The upper bound also keeps stackSize + 1 within a CHAR and the total size within a USHORT.
    if (stackSize < 1 || stackSize > 64)
        return nullptr;
    USHORT size = IoSizeOfIrp(stackSize);
    auto* irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPoolNx, size, IrpPoolTag));
    if (irp == nullptr)
        return nullptr;
    IoInitializeIrp(irp, size, stackSize);
    return irp;
}

void IoFreeIrp(PIRP irp)
{
    if (irp == nullptr)
        return;
    if (irp->Type != IO_TYPE_IRP)
        Platform::Kernel::BugCheck("IoFreeIrp: %p is not an IRP", static_cast<void*>(irp));
    irp->Type = 0;
    irp->~IRP();
    ExFreePoolWithTag(irp, IrpPoolTag);
}

void IoReuseIrp(PIRP irp, NTSTATUS status)
{
    // A cancel may arrive from another thread while a completion routine re-arms the IRP;
    // IoCancelIrp works under the cancel spin lock, so the reset does too.
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Initialising wipes the whole IRP and its locations, so what must survive is saved first.
    // UserBuffer, the cancel state, the major function and the completion routines are not kept;
    // the sender sets again those it needs.
    BOOLEAN builder = irp->AllocatedByBuilder;
    PKEVENT event = irp->UserEvent;
    PIO_STATUS_BLOCK iosb = irp->UserIosb;
    CCHAR stackSize = irp->StackCount;
    USHORT size = irp->Size;
    irp->~IRP();
    IoInitializeIrp(irp, size, stackSize);
    irp->AllocatedByBuilder = builder;
    irp->UserEvent = event;
    irp->UserIosb = iosb;
    irp->IoStatus.Status = status;
    IoReleaseCancelSpinLock(irql);
}

// Cancels out the decrement of the following IofCallDriver, so the driver below receives this same
// location, with the routine the driver above put there. Setting a completion routine after
// skipping would overwrite that one.
void IoSkipCurrentIrpStackLocation(PIRP irp)
{
    ++irp->CurrentLocation;
    ++irp->Tail.Overlay.CurrentStackLocation;
}

void IoSetNextIrpStackLocation(PIRP irp)
{
    --irp->CurrentLocation;
    --irp->Tail.Overlay.CurrentStackLocation;
}

void IoCopyCurrentIrpStackLocationToNext(PIRP irp)
{
    PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(irp);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    // The copy stops before CompletionRoutine, so this driver's caller does not have its routine
    // run twice. The zero Control drops the copied pending and invoke bits, and with no invoke bit
    // a routine left in the next location stays uncalled.
    std::memcpy(static_cast<void*>(next), current, offsetof(IO_STACK_LOCATION, CompletionRoutine));
    next->Control = 0;
}

void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN invokeOnSuccess,
                            BOOLEAN invokeOnError, BOOLEAN invokeOnCancel)
{
    // The routine goes into the location of the driver about to be called, because completion
    // reads it when leaving that location. Call this after copying the location, which clears
    // Control.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control = 0;
    if (invokeOnSuccess)
        next->Control |= SL_INVOKE_ON_SUCCESS;
    if (invokeOnError)
        next->Control |= SL_INVOKE_ON_ERROR;
    if (invokeOnCancel)
        next->Control |= SL_INVOKE_ON_CANCEL;
}

PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL cancelRoutine)
{
    // The exchange lets just one side obtain the routine: a driver that swaps in null and gets
    // null back knows that a cancel has taken it, or that none was set.
    return irp->CancelRoutine.exchange(cancelRoutine);
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    // Location 1 is the lowest; another step down would write into the IRP itself, which lies just
    // before the locations.
    if (irp->CurrentLocation <= 1)
        Platform::Kernel::BugCheck("IoCallDriver: no stack location left for %p", static_cast<void*>(irp));
    --irp->CurrentLocation;
    PIO_STACK_LOCATION stack = --irp->Tail.Overlay.CurrentStackLocation;
    stack->DeviceObject = deviceObject;
    PDRIVER_DISPATCH dispatch = nullptr;
    if (deviceObject != nullptr && deviceObject->DriverObject != nullptr && stack->MajorFunction <= IRP_MJ_MAXIMUM_FUNCTION)
        dispatch = deviceObject->DriverObject->MajorFunction[stack->MajorFunction];
    if (dispatch == nullptr) {
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        irp->IoStatus.Information = 0;
        // The location is already current here, so the sender's completion routine runs just as if
        // a driver had failed the request. The status is returned as a constant because the IRP
        // may be gone by then.
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return dispatch(deviceObject, irp);
}

void IofCompleteRequest(PIRP irp, KPRIORITY /*priorityBoost*/)
{
    if (irp->CurrentLocation > irp->StackCount + 1 || irp->IoStatus.Status == STATUS_PENDING)
        Platform::Kernel::BugCheck("IoCompleteRequest: %p completed twice or with STATUS_PENDING",
                                   static_cast<void*>(irp));
    while (irp->CurrentLocation <= irp->StackCount) {
        PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation;
        // Tells the routine whether the driver below marked the request pending; a routine that
        // lets completion go on has to pass the mark up itself.
        irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
        PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        PVOID context = stack->Context;
        UCHAR control = stack->Control;
        // The location is emptied before the routine runs, as the routine may free the IRP or send
        // it again through this location.
        stack->CompletionRoutine = nullptr;
        stack->Context = nullptr;
        stack->Control = 0;

        // Stepping up first makes the routine's own location current, so IoMarkIrpPending inside
        // it marks the right driver. With StackCount 3, leaving location 3 gives 4: there is no
        // location to read, and the routine gets a null device.
        ++irp->CurrentLocation;
        ++irp->Tail.Overlay.CurrentStackLocation;
        bool atTop = irp->CurrentLocation > irp->StackCount;
        PDEVICE_OBJECT upper = atTop ? nullptr : irp->Tail.Overlay.CurrentStackLocation->DeviceObject;

        bool success = NT_SUCCESS(irp->IoStatus.Status);
        bool invoke = (success && (control & SL_INVOKE_ON_SUCCESS)) || (!success && (control & SL_INVOKE_ON_ERROR)) ||
                      (irp->Cancel && (control & SL_INVOKE_ON_CANCEL));
        if (routine != nullptr && invoke) {
            if (routine(upper, irp, context) == STATUS_MORE_PROCESSING_REQUIRED)
                return; // the routine owns the IRP now and may have freed it
        } else if (irp->PendingReturned && !atTop) {
            // No routine ran to pass the pending mark up, so it is done here; at the top there is
            // no location left to mark.
            IoMarkIrpPending(irp);
        }
    }
    if (irp->AllocatedByBuilder) {
        // The status block is filled before the event is set, since a woken waiter may read the
        // block at once and then let both go.
        if (irp->UserIosb != nullptr)
            *irp->UserIosb = irp->IoStatus;
        if (irp->UserEvent != nullptr)
            KeSetEvent(irp->UserEvent, IO_NO_INCREMENT, FALSE);
        IoFreeIrp(irp);
    }
}

void IoAcquireCancelSpinLock(PKIRQL irql) { KeAcquireSpinLock(&CancelSpinLock(), irql); }

void IoReleaseCancelSpinLock(KIRQL irql) { KeReleaseSpinLock(&CancelSpinLock(), irql); }

BOOLEAN IoCancelIrp(PIRP irp)
{
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    irp->Cancel = TRUE;
    // Taking the routine out means a second cancel finds null and returns FALSE.
    PDRIVER_CANCEL routine = irp->CancelRoutine.exchange(nullptr);
    if (routine == nullptr) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    // The routine releases the lock with this saved level, so it must be stored before the call.
    irp->CancelIrql = irql;
    // An IRP that was never sent has no current location, hence the null device.
    PDEVICE_OBJECT device =
        irp->CurrentLocation <= irp->StackCount ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr;
    routine(device, irp); // releases the cancel spin lock
    return TRUE;
}

PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock)
{
    if (deviceObject == nullptr)
        return nullptr;
    // The device's StackSize sets the number of locations; a value outside 1 to 64 gives null here
    // too.
    PIRP irp = IoAllocateIrp(deviceObject->StackSize, FALSE);
    if (irp == nullptr)
        return nullptr;
    irp->AllocatedByBuilder = TRUE;
    // Both pointers may be null, but if given they must stay valid until the request completes,
    // which can be after the send returns.
    irp->UserEvent = event;
    irp->UserIosb = ioStatusBlock;
    irp->UserBuffer = outputBuffer;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;
    // Buffers are passed as they are (the layers here share one address space).
    next->Parameters.DeviceIoControl.Type3InputBuffer = inputBuffer;
    return irp;
}

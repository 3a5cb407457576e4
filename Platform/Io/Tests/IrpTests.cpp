/*
 * Drives IRPs through a small two-driver stack on one thread and checks the order of calls, the
 * statuses and who owns the packet at the end. NewRequest prepares a request whose final routine,
 * Recorded::Routine, keeps the IRP, so a test can inspect it after completion and must free it.
 * The drivers log their steps in a trace, and flags in TwoDeviceStack choose whether the lower one
 * completes, fails or pends. The builder test has no such routine and instead checks that the IRP
 * frees itself.
 */
#include "Platform/Io/Irp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Kernel/Kernel.h"

namespace {

// A driver stack of two devices: `upper` passes every request to `lower`,
// with a completion routine; `lower` either completes at once or keeps the
// request pending with a cancel routine.
struct TwoDeviceStack {
    DRIVER_OBJECT upperDriver{};
    DRIVER_OBJECT lowerDriver{};
    DEVICE_OBJECT upper{};
    DEVICE_OBJECT lower{};
    std::vector<std::string> trace;
    bool lowerPends = false;
    NTSTATUS lowerStatus = STATUS_SUCCESS;
    NTSTATUS upperRoutineResult = STATUS_SUCCESS;
    PIRP pending = nullptr;
    // Starts as a non-null dummy, so a null device passed to the routine can be told from a
    // routine that never ran.
    PDEVICE_OBJECT routineDevice = reinterpret_cast<PDEVICE_OBJECT>(1);

    TwoDeviceStack()
    {
        upperDriver.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &UpperDispatch;
        lowerDriver.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &LowerDispatch;
        upper.DriverObject = &upperDriver;
        lower.DriverObject = &lowerDriver;
        // Both devices point back to this object, which is how the static callbacks find it; it
        // must therefore not be copied or moved while in use.
        upper.DeviceExtension = lower.DeviceExtension = this;
        upper.StackSize = 2;
        lower.StackSize = 1;
    }

    static TwoDeviceStack* Of(PDEVICE_OBJECT d) { return static_cast<TwoDeviceStack*>(d->DeviceExtension); }

    static NTSTATUS UpperDispatch(PDEVICE_OBJECT device, PIRP irp)
    {
        Of(device)->trace.push_back("upper dispatch");
        // The copy comes first because it clears the next location's Control, which would undo the
        // registration below.
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, &UpperCompletion, device, TRUE, TRUE, TRUE);
        return IoCallDriver(&Of(device)->lower, irp);
    }
    static NTSTATUS UpperCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context)
    {
        // The object is found through the context rather than the device argument, because that
        // argument is itself under test.
        auto* self = Of(static_cast<PDEVICE_OBJECT>(context));
        self->routineDevice = device;
        self->trace.push_back("upper completion " + std::to_string(irp->IoStatus.Status));
        // Once a routine is called, completion leaves passing on the pending mark to it.
        if (irp->PendingReturned)
            IoMarkIrpPending(irp);
        return self->upperRoutineResult;
    }
    static NTSTATUS LowerDispatch(PDEVICE_OBJECT device, PIRP irp)
    {
        auto* self = Of(device);
        self->trace.push_back("lower dispatch");
        if (self->lowerPends) {
            // The mark and the stored pointer come before the cancel routine is installed, since
            // from then on a cancel may complete the request.
            IoMarkIrpPending(irp);
            self->pending = irp;
            IoSetCancelRoutine(irp, &LowerCancel);
            return STATUS_PENDING;
        }
        irp->IoStatus.Status = self->lowerStatus;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        // Returns the stored status rather than reading the IRP, which may have been freed by its
        // completion, as happens with a built request.
        return self->lowerStatus;
    }
    static void LowerCancel(PDEVICE_OBJECT device, PIRP irp)
    {
        // The lock is released before completing, because completion runs other drivers' routines,
        // and one that called IoReuseIrp would wait for this same lock.
        IoReleaseCancelSpinLock(irp->CancelIrql);
        auto* self = Of(device);
        self->trace.push_back("lower cancel");
        self->pending = nullptr;
        irp->IoStatus.Status = STATUS_CANCELLED;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
};

// Counts its calls and keeps the last status. Its result stops the completion walk, leaving the
// IRP to the test, and the object must outlive the request.
struct Recorded {
    int calls = 0;
    NTSTATUS status = 0;
    static NTSTATUS Routine(PDEVICE_OBJECT, PIRP irp, PVOID context)
    {
        auto* self = static_cast<Recorded*>(context);
        ++self->calls;
        self->status = irp->IoStatus.Status;
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
};

PIRP NewRequest(TwoDeviceStack& stack, Recorded& recorded)
{
    // Gives 3 locations. The upper driver uses number 3, which also holds the sender's routine,
    // the lower one uses number 2, and number 1 stays spare.
    PIRP irp = IoAllocateIrp(stack.upper.StackSize + 1, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = 0x220003;
    IoSetCompletionRoutine(irp, &Recorded::Routine, &recorded, TRUE, TRUE, TRUE);
    return irp;
}

} // namespace

TEST(Irp, CompletionWalksUpTheStackUntilARoutineKeepsTheIrp)
{
    struct Case {
        NTSTATUS upperResult;
        int ownerCalls; // the sender's own routine runs only when the upper one lets go
    };
    for (Case c : {Case{STATUS_SUCCESS, 1}, Case{STATUS_MORE_PROCESSING_REQUIRED, 0}}) {
        TwoDeviceStack stack;
        stack.upperRoutineResult = c.upperResult;
        stack.lowerStatus = STATUS_UNSUCCESSFUL;
        Recorded recorded;
        PIRP irp = NewRequest(stack, recorded);
        // The result is the same in both cases: it comes back through the dispatch calls and does
        // not depend on which routine kept the IRP.
        EXPECT_EQ(IoCallDriver(&stack.upper, irp), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(stack.trace, (std::vector<std::string>{"upper dispatch", "lower dispatch",
                                                         "upper completion " + std::to_string(STATUS_UNSUCCESSFUL)}));
        EXPECT_EQ(stack.routineDevice, &stack.upper) << "a routine gets the device of the driver that set it";
        EXPECT_EQ(recorded.calls, c.ownerCalls);
        // With 3 locations, the walk ends at 4 when the sender's routine ran, and at 3 when the
        // upper routine stopped it one step earlier.
        EXPECT_EQ(irp->CurrentLocation, c.ownerCalls ? irp->StackCount + 1 : irp->StackCount);
        IoFreeIrp(irp);
    }
}

TEST(Irp, RoutinesRunOnlyForTheOutcomesTheyAskedFor)
{
    struct Case {
        BOOLEAN onSuccess, onError, onCancel;
        NTSTATUS status;
        bool cancelled;
        int expected;
    };
    // STATUS_CANCELLED counts as an error, so the last row expects no call for a success-only
    // routine even though Cancel is set; the row before it is called through the Cancel flag
    // alone.
    const Case cases[] = {
        {TRUE, FALSE, FALSE, STATUS_SUCCESS, false, 1},  {FALSE, TRUE, FALSE, STATUS_SUCCESS, false, 0},
        {FALSE, TRUE, FALSE, STATUS_UNSUCCESSFUL, false, 1}, {TRUE, FALSE, FALSE, STATUS_UNSUCCESSFUL, false, 0},
        {FALSE, FALSE, TRUE, STATUS_CANCELLED, true, 1},  {TRUE, FALSE, FALSE, STATUS_CANCELLED, true, 0},
    };
    for (const Case& c : cases) {
        PIRP irp = IoAllocateIrp(1, FALSE);
        Recorded recorded;
        IoSetCompletionRoutine(irp, &Recorded::Routine, &recorded, c.onSuccess, c.onError, c.onCancel);
        IoSetNextIrpStackLocation(irp); // as if the lower driver had received it
        irp->Cancel = c.cancelled;
        irp->IoStatus.Status = c.status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        EXPECT_EQ(recorded.calls, c.expected) << "status " << c.status << " cancel " << c.cancelled;
        // The IRP is still there even when no routine ran, because completion frees only those
        // made by the builder.
        IoFreeIrp(irp);
    }
}

TEST(Irp, CancelReachesThePendingDriverOnceAndTheIrpCanBeReused)
{
    TwoDeviceStack stack;
    stack.lowerPends = true;
    Recorded recorded;
    PIRP irp = NewRequest(stack, recorded);
    EXPECT_EQ(IoCallDriver(&stack.upper, irp), STATUS_PENDING);
    EXPECT_EQ(recorded.calls, 0);

    // The lower driver's cancel routine completes the request before IoCancelIrp returns, so the
    // results can be checked at once.
    EXPECT_TRUE(IoCancelIrp(irp));
    EXPECT_EQ(recorded.calls, 1);
    EXPECT_EQ(recorded.status, STATUS_CANCELLED);
    EXPECT_TRUE(irp->Cancel);
    EXPECT_FALSE(IoCancelIrp(irp)) << "the cancel routine is taken by the first cancel";
    // The cancel raised the level when it took the lock; this shows that the cancel routine
    // restored it from CancelIrql.
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);

    // Reuse: the same IRP goes down again and completes normally.
    IoReuseIrp(irp, STATUS_SUCCESS);
    EXPECT_FALSE(irp->Cancel);
    EXPECT_EQ(irp->CurrentLocation, irp->StackCount + 1);
    stack.lowerPends = false;
    stack.trace.clear();
    // Reuse has zeroed the locations, so the major function and the routine are set again, as for
    // a new request.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    IoSetCompletionRoutine(irp, &Recorded::Routine, &recorded, TRUE, TRUE, TRUE);
    EXPECT_EQ(IoCallDriver(&stack.upper, irp), STATUS_SUCCESS);
    // The record was not reset, so this counts the cancelled run and the second one together.
    EXPECT_EQ(recorded.calls, 2);
    EXPECT_EQ(recorded.status, STATUS_SUCCESS);
    IoFreeIrp(irp);
}

TEST(Irp, BuiltRequestSignalsItsEventFillsTheStatusBlockAndFreesItself)
{
    TwoDeviceStack stack;
    stack.lowerStatus = STATUS_DEVICE_NOT_CONNECTED;
    // The pool's block count for this tag is compared before and after, as the IRP cannot be
    // examined once it has freed itself.
    const auto before = Platform::Kernel::PoolUsage(PoolTag("Irp ")).Blocks;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildDeviceIoControlRequest(0x220007, &stack.lower, nullptr, 0, nullptr, 0, TRUE, &event, &iosb);
    ASSERT_NE(irp, nullptr);
    EXPECT_EQ(IoGetNextIrpStackLocation(irp)->MajorFunction, IRP_MJ_INTERNAL_DEVICE_CONTROL);
    // The lower device is called directly, with the single location its StackSize of 1 asks for.
    // The IRP is gone when this returns, so only the event, the block and the pool are checked.
    EXPECT_EQ(IoCallDriver(&stack.lower, irp), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(KeReadStateEvent(&event), 1);
    EXPECT_EQ(iosb.Status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(Platform::Kernel::PoolUsage(PoolTag("Irp ")).Blocks, before);
}

TEST(Irp, AllocationRefusesImpossibleStackSizes)
{
    // 0 and 65 lie just outside the accepted range of 1 to 64.
    EXPECT_EQ(IoAllocateIrp(0, FALSE), nullptr);
    EXPECT_EQ(IoAllocateIrp(65, FALSE), nullptr);
    // From here to the end of the test the pool fails for this tag, so even the valid size 2 must
    // give null.
    Platform::Kernel::ScopedPoolFailure failure(Platform::Kernel::PoolFailureRule::EveryOfTag(PoolTag("Irp ")));
    EXPECT_EQ(IoAllocateIrp(2, FALSE), nullptr);
}

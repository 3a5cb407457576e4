// I/O request packets: how one driver asks the driver below it for work and
// learns the result. An IRP carries a stack of locations, one per driver it
// passes; completion walks back up the stack calling each completion
// routine, and a pending IRP can be cancelled through its cancel routine.
#pragma once

#include "Platform/Base/BaseTypes.h"
#include "Platform/Base/Guid.h"
#include "Platform/Kernel/DeviceObject.h"
#include "Platform/Kernel/Event.h"
#include "Platform/Kernel/Irql.h"

#include <atomic>

using CCHAR = CHAR;

constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = static_cast<NTSTATUS>(0xC0000016u);

// Major and minor functions the layers here dispatch.
constexpr UCHAR IRP_MJ_CREATE = 0x00;
constexpr UCHAR IRP_MJ_CLOSE = 0x02;
constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
constexpr UCHAR IRP_MJ_POWER = 0x16;
constexpr UCHAR IRP_MJ_SYSTEM_CONTROL = 0x17;
constexpr UCHAR IRP_MJ_PNP = 0x1B;
constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;
constexpr UCHAR IRP_MN_QUERY_INTERFACE = 0x08;

// IO_STACK_LOCATION::Control bits.
constexpr UCHAR SL_PENDING_RETURNED = 0x01;
constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

struct IRP;
using PIRP = IRP*;
struct INTERFACE;

struct IO_STATUS_BLOCK {
    NTSTATUS Status;
    ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
using PDRIVER_CANCEL = void (*)(PDEVICE_OBJECT deviceObject, PIRP irp);
using PDRIVER_DISPATCH = NTSTATUS (*)(PDEVICE_OBJECT deviceObject, PIRP irp);
using PDRIVER_UNLOAD = void (*)(PDRIVER_OBJECT driverObject);
using PDRIVER_ADD_DEVICE = NTSTATUS (*)(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject);

struct DRIVER_EXTENSION {
    PDRIVER_OBJECT DriverObject;
    PDRIVER_ADD_DEVICE AddDevice;
};

struct DRIVER_OBJECT {
    SHORT Type;
    SHORT Size;
    PDEVICE_OBJECT DeviceObject;
    ULONG Flags;
    DRIVER_EXTENSION* DriverExtension;
    UNICODE_STRING DriverName;
    PDRIVER_UNLOAD DriverUnload;
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

// One driver's view of the request. The parameter forms are kept side by
// side rather than overlaid, so an internal request can carry both its
// control code and its arguments without aliasing.
struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    struct {
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
        struct {
            const GUID* InterfaceType;
            USHORT Size;
            USHORT Version;
            INTERFACE* Interface;
            PVOID InterfaceSpecificData;
        } QueryInterface;
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
};
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;

// The stack locations follow the IRP in the same allocation; location 1 is
// the lowest driver's, StackCount the highest. CurrentLocation is
// StackCount + 1 while the IRP has not been passed to any driver.
struct IRP {
    SHORT Type;
    USHORT Size;
    IO_STATUS_BLOCK IoStatus;
    CHAR StackCount;
    CHAR CurrentLocation;
    // Set by IoCancelIrp on any thread while the IRP may be completing on another.
    std::atomic<BOOLEAN> Cancel;
    BOOLEAN PendingReturned;
    KIRQL CancelIrql;
    BOOLEAN AllocatedByBuilder; // built by IoBuildDeviceIoControlRequest: freed at final completion
    std::atomic<PDRIVER_CANCEL> CancelRoutine;
    PVOID UserBuffer;
    PKEVENT UserEvent;
    PIO_STATUS_BLOCK UserIosb;
    struct {
        struct {
            PVOID DriverContext[4];
            PIO_STACK_LOCATION CurrentStackLocation;
        } Overlay;
    } Tail;
};

// Allocates an IRP with stackSize locations (pool tag "Irp "); null when the
// pool is exhausted or stackSize is not 1 to 64.
PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
void IoFreeIrp(PIRP irp);
// Makes a completed IRP ready to be sent again, as if newly allocated. Holds the
// cancel spin lock while it does, so that an IoCancelIrp racing with a completion
// routine that re-arms the IRP sees it either before or after: the caller must not
// hold the cancel spin lock.
void IoReuseIrp(PIRP irp, NTSTATUS status);
void IoInitializeIrp(PIRP irp, USHORT packetSize, CCHAR stackSize);
constexpr USHORT IoSizeOfIrp(CCHAR stackSize)
{
    return static_cast<USHORT>(sizeof(IRP) + stackSize * sizeof(IO_STACK_LOCATION));
}

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation; }
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation - 1; }
void IoSkipCurrentIrpStackLocation(PIRP irp);
void IoCopyCurrentIrpStackLocationToNext(PIRP irp);
void IoSetNextIrpStackLocation(PIRP irp);
inline void IoMarkIrpPending(PIRP irp) { IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED; }

// Registers routine in the next location, called on the chosen outcomes.
void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN invokeOnSuccess,
                            BOOLEAN invokeOnError, BOOLEAN invokeOnCancel);
// Returns the previous cancel routine (null: cancellation already took it).
PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL cancelRoutine);

// Passes the IRP to deviceObject's driver: the next location becomes current.
NTSTATUS IofCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp);
inline NTSTATUS IoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp) { return IofCallDriver(deviceObject, irp); }

// Completes the IRP: walks up the stack calling completion routines until one
// returns STATUS_MORE_PROCESSING_REQUIRED. An IRP built by
// IoBuildDeviceIoControlRequest that reaches the top copies its status to
// the caller's block, signals the caller's event and is freed.
void IofCompleteRequest(PIRP irp, KPRIORITY priorityBoost);
inline void IoCompleteRequest(PIRP irp, KPRIORITY priorityBoost) { IofCompleteRequest(irp, priorityBoost); }

// Sets Cancel and calls the cancel routine, if any, with the cancel spin lock
// held (the routine releases it). True when a cancel routine was called.
BOOLEAN IoCancelIrp(PIRP irp);
void IoAcquireCancelSpinLock(PKIRQL irql);
void IoReleaseCancelSpinLock(KIRQL irql);

// A device-control IRP for deviceObject whose completion signals event and
// fills ioStatusBlock; the IRP frees itself when it completes.
PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock);

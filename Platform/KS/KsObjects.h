// The kernel-streaming object model: a device holds filter factories, a
// factory the filters opened through it, a filter its pins. Every object has
// a bag whose items are freed with it, a context for its driver, and the
// walks to its parent, children and siblings. The device mutex guards the
// device's bag and its factories; a filter's control mutex (shared with its
// pins) guards the filter's bag and its property handlers.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "Platform/KS/KsTypes.h"
#include "Platform/Kernel/Kernel.h"

namespace Platform::Ks {

enum class ObjectType { Device, FilterFactory, Filter, Pin };

struct ObjectState;
struct PinStream;
struct EventEntry;

// What every kernel-streaming object has besides its public fields. The
// public structures derive from it; drivers never touch it.
struct ObjectHeader {
    explicit ObjectHeader(ObjectType type) : Type(type) {}
    ObjectHeader(const ObjectHeader&) = delete;
    ObjectHeader& operator=(const ObjectHeader&) = delete;

    ObjectType Type;
    ObjectState* State = nullptr;
};

} // namespace Platform::Ks


struct KSDEVICE : Platform::Ks::ObjectHeader {
    KSDEVICE() : ObjectHeader(Platform::Ks::ObjectType::Device) {}
    const KSDEVICE_DESCRIPTOR* Descriptor = nullptr;
    KSOBJECT_BAG Bag = nullptr;
    PVOID Context = nullptr;
    PDEVICE_OBJECT FunctionalDeviceObject = nullptr;
    PDEVICE_OBJECT PhysicalDeviceObject = nullptr;
    PDEVICE_OBJECT NextDeviceObject = nullptr;
    BOOLEAN Started = FALSE;
};

struct KSFILTERFACTORY : Platform::Ks::ObjectHeader {
    KSFILTERFACTORY() : ObjectHeader(Platform::Ks::ObjectType::FilterFactory) {}
    const KSFILTER_DESCRIPTOR* FilterDescriptor = nullptr;
    KSOBJECT_BAG Bag = nullptr;
    PVOID Context = nullptr;
};

struct KSFILTER : Platform::Ks::ObjectHeader {
    KSFILTER() : ObjectHeader(Platform::Ks::ObjectType::Filter) {}
    const KSFILTER_DESCRIPTOR* Descriptor = nullptr;
    KSOBJECT_BAG Bag = nullptr;
    PVOID Context = nullptr;
};

struct KSPIN : Platform::Ks::ObjectHeader {
    KSPIN() : ObjectHeader(Platform::Ks::ObjectType::Pin) {}
    const KSPIN_DESCRIPTOR_EX* Descriptor = nullptr;
    KSOBJECT_BAG Bag = nullptr;
    PVOID Context = nullptr;
    ULONG Id = 0;
    KSPIN_COMMUNICATION Communication = KSPIN_COMMUNICATION_NONE;
    KSPIN_DATAFLOW DataFlow = KSPIN_DATAFLOW_IN;
    PKSDATAFORMAT ConnectionFormat = nullptr; // in pool, FormatSize bytes
    KSSTATE DeviceState = KSSTATE_STOP;
    KSSTATE ClientState = KSSTATE_STOP;
    Platform::Ks::PinStream* Stream = nullptr; // the frames queued on it (KsStreaming.h)
};

// The device header a functional device object's extension starts with.
using KSDEVICE_HEADER = PVOID;

using PFNKSFREE = void (*)(PVOID item);
using PFNKSCONTEXT_DISPATCH = NTSTATUS (*)(PVOID context, PIRP irp);

// Object bags: items freed with their bag's object (by `free`, or
// ExFreePool when it is null), last added first.
NTSTATUS KsAddItemToObjectBag(KSOBJECT_BAG bag, PVOID item, PFNKSFREE free);
// Forgets the item; frees it too when `free` is true. The number of bags that held it.
ULONG KsRemoveItemFromObjectBag(KSOBJECT_BAG bag, PVOID item, BOOLEAN free);

// The device mutex and an object's control mutex (a pin shares its filter's).
// Both are re-entrant and wait at PASSIVE_LEVEL.
void KsAcquireDevice(PKSDEVICE device);
void KsReleaseDevice(PKSDEVICE device);
void KsAcquireControl(PVOID object);
void KsReleaseControl(PVOID object);

// Walks. Children are in creation order: a device's are its factories, a
// factory's its open filters, a filter's its pins. Call them with the device
// mutex (factories, filters) or the control mutex (pins) held.
PKSDEVICE KsGetDevice(PVOID object);
PVOID KsGetParent(PVOID object);
PVOID KsGetFirstChild(PVOID object);
PVOID KsGetNextSibling(PVOID object);
PKSFILTER KsPinGetParentFilter(PKSPIN pin);
PKSDEVICE KsGetDeviceForDeviceObject(PDEVICE_OBJECT functionalDeviceObject);
// The filter (or pin) a request the layer dispatched was addressed to; null otherwise.
PKSFILTER KsGetFilterFromIrp(PIRP irp);
PKSPIN KsGetPinFromIrp(PIRP irp);

// Creates a factory for `descriptor` under the device, registering one device
// interface per category of the descriptor with the reference string; the
// interfaces start disabled. Sleep and wake callbacks are not supported.
NTSTATUS KsCreateFilterFactory(PDEVICE_OBJECT functionalDeviceObject, const KSFILTER_DESCRIPTOR* descriptor,
                               PCWSTR refString, PVOID securityDescriptor, ULONG createItemFlags, PVOID sleepCallback,
                               PVOID wakeCallback, PKSFILTERFACTORY* filterFactory);
NTSTATUS KsFilterFactorySetDeviceClassesState(PKSFILTERFACTORY filterFactory, BOOLEAN newState);
// The first device interface's symbolic link; valid while the factory lives.
PUNICODE_STRING KsFilterFactoryGetSymbolicLink(PKSFILTERFACTORY filterFactory);
// Removes the create item of the factory `context`: nothing can be opened
// through it any more, and the factory is freed as soon as no filter opened
// through it remains (at once when none is open).
void KsFreeObjectCreateItemsByContext(KSDEVICE_HEADER header, PVOID context);

// Events. An enabled entry names its owner's notification; generating an
// event signals every matching entry of the object (set null: any set) for
// which `callback`, when given, answers TRUE. Callable at DISPATCH_LEVEL.
struct KSEVENT_ENTRY {
    KSEVENTDATA EventData;
    GUID Set;
    ULONG EventId;
};
using PKSEVENT_ENTRY = KSEVENT_ENTRY*;
using PFNKSGENERATEEVENTCALLBACK = BOOLEAN (*)(PVOID context, PKSEVENT_ENTRY eventEntry);
void KsGenerateEvents(PVOID object, const GUID* eventSet, ULONG eventId, ULONG dataSize, PVOID data,
                      PFNKSGENERATEEVENTCALLBACK callBack, PVOID callBackContext);

namespace Platform::Ks {

// What the driver host and, later, the user-mode handle layer do to objects:
// open and close filters and pins, and send them property and event requests.

// Opens a filter through an enabled factory (its create item must exist).
// The filter's Create dispatch runs; a failure leaves nothing behind.
NTSTATUS OpenFilter(PKSFILTERFACTORY factory, PKSFILTER* filter);
// By a symbolic link of a published device interface.
NTSTATUS OpenFilter(std::u16string_view symbolicLink, PKSFILTER* filter);
// Closes every pin of the filter, runs its Close dispatch and frees it.
void CloseFilter(PKSFILTER filter);
// Whoever holds the filter open for a handle closes it when the host has to
// close it under the handle (the device is removed while it is open): the
// host calls `closer` instead of CloseFilter, and the filter must be closed
// when `closer` returns. Holders that cannot otherwise know the filter went
// away (a program's handle) need it; a filter without one is closed directly.
void SetFilterCloser(PKSFILTER filter, std::function<void()> closer);

// Creates pin `pinId` with `format` (formatSize bytes, FormatSize within
// them): the format must match one of the pin's data ranges by its three
// identifiers, the pin's instance limit must allow another, then the pin's
// Create and SetDataFormat dispatches run.
NTSTATUS CreatePin(PKSFILTER filter, ULONG pinId, const void* format, ULONG formatSize, PKSPIN* pin);
// Changes a pin's format through its SetDataFormat dispatch.
NTSTATUS SetPinDataFormat(PKSPIN pin, const void* format, ULONG formatSize);
void ClosePin(PKSPIN pin);

// A property request to a filter or pin: the request block (a KSPROPERTY or
// longer) and the data buffer. The item's minimum request and data sizes are
// checked before its handler runs: a short request is STATUS_INVALID_BUFFER_SIZE,
// an empty buffer asks for the size (STATUS_BUFFER_OVERFLOW, *returned =
// MinData), a short one is STATUS_BUFFER_TOO_SMALL.
NTSTATUS PropertyRequest(PVOID object, std::span<uint8_t> request, std::span<uint8_t> data, ULONG* returned);

// Enables event `event` of the object's automation table with `eventData`
// (at least the item's DataInput bytes); *entry identifies it for DisableEvent.
NTSTATUS EnableEvent(PVOID object, const KSEVENT& event, std::span<const uint8_t> eventData, PKSEVENT_ENTRY* entry);
void DisableEvent(PVOID object, PKSEVENT_ENTRY entry);

// Data intersection on one pin of a filter: offers the caller's range to the
// pin's intersect handler with each of its own ranges in turn until one
// answers otherwise than STATUS_NO_MATCH.
NTSTATUS IntersectDataRange(PKSFILTER filter, ULONG pinId, const void* callerRange, ULONG callerRangeSize,
                            void* buffer, ULONG bufferSize, ULONG* dataSize);

// The number of filters open on the device.
ULONG OpenFilterCount(PKSDEVICE device);

} // namespace Platform::Ks

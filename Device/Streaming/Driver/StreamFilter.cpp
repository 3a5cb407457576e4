/*
 * Keeps the capture and render pin lists of one open KS filter and ties the filter to its device
 * context. Creation hands the new context to the filter's object bag, then counts the filter as
 * opened and registers it in the device's audio or MIDI list. Close undoes those last two steps,
 * and the bag later frees the context through FreeFromBag. Adding, removing and the queries take
 * PinLock around the lists, which own their nodes but not the pins.
 */
#include "Device/Streaming/Driver/StreamFilter.h"

#include <cstring>
#include <new>

#include "Device/Streaming/Driver/DeviceContext.h"

namespace {
constexpr ULONG ContextTag = PoolTag("PcNw");
}

StreamFilter::StreamFilter(PKSFILTER filter) : Filter(filter)
{
    KeInitializeSpinLock(&PinLock);
}

StreamFilter::~StreamFilter()
{
    // Frees leftover nodes only, never the pins they point to. It takes no lock, so nothing may
    // use the lists any more when this runs.
    for (PinNode** head : {&CapturePins, &RenderPins})
        while (PinNode* node = *head) {
            *head = node->Next;
            ExFreePoolWithTag(node, ContextTag);
        }
}

void StreamFilter::FreeFromBag(PVOID object)
{
    delete static_cast<StreamFilter*>(object);
}

namespace {

// Makes the filter's context; registers the filter with `add` of the device context.
NTSTATUS CreateFilterContext(PKSFILTER filter, void (DeviceContext::*add)(PKSFILTER))
{
    auto* context = new StreamFilter(filter);
    if (context == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    KsAcquireControl(filter);
    const NTSTATUS status = KsAddItemToObjectBag(filter->Bag, context, StreamFilter::FreeFromBag);
    KsReleaseControl(filter);
    if (!NT_SUCCESS(status)) {
        // A context the bag did not take has no other owner. Once bagged it must not be deleted by
        // hand, or FreeFromBag would delete it a second time.
        delete context;
        return status;
    }
    filter->Context = context;
    DeviceContext* device = DeviceContext::FromObject(filter);
    if (device == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    device->FilterOpened();
    (device->*add)(filter);
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS StreamFilter::CreateAudioFilter(PKSFILTER filter, PIRP)
{
    return CreateFilterContext(filter, &DeviceContext::AddAudioFilter);
}

NTSTATUS StreamFilter::CreateMidiFilter(PKSFILTER filter, PIRP)
{
    return CreateFilterContext(filter, &DeviceContext::AddMidiFilter);
}

NTSTATUS StreamFilter::CloseMidiFilter(PKSFILTER filter, PIRP)
{
    if (DeviceContext* device = DeviceContext::FromObject(filter)) {
        device->RemoveMidiFilter(filter);
        device->FilterClosed();
    }
    return STATUS_SUCCESS;
}

NTSTATUS StreamFilter::CloseAudioFilter(PKSFILTER filter, PIRP)
{
    if (DeviceContext* device = DeviceContext::FromObject(filter)) {
        device->RemoveAudioFilter(filter);
        device->FilterClosed();
    }
    return STATUS_SUCCESS;
}

void StreamFilter::Push(PinNode*& head, StreamPin* pin)
{
    // Allocated before the lock is taken, and nonpaged because the lists are walked under a spin
    // lock at DISPATCH_LEVEL.
    auto* node = static_cast<PinNode*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(PinNode), ContextTag));
    if (node == nullptr)
        return;
    node->Pin = pin;
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&PinLock, &lock);
    node->Next = head;
    head = node;
    KeReleaseInStackQueuedSpinLock(&lock);
}

void StreamFilter::Unlink(PinNode*& head, StreamPin* pin)
{
    PinNode* found = nullptr;
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&PinLock, &lock);
    // Walking the links instead of the nodes spares a special case for the head: in A, B, C,
    // removing B writes C into A's Next, and removing A writes B into `head`. Only the first match
    // goes; an unknown pin changes nothing.
    for (PinNode** link = &head; *link != nullptr; link = &(*link)->Next)
        if ((*link)->Pin == pin) {
            found = *link;
            *link = found->Next;
            break;
        }
    KeReleaseInStackQueuedSpinLock(&lock);
    if (found != nullptr)
        ExFreePoolWithTag(found, ContextTag);
}

bool StreamFilter::HasCapturePin(const StreamPin* pin)
{
    bool found = false;
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&PinLock, &lock);
    for (PinNode* node = CapturePins; node != nullptr && !found; node = node->Next)
        found = node->Pin == pin;
    KeReleaseInStackQueuedSpinLock(&lock);
    return found;
}

bool StreamFilter::IsAnyPinRunning()
{
    bool running = false;
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&PinLock, &lock);
    // The heads are read after the lock is taken. IsRunning is called with it held, so an override
    // must neither wait nor call back into this filter's list methods.
    for (PinNode* head : {CapturePins, RenderPins})
        for (PinNode* node = head; node != nullptr && !running; node = node->Next)
            running = node->Pin->IsRunning();
    KeReleaseInStackQueuedSpinLock(&lock);
    return running;
}

bool StreamFilter::HoldsRate(const StreamPin* except)
{
    bool holds = false;
    KLOCK_QUEUE_HANDLE lock;
    KeAcquireInStackQueuedSpinLock(&PinLock, &lock);
    for (PinNode* head : {CapturePins, RenderPins})
        for (PinNode* node = head; node != nullptr && !holds; node = node->Next)
            holds = node->Pin != except && node->Pin->HoldsRate();
    KeReleaseInStackQueuedSpinLock(&lock);
    return holds;
}

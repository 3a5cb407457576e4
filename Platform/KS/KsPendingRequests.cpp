#include "Platform/KS/KsPendingRequests.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "Platform/Kernel/Dispatcher.h"

namespace {

// The queue links: next request, the queue it is on, the queue's lock.
constexpr size_t NextSlot = 0;
constexpr size_t QueueSlot = 1;
constexpr size_t LockSlot = 2;

PIRP& Next(PIRP irp) { return reinterpret_cast<PIRP&>(irp->Tail.Overlay.DriverContext[NextSlot]); }

// Under the queue's lock.
void Unlink(KSIRP_QUEUE* queue, PIRP irp)
{
    PIRP previous = nullptr;
    for (PIRP at = queue->First; at != nullptr; previous = at, at = Next(at)) {
        if (at != irp)
            continue;
        (previous != nullptr ? Next(previous) : queue->First) = Next(at);
        if (queue->Last == at)
            queue->Last = previous;
        Next(at) = nullptr;
        irp->Tail.Overlay.DriverContext[QueueSlot] = nullptr;
        return;
    }
}

// Every request the layer's dispatch is waiting on, with its file object and
// the thread that waits.
struct PendingRequest {
    PIRP Irp;
    PVOID FileObject;
    std::thread::id Thread;
    PKEVENT Done; // signalled by the completion
};
struct PendingRegistry {
    std::mutex Lock;
    std::vector<PendingRequest> Requests;
    // File objects whose handle has been closed: a request that still comes
    // through one (it was under way as the handle closed) starts cancelled.
    // Room is kept for every open file object, so that a close notes its own
    // without taking memory.
    std::vector<PVOID> Closed;
    size_t Open = 0;
};
PendingRegistry& Registry()
{
    static PendingRegistry registry;
    return registry;
}

} // namespace

void KsAddIrpToCancelableQueue(KSIRP_QUEUE* queue, PKSPIN_LOCK lock, PIRP irp, KSLIST_ENTRY_LOCATION where,
                               PDRIVER_CANCEL cancel)
{
    IoMarkIrpPending(irp);
    irp->Tail.Overlay.DriverContext[QueueSlot] = queue;
    irp->Tail.Overlay.DriverContext[LockSlot] = lock;
    KIRQL irql;
    KeAcquireSpinLock(lock, &irql);
    Next(irp) = nullptr;
    if (where == KsListEntryHead) {
        Next(irp) = queue->First;
        queue->First = irp;
        if (queue->Last == nullptr)
            queue->Last = irp;
    } else {
        if (queue->Last != nullptr)
            Next(queue->Last) = irp;
        else
            queue->First = irp;
        queue->Last = irp;
    }
    const PDRIVER_CANCEL routine = cancel != nullptr ? cancel : KsCancelRoutine;
    IoSetCancelRoutine(irp, routine);
    // Cancelled before its routine was set: nobody else will run the routine.
    const bool cancelledAlready = irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr;
    KeReleaseSpinLock(lock, irql);
    if (cancelledAlready) {
        KIRQL cancelIrql;
        IoAcquireCancelSpinLock(&cancelIrql);
        irp->CancelIrql = cancelIrql;
        routine(nullptr, irp);
    }
}

PIRP KsRemoveIrpFromCancelableQueue(KSIRP_QUEUE* queue, PKSPIN_LOCK lock, KSLIST_ENTRY_LOCATION from,
                                    KSIRP_REMOVAL_OPERATION)
{
    KIRQL irql;
    KeAcquireSpinLock(lock, &irql);
    PIRP found = nullptr;
    // A request whose cancel routine is already running belongs to the cancel:
    // it is passed over, and the search repeats if one is taken meanwhile.
    for (bool searching = true; searching;) {
        PIRP candidate = nullptr;
        for (PIRP at = queue->First; at != nullptr; at = Next(at)) {
            if (at->CancelRoutine.load() == nullptr)
                continue;
            candidate = at;
            if (from == KsListEntryHead)
                break;
        }
        searching = candidate != nullptr && IoSetCancelRoutine(candidate, nullptr) == nullptr;
        if (!searching)
            found = candidate;
    }
    if (found != nullptr)
        Unlink(queue, found);
    KeReleaseSpinLock(lock, irql);
    return found;
}

void KsCompletePendingRequest(PIRP irp) { IoCompleteRequest(irp, IO_NO_INCREMENT); }

void KsCancelRoutine(PDEVICE_OBJECT, PIRP irp)
{
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* queue = static_cast<KSIRP_QUEUE*>(irp->Tail.Overlay.DriverContext[QueueSlot]);
    auto* lock = static_cast<PKSPIN_LOCK>(irp->Tail.Overlay.DriverContext[LockSlot]);
    if (queue != nullptr && lock != nullptr) {
        KIRQL irql;
        KeAcquireSpinLock(lock, &irql);
        Unlink(queue, irp);
        KeReleaseSpinLock(lock, irql);
    }
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

namespace Platform::Ks {

void OpenFileObject(PVOID fileObject)
{
    if (fileObject == nullptr)
        return;
    PendingRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    if (registry.Closed.capacity() <= registry.Open)
        registry.Closed.reserve(std::max<size_t>(16, 2 * (registry.Open + 1)));
    ++registry.Open;
}

void CancelPendingRequests(PVOID fileObject)
{
    if (fileObject == nullptr)
        return;
    // The registry's lock is held across the cancels: a waiter cannot free its
    // request before the cancel of it has returned.
    PendingRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    // Noted once, in the room its opening kept (a file object that was never
    // noted as open is noted while memory allows).
    if (std::find(registry.Closed.begin(), registry.Closed.end(), fileObject) == registry.Closed.end()) {
        try {
            registry.Closed.push_back(fileObject);
        } catch (const std::bad_alloc&) {
        }
    }
    for (const PendingRequest& request : registry.Requests)
        if (request.FileObject == fileObject)
            IoCancelIrp(request.Irp);
}

size_t CancelThreadRequests(std::thread::id thread)
{
    // As above, the lock held across the cancels.
    PendingRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    size_t cancelled = 0;
    for (const PendingRequest& request : registry.Requests)
        if (request.Thread == thread) {
            IoCancelIrp(request.Irp);
            ++cancelled;
        }
    return cancelled;
}

void ForgetFileObject(PVOID fileObject)
{
    PendingRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    std::erase(registry.Closed, fileObject);
    if (registry.Open > 0)
        --registry.Open;
}

size_t PendingRequestCount()
{
    PendingRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    return registry.Requests.size();
}

size_t HeldRequestCount()
{
    PendingRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    return static_cast<size_t>(std::count_if(registry.Requests.begin(), registry.Requests.end(),
                                             [](const PendingRequest& entry) { return KeReadStateEvent(entry.Done) == 0; }));
}

PendingRequestScope::PendingRequestScope(PIRP irp, PVOID fileObject) : irp_(irp)
{
    KeInitializeEvent(&done_, NotificationEvent, FALSE);
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
    location->CompletionRoutine = Completed;
    location->Context = &done_;
    location->Control |= SL_INVOKE_ON_SUCCESS | SL_INVOKE_ON_ERROR | SL_INVOKE_ON_CANCEL;
    PendingRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    registry.Requests.push_back({irp, fileObject, std::this_thread::get_id(), &done_});
    if (fileObject != nullptr && std::find(registry.Closed.begin(), registry.Closed.end(), fileObject) != registry.Closed.end())
        irp->Cancel = TRUE;
}

PendingRequestScope::~PendingRequestScope()
{
    PendingRegistry& registry = Registry();
    std::lock_guard lock(registry.Lock);
    std::erase_if(registry.Requests, [this](const PendingRequest& entry) { return entry.Irp == irp_; });
}

NTSTATUS PendingRequestScope::Wait()
{
    KeWaitForSingleObject(&done_, Executive, KernelMode, FALSE, nullptr);
    return irp_->IoStatus.Status;
}

NTSTATUS PendingRequestScope::Completed(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    // The dispatch that waits owns the request and frees it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

} // namespace Platform::Ks

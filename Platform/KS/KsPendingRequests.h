// Requests a driver keeps pending: a property handler that cannot answer at
// once queues the request on a cancelable queue and returns STATUS_PENDING;
// whoever has the answer later takes it off the queue and completes it. The
// layer's own property dispatch waits for that completion (the caller's
// DeviceIoControl is synchronous), and cancels every request still pending on
// a file object when its handle is closed.
#pragma once

#include <cstddef>
#include <thread>

#include "Platform/Io/Irp.h"
#include "Platform/Kernel/Event.h"
#include "Platform/Kernel/SpinLock.h"

// The head of a cancelable queue; the driver keeps its spin lock beside it.
// The queue links its requests through the first three driver-context slots.
struct KSIRP_QUEUE {
    PIRP First = nullptr;
    PIRP Last = nullptr;
};

enum KSLIST_ENTRY_LOCATION : int32_t { KsListEntryTail = 0, KsListEntryHead = 1 };
enum KSIRP_REMOVAL_OPERATION : int32_t { KsAcquireOnly = 0, KsAcquireAndRemove = 1 };

// Marks the request pending and queues it; `cancel` null means KsCancelRoutine.
// A request already cancelled is completed with STATUS_CANCELLED at once.
void KsAddIrpToCancelableQueue(KSIRP_QUEUE* queue, PKSPIN_LOCK lock, PIRP irp, KSLIST_ENTRY_LOCATION where,
                               PDRIVER_CANCEL cancel);
// Takes the first (or last) request that is not being cancelled off the
// queue, its cancel routine cleared; null when there is none. Only
// KsAcquireAndRemove is supported.
PIRP KsRemoveIrpFromCancelableQueue(KSIRP_QUEUE* queue, PKSPIN_LOCK lock, KSLIST_ENTRY_LOCATION from,
                                    KSIRP_REMOVAL_OPERATION operation);
// Completes a request that was kept pending, with the status and information it carries.
void KsCompletePendingRequest(PIRP irp);
// The default cancel routine: takes the request off its queue and completes it STATUS_CANCELLED.
void KsCancelRoutine(PDEVICE_OBJECT deviceObject, PIRP irp);

namespace Platform::Ks {

// A file object is open: room to note its close is made now, so that the
// cleanup of its handle takes no memory. Throws std::bad_alloc when there is
// none; each one opened is forgotten once (ForgetFileObject).
void OpenFileObject(PVOID fileObject);
// Cancels every request pending on the file object (the cleanup of a closed
// handle); requests that still come through it start cancelled. Takes no
// memory for a file object noted as open.
void CancelPendingRequests(PVOID fileObject);
// Cancels the request the thread waits for (as CancelSynchronousIo does): one
// a handler keeps pending, whichever file object it came through. How many
// were asked to cancel; the thread's later requests are not affected.
size_t CancelThreadRequests(std::thread::id thread);
// The file object is gone: its address may name another one later.
void ForgetFileObject(PVOID fileObject);
// The requests the layer's dispatch is waiting on, for tests: each counts until the thread
// that asked has returned with it.
size_t PendingRequestCount();
// Of those, the ones a handler still holds (not completed yet), for tests: a completed
// request stops counting here at once, however late its thread is to return.
size_t HeldRequestCount();

// How the layer's dispatch waits for a request a handler kept pending: made
// before the handler runs, so that a completion or a cancel that comes at
// once is not missed; the request stays registered for its file object's
// cleanup until the scope ends.
class PendingRequestScope {
public:
    PendingRequestScope(PIRP irp, PVOID fileObject);
    ~PendingRequestScope();
    PendingRequestScope(const PendingRequestScope&) = delete;
    PendingRequestScope& operator=(const PendingRequestScope&) = delete;
    // Waits until the request has been completed; its final status.
    NTSTATUS Wait();

private:
    static NTSTATUS Completed(PDEVICE_OBJECT, PIRP irp, PVOID context);
    PIRP irp_;
    KEVENT done_{};
};

} // namespace Platform::Ks

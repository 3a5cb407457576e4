// Work items queued on behalf of an object that must outlive them: each is
// counted when it is queued and uncounted as its last access to the object,
// so that the object's teardown can wait until none is queued or running.
#pragma once

#include "Platform/Kernel/Kernel.h"

class QueuedWorkItems {
public:
    void Initialize();
    // Any level, just before the work item is queued.
    void Add();
    // Any level: a new work item of the device, with a context (from the pool under `tag`) that
    // names the owner, counted and queued for the delayed work queue. false, and nothing
    // queued or kept, when the item or its context cannot be had.
    bool Queue(PDEVICE_OBJECT device, PIO_WORKITEM_ROUTINE routine, void* owner, ULONG tag);
    // In the routine Queue queued: the owner its context names.
    static void* OwnerOf(PVOID context);
    // Frees the work item and its context once the routine no longer needs them.
    static void Free(PVOID context, ULONG tag);
    // Marks this thread as running one of the items (from the work item,
    // around the owner's callback), so that a wait from inside that callback
    // does not wait for itself.
    void Enter();
    void Leave();
    // The work item's last access to the owner: the owner may be gone as soon
    // as it returns. The waiter's event lives outside the owner, so signalling
    // it after the lock is let go touches nothing the owner holds.
    void Done();
    // At PASSIVE_LEVEL: waits until every queued item has ended. From one of
    // those items itself, or above PASSIVE_LEVEL, it does not wait.
    void WaitForNone();

private:
    KSPIN_LOCK Lock = 0;
    ULONG Pending = 0;
    PKEVENT Drained = nullptr; // set by WaitForNone while it waits
};

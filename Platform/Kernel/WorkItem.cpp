/*
 * Runs deferred driver routines one after another on a single detached thread, fed by a singly
 * linked list threaded through the items themselves. Queuing links an item at the tail and signals
 * Work; the thread unlinks the head, runs its routine with the mutex released, then signals
 * Progress for those waiting for idleness. One mutex guards the links, the Queued flags and the
 * thread's state.
 */
#include "Platform/Kernel/WorkItem.h"

#include "Platform/Base/ThreadStart.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Clock/SystemThreads.h"
#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/Idle.h"
#include "Platform/Kernel/Pool.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <pthread.h>
#include <thread>
#include <utility>

struct IO_WORKITEM {
    PDEVICE_OBJECT DeviceObject;
    PIO_WORKITEM_ROUTINE Routine;
    PVOID Context;
    IO_WORKITEM* Next;
    bool Queued;
};

namespace {

constexpr ULONG WorkItemTag = PoolTag("IoWk");

struct WorkQueue {
    std::mutex Mutex;
    std::condition_variable Work;
    std::condition_variable Progress;
    IO_WORKITEM* Head = nullptr;
    IO_WORKITEM* Tail = nullptr;
    // True while a routine runs outside the mutex, when its item has already left the list.
    bool Running = false;
    std::thread::id Thread; // the work thread, once started
    bool ThreadStarted = false;
    bool MissingSaid = false; // a failed start was said, and not yet followed by one that worked
};

WorkQueue& Queue()
{
    // Never destroyed: its thread runs until exit.
    static WorkQueue* queue = [] {
        auto* made = new WorkQueue;
        Platform::SystemThreads::InheritPriority(made->Mutex);
        return made;
    }();
    return *queue;
}

// The caller holds the mutex. An empty list alone does not mean idle, since the last item may
// still be running.
bool Idle(const WorkQueue& q)
{
    return q.Head == nullptr && !q.Running;
}

void WorkThreadMain()
{
    pthread_setname_np(pthread_self(), "zq-work");
    Platform::Kernel::SetThreadIrql(PASSIVE_LEVEL);
    WorkQueue& q = Queue();
    std::unique_lock lock(q.Mutex);
    // Set under the mutex before any item runs, so whoever sees Running true also reads a valid
    // id.
    q.Thread = std::this_thread::get_id();
    for (;;) {
        // The condition also finds items queued before this thread first waited, whose
        // notification reached nobody.
        q.Work.wait(lock, [&] { return q.Head != nullptr; });
        IO_WORKITEM* item = q.Head;
        q.Head = item->Next;
        if (!q.Head)
            q.Tail = nullptr;
        item->Next = nullptr;
        // Cleared before the routine runs, so the routine can queue its own item again, or free
        // it, without a bug check.
        item->Queued = false;
        // The routine may free the item: take what is needed first.
        const PIO_WORKITEM_ROUTINE routine = item->Routine;
        const PDEVICE_OBJECT device = item->DeviceObject;
        const PVOID context = item->Context;
        q.Running = true;
        // The routine may itself queue or free items, which takes this mutex; holding it here
        // would deadlock.
        lock.unlock();
        Platform::SystemThreads::Apply();
        try {
            routine(device, context);
        } catch (const std::bad_alloc&) {
            Platform::Kernel::NoMemoryLeft("a work item's work");
        }
        if (KeGetCurrentIrql() != PASSIVE_LEVEL)
            Platform::Kernel::BugCheck("work item routine %p returned at IRQL %u", reinterpret_cast<void*>(routine),
                                       KeGetCurrentIrql());
        lock.lock();
        q.Running = false;
        // Sent after each item, not only the last: waiters test for idleness themselves and go on
        // waiting while items remain.
        q.Progress.notify_all();
    }
}

// Starts the work thread unless it runs (under the queue's mutex); false with why when the system
// has no thread for it.
bool StartThread(WorkQueue& q, std::string& why)
{
    if (q.ThreadStarted)
        return true;
    // A new thread blocks on the queue's mutex until the caller lets go of it, so it first sees
    // the list with the caller's item linked.
    if (!Platform::StartDetachedThread(why, WorkThreadMain))
        return false;
    q.ThreadStarted = true;
    q.MissingSaid = false;
    return true;
}

} // namespace

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT deviceObject)
{
    auto* item = static_cast<IO_WORKITEM*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(IO_WORKITEM), WorkItemTag));
    if (item)
        *item = {deviceObject, nullptr, nullptr, nullptr, false};
    return item;
}

void IoQueueWorkItem(PIO_WORKITEM ioWorkItem, PIO_WORKITEM_ROUTINE workerRoutine, WORK_QUEUE_TYPE, PVOID context)
{
    WorkQueue& q = Queue();
    {
        std::lock_guard guard(q.Mutex);
        if (ioWorkItem->Queued)
            Platform::Kernel::BugCheck("work item %p queued again before it ran", static_cast<void*>(ioWorkItem));
        // Started at the first item unless a program started it before
        // (StartWorkThread). Without it the item waits in the queue; the
        // failure is said once, and the next item tries again.
        if (std::string why; !StartThread(q, why) && !std::exchange(q.MissingSaid, true))
            std::fprintf(stderr, "KERNEL: %s: work items wait until the work thread can be started\n", why.c_str());
        ioWorkItem->Routine = workerRoutine;
        ioWorkItem->Context = context;
        ioWorkItem->Queued = true;
        ioWorkItem->Next = nullptr;
        if (q.Tail)
            q.Tail->Next = ioWorkItem;
        else
            q.Head = ioWorkItem;
        q.Tail = ioWorkItem;
        Platform::Kernel::NoteKernelWorkQueued();
    }
    q.Work.notify_one();
}

void IoFreeWorkItem(PIO_WORKITEM ioWorkItem)
{
    {
        WorkQueue& q = Queue();
        std::lock_guard guard(q.Mutex);
        // An item whose routine is running no longer counts as queued, so this check lets it be
        // freed.
        if (ioWorkItem->Queued)
            Platform::Kernel::BugCheck("work item %p freed while queued", static_cast<void*>(ioWorkItem));
    }
    ExFreePoolWithTag(ioWorkItem, WorkItemTag);
}

namespace Platform::Kernel {

bool StartWorkThread(std::string& why)
{
    WorkQueue& q = Queue();
    std::lock_guard guard(q.Mutex);
    return StartThread(q, why);
}

bool IsWorkQueueIdle()
{
    WorkQueue& q = Queue();
    std::lock_guard guard(q.Mutex);
    return Idle(q);
}

bool IsWorkQueueSettled()
{
    WorkQueue& q = Queue();
    std::thread::id thread;
    {
        std::lock_guard guard(q.Mutex);
        if (!q.Running)
            return q.Head == nullptr;
        thread = q.Thread;
    }
    // Asked after the mutex is released, with the copied id. Items behind the running one do not
    // matter here: they cannot start until it returns.
    return Platform::Clock::SleepsOnTheClock(thread);
}

// Returns false if the limit, in real time, passes first. Called from a work routine it cannot
// succeed, because Running stays true until that routine returns.
bool WaitForWorkQueueIdle(std::chrono::milliseconds realLimit)
{
    WorkQueue& q = Queue();
    std::unique_lock lock(q.Mutex);
    return q.Progress.wait_for(lock, realLimit, [&] { return Idle(q); });
}

} // namespace Platform::Kernel

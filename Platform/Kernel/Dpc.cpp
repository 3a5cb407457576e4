#include "Platform/Kernel/Dpc.h"

#include "Platform/Clock/Clock.h"
#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/Idle.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct DpcQueue {
    std::mutex Mutex;
    std::condition_variable Work;
    std::condition_variable Progress; // a DPC finished or was removed
    KDPC* Head = nullptr;
    KDPC* Tail = nullptr;
    uint64_t Queued = 0;
    bool Running = false;
    uint64_t Finished = 0;
    bool ThreadStarted = false;
};

DpcQueue& Queue()
{
    static DpcQueue* queue = new DpcQueue; // never destroyed: its thread runs until exit
    return *queue;
}

bool Idle(const DpcQueue& q)
{
    return q.Head == nullptr && !q.Running;
}

void DpcThreadMain()
{
    Platform::Kernel::SetThreadIrql(DISPATCH_LEVEL);
    DpcQueue& q = Queue();
    std::unique_lock lock(q.Mutex);
    for (;;) {
        q.Work.wait(lock, [&] { return q.Head != nullptr; });
        KDPC* dpc = q.Head;
        q.Head = dpc->Next;
        if (!q.Head)
            q.Tail = nullptr;
        --q.Queued;
        dpc->Next = nullptr;
        dpc->Inserted = FALSE;
        const PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
        const PVOID context = dpc->DeferredContext;
        const PVOID argument1 = dpc->SystemArgument1;
        const PVOID argument2 = dpc->SystemArgument2;
        q.Running = true;
        lock.unlock();
        routine(dpc, context, argument1, argument2);
        if (KeGetCurrentIrql() != DISPATCH_LEVEL)
            Platform::Kernel::BugCheck("DPC routine %p returned at IRQL %u", reinterpret_cast<void*>(routine),
                                       KeGetCurrentIrql());
        lock.lock();
        q.Running = false;
        ++q.Finished;
        q.Progress.notify_all();
    }
}

// Advance returns only once the DPCs its timers queued have run.
void SettleDpcs()
{
    Platform::Kernel::WaitForDpcQueueIdle();
}

} // namespace

void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE deferredRoutine, PVOID deferredContext)
{
    *dpc = {};
    dpc->Type = 0x13;
    dpc->DeferredRoutine = deferredRoutine;
    dpc->DeferredContext = deferredContext;
}

BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID systemArgument1, PVOID systemArgument2)
{
    DpcQueue& q = Queue();
    {
        std::lock_guard guard(q.Mutex);
        if (dpc->Inserted)
            return FALSE;
        if (!q.ThreadStarted) {
            q.ThreadStarted = true;
            Platform::Clock::AddSettleHook(SettleDpcs);
            std::thread(DpcThreadMain).detach();
        }
        dpc->Inserted = TRUE;
        dpc->Next = nullptr;
        dpc->SystemArgument1 = systemArgument1;
        dpc->SystemArgument2 = systemArgument2;
        if (q.Tail)
            q.Tail->Next = dpc;
        else
            q.Head = dpc;
        q.Tail = dpc;
        ++q.Queued;
        Platform::Kernel::NoteKernelWorkQueued();
    }
    q.Work.notify_one();
    return TRUE;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC dpc)
{
    DpcQueue& q = Queue();
    std::lock_guard guard(q.Mutex);
    if (!dpc->Inserted)
        return FALSE;
    KDPC* previous = nullptr;
    for (KDPC* it = q.Head; it; previous = it, it = it->Next) {
        if (it != dpc)
            continue;
        (previous ? previous->Next : q.Head) = it->Next;
        if (q.Tail == it)
            q.Tail = previous;
        --q.Queued;
        break;
    }
    dpc->Next = nullptr;
    dpc->Inserted = FALSE;
    q.Progress.notify_all();
    return TRUE;
}

void KeFlushQueuedDpcs()
{
    Platform::Kernel::RequireBelowDispatch("KeFlushQueuedDpcs");
    DpcQueue& q = Queue();
    std::unique_lock lock(q.Mutex);
    // FIFO: once as many DPCs have finished as were queued or running now,
    // all of those have run.
    const uint64_t target = q.Finished + q.Queued + (q.Running ? 1 : 0);
    q.Progress.wait(lock, [&] { return q.Finished >= target || Idle(q); });
}

namespace Platform::Kernel {

bool IsDpcQueueIdle()
{
    DpcQueue& q = Queue();
    std::lock_guard guard(q.Mutex);
    return Idle(q);
}

bool WaitForDpcQueueIdle(std::chrono::milliseconds realLimit)
{
    DpcQueue& q = Queue();
    std::unique_lock lock(q.Mutex);
    return q.Progress.wait_for(lock, realLimit, [&] { return Idle(q); });
}

} // namespace Platform::Kernel

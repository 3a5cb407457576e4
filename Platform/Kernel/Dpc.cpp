#include "Platform/Kernel/Dpc.h"

#include "Platform/Base/ThreadStart.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Clock/SystemThreads.h"
#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/Idle.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <pthread.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The processors of the simulation unless the environment (ZQ5100_PROCESSORS)
// or a test says otherwise: two, so that races needing two processors can
// happen everywhere.
constexpr unsigned DefaultProcessors = 2;
constexpr unsigned MaxProcessors = 64;

unsigned ProcessorsFromEnvironment()
{
    if (const char* text = std::getenv("ZQ5100_PROCESSORS")) {
        const long n = std::strtol(text, nullptr, 10);
        if (n >= 1 && n <= static_cast<long>(MaxProcessors))
            return static_cast<unsigned>(n);
    }
    return DefaultProcessors;
}

struct DpcQueue {
    std::mutex Mutex;
    std::condition_variable Work;
    std::condition_variable Progress; // a DPC finished or was removed
    KDPC* Head = nullptr;
    KDPC* Tail = nullptr;
    uint64_t Queued = 0;
    // Tickets in insertion order: the queue holds its DPCs in ticket order, and
    // a flush waits until no DPC queued or running holds a ticket it saw.
    uint64_t NextTicket = 0;
    // The DPC objects running now, one processor each, with the ticket each
    // was queued with (it may be queued again while it runs). A DPC object
    // never runs on two processors at once; different ones do. Room is made
    // once: queueing and running a DPC allocate nothing, as at DISPATCH_LEVEL.
    std::vector<std::pair<KDPC*, uint64_t>> Running = [] {
        std::vector<std::pair<KDPC*, uint64_t>> room;
        room.reserve(64);
        return room;
    }();
    unsigned Processors = ProcessorsFromEnvironment();
    unsigned ThreadsStarted = 0;
    bool HooksAdded = false;
    bool MissingSaid = false; // a failed start was said, and not yet followed by one that worked
};

DpcQueue& Queue()
{
    // Never destroyed: its threads run until exit.
    static DpcQueue* queue = [] {
        auto* made = new DpcQueue;
        Platform::SystemThreads::InheritPriority(made->Mutex);
        return made;
    }();
    return *queue;
}

bool Idle(const DpcQueue& q)
{
    return q.Head == nullptr && q.Running.empty();
}

bool IsRunning(const DpcQueue& q, const KDPC* dpc)
{
    return std::any_of(q.Running.begin(), q.Running.end(), [&](const auto& running) { return running.first == dpc; });
}

// Whether a queued DPC is one for the calling kind of thread: the clock's
// timer thread runs only the DPCs its own expiries queued for it, the DPC
// threads every other one.
bool Runnable(const DpcQueue& q, const KDPC* dpc, bool timerThread)
{
    return (dpc->TimerThreadOwned != FALSE) == timerThread && !IsRunning(q, dpc);
}

// The first queued DPC for the calling kind of thread that is not running on
// another processor, unlinked.
KDPC* TakeRunnable(DpcQueue& q, bool timerThread, uint64_t& ticket)
{
    KDPC* previous = nullptr;
    for (KDPC* dpc = q.Head; dpc; previous = dpc, dpc = dpc->Next) {
        if (!Runnable(q, dpc, timerThread))
            continue;
        (previous ? previous->Next : q.Head) = dpc->Next;
        if (q.Tail == dpc)
            q.Tail = previous;
        --q.Queued;
        dpc->Next = nullptr;
        dpc->Inserted = FALSE;
        dpc->TimerThreadOwned = FALSE;
        ticket = dpc->Ticket;
        return dpc;
    }
    return nullptr;
}

bool HasRunnable(const DpcQueue& q, bool timerThread)
{
    for (const KDPC* dpc = q.Head; dpc; dpc = dpc->Next) {
        if (Runnable(q, dpc, timerThread))
            return true;
    }
    return false;
}

// Wakes a DPC thread for a DPC they may run. One is enough while every
// started thread serves a processor (a thread that takes a DPC looks for the
// next one itself); a smaller count leaves threads that would only wait again,
// so then all are woken.
void WakeDpcThreads(DpcQueue& q)
{
    if (q.ThreadsStarted > q.Processors)
        q.Work.notify_all();
    else
        q.Work.notify_one();
}

// Takes the first DPC runnable by the calling kind of thread and runs it on
// that thread, which is at DISPATCH_LEVEL; the queue's mutex is held on entry
// and on return.
void RunOne(DpcQueue& q, std::unique_lock<std::mutex>& lock, bool timerThread)
{
    uint64_t ticket = 0;
    KDPC* dpc = TakeRunnable(q, timerThread, ticket);
    const PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
    const PVOID context = dpc->DeferredContext;
    const PVOID argument1 = dpc->SystemArgument1;
    const PVOID argument2 = dpc->SystemArgument2;
    q.Running.emplace_back(dpc, ticket);
    lock.unlock();
    // A thread moving the virtual clock runs its timers' DPCs as the timer thread does, but
    // stays a thread of the caller's own: it takes no system thread's priority.
    if (!Platform::Clock::FiringVirtualTimers())
        Platform::SystemThreads::Apply();
    // The routine may free the DPC object: only its address is used after it.
    try {
        routine(dpc, context, argument1, argument2);
    } catch (const std::bad_alloc&) {
        Platform::Kernel::NoMemoryLeft("a deferred procedure call's work");
    }
    if (KeGetCurrentIrql() != DISPATCH_LEVEL)
        Platform::Kernel::BugCheck("DPC routine %p returned at IRQL %u", reinterpret_cast<void*>(routine),
                                   KeGetCurrentIrql());
    lock.lock();
    q.Running.erase(
        std::find_if(q.Running.begin(), q.Running.end(), [&](const auto& running) { return running.first == dpc; }));
    q.Progress.notify_all();
    // The same DPC may be queued again, waiting for this run to end: a DPC
    // thread takes it now. With nothing of theirs queued they sleep on.
    if (HasRunnable(q, false))
        WakeDpcThreads(q);
}

void DpcThreadMain(unsigned processor)
{
    pthread_setname_np(pthread_self(), ("zq-dpc" + std::to_string(processor)).c_str());
    Platform::Kernel::SetThreadIrql(DISPATCH_LEVEL);
    DpcQueue& q = Queue();
    std::unique_lock lock(q.Mutex);
    for (;;) {
        q.Work.wait(lock, [&] { return processor < q.Processors && HasRunnable(q, false); });
        RunOne(q, lock, false);
    }
}

// The clock's timer thread runs the DPCs that its expiries queued once the
// firing has ended, as the processor that took a clock interrupt runs the
// DPCs it queued instead of handing them to another processor: a stream paced
// by a timer then waits for one thread's wake-up per period, not two. Such a
// DPC is marked as the timer thread's while it waits, and the DPC threads
// leave it alone; the timer thread in turn never runs a DPC that another
// thread queued, so a long DPC from elsewhere cannot hold up every timer.
// Set on the timer thread when it has queued a DPC for itself.
thread_local bool timerThreadQueuedDpcs = false;

// The simulated processors are all that may run DPCs at once: a timer
// thread that finds every one of them busy leaves its DPCs to them.
bool ProcessorFree(const DpcQueue& q)
{
    return q.Running.size() < q.Processors;
}

// Hands the timer thread's queued DPCs to the DPC threads; true when there were any.
bool HandOverTimerThreadDpcs(DpcQueue& q)
{
    bool any = false;
    for (KDPC* dpc = q.Head; dpc; dpc = dpc->Next) {
        any = any || dpc->TimerThreadOwned;
        dpc->TimerThreadOwned = FALSE;
    }
    return any;
}

void RunTimerThreadDpcs()
{
    if (!timerThreadQueuedDpcs)
        return;
    DpcQueue& q = Queue();
    std::unique_lock lock(q.Mutex);
    const KIRQL previous = KeGetCurrentIrql();
    Platform::Kernel::SetThreadIrql(DISPATCH_LEVEL);
    // A DPC that one of these queues on this thread is run here too.
    while (ProcessorFree(q) && HasRunnable(q, true))
        RunOne(q, lock, true);
    Platform::Kernel::SetThreadIrql(previous);
    // What is left (every processor busy, or the DPC running elsewhere) the DPC threads take.
    if (HandOverTimerThreadDpcs(q))
        q.Work.notify_all(); // possibly several DPCs, for several processors
    timerThreadQueuedDpcs = false;
}

// Starts the threads the processor count asks for (under the queue's mutex); false with why when
// the system has no thread for one of them (those started serve on).
bool StartThreads(DpcQueue& q, std::string& why)
{
    if (!q.HooksAdded) {
        q.HooksAdded = true;
        Platform::Clock::AddSettleHook([] { Platform::Kernel::WaitForDpcQueueIdle(); });
        Platform::Clock::AddAfterFiringHook(RunTimerThreadDpcs);
    }
    for (; q.ThreadsStarted < q.Processors; ++q.ThreadsStarted)
        if (!Platform::StartDetachedThread(why, DpcThreadMain, q.ThreadsStarted))
            return false;
    q.MissingSaid = false;
    return true;
}

// The threads started at the first DPC, unless a program started them before
// (StartDpcThreads). A thread the system does not give is said once and tried
// again at the next DPC; meanwhile the processors that have a thread run the
// DPCs, and with none they wait in the queue.
void StartThreadsOnTheWay(DpcQueue& q)
{
    if (q.ThreadsStarted >= q.Processors)
        return;
    if (std::string why; !StartThreads(q, why) && !std::exchange(q.MissingSaid, true))
        std::fprintf(stderr, "KERNEL: %s: %u of %u DPC threads run\n", why.c_str(), q.ThreadsStarted,
                     q.Processors);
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
    bool runsHere = false;
    bool wakeAll = false;
    {
        std::lock_guard guard(q.Mutex);
        if (dpc->Inserted)
            return FALSE;
        StartThreadsOnTheWay(q);
        dpc->Inserted = TRUE;
        dpc->Next = nullptr;
        dpc->SystemArgument1 = systemArgument1;
        dpc->SystemArgument2 = systemArgument2;
        dpc->Ticket = ++q.NextTicket;
        runsHere = Platform::Clock::OnTimerThread() && ProcessorFree(q);
        dpc->TimerThreadOwned = runsHere ? TRUE : FALSE;
        if (q.Tail)
            q.Tail->Next = dpc;
        else
            q.Head = dpc;
        q.Tail = dpc;
        ++q.Queued;
        Platform::Kernel::NoteKernelWorkQueued();
        wakeAll = q.ThreadsStarted > q.Processors; // as WakeDpcThreads decides
    }
    if (runsHere)
        timerThreadQueuedDpcs = true;
    else if (wakeAll)
        q.Work.notify_all();
    else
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
    dpc->TimerThreadOwned = FALSE;
    q.Progress.notify_all();
    return TRUE;
}

void KeFlushQueuedDpcs()
{
    Platform::Kernel::RequireBelowDispatch("KeFlushQueuedDpcs");
    DpcQueue& q = Queue();
    std::unique_lock lock(q.Mutex);
    // Every DPC queued or running now holds a ticket up to this one.
    const uint64_t target = q.NextTicket;
    q.Progress.wait(lock, [&] {
        // The queue's head holds its smallest ticket.
        if (q.Head != nullptr && q.Head->Ticket <= target)
            return false;
        return std::none_of(q.Running.begin(), q.Running.end(),
                            [&](const auto& running) { return running.second <= target; });
    });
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

bool StartDpcThreads(std::string& why)
{
    DpcQueue& q = Queue();
    std::lock_guard guard(q.Mutex);
    return StartThreads(q, why);
}

unsigned ProcessorCount()
{
    DpcQueue& q = Queue();
    std::lock_guard guard(q.Mutex);
    return q.Processors;
}

void SetProcessorCount(unsigned processors)
{
    DpcQueue& q = Queue();
    {
        std::lock_guard guard(q.Mutex);
        q.Processors = std::clamp(processors, 1u, MaxProcessors);
        if (q.HooksAdded)
            StartThreadsOnTheWay(q);
    }
    q.Work.notify_all();
}

} // namespace Platform::Kernel

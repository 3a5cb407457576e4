#include "Platform/Clock/Clock.h"

#include "Platform/Base/ThreadStart.h"
#include "Platform/Clock/SystemThreads.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <pthread.h>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Platform {
namespace {

using Duration = Clock::duration;
using TimePoint = Clock::time_point;

[[noreturn]] void ClockFailure(const char* message)
{
    std::fprintf(stderr, "Platform::Clock: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

struct TimerEntry {
    Clock::TimerRoutine Routine;
    void* Context;
};

// A thread blocked in a timed wait on the virtual clock. It lives on the
// waiting thread's stack and is listed only while that thread holds or
// waits on *Mutex, which is what makes waking it without a lost wake-up safe.
struct Sleeper {
    TimePoint Deadline;
    std::mutex* Mutex;
    std::condition_variable* Cv;
    bool Woken;
    bool (*Pred)(void*);
    void* PredContext;
    std::thread::id Thread;
};

constexpr size_t SpareTimerNodes = 64;

template <class Node>
std::vector<Node> Room()
{
    std::vector<Node> room;
    room.reserve(SpareTimerNodes);
    return room;
}

// Keeps a node taken out of a container for the next entry, while there is room kept for it.
template <class Node>
void KeepNode(std::vector<Node>& spare, Node&& node)
{
    if (!node.empty() && spare.size() < spare.capacity())
        spare.push_back(std::move(node));
}

struct ClockState {
    std::atomic<bool> IsVirtual{false};
    std::atomic<Duration::rep> VirtualNs{0};
    // Changes whenever the virtual clock is installed or removed: a deadline
    // taken on one time line means nothing on the other.
    std::atomic<uint64_t> TimeLine{0};

    // Timer queue, ordered by (due, id); ids grow, so equal due times fire
    // in the order they were scheduled.
    std::mutex QueueMutex;
    std::condition_variable QueueCv; // timer thread wake-ups and end of a firing
    using TimerQueue = std::map<std::pair<Duration::rep, Clock::TimerId>, TimerEntry>;
    using DueTimes = std::unordered_map<Clock::TimerId, Duration::rep>;
    TimerQueue Queue;
    DueTimes DueById;
    // The nodes of timers that fired or were cancelled, kept for the next ones: a stream's
    // periodic timers then schedule without allocating (a DPC sets them at DISPATCH_LEVEL).
    std::vector<TimerQueue::node_type> SpareQueueNodes = Room<TimerQueue::node_type>();
    std::vector<DueTimes::node_type> SpareDueNodes = Room<DueTimes::node_type>();
    Clock::TimerId NextId = 1;
    Clock::TimerId FiringId = 0;
    std::thread::id FiringThread;
    bool TimerThreadStarted = false;
    bool TimerThreadMissingSaid = false; // a failed start was said, and not yet followed by one that worked
    std::vector<void (*)()> SettleHooks;
    std::vector<void (*)()> AfterFiringHooks;

    std::mutex AdvanceMutex;

    std::mutex SleepersMutex;
    std::condition_variable SleepersCv;
    std::vector<Sleeper*> Sleepers;
};

// Never destroyed: the timer thread and late callers at exit may still use it.
ClockState& State()
{
    static ClockState* state = [] {
        auto* made = new ClockState;
        SystemThreads::InheritPriority(made->QueueMutex);
        return made;
    }();
    return *state;
}

TimePoint RealNow() noexcept
{
    return TimePoint(std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch()));
}

std::chrono::steady_clock::time_point ToSteady(TimePoint t)
{
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(t.time_since_epoch()));
}

// Sleepers that are really blocked on the clock: not woken by it, and not
// released by their own condition either (an event set by a DPC notifies the
// sleeper directly, and until its thread runs it is still listed). A sleeper
// whose mutex is busy is on its way out or being signalled: not counted. Its
// stack frame stays valid while we hold SleepersMutex, since it unlists
// itself under that mutex.
// Whether a listed sleeper still waits for the time: not woken, and its own condition not met.
bool Blocked(const Sleeper& p)
{
    if (p.Woken || !p.Mutex->try_lock())
        return false;
    const bool released = p.Pred(p.PredContext);
    p.Mutex->unlock();
    return !released;
}

size_t CountBlockedSleepers(const ClockState& s)
{
    return static_cast<size_t>(std::count_if(s.Sleepers.begin(), s.Sleepers.end(), [](const Sleeper* p) { return Blocked(*p); }));
}

// Notifies every listed sleeper whose deadline has passed (all of them when
// all is set). The sleeper's own mutex is taken with try_lock: the sleeper
// holds it while it registers, so blocking on it here under SleepersMutex
// would invert the lock order. A busy mutex is retried after a yield; its
// holder is about to wait (releasing it) or to leave.
void WakeSleepers(bool all)
{
    ClockState& s = State();
    for (;;) {
        bool retry = false;
        {
            std::lock_guard guard(s.SleepersMutex);
            const TimePoint now = Clock::now();
            for (Sleeper* sleeper : s.Sleepers) {
                if (sleeper->Woken || (!all && sleeper->Deadline > now))
                    continue;
                if (sleeper->Mutex->try_lock()) {
                    sleeper->Woken = true;
                    sleeper->Cv->notify_all();
                    sleeper->Mutex->unlock();
                } else {
                    retry = true;
                }
            }
        }
        if (!retry)
            return;
        std::this_thread::yield();
    }
}

void RunSettleHooks()
{
    ClockState& s = State();
    thread_local std::vector<void (*)()> hooks; // its room kept: virtual time settles at every timer
    {
        std::lock_guard guard(s.QueueMutex);
        hooks.assign(s.SettleHooks.begin(), s.SettleHooks.end());
    }
    for (auto hook : hooks)
        hook();
}

// Pops the first timer (caller holds QueueMutex) and marks it firing.
std::pair<Clock::TimerId, TimerEntry> PopFirst(ClockState& s)
{
    auto it = s.Queue.begin();
    auto result = std::make_pair(it->first.second, it->second);
    KeepNode(s.SpareDueNodes, s.DueById.extract(it->first.second));
    KeepNode(s.SpareQueueNodes, s.Queue.extract(it));
    s.FiringId = result.first;
    s.FiringThread = std::this_thread::get_id();
    return result;
}

void EndFiring(ClockState& s)
{
    s.FiringId = 0;
    s.FiringThread = std::thread::id();
    s.QueueCv.notify_all();
}

thread_local bool onTimerThread = false;
thread_local bool firingVirtualTimers = false;

// Runs the after-firing hooks on the thread that fired a timer: copied under the lock, since
// registration may happen meanwhile; the hooks are few and fixed, and the copy stays within the
// vector's room.
void RunAfterFiringHooks(ClockState& s, std::unique_lock<std::mutex>& lock, std::vector<void (*)()>& hooks)
{
    hooks.assign(s.AfterFiringHooks.begin(), s.AfterFiringHooks.end());
    lock.unlock();
    for (auto hook : hooks)
        hook();
    lock.lock();
}

// Fires timers in real mode. In virtual mode it only waits for the mode to change.
void TimerThreadMain()
{
    // The system threads carry names, so that a look at the process tells
    // them from its own threads.
    pthread_setname_np(pthread_self(), "zq-timer");
    onTimerThread = true;
    ClockState& s = State();
    std::vector<void (*)()> hooks;
    hooks.reserve(8);
    std::unique_lock lock(s.QueueMutex);
    for (;;) {
        if (s.IsVirtual.load() || s.Queue.empty()) {
            s.QueueCv.wait(lock);
            continue;
        }
        const Duration::rep due = s.Queue.begin()->first.first;
        if (TimePoint(Duration(due)) > RealNow()) {
            s.QueueCv.wait_until(lock, ToSteady(TimePoint(Duration(due))));
            continue;
        }
        auto [id, entry] = PopFirst(s);
        lock.unlock();
        SystemThreads::Apply();
        entry.Routine(entry.Context, id);
        lock.lock();
        EndFiring(s);
        RunAfterFiringHooks(s, lock, hooks);
    }
}

// Starts the timer thread unless it runs (caller holds QueueMutex); false with why when the
// system has no thread for it. A failure is said once on the way (its timers wait), until a later
// try starts the thread.
bool StartTimerThreadLocked(ClockState& s, std::string& why)
{
    if (s.TimerThreadStarted)
        return true;
    if (!StartDetachedThread(why, TimerThreadMain))
        return false;
    s.TimerThreadStarted = true;
    s.TimerThreadMissingSaid = false;
    return true;
}

} // namespace

Clock::time_point Clock::now() noexcept
{
    ClockState& s = State();
    if (s.IsVirtual.load(std::memory_order_acquire))
        return time_point(duration(s.VirtualNs.load(std::memory_order_acquire)));
    return RealNow();
}

bool Clock::IsVirtual() noexcept
{
    return State().IsVirtual.load(std::memory_order_acquire);
}

uint32_t Clock::TickCountMs() noexcept
{
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count());
}

Clock::time_point Clock::SaturatingAdd(time_point t, duration d) noexcept
{
    if (d.count() > 0 && t > time_point::max() - d)
        return time_point::max();
    return t + d;
}

void Clock::SleepFor(duration interval)
{
    SleepUntil(SaturatingAdd(now(), interval));
}

void Clock::SleepUntil(time_point deadline)
{
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock lock(mutex);
    WaitUntil(lock, cv, deadline, [] { return false; });
}

bool Clock::WaitUntilImpl(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                          bool (*pred)(void*), void* predContext)
{
    ClockState& s = State();
    const uint64_t timeLine = s.TimeLine.load();
    for (;;) {
        if (pred(predContext))
            return true;
        // A timed wait that outlives its time line ends as timed out.
        if (now() >= deadline || (deadline != Forever() && s.TimeLine.load() != timeLine))
            return false;
        if (deadline == Forever()) {
            cv.wait(lock);
            continue;
        }
        if (!IsVirtual()) {
            cv.wait_until(lock, ToSteady(deadline));
            continue;
        }
        Sleeper sleeper{deadline, lock.mutex(), &cv, false, pred, predContext, std::this_thread::get_id()};
        {
            std::lock_guard guard(s.SleepersMutex);
            s.Sleepers.push_back(&sleeper);
        }
        s.SleepersCv.notify_all();
        // Time may have moved between the check above and the registration;
        // a wake pass that ran before we were listed would have missed us.
        if (s.TimeLine.load() == timeLine && now() < deadline && !pred(predContext))
            cv.wait(lock);
        {
            std::lock_guard guard(s.SleepersMutex);
            std::erase(s.Sleepers, &sleeper);
        }
        s.SleepersCv.notify_all();
    }
}

Clock::TimerId Clock::ScheduleTimer(time_point due, TimerRoutine routine, void* context)
{
    ClockState& s = State();
    std::lock_guard guard(s.QueueMutex);
    const TimerId id = s.NextId++;
    const duration::rep key = due.time_since_epoch().count();
    const bool earliest = s.Queue.empty() || key < s.Queue.begin()->first.first;
    if (!s.SpareQueueNodes.empty()) {
        ClockState::TimerQueue::node_type node = std::move(s.SpareQueueNodes.back());
        s.SpareQueueNodes.pop_back();
        node.key() = std::make_pair(key, id);
        node.mapped() = TimerEntry{routine, context};
        s.Queue.insert(std::move(node));
    } else {
        s.Queue.emplace(std::make_pair(key, id), TimerEntry{routine, context});
    }
    if (!s.SpareDueNodes.empty()) {
        ClockState::DueTimes::node_type node = std::move(s.SpareDueNodes.back());
        s.SpareDueNodes.pop_back();
        node.key() = id;
        node.mapped() = key;
        s.DueById.insert(std::move(node));
    } else {
        s.DueById.emplace(id, key);
    }
    // Started at the first timer unless a program started it before (StartTimerThread). Without
    // it the timer waits in the queue, and the next timer tries again.
    if (std::string why; !StartTimerThreadLocked(s, why) && !std::exchange(s.TimerThreadMissingSaid, true))
        std::fprintf(stderr, "Platform::Clock: %s: timers wait until one can be started\n", why.c_str());
    if (earliest)
        s.QueueCv.notify_all();
    return id;
}

bool Clock::StartTimerThread(std::string& why)
{
    ClockState& s = State();
    std::lock_guard guard(s.QueueMutex);
    return StartTimerThreadLocked(s, why);
}

bool Clock::CancelTimer(TimerId id)
{
    if (id == 0)
        return false;
    ClockState& s = State();
    std::unique_lock lock(s.QueueMutex);
    if (auto it = s.DueById.find(id); it != s.DueById.end()) {
        KeepNode(s.SpareQueueNodes, s.Queue.extract(std::make_pair(it->second, id)));
        KeepNode(s.SpareDueNodes, s.DueById.extract(it));
        return true;
    }
    s.QueueCv.wait(lock, [&] { return s.FiringId != id || s.FiringThread == std::this_thread::get_id(); });
    return false;
}

size_t Clock::PendingTimerCount()
{
    ClockState& s = State();
    std::lock_guard guard(s.QueueMutex);
    return s.Queue.size();
}

void Clock::Advance(duration interval)
{
    if (interval.count() < 0)
        ClockFailure("Advance with a negative interval");
    AdvanceTo(SaturatingAdd(now(), interval));
}

void Clock::AdvanceTo(time_point target)
{
    ClockState& s = State();
    std::lock_guard advancing(s.AdvanceMutex);
    for (;;) {
        std::unique_lock lock(s.QueueMutex);
        if (!s.IsVirtual.load())
            ClockFailure("Advance needs the virtual clock (a VirtualClockScope)");
        const duration::rep current = s.VirtualNs.load();
        if (s.Queue.empty() || s.Queue.begin()->first.first > target.time_since_epoch().count()) {
            s.VirtualNs.store(std::max(current, target.time_since_epoch().count()));
            lock.unlock();
            WakeSleepers(false);
            RunSettleHooks();
            return;
        }
        s.VirtualNs.store(std::max(current, s.Queue.begin()->first.first));
        auto [id, entry] = PopFirst(s);
        lock.unlock();
        WakeSleepers(false);
        // Fired here as the timer thread fires a timer in real time: the DPCs its routine
        // queues run here too, once it has returned, without a hand-over to another thread.
        firingVirtualTimers = true;
        entry.Routine(entry.Context, id);
        lock.lock();
        EndFiring(s);
        thread_local std::vector<void (*)()> hooks = [] {
            std::vector<void (*)()> room;
            room.reserve(8);
            return room;
        }();
        RunAfterFiringHooks(s, lock, hooks);
        firingVirtualTimers = false;
        lock.unlock();
        RunSettleHooks();
    }
}

void Clock::AddSettleHook(void (*hook)())
{
    ClockState& s = State();
    std::lock_guard guard(s.QueueMutex);
    if (std::find(s.SettleHooks.begin(), s.SettleHooks.end(), hook) == s.SettleHooks.end())
        s.SettleHooks.push_back(hook);
}

void Clock::AddAfterFiringHook(void (*hook)())
{
    ClockState& s = State();
    std::lock_guard guard(s.QueueMutex);
    if (std::find(s.AfterFiringHooks.begin(), s.AfterFiringHooks.end(), hook) == s.AfterFiringHooks.end())
        s.AfterFiringHooks.push_back(hook);
}

bool Clock::OnTimerThread() noexcept
{
    return onTimerThread || firingVirtualTimers;
}

bool Clock::FiringVirtualTimers() noexcept
{
    return firingVirtualTimers;
}

size_t Clock::SleeperCount()
{
    ClockState& s = State();
    std::lock_guard guard(s.SleepersMutex);
    return CountBlockedSleepers(s);
}

bool Clock::SleepsOnTheClock(std::thread::id thread)
{
    ClockState& s = State();
    std::lock_guard guard(s.SleepersMutex);
    return std::any_of(s.Sleepers.begin(), s.Sleepers.end(),
                       [&](const Sleeper* p) { return p->Thread == thread && Blocked(*p); });
}

bool Clock::WaitForSleepers(size_t count, std::chrono::milliseconds realLimit)
{
    ClockState& s = State();
    // A sleeper can also stop counting when its own condition is met, which
    // does not notify SleepersCv: look again every millisecond.
    const auto limit = std::chrono::steady_clock::now() + realLimit;
    std::unique_lock lock(s.SleepersMutex);
    while (CountBlockedSleepers(s) < count) {
        if (std::chrono::steady_clock::now() >= limit)
            return false;
        s.SleepersCv.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
}

void Clock::InstallVirtual(time_point start)
{
    ClockState& s = State();
    std::lock_guard advancing(s.AdvanceMutex);
    std::lock_guard guard(s.QueueMutex);
    if (s.IsVirtual.load())
        ClockFailure("a virtual clock is already installed");
    s.VirtualNs.store(start.time_since_epoch().count());
    s.IsVirtual.store(true, std::memory_order_release);
    ++s.TimeLine;
    s.QueueCv.notify_all();
}

void Clock::RestoreReal()
{
    ClockState& s = State();
    {
        std::lock_guard advancing(s.AdvanceMutex);
        std::lock_guard guard(s.QueueMutex);
        s.IsVirtual.store(false, std::memory_order_release);
        ++s.TimeLine;
        s.QueueCv.notify_all();
    }
    // Threads still waiting for a virtual deadline see the new time line and end their waits.
    WakeSleepers(true);
}

VirtualClockScope::VirtualClockScope(Clock::time_point start)
{
    Clock::InstallVirtual(start);
}

VirtualClockScope::~VirtualClockScope()
{
    Clock::RestoreReal();
}

} // namespace Platform

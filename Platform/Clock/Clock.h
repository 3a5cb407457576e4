// The one time source of the whole system: real (steady) time by default, a
// virtual time that tests move explicitly, a timer queue, sleeps and timed
// waits that follow whichever time is installed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace Platform {

class Clock {
public:
    // Clock requirements of <chrono>, so Clock::time_point arithmetic is type safe.
    using rep = int64_t;
    using period = std::nano;
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<Clock, duration>;
    static constexpr bool is_steady = true;

    // Current time. Real mode: the monotonic time of the machine (time since
    // boot); virtual mode: whatever the test has advanced it to.
    static time_point now() noexcept;
    static time_point Now() noexcept { return now(); }
    static bool IsVirtual() noexcept;

    // Milliseconds of the clock, wrapping at 2^32 (a timeGetTime-like tick).
    static uint32_t TickCountMs() noexcept;

    static void SleepFor(duration interval);
    static void SleepUntil(time_point deadline);

    // Waits on cv (lock held on entry and on return) until pred() holds or
    // the clock reaches deadline; returns the last value of pred(). In
    // virtual mode the deadline is virtual: the wait ends when a test
    // advances past it. A timed wait still running when the virtual clock is
    // installed or removed ends as timed out (its deadline belonged to the
    // other time line). Whoever makes pred() true must notify cv.
    template <class Predicate>
    static bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          time_point deadline, Predicate pred)
    {
        return WaitUntilImpl(lock, cv, deadline, [](void* p) { return static_cast<bool>((*static_cast<Predicate*>(p))()); },
                             &pred);
    }
    template <class Predicate>
    static bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, duration timeout,
                        Predicate pred)
    {
        return WaitUntil(lock, cv, SaturatingAdd(now(), timeout), std::move(pred));
    }
    static constexpr time_point Forever() { return time_point::max(); }
    static time_point SaturatingAdd(time_point t, duration d) noexcept;

    // Timer queue. A timer fires once at its due time: in real mode on the
    // clock's timer thread, in virtual mode inside Advance, in due-time order
    // (equal due times in the order they were scheduled).
    using TimerId = uint64_t;
    using TimerRoutine = void (*)(void* context, TimerId id);
    static TimerId ScheduleTimer(time_point due, TimerRoutine routine, void* context);
    // Starts the timer thread now, which the first timer would otherwise start: false with the
    // reason when the system has no thread for it (a timer scheduled meanwhile then waits, in
    // real time, until a later start succeeds). A program that needs its timers starts it where
    // it can still say that it cannot run.
    static bool StartTimerThread(std::string& why);
    // Removes a pending timer; true when it was still pending. When the timer
    // is firing on another thread this waits until its routine has returned,
    // so the context may be released afterwards.
    static bool CancelTimer(TimerId id);
    static size_t PendingTimerCount();

    // Virtual time (tests). Advance moves time forward, firing every timer
    // that falls due on the way at its own due time, and returns only after
    // the settle hooks (the kernel's DPC queue drain) have run after each one.
    // The thread that moves the time fires the timers as the timer thread
    // does in real time, and runs the after-firing hooks as it does.
    static void Advance(duration interval);
    static void AdvanceTo(time_point target);
    // Registered once by lower layers that queue work from timer routines.
    static void AddSettleHook(void (*hook)());
    // Run on the thread that fired a timer after its routine has returned
    // (and its firing has ended), the way the processor that took the clock
    // interrupt goes on to its own deferred work. Registered once.
    static void AddAfterFiringHook(void (*hook)());
    // Whether the caller fires the clock's timers: the timer thread (real time), or a thread
    // moving the virtual time while it fires one (FiringVirtualTimers).
    static bool OnTimerThread() noexcept;
    // Whether the caller is a thread moving the virtual time, firing a timer or running the
    // after-firing hooks: a thread of the caller's own, not one of the system's.
    static bool FiringVirtualTimers() noexcept;

    // Number of threads blocked in a timed wait or sleep on the virtual clock
    // whose wait is not already released by its own condition.
    static size_t SleeperCount();
    // Whether that thread is one of them.
    static bool SleepsOnTheClock(std::thread::id thread);
    // Blocks (without sleeping) until at least count threads wait on the
    // virtual clock; false when that did not happen within realLimit.
    static bool WaitForSleepers(size_t count,
                                std::chrono::milliseconds realLimit = std::chrono::seconds(10));

private:
    friend class VirtualClockScope;
    static bool WaitUntilImpl(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                              time_point deadline, bool (*pred)(void*), void* predContext);
    static void InstallVirtual(time_point start);
    static void RestoreReal();
};

// Installs the virtual clock for its lifetime, starting at a fixed time so
// that tests see the same numbers on every run; restores real time after.
class VirtualClockScope {
public:
    static constexpr Clock::time_point DefaultStart{std::chrono::seconds(100)};

    explicit VirtualClockScope(Clock::time_point start = DefaultStart);
    ~VirtualClockScope();
    VirtualClockScope(const VirtualClockScope&) = delete;
    VirtualClockScope& operator=(const VirtualClockScope&) = delete;

    void Advance(Clock::duration interval) { Clock::Advance(interval); }
    Clock::time_point Now() const { return Clock::now(); }
};

} // namespace Platform

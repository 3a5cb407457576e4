// The framework's synchronisation primitives: auto- and manual-reset events
// (Event, TrafficLight, the shared LEvent), the re-entrant Mutex, and FastMutex,
// whose uncontended lock and unlock are one atomic exchange each and which only
// sleeps on its wake event when another thread holds it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"

namespace HY {

// Timeouts are in milliseconds; all ones waits without limit.
inline constexpr uint32_t kWaitForever = 0xFFFFFFFF;
// Results of Event::Wait.
inline constexpr uint32_t kWaitSignaled = 0;
inline constexpr uint32_t kWaitTimedOut = 0x102;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFF;

class Event {
public:
    explicit Event(bool autoReset);
    virtual ~Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // An auto-reset event lets one waiter through per Set; a manual-reset one
    // lets every waiter through until Reset.
    bool Set();
    bool Reset();
    uint32_t Wait(uint32_t timeoutMs);
    // Polls without waiting: true unless the poll timed out.
    bool TryWait() { return Wait(0) != kWaitTimedOut; }

    // Threads inside Wait right now; for diagnostics and tests.
    int32_t GetWaiterCount() const noexcept { return waiters_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable signal_;
    bool signaled_ = false;
    const bool autoReset_;
    std::atomic<int32_t> waiters_{0};
};

// A manual-reset event: once Set, every Wait passes until Reset.
class TrafficLight : public Event {
public:
    TrafficLight() : Event(false) {}
};

// An auto-reset event shared by reference; it lives as long as its last holder.
// Signalling and waiting do not change the object as its holders see it, so
// they are callable through a ConstRCPtr<LEvent> as well.
class LEvent : public virtual LRefCountedObject, private Event {
public:
    LEvent() : Event(true) {}
    using Event::GetWaiterCount;
    bool Set() const { return Signal().Set(); }
    bool Reset() const { return Signal().Reset(); }
    uint32_t Wait(uint32_t timeoutMs) const { return Signal().Wait(timeoutMs); }
    bool TryWait() const { return Signal().TryWait(); }

private:
    // Every LEvent is created with new and never const itself.
    Event& Signal() const { return const_cast<LEvent&>(*this); }
};

// A critical section: the holding thread may enter again, and leaves as often
// as it entered.
class Mutex {
public:
    Mutex() = default;
    virtual ~Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

class MutexLock {
public:
    explicit MutexLock(Mutex* mutex) : mutex_(mutex) { mutex_->Lock(); }
    ~MutexLock() { mutex_->Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex* mutex_;
};

// Not re-entrant: a thread that locks a FastMutex it holds waits for itself.
class FastMutex {
public:
    // 0 free; 1 held, nobody waiting; 2 held and a waiter may be asleep.
    enum : int32_t { kFree = 0, kHeld = 1, kContended = 2 };

    FastMutex() : wake_(true) { state_.store(kFree); }
    FastMutex(const FastMutex&) = delete;
    FastMutex& operator=(const FastMutex&) = delete;

    void Lock()
    {
        if (state_.exchange(kHeld) != kFree) [[unlikely]]
            LockContended();
    }
    void Unlock()
    {
        if (state_.exchange(kFree) == kContended) [[unlikely]]
            wake_.Set();
    }

    // For diagnostics and tests.
    int32_t GetState() const noexcept { return state_.load(); }
    Event& GetWakeEvent() noexcept { return wake_; }

private:
    void LockContended();

    std::atomic<int32_t> state_{kFree};
    Event wake_;
};

class FastMutexLock {
public:
    explicit FastMutexLock(FastMutex* mutex) : mutex_(mutex) { mutex_->Lock(); }
    ~FastMutexLock() { mutex_->Unlock(); }
    FastMutexLock(const FastMutexLock&) = delete;
    FastMutexLock& operator=(const FastMutexLock&) = delete;

private:
    FastMutex* mutex_;
};

} // namespace HY

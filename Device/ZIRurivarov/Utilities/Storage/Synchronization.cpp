#include "Device/ZIRurivarov/Utilities/Storage/Synchronization.h"

#include <chrono>

#include "Platform/Clock/Clock.h"

namespace HY {

Event::Event(bool autoReset) : autoReset_(autoReset) {}

bool Event::Set()
{
    {
        std::lock_guard lock(mutex_);
        signaled_ = true;
    }
    // An auto-reset event releases one waiter; the one woken clears it.
    if (autoReset_)
        signal_.notify_one();
    else
        signal_.notify_all();
    return true;
}

bool Event::Reset()
{
    std::lock_guard lock(mutex_);
    signaled_ = false;
    return true;
}

uint32_t Event::Wait(uint32_t timeoutMs)
{
    waiters_.fetch_add(1);
    std::unique_lock lock(mutex_);
    bool signaled = signaled_;
    if (!signaled && timeoutMs != 0) {
        const auto isSignaled = [this] { return signaled_; };
        if (timeoutMs == kWaitForever) {
            signal_.wait(lock, isSignaled);
            signaled = true;
        } else {
            // Timed waits follow the system's one clock, so tests run them in
            // virtual time.
            signaled = Platform::Clock::WaitFor(lock, signal_, std::chrono::milliseconds(timeoutMs), isSignaled);
        }
    }
    if (signaled && autoReset_)
        signaled_ = false;
    lock.unlock();
    waiters_.fetch_sub(1);
    return signaled ? kWaitSignaled : kWaitTimedOut;
}

void FastMutex::LockContended()
{
    // Mark the mutex contended so that the holder's unlock wakes a sleeper; a
    // woken thread keeps it marked, so its own unlock wakes the next one.
    while (state_.exchange(kContended) != kFree)
        wake_.Wait(kWaitForever);
}

} // namespace HY

// The state of a user event that the driver service signals from its own
// process: an eventfd whose counter is the signal (non-zero is set). The
// program passes the descriptor once when the driver references the event,
// and a set in the service wakes the waiter here with no message in between.
// Waits on it are in real time, as the service's device is.
#pragma once

#include <cstdint>
#include <span>

namespace Platform::Win32 {

class SharedEvent {
public:
    SharedEvent(bool manualReset, bool initialState);
    ~SharedEvent();
    SharedEvent(const SharedEvent&) = delete;
    SharedEvent& operator=(const SharedEvent&) = delete;

    bool IsValid() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    void Set();
    void Reset();
    // True when the event was (or became) set within the time; a
    // synchronization event is reset by the wait that takes it. timeoutMs < 0
    // waits without limit.
    bool Wait(int64_t timeoutMs);
    // Waits on several events at once: for any, the index of the first one
    // found set (and taken); for all, 0 once every one was set and all were
    // taken together. -1 when the time ran out.
    static int WaitMany(std::span<SharedEvent* const> events, bool all, int64_t timeoutMs);

private:
    // Takes the signal: a synchronization event is reset by it. False when
    // another waiter took it first.
    bool Take();
    int fd_;
    bool manualReset_;
};

} // namespace Platform::Win32

// The state of a user event that the driver service signals from its own
// process. The state is an eventfd of the program's alone (non-zero is set);
// the service reaches it through the sending end of a Unix stream socket
// pair, whose receiving end the event owns: each set or clear from the
// service is one byte there, and the program's next look at the event (a
// wait, a set, a reset) applies the bytes in their order. The service only
// ever sends on the descriptor, one byte with a per-call non-blocking send,
// so nothing the program does to the descriptor it shared (clearing
// O_NONBLOCK, filling its buffer) can make the service wait. A set from the
// service still wakes a waiter here with no message in between. Waits are in
// real time, as the service's device is.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

namespace Platform::Win32 {

class SharedEvent {
public:
    SharedEvent(bool manualReset, bool initialState);
    ~SharedEvent();
    SharedEvent(const SharedEvent&) = delete;
    SharedEvent& operator=(const SharedEvent&) = delete;

    bool IsValid() const { return state_ >= 0 && inbox_ >= 0 && outlet_ >= 0; }
    // Why it is not: the errno of the descriptor that could not be had (EMFILE, ENFILE, ENOMEM).
    int Failure() const { return failure_; }
    // The descriptor the service is given: the sending end of the inbox.
    int ShareFd() const { return outlet_; }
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

    // The service's side, on a descriptor a program shared: whether it is
    // one that an event shares (a Unix stream socket), and one set or clear
    // sent through it. Neither ever blocks; a program that stopped reading
    // long enough for its inbox to fill loses the commands that do not fit.
    static bool IsShareFd(int fd);
    static void SetShared(int fd);
    static void ResetShared(int fd);

private:
    // Applies what the service sent so far to the state.
    void Absorb();
    // Takes the signal: a synchronization event is reset by it. False when
    // another waiter took it first.
    bool Take();
    int state_;
    int inbox_ = -1;
    int outlet_ = -1;
    int failure_ = 0;
    bool manualReset_;
    std::mutex absorbing_; // one reader of the inbox at a time, so bytes apply in order
    std::atomic<bool> inboxOpen_{true};
};

} // namespace Platform::Win32

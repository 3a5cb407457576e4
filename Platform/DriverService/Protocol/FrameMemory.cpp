#include "Platform/DriverService/Protocol/FrameMemory.h"

#include <algorithm>
#include <chrono>
#include <poll.h>

#include "Platform/DriverService/Protocol/SocketHolders.h"

namespace Platform::DriverService {

namespace {

// Whether nothing more can arrive on the socket, or it is gone.
bool SocketShutDown(int socket)
{
    pollfd state{socket, 0, 0};
    return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace

bool FrameMemory::Take(int64_t program, size_t bytes, int socket, int64_t deadlineMs)
{
    if (bytes > total_ || bytes > perProgram_)
        return false;
    std::unique_lock hold(lock_);
    for (;;) {
        const auto found = byProgram_.find(program);
        const size_t mine = found != byProgram_.end() ? found->second : 0;
        if (held_ + bytes <= total_ && mine + bytes <= perProgram_) {
            held_ += bytes;
            byProgram_[program] = mine + bytes;
            return true;
        }
        if (SocketShutDown(socket))
            return false;
        // Woken when memory is given back, or the caller shut sockets down;
        // and now and then, so that a frame whose program has gone meanwhile
        // does not wait out its time limit.
        constexpr int64_t LookEveryMs = 100;
        int64_t wait = LookEveryMs;
        if (deadlineMs >= 0) {
            const int64_t left = deadlineMs - MonotonicMs();
            if (left <= 0)
                return false;
            wait = std::min(wait, left);
        }
        freed_.wait_for(hold, std::chrono::milliseconds(wait));
    }
}

void FrameMemory::Give(int64_t program, size_t bytes)
{
    if (bytes == 0)
        return;
    {
        std::lock_guard hold(lock_);
        held_ -= bytes;
        if (auto found = byProgram_.find(program); found != byProgram_.end() && (found->second -= bytes) == 0)
            byProgram_.erase(found);
    }
    freed_.notify_all();
}

void FrameMemory::WakeAll()
{
    // Taken and let go, so that a waiter between its look at the socket and
    // its wait cannot miss the wake.
    { std::lock_guard hold(lock_); }
    freed_.notify_all();
}

size_t FrameMemory::Held()
{
    std::lock_guard hold(lock_);
    return held_;
}

} // namespace Platform::DriverService

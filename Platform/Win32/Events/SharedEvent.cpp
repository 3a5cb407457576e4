#include "Platform/Win32/Events/SharedEvent.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Platform::Win32 {

SharedEvent::SharedEvent(bool manualReset, bool initialState)
    : fd_(::eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)), manualReset_(manualReset)
{
}

SharedEvent::~SharedEvent()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void SharedEvent::Set()
{
    const uint64_t one = 1;
    // A counter already at its limit is set anyway: the write may fail then.
    [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
}

void SharedEvent::Reset()
{
    uint64_t count;
    [[maybe_unused]] const ssize_t read = ::read(fd_, &count, sizeof count);
}

bool SharedEvent::Wait(int64_t timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int remaining = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            remaining = static_cast<int>(left < 0 ? 0 : left);
        }
        pollfd waiting{fd_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, remaining);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        if (manualReset_)
            return true;
        // Another waiter may take the signal between the poll and the read:
        // then this one waits on for what is left of its time.
        uint64_t count;
        if (::read(fd_, &count, sizeof count) == sizeof count)
            return true;
        if (remaining == 0)
            return false;
    }
}

} // namespace Platform::Win32

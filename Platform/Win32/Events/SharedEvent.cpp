#include "Platform/Win32/Events/SharedEvent.h"

#include <array>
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

bool SharedEvent::Take()
{
    if (manualReset_)
        return true;
    uint64_t count;
    return ::read(fd_, &count, sizeof count) == sizeof count;
}

bool SharedEvent::Wait(int64_t timeoutMs)
{
    SharedEvent* const self = this;
    return WaitMany(std::span(&self, 1), false, timeoutMs) == 0;
}

int SharedEvent::WaitMany(std::span<SharedEvent* const> events, bool all, int64_t timeoutMs)
{
    // As many as a Win32 wait takes.
    constexpr size_t Most = 64;
    if (events.empty() || events.size() > Most)
        return -1;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    std::array<pollfd, Most> waiting{};
    for (;;) {
        int remaining = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            remaining = static_cast<int>(left < 0 ? 0 : left);
        }
        size_t watched = 0;
        for (SharedEvent* event : events)
            waiting[watched++] = pollfd{event->fd_, POLLIN, 0};
        const int ready = ::poll(waiting.data(), watched, remaining);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -1;
        // Another waiter may take a signal between the poll and the read:
        // then this one waits on for what is left of its time.
        if (!all) {
            for (size_t i = 0; i < events.size(); ++i)
                if ((waiting[i].revents & POLLIN) != 0 && events[i]->Take())
                    return static_cast<int>(i);
        } else if (static_cast<size_t>(ready) == events.size()) {
            size_t taken = 0;
            while (taken < events.size() && events[taken]->Take())
                ++taken;
            if (taken == events.size())
                return 0;
            // One was gone: the ones taken are given back, so that a wait for
            // all takes all or nothing.
            for (size_t i = 0; i < taken; ++i)
                if (!events[i]->manualReset_)
                    events[i]->Set();
        }
        if (remaining == 0)
            return -1;
    }
}

} // namespace Platform::Win32

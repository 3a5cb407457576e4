#include "Platform/Win32/Events/SharedEvent.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Platform::Win32 {

namespace {

constexpr char SetCommand = 'S';
constexpr char ResetCommand = 'R';

void SendCommand(int fd, char command)
{
    // MSG_DONTWAIT holds for this call whatever flags the descriptor carries;
    // a full inbox refuses the byte at once, and a peer that is gone raises
    // no signal.
    [[maybe_unused]] const ssize_t sent = ::send(fd, &command, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

} // namespace

SharedEvent::SharedEvent(bool manualReset, bool initialState)
    : state_(::eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)), manualReset_(manualReset)
{
    if (state_ < 0)
        failure_ = errno;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) == 0) {
        inbox_ = ends[0];
        outlet_ = ends[1];
    } else if (failure_ == 0) {
        failure_ = errno;
    }
}

SharedEvent::~SharedEvent()
{
    for (const int fd : {state_, inbox_, outlet_})
        if (fd >= 0)
            ::close(fd);
}

bool SharedEvent::IsShareFd(int fd)
{
    int domain = 0;
    int type = 0;
    socklen_t length = sizeof domain;
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX)
        return false;
    length = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM;
}

void SharedEvent::SetShared(int fd) { SendCommand(fd, SetCommand); }

void SharedEvent::ResetShared(int fd) { SendCommand(fd, ResetCommand); }

void SharedEvent::Absorb()
{
    if (!inboxOpen_.load(std::memory_order_relaxed))
        return;
    std::lock_guard hold(absorbing_);
    // Only the last command counts: a set, a reset or a set after a reset all
    // leave the state as the last one says.
    char last = 0;
    std::array<char, 256> bytes;
    for (;;) {
        const ssize_t got = ::recv(inbox_, bytes.data(), bytes.size(), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            inboxOpen_ = false; // every sending end closed: nothing more can come
        if (got <= 0)
            break;
        last = bytes[static_cast<size_t>(got) - 1];
        if (static_cast<size_t>(got) < bytes.size())
            break;
    }
    if (last == SetCommand) {
        const uint64_t one = 1;
        // A counter already at its limit is set anyway: the write may fail then.
        [[maybe_unused]] const ssize_t written = ::write(state_, &one, sizeof one);
    } else if (last == ResetCommand) {
        uint64_t count;
        [[maybe_unused]] const ssize_t read = ::read(state_, &count, sizeof count);
    }
}

void SharedEvent::Set()
{
    // What the service sent before comes first, so a reset it sent earlier
    // cannot undo this set later.
    Absorb();
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(state_, &one, sizeof one);
}

void SharedEvent::Reset()
{
    Absorb();
    uint64_t count;
    [[maybe_unused]] const ssize_t read = ::read(state_, &count, sizeof count);
}

bool SharedEvent::Take()
{
    if (manualReset_)
        return true;
    uint64_t count;
    return ::read(state_, &count, sizeof count) == sizeof count;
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
    const size_t count = events.size();
    // The states first, then the inboxes.
    std::array<pollfd, 2 * Most> waiting{};
    for (;;) {
        int remaining = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            remaining = static_cast<int>(left < 0 ? 0 : left);
        }
        for (size_t i = 0; i < count; ++i) {
            waiting[i] = pollfd{events[i]->state_, POLLIN, 0};
            const bool open = events[i]->inboxOpen_.load(std::memory_order_relaxed);
            waiting[count + i] = pollfd{open ? events[i]->inbox_ : -1, POLLIN, 0};
        }
        int ready = ::poll(waiting.data(), 2 * count, remaining);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -1;
        // What the service sent changes the states before they count: they
        // are looked at again once it is applied.
        bool absorbed = false;
        for (size_t i = 0; i < count; ++i) {
            if (waiting[count + i].revents != 0) {
                events[i]->Absorb();
                absorbed = true;
            }
        }
        if (absorbed) {
            for (size_t i = 0; i < count; ++i)
                waiting[i] = pollfd{events[i]->state_, POLLIN, 0};
            ready = ::poll(waiting.data(), count, 0);
            if (ready < 0 && errno != EINTR)
                return -1;
        }
        size_t set = 0;
        for (size_t i = 0; i < count; ++i)
            set += (waiting[i].revents & POLLIN) != 0 ? 1 : 0;
        // Another waiter may take a signal between the poll and the read:
        // then this one waits on for what is left of its time.
        if (!all) {
            for (size_t i = 0; i < count; ++i)
                if ((waiting[i].revents & POLLIN) != 0 && events[i]->Take())
                    return static_cast<int>(i);
        } else if (set == count) {
            size_t taken = 0;
            while (taken < count && events[taken]->Take())
                ++taken;
            if (taken == count)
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

#include "Device/Streaming/Service/DriverService.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <ranges>
#include <set>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <sys/random.h>

#include "Device/Streaming/Service/ProgramObjects.h"
#include "Device/Streaming/Service/ServiceAdmission.h"
#include "Device/Streaming/Service/ServiceConnection.h"
#include "Device/Streaming/Service/ServiceLog.h"
#include "Platform/Base/ThreadStart.h"
#include "Platform/Kernel/Pool.h"

using namespace Platform::DriverService;
using namespace DriverServiceParts;

namespace {

constexpr size_t MaxQueuedAnnouncements = 1024;

} // namespace

DriverService::DriverService(std::string socketPath, DriverServiceLimits limits)
    : path_(std::move(socketPath)), limits_(limits),
      noMemoryReply_(EncodeFrame(ServiceMessage{ReplyMessage{STATUS_INSUFFICIENT_RESOURCES, 0, {}}})),
      pendingReply_(EncodeFrame(ServiceMessage{ReplyMessage{STATUS_PENDING, 0, {}}})),
      refusals_{RefusalFrame(TurnedAwayFor::Bounds), RefusalFrame(TurnedAwayFor::Descriptors),
                RefusalFrame(TurnedAwayFor::Memory), RefusalFrame(TurnedAwayFor::Thread)},
      frameMemory_(limits.PartialFrameBytes, limits.PartialFrameBytesPerProgram)
{
}

DriverService::~DriverService() { Stop(); }

bool DriverService::Start(std::string& error)
{
    // The kernel's random bytes: a service that starts later, even at the
    // same socket file, cannot be taken for this one.
    for (size_t made = 0; made < identity_.size();) {
        const ssize_t got = ::getrandom(identity_.data() + made, identity_.size() - made, 0);
        if (got < 0 && errno != EINTR) {
            error = std::string("no identity for the service: ") + std::strerror(errno);
            return false;
        }
        made += got > 0 ? static_cast<size_t>(got) : 0;
    }
    listening_ = ListenAt(path_, error);
    if (!listening_)
        return false;
    wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    ended_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    busyWake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    reserve_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!wake_ || !ended_ || !busyWake_ || !reserve_) {
        error = std::string("no descriptors left: ") + std::strerror(errno);
        listening_.Close();
        return false;
    }
    // Each connection takes a descriptor, and the spare ones stay free for the
    // requests of the programs served: what the limit leaves beyond them is
    // the room for connections, which a service without any does not offer.
    const size_t unused = FreeDescriptors(-1, limits_.Connections + limits_.SpareDescriptors);
    const long long limit = DescriptorLimit();
    if (unused <= limits_.SpareDescriptors) {
        error = "no file descriptor left for a program: the limit of " + std::to_string(limit) + " leaves " +
                std::to_string(unused) + " free, and " + std::to_string(limits_.SpareDescriptors) +
                " are kept for the requests of the programs served (raise the hard limit, ulimit -Hn)";
        listening_.Close();
        return false;
    }
    const size_t room = std::min(limits_.Connections, unused - limits_.SpareDescriptors);
    room_ = "up to " + std::to_string(room) + (room == 1 ? " connection at once" : " connections at once");
    if (room < limits_.Connections)
        room_ += " (a limit of " + std::to_string(limit) + " file descriptors)";
    InstallProgramObjectResolvers();
    std::string why;
    if (!Platform::StartThread(looker_, why, [this] {
            ::pthread_setname_np(::pthread_self(), "driverd-holders");
            LookForHolders();
        }))
        Log((why + ": there is no look at who holds the connections; each counts for the program that connected it")
                .c_str());
    watching_ = true;
    if (!Platform::StartThread(watcher_, why, [this] {
            ::pthread_setname_np(::pthread_self(), "driverd-watcher");
            WatchBusyConnections();
        })) {
        error = why;
        StopLooking();
        listening_.Close();
        return false;
    }
    if (!Platform::StartThread(acceptor_, why, [this] {
            ::pthread_setname_np(::pthread_self(), "driverd-accept");
            AcceptLoop();
        })) {
        error = why;
        StopWatching();
        StopLooking();
        listening_.Close();
        return false;
    }
    // Programs are told of from a thread of their own; without it they go
    // untold and the service serves on.
    if (programWatcher_ && !Platform::StartThread(teller_, why, [this] {
            ::pthread_setname_np(::pthread_self(), "driverd-tell");
            TellPrograms();
        }))
        Log((why + ": the programs go untold as they come and go").c_str());
    started_ = true;
    return true;
}

void DriverService::Stop()
{
    if (!started_)
        return;
    started_ = false;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
    acceptor_.join();
    TellAllRefusals();
    LogTurnAwaysUntold();
    StopLooking();
    {
        std::lock_guard hold(lock_);
        for (auto& connection : connections_)
            Shut(*connection);
    }
    // A frame that waits for memory looks at its socket again.
    frameMemory_.WakeAll();
    Reap(true);
    StopWatching();
    // The departures of the programs just ended are told first.
    StopTelling();
    listening_.Close();
}

size_t DriverService::ConnectionCount()
{
    std::lock_guard hold(lock_);
    size_t live = 0;
    for (auto& connection : connections_)
        live += connection->Finished ? 0 : 1;
    return live;
}

size_t DriverService::EndingCount()
{
    std::lock_guard hold(lock_);
    return ending_;
}

void DriverService::Reap(bool all)
{
    std::list<std::unique_ptr<Connection>> done;
    {
        std::lock_guard hold(lock_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || (*it)->Finished) {
                if (std::exchange((*it)->Ending, false))
                    --ending_;
                done.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& connection : done)
        connection->Thread.join();
}

std::shared_ptr<std::atomic<size_t>> DriverService::ProgramEvents(pid_t party)
{
    // Under lock_. Entries of programs that are gone are dropped on the way.
    std::erase_if(programEvents_, [](const auto& entry) { return entry.second.expired(); });
    std::shared_ptr<std::atomic<size_t>> events = programEvents_[party].lock();
    if (!events) {
        events = std::make_shared<std::atomic<size_t>>(0);
        programEvents_[party] = events;
    }
    return events;
}

void DriverService::ProgramOpenedFile(pid_t program)
{
    {
        std::lock_guard hold(lock_);
        const auto found = presence_.find(program);
        if (!programWatcher_ || (found != presence_.end() && found->second.Announced))
            return;
    }
    // The name is read on the program's own connection while it waits for the answer to its
    // open, outside the lock: a program that has ended (as a short tool soon does) has no
    // name left to read. Without memory for it the telling thread tries again.
    std::string name;
    try {
        name = ProgramName(program);
    } catch (const std::bad_alloc&) {
        name.clear();
    }
    std::lock_guard hold(lock_);
    Presence& presence = presence_[program];
    if (presence.Announced)
        return;
    // Past the bound (a watcher that cannot keep up) the program goes
    // untold, its departure with it; the count is said later.
    if (announcements_.size() >= MaxQueuedAnnouncements) {
        ++untold_;
        return;
    }
    // Without memory to queue the news, as past the bound.
    try {
        announcements_.push_back({program, true, std::move(name)});
    } catch (const std::bad_alloc&) {
        ++untold_;
        return;
    }
    presence.Announced = true;
    tellWanted_.notify_one();
}

void DriverService::TellPrograms()
{
    // Arrivals and departures are told here, in the order they were decided
    // under the lock, so that a watcher that is slow (a terminal that does
    // not read) holds up no connection: they only queue their news.
    std::unique_lock hold(lock_);
    for (;;) {
        tellWanted_.wait(hold, [&] { return stopTelling_ || !announcements_.empty(); });
        if (announcements_.empty()) {
            if (stopTelling_)
                return;
            continue;
        }
        Announcement next = std::move(announcements_.front());
        announcements_.pop_front();
        const uint64_t untold = announcements_.empty() ? std::exchange(untold_, 0) : 0;
        hold.unlock();
        // News there is no memory to tell goes untold, and is counted.
        try {
            ServedProgram served{next.Process, {}};
            if (next.Arrived) {
                // Read outside the lock: /proc of another process is no place to wait in.
                served.Name = next.Name.empty() ? ProgramName(next.Process) : std::move(next.Name);
                announcedNames_[next.Process] = served.Name;
            } else if (auto found = announcedNames_.find(next.Process); found != announcedNames_.end()) {
                served.Name = std::move(found->second);
                announcedNames_.erase(found);
            }
            programWatcher_(served, next.Arrived);
        } catch (const std::bad_alloc&) {
            if (!next.Arrived)
                announcedNames_.erase(next.Process);
            hold.lock();
            untold_ += untold + 1;
            continue;
        }
        if (untold > 0) {
            char text[160];
            std::snprintf(text, sizeof text,
                          "%llu programs were not announced: their arrivals came faster than they could be told",
                          static_cast<unsigned long long>(untold));
            Log(text);
        }
        hold.lock();
    }
}

void DriverService::StopTelling()
{
    {
        std::lock_guard hold(lock_);
        stopTelling_ = true;
    }
    tellWanted_.notify_all();
    if (teller_.joinable())
        teller_.join();
}

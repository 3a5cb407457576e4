#include "Device/Streaming/Service/DriverService.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <ranges>
#include <set>
#include <system_error>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "Device/Streaming/Service/ProgramObjects.h"
#include "Platform/Base/ThreadStart.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Clock/SystemThreads.h"
#include "Platform/Kernel/Pool.h"
#include "Platform/Kernel/UserRequests.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"
#include "Platform/Win32/Events/UserEvents.h"

using namespace Platform::DriverService;

namespace {

constexpr size_t MaxHandlesPerConnection = 64;
constexpr size_t MaxQueuedAnnouncements = 1024;
// Programs turned away that wait for a look.
constexpr size_t MaxWaitingNewcomers = 64;

void Log(const char* message) { std::fprintf(stderr, "zq5100-driverd: %s\n", message); }

// What a program turned away reads as the answer to its first request.
std::vector<uint8_t> RefusalFrame(TurnedAwayFor why)
{
    return EncodeFrame(ServiceMessage{ReplyMessage{STATUS_INSUFFICIENT_RESOURCES, static_cast<uint32_t>(why), {}}});
}

// The project's clock in microseconds, which the pace of refusals and of
// connections turned away follows (virtual in tests).
int64_t ClockUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Platform::Clock::now().time_since_epoch()).count();
}

// Wakes the accepting thread's wait (an eventfd) as the virtual clock passes
// a time: no timeout of the wait follows that clock.
void RaiseTick(void* context, Platform::Clock::TimerId)
{
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(*static_cast<const int*>(context), &one, sizeof one);
}

constexpr int64_t WholeToken = 1000000; // a refusal, in millionths

// The file name a process was started by (its first argument without the
// folder), as printable text; its kernel name when that cannot be read. The
// first argument is read whole, however long its path: cut short, it would
// end in the name of a folder on the way.
std::string ProgramName(pid_t process)
{
    // The longest one argument can be (MAX_ARG_STRLEN).
    constexpr size_t MostArgumentBytes = 32 * 4096;
    std::string name;
    for (const char* file : {"cmdline", "comm"}) {
        const std::string path = "/proc/" + std::to_string(process) + "/" + file;
        if (FILE* stream = std::fopen(path.c_str(), "rb")) {
            std::string text;
            char chunk[4096];
            for (size_t got; text.find('\0') == std::string::npos && text.size() < MostArgumentBytes &&
                             (got = std::fread(chunk, 1, sizeof chunk, stream)) > 0;)
                text.append(chunk, got);
            std::fclose(stream);
            name = text.substr(0, text.find('\0'));
            while (!name.empty() && name.back() == '\n')
                name.pop_back();
            if (const size_t slash = name.rfind('/'); slash != std::string::npos)
                name.erase(0, slash + 1);
        }
        if (!name.empty())
            break;
    }
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return name.empty() ? "a program" : name;
}

// The process's limit on descriptors as it stands now (INT_MAX for none).
long long DescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX)
        return INT_MAX;
    return static_cast<long long>(limit.rlim_cur);
}

// How many descriptor numbers are free above `taken` (-1: any), counted up to
// `atMost` (which a failed look also gives). Looked at without taking any
// (poll marks the numbers that are not open), since taking them to count them
// would leave the others short meanwhile. A limit lowered from outside counts
// as it stands now.
size_t FreeDescriptors(int taken, size_t atMost)
{
    const long long end = DescriptorLimit();
    std::array<pollfd, 64> window;
    size_t free = 0;
    for (long long first = taken + 1; first < end && free < atMost;
         first += static_cast<long long>(window.size())) {
        const size_t count = static_cast<size_t>(std::min<long long>(window.size(), end - first));
        for (size_t i = 0; i < count; ++i)
            window[i] = {static_cast<int>(first + static_cast<long long>(i)), 0, 0};
        if (::poll(window.data(), count, 0) < 0)
            return atMost;
        for (size_t i = 0; i < count; ++i)
            free += (window[i].revents & POLLNVAL) != 0 ? 1 : 0;
    }
    return std::min(free, atMost);
}

// Whether `wanted` descriptor numbers are free above `taken`, the one the
// kernel handed out last: it hands out the lowest free number, so none below
// was free then.
bool DescriptorsLeft(int taken, size_t wanted)
{
    return FreeDescriptors(taken, wanted) >= wanted;
}

// Why a want that turns programs away holds, as the log and the program say it.
const char* WantName(TurnedAwayFor why)
{
    switch (why) {
    case TurnedAwayFor::Descriptors:
        return "file descriptors";
    case TurnedAwayFor::Memory:
        return "memory";
    case TurnedAwayFor::Thread:
        return "threads";
    default:
        return "room";
    }
}

} // namespace

// A file a program opened, as the program's other connections reach it. The
// connection that opened it owns it and closes it; the others hold it only
// while they use it.
struct DriverService::OpenFile {
    HANDLE Handle = nullptr;
    uint32_t Number = 0;
    uint64_t Key = 0;
    bool Is32bit = false;
    std::shared_ptr<ProgramMemory> Memory;
    std::shared_ptr<std::atomic<size_t>> HeldEvents;
    std::atomic<bool> Closed{false};
};

struct DriverService::Connection {
    ProgramConnection State;
    pid_t Program = 0; // the process that connected
    pid_t Party = 0;   // its process group then, whose events the driver's bound counts
    // The programs (process groups) that hold the other end, which the bounds
    // on connections count by: the one that connected until a look at who
    // holds the connections says otherwise (NoHolder when no running process
    // holds it). Under lock_.
    std::vector<pid_t> Holders;
    bool Counted = false; // in the service's counts (under lock_)
    // Taken in a place kept for new programs, by this program (0: in an
    // ordinary place).
    pid_t KeptFor = 0;
    uint64_t Serial = 0; // which connection a look's findings are for
    // Of the program's end of the socket pair it is served over, which the
    // service made (0 until the hello has handed that end over).
    ino_t PeerInode = 0;
    bool Ending = false;   // ended by the service to keep a bound (under lock_)
    bool ShutDown = false; // its socket shut down by the service (under lock_)
    // Ended by the service (a bound, a stop): its request, if it has one in
    // the driver, is cancelled, and the connection ends once it is back
    // (under busyLock_).
    bool EndWanted = false;
    std::map<uint32_t, std::shared_ptr<OpenFile>> Handles; // the files it opened, by the number the program knows
    uint32_t NextNumber = 4;
    // A connection attached to another's file carries requests on that file alone.
    std::shared_ptr<OpenFile> Attached;
    std::atomic<uint32_t> OpenFiles{0}; // what the statistics read from other threads
    std::thread Thread;
    std::atomic<bool> Finished{false};
};

namespace {

// A key no other program can guess: the kernel's random bytes.
uint64_t NewKey()
{
    uint64_t key = 0;
    while (key == 0)
        if (::getrandom(&key, sizeof key, 0) != static_cast<ssize_t>(sizeof key))
            key = 0;
    return key;
}

} // namespace

std::shared_ptr<DriverService::OpenFile> DriverService::Publish(HANDLE handle, uint32_t number, Connection& opener)
{
    auto file = std::make_shared<OpenFile>();
    file->Handle = handle;
    file->Number = number;
    file->Is32bit = opener.State.Is32bit;
    file->Memory = opener.State.Memory;
    file->HeldEvents = opener.State.HeldEvents;
    std::lock_guard hold(lock_);
    do
        file->Key = NewKey();
    while (files_.contains(file->Key));
    files_.emplace(file->Key, file);
    return file;
}

void DriverService::Withdraw(OpenFile& file)
{
    {
        std::lock_guard hold(lock_);
        if (file.Closed.exchange(true))
            return;
        files_.erase(file.Key);
    }
    // A request under way on another connection keeps the file object until
    // it ends; handle values are never reused, so a later one fails cleanly.
    closing_.acquire();
    CloseHandle(file.Handle);
    closing_.release();
}

std::shared_ptr<DriverService::OpenFile> DriverService::FindFile(uint64_t key, uint32_t number)
{
    std::lock_guard hold(lock_);
    auto found = files_.find(key);
    std::shared_ptr<OpenFile> file = found != files_.end() ? found->second.lock() : nullptr;
    if (!file || file->Number != number || file->Closed)
        return nullptr;
    return file;
}

DriverService::DriverService(std::string socketPath, DriverServiceLimits limits)
    : path_(std::move(socketPath)), limits_(limits),
      noMemoryReply_(EncodeFrame(ServiceMessage{ReplyMessage{STATUS_INSUFFICIENT_RESOURCES, 0, {}}})),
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

void DriverService::WatchBusyConnections()
{
    // A request the driver keeps pending holds its connection's thread, which
    // then cannot see its program go. The program's sockets are looked at
    // here instead, at most a short while after such a request began: a
    // hang-up cancels the request, whether it is on a file the connection
    // opened or on one it is attached to, and its thread then sees the end
    // and goes (its own files closed). Requests that end at once cost
    // nothing more than their entry in the map.
    // While no request is in the driver the thread sleeps with no timeout;
    // the first request after such a spell wakes it (NoteBusy). Once woken it
    // looks one more while before sleeping again, so that a run of quick
    // requests wakes it about once a look, not once a request.
    constexpr int LookEveryMs = 100;
    bool woken = false;
    bool noMemorySaid = false;
    std::vector<pollfd> watched;
    std::vector<uint64_t> serials;
    for (;;) {
        int timeout = LookEveryMs;
        bool noMemory = false;
        {
            std::lock_guard hold(busyLock_);
            if (!watching_)
                return;
            try {
                watched.assign(1, pollfd{busyWake_.Get(), POLLIN, 0});
                serials.assign(1, 0);
                for (const auto& [fd, busy] : busy_) {
                    // A request cancelled already is asked again until it is back.
                    if (busy.Cancel) {
                        Platform::Win32::CancelLocalRequests(busy.Thread);
                        continue;
                    }
                    watched.push_back({fd, POLLRDHUP, 0});
                    serials.push_back(busy.Serial);
                }
            } catch (const std::bad_alloc&) {
                noMemory = true;
            }
            if (!noMemory && busy_.empty() && !woken) {
                watcherAsleep_ = true;
                timeout = -1;
            }
        }
        if (noMemory) {
            // Without memory to watch the busy connections with, they are
            // looked at again a look later; a stop still wakes the thread.
            if (!std::exchange(noMemorySaid, true))
                Log("no memory left to watch the connections whose requests wait in the driver: they are looked at "
                    "again as memory allows");
            pollfd wake{busyWake_.Get(), POLLIN, 0};
            if (::poll(&wake, 1, LookEveryMs) > 0) {
                uint64_t count;
                [[maybe_unused]] const ssize_t read = ::read(busyWake_.Get(), &count, sizeof count);
            }
            continue;
        }
        woken = timeout < 0;
        if (::poll(watched.data(), watched.size(), timeout) <= 0)
            continue;
        if (watched[0].revents != 0) {
            uint64_t count;
            [[maybe_unused]] const ssize_t read = ::read(busyWake_.Get(), &count, sizeof count);
        }
        for (size_t i = 1; i < watched.size(); ++i) {
            if ((watched[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0)
                continue;
            // Only while the same request is still under way: the socket
            // number may belong to another connection by now.
            std::lock_guard hold(busyLock_);
            auto still = busy_.find(watched[i].fd);
            if (still == busy_.end() || still->second.Serial != serials[i] || still->second.Cancel)
                continue;
            still->second.Cancel = true;
            Platform::Win32::CancelLocalRequests(still->second.Thread);
        }
    }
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

void DriverService::StopLooking()
{
    {
        std::lock_guard hold(lock_);
        stopLooking_ = true;
    }
    lookWanted_.notify_all();
    if (looker_.joinable())
        looker_.join();
}

bool DriverService::NoteBusy(Connection& connection)
{
    bool wake;
    {
        std::lock_guard hold(busyLock_);
        if (connection.EndWanted)
            return false;
        busy_[connection.State.Socket.Fd()] = {std::this_thread::get_id(), ++nextBusySerial_, false};
        wake = std::exchange(watcherAsleep_, false);
    }
    // Only the first request after an idle spell pays for the wake-up.
    if (wake) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t woken = ::write(busyWake_.Get(), &one, sizeof one);
    }
    return true;
}

bool DriverService::NoteDone(Connection& connection)
{
    std::lock_guard hold(busyLock_);
    busy_.erase(connection.State.Socket.Fd());
    return connection.EndWanted;
}

void DriverService::Shut(Connection& connection)
{
    // Under lock_, where the connection's socket is still open.
    {
        std::lock_guard hold(busyLock_);
        connection.EndWanted = true;
        if (auto busy = busy_.find(connection.State.Socket.Fd()); busy != busy_.end()) {
            // The watcher cancels the request (it may be on its way into the
            // driver still); the connection's thread ends it once it is back.
            busy->second.Cancel = true;
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t woken = ::write(busyWake_.Get(), &one, sizeof one);
            return;
        }
    }
    // Its thread sees the end as a hang-up (a frame that waits for memory
    // once woken) and closes its files.
    connection.ShutDown = true;
    ::shutdown(connection.State.Socket.Fd(), SHUT_RDWR);
    frameMemory_.WakeAll();
}

void DriverService::StopWatching()
{
    {
        std::lock_guard hold(busyLock_);
        watching_ = false;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t woken = ::write(busyWake_.Get(), &one, sizeof one);
    watcher_.join();
}

size_t DriverService::ConnectionCount()
{
    std::lock_guard hold(lock_);
    size_t live = 0;
    for (auto& connection : connections_)
        live += connection->Finished ? 0 : 1;
    return live;
}

void DriverService::Reap(bool all)
{
    std::list<std::unique_ptr<Connection>> done;
    {
        std::lock_guard hold(lock_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || (*it)->Finished) {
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

void DriverService::AcceptLoop()
{
    // How long the loop leaves new connections waiting when the process has
    // no descriptor left even for the one it keeps in reserve: a connection
    // that ends meanwhile frees one and wakes it sooner.
    constexpr int BackOffMs = 100;
    bool backingOff = false;
    // On the virtual clock (tests) a clock timer wakes the wait when a
    // refusal or a connection turned away is due.
    UniqueFd tick(Platform::Clock::IsVirtual() ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1);
    const int tickFd = tick.Get();
    for (;;) {
        // Ended connections are woken on with their own descriptor: while
        // backing off, or while connections turned away come faster than
        // they are taken, the listening socket is not looked at.
        const int64_t nowUs = ClockUs();
        const bool paced = !turnedAwayPace_.Ready(nowUs, limits_.TurnedAwayPerSecond);
        pollfd waiting[4] = {{backingOff || paced ? -1 : listening_.Fd(), POLLIN, 0},
                             {wake_.Get(), POLLIN, 0},
                             {ended_.Get(), POLLIN, 0},
                             {tickFd, POLLIN, 0}};
        int64_t dueUs = -1;
        if (!refusalsDue_.empty())
            dueUs = std::max(refusalsDue_.begin()->first * 1000, refusalPace_.NextUs(limits_.RefusalsPerSecond));
        if (paced) {
            // Woken once a hundredth of a second's worth may be taken, not
            // for each: a wait with a timeout costs more than a connection.
            const int rate = limits_.TurnedAwayPerSecond;
            const int64_t next = turnedAwayPace_.NextUs(rate, std::clamp(rate / 100, 1, std::max(1, rate / 10)));
            dueUs = dueUs < 0 ? next : std::min(dueUs, next);
        }
        int timeout = backingOff ? BackOffMs : -1;
        Platform::Clock::TimerId timer = 0;
        if (dueUs >= 0 && tickFd >= 0 && dueUs > nowUs) {
            timer = Platform::Clock::ScheduleTimer(Platform::Clock::time_point(std::chrono::microseconds(dueUs)),
                                                   RaiseTick, const_cast<int*>(&tickFd));
            // A clock that passed the time meanwhile fires the timer only
            // when it moves again.
            if (ClockUs() >= dueUs) {
                Platform::Clock::CancelTimer(std::exchange(timer, 0));
                timeout = 0;
            }
        } else if (dueUs >= 0) {
            const int64_t leftMs = std::max<int64_t>(0, (dueUs - nowUs + 999) / 1000);
            const int left = static_cast<int>(std::min<int64_t>(INT_MAX, leftMs));
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        const int ready = ::poll(waiting, 4, timeout);
        if (timer != 0)
            Platform::Clock::CancelTimer(timer);
        if (tickFd >= 0 && waiting[3].revents != 0) {
            uint64_t count;
            [[maybe_unused]] const ssize_t read = ::read(tickFd, &count, sizeof count);
        }
        TellDueRefusals();
        if (ready < 0 && errno != EINTR)
            backingOff = true;
        if (ready < 0)
            continue;
        backingOff = false;
        if (waiting[1].revents != 0)
            return;
        if (waiting[2].revents != 0) {
            uint64_t count;
            [[maybe_unused]] const ssize_t read = ::read(ended_.Get(), &count, sizeof count);
            Reap(false);
        }
        if (!reserve_)
            reserve_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if ((waiting[0].revents & POLLIN) == 0)
            continue;
        // A connection turned away takes its place in the pace, whatever the reason.
        const uint64_t turnedAway = turnedAway_.load();
        UniqueFd fd(::accept4(listening_.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
        const int failure = errno;
        if (fd) {
            // A connection there is no memory to take is turned away (Admit
            // tells it when it still can); the loop takes the next.
            try {
                Admit(std::move(fd));
            } catch (const std::bad_alloc&) {
                Log("turned away a program: no memory left for its connection");
            }
        } else if ((failure == EMFILE || failure == ENFILE) && !heldRefusals_.empty()) {
            // Refusals that wait give their descriptors back first.
            for (size_t freed = 0; freed < limits_.SpareDescriptors && !heldRefusals_.empty(); ++freed)
                TellOldestRefusal();
        } else if ((failure == EMFILE || failure == ENFILE) && reserve_) {
            // Out of descriptors: the reserve one lets the first program in
            // the queue be accepted and told, so the queue drains and nobody
            // waits on a service that cannot take them.
            reserve_.Reset();
            TurnAway(UniqueFd(::accept4(listening_.Fd(), nullptr, nullptr, SOCK_CLOEXEC)),
                     TurnedAwayFor::Descriptors);
            reserve_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        } else if (failure == EMFILE || failure == ENFILE || failure == ENOBUFS || failure == ENOMEM) {
            backingOff = true;
        }
        // Counted as of the time the pace was last looked at, which the
        // clock may have passed since: what it gives meanwhile counts next.
        if (turnedAway_.load() != turnedAway)
            turnedAwayPace_.Take(nowUs, limits_.TurnedAwayPerSecond);
    }
}

void DriverService::TurnAway(UniqueFd fd, TurnedAwayFor why, const std::string& detail)
{
    if (!fd)
        return;
    ++turnedAway_;
    if (why != TurnedAwayFor::Bounds)
        LogTurnAway(why, PeerProcess(fd.Get()), detail);
    TellRefused(std::move(fd), why);
}

std::string DriverService::WhyTurnedAway(TurnedAwayFor why) const
{
    switch (why) {
    case TurnedAwayFor::Descriptors:
        return "no file descriptor left for its connection (the limit is " + std::to_string(DescriptorLimit()) +
               ", and " + std::to_string(limits_.SpareDescriptors) +
               " are kept for the requests of the programs served)";
    case TurnedAwayFor::Memory:
        return "no memory left for its connection";
    default:
        return "no thread to serve its connection";
    }
}

bool DriverService::LineDue(TurnAwayLog& log, uint64_t& since)
{
    constexpr int64_t LineEveryMs = 1000;
    const int64_t now = MonotonicMs();
    std::lock_guard hold(turnAwayLogLock_);
    if (log.Said && now - log.LastMs < LineEveryMs) {
        ++log.Untold;
        return false;
    }
    log.Said = true;
    log.LastMs = now;
    since = std::exchange(log.Untold, 0);
    return true;
}

void DriverService::LogTurnAway(TurnedAwayFor why, pid_t program, const std::string& detail)
{
    // One line a second for each want at most, the programs turned away in
    // between counted in the next: a program's retry loop cannot fill the
    // log, and none goes unsaid.
    uint64_t since = 0;
    if (!LineDue(turnAwayLog_.at(static_cast<size_t>(why)), since))
        return;
    std::string line = "turned away a program (process " + std::to_string(program) + "): " +
                       (detail.empty() ? WhyTurnedAway(why) : detail);
    if (since > 0)
        line += "; and " + std::to_string(since) + " more for want of " + WantName(why) + " since the last such line";
    Log(line.c_str());
}

void DriverService::LogNoMemory(pid_t program)
{
    // As the turn-aways: a program whose requests keep failing cannot fill the log.
    uint64_t since = 0;
    if (!LineDue(noMemoryLog_, since))
        return;
    char text[256];
    const int length = std::snprintf(text, sizeof text,
                                     "refused a request of process %d: no memory left for it (the connection serves on)",
                                     static_cast<int>(program));
    if (since > 0 && length > 0 && static_cast<size_t>(length) < sizeof text)
        std::snprintf(text + length, sizeof text - static_cast<size_t>(length),
                      "; and %llu more for want of memory since the last such line",
                      static_cast<unsigned long long>(since));
    Log(text);
}

bool DriverService::RefuseForMemory(MessageSocket& socket, pid_t program)
{
    LogNoMemory(program);
    return socket.Send(noMemoryReply_);
}

void DriverService::LogTurnAwaysUntold()
{
    std::lock_guard hold(turnAwayLogLock_);
    for (size_t want = 0; want < turnAwayLog_.size(); ++want) {
        if (turnAwayLog_[want].Untold == 0)
            continue;
        const uint64_t untold = std::exchange(turnAwayLog_[want].Untold, 0);
        const std::string line = "turned away " + std::to_string(untold) +
                                 (untold == 1 ? " more program" : " more programs") + " for want of " +
                                 WantName(static_cast<TurnedAwayFor>(want)) + " since the last such line";
        Log(line.c_str());
    }
}

void DriverService::Refuse(UniqueFd fd, pid_t party)
{
    // The accepting thread's: a refusal costs the service a few calls, and
    // the look that may make room for the program's next try is asked of the
    // thread that takes it.
    ++turnedAway_;
    const int64_t nowUs = ClockUs();
    const int64_t now = nowUs / 1000;
    auto known = refusedPrograms_.find(party);
    const bool again = known != refusedPrograms_.end() && now - known->second.LastMs < limits_.RetryWindowMs;
    if (known == refusedPrograms_.end()) {
        if (!refusalRecency_.empty() && refusedPrograms_.size() >= limits_.RefusedPrograms)
            ForgetRefusedProgram(refusalRecency_.front());
        // Without memory to remember the program it is told at once (the
        // caller's catch), and nothing is left half noted.
        const auto recency = refusalRecency_.insert(refusalRecency_.end(), party);
        try {
            known = refusedPrograms_.emplace(party, RefusedProgram{}).first;
        } catch (const std::bad_alloc&) {
            refusalRecency_.erase(recency);
            TellRefused(std::move(fd));
            throw;
        }
        known->second.Recency = recency;
    } else {
        refusalRecency_.splice(refusalRecency_.end(), refusalRecency_, known->second.Recency);
    }
    known->second.LastMs = now;
    if (looker_.joinable()) {
        // The look's thread is woken for a program it has not been told of
        // yet, not for each of its tries.
        bool told = false;
        {
            std::lock_guard hold(lock_);
            told = turnedAwayPrograms_.size() < MaxWaitingNewcomers &&
                   std::ranges::count(turnedAwayPrograms_, party) == 0;
            // Without memory to note it the program asks for no look this time.
            try {
                if (told)
                    turnedAwayPrograms_.push_back(party);
            } catch (const std::bad_alloc&) {
                told = false;
            }
        }
        if (told)
            lookWanted_.notify_one();
    }
    // A program that comes straight back hears the answer a moment later,
    // and each of its further tries waits behind the one before, so that no
    // number of retry loops in it can spin the service; nor can many
    // programs, whose refusals wait for their turn among all.
    if (!again && known->second.Waiting.empty() && refusalPace_.Take(nowUs, limits_.RefusalsPerSecond)) {
        TellRefused(std::move(fd));
        return;
    }
    if (limits_.DelayedRefusals == 0) {
        TellRefused(std::move(fd));
        return;
    }
    if (heldRefusals_.size() >= limits_.DelayedRefusals)
        TellOldestRefusal();
    const uint64_t number = ++nextHeldRefusal_;
    RefusedProgram& program = refusedPrograms_.at(party);
    // A refusal there is no memory to hold is told at once.
    try {
        program.Waiting.push_back(number);
        try {
            if (program.Waiting.size() == 1)
                refusalsDue_.emplace(again ? now + limits_.RefusalDelayMs : now, party);
            heldRefusals_.try_emplace(number, party, std::move(fd));
        } catch (const std::bad_alloc&) {
            if (program.Waiting.size() == 1)
                refusalsDue_.erase({again ? now + limits_.RefusalDelayMs : now, party});
            program.Waiting.pop_back();
            throw;
        }
    } catch (const std::bad_alloc&) {
        TellRefused(std::move(fd));
        throw;
    }
    if (program.Waiting.size() == 1)
        program.DueMs = again ? now + limits_.RefusalDelayMs : now;
}

void DriverService::Pace::Refill(int64_t nowUs, int perSecond)
{
    const int64_t most = std::max<int64_t>(1, perSecond / 10) * WholeToken;
    Tokens = std::min(most, Tokens + std::max<int64_t>(0, nowUs - AsOfUs) * perSecond);
    AsOfUs = std::max(AsOfUs, nowUs);
}

bool DriverService::Pace::Ready(int64_t nowUs, int perSecond)
{
    if (perSecond <= 0)
        return true;
    Refill(nowUs, perSecond);
    return Tokens >= WholeToken;
}

bool DriverService::Pace::Take(int64_t nowUs, int perSecond)
{
    if (!Ready(nowUs, perSecond))
        return false;
    if (perSecond > 0)
        Tokens -= WholeToken;
    return true;
}

int64_t DriverService::Pace::NextUs(int perSecond, int64_t count) const
{
    if (perSecond <= 0 || Tokens >= count * WholeToken)
        return 0;
    return AsOfUs + (count * WholeToken - Tokens + perSecond - 1) / perSecond;
}

void DriverService::TellDueRefusals()
{
    // One refusal of each program whose turn has come, as many as may be
    // told now; its next one waits its own delay.
    const int64_t nowUs = ClockUs();
    const int64_t now = nowUs / 1000;
    while (!refusalsDue_.empty() && refusalsDue_.begin()->first <= now &&
           refusalPace_.Take(nowUs, limits_.RefusalsPerSecond)) {
        const pid_t party = refusalsDue_.begin()->second;
        refusalsDue_.erase(refusalsDue_.begin());
        RefusedProgram& program = refusedPrograms_.at(party);
        auto held = heldRefusals_.find(program.Waiting.front());
        program.Waiting.pop_front();
        TellRefused(std::move(held->second.Fd));
        heldRefusals_.erase(held);
        if (!program.Waiting.empty()) {
            program.DueMs = now + limits_.RefusalDelayMs;
            try {
                refusalsDue_.emplace(program.DueMs, party);
            } catch (const std::bad_alloc&) {
                // No memory to wait on: the program's other refusals are told now.
                for (; !program.Waiting.empty(); program.Waiting.pop_front()) {
                    auto next = heldRefusals_.find(program.Waiting.front());
                    TellRefused(std::move(next->second.Fd));
                    heldRefusals_.erase(next);
                }
            }
        }
    }
}

void DriverService::TellOldestRefusal()
{
    // The oldest waiting refusal is its program's first: each program's
    // wait in the order they came.
    auto oldest = heldRefusals_.begin();
    RefusedProgram& program = refusedPrograms_.at(oldest->second.Party);
    program.Waiting.pop_front();
    if (program.Waiting.empty())
        refusalsDue_.erase({program.DueMs, oldest->second.Party});
    TellRefused(std::move(oldest->second.Fd));
    heldRefusals_.erase(oldest);
}

void DriverService::ForgetRefusedProgram(pid_t party)
{
    auto found = refusedPrograms_.find(party);
    if (found == refusedPrograms_.end())
        return;
    RefusedProgram& program = found->second;
    if (!program.Waiting.empty())
        refusalsDue_.erase({program.DueMs, party});
    for (const uint64_t number : program.Waiting) {
        auto held = heldRefusals_.find(number);
        TellRefused(std::move(held->second.Fd));
        heldRefusals_.erase(held);
    }
    refusalRecency_.erase(program.Recency);
    refusedPrograms_.erase(found);
}

void DriverService::TellAllRefusals()
{
    for (auto& [number, held] : heldRefusals_)
        TellRefused(std::move(held.Fd));
    heldRefusals_.clear();
    refusalsDue_.clear();
    refusedPrograms_.clear();
    refusalRecency_.clear();
}

void DriverService::TellRefused(UniqueFd fd, TurnedAwayFor why)
{
    // The program reads the refusal, and why, as the answer to its first
    // request. The frame fits an empty socket's buffer, so the send never waits.
    // Encoded before the service serves: telling needs no memory.
    MessageSocket socket(std::move(fd));
    socket.SetTimeouts(0);
    socket.Send(refusals_.at(static_cast<size_t>(why)));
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

size_t DriverService::Held(pid_t party) const
{
    // Under lock_.
    const auto found = held_.find(party);
    return found != held_.end() ? found->second : 0;
}

bool DriverService::HasPlace(pid_t party) const
{
    // Under lock_: from the counts alone, whatever the machine runs.
    const size_t held = Held(party);
    const bool reserveOnly = limits_.Connections - std::min(live_, limits_.Connections) <= limits_.ReservedConnections;
    return live_ < limits_.Connections && held < limits_.ConnectionsPerProgram &&
           (!reserveOnly || held < limits_.NewProgramConnections);
}

void DriverService::Count(Connection& connection, bool counted)
{
    // Under lock_.
    if (connection.Counted == counted)
        return;
    if (counted) {
        // Each holder's entry first: without memory for one, nothing is counted yet.
        for (const pid_t party : connection.Holders)
            held_.try_emplace(party, 0);
        connection.Counted = true;
        ++live_;
        for (const pid_t party : connection.Holders)
            ++held_[party];
        return;
    }
    connection.Counted = false;
    --live_;
    for (const pid_t party : connection.Holders)
        if (auto found = held_.find(party); found != held_.end() && --found->second == 0)
            held_.erase(found);
}

void DriverService::End(Connection& connection)
{
    // Under lock_. Its place is given back now; its thread goes once its
    // request, if any, is back from the driver.
    Count(connection, false);
    connection.Ending = true;
    Shut(connection);
}

struct DriverService::HolderSnapshot {
    std::vector<uint64_t> Serials;
    std::vector<ino_t> Sockets;
    std::vector<pid_t> Parties;
    std::vector<pid_t> Programs; // the processes that connected, each once
};

void DriverService::LookForHolders()
{
    // Blocked until a program is turned away; then a look at who holds each
    // connection, taken outside the lock in turns, at most one in the
    // bound's time and each within its budget, each going on where the last
    // stopped until the look is whole. Connections that come meanwhile
    // count for those that connected them; those that end meanwhile are not
    // counted. What a whole look found counts for the programs turned away
    // until then.
    // Made again after a turn that ran out of memory.
    std::optional<HolderLook> look;
    HolderSnapshot snapshot;
    int64_t lastTurn = MonotonicMs() - limits_.HolderLookEveryMs;
    bool longSaid = false;
    bool noListSaid = false;
    bool unreadableSaid = false;
    bool noMemorySaid = false;
    std::unique_lock hold(lock_);
    for (;;) {
        lookWanted_.wait(hold,
                         [&] { return stopLooking_ || (look && look->UnderWay()) || !turnedAwayPrograms_.empty(); });
        if (stopLooking_)
            return;
        const int64_t due = lastTurn + limits_.HolderLookEveryMs;
        if (const int64_t now = MonotonicMs(); now < due) {
            lookWanted_.wait_for(hold, std::chrono::milliseconds(due - now), [&] { return stopLooking_.load(); });
            continue;
        }
        // A turn that cannot get the memory it needs ends the look under way
        // (what it changed of the counts stands), and says so once: the
        // next look begins anew, at the next turn's time.
        try {
            if (!look)
                look.emplace(lookRoot_);
            const bool begins = !look->UnderWay();
            if (begins) {
                // A connection that has not said hello yet has no end of the
                // service's making: it counts as it did.
                snapshot = {};
                for (const auto& connection : connections_) {
                    if (!connection->Counted || connection->PeerInode == 0)
                        continue;
                    snapshot.Serials.push_back(connection->Serial);
                    snapshot.Sockets.push_back(connection->PeerInode);
                    snapshot.Parties.push_back(connection->Party);
                    if (std::ranges::count(snapshot.Programs, connection->Program) == 0)
                        snapshot.Programs.push_back(connection->Program);
                }
            }
            hold.unlock();
            if (begins) {
                look->Begin(snapshot.Sockets, snapshot.Programs);
                if (lookHook_)
                    lookHook_();
            }
            lastTurn = MonotonicMs();
            const int64_t deadline = lastTurn + limits_.HolderLookBudgetMs;
            const HolderLookOutcome outcome =
                look->Turn([&] { return !stopLooking_.load(std::memory_order_relaxed) && MonotonicMs() < deadline; });
            ++lookTurns_;
            std::vector<std::string> said;
            if (outcome == HolderLookOutcome::Seen) {
                const SocketHolders& seen = look->Holders();
                hold.lock();
                const std::vector<pid_t> newcomers = std::move(turnedAwayPrograms_);
                turnedAwayPrograms_.clear();
                said = CountByHolders(snapshot, seen, newcomers);
                hold.unlock();
                ++looks_;
                if (seen.Unreadable > 0 && !unreadableSaid) {
                    unreadableSaid = true;
                    char text[320];
                    std::snprintf(text, sizeof text,
                                  "%zu processes of this user keep their descriptors from the service (made "
                                  "non-dumpable, or running a binary with file capabilities): what they hold is not "
                                  "seen, and a connection handed to them counts for the program that connected it",
                                  seen.Unreadable);
                    said.emplace_back(text);
                }
            } else if (outcome == HolderLookOutcome::GoesOn && !stopLooking_ && !longSaid) {
                longSaid = true;
                char text[320];
                std::snprintf(text, sizeof text,
                              "a look at who holds the connections goes on past one turn of %d ms (%zu processes, %zu "
                              "descriptors read so far): it reads on every %d ms until it is whole, and until then "
                              "each connection counts for the program that connected it",
                              limits_.HolderLookBudgetMs, look->ProcessesRead(), look->DescriptorsRead(),
                              limits_.HolderLookEveryMs);
                said.emplace_back(text);
            } else if (outcome == HolderLookOutcome::NoProcessList && !noListSaid) {
                noListSaid = true;
                said.emplace_back("the list of processes could not be read: each connection counts for the program "
                                  "that connected it");
            }
            for (const std::string& line : said)
                Log(line.c_str());
        } catch (const std::bad_alloc&) {
            look.reset();
            lastTurn = MonotonicMs();
            if (!std::exchange(noMemorySaid, true))
                Log("a look at who holds the connections ran out of memory: it begins anew at its next turn, and "
                    "until it is whole each connection counts as it did");
        }
        if (!hold.owns_lock())
            hold.lock();
    }
}

std::vector<std::string> DriverService::CountByHolders(const HolderSnapshot& snapshot, const SocketHolders& seen,
                                                       const std::vector<pid_t>& newcomers)
{
    // Under lock_. Each connection looked at counts for the programs that
    // hold it now; one that no running process holds for the program that
    // connected it while that has one running, else for NoHolder.
    const std::set<pid_t> running(seen.RunningGroups.begin(), seen.RunningGroups.end());
    std::map<uint64_t, size_t> looked;
    for (size_t i = 0; i < snapshot.Serials.size(); ++i)
        looked.emplace(snapshot.Serials[i], i);
    for (const auto& connection : connections_) {
        auto found = connection->Counted ? looked.find(connection->Serial) : looked.end();
        if (found == looked.end())
            continue;
        std::vector<pid_t> holders = seen.Groups[found->second];
        if (holders.empty())
            holders.push_back(running.contains(connection->Party) ? connection->Party : NoHolder);
        Count(*connection, false);
        connection->Holders = std::move(holders);
        Count(*connection, true);
    }
    std::vector<std::string> said;
    const auto program = [](pid_t party) {
        return party == NoHolder ? std::string("that no running program holds")
                                 : "of the program in process group " + std::to_string(party);
    };
    // A program holds no more than its share, however its connections came
    // to it: past it, its newest ones end.
    std::map<pid_t, std::pair<size_t, size_t>> pastShare; // held, ended
    for (const auto& [party, held] : held_)
        if (held > limits_.ConnectionsPerProgram)
            pastShare[party] = {held, 0};
    for (auto it = connections_.rbegin(); it != connections_.rend() && !pastShare.empty(); ++it) {
        Connection& connection = **it;
        if (!connection.Counted)
            continue;
        for (const pid_t party : connection.Holders) {
            if (Held(party) <= limits_.ConnectionsPerProgram)
                continue;
            ++pastShare[party].second;
            End(connection);
            ++endedPastShare_;
            break;
        }
    }
    for (const auto& [party, counts] : pastShare) {
        char text[256];
        if (party == NoHolder)
            std::snprintf(text, sizeof text,
                          "ended %zu connections that no running program holds, past one program's share: "
                          "there were %zu of %zu",
                          counts.second, counts.first, limits_.ConnectionsPerProgram);
        else
            std::snprintf(text, sizeof text, "ended %zu connections of the program in process group %d, past its "
                          "share: it held %zu of %zu",
                          counts.second, static_cast<int>(party), counts.first, limits_.ConnectionsPerProgram);
        said.emplace_back(text);
    }
    // The places kept for new programs: a program that holds more than a
    // new one may, in places that were given to another program (its
    // children's, say), gives back as many as a program turned away needs
    // for its next try. Nobody else loses anything for it.
    for (const pid_t newcomer : newcomers) {
        std::map<pid_t, size_t> givenBack;
        while (Held(newcomer) < limits_.NewProgramConnections && !HasPlace(newcomer)) {
            Connection* taken = nullptr;
            pid_t taker = NoHolder;
            for (auto it = connections_.rbegin(); it != connections_.rend() && taken == nullptr; ++it) {
                Connection& connection = **it;
                if (!connection.Counted || connection.KeptFor == 0 ||
                    std::ranges::count(connection.Holders, connection.KeptFor) != 0)
                    continue;
                for (const pid_t party : connection.Holders)
                    if (Held(party) > limits_.NewProgramConnections) {
                        taken = &connection;
                        taker = party;
                        break;
                    }
            }
            if (taken == nullptr)
                break;
            ++givenBack[taker];
            End(*taken);
            ++endedPastShare_;
        }
        for (const auto& [party, ended] : givenBack) {
            char text[256];
            std::snprintf(text, sizeof text,
                          "ended %zu connections %s, which held places kept for new programs: room for the program "
                          "in process group %d",
                          ended, program(party).c_str(), static_cast<int>(newcomer));
            said.emplace_back(text);
        }
    }
    return said;
}

void DriverService::Admit(UniqueFd fd)
{
    // The socket file is the owner's alone; the peer's user is checked
    // anyway, for a socket reached through a descriptor passed on.
    if (!PeerIsSameUser(fd.Get())) {
        Log("refused a connection from another user");
        return;
    }
    const pid_t program = PeerProcess(fd.Get());
    // A process gone already (not even a zombie) is no program that waits
    // for its answer, only one whose socket was passed on before it went: it
    // is turned away.
    const pid_t party = program > 0 ? ::getpgid(program) : -1;
    if (party <= 0) {
        TurnAway(std::move(fd), TurnedAwayFor::Bounds);
        return;
    }
    // The bounds count each connection by the programs that hold it. Who
    // connected is what the service knows without looking, and what decides
    // here at once; a program's children may each have made a group or a
    // session of their own, connected, passed their sockets on to it (or
    // been forked with them) and gone: the look a refusal asks for finds
    // that, off this thread, and makes room for the next try.
    std::unique_lock hold(lock_);
    if (!HasPlace(party)) {
        hold.unlock();
        Refuse(std::move(fd), party);
        return;
    }
    // A new connection never takes the descriptors that the programs already
    // served need for their requests (counted for connections taken alone:
    // a refusal costs no more than itself). Refusals that wait are the first
    // to give theirs back: telling as many as are wanted frees that many,
    // whichever numbers they have.
    hold.unlock();
    bool room = DescriptorsLeft(fd.Get(), limits_.SpareDescriptors);
    if (!room && !heldRefusals_.empty()) {
        size_t freed = 0;
        for (; freed < limits_.SpareDescriptors && !heldRefusals_.empty(); ++freed)
            TellOldestRefusal();
        room = freed == limits_.SpareDescriptors;
    }
    if (!room) {
        TurnAway(std::move(fd), TurnedAwayFor::Descriptors);
        return;
    }
    // Only a look can have given the program more meanwhile.
    hold.lock();
    if (!HasPlace(party)) {
        hold.unlock();
        Refuse(std::move(fd), party);
        return;
    }
    // Without memory for the connection, or a thread to serve it, the
    // program is told so; the service goes on.
    std::unique_ptr<Connection> connection;
    try {
        connection = std::make_unique<Connection>();
        connection->Holders = {party};
        connection->State.HeldEvents = ProgramEvents(party);
    } catch (const std::bad_alloc&) {
        hold.unlock();
        TurnAway(std::move(fd), TurnedAwayFor::Memory);
        return;
    }
    connection->Program = program;
    connection->Party = party;
    connection->Serial = ++nextSerial_;
    if (limits_.Connections - std::min(live_, limits_.Connections) <= limits_.ReservedConnections)
        connection->KeptFor = party;
    connection->State.Socket = MessageSocket(std::move(fd));
    connection->State.Socket.SetTimeouts(limits_.FrameMs);
    connection->State.Socket.LimitFrameMemory(&frameMemory_, party);
    Connection& served = *connection;
    // What keeps and counts the connection is made before its thread starts:
    // without memory for it the program is turned away, nothing half noted.
    std::list<std::unique_ptr<Connection>> entry;
    try {
        entry.push_back(std::move(connection));
        presence_.try_emplace(program);
        for (const pid_t holder : served.Holders)
            held_.try_emplace(holder, 0);
    } catch (const std::bad_alloc&) {
        ForgetUncounted(program, served.Holders);
        UniqueFd refused = served.State.Socket.Release();
        entry.clear();
        hold.unlock();
        TurnAway(std::move(refused), TurnedAwayFor::Memory);
        return;
    }
    std::string why;
    if (!Platform::StartThread(served.Thread, why, [this, &served] {
            // Named apart from the accepting thread it was started by.
            ::pthread_setname_np(::pthread_self(), "driverd-serve");
            Platform::SystemThreads::RaiseRequestThread();
            Serve(served);
            served.Finished = true;
            // The thread is joined and its connection freed (with the memory
            // of the program it mapped) now, not when the next one comes.
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(ended_.Get(), &one, sizeof one);
        })) {
        ForgetUncounted(program, served.Holders);
        UniqueFd refused = served.State.Socket.Release();
        entry.clear();
        hold.unlock();
        TurnAway(std::move(refused), TurnedAwayFor::Thread, why);
        return;
    }
    connections_.splice(connections_.end(), entry);
    Count(served, true);
    ++presence_[program].Connections;
}

void DriverService::ForgetUncounted(pid_t program, const std::vector<pid_t>& holders)
{
    // Under lock_: the entries made for a connection that was not taken after all.
    if (auto found = presence_.find(program); found != presence_.end() && found->second.Connections == 0 &&
                                                 !found->second.Announced)
        presence_.erase(found);
    for (const pid_t holder : holders)
        if (auto found = held_.find(holder); found != held_.end() && found->second == 0)
            held_.erase(found);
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

bool DriverService::HandOver(Connection& connection)
{
    // The program is served from here on over a socket pair the service
    // makes, whose other end goes with the welcome: that end's inode is then
    // known without asking the kernel's table of sockets, which holds every
    // other user's too, and a look at who holds the connection reads only
    // the descriptor tables of this user's processes. The connection's
    // first socket is closed.
    MessageSocket& socket = connection.State.Socket;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        // Out of descriptors or memory: the program is told so, as any
        // program turned away.
        const TurnedAwayFor why =
            errno == EMFILE || errno == ENFILE ? TurnedAwayFor::Descriptors : TurnedAwayFor::Memory;
        ++turnedAway_;
        LogTurnAway(why, connection.Program, {});
        socket.Send(
            EncodeFrame(ServiceMessage{ReplyMessage{STATUS_INSUFFICIENT_RESOURCES, static_cast<uint32_t>(why), {}}}));
        return false;
    }
    UniqueFd mine(pair[0]);
    UniqueFd theirs(pair[1]);
    const ino_t peer = SocketInode(theirs.Get());
    if (!socket.Send(EncodeFrame(ServiceMessage{WelcomeMessage{identity_}}), theirs.Get()))
        return false;
    theirs.Reset();
    UniqueFd first;
    std::lock_guard hold(lock_);
    // Ended by the service meanwhile (a stop, a look): the shut-down socket
    // it left is where the end shows.
    if (connection.ShutDown)
        return false;
    first = socket.Replace(std::move(mine));
    connection.PeerInode = peer;
    return true;
}

void DriverService::Serve(Connection& connection)
{
    MessageSocket& socket = connection.State.Socket;
    bool greeted = false;
    bool malformed = false;
    const auto reply = [&](ReplyMessage message) { return socket.Send(EncodeFrame(ServiceMessage{std::move(message)})); };
    // The event the connection's queued requests are waited for with, made on first use.
    struct EventCloser {
        void operator()(HANDLE event) const { CloseHandle(event); }
    };
    std::unique_ptr<void, EventCloser> queueEvent;
    // A file opened for the program becomes the connection's: the reply names
    // its number and carries its key.
    const auto opened = [&](HANDLE handle, NTSTATUS status) -> ReplyMessage {
        if (handle == INVALID_HANDLE_VALUE)
            return {status, 0, {}};
        const uint32_t number = connection.NextNumber;
        connection.NextNumber += 4;
        // Without memory to keep it the file is closed again, and the request
        // fails for want of memory (below): the program never hears of it.
        std::shared_ptr<OpenFile> file;
        std::vector<uint8_t> key;
        try {
            file = Publish(handle, number, connection);
            for (size_t i = 0; i < sizeof file->Key; ++i)
                key.push_back(static_cast<uint8_t>(file->Key >> (8 * i)));
            connection.Handles.emplace(number, file);
        } catch (const std::bad_alloc&) {
            if (file)
                Withdraw(*file);
            else
                CloseHandle(handle);
            throw;
        }
        ++connection.OpenFiles;
        ProgramOpenedFile(connection.Program);
        return {status, number, std::move(key)};
    };
    for (bool open = true; open;) {
        ReceivedFrame frame;
        // A program says hello as soon as it connects; after that a
        // connection may wait for its next request as long as it likes.
        const ReceiveResult result = socket.Receive(frame, greeted ? -1 : limits_.FrameMs);
        if (result == ReceiveResult::NoMemory && greeted) {
            open = RefuseForMemory(socket, connection.Program);
            continue;
        }
        if (result != ReceiveResult::Frame) {
            malformed = result == ReceiveResult::Malformed || result == ReceiveResult::Stalled ||
                        (result == ReceiveResult::TimedOut && !greeted);
            break;
        }
        // A program of another version of the protocol is told which one
        // this service speaks, so that it can say so, and goes.
        if (!greeted && frame.Header.Kind == MessageKind::Hello) {
            if (const std::optional<uint32_t> version = HelloVersion(frame.Payload);
                version && *version != ProtocolVersion) {
                reply({STATUS_REVISION_MISMATCH, ProtocolVersion, {}});
                char text[160];
                std::snprintf(text, sizeof text,
                              "told a program of protocol version %u (process %d) that this service speaks version %u",
                              *version, static_cast<int>(connection.Program), ProtocolVersion);
                Log(text);
                break;
            }
        }
        std::optional<ClientMessage> message;
        try {
            message = DecodeClientMessage(frame.Header.Kind, frame.Payload);
        } catch (const std::bad_alloc&) {
            open = RefuseForMemory(socket, connection.Program);
            continue;
        }
        // A descriptor comes only with an answer to a question, which is never
        // read here; a hello comes first and once. A connection attached to a
        // file carries requests on it and nothing else; it attaches before it
        // opens anything, and once.
        const bool attached = connection.Attached != nullptr;
        if (!message || frame.Fd || std::holds_alternative<HelloMessage>(*message) == greeted ||
            std::holds_alternative<EventAnswerMessage>(*message) ||
            std::holds_alternative<MemoryAnswerMessage>(*message) ||
            (attached && !std::holds_alternative<ControlMessage>(*message)) ||
            (std::holds_alternative<AttachMessage>(*message) && !connection.Handles.empty())) {
            malformed = true;
            break;
        }
        const auto handle =
            [&](auto& m) {
                using T = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<T, HelloMessage>) {
                    greeted = true;
                    connection.State.Is32bit = m.Is32bit;
                    open = HandOver(connection);
                } else if constexpr (std::is_same_v<T, OpenMessage>) {
                    if (connection.Handles.size() >= MaxHandlesPerConnection) {
                        open = reply({STATUS_INSUFFICIENT_RESOURCES, 0, {}});
                        return;
                    }
                    NTSTATUS status = STATUS_UNSUCCESSFUL;
                    HANDLE handle =
                        Platform::Win32::OpenLocalDeviceFile(m.Path.c_str(), connection.State.Is32bit, &status);
                    open = reply(opened(handle, status));
                } else if constexpr (std::is_same_v<T, OpenPinMessage>) {
                    if (connection.Handles.size() >= MaxHandlesPerConnection) {
                        open = reply({STATUS_INSUFFICIENT_RESOURCES, 0, {}});
                        return;
                    }
                    // The filter is the program's, on whichever of its connections it was
                    // opened: the key, which only the opener was told, proves it.
                    std::shared_ptr<OpenFile> filter = FindFile(m.Key, m.Filter);
                    if (!filter || filter->Closed) {
                        open = reply({STATUS_INVALID_HANDLE, 0, {}});
                        return;
                    }
                    NTSTATUS status = STATUS_UNSUCCESSFUL;
                    HANDLE handle = Platform::Win32::CreateLocalPin(filter->Handle, m.PinId, m.Format, &status);
                    open = reply(opened(handle, status));
                } else if constexpr (std::is_same_v<T, AttachMessage>) {
                    // A key that names no open file may be one closed a moment
                    // ago: refused, the connection kept.
                    std::shared_ptr<OpenFile> file = FindFile(m.Key, m.Handle);
                    if (!file) {
                        open = reply({STATUS_INVALID_HANDLE, 0, {}});
                        return;
                    }
                    // The program's memory and events are the opener's: what
                    // the driver maps on one connection serves the file on all.
                    connection.State.Is32bit = file->Is32bit;
                    connection.State.Memory = file->Memory;
                    connection.State.HeldEvents = file->HeldEvents;
                    connection.Attached = std::move(file);
                    open = reply({STATUS_SUCCESS, 0, {}});
                } else if constexpr (std::is_same_v<T, ControlMessage>) {
                    std::shared_ptr<OpenFile> file = connection.Attached;
                    if (!file) {
                        auto found = connection.Handles.find(m.Handle);
                        if (found != connection.Handles.end())
                            file = found->second;
                    }
                    if (!file || file->Number != m.Handle) {
                        malformed = true;
                        open = false;
                        return;
                    }
                    if (file->Closed) {
                        open = reply({STATUS_INVALID_HANDLE, 0, {}});
                        return;
                    }
                    DWORD returned = 0;
                    BOOL done;
                    NTSTATUS status;
                    // While the request is in the driver the connection is
                    // watched for its program going, whichever file it is on:
                    // a hang-up cancels it. One the service ended meanwhile
                    // makes none.
                    if (!NoteBusy(connection)) {
                        open = false;
                        return;
                    }
                    if (m.Queued) {
                        // Told once queued, so that the program queues its next request behind
                        // this one; then the answer, once the driver is done with it. The
                        // request's buffers stay here until then, whatever the program does.
                        if (!queueEvent)
                            queueEvent.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
                        OVERLAPPED overlapped{};
                        overlapped.hEvent = queueEvent.get();
                        ResetEvent(overlapped.hEvent);
                        {
                            ProgramRequestScope program(connection.State);
                            done = DeviceIoControl(file->Handle, m.Code, m.In.data(), static_cast<DWORD>(m.In.size()),
                                                   m.Out.data(), static_cast<DWORD>(m.Out.size()), &returned,
                                                   overlapped.hEvent != nullptr ? &overlapped : nullptr);
                        }
                        status = done ? STATUS_SUCCESS : Platform::Win32::LastDeviceStatus();
                        if (status == STATUS_PENDING) {
                            reply({STATUS_PENDING, 0, {}});
                            GetOverlappedResult(file->Handle, &overlapped, &returned, TRUE);
                            status = static_cast<NTSTATUS>(static_cast<ULONG>(overlapped.Internal));
                        }
                    } else {
                        ProgramRequestScope program(connection.State);
                        done = DeviceIoControl(file->Handle, m.Code, m.In.data(), static_cast<DWORD>(m.In.size()),
                                               m.Out.data(), static_cast<DWORD>(m.Out.size()), &returned, nullptr);
                        status = done ? STATUS_SUCCESS : Platform::Win32::LastDeviceStatus();
                    }
                    // Ended by the service while the request was in the
                    // driver: it was cancelled, and the program hears the end
                    // only now that the driver is done with its memory.
                    if (NoteDone(connection)) {
                        open = false;
                        return;
                    }
                    if (connection.State.Broken) {
                        malformed = true;
                        open = false;
                        return;
                    }
                    m.Out.resize(std::min<size_t>(m.Out.size(), returned));
                    open = reply({status, returned, std::move(m.Out)});
                } else if constexpr (std::is_same_v<T, CloseMessage>) {
                    auto found = connection.Handles.find(m.Handle);
                    if (found == connection.Handles.end()) {
                        malformed = true;
                        open = false;
                        return;
                    }
                    Withdraw(*found->second);
                    connection.Handles.erase(found);
                    --connection.OpenFiles;
                    open = reply({STATUS_SUCCESS, 0, {}});
                } else if constexpr (std::is_same_v<T, ListInterfacesMessage>) {
                    InterfaceListMessage list;
                    for (std::string& path : Platform::Win32::ListInterfacePaths(m.InterfaceClass))
                        if (path.size() <= MaxPathLength && list.Paths.size() < MaxInterfaceCount)
                            list.Paths.push_back(std::move(path));
                    open = socket.Send(EncodeFrame(ServiceMessage{std::move(list)}));
                } else if constexpr (std::is_same_v<T, StatisticsMessage>) {
                    StatisticsReplyMessage statistics;
                    for (const auto& usage : Platform::Kernel::TakePoolSnapshot())
                        if (statistics.Pool.size() < MaxPoolTags)
                            statistics.Pool.push_back({usage.Tag, usage.Blocks});
                    statistics.ObjectReferences = Platform::Kernel::OutstandingObjectReferences();
                    statistics.Clients = static_cast<uint32_t>(ConnectionCount());
                    statistics.MappedBlocks = static_cast<uint32_t>(MappedProgramBlocks());
                    statistics.LoopsBack = deviceLoopsBack_;
                    {
                        std::lock_guard hold(lock_);
                        for (auto& other : connections_)
                            statistics.OpenFiles += other->OpenFiles.load();
                    }
                    open = socket.Send(EncodeFrame(ServiceMessage{std::move(statistics)}));
                }
            };
        // A request that cannot get the memory it needs fails alone: the
        // program is told so, and the connection serves its next request.
        try {
            if (requestHook_)
                requestHook_();
            std::visit(handle, *message);
        } catch (const std::bad_alloc&) {
            // A request that failed in the driver is under way no more.
            {
                std::lock_guard hold(busyLock_);
                busy_.erase(socket.Fd());
            }
            open = RefuseForMemory(socket, connection.Program);
        }
    }
    if (malformed) {
        ++refused_;
        Log("ended a connection that sent a malformed message or none in time");
    }
    // However the connection ended, its files close as CloseHandle closes them:
    // the driver's close path stops what the program ran and drops its events.
    for (auto& [number, file] : connection.Handles)
        Withdraw(*file);
    connection.Handles.clear();
    connection.Attached.reset();
    connection.OpenFiles = 0;
    // Under the lock: a stop shuts the sockets of the connections down and
    // must never reach a descriptor number that another file has taken since.
    std::unique_lock hold(lock_);
    Count(connection, false);
    socket.Close();
    if (auto found = presence_.find(connection.Program);
        found != presence_.end() && --found->second.Connections == 0) {
        if (found->second.Announced) {
            // Without memory to queue the news, as past the bound.
            try {
                announcements_.push_back({connection.Program, false, {}});
                tellWanted_.notify_one();
            } catch (const std::bad_alloc&) {
                ++untold_;
            }
        }
        presence_.erase(found);
    }
}

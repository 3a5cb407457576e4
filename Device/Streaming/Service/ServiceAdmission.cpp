#include "Device/Streaming/Service/DriverService.h"
#include "Device/Streaming/Service/ServiceAdmission.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <ranges>
#include <set>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "Device/Streaming/Service/ServiceConnection.h"
#include "Device/Streaming/Service/ServiceLog.h"
#include "Platform/Base/ThreadStart.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Clock/SystemThreads.h"
#include <sys/resource.h>

using namespace Platform::DriverService;

namespace DriverServiceParts {

// What a program turned away reads as the answer to its first request.
std::vector<uint8_t> RefusalFrame(TurnedAwayFor why)
{
    return EncodeFrame(ServiceMessage{ReplyMessage{STATUS_INSUFFICIENT_RESOURCES, static_cast<uint32_t>(why), {}}});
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

} // namespace DriverServiceParts

using namespace DriverServiceParts;

namespace {

// Programs turned away that wait for a look.
constexpr size_t MaxWaitingNewcomers = 64;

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

void DriverService::TurnAway(UniqueFd fd, TurnedAwayFor why, const char* detail)
{
    if (!fd)
        return;
    ++turnedAway_;
    // The refusal, encoded before the service served, is told before
    // anything that could need memory: a program turned away for want of it
    // hears so, not a closed connection. The log line needs none either.
    const pid_t program = why != TurnedAwayFor::Bounds ? PeerProcess(fd.Get()) : 0;
    TellRefused(std::move(fd), why);
    if (why != TurnedAwayFor::Bounds)
        LogTurnAway(why, program, detail);
}

const char* DriverService::WhyTurnedAway(TurnedAwayFor why, char* text, size_t size) const
{
    switch (why) {
    case TurnedAwayFor::Descriptors:
        std::snprintf(text, size,
                      "no file descriptor left for its connection (the limit is %lld, and %zu are kept for the "
                      "requests of the programs served)",
                      DescriptorLimit(), limits_.SpareDescriptors);
        return text;
    case TurnedAwayFor::Memory: {
        // Under a limit, with the room it leaves now: made where it stands, the want being memory.
        char room[256];
        if (DescribeRoom(room, sizeof room)) {
            std::snprintf(text, size, "no memory left for its connection (%s)", room);
            return text;
        }
        return "no memory left for its connection";
    }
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

void DriverService::LogTurnAway(TurnedAwayFor why, pid_t program, const char* detail)
{
    // One line a second for each want at most, the programs turned away in
    // between counted in the next: a program's retry loop cannot fill the
    // log, and none goes unsaid. Built where it stands, with no memory
    // to get: the want may be memory.
    uint64_t since = 0;
    if (!LineDue(turnAwayLog_.at(static_cast<size_t>(why)), since))
        return;
    char reason[384];
    char text[768];
    const int length =
        std::snprintf(text, sizeof text, "turned away a program (process %d): %s", static_cast<int>(program),
                      detail == nullptr ? WhyTurnedAway(why, reason, sizeof reason) : detail);
    if (since > 0 && length > 0 && static_cast<size_t>(length) < sizeof text)
        std::snprintf(text + length, sizeof text - static_cast<size_t>(length),
                      "; and %llu more for want of %s since the last such line",
                      static_cast<unsigned long long>(since), WantName(why));
    Log(text);
}

void DriverService::LogNoMemory(pid_t program, const RoomAccount::Member* charged)
{
    // As the turn-aways: a program whose requests keep failing cannot fill the log.
    uint64_t since = 0;
    if (!LineDue(noMemoryLog_, since))
        return;
    // Where the room refused the request: the limit, the room, and what the program holds, which
    // may be no more than it leaves the others.
    char room[256] = "";
    char why[384] = "";
    if (charged != nullptr && DescribeRoom(room, sizeof room))
        std::snprintf(why, sizeof why, " (%s; its program's connections and requests hold %llu KiB)", room,
                      static_cast<unsigned long long>(roomAccount_.Held(*charged) >> 10));
    char text[640];
    const int length = std::snprintf(text, sizeof text,
                                     "refused a request of process %d: no memory left for it%s (the connection serves on)",
                                     static_cast<int>(program), why);
    if (since > 0 && length > 0 && static_cast<size_t>(length) < sizeof text)
        std::snprintf(text + length, sizeof text - static_cast<size_t>(length),
                      "; and %llu more for want of memory since the last such line",
                      static_cast<unsigned long long>(since));
    Log(text);
}

bool DriverService::RefuseForMemory(MessageSocket& socket, pid_t program, const RoomAccount::Member* charged)
{
    LogNoMemory(program, charged);
    return socket.Send(noMemoryReply_);
}

void DriverService::LogTurnAwaysUntold()
{
    std::lock_guard hold(turnAwayLogLock_);
    for (size_t want = 0; want < turnAwayLog_.size(); ++want) {
        if (turnAwayLog_[want].Untold == 0)
            continue;
        const uint64_t untold = std::exchange(turnAwayLog_[want].Untold, 0);
        char text[160];
        std::snprintf(text, sizeof text, "turned away %llu more %s for want of %s since the last such line",
                      static_cast<unsigned long long>(untold), untold == 1 ? "program" : "programs",
                      WantName(static_cast<TurnedAwayFor>(want)));
        Log(text);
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
    if (!HasPlace(party) || live_ + ending_ >= limits_.Connections) {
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
    if (!HasPlace(party) || live_ + ending_ >= limits_.Connections) {
        hold.unlock();
        Refuse(std::move(fd), party);
        return;
    }
    // Without memory for the connection, or a thread to serve it, the
    // program is told so; the service goes on.
    std::unique_ptr<Connection> connection;
    try {
        if (admitHook_)
            admitHook_();
        connection = std::make_unique<Connection>();
        connection->Holders = {party};
        connection->State.HeldEvents = ProgramEvents(party);
        // The room the address-space limit leaves now (an administrator may
        // have set or changed it since the start): the connection's stack
        // is charged to its program while it lives, and one that would take
        // what the service keeps for its own and the driver's work, or give
        // the program more than it leaves the others, is turned away, the
        // program hearing it is for want of memory.
        connection->Room = roomAccount_.Join(party, ConnectionStackBytes);
    } catch (const std::bad_alloc&) {
        hold.unlock();
        TurnAway(std::move(fd), TurnedAwayFor::Memory);
        return;
    }
    if (!connection->Room) {
        // Said with what the program holds: the room may be plenty, and this
        // program past its share of it.
        connection.reset();
        hold.unlock();
        char room[256];
        char detail[384];
        const char* said = nullptr;
        if (DescribeRoom(room, sizeof room)) {
            std::snprintf(detail, sizeof detail,
                          "no memory left for its connection (%s; its program's connections and requests hold %llu KiB)",
                          room, static_cast<unsigned long long>(roomAccount_.Held(party) >> 10));
            said = detail;
        }
        TurnAway(std::move(fd), TurnedAwayFor::Memory, said);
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
    if (!Platform::StartThread(served.Thread, ConnectionStackBytes, why, [this, &served] {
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
        TurnAway(std::move(refused), TurnedAwayFor::Thread, why.c_str());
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

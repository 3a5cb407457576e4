// The driver service: the driver of this process shared with other programs
// of the same user through a Unix socket. Each connection is one program's
// device files; every frame is checked before the driver sees it and a
// malformed one ends that connection only. The events a program's requests
// name come in as sockets the driver sets them through without waiting, and
// the program's memory is mapped while the driver holds it. When a connection
// ends, however it ends, its files are closed as CloseHandle would close them,
// so a program that dies leaves nothing behind. A program's further
// connections may attach to a file it opened (by the file's key), so that its
// threads' requests on one handle run side by side. No program can take the
// service from the others: connections are bounded in all and per program
// (the process groups that hold them, whoever connected them), decided at
// once from counts kept as they come and go, the last places are kept for
// new programs, a refusal costs only the program refused,
// each frame has one time limit, the frames still on their way hold a
// bounded memory together, under an address-space limit what a program's
// connections and requests hold is charged to it and leaves the driver's work
// and the next program their room (ServiceRoom.h), a connection that ends is
// reaped at once (one
// the service ends takes a place in the bound of all until its thread is
// gone, and a request of it still being made asks its program nothing more),
// and a connection the service cannot take (a limit, no descriptor, memory or
// thread left, or too few descriptors left for the programs it has) is told so,
// and why, and closed while the service serves on; a turn-away for want of
// something is logged (one line a second for each want at most, the rest
// counted in the next). A service whose descriptors leave no room for any
// connection does not start.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <sys/types.h>

#include "Device/Streaming/Service/ServiceRoom.h"
#include "Platform/Base/BaseTypes.h"
#include "Platform/DriverService/Protocol/FrameMemory.h"
#include "Platform/DriverService/Protocol/ServiceSocket.h"
#include "Platform/DriverService/Protocol/SocketHolders.h"

struct DriverServiceLimits {
    // Connections served at once, in all and from one program: each is a
    // thread and a descriptor of the service's. A program's handle takes one
    // connection, and one more for each of its threads that use the handle
    // at once. A program is a process group, as the user sees a job: its
    // children share it. Whether a connection is taken is decided at once
    // from counts the service keeps as connections come and go: each counts
    // for the program that connected it, until a look at who really holds
    // the connections says otherwise (the children that made groups or
    // sessions of their own, connected, passed their sockets on or were
    // forked with them may have gone). A look is taken after the service
    // turned a program away, never on the way to anyone's answer; a program
    // found past its share then loses its newest connections, and one found
    // in the places kept for new programs with more than a new one's gives
    // back as many as a program turned away needs for its next try. A
    // program within its share loses none. A connection that no running
    // process holds where the look may read (a socket on its way inside a
    // message, or held by a program that keeps its descriptors from its own
    // user) counts for the program that connected it while that has a
    // running process, and else, with all others like it, as one more
    // program's. A connection whose process is gone when the service takes
    // it is turned away.
    size_t Connections = 512;
    size_t ConnectionsPerProgram = 128;
    // The last places are kept for programs that hold fewer than
    // `NewProgramConnections`, so that a new program gets in however the
    // places are shared among the programs that came before it.
    size_t ReservedConnections = 64;
    size_t NewProgramConnections = 8;
    // Descriptors a new connection must leave free. The programs the service
    // has bring theirs with their requests (an event the driver keeps, a
    // block of memory it maps), and the process needs a few of its own on
    // the way (the registry's file, a program's name from /proc); a service
    // that gave its last ones to new connections would fail those instead.
    size_t SpareDescriptors = 16;
    // The most one frame may take as a whole, either way, and how long a new
    // connection may take to say hello.
    int FrameMs = 2000;
    // A look at who holds the connections is taken in turns of at most
    // `HolderLookBudgetMs`, at most one in `HolderLookEveryMs`; a look that
    // a turn did not finish goes on where it stopped at the next, and only a
    // whole look changes what a connection counts for.
    int HolderLookEveryMs = 5000;
    int HolderLookBudgetMs = 250;
    // A program turned away again within `RetryWindowMs` of its last refusal
    // hears it `RefusalDelayMs` later, and its further refusals wait behind
    // that one, told one each `RefusalDelayMs`; and at most
    // `RefusalsPerSecond` refusals are told in a second in all (0: no such
    // bound), the rest waiting their turn: no number of retry loops, in one
    // program or in many, can spin the service. At most `DelayedRefusals`
    // wait (past that the oldest is told at once), and they are the first
    // descriptors given back when a connection needs them. At most
    // `RefusedPrograms` programs are remembered; the one turned away longest
    // ago is forgotten first, and its waiting refusals told.
    int RetryWindowMs = 1000;
    int RefusalDelayMs = 50;
    int RefusalsPerSecond = 100;
    size_t DelayedRefusals = 4096;
    size_t RefusedPrograms = 4096;
    // Connections the service turns away are taken from the kernel's queue
    // of new connections at most `TurnedAwayPerSecond` a second, a tenth of
    // a second's worth at once (0: no such bound); past that the queue is
    // left alone until the next may be taken, so that no loop that connects
    // again and again, reading its answers or not, costs the service more.
    // A program that connects behind such a loop waits its turn in the
    // queue: at most about its length (16, and one more for each thread of
    // the loop that waits to connect) at this rate. These times, and the
    // refusals', follow the project's clock.
    int TurnedAwayPerSecond = 2000;
    // What the frames still on their way may hold together, and those of one
    // program, past the first few kilobytes each: a frame that would take
    // more waits for the others to finish, within its time limit.
    size_t PartialFrameBytes = 32u << 20;
    size_t PartialFrameBytesPerProgram = 8u << 20;
};

// A program the service serves, as its announcements name it.
struct ServedProgram {
    pid_t Process = 0;
    std::string Name; // the file name it was started by
};

// Told when a program first opens a device file through the service
// (`arrived`), and when the last connection of a program that did has ended:
// in that order, one call at a time, on a thread of the service's own
// ("driverd-tell") and outside its locks, never on the way to a program's
// answer. At most 1024 wait for it; a program that arrives past that goes
// untold, and how many did is logged once the watcher has caught up. The
// watcher should not block for long: a stop waits for the call under way and
// tells what waits. Programs that only ask whether the service runs are not
// told of.
using ProgramWatcher = std::function<void(const ServedProgram& program, bool arrived)>;

class DriverService {
public:
    explicit DriverService(std::string socketPath, DriverServiceLimits limits = {});
    // Stops serving: every connection is ended and its files closed.
    ~DriverService();
    DriverService(const DriverService&) = delete;
    DriverService& operator=(const DriverService&) = delete;

    // Listens at the socket path; false with the reason when it cannot, or
    // when its descriptors leave no room for a connection.
    bool Start(std::string& error);
    // How many connections it has room for, as it started: "up to 512
    // connections at once", with the limit of descriptors when that is what
    // bounds them.
    const std::string& Room() const { return room_; }
    void Stop();
    // Set before Start: looks at who holds the connections cover only this
    // process and its descendants (tests, which must not depend on what else
    // runs on the machine).
    void LookForHoldersOnlyUnder(pid_t root) { lookRoot_ = root; }
    // Called on the look's own thread as each look begins, before its first
    // turn (tests hold a look there). Set before Start.
    void OnHolderLook(std::function<void()> hook) { lookHook_ = std::move(hook); }
    // Called on a connection's thread as each request is handled, before the
    // work it asks for (tests fail one there as an allocation that fails
    // would). Set before Start.
    void OnRequest(std::function<void()> hook) { requestHook_ = std::move(hook); }
    // Called on the accepting thread as the memory for a connection it takes
    // is had (tests fail it there as an allocation that fails would). Set
    // before Start.
    void OnAdmit(std::function<void()> hook) { admitHook_ = std::move(hook); }
    // Set before Start.
    void WatchPrograms(ProgramWatcher watcher) { programWatcher_ = std::move(watcher); }
    // Whether the device plays its outputs back on its inputs, as the
    // statistics tell programs (a host then compares what comes back). Set
    // before Start.
    void SetDeviceLoopsBack(bool loopsBack) { deviceLoopsBack_ = loopsBack; }
    // Who this service is, made when it starts and told in the welcome to
    // every hello: a service started later never has the same identity.
    const Platform::DriverService::ServiceIdentity& Identity() const { return identity_; }

    size_t ConnectionCount();
    // Connections the service ended whose threads it has not joined yet: each still takes one of
    // the service's places.
    size_t EndingCount();
    // Connections ended because their program sent something malformed, or
    // a frame that did not arrive in time.
    uint64_t RefusedConnections() const { return refused_.load(); }
    // Connections turned away at a limit, or for want of a descriptor or a thread.
    uint64_t TurnedAway() const { return turnedAway_.load(); }
    // What the frames on their way hold now, past their first few kilobytes.
    size_t FrameMemoryHeld() { return frameMemory_.Held(); }
    // What the programs' requests under way are charged (RequestBytes each).
    uint64_t RequestBytesHeld() const { return roomAccount_.RequestsHeld(); }
    // Connections ended because the program that held them was past its share.
    uint64_t EndedPastShare() const { return endedPastShare_.load(); }
    // Whole looks at who holds the connections, and the turns they took
    // (each within its time budget).
    uint64_t HolderLooks() const { return looks_.load(); }
    uint64_t HolderLookTurns() const { return lookTurns_.load(); }

private:
    struct Connection;
    struct OpenFile;
    struct HolderSnapshot;
    void AcceptLoop();
    void Admit(Platform::DriverService::UniqueFd fd);
    bool HasPlace(pid_t party) const;
    size_t Held(pid_t party) const;
    void Count(Connection& connection, bool counted);
    void Refuse(Platform::DriverService::UniqueFd fd, pid_t party);
    // A bound on how often something happens: at most so many a second, a
    // tenth of a second's worth at once (no bound at 0 a second).
    struct Pace {
        int64_t Tokens = 0; // in millionths of one
        int64_t AsOfUs = 0;
        void Refill(int64_t nowUs, int perSecond);
        bool Ready(int64_t nowUs, int perSecond);
        bool Take(int64_t nowUs, int perSecond);
        // When the next `count` may happen (at once: 0).
        int64_t NextUs(int perSecond, int64_t count = 1) const;
    };
    void TellDueRefusals();
    void TellOldestRefusal();
    void TellAllRefusals();
    void ForgetRefusedProgram(pid_t party);
    void TellRefused(Platform::DriverService::UniqueFd fd,
                     Platform::DriverService::TurnedAwayFor why = Platform::DriverService::TurnedAwayFor::Bounds);
    bool HandOver(Connection& connection);
    void StopLooking();
    void LookForHolders();
    std::vector<std::string> CountByHolders(const HolderSnapshot& snapshot, const Platform::DriverService::SocketHolders& seen,
                        const std::vector<pid_t>& newcomers);
    void End(Connection& connection);
    // The program that connections no process holds count for.
    static constexpr pid_t NoHolder = 0;
    // Turns a connection away for `why`; `detail` says it in the log where
    // the want's own words would say less (text made where it stands: the
    // want may be memory).
    void TurnAway(Platform::DriverService::UniqueFd fd, Platform::DriverService::TurnedAwayFor why,
                  const char* detail = nullptr);
    // Why, in `text` where it needs the numbers of the moment.
    const char* WhyTurnedAway(Platform::DriverService::TurnedAwayFor why, char* text, size_t size) const;
    void LogTurnAway(Platform::DriverService::TurnedAwayFor why, pid_t program, const char* detail);
    void LogTurnAwaysUntold();
    // Under lock_: drops the empty entries made for a connection that was not taken after all.
    void ForgetUncounted(pid_t program, const std::vector<pid_t>& holders);
    // Says that a request of `program` was refused for want of memory, at most a line a second;
    // with the limit and what the program holds where the room refused it (`charged`).
    void LogNoMemory(pid_t program, const RoomAccount::Member* charged = nullptr);
    // The refusal of a request there is no memory for, with nothing to allocate to send it.
    bool RefuseForMemory(Platform::DriverService::MessageSocket& socket, pid_t program,
                         const RoomAccount::Member* charged = nullptr);
    void Serve(Connection& connection);
    void Reap(bool all);
    std::shared_ptr<std::atomic<size_t>> ProgramEvents(pid_t party);
    std::shared_ptr<OpenFile> Publish(HANDLE handle, uint32_t number, Connection& opener);
    void Withdraw(OpenFile& file);
    std::shared_ptr<OpenFile> FindFile(uint64_t key, uint32_t number);
    void ProgramOpenedFile(pid_t program);
    void TellPrograms();
    void StopTelling();
    void WatchBusyConnections();
    // Marks a connection's request as in the driver, waking a sleeping
    // watcher; false (nothing marked) once the service has ended the connection.
    bool NoteBusy(Connection& connection);
    // The request is back from the driver; whether the service ended the
    // connection meanwhile.
    bool NoteDone(Connection& connection);
    // Ends a connection's exchange with its program (under lock_): at once,
    // or, while its request is in the driver, once the request has been
    // cancelled and is back, so that nothing reaches the program's memory
    // after it hears the end.
    void Shut(Connection& connection);
    void StopWatching();

    std::string path_;
    const DriverServiceLimits limits_;
    bool deviceLoopsBack_ = false;
    Platform::DriverService::ServiceIdentity identity_{};
    Platform::DriverService::ListeningSocket listening_;
    Platform::DriverService::UniqueFd wake_;
    Platform::DriverService::UniqueFd ended_; // a connection's thread has finished: reap it
    // Given up for a moment when the process runs out of descriptors, so that
    // a waiting program can still be accepted and told.
    Platform::DriverService::UniqueFd reserve_;
    std::thread acceptor_;
    // What the programs' connections and requests hold under an address-space limit; before the
    // connections, whose places in it go with them.
    RoomAccount roomAccount_;
    std::mutex lock_;
    std::list<std::unique_ptr<Connection>> connections_;
    // The connections that count against the bounds, and how many of them
    // each program holds (under lock_).
    size_t live_ = 0;
    // Connections the service ended whose threads have not been joined yet:
    // no longer any program's, but still in the bound of them all (under lock_).
    size_t ending_ = 0;
    std::map<pid_t, size_t> held_;
    uint64_t nextSerial_ = 0;
    // The programs turned away lately (the accepting thread's alone): when
    // each was last, and its refusals that wait to be told, oldest first
    // (by their number in `heldRefusals_`).
    struct RefusedProgram {
        int64_t LastMs = 0;
        int64_t DueMs = 0; // when the first of its waiting refusals is told
        std::deque<uint64_t> Waiting;
        std::list<pid_t>::iterator Recency;
    };
    std::map<pid_t, RefusedProgram> refusedPrograms_;
    std::list<pid_t> refusalRecency_; // turned away longest ago first
    struct HeldRefusal {
        pid_t Party = 0;
        Platform::DriverService::UniqueFd Fd;
    };
    std::map<uint64_t, HeldRefusal> heldRefusals_; // oldest first
    uint64_t nextHeldRefusal_ = 0;
    // Refusals told, and connections turned away taken from the queue.
    Pace refusalPace_;
    Pace turnedAwayPace_;
    std::set<std::pair<int64_t, pid_t>> refusalsDue_; // programs with waiting refusals, by when one is due
    // The look at who holds the connections: its thread, the programs
    // turned away since the last look (under lock_), and its stop.
    std::thread looker_;
    std::condition_variable lookWanted_;
    std::vector<pid_t> turnedAwayPrograms_;
    std::atomic<bool> stopLooking_{false};
    pid_t lookRoot_ = 0;
    std::function<void()> lookHook_;
    std::function<void()> requestHook_;
    std::function<void()> admitHook_;
    std::map<uint64_t, std::weak_ptr<OpenFile>> files_; // open files by key, under lock_
    // The count of events the driver holds for each program (by process
    // group), shared by all its connections, so that the bound on them is the
    // program's (under lock_).
    std::map<pid_t, std::weak_ptr<std::atomic<size_t>>> programEvents_;
    // Each program's live connections, and whether its arrival was announced
    // (under lock_).
    struct Presence {
        size_t Connections = 0;
        bool Announced = false;
    };
    std::map<pid_t, Presence> presence_;
    // Arrivals and departures in the order they happened, waiting for the
    // thread that tells the watcher (under lock_).
    struct Announcement {
        pid_t Process = 0;
        bool Arrived = false;
        std::string Name; // an arrival's, read while the program waited for its answer
    };
    std::deque<Announcement> announcements_;
    uint64_t untold_ = 0; // arrivals that found no room (under lock_)
    bool stopTelling_ = false;
    std::condition_variable tellWanted_;
    std::thread teller_;
    // The names arrivals were told with, for their departures: the telling
    // thread's alone.
    std::map<pid_t, std::string> announcedNames_;
    ProgramWatcher programWatcher_;
    // Files closed at once by the driver: more closers than this only queue on
    // the driver's locks, where each hand-over between real-time threads costs
    // more than the close itself (8,192 handles of ending connections closed
    // in 2 s all at once, in a fraction of that a few at a time).
    static constexpr std::ptrdiff_t MaxClosesAtOnce = 2;
    std::counting_semaphore<MaxClosesAtOnce> closing_{MaxClosesAtOnce};
    // Connections whose thread is in the driver with a request, by socket:
    // the thread it was made on, which of the connection's requests it is,
    // and whether it is to be cancelled (its program hung up, or the service
    // ends the connection). A cancel is made again at each look until the
    // request is back, so one that was still on its way into the driver is
    // cancelled too.
    struct BusyRequest {
        std::thread::id Thread;
        uint64_t Serial = 0;
        bool Cancel = false;
    };
    std::mutex busyLock_;
    std::map<int, BusyRequest> busy_;
    uint64_t nextBusySerial_ = 0; // under busyLock_
    bool watching_ = false; // under busyLock_
    // The watcher sleeps with no timeout; the next request wakes it (under busyLock_).
    bool watcherAsleep_ = false;
    Platform::DriverService::UniqueFd busyWake_;
    std::thread watcher_;
    std::atomic<uint64_t> refused_{0};
    std::atomic<uint64_t> turnedAway_{0};
    std::string room_;
    // The log of turn-aways, for each want: when its last line was said, and
    // the turn-aways since that it did not say.
    struct TurnAwayLog {
        bool Said = false;
        int64_t LastMs = 0;
        uint64_t Untold = 0;
    };
    // Whether a line of `log` is due now (at most one a second), with the
    // ones not said since; else counts this one as not said.
    bool LineDue(TurnAwayLog& log, uint64_t& since);
    std::mutex turnAwayLogLock_;
    std::array<TurnAwayLog, 4> turnAwayLog_;
    TurnAwayLog noMemoryLog_; // under turnAwayLogLock_
    // Encoded before the service serves: a request refused for want of memory, and a program
    // turned away for each want.
    const std::vector<uint8_t> noMemoryReply_;
    // The answer that a queued request is queued, encoded before the service
    // serves: once the driver holds the request, telling it needs no memory.
    const std::vector<uint8_t> pendingReply_;
    const std::array<std::vector<uint8_t>, 4> refusals_;
    std::atomic<uint64_t> endedPastShare_{0};
    std::atomic<uint64_t> looks_{0};
    std::atomic<uint64_t> lookTurns_{0};
    // The frames on their way, all connections' together.
    Platform::DriverService::FrameMemory frameMemory_;
    bool started_ = false;
};

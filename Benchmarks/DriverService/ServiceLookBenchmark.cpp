// The driver service's look at who holds its connections, against the Unix
// sockets another user holds on the machine: none, 100,000 and 1,000,000,
// held by processes of `nobody` that this benchmark starts (it runs as root
// to do that, and skips otherwise). The look reads only the descriptor
// tables of this user's processes, so neither figure may grow with another
// user's sockets; each is set against the same with none in the same run:
// - the look's own time, from its start to its findings, with one program
//   holding 64 connections (the looks cover this benchmark's processes, so
//   that what else the machine runs does not count);
// - how long a stop takes while a look is under way, the look kept busy by
//   200 idle processes of this user with 1,000 descriptors each, against a
//   stop with no look under way.
// The service and its driver run in this process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Device/Streaming/ControlTool/InProcessDriver.h"
#include "Device/Streaming/Service/DriverService.h"
#include "Platform/DriverService/Protocol/ServiceSocket.h"

using namespace Platform::DriverService;

namespace {

constexpr uid_t Nobody = 65534;
constexpr size_t HeldConnections = 64;

// Processes that hold descriptors and wait, blocked, until they are let go
// or this benchmark ends. Only calls that are safe in a child of a threaded
// process.
class IdleHolders {
public:
    ~IdleHolders() { Release(); }

    // Unix sockets held by `nobody`, as many as asked (in pairs).
    bool HoldOtherUsersSockets(size_t sockets)
    {
        Release();
        while (held_ < sockets)
            if (!Start(sockets - held_, true))
                return false;
        return true;
    }
    // Descriptors of this user's: `processes` each holding `each`.
    bool HoldOwnDescriptors(size_t processes, size_t each)
    {
        for (size_t p = 0; p < processes; ++p)
            if (!Start(each, false))
                return false;
        return true;
    }
    size_t Held() const { return held_; }
    void Release()
    {
        for (const pid_t child : children_) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        children_.clear();
        held_ = 0;
    }

private:
    // One process holding up to `wanted` descriptors; false when it did not
    // say it holds them.
    bool Start(size_t wanted, bool asNobody)
    {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        // Raised as far as the hard limit lets a process of root's; the
        // rest goes to further processes.
        const size_t room = limit.rlim_max > 64 ? static_cast<size_t>(limit.rlim_max) - 64 : 0;
        const size_t count = std::min(wanted, room) & ~size_t(1);
        if (count == 0)
            return false;
        int ready[2];
        if (::pipe(ready) != 0)
            return false;
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child < 0)
            return false;
        if (child == 0) {
            ::close(ready[0]);
            const rlimit raised{limit.rlim_max, limit.rlim_max};
            ::setrlimit(RLIMIT_NOFILE, &raised);
            if (asNobody && (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0))
                ::_exit(1);
            // Ends with this benchmark, however it ends (asked for once the
            // user is changed, which forgets it).
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(0);
            for (size_t made = 0; made < count;) {
                int pair[2];
                if (asNobody ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0
                             : (pair[0] = ::fcntl(ready[1], F_DUPFD_CLOEXEC, 0)) < 0 ||
                                   (pair[1] = ::fcntl(ready[1], F_DUPFD_CLOEXEC, 0)) < 0)
                    ::_exit(2);
                made += 2;
            }
            [[maybe_unused]] const ssize_t told = ::write(ready[1], "r", 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        const bool holding = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        children_.push_back(child);
        if (holding)
            held_ += count;
        return holding;
    }

    std::vector<pid_t> children_;
    size_t held_ = 0;
};

IdleHolders& OtherUser()
{
    static IdleHolders holders;
    return holders;
}

// The service in this process, with one program (this process) at its share
// of `held` connections, and looks that start with every refusal.
class LookingService {
public:
    LookingService(size_t held, std::function<void()> onLook)
    {
        folder_ = std::filesystem::temp_directory_path() / ("zq-bench-look-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        path_ = (folder_ / "driver.sock").string();
        if (!NT_SUCCESS(driver_.Start()))
            return;
        service_.emplace(path_, DriverServiceLimits{.ConnectionsPerProgram = held,
                                                    .HolderLookEveryMs = 0,
                                                    .HolderLookBudgetMs = 60000,
                                                    .RetryWindowMs = 0,
                                                    .RefusalsPerSecond = 0});
        service_->LookForHoldersOnlyUnder(::getpid());
        service_->OnHolderLook(std::move(onLook));
        std::string error;
        if (!service_->Start(error))
            return;
        for (size_t i = 0; i < held; ++i) {
            MessageSocket socket(ConnectTo(path_));
            socket.SetTimeouts(10000);
            ReceivedFrame welcome;
            if (!socket.Send(EncodeFrame(HelloMessage{})) || socket.Receive(welcome, 10000) != ReceiveResult::Frame ||
                !welcome.Fd)
                return;
            socket.Replace(std::move(welcome.Fd));
            held_.push_back(std::move(socket));
        }
        ready_ = true;
    }
    ~LookingService()
    {
        service_.reset();
        std::filesystem::remove_all(folder_);
    }
    bool Ready() const { return ready_; }
    DriverService& Get() { return *service_; }
    // A further connection of the program at its share: turned away, which
    // starts a look.
    bool TurnedAway()
    {
        MessageSocket socket(ConnectTo(path_));
        socket.SetTimeouts(10000);
        socket.Send(EncodeFrame(HelloMessage{}));
        ReceivedFrame frame;
        return socket.Receive(frame, 10000) == ReceiveResult::Frame && frame.Header.Kind == MessageKind::Reply;
    }

private:
    std::filesystem::path folder_;
    std::string path_;
    InProcessDriver driver_;
    std::optional<DriverService> service_;
    std::vector<MessageSocket> held_;
    bool ready_ = false;
};

using Clock = std::chrono::steady_clock;

double lookWithNoneMs = 0;

// One look's time, from its start to its findings.
void LookTime(benchmark::State& state)
{
    if (::geteuid() != 0)
        return state.SkipWithError("needs root to hold sockets as another user");
    const size_t sockets = static_cast<size_t>(state.range(0));
    if (!OtherUser().HoldOtherUsersSockets(sockets))
        return state.SkipWithError("the other user's sockets could not be made");
    std::atomic<int64_t> began{0};
    LookingService service(HeldConnections, [&] { began = Clock::now().time_since_epoch().count(); });
    if (!service.Ready())
        return state.SkipWithError("the service did not start");
    std::vector<double> times;
    for (auto _ : state) {
        const uint64_t looks = service.Get().HolderLooks();
        if (!service.TurnedAway())
            return state.SkipWithError("the program was not turned away");
        while (service.Get().HolderLooks() == looks)
            std::this_thread::yield();
        const auto end = Clock::now();
        const double ms = std::chrono::duration<double, std::milli>(end - Clock::time_point(Clock::duration(began))).count();
        state.SetIterationTime(ms / 1000);
        times.push_back(ms);
    }
    std::ranges::sort(times);
    const double median = times[times.size() / 2];
    state.counters["look_ms"] = median;
    state.counters["look_max_ms"] = times.back();
    state.counters["other_users_sockets"] = static_cast<double>(OtherUser().Held());
    state.counters["look_turns"] = static_cast<double>(service.Get().HolderLookTurns());
    if (sockets == 0)
        lookWithNoneMs = median;
    else if (lookWithNoneMs > 0)
        state.counters["x_none"] = median / lookWithNoneMs;
}
BENCHMARK(LookTime)
    ->ArgName("other_users_sockets")
    ->Arg(0)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double stopWithNoneMs = 0;

// A stop 20 ms into a look that reads 200,000 descriptors of this user's
// (the look covers this benchmark's processes), the program holding one
// connection; with no other user's sockets and no look under way as the
// first case.
void StopDuringALook(benchmark::State& state)
{
    if (::geteuid() != 0)
        return state.SkipWithError("needs root to hold sockets as another user");
    const bool looking = state.range(0) >= 0;
    const size_t sockets = static_cast<size_t>(std::max<int64_t>(0, state.range(0)));
    if (!OtherUser().HoldOtherUsersSockets(sockets))
        return state.SkipWithError("the other user's sockets could not be made");
    IdleHolders own;
    if (!own.HoldOwnDescriptors(200, 1000))
        return state.SkipWithError("this user's idle processes could not be made");
    std::vector<double> times;
    size_t endedFirst = 0;
    for (auto _ : state) {
        std::atomic<bool> begun{false};
        auto service = std::make_unique<LookingService>(1, [&] { begun = true; });
        if (!service->Ready())
            return state.SkipWithError("the service did not start");
        if (looking) {
            if (!service->TurnedAway())
                return state.SkipWithError("the program was not turned away");
            while (!begun)
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const auto start = Clock::now();
        service->Get().Stop();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.SetIterationTime(ms / 1000);
        times.push_back(ms);
        endedFirst += looking && service->Get().HolderLooks() != 0 ? 1 : 0;
        service.reset();
    }
    std::ranges::sort(times);
    state.counters["stop_ms"] = times[times.size() / 2];
    state.counters["stop_max_ms"] = times.back();
    state.counters["other_users_sockets"] = static_cast<double>(OtherUser().Held());
    // Looks that ended before the stop came: those stops measured no look.
    state.counters["look_ended_first"] = static_cast<double>(endedFirst);
    if (!looking)
        stopWithNoneMs = times[times.size() / 2];
    else if (stopWithNoneMs > 0)
        state.counters["x_no_look"] = times[times.size() / 2] / stopWithNoneMs;
}
BENCHMARK(StopDuringALook)
    ->ArgName("other_users_sockets")
    ->Arg(-1) // no look under way
    ->Arg(0)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

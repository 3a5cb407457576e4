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
// And the look over every process on the machine, taken in turns of the
// service's budget, beside 0, 3,000 and 30,000 processes of another user
// and 60,000 descriptors of the user's own (1,000 processes of 60): run by
// zq5100-look-turns as a user of its own, so that every other process on
// the machine is another user's; each turn's time, the look's, and the time
// from a refusal to the service's first whole look.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <grp.h>
#include <map>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// Processes of nobody's, as many as asked: each a task that shares this
// process's memory (thousands cost a few pages each) on a small stack of its
// own, and waits until it is killed or this process ends.
class OtherUsersProcesses {
public:
    ~OtherUsersProcesses() { Release(); }
    bool Make(size_t count)
    {
        Release();
        if (count == 0)
            return true;
        stacks_ = ::mmap(nullptr, count * StackBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (stacks_ == MAP_FAILED) {
            stacks_ = nullptr;
            return false;
        }
        stackCount_ = count;
        parent_ = ::getpid();
        for (size_t i = 0; i < count; ++i) {
            char* top = static_cast<char*>(stacks_) + (i + 1) * StackBytes;
            const pid_t task = ::clone(Idle, top, CLONE_VM | SIGCHLD, this);
            if (task < 0)
                return false;
            tasks_.push_back(task);
        }
        return true;
    }
    void Release()
    {
        for (const pid_t task : tasks_)
            ::kill(task, SIGKILL);
        for (const pid_t task : tasks_)
            ::waitpid(task, nullptr, 0);
        tasks_.clear();
        if (stacks_ != nullptr)
            ::munmap(stacks_, stackCount_ * StackBytes);
        stacks_ = nullptr;
    }

private:
    static constexpr size_t StackBytes = 16 * 1024;
    // Raw calls only: the task shares this process's memory and its thread's state.
    static int Idle(void* self)
    {
        ::syscall(SYS_setresgid, Nobody, Nobody, Nobody);
        ::syscall(SYS_setresuid, Nobody, Nobody, Nobody);
        ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        if (::syscall(SYS_getppid) != static_cast<OtherUsersProcesses*>(self)->parent_)
            ::syscall(SYS_exit, 0);
        for (;;)
            ::syscall(SYS_pause);
    }

    std::vector<pid_t> tasks_;
    void* stacks_ = nullptr;
    size_t stackCount_ = 0;
    pid_t parent_ = 0;
};

// A user no process runs as.
uid_t UserOfItsOwn()
{
    for (uid_t candidate = 200000 + static_cast<uid_t>(::getpid()) % 100000;; ++candidate) {
        bool used = false;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            struct stat status{};
            if (::stat(entry.path().c_str(), &status) == 0 && status.st_uid == candidate) {
                used = true;
                break;
            }
        }
        if (!used)
            return candidate;
    }
}

size_t ProcessesOnTheMachine()
{
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error))
        count += std::isdigit(static_cast<unsigned char>(entry.path().filename().string()[0])) ? 1 : 0;
    return count;
}

// zq5100-look-turns as `user`, with `processes` of its own holding
// `descriptors` each; what it told, by name (nothing when it told nothing
// within ten minutes).
std::map<std::string, double> LookTurnsAs(uid_t user, long processes, long descriptors)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zq-bench-turns-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::map<std::string, double> told;
    int out[2];
    if (::chown(folder.c_str(), user, user) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        return told;
    const std::string processesText = std::to_string(processes);
    const std::string descriptorsText = std::to_string(descriptors);
    char* const argv[] = {const_cast<char*>(ZQ_LOOK_TURNS), const_cast<char*>(folder.c_str()),
                          const_cast<char*>(processesText.c_str()), const_cast<char*>(descriptorsText.c_str()),
                          nullptr};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0)
            ::_exit(127);
        ::execv(ZQ_LOOK_TURNS, argv);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char chunk[512];
    pollfd readable{out[0], POLLIN, 0};
    for (ssize_t got = 1; got > 0 && ::poll(&readable, 1, 600000) > 0;)
        if ((got = ::read(out[0], chunk, sizeof chunk)) > 0)
            line.append(chunk, static_cast<size_t>(got));
    ::close(out[0]);
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    std::filesystem::remove_all(folder);
    std::istringstream pairs(line);
    for (std::string pair; pairs >> pair;)
        if (const size_t equals = pair.find('='); equals != std::string::npos)
            told[pair.substr(0, equals)] = std::strtod(pair.c_str() + equals + 1, nullptr);
    return told;
}

// The look over every process on the machine, in turns of the service's
// budget, beside `others` processes of another user and `processes` of the
// look's own user holding `descriptors` each: each turn's time (the longest),
// the turns and the time of a first look and of a second, and the time from
// a refusal to the service's first whole look, its turns the service's bound
// apart.
void LookInTurns(benchmark::State& state)
{
    if (::geteuid() != 0)
        return state.SkipWithError("needs root to run processes as other users");
    const auto others = static_cast<size_t>(state.range(0));
    std::ifstream pidMax("/proc/sys/kernel/pid_max");
    size_t most = 0;
    pidMax >> most;
    if (ProcessesOnTheMachine() + others + static_cast<size_t>(state.range(1)) + 4096 > most)
        return state.SkipWithError("the machine's pid_max leaves no room for these processes");
    OtherUsersProcesses otherUser;
    if (!otherUser.Make(others))
        return state.SkipWithError("the other user's processes could not be made");
    const uid_t user = UserOfItsOwn();
    for (auto _ : state) {
        const std::map<std::string, double> told = LookTurnsAs(user, static_cast<long>(state.range(1)),
                                                               static_cast<long>(state.range(2)));
        if (!told.contains("service_first_look_ms") || told.at("whole") != 1 || told.at("again_whole") != 1)
            return state.SkipWithError("the look did not tell its turns, or missed a connection");
        state.SetIterationTime(told.at("service_first_look_ms") / 1000);
        for (const auto& [name, value] : told)
            state.counters[name] = value;
    }
    state.counters["machine_processes"] = static_cast<double>(ProcessesOnTheMachine());
}
BENCHMARK(LookInTurns)
    ->ArgNames({"others", "own_processes", "descriptors_each"})
    ->Args({0, 0, 0})
    ->Args({3000, 0, 0})
    ->Args({30000, 0, 0})
    ->Args({0, 1000, 60})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

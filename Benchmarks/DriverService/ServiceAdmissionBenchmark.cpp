// The driver service's admission under a program that retries in a loop.
// With 2,000 idle processes of 500 descriptors each on the machine (children
// of this benchmark), one program (a process group of four processes of its
// own) takes its whole share and then connects again and again, each time
// reading its refusal, closing and trying again. Measured against the same
// service unflooded in the same run:
// - another program's request round trip (a property read through a handle
//   of its own): the median, and its ratio to the unflooded median;
// - the service's CPU over three seconds with nobody asking anything, as a
//   share of one core (the whole process, and its accepting and looking
//   threads alone);
// - the service's CPU while one program's 200 threads retry at its share,
//   and while 100 programs of one thread each retry at a full service;
// - what one refusal costs: a program at its share connects, hears the
//   refusal and closes, told at once (no delay for a retry);
// - how long a stop takes while a look at who holds the connections is
//   reading the machine's descriptors.
// The service and its driver run in this process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "Device/Streaming/ControlTool/DeviceControlCalls.h"
#include "Device/Streaming/ControlTool/InProcessDriver.h"
#include "Device/Streaming/Driver/ControlFilter.h"
#include "Device/Streaming/Driver/DeviceContext.h"
#include "Device/Streaming/Service/DriverService.h"
#include "Platform/DriverService/Client/ServiceClient.h"
#include "Platform/DriverService/Protocol/ServiceSocket.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"

using namespace Platform::DriverService;

namespace {

constexpr int IdleProcesses = 2000;
constexpr int DescriptorsEach = 500;
constexpr int FloodProcesses = 4;

double CpuSeconds(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The CPU time of the service's accepting thread and of its look's thread,
// where what a refusal and a look cost is spent (the simulated device's
// threads and the connections' are not counted).
double AdmissionCpuSeconds(bool accepting = true, bool looking = true)
{
    double total = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (!(accepting && name == "driverd-accept") && !(looking && name == "driverd-holders"))
            continue;
        const int thread = std::stoi(task.path().filename().string());
        // The thread's own CPU clock, as the kernel numbers per-thread clocks.
        const auto clock = static_cast<clockid_t>((~static_cast<unsigned>(thread) << 3) | 6u);
        timespec used{};
        if (::clock_gettime(clock, &used) == 0)
            total += static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
    }
    return total;
}

// Children that hold descriptors and wait, blocked, until the benchmark ends
// (they also end with it). Made before any service listens, so that they
// hold none of its sockets.
class IdleProcessesOnTheMachine {
public:
    IdleProcessesOnTheMachine()
    {
        int hold[2];
        if (::pipe(hold) != 0)
            return;
        const pid_t benchmark = ::getpid();
        for (int i = 0; i < IdleProcesses; ++i) {
            const pid_t child = ::fork();
            if (child < 0)
                break;
            if (child == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != benchmark)
                    ::_exit(0);
                ::close(hold[1]);
                for (int d = 0; d < DescriptorsEach; ++d)
                    ::fcntl(hold[0], F_DUPFD_CLOEXEC, 0);
                char byte;
                [[maybe_unused]] const ssize_t read = ::read(hold[0], &byte, 1);
                ::_exit(0);
            }
            children_.push_back(child);
        }
        ::close(hold[0]);
        release_ = hold[1];
    }
    ~IdleProcessesOnTheMachine()
    {
        ::close(release_);
        for (const pid_t child : children_)
            ::waitpid(child, nullptr, 0);
    }
    size_t Count() const { return children_.size(); }

private:
    std::vector<pid_t> children_;
    int release_ = -1;
};

IdleProcessesOnTheMachine& Machine()
{
    static IdleProcessesOnTheMachine machine;
    return machine;
}

class Service {
public:
    explicit Service(DriverServiceLimits limits = {})
    {
        Machine();
        folder_ = std::filesystem::temp_directory_path() / ("zq-bench-admission-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        path_ = (folder_ / "driver.sock").string();
        ::setenv("ZQ5100_DRIVER_SOCKET", path_.c_str(), 1);
        if (!NT_SUCCESS(driver_.Start()))
            return;
        service_.emplace(path_, limits);
        std::string error;
        ready_ = service_->Start(error);
    }
    ~Service()
    {
        StopFlood();
        service_.reset();
        std::filesystem::remove_all(folder_);
    }
    bool Ready() const { return ready_; }
    const std::string& Path() const { return path_; }
    DriverService& Get() { return *service_; }

    // One program (a process group of its own) takes `share` connections and
    // then connects in a loop, each time reading its refusal and closing.
    // Only calls that are safe in a child of a threaded process.
    bool StartFlood(size_t share)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        const std::vector<uint8_t> hello = EncodeFrame(HelloMessage{});
        int ready[2];
        if (::pipe(ready) != 0)
            return false;
        pid_t group = 0;
        for (int p = 0; p < FloodProcesses; ++p) {
            const pid_t child = ::fork();
            if (child < 0)
                return false;
            if (child == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                ::setpgid(0, group);
                const auto connect = [&] {
                    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    char answer[64];
                    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                        ::close(fd);
                        return -1;
                    }
                    ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
                    // A connection served is welcomed, with the socket it is
                    // served over from then on; a refused one is told why.
                    iovec data{answer, sizeof answer};
                    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
                    msghdr message{};
                    message.msg_iov = &data;
                    message.msg_iovlen = 1;
                    message.msg_control = control;
                    message.msg_controllen = sizeof control;
                    pollfd told{fd, POLLIN, 0};
                    const bool welcomed = ::poll(&told, 1, 10000) > 0 && ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC) >= 5 &&
                                          answer[4] == static_cast<char>(MessageKind::Welcome) &&
                                          CMSG_FIRSTHDR(&message) != nullptr;
                    int served = -1;
                    if (welcomed)
                        std::memcpy(&served, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof served);
                    ::close(fd);
                    return served;
                };
                if (p == 0)
                    for (size_t i = 0; i < share; ++i)
                        connect();
                [[maybe_unused]] const ssize_t told = ::write(ready[1], "r", 1);
                for (;;) {
                    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    char answer[64];
                    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                        ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
                        [[maybe_unused]] const ssize_t got = ::recv(fd, answer, sizeof answer, 0);
                    }
                    ::close(fd);
                }
            }
            if (group == 0)
                group = child;
            ::setpgid(child, group);
            flood_.push_back(child);
            char byte;
            if (::read(ready[0], &byte, 1) != 1)
                return false;
        }
        ::close(ready[0]);
        ::close(ready[1]);
        return true;
    }
    void StopFlood()
    {
        for (const pid_t child : flood_) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        flood_.clear();
    }

private:
    std::filesystem::path folder_;
    std::string path_;
    InProcessDriver driver_;
    std::optional<DriverService> service_;
    std::vector<pid_t> flood_;
    bool ready_ = false;
};

HANDLE OpenControl()
{
    const std::vector<std::string> paths = ListServiceInterfaces(KSCATEGORY_TOPOLOGY);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    return paths.empty() ? INVALID_HANDLE_VALUE : OpenServiceFile(paths.front(), false, &status);
}

bool GetRate(HANDLE handle)
{
    KSPROPERTY property{KSPROPSETID_DriverControl, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_GET};
    ULONG rate = 0;
    DWORD returned = 0;
    DeviceIoControl(handle, IOCTL_KS_PROPERTY, &property, sizeof property, &rate, sizeof rate, &returned, nullptr);
    benchmark::DoNotOptimize(rate);
    return rate != 0;
}

double unfloodedMedianUs = 0;

void RoundTrip(benchmark::State& state)
{
    const bool flooded = state.range(0) != 0;
    Service service;
    if (!service.Ready())
        return state.SkipWithError("the service did not start");
    HANDLE handle = OpenControl();
    if (handle == INVALID_HANDLE_VALUE)
        return state.SkipWithError("no control filter");
    if (flooded && !service.StartFlood(DriverServiceLimits{}.ConnectionsPerProgram))
        return state.SkipWithError("the flood did not start");
    std::vector<double> times;
    for (auto _ : state) {
        const auto began = std::chrono::steady_clock::now();
        if (!GetRate(handle))
            return state.SkipWithError("the request failed");
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count());
    }
    std::ranges::sort(times);
    const double median = times.empty() ? 0 : times[times.size() / 2];
    state.counters["median_us"] = median;
    state.counters["p99_us"] = times.empty() ? 0 : times[times.size() * 99 / 100];
    if (!flooded)
        unfloodedMedianUs = median;
    else if (unfloodedMedianUs > 0)
        state.counters["x_unflooded"] = median / unfloodedMedianUs;
    state.counters["turned_away"] = static_cast<double>(service.Get().TurnedAway());
    state.counters["looks_done"] = static_cast<double>(service.Get().HolderLooks());
    state.counters["look_turns"] = static_cast<double>(service.Get().HolderLookTurns());
    state.counters["idle_processes"] = static_cast<double>(Machine().Count());
    CloseHandle(handle);
}
BENCHMARK(RoundTrip)->ArgName("flooded")->Arg(0)->Arg(1)->Iterations(150000)->Unit(benchmark::kMicrosecond);

// The process's CPU over ten seconds in which this thread only waits: the
// service's threads (and the simulated device's) alone; and that of the
// accepting thread and the look's alone.
void ServiceCpu(benchmark::State& state)
{
    const bool flooded = state.range(0) != 0;
    Service service;
    if (!service.Ready())
        return state.SkipWithError("the service did not start");
    if (flooded && !service.StartFlood(DriverServiceLimits{}.ConnectionsPerProgram))
        return state.SkipWithError("the flood did not start");
    constexpr double Seconds = 10;
    for (auto _ : state) {
        const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double admission = AdmissionCpuSeconds();
        const uint64_t refused = service.Get().TurnedAway();
        std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
        state.counters["core_pct"] = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu) / Seconds * 100.0;
        state.counters["admission_core_pct"] = (AdmissionCpuSeconds() - admission) / Seconds * 100.0;
        state.counters["refusals_per_s"] = static_cast<double>(service.Get().TurnedAway() - refused) / Seconds;
    }
    state.counters["looks_done"] = static_cast<double>(service.Get().HolderLooks());
    state.counters["look_turns"] = static_cast<double>(service.Get().HolderLookTurns());
}
BENCHMARK(ServiceCpu)->ArgName("flooded")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// A program retrying in a loop (zq5100-retry-loop), started with `hold`
// connections it keeps and `threads` threads that retry (each reading its
// answer unless `reads` is false); nothing when it did not say it is ready.
class RetryingProgram {
public:
    RetryingProgram(const std::string& path, size_t hold, int threads, bool reads = true)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        const std::string holdText = std::to_string(hold);
        const std::string threadsText = std::to_string(threads);
        char unread[] = "unread";
        char* const argv[] = {const_cast<char*>(ZQ_RETRY_LOOP), const_cast<char*>(path.c_str()),
                              const_cast<char*>(holdText.c_str()), const_cast<char*>(threadsText.c_str()),
                              reads ? nullptr : unread, nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (::posix_spawn(&pid_, ZQ_RETRY_LOOP, &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        char line[64] = {};
        pollfd ready{out[0], POLLIN, 0};
        ready_ = pid_ > 0 && ::poll(&ready, 1, 60000) > 0 && ::read(out[0], line, sizeof line - 1) > 0 &&
                 std::strtoul(line + 6, nullptr, 10) == hold;
        ::close(out[0]);
    }
    ~RetryingProgram()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    RetryingProgram(const RetryingProgram&) = delete;
    RetryingProgram& operator=(const RetryingProgram&) = delete;
    bool Ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The service's CPU over ten seconds while programs retry in a loop, against
// the same service with the same connections held and nobody retrying:
// - one program at its share whose 200 threads each retry (groups 1);
// - 100 programs of one retrying thread each at a service whose every place
//   is held (groups 100).
// Each program's refusals wait their turn behind its last, so neither keeps
// the service busy.
void RetryLoops(benchmark::State& state)
{
    const bool many = state.range(0) > 1;
    const int threads = static_cast<int>(state.range(1));
    Service service;
    if (!service.Ready())
        return state.SkipWithError("the service did not start");
    const DriverServiceLimits limits;
    std::vector<std::unique_ptr<RetryingProgram>> programs;
    const auto start = [&](size_t hold, int loops) {
        programs.push_back(std::make_unique<RetryingProgram>(service.Path(), hold, loops));
        return programs.back()->Ready();
    };
    if (!many) {
        if (!start(limits.ConnectionsPerProgram, threads))
            return state.SkipWithError("the program did not start");
    } else {
        // Programs at their share up to the places kept for new programs,
        // then new programs in those.
        const size_t ordinary = limits.Connections - limits.ReservedConnections;
        for (size_t held = 0; held < limits.Connections;) {
            const size_t take = held < ordinary ? std::min(limits.ConnectionsPerProgram, ordinary - held)
                                                : std::min(limits.NewProgramConnections, limits.Connections - held);
            if (!start(take, 0))
                return state.SkipWithError("a program holding places did not start");
            held += take;
        }
        for (int p = 0; p < state.range(0) && threads > 0; ++p)
            if (!start(0, threads))
                return state.SkipWithError("a retrying program did not start");
    }
    // The loops settle into their turns first.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    constexpr double Seconds = 10;
    for (auto _ : state) {
        const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double accepting = AdmissionCpuSeconds(true, false);
        const double looking = AdmissionCpuSeconds(false, true);
        const uint64_t refused = service.Get().TurnedAway();
        std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
        state.counters["core_pct"] = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu) / Seconds * 100.0;
        state.counters["accept_core_pct"] = (AdmissionCpuSeconds(true, false) - accepting) / Seconds * 100.0;
        state.counters["look_core_pct"] = (AdmissionCpuSeconds(false, true) - looking) / Seconds * 100.0;
        state.counters["refusals_per_s"] = static_cast<double>(service.Get().TurnedAway() - refused) / Seconds;
    }
    state.counters["connections"] = static_cast<double>(service.Get().ConnectionCount());
    state.counters["look_turns"] = static_cast<double>(service.Get().HolderLookTurns());
}
BENCHMARK(RetryLoops)
    ->ArgNames({"groups", "threads"})
    ->Args({1, 0})
    ->Args({1, 200})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A program at its share whose threads connect, say hello and close without
// reading their answer, again and again (1 and 4 threads), against the same
// service with nobody retrying, over ten seconds, with the service's pace of
// connections turned away and without it (pace 0): the service's CPU as a
// share of one core (the process's, without this thread's), and a newcomer's
// first try every 250 ms (this process, a program of its own: connected,
// welcomed, closed), its median and slowest.
void LoopsThatNeverRead(benchmark::State& state)
{
    const int threads = static_cast<int>(state.range(0));
    Service service({.TurnedAwayPerSecond = static_cast<int>(state.range(1))});
    if (!service.Ready())
        return state.SkipWithError("the service did not start");
    std::optional<RetryingProgram> program;
    if (threads > 0 &&
        !program.emplace(service.Path(), DriverServiceLimits{}.ConnectionsPerProgram, threads, false).Ready())
        return state.SkipWithError("the program did not start");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    constexpr double Seconds = 10;
    constexpr auto Every = std::chrono::milliseconds(250);
    const std::vector<uint8_t> hello = EncodeFrame(HelloMessage{});
    for (auto _ : state) {
        const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double accepting = AdmissionCpuSeconds(true, false);
        const uint64_t refused = service.Get().TurnedAway();
        const auto began = std::chrono::steady_clock::now();
        std::vector<double> tries;
        for (auto next = began; next < began + std::chrono::duration<double>(Seconds); next += Every) {
            std::this_thread::sleep_until(next);
            const auto start = std::chrono::steady_clock::now();
            MessageSocket socket(ConnectTo(service.Path(), 10000));
            socket.SetTimeouts(10000);
            ReceivedFrame welcome;
            if (!socket.Send(hello) || socket.Receive(welcome, 10000) != ReceiveResult::Frame ||
                welcome.Header.Kind != MessageKind::Welcome)
                return state.SkipWithError("the newcomer was not welcomed");
            const auto took = std::chrono::steady_clock::now() - start;
            tries.push_back(std::chrono::duration<double, std::milli>(took).count());
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        state.counters["core_pct"] =
            (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu) / elapsed * 100.0;
        state.counters["accept_core_pct"] = (AdmissionCpuSeconds(true, false) - accepting) / elapsed * 100.0;
        state.counters["refused_per_s"] = static_cast<double>(service.Get().TurnedAway() - refused) / elapsed;
        std::ranges::sort(tries);
        state.counters["newcomer_ms"] = tries[tries.size() / 2];
        state.counters["newcomer_max_ms"] = tries.back();
    }
}
BENCHMARK(LoopsThatNeverRead)
    ->ArgNames({"threads", "pace"})
    ->Args({0, DriverServiceLimits{}.TurnedAwayPerSecond})
    ->Args({1, 0})
    ->Args({1, DriverServiceLimits{}.TurnedAwayPerSecond})
    ->Args({4, 0})
    ->Args({4, DriverServiceLimits{}.TurnedAwayPerSecond})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A program at its share (this one, with a share of one) connects, hears its
// refusal and closes; against the same program's request on the connection
// it holds. Told at once: no delay for a retry. The service's CPU for each
// refusal is counted too.
void Refusal(benchmark::State& state)
{
    const bool refused = state.range(0) != 0;
    Service service({.ConnectionsPerProgram = 1, .RetryWindowMs = 0, .RefusalsPerSecond = 0, .TurnedAwayPerSecond = 0});
    if (!service.Ready())
        return state.SkipWithError("the service did not start");
    MessageSocket held(ConnectTo(service.Path()));
    held.SetTimeouts(10000);
    held.Send(EncodeFrame(HelloMessage{}));
    if (ReceivedFrame welcome; held.Receive(welcome, 10000) != ReceiveResult::Frame || !welcome.Fd)
        return state.SkipWithError("no welcome");
    else
        held.Replace(std::move(welcome.Fd));
    const std::vector<uint8_t> hello = EncodeFrame(HelloMessage{});
    const std::vector<uint8_t> ask = EncodeFrame(StatisticsMessage{});
    const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double admission = AdmissionCpuSeconds();
    const double accepting = AdmissionCpuSeconds(true, false);
    for (auto _ : state) {
        ReceivedFrame frame;
        if (refused) {
            MessageSocket socket(ConnectTo(service.Path()));
            socket.Send(hello);
            if (socket.Receive(frame, 10000) != ReceiveResult::Frame || frame.Header.Kind != MessageKind::Reply)
                return state.SkipWithError("no refusal");
        } else if (!held.Send(ask) || held.Receive(frame, 10000) != ReceiveResult::Frame) {
            return state.SkipWithError("no answer");
        }
    }
    const double others = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu;
    state.counters["service_cpu_us"] = others * 1e6 / static_cast<double>(state.iterations());
    state.counters["admission_cpu_us"] =
        (AdmissionCpuSeconds() - admission) * 1e6 / static_cast<double>(state.iterations());
    // The refusal itself, without the looks it asked for.
    state.counters["accept_cpu_us"] =
        (AdmissionCpuSeconds(true, false) - accepting) * 1e6 / static_cast<double>(state.iterations());
    state.counters["turned_away"] = static_cast<double>(service.Get().TurnedAway());
}
BENCHMARK(Refusal)->ArgName("refused")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A stop while a look reads the descriptors of every process of this user
// (the idle ones among them), against a stop with no look under way.
void StopDuringALook(benchmark::State& state)
{
    const bool looking = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto service = std::make_unique<Service>(DriverServiceLimits{.ConnectionsPerProgram = 1, .HolderLookBudgetMs = 60000});
        if (!service->Ready())
            return state.SkipWithError("the service did not start");
        MessageSocket held(ConnectTo(service->Path()));
        held.Send(EncodeFrame(HelloMessage{}));
        if (looking) {
            MessageSocket refused(ConnectTo(service->Path()));
            refused.Send(EncodeFrame(HelloMessage{}));
            ReceivedFrame frame;
            refused.Receive(frame, 10000);
            // Well into the look.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        state.ResumeTiming();
        service->Get().Stop();
        state.PauseTiming();
        if (looking && service->Get().HolderLooks() != 0)
            state.counters["look_ended_first"] = 1;
        service.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(StopDuringALook)->ArgName("looking")->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace



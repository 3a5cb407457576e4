// Several programs against one running zq5100-driverd: what one changes the
// others see, a program killed mid-use leaves the service as it was, and
// programs that misbehave, or a service that is frozen or out of descriptors
// or threads, never leave another program waiting for ever.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <future>
#include <memory>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Device/Streaming/Driver/ControlFilter.h"
#include "Device/Streaming/Service/DriverService.h"
#include "Device/Streaming/Service/ProgramObjects.h"
#include "Device/Streaming/Service/ServiceConnection.h"
#include "Platform/DriverService/Client/ServiceClient.h"
#include "Platform/DriverService/Protocol/ServiceSocket.h"
#include "Platform/Testing/ThreadLimit.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"
#include "Platform/Win32/Events/UserEvents.h"

extern char** environ;

namespace {

constexpr uid_t Nobody = 65534;

using Platform::Testing::UserOfItsOwn;

// A child program with its standard output on a pipe. With `stalledOutput`,
// its standard error goes there too and the pipe is full as it starts, as
// the output of a pager that was paused: what the program writes waits until
// Line is first called.
class Program {
public:
    explicit Program(std::vector<std::string> arguments, bool stalledOutput = false)
    {
        int pipeEnds[2];
        EXPECT_EQ(::pipe(pipeEnds), 0);
        if (stalledOutput) {
            // Through a description of its own: the program's stays blocking.
            const int filler = ::open(("/proc/self/fd/" + std::to_string(pipeEnds[1])).c_str(), O_WRONLY | O_NONBLOCK);
            EXPECT_GE(filler, 0);
            const std::string chunk(4096, 'f');
            for (ssize_t put; (put = ::write(filler, chunk.data(), chunk.size())) > 0;)
                skip_ += static_cast<size_t>(put);
            ::close(filler);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        if (stalledOutput)
            posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0) << arguments[0];
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeEnds[1]);
        out_ = pipeEnds[0];
    }
    // What a child program runs with besides its environment: another user
    // (the caller being root), a bound on that user's threads, a hard limit
    // on its descriptors (0: none of them), a process group of its own (a
    // program of its own to the service, as a shell starts each).
    struct Limits {
        std::optional<uid_t> User;
        rlim_t Threads = 0;
        rlim_t Descriptors = 0;
        bool OwnGroup = false;
    };
    // The program with `environment` and `limits`, its error output beside
    // its output. Everything is made before the fork: the child only takes
    // its limits and runs.
    Program(std::vector<std::string> arguments, std::vector<std::string> environment, Limits limits)
    {
        int pipeEnds[2];
        EXPECT_EQ(::pipe(pipeEnds), 0);
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        const rlimit threads{limits.Threads, limits.Threads};
        const rlimit descriptors{limits.Descriptors, limits.Descriptors};
        pid_ = ::fork();
        EXPECT_GE(pid_, 0);
        if (pid_ == 0) {
            ::dup2(pipeEnds[1], STDOUT_FILENO);
            ::dup2(pipeEnds[1], STDERR_FILENO);
            // Only its standard descriptors: what it may hold under a limit
            // does not depend on what the test holds.
            ::close_range(3, ~0u, 0);
            if ((!limits.OwnGroup || ::setpgid(0, 0) == 0) &&
                (!limits.User || (::setgid(*limits.User) == 0 && ::setuid(*limits.User) == 0)) &&
                (limits.Threads == 0 || ::setrlimit(RLIMIT_NPROC, &threads) == 0) &&
                (limits.Descriptors == 0 || ::setrlimit(RLIMIT_NOFILE, &descriptors) == 0))
                ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(pipeEnds[1]);
        out_ = pipeEnds[0];
    }
    ~Program()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    // The next line of output; empty when none came within the (generous) limit.
    std::string Line(int limitMs = 60000)
    {
        for (;;) {
            if (size_t end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            pollfd waiting{out_, POLLIN, 0};
            if (::poll(&waiting, 1, limitMs) <= 0)
                return {};
            char chunk[4096];
            const ssize_t got = ::read(out_, chunk, sizeof chunk);
            if (got <= 0)
                return {};
            const size_t skipped = std::min(skip_, static_cast<size_t>(got));
            skip_ -= skipped;
            buffer_.append(chunk + skipped, static_cast<size_t>(got) - skipped);
        }
    }
    // The next line that holds `text`, the lines before it passed over;
    // empty when none came within the limit.
    std::string LineWith(const std::string& text, int limitMs = 60000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            std::string line = Line(static_cast<int>(left.count()));
            if (line.empty() || line.find(text) != std::string::npos)
                return line;
        }
    }
    std::string Rest()
    {
        std::string all;
        for (std::string line = Line(); !line.empty() || !buffer_.empty(); line = Line())
            all += line + "\n";
        return all;
    }
    int Wait()
    {
        int status = status_;
        if (!exited_)
            ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Whether the program has ended (it is reaped then; Wait gives its status).
    bool Exited()
    {
        if (pid_ <= 0 || exited_)
            return true;
        exited_ = ::waitpid(pid_, &status_, WNOHANG) == pid_;
        return exited_;
    }
    // Whether it ends within the limit (it is killed otherwise).
    bool EndsWithin(std::chrono::milliseconds limit)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!Exited() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (Exited())
            return true;
        Kill();
        return false;
    }
    // Only while the program is there: once reaped its number is nobody's
    // (and -1 would be every process).
    void Kill() { Signal(SIGKILL); }
    void Terminate() { Signal(SIGTERM); }
    void Signal(int signal)
    {
        if (pid_ > 0 && !exited_)
            ::kill(pid_, signal);
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
    int out_ = -1;
    size_t skip_ = 0; // what filled the pipe before the program wrote
    std::string buffer_;
};

// What a process holds, from /proc.
struct ProcessUsage {
    long Threads = 0;
    // Threads less the kernel layer's system threads ("zq-" names: the timer,
    // the DPC threads, the work thread), which start once, on first use.
    long OwnThreads = 0;
    long RssKiB = 0;
    size_t Descriptors = 0;
    // Processor time the own threads used so far, in clock ticks (the system
    // threads run the simulated device, whose share of a busy machine comes
    // in bursts).
    long long OwnCpuTicks = 0;
};

// User and system time from a /proc stat file, in clock ticks.
// A file under /proc read whole, or empty when it cannot be: the thread or
// process it describes may end between listing it and reading it (a stream
// would throw on the failed read).
std::string ProcFile(const std::filesystem::path& file)
{
    std::string text;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(got));
    ::close(fd);
    return text;
}

long long CpuTicks(const std::filesystem::path& statFile)
{
    const std::string all = ProcFile(statFile);
    const size_t close = all.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    std::istringstream fields(all.substr(close + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::stoll(field);
    return ticks;
}

ProcessUsage Usage(pid_t pid)
{
    ProcessUsage usage;
    const std::string folder = "/proc/" + std::to_string(pid);
    std::istringstream status(ProcFile(folder + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:"))
            usage.Threads = std::stol(line.substr(8));
        else if (line.starts_with("VmRSS:"))
            usage.RssKiB = std::stol(line.substr(6));
    }
    std::error_code ignored;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder + "/fd", ignored))
        ++usage.Descriptors;
    for (const auto& task : std::filesystem::directory_iterator(folder + "/task", ignored)) {
        const std::string name = ProcFile(task.path() / "comm");
        if (name.empty())
            continue; // ended since it was listed
        if (!name.starts_with("zq-")) {
            ++usage.OwnThreads;
            usage.OwnCpuTicks += CpuTicks(task.path() / "stat");
        }
    }
    return usage;
}

// A raw connection that has said hello and read the answer, as a program of
// the service opens one: a welcomed one goes on over the socket that came
// with the welcome; one turned away keeps its refusal.
struct RawConnection {
    explicit RawConnection(const std::string& path) : Socket(Platform::DriverService::ConnectTo(path, 5000))
    {
        using namespace Platform::DriverService;
        Socket.SetTimeouts(5000);
        // A connection turned away may fail the send; its refusal waits all the same.
        Socket.Send(EncodeFrame(HelloMessage{}));
        ReceivedFrame frame;
        if (Socket.Receive(frame, 5000) != ReceiveResult::Frame)
            return;
        Answer = DecodeServiceMessage(frame.Header.Kind, frame.Payload);
        if (Answer && std::holds_alternative<WelcomeMessage>(*Answer) && frame.Fd)
            Socket.Replace(std::move(frame.Fd));
    }
    Platform::DriverService::MessageSocket Socket;
    std::optional<Platform::DriverService::ServiceMessage> Answer; // to the hello
};

// Why the service said it turned a connection away (the value of its refusal).
Platform::DriverService::TurnedAwayFor WhyTurnedAway(const RawConnection& connection)
{
    using namespace Platform::DriverService;
    const auto* reply = connection.Answer ? std::get_if<ReplyMessage>(&*connection.Answer) : nullptr;
    return reply != nullptr ? static_cast<TurnedAwayFor>(reply->Value) : TurnedAwayFor::Bounds;
}

// The service's answer to a statistics request on `connection`: its
// statistics, its refusal's status, or nothing within 5 s.
enum class Answered { Statistics, TurnedAway, Nothing };
Answered AskStatistics(RawConnection& connection)
{
    using namespace Platform::DriverService;
    std::optional<ServiceMessage> message = connection.Answer;
    if (message && std::holds_alternative<WelcomeMessage>(*message)) {
        ReceivedFrame frame;
        if (!connection.Socket.Send(EncodeFrame(StatisticsMessage{})) ||
            connection.Socket.Receive(frame, 5000) != ReceiveResult::Frame)
            return Answered::Nothing;
        message = DecodeServiceMessage(frame.Header.Kind, frame.Payload);
    }
    if (message && std::holds_alternative<StatisticsReplyMessage>(*message))
        return Answered::Statistics;
    if (message && std::holds_alternative<ReplyMessage>(*message) &&
        std::get<ReplyMessage>(*message).Status == STATUS_INSUFFICIENT_RESOURCES)
        return Answered::TurnedAway;
    return Answered::Nothing;
}

// The control filter opened through the service by this program.
HANDLE OpenServiceControl()
{
    using namespace Platform::DriverService;
    for (const std::string& path : ListServiceInterfaces(KSCATEGORY_TOPOLOGY))
        if (path.find("8D61740A") != std::string::npos) {
            NTSTATUS status;
            return OpenServiceFile(path, false, &status);
        }
    return INVALID_HANDLE_VALUE;
}

class DriverServiceProcesses : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() / ("zq-driverd-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        socket_ = (folder_ / "driver.sock").string();
        ::setenv("ZQ5100_DRIVER_SOCKET", socket_.c_str(), 1);
        ::setenv("ZQ5100_DRIVER_TRANSPORT", "service", 1);
        // The programs' own registry (the ASIO driver's entries): a file of the test's.
        ::setenv("ZQ5100_REGISTRY", (folder_ / "registry").c_str(), 1);
        StartService();
    }
    void StartService(std::vector<std::string> options = {})
    {
        options.insert(options.begin(), ZQ_DRIVERD);
        service_.emplace(std::move(options));
        served_ = service_->Line();
        ASSERT_EQ(served_.rfind("zq5100-driverd: serving", 0), 0u);
    }
    void TearDown() override
    {
        // The service stops in order on SIGTERM, its driver unloaded.
        service_->Terminate();
        // After what it said of the programs that came and went.
        std::string last;
        for (std::string line = service_->Line(); !line.empty(); line = service_->Line())
            last = line;
        EXPECT_EQ(last, "zq5100-driverd: stopped");
        EXPECT_EQ(service_->Wait(), 0);
        service_.reset();
        ::unsetenv("ZQ5100_DRIVER_SOCKET");
        ::unsetenv("ZQ5100_DRIVER_TRANSPORT");
        ::unsetenv("ZQ5100_REGISTRY");
        std::filesystem::remove_all(folder_);
    }
    static nlohmann::json Ask(const std::vector<std::string>& command)
    {
        std::vector<std::string> arguments{ZQ_CTL, "--json"};
        arguments.insert(arguments.end(), command.begin(), command.end());
        Program tool(arguments);
        const std::string out = tool.Rest();
        EXPECT_EQ(tool.Wait(), 0) << out;
        return nlohmann::json::parse(out, nullptr, false);
    }
    static unsigned CurrentRate() { return Ask({"rates"}).value("current", 0u); }
    // A driver service of nobody's, or of `user` (this test runs as root), at
    // a socket in a folder of that user's, its path in `path`; the user may
    // run at most `threads` threads when not 0.
    std::unique_ptr<Program> StartServiceOfNobody(std::string& path, rlim_t threads = 0, uid_t user = Nobody)
    {
        const std::filesystem::path folder = folder_ / "nobody";
        std::filesystem::create_directories(folder);
        EXPECT_EQ(::chown(folder.c_str(), user, user), 0);
        EXPECT_EQ(::chmod(folder.c_str(), 0700), 0);
        EXPECT_EQ(::chmod(folder_.c_str(), 0755), 0);
        path = (folder / "driver.sock").string();
        std::vector<std::string> environment;
        for (char** variable = environ; *variable != nullptr; ++variable)
            if (!std::string_view(*variable).starts_with("ZQ5100_REGISTRY="))
                environment.emplace_back(*variable);
        environment.push_back("ZQ5100_REGISTRY=" + (folder / "registry").string());
        auto service = std::make_unique<Program>(std::vector<std::string>{ZQ_DRIVERD, "--socket", path},
                                                 std::move(environment), Program::Limits{user, threads});
        const std::string line = service->LineWith("zq5100-driverd: serving");
        EXPECT_EQ(line.rfind("zq5100-driverd: serving", 0), 0u) << line;
        return service;
    }
    // The ASIO driver's registry entries, as an installation leaves them.
    static void InstallAsioDriver()
    {
        Program install({ZQ_QUAVIX_INSTALL, "--software-path", TESSARC_LIBRARY_DIR});
        install.Rest();
        ASSERT_EQ(install.Wait(), 0);
    }
    // Exit code of one zq5100-ctl command.
    static int Run(const std::vector<std::string>& command)
    {
        std::vector<std::string> arguments{ZQ_CTL};
        arguments.insert(arguments.end(), command.begin(), command.end());
        Program tool(arguments);
        tool.Rest();
        return tool.Wait();
    }

    // Waits, bounded by the number of answers, until the service's counts
    // settle where `before` had them (this program's own question counts as
    // one client).
    static std::optional<Platform::DriverService::StatisticsReplyMessage> Settled(
        const Platform::DriverService::StatisticsReplyMessage& before, bool pool = true)
    {
        std::optional<Platform::DriverService::StatisticsReplyMessage> after;
        for (int i = 0; i < 10000; ++i) {
            after = Platform::DriverService::QueryServiceStatistics();
            if (after && after->OpenFiles == before.OpenFiles && after->ObjectReferences == before.ObjectReferences &&
                after->Clients == before.Clients && (!pool || after->Pool == before.Pool))
                break;
        }
        return after;
    }

    // Leaves the service a few descriptors more than it holds (its limit
    // before in `original`) and connects until three programs were turned
    // away, each told at once; the connections stay in `held`.
    void RunOutOfDescriptors(rlimit& original, std::vector<RawConnection>& held)
    {
        const pid_t pid = service_->Pid();
        ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &original), 0);
        const rlimit tight{Usage(pid).Descriptors + 6, original.rlim_max};
        ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);
        size_t turnedAway = 0;
        for (int i = 0; i < 20 && turnedAway < 3; ++i) {
            held.emplace_back(socket_);
            const Answered answered = AskStatistics(held.back());
            ASSERT_NE(answered, Answered::Nothing) << "connection " << i << " was left waiting";
            turnedAway += answered == Answered::TurnedAway ? 1 : 0;
        }
        EXPECT_EQ(turnedAway, 3u);
    }

    std::filesystem::path folder_;
    std::string socket_;
    std::optional<Program> service_;
    std::string served_; // the service's first line
};

// Once started, the service says what unit it serves, at what rate and buffer
// size, how many connections it has room for, and then each program as it
// opens the device and as it leaves; a program that only asks whether a
// service runs is not announced, and gets the verdict in words.
TEST_F(DriverServiceProcesses, TheServiceSaysWhatItServesAndWhoComesAndGoes)
{
    EXPECT_TRUE(std::regex_search(served_, std::regex("^zq5100-driverd: serving \"[^\"]+\" \\([0-9]+ inputs, [0-9]+ outputs\\) "
                                                      "at (44100|48000) Hz, [0-9]+ frames per buffer, up to [0-9]+ "
                                                      "connections at once( \\(a limit of [0-9]+ file descriptors\\))?, "
                                                      "on ")))
        << served_;
    EXPECT_NE(served_.find(socket_), std::string::npos) << served_;

    Program check({ZQ_DRIVERD, "--check"});
    EXPECT_EQ(check.Line(), "zq5100-driverd: a driver service answers at " + socket_);
    EXPECT_EQ(check.Wait(), 0);
    const std::string none = (folder_ / "none.sock").string();
    Program nobody({ZQ_DRIVERD, "--check", "--socket", none});
    EXPECT_EQ(nobody.Line(), "zq5100-driverd: no driver service runs at " + none);
    EXPECT_EQ(nobody.Wait(), 1);

    Program tool({ZQ_CTL, "rates"});
    const std::string pid = std::to_string(tool.Pid());
    tool.Rest();
    EXPECT_EQ(tool.Wait(), 0);
    EXPECT_EQ(service_->Line(20000), "zq5100-driverd: zq5100-ctl (process " + pid + ") connected");
    EXPECT_EQ(service_->Line(20000), "zq5100-driverd: zq5100-ctl (process " + pid + ") left");
}

// A program started by a path longer than a file name may be is named by its
// own file name all the same, not by a folder on the way.
TEST_F(DriverServiceProcesses, AProgramStartedByALongPathIsNamedByItsFileName)
{
    const std::filesystem::path deep = folder_ / std::string(200, 'd') / std::string(200, 'e');
    std::filesystem::create_directories(deep);
    std::filesystem::create_symlink(ZQ_CTL, deep / "zq5100-ctl");
    Program tool({(deep / "zq5100-ctl").string(), "rates"});
    const std::string pid = std::to_string(tool.Pid());
    tool.Rest();
    EXPECT_EQ(tool.Wait(), 0);
    EXPECT_EQ(service_->Line(20000), "zq5100-driverd: zq5100-ctl (process " + pid + ") connected");
    EXPECT_EQ(service_->Line(20000), "zq5100-driverd: zq5100-ctl (process " + pid + ") left");
}

TEST_F(DriverServiceProcesses, ARateSetByOneProgramReachesTheOthers)
{
    Program watcher({ZQ_PROBE, "watch-rate", "60"});
    const std::string ready = watcher.Line();
    ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
    const unsigned before = std::stoul(ready.substr(6));
    const unsigned other = before == 48000 ? 44100 : 48000;

    Program tool({ZQ_CTL, "set-rate", std::to_string(other)});
    EXPECT_EQ(tool.Wait(), 0);
    // The watcher woke on the driver's change event, set through its descriptor.
    EXPECT_EQ(watcher.Line(), "changed " + std::to_string(other));
    EXPECT_EQ(watcher.Wait(), 0);
    // A third program sees the new rate.
    EXPECT_EQ(CurrentRate(), other);
}

TEST_F(DriverServiceProcesses, AProgramKilledMidUseLeavesTheServiceAsItWas)
{
    const std::optional<Platform::DriverService::StatisticsReplyMessage> before =
        Platform::DriverService::QueryServiceStatistics();
    ASSERT_TRUE(before);

    Program holder({ZQ_PROBE, "hold"});
    ASSERT_EQ(holder.Line(), "ready");
    const auto holding = Platform::DriverService::QueryServiceStatistics();
    ASSERT_TRUE(holding);
    EXPECT_EQ(holding->OpenFiles, before->OpenFiles + 2);
    EXPECT_EQ(holding->ObjectReferences, before->ObjectReferences + 2);

    holder.Kill();
    holder.Wait();
    // The service notices the closed connections on its own threads: ask
    // until the counts settle (bounded by the number of answers, not by time).
    std::optional<Platform::DriverService::StatisticsReplyMessage> after;
    for (int i = 0; i < 10000; ++i) {
        after = Platform::DriverService::QueryServiceStatistics();
        if (after && after->OpenFiles == before->OpenFiles && after->ObjectReferences == before->ObjectReferences &&
            after->Pool == before->Pool)
            break;
    }
    ASSERT_TRUE(after);
    EXPECT_EQ(after->OpenFiles, before->OpenFiles);
    EXPECT_EQ(after->ObjectReferences, before->ObjectReferences);
    EXPECT_EQ(after->Pool, before->Pool);
    // The device still serves the others.
    EXPECT_NE(CurrentRate(), 0u);
}

TEST_F(DriverServiceProcesses, TheAsioHostStreamsOnThroughAResetWhileAnotherProgramChangesTheSettings)
{
    ASSERT_NO_FATAL_FAILURE(InstallAsioDriver());
    // The host starts at the rate it is told; another program wants the other one.
    const unsigned before = 48000;
    const unsigned other = 44100;
    // Whether the host played anything since the last look (the peaks are
    // read and cleared).
    const auto played = [&] {
        const nlohmann::json peaks = Ask({"peaks"});
        bool any = false;
        if (peaks.contains("output"))
            for (const nlohmann::json& peak : peaks["output"])
                any = any || peak.get<unsigned>() != 0;
        return any;
    };
    // The host streams a given number of frames, and each step below starts
    // a program, which takes seconds on a busy machine: the host may run out
    // of frames before the change comes. Whether it came in time is measured
    // by what the host played after it; a run too short for this machine is
    // repeated at twice the length.
    std::optional<Program> host;
    unsigned frames = 0;
    unsigned otherFrames = 0;
    bool inTime = false;
    for (unsigned seconds = 6; !inTime && seconds <= 48; seconds *= 2) {
        frames = Ask({"buffer-sizes"}).value("current", 0u);
        otherFrames = frames == 256 ? 512 : 256;
        host.emplace(std::vector<std::string>{ZQ_ASIO_HOST, "--rate", std::to_string(before), "--seconds",
                                              std::to_string(seconds), "--json", "--quiet"});
        // The rate is held while a client streams: that is when the host runs
        // (bounded by the number of answers and by the host's own end).
        bool streaming = false;
        for (int i = 0; i < 600 && !streaming && !host->Exited(); ++i)
            streaming = Ask({"rates"}).value("locked", false);
        // The rate is held from the moment the host's buffers exist, but a
        // start clears what the client was told before it: wait for the signal
        // the host plays to reach the outputs, so the change below finds it
        // running.
        bool playing = false;
        for (int i = 0; i < 600 && streaming && !playing && !host->Exited(); ++i)
            playing = played();
        // Another program asks for another rate: refused while the host
        // streams, as the rate of a running client is held.
        const int setRate = playing ? Run({"set-rate", std::to_string(other)}) : -1;
        const unsigned rateAfter = playing ? CurrentRate() : 0;
        // A new buffer size reaches the host through its period requests: it
        // is told, asked for a reset, and streams again.
        const int setSize = playing ? Run({"set-buffer-size", std::to_string(otherFrames)}) : -1;
        // The host streamed on after the change when it played through two
        // looks in a row after it (each look takes far longer than a period;
        // a reset in between may leave one look silent).
        int looks = 0;
        if (playing)
            played();
        for (int i = 0; i < 600 && playing && looks < 2 && !host->Exited(); ++i)
            looks = played() ? looks + 1 : 0;
        inTime = looks == 2;
        if (!inTime) {
            host->Rest();
            host->Wait();
            continue;
        }
        EXPECT_NE(setRate, 0);
        EXPECT_EQ(rateAfter, before);
        EXPECT_EQ(setSize, 0);
    }
    ASSERT_TRUE(inTime) << "the host never streamed on after the change";

    const std::string out = host->Rest();
    EXPECT_EQ(host->Wait(), 0) << out;
    const nlohmann::json summary = nlohmann::json::parse(out, nullptr, false);
    ASSERT_FALSE(summary.is_discarded()) << out;
    // The sessions in order: those a reset ended, then the last one.
    std::vector<nlohmann::json> sessions(summary["sessionsReset"].begin(), summary["sessionsReset"].end());
    sessions.push_back(summary);
    ASSERT_GE(sessions.size(), 2u) << out;
    EXPECT_EQ(sessions.front().value("rate", 0.0), double(before)) << out;
    EXPECT_GT(sessions.front().value("switches", 0u), 0u) << out;
    // The sessions before the change run at the old size, those after it,
    // the last one among them, at the size the other program chose.
    size_t changed = 0;
    while (changed < sessions.size() && sessions[changed].value("bufferSize", 0u) == frames)
        ++changed;
    ASSERT_GT(changed, 0u) << out;
    ASSERT_LT(changed, sessions.size()) << out;
    for (size_t i = changed; i < sessions.size(); ++i)
        EXPECT_EQ(sessions[i].value("bufferSize", 0u), otherFrames) << i << "\n" << out;
    EXPECT_GT(summary.value("switches", 0u), 0u) << out;
    // Each reset has its cause. The new size is told to the session that
    // runs when it comes, with the reset request after it. On a busy machine
    // the bus can also fall behind so far that a restart of the stream fails
    // and the halves stop: the driver asks for a reset once none has come
    // for 2 s. Any other reset is one of those stalls, and a stall is also
    // the only way the new size can pass untold (it came while no half did).
    constexpr double kStalledMs = 1000;
    const auto stalled = [&](const nlohmann::json& session) {
        return session.value("quietBeforeResetMs", 0.0) >= kStalledMs;
    };
    size_t told = 0;
    for (size_t i = 0; i + 1 < sessions.size(); ++i) {
        const std::vector<int> messages = sessions[i]["hostMessages"].get<std::vector<int>>();
        const auto sizeChange = std::find(messages.begin(), messages.end(), 4 /* kAsioBufferSizeChange */);
        if (sizeChange == messages.end()) {
            EXPECT_TRUE(stalled(sessions[i])) << "a reset without a new size and without a stall in session " << i
                                              << "\n" << out;
            continue;
        }
        ++told;
        EXPECT_EQ(i + 1, changed) << "the new size was told to the last session at the old size\n" << out;
        EXPECT_NE(std::find(sizeChange, messages.end(), 3 /* kAsioResetRequest */), messages.end()) << out;
    }
    if (!stalled(sessions[changed - 1])) {
        EXPECT_EQ(told, 1u) << out;
    }
    // Once the host is done the rate is free: the other program sets it and a
    // third one sees it.
    EXPECT_EQ(Run({"set-rate", std::to_string(other)}), 0);
    const nlohmann::json rates = Ask({"rates"});
    EXPECT_EQ(rates.value("current", 0u), other);
    EXPECT_FALSE(rates.value("locked", true));
}

// The kernel-streaming client runs through the service as a user runs it,
// and passes; then ASIO hosts start on the same service as on a fresh one.
TEST_F(DriverServiceProcesses, HostsStartAfterTheKernelStreamingClient)
{
    service_->Terminate();
    ASSERT_EQ(service_->Wait(), 0);
    StartService({"--loopback"});
    ASSERT_NO_FATAL_FAILURE(InstallAsioDriver());
    // Whether what came back was whole depends on how busy the machine is;
    // that each program streamed does not.
    Program client({ZQ_KS_CLIENT, "--seconds", "1"});
    const std::string said = client.Rest();
    client.Wait();
    ASSERT_NE(said.find("Verdict:"), std::string::npos) << said;
    for (const char* channels : {"0,1", "2,3"}) {
        SCOPED_TRACE(channels);
        Program host({ZQ_ASIO_HOST, "--seconds", "1", "--inputs", channels, "--outputs", channels, "--quiet"});
        const std::string out = host.Rest();
        EXPECT_NE(host.Wait(), 1) << out;
        EXPECT_EQ(out.find("did not start"), std::string::npos) << out;
    }
}

// A program keeps its pin while further connections it attached to it
// queue reads on it (stopped, so they wait) and hang up, round after round,
// as a program's children that come and go would: each read goes with its
// connection, and the service holds no more threads and descriptors than
// the program's own two connections need, however many rounds there were.
TEST_F(DriverServiceProcesses, RequestsOfConnectionsThatHangUpGoWithThem)
{
    const pid_t pid = service_->Pid();
    // The driver's own threads come and go with its work: the baseline is
    // the most the service has at rest.
    ProcessUsage before = Usage(pid);
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const ProcessUsage now = Usage(pid);
        before.OwnThreads = std::max(before.OwnThreads, now.OwnThreads);
        before.Descriptors = std::max(before.Descriptors, now.Descriptors);
    }
    constexpr int Lanes = 50;
    constexpr int Rounds = 4;
    Program program({ZQ_PROBE, "lanes", std::to_string(Lanes), std::to_string(Rounds)});
    ASSERT_EQ(program.Line(), "ready");
    long most = 0;
    for (int round = 1; round <= Rounds; ++round) {
        ASSERT_EQ(program.Line(), "round " + std::to_string(round));
        most = std::max(most, Usage(pid).OwnThreads);
    }
    ASSERT_EQ(program.Line(), "done");
    // The service sees the hang-ups on its own threads: read until it is
    // back at the program's two connections (bounded).
    const auto settled = [&](long threads, size_t descriptors) {
        ProcessUsage now = Usage(pid);
        for (int i = 0; i < 500 && (now.OwnThreads > threads || now.Descriptors > descriptors); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            now = Usage(pid);
        }
        return now;
    };
    const ProcessUsage holding = settled(before.OwnThreads + 2, before.Descriptors + 2);
    std::printf("%d connections attached to a pin, each with a read waiting, hung up: service threads %ld -> %ld "
                "(at most %ld), descriptors %zu -> %zu\n",
                Lanes * Rounds, before.OwnThreads, holding.OwnThreads, most, before.Descriptors, holding.Descriptors);
    EXPECT_LE(holding.OwnThreads, before.OwnThreads + 2);
    EXPECT_LE(holding.Descriptors, before.Descriptors + 2);
    program.Kill();
    program.Wait();
    const ProcessUsage after = settled(before.OwnThreads, before.Descriptors);
    EXPECT_LE(after.OwnThreads, before.OwnThreads);
    EXPECT_LE(after.Descriptors, before.Descriptors);
}

// A frozen service: a program's requests fail within a bounded time with a
// clear error, and the service serves again once it runs again.
TEST_F(DriverServiceProcesses, AFrozenServiceIsReportedAsNotAnswering)
{
    using namespace Platform::DriverService;
    constexpr int LimitMs = 300;
    SetServiceAnswerLimit(LimitMs);
    HANDLE control = OpenServiceControl();
    ASSERT_NE(control, INVALID_HANDLE_VALUE);
    const auto getRate = [&] {
        KSPROPERTY property{KSPROPSETID_DriverControl, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_GET};
        uint8_t rate[4] = {};
        ULONG returned = 0;
        return ServiceFileControl(control, IOCTL_KS_PROPERTY,
                                  {reinterpret_cast<const uint8_t*>(&property), sizeof property}, rate, &returned)
            .value_or(STATUS_INVALID_HANDLE);
    };
    ASSERT_EQ(getRate(), STATUS_SUCCESS);

    service_->Signal(SIGSTOP);
    // Guarded: a client without limits would wait here for ever.
    std::future<std::pair<NTSTATUS, NTSTATUS>> frozen =
        std::async(std::launch::async, [&] { return std::pair{CheckService(), getRate()}; });
    const bool answered = frozen.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    service_->Signal(SIGCONT);
    ASSERT_TRUE(answered) << "the program waited for a frozen service";
    const auto [check, request] = frozen.get();
    EXPECT_EQ(check, STATUS_IO_TIMEOUT);
    EXPECT_STREQ(ServiceFailureText(check), "the driver service does not answer");
    EXPECT_EQ(request, STATUS_IO_TIMEOUT);

    // Running again, it answers; the handle whose connection gave up is gone
    // with it, and closing it is quick.
    SetServiceAnswerLimit(5000);
    EXPECT_EQ(CheckService(), STATUS_SUCCESS);
    EXPECT_NE(getRate(), STATUS_SUCCESS);
    CloseHandle(control);
    EXPECT_NE(CurrentRate(), 0u);
}

// Whether thread `tid` of this process sits in a poll (the waits of the
// service's client): its system call as the kernel shows it.
bool ThreadWaitsInPoll(pid_t tid)
{
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return file >> number && (number == SYS_poll || number == SYS_ppoll);
}

// A program that ends cuts its waits for a frozen service short, the waits
// under way included: one for a new connection's welcome and one for the
// answer on a connection that has it. Without the cut both would wait for
// the answer limit, here ten minutes.
TEST_F(DriverServiceProcesses, AnEndingProgramCutsItsWaitsForAFrozenServiceShort)
{
    using namespace Platform::DriverService;
    HANDLE control = OpenServiceControl();
    ASSERT_NE(control, INVALID_HANDLE_VALUE);
    const auto getRate = [&] {
        KSPROPERTY property{KSPROPSETID_DriverControl, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_GET};
        uint8_t rate[4] = {};
        ULONG returned = 0;
        return ServiceFileControl(control, IOCTL_KS_PROPERTY,
                                  {reinterpret_cast<const uint8_t*>(&property), sizeof property}, rate, &returned)
            .value_or(STATUS_INVALID_HANDLE);
    };
    ASSERT_EQ(getRate(), STATUS_SUCCESS);

    SetServiceAnswerLimit(600'000);
    service_->Signal(SIGSTOP);
    std::atomic<pid_t> waiters[2] = {0, 0};
    std::future<NTSTATUS> welcome = std::async(std::launch::async, [&] {
        waiters[0] = static_cast<pid_t>(::syscall(SYS_gettid));
        return CheckService();
    });
    std::future<NTSTATUS> answer = std::async(std::launch::async, [&] {
        waiters[1] = static_cast<pid_t>(::syscall(SYS_gettid));
        return getRate();
    });
    // Both are in their waits before the cut.
    for (int tries = 0; tries < 20000; ++tries) {
        if (waiters[0] != 0 && waiters[1] != 0 && ThreadWaitsInPoll(waiters[0]) && ThreadWaitsInPoll(waiters[1]))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const bool bothWaited = ThreadWaitsInPoll(waiters[0]) && ThreadWaitsInPoll(waiters[1]);
    CutServiceWaits(0);
    const bool ended = welcome.wait_for(std::chrono::seconds(60)) == std::future_status::ready &&
                       answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    service_->Signal(SIGCONT);
    CutServiceWaits(-1);
    SetServiceAnswerLimit(5000);
    EXPECT_TRUE(bothWaited) << "the requests did not reach their waits";
    ASSERT_TRUE(ended) << "the cut did not end the waits under way";
    EXPECT_EQ(welcome.get(), STATUS_IO_TIMEOUT);
    EXPECT_EQ(answer.get(), STATUS_IO_TIMEOUT);

    // The cut lifted, the service running again serves as before.
    EXPECT_EQ(CheckService(), STATUS_SUCCESS);
    CloseHandle(control);
}

// Out of descriptors, the service tells each new program so at once instead
// of leaving it in the queue (and spinning over it), and serves again as soon
// as descriptors are free.
TEST_F(DriverServiceProcesses, OutOfDescriptorsTheServiceTurnsProgramsAwayWithoutSpinning)
{
    const pid_t pid = service_->Pid();
    rlimit original{};
    std::vector<RawConnection> held;
    ASSERT_NO_FATAL_FAILURE(RunOutOfDescriptors(original, held));
    // A program that connects and waits: the service must not spin meanwhile
    // (its own threads: the simulated device runs on the system threads).
    RawConnection waiting(socket_);
    const long long before = Usage(pid).OwnCpuTicks;
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double elapsedTicks =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() * ::sysconf(_SC_CLK_TCK);
    EXPECT_LT(double(Usage(pid).OwnCpuTicks - before), 0.1 * elapsedTicks) << "the service spun";

    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &original, nullptr), 0);
    held.clear();
    EXPECT_EQ(Platform::DriverService::CheckService(), STATUS_SUCCESS);
    EXPECT_NE(CurrentRate(), 0u);
}

// Out of descriptors for new programs, the service still serves the ones it
// has: the descriptors their requests bring (an event the driver keeps, a
// block of memory it maps) are not taken by the programs it turns away.
TEST_F(DriverServiceProcesses, OutOfDescriptorsTheProgramsItHasStillBringTheirEvents)
{
    using namespace Platform::DriverService;
    HANDLE control = OpenServiceControl();
    ASSERT_NE(control, INVALID_HANDLE_VALUE);
    const unsigned before = CurrentRate();
    ASSERT_NE(before, 0u);

    rlimit original{};
    std::vector<RawConnection> held;
    ASSERT_NO_FATAL_FAILURE(RunOutOfDescriptors(original, held));
    // The rate's change event, enabled now: its descriptor goes to the service.
    HANDLE changed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(changed, nullptr);
    const KSEVENT which{KSPROPSETID_DriverControl, 0, KSEVENT_TYPE_ENABLE};
    uint8_t data[32] = {};
    const ULONG type = KSEVENTF_EVENT_HANDLE;
    std::memcpy(data, &type, 4);
    const auto value = reinterpret_cast<uint64_t>(changed);
    std::memcpy(data + 8, &value, 8);
    ULONG returned = 0;
    EXPECT_EQ(ServiceFileControl(control, IOCTL_KS_ENABLE_EVENT,
                                 {reinterpret_cast<const uint8_t*>(&which), sizeof which}, data, &returned),
              STATUS_SUCCESS);

    // The service's own descriptor back, another program changes the rate:
    // the event the service took while it was short of descriptors is set.
    ASSERT_EQ(::prlimit(service_->Pid(), RLIMIT_NOFILE, &original, nullptr), 0);
    held.clear();
    const unsigned other = before == 48000 ? 44100 : 48000;
    EXPECT_EQ(Run({"set-rate", std::to_string(other)}), 0);
    EXPECT_EQ(WaitForSingleObject(changed, 5000), WAIT_OBJECT_0);
    CloseHandle(changed);
    CloseHandle(control);
}

// The address space a process has mapped, from /proc.
uint64_t MappedBytes(pid_t pid)
{
    std::istringstream status(ProcFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmSize:"))
            return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// An administrator limits the running service's address space to a few
// connections' stacks above what it maps and what it keeps for the driver's
// work; one program opens connections until the service turns it away for
// want of memory, the limit named (the stacks of its connections then take
// no more than they leave the next program): the service goes on, and once
// that program's connections are gone serves the next under the same limit.
// Round after round: before, the connections' stacks (8 MiB each) took the
// room, and a work item of the driver that then found none ended the service.
TEST_F(DriverServiceProcesses, AServiceLimitedWhileItRunsTurnsAwayWhatHasNoRoomAndServesOn)
{
#if defined(ZQ_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than a limit leaves; the optimised "
                    "build runs this";
#endif
    using namespace Platform::DriverService;
    // A service of the test's whose log (its standard error) the test reads.
    const std::string path = (folder_ / "limited.sock").string();
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        environment.emplace_back(*variable);
    Program service({ZQ_DRIVERD, "--socket", path}, environment, Program::Limits{});
    ASSERT_NE(service.LineWith("zq5100-driverd: serving"), "");
    const pid_t pid = service.Pid();
    rlimit original{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, nullptr, &original), 0);
    struct Unlimited {
        pid_t pid;
        rlimit original;
        ~Unlimited() { ::prlimit(pid, RLIMIT_AS, &original, nullptr); }
    } unlimited{pid, original};
    size_t fewest = SIZE_MAX, most = 0; // connections taken under the limit in a round
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const rlimit limited{MappedBytes(pid) + KeptAddressSpace + 8 * ConnectionStackBytes, original.rlim_max};
        ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &limited, nullptr), 0);
        std::vector<RawConnection> held;
        for (Answered answered = Answered::Statistics; answered == Answered::Statistics;) {
            ASSERT_LT(held.size(), 64u) << "never turned away";
            held.emplace_back(path);
            answered = AskStatistics(held.back());
            ASSERT_NE(answered, Answered::Nothing) << "connection " << held.size() << " was left waiting";
        }
        EXPECT_EQ(WhyTurnedAway(held.back()), TurnedAwayFor::Memory);
        EXPECT_GE(held.size(), 3u) << "the connections before it had room for their stacks";
        fewest = std::min(fewest, held.size() - 1);
        most = std::max(most, held.size() - 1);
        if (round == 0) {
            // One line a second at most for each want: the first round's.
            const std::string said = service.LineWith("turned away");
            EXPECT_NE(said.find("no memory left for its connection (the service's address space is limited to " +
                                std::to_string(limited.rlim_cur >> 20) + " MiB"),
                      std::string::npos)
                << said;
        }
        held.clear();
        // The next program, once they are gone (their threads' room comes
        // back as the service reaps them: a try before that is turned away).
        bool served = false;
        for (int i = 0; i < 10000 && !served; ++i) {
            RawConnection next(path);
            served = AskStatistics(next) == Answered::Statistics;
        }
        EXPECT_TRUE(served) << "the next program was not served";
        ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &original, nullptr), 0);
        ASSERT_FALSE(service.Exited()) << "the service ended";
    }
    std::printf("[ measured ] %zu to %zu connections taken in the room of 8 stacks of %zu KiB\n", fewest, most,
                ConnectionStackBytes / 1024);
    service.Terminate();
    EXPECT_EQ(service.LineWith("stopped"), "zq5100-driverd: stopped");
    EXPECT_EQ(service.Wait(), 0);
}

// Three programs while an address-space limit, set on the service while it runs, leaves no
// room: host B streams; program P opened a control handle before the limit; program A, whose
// connections were taken while room was plenty, takes what the limit leaves with reads that
// carry the most a request may. P asks for another buffer size and rate (refused for want of
// memory, or served) and closes its handle while A holds the room. Round after round the
// service lives, and once A has gone and the limit is lifted the next program is served and
// B's stop is answered:
// before, P's close, which found no memory for its request, freed a control filter the device
// still listed, and the control event of B's stop crashed the service or deadlocked it for
// every program.
TEST_F(DriverServiceProcesses, AControlHandleClosedWhileAnotherProgramHoldsTheRoomLeavesEveryProgramServed)
{
#if defined(ZQ_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than a limit leaves; the optimised "
                    "build runs this";
#endif
    using namespace Platform::DriverService;
    const pid_t pid = service_->Pid();
    rlimit original{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, nullptr, &original), 0);
    struct Unlimited {
        pid_t pid;
        rlimit original;
        ~Unlimited() { ::prlimit(pid, RLIMIT_AS, &original, nullptr); }
    } unlimited{pid, original};
    const unsigned frames = Ask({"buffer-sizes"}).value("current", 0u);
    const unsigned rate = CurrentRate();
    const std::string otherFrames = std::to_string(frames == 256 ? 512 : 256);
    const std::string otherRate = std::to_string(rate == 48000 ? 44100 : 48000);
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        environment.emplace_back(*variable);
    // Each a program of its own to the service.
    const auto start = [&](std::vector<std::string> arguments) {
        return std::make_unique<Program>(std::move(arguments), environment, Program::Limits{.OwnGroup = true});
    };
    std::chrono::steady_clock::duration slowest{};
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::unique_ptr<Program> host = start({ZQ_PROBE, "stream"});
        ASSERT_EQ(host->Line(), "streaming");
        const std::unique_ptr<Program> closer = start({ZQ_PROBE, "close-control", otherFrames, otherRate});
        ASSERT_EQ(closer->Line(), "ready");
        std::unique_ptr<Program> crowd = start({ZQ_PROBE, "crowd", "90"});
        ASSERT_EQ(crowd->Line(), "ready");
        // Room for what the service keeps for its own and the driver's work and half a MiB more.
        const rlimit limited{MappedBytes(pid) + KeptAddressSpace + (512u << 10), original.rlim_max};
        ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &limited, nullptr), 0);
        crowd->Signal(SIGUSR1);
        const std::string queued = crowd->Line();
        ASSERT_EQ(queued.rfind("queued ", 0), 0u) << queued;
        closer->Signal(SIGUSR1);
        const std::string set = closer->Line();
        EXPECT_EQ(set.rfind("set ", 0), 0u) << set;
        EXPECT_EQ(closer->Line(), "closed");
        EXPECT_TRUE(closer->EndsWithin(std::chrono::seconds(60)));
        EXPECT_EQ(closer->Wait(), 0);
        ASSERT_FALSE(service_->Exited()) << "the service ended";

        // A goes and the limit is lifted (what A's reads took from the heap stays the service's
        // address space): the next program is served as soon as the service has let A's
        // connections go, and B's stop is answered.
        crowd->Kill();
        crowd->Wait();
        crowd.reset();
        const auto gone = std::chrono::steady_clock::now();
        bool served = false;
        for (int i = 0; i < 10000 && !served && std::chrono::steady_clock::now() - gone < std::chrono::seconds(60); ++i) {
            RawConnection next(socket_);
            served = AskStatistics(next) == Answered::Statistics;
        }
        slowest = std::max(slowest, std::chrono::steady_clock::now() - gone);
        EXPECT_TRUE(served) << "the next program was not served";
        host->Signal(SIGUSR1);
        const std::string stopped = host->Line();
        EXPECT_EQ(stopped.rfind("stopped ", 0), 0u) << "B's stop was not answered: " << stopped;
        EXPECT_TRUE(host->EndsWithin(std::chrono::seconds(60)));
        EXPECT_EQ(host->Wait(), 0);
        ASSERT_FALSE(service_->Exited()) << "the service ended";
        EXPECT_EQ(Run({"info"}), 0) << "a new program was not served";
        ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &original, nullptr), 0);
        if (HasFailure())
            break;
    }
    std::printf("[ measured ] the next program was served at most %lld ms after the program holding the room went\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
}

// An administrator limits the running service to 64 MiB more than it maps
// while a program streams; another program (a process group of its own)
// then attaches 90 connections to a pin and queues on each a read that
// carries the most data a request may, and holds them. Its reads are
// refused once they hold what they leave beyond a new program's room (the
// log names the limit), the service keeps the room of its own and the
// driver's work, a third program's small requests are served, and the
// stream goes on. Round after round, the hoarder ended and the limit put
// back between them. Before, the reads took the whole room: every other
// program was turned away, and the service ended when the driver's work
// found no memory.
TEST_F(DriverServiceProcesses, UnderALiveLimitOneProgramsWaitingRequestsLeaveTheOthersAndTheDriverTheirRoom)
{
#if defined(ZQ_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than a limit leaves; the optimised "
                    "build runs this";
#endif
    // A service of the test's whose log (its standard error) the test reads.
    const std::string path = (folder_ / "limited.sock").string();
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable)
        environment.emplace_back(*variable);
    Program service({ZQ_DRIVERD, "--socket", path}, environment, Program::Limits{});
    ASSERT_NE(service.LineWith("zq5100-driverd: serving"), "");
    const pid_t pid = service.Pid();
    rlimit original{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, nullptr, &original), 0);
    struct Unlimited {
        pid_t pid;
        rlimit original;
        std::string socket;
        ~Unlimited()
        {
            ::prlimit(pid, RLIMIT_AS, &original, nullptr);
            ::setenv("ZQ5100_DRIVER_SOCKET", socket.c_str(), 1);
        }
    } unlimited{pid, original, socket_};
    // The programs below are this service's.
    ::setenv("ZQ5100_DRIVER_SOCKET", path.c_str(), 1);
    Program streaming({ZQ_PROBE, "stream"});
    ASSERT_EQ(streaming.Line(), "streaming");
    const unsigned frames = Ask({"buffer-sizes"}).value("current", 0u);
    ASSERT_NE(frames, 0u);
    constexpr int Lanes = 90;
    std::string measured; // each round's reads held, requests refused and MiB left
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const rlimit limited{MappedBytes(pid) + (64u << 20), original.rlim_max};
        ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &limited, nullptr), 0);
        Program hoarder({ZQ_PROBE, "hoard", std::to_string(Lanes)});
        const std::string told = hoarder.Line();
        int held = -1, refused = -1, turnedAway = -1;
        ASSERT_EQ(std::sscanf(told.c_str(), "held %d refused %d turned-away %d", &held, &refused, &turnedAway), 3)
            << told;
        EXPECT_GT(held, 0) << "the program had no share";
        EXPECT_GT(refused + turnedAway, 0) << "the program's share was not bounded";
        EXPECT_EQ(held + refused + turnedAway, Lanes);
        // The service keeps what its own work and the driver's need, and the room of a new program.
        const uint64_t left = limited.rlim_cur - std::min<uint64_t>(MappedBytes(pid), limited.rlim_cur);
        EXPECT_GE(left, KeptAddressSpace + NewProgramRoom) << (left >> 10) << " KiB left";
        measured += " " + std::to_string(held) + "/" + std::to_string(refused + turnedAway) + "/" +
                    std::to_string(left >> 20);
        for (const char* command : {"info", "rates", "buffer-sizes"})
            EXPECT_EQ(Run({command}), 0) << command << ": another program was not served";
        EXPECT_EQ(Run({"set-buffer-size", std::to_string(frames)}), 0) << "the driver's work was refused";
        if (round == 0) {
            // The first refusal said (one line a second at most): a connection turned away, or a request refused.
            const std::string said = service.LineWith("no memory left for it");
            EXPECT_NE(said.find("process " + std::to_string(hoarder.Pid())), std::string::npos) << said;
            EXPECT_NE(said.find(" (the service's address space is limited to " + std::to_string(limited.rlim_cur >> 20) +
                                " MiB: "),
                      std::string::npos)
                << said;
        }
        hoarder.Kill();
        hoarder.Wait();
        ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &original, nullptr), 0);
        ASSERT_FALSE(service.Exited()) << "the service ended";
        ASSERT_FALSE(streaming.Exited()) << "the stream stopped";
    }
    std::printf("[ measured ] of %d reads each round, held/refused/MiB left:%s\n", Lanes, measured.c_str());
    streaming.Kill();
    streaming.Wait();
    service.Terminate();
    EXPECT_EQ(service.LineWith("stopped"), "zq5100-driverd: stopped");
    EXPECT_EQ(service.Wait(), 0);
}

// A header that announces the largest payload and sends none of it costs
// the service no more than the connection itself.
TEST_F(DriverServiceProcesses, AnnouncedFramesCostTheServiceNoMemory)
{
    using namespace Platform::DriverService;
    const pid_t pid = service_->Pid();
    std::vector<uint8_t> header = EncodeFrame(StatisticsMessage{});
    for (size_t i = 0; i < 4; ++i)
        header[i] = static_cast<uint8_t>(MaxPayloadLength >> (8 * i));
    // Connections alone first, so that what they cost is in the baseline.
    constexpr size_t Count = 100;
    std::vector<RawConnection> connections;
    for (size_t i = 0; i < Count; ++i)
        connections.emplace_back(socket_);
    std::optional<StatisticsReplyMessage> statistics;
    for (int i = 0; i < 10000 && !(statistics && statistics->Clients > Count); ++i)
        statistics = QueryServiceStatistics();
    ASSERT_TRUE(statistics && statistics->Clients > Count);
    const long before = Usage(pid).RssKiB;
    for (RawConnection& connection : connections)
        ASSERT_TRUE(connection.Socket.Send(header));
    // The headers are read at once; the frame limit ends the connections
    // after two seconds: look at the service's memory in between.
    long most = before;
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        most = std::max(most, Usage(pid).RssKiB);
    }
    // A payload buffer of the announced size would be 512 KiB a connection.
    EXPECT_LT(most - before, long(Count) * 64) << "KiB more for " << Count << " announced frames";
}

// A service whose output nobody reads (a paused pager, a stopped terminal)
// serves its programs and stops on SIGTERM all the same; once its output is
// read again, it says what it served meanwhile.
TEST_F(DriverServiceProcesses, AnOutputThatDoesNotReadHoldsUpNeitherProgramsNorTheStop)
{
    service_->Terminate();
    ASSERT_EQ(service_->Wait(), 0);
    // The test's own service is back for the end, however the test ends.
    struct Again {
        std::function<void()> start;
        ~Again() { start(); }
    } again{[this] { StartService(); }};
    const auto served = [] {
        for (int i = 0; i < 6000 && Platform::DriverService::CheckService() != STATUS_SUCCESS; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Platform::DriverService::CheckService() == STATUS_SUCCESS;
    };
    for (const bool readLater : {false, true}) {
        SCOPED_TRACE(readLater ? "the output is read again" : "the output is never read");
        Program stalled({ZQ_DRIVERD}, true);
        ASSERT_TRUE(served());
        Program tool({ZQ_CTL, "rates"});
        const std::string pid = std::to_string(tool.Pid());
        ASSERT_TRUE(tool.EndsWithin(std::chrono::seconds(30))) << "the program was not served";
        EXPECT_EQ(tool.Wait(), 0);
        if (readLater) {
            EXPECT_EQ(stalled.Line().rfind("zq5100-driverd: serving", 0), 0u);
            EXPECT_EQ(stalled.Line(), "zq5100-driverd: zq5100-ctl (process " + pid + ") connected");
            EXPECT_EQ(stalled.Line(), "zq5100-driverd: zq5100-ctl (process " + pid + ") left");
        }
        stalled.Terminate();
        ASSERT_TRUE(stalled.EndsWithin(std::chrono::seconds(10))) << "SIGTERM did not stop the service";
        EXPECT_EQ(stalled.Wait(), 0);
        if (readLater) {
            EXPECT_EQ(stalled.Line(), "zq5100-driverd: stopped");
        }
    }
}

// Without a runtime folder of the user's own (here one every user may write
// in), the service and its programs meet in a folder no other user could
// make first: a folder another user made at the name the shared one would
// give keeps neither the service from starting nor its programs from it.
TEST_F(DriverServiceProcesses, TheServiceAndItsProgramsMeetWhereNoOtherUserCanBeFirst)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder as another user";
    constexpr uid_t Nobody = 65534;
    service_->Terminate();
    ASSERT_EQ(service_->Wait(), 0);
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : {"ZQ5100_DRIVER_SOCKET", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "TMPDIR"})
        saved[name] = std::getenv(name) != nullptr ? std::optional<std::string>(std::getenv(name)) : std::nullopt;
    struct Again {
        std::function<void()> restore;
        ~Again() { restore(); }
    } again{[&] {
        for (const auto& [name, value] : saved)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        StartService();
    }};
    const auto folder = [&](const char* name, mode_t mode) {
        const std::filesystem::path made = folder_ / name;
        std::filesystem::create_directories(made);
        EXPECT_EQ(::chmod(made.c_str(), mode), 0);
        return made.string();
    };
    ::chmod(folder_.c_str(), 0755);
    const std::string shared = folder("shared", 01777);
    const std::string theirs = folder("shared/zq5100", 0700);
    ASSERT_EQ(::chown(theirs.c_str(), Nobody, Nobody), 0);
    const std::string temporary = folder("tmp", 01777);
    ::unsetenv("ZQ5100_DRIVER_SOCKET");
    ::setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    ::setenv("TMPDIR", temporary.c_str(), 1);

    Program service({ZQ_DRIVERD});
    const std::string served = service.Line();
    ASSERT_EQ(served.rfind("zq5100-driverd: serving", 0), 0u) << served;
    const std::string place = temporary + "/zq5100-0-";
    EXPECT_NE(served.find(" on " + place), std::string::npos) << served;
    EXPECT_TRUE(served.ends_with("/driver.sock")) << served;
    Program tool({ZQ_CTL, "rates"});
    ASSERT_TRUE(tool.EndsWithin(std::chrono::seconds(30)));
    EXPECT_EQ(tool.Wait(), 0) << "the program found the service";
    service.Terminate();
    std::string last;
    for (std::string line = service.Line(); !line.empty(); line = service.Line())
        last = line;
    EXPECT_EQ(last, "zq5100-driverd: stopped");
    EXPECT_EQ(service.Wait(), 0);
}

// At the limit of threads the service cannot start one for a new connection:
// it turns the program away, telling it and its log why, and serves on (the
// limit of threads per user binds only a user without privileges, so the
// service runs as nobody here).
TEST_F(DriverServiceProcesses, OutOfThreadsTheServiceTurnsProgramsAwayAndServesOn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a service as another user";
    // The service's user may run a few more threads than a service has once
    // it serves (this test's own service shows how many that is), with the
    // program below among them.
    // A user of the service's own, so that only its threads and the program's count.
    const uid_t user = UserOfItsOwn();
    std::string path;
    std::unique_ptr<Program> service = StartServiceOfNobody(path, rlim_t(Usage(service_->Pid()).Threads + 4), user);
    ASSERT_FALSE(HasFailure());

    // A program of the same user opens more connections than there are threads.
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        if (::setgid(user) != 0 || ::setuid(user) != 0)
            ::_exit(10);
        std::vector<RawConnection> held;
        int served = 0;
        int turnedAway = 0;
        for (int i = 0; i < 8; ++i) {
            held.emplace_back(path);
            const Answered answered = AskStatistics(held.back());
            if (answered == Answered::Nothing)
                ::_exit(11);
            if (answered == Answered::TurnedAway &&
                WhyTurnedAway(held.back()) != Platform::DriverService::TurnedAwayFor::Thread)
                ::_exit(14);
            (answered == Answered::Statistics ? served : turnedAway)++;
        }
        if (served == 0 || turnedAway == 0)
            ::_exit(12);
        // Its connections gone, the service serves again.
        held.clear();
        for (int i = 0; i < 1000; ++i) {
            RawConnection again(path);
            if (AskStatistics(again) == Answered::Statistics)
                ::_exit(0);
        }
        ::_exit(13);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the program's verdict " << WEXITSTATUS(status);
    const std::string said = service->LineWith("turned away");
    EXPECT_TRUE(std::regex_match(said, std::regex("zq5100-driverd: turned away a program \\(process " +
                                                  std::to_string(program) +
                                                  "\\): cannot start a thread: Resource temporarily unavailable")))
        << said;
    // The service is still running: it stops in order on SIGTERM.
    EXPECT_FALSE(service->Exited()) << "the service ended";
    service->Terminate();
    EXPECT_EQ(service->Wait(), 0);
}

// Every program that cannot have a thread it needs says so and ends with a
// failure, never by a signal: the service before it says it serves, the
// control tool and the ASIO host with the driver in their own process. The
// installer needs none: its registry values are written all the same.
TEST_F(DriverServiceProcesses, ProgramsShortOfThreadsSayWhatRanOutAndEnd)
{
    if (!Platform::Testing::CanLimitThreads())
        GTEST_SKIP() << "needs root to run programs as a user of their own with few threads";
    const uid_t user = UserOfItsOwn();
    const std::filesystem::path home = folder_ / "few-threads";
    std::filesystem::create_directories(home);
    ASSERT_EQ(::chown(home.c_str(), user, user), 0);
    ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
    const std::string registry = (home / "registry").string();
    // The sanitizer build's leak check at exit needs a thread of its own,
    // which these programs are not given: it is left out.
    const auto environment = [&](const char* transport) {
        std::vector<std::string> variables;
        std::string sanitizer = "ASAN_OPTIONS=detect_leaks=0";
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string_view text(*variable);
            if (text.starts_with("ASAN_OPTIONS="))
                sanitizer = std::string(text) + ":detect_leaks=0";
            else if (!text.starts_with("ZQ5100_REGISTRY=") && !text.starts_with("ZQ5100_DRIVER_TRANSPORT="))
                variables.emplace_back(text);
        }
        variables.push_back(sanitizer);
        variables.push_back("ZQ5100_REGISTRY=" + registry);
        variables.push_back(std::string("ZQ5100_DRIVER_TRANSPORT=") + transport);
        return variables;
    };
    const std::string cannot = "cannot start a thread: Resource temporarily unavailable";
    struct Case {
        std::vector<std::string> Arguments;
        const char* Transport;
        rlim_t Threads;
        int Status;
        std::string Said; // a line of the output holds it
    };
    const Case cases[] = {
        // The installer first: the host below needs its values.
        {{ZQ_QUAVIX_INSTALL, "--software-path", TESSARC_LIBRARY_DIR}, "in-process", 1, 0, "registered"},
        {{ZQ_DRIVERD, "--socket", (home / "1.sock").string()}, "in-process", 1, 1, "zq5100-driverd: " + cannot},
        {{ZQ_DRIVERD, "--socket", (home / "2.sock").string()}, "in-process", 2, 1, "zq5100-driverd: " + cannot},
        {{ZQ_DRIVERD, "--socket", (home / "4.sock").string()}, "in-process", 4, 1, "zq5100-driverd: " + cannot},
        {{ZQ_CTL, "rates"}, "in-process", 1, 1, "zq5100-ctl: the driver could not be started: " + cannot},
        {{ZQ_ASIO_HOST, "--seconds", "1"}, "in-process", 1, 1, cannot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Arguments[0] + " with room for " + std::to_string(c.Threads) + " threads");
        Program program(c.Arguments, environment(c.Transport), Program::Limits{user, c.Threads});
        ASSERT_TRUE(program.EndsWithin(std::chrono::seconds(60))) << "the program did not end";
        const std::string output = program.Rest();
        EXPECT_EQ(program.Wait(), c.Status) << output;
        EXPECT_NE(output.find(c.Said), std::string::npos) << output;
    }
    // The installer's values reached the registry file.
    std::ifstream file(registry);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"DeviceInterfaceLib\"=sz:\"Tessarc.dll\""), std::string::npos) << text;
}

// A service whose descriptors leave room for few connections says how many
// as it starts; past them it turns each program away, telling it and its log
// that no descriptor is left, and serves it again once the others let go. One
// whose descriptors leave room for none says so and does not start.
TEST_F(DriverServiceProcesses, AServiceWithFewDescriptorsSaysHowManyItServesAndTurnsTheRestAwayWithTheReason)
{
    constexpr size_t Spare = DriverServiceLimits{}.SpareDescriptors;
    const auto start = [&](rlim_t descriptors, const std::string& socket) {
        std::vector<std::string> variables;
        for (char** variable = environ; *variable != nullptr; ++variable)
            variables.emplace_back(*variable);
        return std::make_unique<Program>(std::vector<std::string>{ZQ_DRIVERD, "--socket", socket},
                                         std::move(variables), Program::Limits{std::nullopt, 0, descriptors});
    };
    // How many descriptors a service holds as it starts: what a generous
    // limit leaves for connections tells.
    constexpr rlim_t Generous = 256;
    size_t held = 0;
    {
        std::unique_ptr<Program> service = start(Generous, (folder_ / "generous.sock").string());
        const std::string served = service->LineWith("serving");
        std::smatch room;
        ASSERT_TRUE(std::regex_search(served, room,
                                      std::regex(", up to ([0-9]+) connections at once \\(a limit of 256 file "
                                                 "descriptors\\), on ")))
            << served;
        held = Generous - Spare - std::stoul(room[1]);
    }
    {
        std::unique_ptr<Program> service = start(held + Spare, (folder_ / "none.sock").string());
        ASSERT_TRUE(service->EndsWithin(std::chrono::seconds(60)));
        const std::string output = service->Rest();
        EXPECT_EQ(service->Wait(), 1) << output;
        EXPECT_NE(output.find("zq5100-driverd: no file descriptor left for a program: the limit of " +
                              std::to_string(held + Spare) + " leaves " + std::to_string(Spare) + " free, and " + std::to_string(Spare) + " are kept for the requests of the programs "
                              "served"),
                  std::string::npos)
            << output;
    }
    constexpr size_t Room = 3;
    const std::string socket = (folder_ / "few.sock").string();
    std::unique_ptr<Program> service = start(held + Spare + Room, socket);
    const std::string served = service->LineWith("serving");
    EXPECT_NE(served.find(", up to 3 connections at once (a limit of " + std::to_string(held + Spare + Room) +
                          " file descriptors), on " + socket),
              std::string::npos)
        << served;
    std::vector<RawConnection> connections;
    for (size_t i = 0; i < Room; ++i) {
        connections.emplace_back(socket);
        ASSERT_EQ(AskStatistics(connections.back()), Answered::Statistics) << "connection " << i;
    }
    RawConnection turnedAway(socket);
    ASSERT_EQ(AskStatistics(turnedAway), Answered::TurnedAway);
    EXPECT_EQ(WhyTurnedAway(turnedAway), Platform::DriverService::TurnedAwayFor::Descriptors);
    const std::string said = service->LineWith("turned away");
    EXPECT_EQ(said, "zq5100-driverd: turned away a program (process " + std::to_string(::getpid()) +
                        "): no file descriptor left for its connection (the limit is " +
                        std::to_string(held + Spare + Room) + ", and " + std::to_string(Spare) +
                        " are kept for the requests of the programs served)");
    // A program hears it in words.
    ::setenv("ZQ5100_DRIVER_SOCKET", socket.c_str(), 1);
    {
        std::vector<std::string> variables;
        for (char** variable = environ; *variable != nullptr; ++variable)
            variables.emplace_back(*variable);
        Program tool({ZQ_CTL, "rates"}, std::move(variables), Program::Limits{});
        const std::string output = tool.Rest();
        EXPECT_EQ(tool.Wait(), 1);
        EXPECT_EQ(output, "zq5100-ctl: the driver service has no file descriptor left for another connection and "
                          "turned this one away at " + socket + "\n");
    }
    EXPECT_EQ(Platform::DriverService::CheckService(), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Platform::DriverService::DescribeServiceFailure(STATUS_INSUFFICIENT_RESOURCES),
              "the driver service has no file descriptor left for another connection and turned this one away at " +
                  socket);
    // The others gone, it serves again.
    connections.clear();
    bool again = false;
    for (int i = 0; i < 1000 && !again; ++i)
        again = Platform::DriverService::CheckService() == STATUS_SUCCESS;
    EXPECT_TRUE(again);
    ::setenv("ZQ5100_DRIVER_SOCKET", socket_.c_str(), 1);
    service->Terminate();
    EXPECT_EQ(service->Wait(), 0);
}

// A program that has no descriptor left for the socket the service's welcome
// brings (the kernel drops it, MSG_CTRUNC) says that it ran out of file
// descriptors, not that no service runs.
TEST_F(DriverServiceProcesses, AProgramWithoutADescriptorForItsConnectionSaysSo)
{
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable)
        variables.emplace_back(*variable);
    // Standard input, output and error, and the socket it connects with.
    Program tool({ZQ_CTL, "rates"}, std::move(variables), Program::Limits{std::nullopt, 0, 4});
    ASSERT_TRUE(tool.EndsWithin(std::chrono::seconds(60)));
    const std::string output = tool.Rest();
    EXPECT_EQ(tool.Wait(), 1) << output;
    EXPECT_EQ(output, "zq5100-ctl: this program has no file descriptor left (Too many open files) for a connection "
                      "to the driver service at " + socket_ + "\n");
}

// A program that keeps its descriptors from its own user (made
// non-dumpable) takes its share of a service that runs as an ordinary user,
// and is turned away: the look that follows cannot read what it holds and
// says so, but sees it running, so its connections still count for it, and
// it is turned away again.
TEST_F(DriverServiceProcesses, AProgramThatKeepsItsDescriptorsFromTheServiceIsSaidAndHoldsItsShare)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a service and a program as another user";
    constexpr int Share = 128; // the service's bound for one program
    std::string path;
    std::unique_ptr<Program> service = StartServiceOfNobody(path);
    ASSERT_FALSE(HasFailure());
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        ::close(go[1]);
        if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0 || ::setpgid(0, 0) != 0 ||
            ::prctl(PR_SET_DUMPABLE, 0) != 0)
            ::_exit(10);
        std::vector<RawConnection> held;
        for (int i = 0; i < Share; ++i) {
            held.emplace_back(path);
            if (AskStatistics(held.back()) != Answered::Statistics)
                ::_exit(11);
        }
        RawConnection refused(path);
        if (AskStatistics(refused) != Answered::TurnedAway)
            ::_exit(12);
        [[maybe_unused]] const ssize_t told = ::write(ready[1], "r", 1);
        char byte;
        [[maybe_unused]] const ssize_t read = ::read(go[0], &byte, 1);
        RawConnection again(path);
        const Answered answered = AskStatistics(again);
        ::_exit(answered == Answered::TurnedAway ? 0 : answered == Answered::Statistics ? 1 : 13);
    }
    ::close(go[0]);
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_NE(service->LineWith("keep their descriptors from the service", 30000), "") << "the look said nothing of it";
    ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the program's verdict " << WEXITSTATUS(status) << " (1: served past its share)";
    ::close(ready[0]);
    service->Terminate();
    EXPECT_EQ(service->Wait(), 0);
}

// Programs that stream and are killed, 200 of them, eight at a time: the
// service ends with the threads, descriptors and memory it started with.
TEST_F(DriverServiceProcesses, ProgramsKilledWhileStreamingLeaveTheServiceAsItStarted)
{
    // Freed memory is counted as the service's as long as the address
    // sanitizer holds it back; only a little is held back here.
    service_->Terminate();
    ASSERT_EQ(service_->Wait(), 0);
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string options = sanitizer != nullptr ? sanitizer : "";
    ::setenv("ASAN_OPTIONS", (options + (options.empty() ? "" : ":") + "quarantine_size_mb=1").c_str(), 1);
    StartService();
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    if (sanitizer == nullptr)
        ::unsetenv("ASAN_OPTIONS");
    const pid_t pid = service_->Pid();

    // Empty when every program streamed; otherwise what one said instead.
    const auto round = [](int count) {
        std::vector<std::unique_ptr<Program>> programs;
        for (int i = 0; i < count; ++i)
            programs.push_back(std::make_unique<Program>(std::vector<std::string>{ZQ_PROBE, "stream"}));
        std::string failed;
        for (auto& program : programs)
            if (const std::string line = program->Line(); line != "streaming" && failed.empty())
                failed = line.empty() ? "nothing" : line;
        for (auto& program : programs)
            program->Kill();
        return failed;
    };
    // Whatever the first streams set up for good is in the baseline.
    const auto fresh = Platform::DriverService::QueryServiceStatistics();
    ASSERT_TRUE(fresh);
    for (int batch = 0; batch < 3; ++batch)
        ASSERT_EQ(round(8), "");
    // At rest: no program's file or event left, and the driver's pool no
    // longer changing (it frees some blocks a little after a close).
    auto warm = Settled(*fresh, false);
    ASSERT_TRUE(warm && warm->OpenFiles == fresh->OpenFiles && warm->ObjectReferences == fresh->ObjectReferences);
    for (int i = 0; i < 10000; ++i) {
        auto again = Platform::DriverService::QueryServiceStatistics();
        ASSERT_TRUE(again);
        const bool still = again->Pool == warm->Pool;
        warm = std::move(again);
        if (still)
            break;
    }
    // The driver's own threads come and go with its work, and the last
    // question's connection is reaped a moment after its answer: the baseline
    // is the most the service has at rest, and the end is waited for until
    // it is back there (bounded).
    ProcessUsage before = Usage(pid);
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const ProcessUsage now = Usage(pid);
        before.OwnThreads = std::max(before.OwnThreads, now.OwnThreads);
        before.Descriptors = std::max(before.Descriptors, now.Descriptors);
    }

    const auto started = std::chrono::steady_clock::now();
    for (int batch = 0; batch < 25; ++batch)
        ASSERT_EQ(round(8), "") << "batch " << batch;
    const auto quiet = Settled(*warm);
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->OpenFiles, warm->OpenFiles);
    EXPECT_EQ(quiet->ObjectReferences, warm->ObjectReferences);
    EXPECT_EQ(quiet->Pool, warm->Pool);
    ProcessUsage after = Usage(pid);
    for (int i = 0; i < 250 && (after.OwnThreads > before.OwnThreads || after.Descriptors > before.Descriptors); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        after = Usage(pid);
    }
    std::printf("200 programs streamed and killed in %.2f s; service threads %ld -> %ld, descriptors %zu -> %zu, "
                "RSS %ld -> %ld KiB\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), before.OwnThreads,
                after.OwnThreads, before.Descriptors, after.Descriptors, before.RssKiB, after.RssKiB);
    EXPECT_LE(after.OwnThreads, before.OwnThreads);
    EXPECT_LE(after.Descriptors, before.Descriptors);
    // A small margin for the allocator's own caches; the address sanitizer's
    // allocator keeps larger ones (a leak of 40 KiB a program would be 8 MB).
#if defined(ZQ_ADDRESS_SANITIZER)
    constexpr long MarginKiB = 16 * 1024;
#else
    constexpr long MarginKiB = 4 * 1024;
#endif
    EXPECT_LT(after.RssKiB - before.RssKiB, MarginKiB);
}

// What the service holds for its programs, as the service and the system see
// it (its own threads: the kernel layer's are not counted).
struct ServiceFootprint {
    Platform::DriverService::StatisticsReplyMessage Statistics;
    size_t Descriptors = 0;
    size_t Threads = 0;
    long ResidentKiB = 0;
};

// The process is looked at before the statistics are asked for, so that the
// connection that asks is not counted.
ServiceFootprint Footprint(pid_t service)
{
    ServiceFootprint footprint;
    const ProcessUsage usage = Usage(service);
    footprint.Descriptors = usage.Descriptors;
    footprint.ResidentKiB = usage.RssKiB;
    footprint.Threads = size_t(usage.OwnThreads);
    footprint.Statistics = Platform::DriverService::QueryServiceStatistics().value_or(
        Platform::DriverService::StatisticsReplyMessage{});
    return footprint;
}

// The service once a program has gone: its connections end on the service's
// own threads, and so does the connection of each question about its
// statistics, a moment after the answer. The footprint is read until it
// matches, with a pause between reads that lets the last question's
// connection go (asked back to back, each read can see the one before it
// still open on a busy machine), for at most half a minute.
ServiceFootprint SettledFootprint(pid_t service, const ServiceFootprint& expected)
{
    ServiceFootprint now;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
        now = Footprint(service);
        const auto& a = now.Statistics;
        const auto& b = expected.Statistics;
        if (a.OpenFiles == b.OpenFiles && a.ObjectReferences == b.ObjectReferences && a.Pool == b.Pool &&
            a.MappedBlocks == b.MappedBlocks && now.Descriptors == expected.Descriptors &&
            now.Threads == expected.Threads)
            break;
        if (std::chrono::steady_clock::now() > giveUp)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return now;
}

// A host that resets its buffers a thousand times through the service, with
// eight fresh blocks a round and a stream every hundredth: the service keeps
// serving it, and afterwards holds no more memory, blocks, descriptors or
// threads than before.
TEST_F(DriverServiceProcesses, AHostThatResetsAThousandTimesLeavesTheServiceAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(InstallAsioDriver());
    const auto resets = [](unsigned rounds) {
        Program host({ZQ_ASIO_HOST, "--reset-rounds", std::to_string(rounds), "--inputs", "0,1,2,3", "--outputs",
                      "0,1,2,3", "--json", "--quiet"});
        const std::string out = host.Rest();
        EXPECT_EQ(host.Wait(), 0) << out;
        const nlohmann::json summary = nlohmann::json::parse(out, nullptr, false);
        EXPECT_EQ(summary.value("rounds", 0u), rounds) << out;
        return summary;
    };
    // A first host makes what the service keeps for good (pools, the
    // allocator's arenas) before the footprint is taken.
    resets(100);
    const pid_t service = service_->Pid();
    const ServiceFootprint before = SettledFootprint(service, Footprint(service));

    const nlohmann::json summary = resets(1000);
    EXPECT_GT(summary.value("streamedRounds", 0u), 0u);
    std::printf("[ measured ] %.3f ms per round\n", summary.value("millisecondsPerRound", 0.0));

    const ServiceFootprint after = SettledFootprint(service, before);
    EXPECT_EQ(after.Statistics.MappedBlocks, before.Statistics.MappedBlocks);
    EXPECT_EQ(after.Statistics.OpenFiles, before.Statistics.OpenFiles);
    EXPECT_EQ(after.Statistics.ObjectReferences, before.Statistics.ObjectReferences);
    EXPECT_EQ(after.Statistics.Pool, before.Statistics.Pool);
    EXPECT_EQ(after.Descriptors, before.Descriptors);
    EXPECT_EQ(after.Threads, before.Threads);
    std::printf("[ measured ] service resident %ld KiB before, %ld KiB after\n", before.ResidentKiB,
                after.ResidentKiB);
#if !defined(ZQ_ADDRESS_SANITIZER)
    // A thousand rounds of 8 blocks of 2 KiB left mapped would be 32 MiB. (Under
    // AddressSanitizer freed memory waits in its quarantine, hundreds of MiB.)
    EXPECT_LE(after.ResidentKiB, before.ResidentKiB + 2048) << "from " << before.ResidentKiB << " KiB";
#endif
}

// A socket path is used when it fits a socket's address, whoever makes the
// service's own first name beside it, and refused by every program with the
// path and the limit when it does not: none of them sends the user to start
// a service that could not listen there. The path comes from
// ZQ5100_DRIVER_SOCKET or from a private runtime folder.
TEST(DriverServiceSocketPaths, APathThatFitsAnAddressServesAndALongerOneIsNamedWithTheLimit)
{
    std::string base = "/tmp/zq-paths-XXXXXX";
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    struct Removed {
        std::string folder;
        ~Removed() { std::filesystem::remove_all(folder); }
    } removed{base};
    const size_t most = Platform::DriverService::MostSocketPathBytes();
    // A path of `length` bytes in the base folder, or a private folder of
    // that length there.
    const auto named = [&](size_t length, const std::string& end) {
        return base + "/" + std::string(length - base.size() - 1 - end.size(), 'p') + end;
    };
    const std::string socketEnd = "/zq5100/driver.sock";
    struct Case {
        const char* name;
        std::string socket;  // ZQ5100_DRIVER_SOCKET, or
        std::string runtime; // XDG_RUNTIME_DIR
        std::string path;    // where the socket is
    };
    const Case cases[] = {
        {"a socket path as long as an address holds", named(most, "/s"), "", named(most, "/s")},
        {"a runtime folder that leaves room for the socket's name", "", named(most - socketEnd.size(), ""),
         named(most - socketEnd.size(), "") + socketEnd},
        {"a socket path of 130 bytes", named(130, "/s"), "", named(130, "/s")},
        {"a runtime folder of 110 bytes", "", named(110, ""), named(110, "") + socketEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(c.runtime.empty() ? std::filesystem::path(c.path).parent_path()
                                                              : std::filesystem::path(c.runtime));
        if (!c.runtime.empty())
            ASSERT_EQ(::chmod(c.runtime.c_str(), 0700), 0);
        std::vector<std::string> environment;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string_view text(*variable);
            if (!text.starts_with("ZQ5100_DRIVER_SOCKET=") && !text.starts_with("XDG_RUNTIME_DIR=") &&
                !text.starts_with("ZQ5100_DRIVER_TRANSPORT=") && !text.starts_with("ZQ5100_REGISTRY="))
                environment.emplace_back(text);
        }
        environment.push_back(c.socket.empty() ? "XDG_RUNTIME_DIR=" + c.runtime : "ZQ5100_DRIVER_SOCKET=" + c.socket);
        environment.push_back("ZQ5100_DRIVER_TRANSPORT=service");
        environment.push_back("ZQ5100_REGISTRY=" + base + "/registry");
        const auto run = [&](std::vector<std::string> arguments) {
            return std::make_unique<Program>(std::move(arguments), environment, Program::Limits{});
        };
        if (c.path.size() <= most) {
            const auto service = run({ZQ_DRIVERD});
            const std::string served = service->LineWith("zq5100-driverd: serving");
            EXPECT_TRUE(served.ends_with(" on " + c.path)) << served;
            const auto check = run({ZQ_DRIVERD, "--check"});
            EXPECT_EQ(check->Rest(), "zq5100-driverd: a driver service answers at " + c.path + "\n");
            EXPECT_EQ(check->Wait(), 0);
            const auto tool = run({ZQ_CTL, "rates"});
            const std::string said = tool->Rest();
            EXPECT_EQ(tool->Wait(), 0) << said;
            service->Terminate();
            EXPECT_EQ(service->LineWith("stopped"), "zq5100-driverd: stopped");
            EXPECT_EQ(service->Wait(), 0);
            continue;
        }
        const std::string tooLong = "the socket path " + c.path + " is " + std::to_string(c.path.size()) +
                                    " bytes, longer than the " + std::to_string(most) + " a socket's address holds";
        const struct {
            std::vector<std::string> arguments;
            std::string said;
        } programs[] = {
            {{ZQ_DRIVERD}, "zq5100-driverd: " + tooLong + "\n"},
            {{ZQ_DRIVERD, "--check"}, "zq5100-driverd: " + tooLong + ", so no driver service can listen there\n"},
            {{ZQ_CTL, "rates"}, "zq5100-ctl: " + tooLong + ", so no driver service can listen there\n"},
            {{ZQ_ASIO_HOST, "--list"}, "zq5100-asio-host: " + tooLong + ", so no driver service can listen there\n"},
        };
        for (const auto& program : programs) {
            SCOPED_TRACE(program.arguments[0]);
            const auto started = run(program.arguments);
            const std::string said = started->Rest();
            EXPECT_NE(said.find(program.said), std::string::npos) << said;
            EXPECT_EQ(said.find("start it with"), std::string::npos) << said;
            EXPECT_EQ(started->Wait(), 1);
        }
    }
}

} // namespace

// Several programs against one running zq5100-driverd: what one changes the
// others see, and a program killed mid-use leaves the service as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Platform/DriverService/Client/ServiceClient.h"

extern char** environ;

namespace {

// A child program with its standard output on a pipe.
class Program {
public:
    explicit Program(std::vector<std::string> arguments)
    {
        int pipeEnds[2];
        EXPECT_EQ(::pipe(pipeEnds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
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
    ~Program()
    {
        if (pid_ > 0) {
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
            char chunk[256];
            const ssize_t got = ::read(out_, chunk, sizeof chunk);
            if (got <= 0)
                return {};
            buffer_.append(chunk, static_cast<size_t>(got));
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
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Kill() { ::kill(pid_, SIGKILL); }
    void Terminate() { ::kill(pid_, SIGTERM); }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

class DriverServiceProcesses : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() / ("zq-driverd-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        ::setenv("ZQ5100_DRIVER_SOCKET", (folder_ / "driver.sock").c_str(), 1);
        ::setenv("ZQ5100_DRIVER_TRANSPORT", "service", 1);
        // The programs' own registry (the ASIO driver's entries): a file of the test's.
        ::setenv("ZQ5100_REGISTRY", (folder_ / "registry").c_str(), 1);
        service_.emplace(std::vector<std::string>{ZQ_DRIVERD});
        ASSERT_EQ(service_->Line().rfind("zq5100-driverd: serving", 0), 0u);
    }
    void TearDown() override
    {
        // The service stops in order on SIGTERM, its driver unloaded.
        service_->Terminate();
        EXPECT_EQ(service_->Line(), "zq5100-driverd: stopped");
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

    std::filesystem::path folder_;
    std::optional<Program> service_;
};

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
    const unsigned frames = Ask({"buffer-sizes"}).value("current", 0u);
    const unsigned otherFrames = frames == 256 ? 512 : 256;

    Program host({ZQ_ASIO_HOST, "--rate", std::to_string(before), "--seconds", "6", "--json", "--quiet"});
    // The rate is held while a client streams: that is when the host runs
    // (bounded by the number of answers, not by time).
    bool streaming = false;
    for (int i = 0; i < 600 && !streaming; ++i)
        streaming = Ask({"rates"}).value("locked", false);
    ASSERT_TRUE(streaming);
    // The rate is held from the moment the host's buffers exist, but a start
    // clears what the client was told before it: wait for the signal the host
    // plays to reach the outputs, so the change below finds it running.
    bool playing = false;
    for (int i = 0; i < 600 && !playing; ++i) {
        const nlohmann::json peaks = Ask({"peaks"});
        if (peaks.contains("output"))
            for (const nlohmann::json& peak : peaks["output"])
                playing = playing || peak.get<unsigned>() != 0;
    }
    ASSERT_TRUE(playing);

    // Another program asks for another rate: refused while the host streams,
    // as the rate of a running client is held.
    EXPECT_NE(Run({"set-rate", std::to_string(other)}), 0);
    EXPECT_EQ(CurrentRate(), before);
    // A new buffer size reaches the host through its period requests: it is
    // told, asked for a reset, and streams again.
    EXPECT_EQ(Run({"set-buffer-size", std::to_string(otherFrames)}), 0);

    const std::string out = host.Rest();
    EXPECT_EQ(host.Wait(), 0) << out;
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

// What the service holds for its programs, as the service and the system see
// it. The kernel layer's system threads ("zq-" names: the timer, the DPC
// threads, the work thread) start once, on first use, and are not counted.
struct ServiceFootprint {
    Platform::DriverService::StatisticsReplyMessage Statistics;
    size_t Descriptors = 0;
    size_t Threads = 0;
    size_t ResidentKiB = 0;
};

// The process is looked at before the statistics are asked for, so that the
// connection that asks is not counted.
ServiceFootprint Footprint(pid_t service)
{
    ServiceFootprint footprint;
    const std::filesystem::path process = "/proc/" + std::to_string(service);
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(process / "fd"))
        ++footprint.Descriptors;
    for (const auto& task : std::filesystem::directory_iterator(process / "task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        footprint.Threads += name.rfind("zq-", 0) == 0 ? 0 : 1;
    }
    std::ifstream status(process / "status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            footprint.ResidentKiB = std::stoul(line.substr(6));
    footprint.Statistics = Platform::DriverService::QueryServiceStatistics().value_or(
        Platform::DriverService::StatisticsReplyMessage{});
    return footprint;
}

// The service once a program has gone: its connections end on the service's
// own threads, so the footprint is read until it matches (bounded by the
// number of reads, not by time).
ServiceFootprint SettledFootprint(pid_t service, const ServiceFootprint& expected)
{
    ServiceFootprint now;
    for (int i = 0; i < 10000; ++i) {
        now = Footprint(service);
        const auto& a = now.Statistics;
        const auto& b = expected.Statistics;
        if (a.OpenFiles == b.OpenFiles && a.ObjectReferences == b.ObjectReferences && a.Pool == b.Pool &&
            a.MappedBlocks == b.MappedBlocks && now.Descriptors == expected.Descriptors &&
            now.Threads == expected.Threads)
            break;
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
    std::printf("[ measured ] service resident %zu KiB before, %zu KiB after\n", before.ResidentKiB,
                after.ResidentKiB);
#if !defined(__SANITIZE_ADDRESS__)
    // A thousand rounds of 8 blocks of 2 KiB left mapped would be 32 MiB. (Under
    // AddressSanitizer freed memory waits in its quarantine, hundreds of MiB.)
    EXPECT_LE(after.ResidentKiB, before.ResidentKiB + 2048) << "from " << before.ResidentKiB << " KiB";
#endif
}

} // namespace

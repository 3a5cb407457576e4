// zq5100-asio-host as a user runs it, in real time: a floating-point file
// plays and comes back, the exit status says whether what was played came
// back (through a loopback driver service too), when the driver service dies
// under a streaming host the host says that the service is gone and that the
// run was cut short, without a service it says how to start one, a
// recording that cannot be written whole leaves the older one as it was, and
// files are recorded and played by the names given, or refused by name.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Testing/LimitedProgram.h"
#include "Platform/Testing/ScarceFolder.h"

extern char** environ;

namespace {

// A program started with its standard output and error in files.
class Program {
public:
    Program(std::vector<std::string> arguments, const std::filesystem::path& output)
        : out_(output.string() + ".out"), err_(output.string() + ".err")
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0) << arguments[0];
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    int Wait()
    {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Kill() { ::kill(pid_, SIGKILL); }
    std::string Out() const { return Read(out_); }
    std::string Err() const { return Read(err_); }

private:
    static std::string Read(const std::string& path)
    {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    pid_t pid_ = -1;
    std::string out_;
    std::string err_;
};

// Waits in real time for what another process does, 10 ms at a time, a
// minute at most.
bool Eventually(const std::function<bool()>& done)
{
    for (int look = 0; look < 6000; ++look) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class AsioHostProgram : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() / ("zq-asio-host-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        ::setenv("ZQ5100_REGISTRY", (folder_ / "registry").c_str(), 1);
        // The ASIO driver's registry entries, as an installation leaves them.
        Program install({ZQ_QUAVIX_INSTALL, "--software-path", TESSARC_LIBRARY_DIR}, folder_ / "install");
        ASSERT_EQ(install.Wait(), 0) << install.Err();
    }
    void TearDown() override
    {
        ::unsetenv("ZQ5100_REGISTRY");
        ::unsetenv("ZQ5100_DRIVER_SOCKET");
        ::unsetenv("ZQ5100_DRIVER_TRANSPORT");
        std::filesystem::remove_all(folder_);
    }
    std::filesystem::path folder_;
};

// A float file holds samples of about 0.5; read as integers they would all
// round to 0 and play as silence. The exit status is 0 when what was played
// came back bit-exact, 3 when it came back altered or not at all.
TEST_F(AsioHostProgram, AFloatFilePlaysAndTheExitStatusSaysWhetherItCameBack)
{
    const std::string take = (folder_ / "float.wav").string();
    {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* file = sf_open(take.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        std::vector<float> samples(2 * 48000);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.5f * float(std::sin(2 * std::numbers::pi * 997.0 * double(i / 2) / 48000.0 + 0.3));
        sf_writef_float(file, samples.data(), 48000);
        sf_close(file);
    }
    const std::string record = (folder_ / "record.wav").string();
    Program host({ZQ_ASIO_HOST, "--play", take, "--seconds", "0.3", "--record", record, "--json", "--quiet"},
                 folder_ / "host");
    // In real time on a busy machine the simulated device may fall behind
    // and restart its stream, which alters what comes back: whether it came
    // back exact is the virtual-time tests' to check.
    const int status = host.Wait();
    EXPECT_TRUE(status == 0 || status == 3) << status << host.Out() << host.Err();
    const nlohmann::json summary = nlohmann::json::parse(host.Out(), nullptr, false);
    ASSERT_FALSE(summary.is_discarded()) << host.Out();
    EXPECT_EQ(summary["runBitExact"], status == 0) << host.Out();
    EXPECT_GT(summary["comparedFrames"].get<uint64_t>(), 0u) << host.Out();
    EXPECT_GT(summary["inputPeakDb"][0].get<double>(), -7.0) << "half scale, not silence";
    EXPECT_NE(host.Err().find("warning: " + take + " lasts 1 s; only its first 0.3 s play"), std::string::npos)
        << host.Err();
    SF_INFO recorded{};
    SNDFILE* file = sf_open(record.c_str(), SFM_READ, &recorded);
    ASSERT_NE(file, nullptr);
    sf_close(file);
    EXPECT_GE(recorded.frames, 0.3 * 48000);

    // Input 1 hears output 1, where nothing plays: nothing can be compared.
    Program astray({ZQ_ASIO_HOST, "--outputs", "0", "--inputs", "1", "--seconds", "0.2", "--quiet"},
                   folder_ / "astray");
    EXPECT_EQ(astray.Wait(), 3) << astray.Out() << astray.Err();
    EXPECT_NE(astray.Out().find("Round trip: no input recorded hears an output played"), std::string::npos)
        << astray.Out();
    // The verdict ends with it (after the dropouts a busy machine may cause).
    const size_t verdict = astray.Out().rfind("\nVerdict: ");
    ASSERT_NE(verdict, std::string::npos) << astray.Out();
    EXPECT_TRUE(astray.Out().ends_with("no input recorded hears an output played\n")) << astray.Out();
    EXPECT_EQ(astray.Out().find('\n', verdict + 1), astray.Out().size() - 1) << astray.Out();
}

// The service dies while the host streams through it (and another may start
// at once in its place): the halves stop, the driver asks for a reset after
// two quiet seconds, and the host, which cannot stream again, says why
// instead of blaming the sample rate.
TEST_F(AsioHostProgram, WhenTheDriverServiceDiesTheHostSaysItIsGone)
{
    ::setenv("ZQ5100_DRIVER_SOCKET", (folder_ / "driver.sock").c_str(), 1);
    ::setenv("ZQ5100_DRIVER_TRANSPORT", "service", 1);
    for (const bool startsAgain : {false, true}) {
        SCOPED_TRACE(startsAgain ? "a new service started in its place" : "no service any more");
        const std::filesystem::path run = folder_ / (startsAgain ? "again" : "once");
        std::filesystem::create_directories(run);
        Program service({ZQ_DRIVERD}, run / "service");
        ASSERT_TRUE(Eventually([&] { return service.Out().find("serving") != std::string::npos; })) << service.Err();
        Program host({ZQ_ASIO_HOST, "--seconds", "60", "--quiet"}, run / "host");
        ASSERT_TRUE(Eventually([&] { return host.Out().find("Playing") != std::string::npos; })) << host.Err();
        service.Kill();
        service.Wait();
        std::optional<Program> next;
        if (startsAgain) {
            next.emplace(std::vector<std::string>{ZQ_DRIVERD}, run / "next");
            ASSERT_TRUE(Eventually([&] { return next->Out().find("serving") != std::string::npos; })) << next->Err();
        }
        EXPECT_EQ(host.Wait(), 1) << host.Out() << host.Err();
        EXPECT_NE(host.Err().find("the driver service (zq5100-driverd) is gone"), std::string::npos) << host.Err();
        EXPECT_EQ(host.Err().find("does not run at"), std::string::npos) << host.Err();
        // A run cut short is not OK, whatever came back of what streamed.
        EXPECT_NE(host.Out().find("\nVerdict: cut short: streamed "), std::string::npos) << host.Out();
        EXPECT_NE(host.Out().find(" of 60 s"), std::string::npos) << host.Out();
    }
}

// With the service chosen and none running (nothing at the socket path, or a
// socket a service left behind), the host says so and how to start one.
TEST_F(AsioHostProgram, WithoutADriverServiceTheHostSaysNoneRunsAndHowToStartOne)
{
    ::setenv("ZQ5100_DRIVER_TRANSPORT", "service", 1);
    const std::filesystem::path stale = folder_ / "stale.sock";
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd); // the file stays, nothing listens
    }
    for (const std::filesystem::path& socket : {folder_ / "none.sock", stale}) {
        SCOPED_TRACE(socket.string());
        ::setenv("ZQ5100_DRIVER_SOCKET", socket.c_str(), 1);
        Program host({ZQ_ASIO_HOST, "--seconds", "0.2", "--quiet"}, folder_ / "host");
        EXPECT_EQ(host.Wait(), 1) << host.Out() << host.Err();
        EXPECT_NE(host.Err().find("zq5100-asio-host: no driver service runs at " + socket.string() +
                                  " (start it with Scripts/run service)"),
                  std::string::npos)
            << host.Err();
    }
    // A refused start still gives the report asked for, with the reason in it.
    Program host({ZQ_ASIO_HOST, "--seconds", "0.2", "--json"}, folder_ / "host");
    EXPECT_EQ(host.Wait(), 1) << host.Err();
    const nlohmann::json report = nlohmann::json::parse(host.Out(), nullptr, false);
    ASSERT_TRUE(report.is_object()) << "stdout: " << host.Out();
    EXPECT_NE(report.value("error", "").find("no driver service runs at"), std::string::npos) << report.dump();
}

// A host short of descriptors beside a running service says that it is short
// of them, whichever step ran out (the connection, the device files, the
// driver's own events, the buffers): never that the service is gone or that
// no hardware was found, and it ends by exit, never by a signal.
TEST_F(AsioHostProgram, ShortOfDescriptorsBesideAServiceTheHostSaysSo)
{
#if defined(ZQ_ADDRESS_SANITIZER)
    // The sanitizer build's type checker reads an object's type through a pipe of its own: with
    // no descriptor left it cannot, and ends the program over an object it could not read.
    GTEST_SKIP() << "the sanitizer's type check needs descriptors of its own; the optimised build runs this";
#endif
    ::setenv("ZQ5100_DRIVER_SOCKET", (folder_ / "driver.sock").c_str(), 1);
    ::setenv("ZQ5100_DRIVER_TRANSPORT", "service", 1);
    Program service({ZQ_DRIVERD}, folder_ / "service");
    ASSERT_TRUE(Eventually([&] { return service.Out().find("serving") != std::string::npos; })) << service.Err();
    int short_ = 0;
    for (rlim_t descriptors = 6; descriptors <= 20; ++descriptors) {
        SCOPED_TRACE(std::to_string(descriptors) + " descriptors");
        const Platform::Testing::ProgramOutcome outcome = Platform::Testing::RunLimitedProgram(
            {ZQ_ASIO_HOST, "--seconds", "0.2", "--quiet"}, {{RLIMIT_NOFILE, descriptors}});
        ASSERT_TRUE(outcome.exited) << Platform::Testing::Describe(outcome) << outcome.err;
        EXPECT_TRUE(outcome.status == 0 || outcome.status == 1 || outcome.status == 3) << outcome.status;
        EXPECT_EQ(outcome.err.find("is gone"), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.err.find("No hardware"), std::string::npos) << outcome.err;
        if (outcome.status == 1) {
            ++short_;
            EXPECT_TRUE(outcome.err.find("file descriptor left") != std::string::npos ||
                        outcome.err.find("Too many open files") != std::string::npos)
                << outcome.err;
        }
    }
    EXPECT_GT(short_, 0) << "some limit was too small to run";
}

// A host whose address space runs short says what it could not do and ends by
// its exit status, whichever of its threads ran out (the registry's writer,
// which merges the file on a thread of its own, keeps the changes it could
// not write): never by the runtime's end of an exception nobody caught.
TEST_F(AsioHostProgram, ShortOfAddressSpaceTheHostEndsByItsExitStatus)
{
#if defined(ZQ_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than a limit leaves; the optimised "
                    "build runs this";
#endif
    for (const rlim_t mebibytes : {32, 48, 64, 96, 128}) {
        SCOPED_TRACE(std::to_string(mebibytes) + " MiB");
        const Platform::Testing::ProgramOutcome outcome = Platform::Testing::RunLimitedProgram(
            {ZQ_ASIO_HOST, "--seconds", "0.2", "--quiet"}, {{RLIMIT_AS, mebibytes << 20}});
        ASSERT_TRUE(outcome.exited) << Platform::Testing::Describe(outcome) << outcome.err;
        EXPECT_TRUE(outcome.status == 0 || outcome.status == 1 || outcome.status == 3) << outcome.status;
        EXPECT_EQ(outcome.err.find("terminate called"), std::string::npos) << outcome.err;
        if (outcome.status == 1)
            EXPECT_FALSE(outcome.err.empty()) << "a host that could not run says why";
    }
}

// Through a driver service started with --loopback what the host plays comes
// back, so the comparison counts: a recording another program's sound altered
// fails the run, as it does in this program's own loopback.
TEST_F(AsioHostProgram, ThroughALoopbackServiceAnAlteredRecordingFailsTheRun)
{
    ::setenv("ZQ5100_DRIVER_SOCKET", (folder_ / "driver.sock").c_str(), 1);
    ::setenv("ZQ5100_DRIVER_TRANSPORT", "service", 1);
    // The second program's sound: half a second of silence, then a tone. It
    // starts once the host plays, but on a busy machine its first frames could
    // still meet the start of the host's signal, whose return the round trip is
    // measured by; the silence puts the tone well inside the signal.
    const std::string tone = (folder_ / "late-tone.wav").string();
    {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        SNDFILE* file = sf_open(tone.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        std::vector<int> samples(3 * 48000 / 2, 0);
        for (size_t i = 48000 / 2; i < samples.size(); ++i)
            samples[i] = int(0x20000000 * std::sin(2 * std::numbers::pi * 440.0 * double(i) / 48000.0));
        sf_writef_int(file, samples.data(), sf_count_t(samples.size()));
        sf_close(file);
    }
    Program service({ZQ_DRIVERD, "--loopback"}, folder_ / "service");
    ASSERT_TRUE(Eventually([&] { return service.Out().find("serving") != std::string::npos; })) << service.Err();
    Program host({ZQ_ASIO_HOST, "--seconds", "4", "--outputs", "0", "--inputs", "0", "--quiet"}, folder_ / "host");
    ASSERT_TRUE(Eventually([&] { return host.Out().find("Playing") != std::string::npos; })) << host.Err();
    // The second program plays into the same output meanwhile: the device mixes it in.
    Program other({ZQ_ASIO_HOST, "--play", tone, "--seconds", "1.5", "--outputs", "0", "--inputs", "0", "--quiet"},
                  folder_ / "other");
    other.Wait();
    // The run fails, and says why: what came back differs from what was played
    // (or, should the tone still have met the signal's start, that the round
    // trip could not be measured there).
    EXPECT_EQ(host.Wait(), 3) << host.Out() << host.Err();
    const std::string out = host.Out();
    const bool differs = out.find("Bit-exact at the device's 24 bits: no") != std::string::npos;
    const bool unmeasured = out.find("Round trip: could not be measured") != std::string::npos;
    EXPECT_TRUE(differs || unmeasured) << out;
    EXPECT_NE(out.find("\nVerdict: "), std::string::npos) << out;
    EXPECT_EQ(out.find("\nVerdict: OK\n"), std::string::npos) << out;
}

// A recording that cannot be written whole leaves the older recording at its path as it was,
// and nothing beside it: found before the run when the room for it cannot be had (the file size
// limit, a full disk), or after the run when its last part does not fit (its lead of silence is
// not counted in the room taken ahead). Once there is room again, the next run replaces it.
TEST_F(AsioHostProgram, ARecordingThatCannotBeWrittenLeavesTheOlderOneWhole)
{
    namespace fs = std::filesystem;
    using Platform::Testing::ScarceFolder;
    const fs::path takes = folder_ / "takes";
    fs::create_directories(takes);
    const std::string take = (takes / "take.wav").string();
    const auto read = [](const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        return bytes.str();
    };
    const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(takes))
            if (entry.path().filename() != "filler")
                names.push_back(entry.path().filename().string());
        return names;
    };
    const auto record = [&](const std::string& seconds, const std::vector<Platform::Testing::ProgramLimit>& limits) {
        return Platform::Testing::RunLimitedProgram({ZQ_ASIO_HOST, "--seconds", seconds, "--quiet", "--record", take},
                                                    limits);
    };
    // The room the host takes for 0.3 s at 48000 Hz of its two inputs, 24 bits a sample.
    const rlim_t room = rlim_t(0.3 * 48000) * 2 * 3 + 4096;
    struct Case {
        const char* name;
        rlim_t fileSizeLimit; // or a full disk
        bool streams;         // the failure is found after the run
        const char* reason;
    };
    const Case cases[] = {
        {"a file size limit below the recording's room", room - 1, false, "File too large"},
        {"a file size limit below the recording with its lead", room + 1, true, "File too large"},
        {"a full disk", RLIM_INFINITY, false, "No space left on device"},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ScarceFolder> disk;
        if (c.fileSizeLimit == RLIM_INFINITY) {
            disk.emplace(takes.string(), ScarceFolder::Kind::Small, 1 << 20);
            if (!disk->Problem().empty()) {
                skipped += std::string(c.name) + " not tried: " + disk->Problem();
                continue;
            }
        }
        const auto older = record("0.2", {});
        ASSERT_TRUE(older.exited && (older.status == 0 || older.status == 3)) << older.err;
        const std::string bytes = read(take);
        ASSERT_GT(bytes.size(), 0.2 * 48000 * 6);
        if (disk)
            disk->Fill();

        const auto outcome = record("0.3", disk ? std::vector<Platform::Testing::ProgramLimit>{}
                                                : std::vector<Platform::Testing::ProgramLimit>{{RLIMIT_FSIZE, c.fileSizeLimit}});
        EXPECT_TRUE(outcome.exited && outcome.status == 1) << Platform::Testing::Describe(outcome) << outcome.err;
        EXPECT_EQ(outcome.out.find("Playing") != std::string::npos, c.streams) << outcome.out;
        const size_t said = outcome.err.find("zq5100-asio-host: the recording ");
        ASSERT_NE(said, std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find(take, said), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find(c.reason, said), std::string::npos) << outcome.err;
        EXPECT_TRUE(read(take) == bytes) << "the older recording was changed";
        EXPECT_EQ(listing(), std::vector<std::string>{"take.wav"});

        if (disk)
            disk->MakeRoom();
        const auto again = record("0.3", {});
        EXPECT_TRUE(again.exited && (again.status == 0 || again.status == 3)) << again.err;
        EXPECT_GT(read(take).size(), bytes.size());
        EXPECT_EQ(listing(), std::vector<std::string>{"take.wav"});
        disk.reset();
        fs::remove(take);
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

// A recording goes to the path given, however long, and plays back from it; a recording cut
// short plays with a word that it was cut; a read-only file is not recorded over, and says so.
TEST_F(AsioHostProgram, AFileIsRecordedAndPlayedByTheNameGivenOrRefusedByName)
{
    namespace fs = std::filesystem;
    fs::path deep = folder_;
    while (deep.string().size() < 2000)
        deep /= std::string(200, 'd');
    fs::create_directories(deep);
    const std::string take = (deep / "take.wav").string();
    const auto host = [](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {ZQ_ASIO_HOST, "--seconds", "0.2", "--quiet"});
        return Platform::Testing::RunLimitedProgram(arguments, {});
    };
    const auto played = [](const Platform::Testing::ProgramOutcome& outcome) {
        return outcome.exited && (outcome.status == 0 || outcome.status == 3);
    };

    const auto recorded = host({"--record", take});
    ASSERT_TRUE(played(recorded)) << Platform::Testing::Describe(recorded) << recorded.err;
    const auto again = host({"--play", take});
    EXPECT_TRUE(played(again)) << Platform::Testing::Describe(again) << again.err;
    EXPECT_EQ(again.err.find("cut short"), std::string::npos) << again.err;

    const uintmax_t size = fs::file_size(take);
    fs::resize_file(take, size - (size - 4096) / 2);
    const auto cut = host({"--play", take});
    EXPECT_TRUE(played(cut)) << Platform::Testing::Describe(cut) << cut.err;
    EXPECT_NE(cut.err.find("zq5100-asio-host: warning: " + take + " is cut short: its header says it lasts "),
              std::string::npos)
        << cut.err;

    ASSERT_EQ(::chmod(take.c_str(), 0444), 0);
    const uintmax_t kept = fs::file_size(take);
    const auto readOnly = host({"--record", take});
    EXPECT_TRUE(readOnly.exited && readOnly.status == 1) << Platform::Testing::Describe(readOnly) << readOnly.err;
    EXPECT_NE(readOnly.err.find("zq5100-asio-host: the recording cannot be written to " + take + ": cannot replace " +
                                take + ": it is read-only (mode 0444)\n"),
              std::string::npos)
        << readOnly.err;
    EXPECT_EQ(readOnly.out.find("Playing"), std::string::npos) << "refused before the run";
    EXPECT_EQ(fs::file_size(take), kept);
    EXPECT_EQ(std::distance(fs::directory_iterator(deep), {}), 1);
}

} // namespace

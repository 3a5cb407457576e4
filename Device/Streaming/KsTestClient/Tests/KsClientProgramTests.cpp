// The kernel-streaming test client as a user runs it beside a driver service
// of their own (`zq5100-driverd --loopback` on a private socket): with the
// service transport chosen it goes through the service, and the notes it
// sends while its sine streams come back through the service's device, every
// one in order and unchanged.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
    // The exit status; -1 when it did not end within `limit` (it is then ended).
    int Wait(std::chrono::seconds limit)
    {
        int status = 0;
        for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += std::chrono::milliseconds(10)) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    pid_t Pid() const { return pid_; }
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

// Waits in real time for what another process does, 10 ms at a time, a minute at most.
bool Eventually(const std::function<bool()>& done)
{
    for (int look = 0; look < 6000; ++look) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

TEST(KsClientProgram, PlaysNotesThroughTheDriverServiceBesideItsStream)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zq-ks-client-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ::setenv("ZQ5100_REGISTRY", (folder / "registry").c_str(), 1);
    ::setenv("ZQ5100_DRIVER_SOCKET", (folder / "driver.sock").c_str(), 1);
    {
        Program service({ZQ_DRIVERD, "--loopback"}, folder / "service");
        ASSERT_TRUE(Eventually([&] { return service.Out().find("serving") != std::string::npos; })) << service.Err();
        ::setenv("ZQ5100_DRIVER_TRANSPORT", "service", 1);
        Program client({ZQ_KS_CLIENT, "--seconds", "1"}, folder / "client");
        const pid_t pid = client.Pid();
        // On a busy machine the sine may lose frames in real time (exit status 1); the notes may not.
        const int status = client.Wait(std::chrono::seconds(60));
        ::unsetenv("ZQ5100_DRIVER_TRANSPORT");
        const std::string out = client.Out();
        EXPECT_TRUE(status == 0 || status == 1) << status << out << client.Err();
        EXPECT_EQ(out.find("Through the driver service\n"), 0u) << out;
        // The stream beside the notes: the sine played and was recorded back.
        EXPECT_NE(out.find("\nBit-exact: "), std::string::npos) << out;
        // Every note, in the order sent, each with how long it took to come back.
        size_t at = 0;
        for (const char* note : {"90 3C 64", "90 3D 64", "90 3E 64", "90 3F 64"}) {
            at = out.find(std::string(" ms: ") + note + ", back ", at);
            EXPECT_NE(at, std::string::npos) << note << "\n" << out;
        }
        EXPECT_NE(out.find("\nMIDI: 4 of 4 notes came back, in order and unchanged\n"), std::string::npos) << out;
        // The service served it: the client's device files were the service's.
        const std::string arrived = "zq5100-ks-client (process " + std::to_string(pid) + ") connected";
        EXPECT_TRUE(Eventually([&] { return service.Out().find(arrived) != std::string::npos; })) << service.Out();
    }
    ::unsetenv("ZQ5100_REGISTRY");
    ::unsetenv("ZQ5100_DRIVER_SOCKET");
    std::filesystem::remove_all(folder);
}

} // namespace

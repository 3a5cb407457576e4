/*
 * Spawns a program with its output redirected to two files and follows it by polling until it
 * ends. Poll alone records the exit code, and a recorded code means the process has been reaped,
 * so Signal and the destructor then leave the pid alone. WaitForExit drives Poll through WaitFor.
 * The output readers open the files afresh on each call, so they see what has been written so far.
 */
#include "Device/Panel/Panel/UI/Tests/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

extern char** environ;

namespace PanelTesting {

std::string ReadWholeFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool WaitFor(const std::function<bool()>& done, Clock::duration limit)
{
    const auto end = Clock::now() + limit;
    useconds_t pause = 10000;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        ::usleep(pause);
        // Pauses run 10, 15, 22.5, 33.75 and then 50 ms, as 50.625 is capped.
        pause = std::min<useconds_t>(pause * 3 / 2, 50000);
    }
    return true;
}

std::vector<std::string> EnvironmentWithout(const std::function<bool(std::string_view)>& drop)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!drop(*entry))
            environment.emplace_back(*entry);
    return environment;
}

ChildProcess::ChildProcess(std::vector<std::string> arguments, std::vector<std::string> environment,
                           const std::filesystem::path& output)
    : out_(output.string() + ".out"), err_(output.string() + ".err")
{
    // These pointers lead into the by-value parameters' own strings, which must stay unchanged
    // until the spawn; the null at each end marks where the array stops.
    std::vector<char*> argv, envp;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    started_ = Clock::now();
    // The program starts with the signals it is sent at their defaults, however the test was
    // started: a shell without job control ignores SIGINT in what it runs in the background, and
    // a program inherits that.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const bool spawned =
        !arguments.empty() && posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) == 0;
    posix_spawnattr_destroy(&attributes);
    // A pid of -1 must not reach kill or waitpid, where it means a whole group of processes; the
    // pid_ > 0 checks rely on this.
    if (!spawned)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0 && !exitCode_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> ChildProcess::Poll()
{
    // Once reaped, the pid may belong to another process, so the stored answer is returned without
    // asking again.
    if (exitCode_ || pid_ <= 0)
        return exitCode_;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // Exit codes lie in 0 to 255, so -1 cannot be mistaken for one: exit(3) gives 3, death by
        // SIGKILL gives -1.
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ended_ = Clock::now();
    }
    return exitCode_;
}

std::optional<int> ChildProcess::WaitForExit(Clock::duration limit)
{
    WaitFor([&] { return Poll().has_value(); }, limit);
    // Gives the recorded code, or takes one last look after the limit has passed.
    return Poll();
}

void ChildProcess::Signal(int signal)
{
    if (pid_ > 0 && !exitCode_)
        ::kill(pid_, signal);
}

std::string ChildProcess::StandardOutput() const
{
    return ReadWholeFile(out_);
}

std::string ChildProcess::Output() const
{
    // The streams are joined file by file, so the order in which their lines were written relative
    // to each other is lost.
    return ReadWholeFile(out_) + ReadWholeFile(err_);
}

} // namespace PanelTesting

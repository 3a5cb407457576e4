// A program that a test of the panel runs as a process of its own (the panel, the driver
// service, the control tool, an ASIO host): started with an argument vector and an environment
// of the test's choosing, its standard output and error in files that the test reads while it
// runs, ended with the object when it still runs. Also the wait for what such a process does,
// which has no clock of the test's to advance.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace PanelTesting {

using Clock = std::chrono::steady_clock;

// How long a step of a real program may take before a test gives up on it. The programs
// normally need a fraction of it, but a sanitizer-built panel spends some 4 s of CPU coming up,
// and with every core busy (ctest -j over the whole tree) its start alone took over 20 s; a
// passing test never waits for the limit, so it is generous.
constexpr Clock::duration kPatience = std::chrono::seconds(120);

// Looks until `done` answers true (true) or `limit` has passed (false): every 10 ms at first,
// then less often, up to every 50 ms, so that a long wait does not take from the programs
// waited for the CPU they need (a look at the screen is an X connection of its own).
bool WaitFor(const std::function<bool()>& done, Clock::duration limit = kPatience);

// A file's bytes as text; empty when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& path);

// This process's environment without the entries `drop` picks ("NAME=value" each).
std::vector<std::string> EnvironmentWithout(const std::function<bool(std::string_view)>& drop);

class ChildProcess {
public:
    // arguments[0] is the program's path; `output` + ".out" and ".err" take its standard output
    // and error; its standard input is empty.
    ChildProcess(std::vector<std::string> arguments, std::vector<std::string> environment,
                 const std::filesystem::path& output);
    // A process still running is killed (SIGKILL) and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // The exit code once it ended (-1 for a signal); empty while it runs.
    std::optional<int> Poll();
    std::optional<int> WaitForExit(Clock::duration limit = kPatience);
    void Signal(int signal);
    // From the start to the moment Poll saw the end.
    Clock::duration RunTime() const { return ended_ - started_; }
    std::string StandardOutput() const;
    // Standard output, then standard error.
    std::string Output() const;

private:
    std::filesystem::path out_, err_;
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
    Clock::time_point started_, ended_;
};

} // namespace PanelTesting

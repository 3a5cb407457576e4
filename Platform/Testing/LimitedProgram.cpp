/*
 * Forks and executes a program under resource limits, then collects its output and how it ended.
 * The child sets up its descriptors, signals and limits before execve, while the parent reads both
 * pipes until they close or the time is up, and then reaps the child. The outcome is filled in
 * along the way and can be put into words for failure messages.
 */
#include "Platform/Testing/LimitedProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace Platform::Testing {

ProgramOutcome RunLimitedProgram(const std::vector<std::string>& arguments, const std::vector<ProgramLimit>& limits,
                                 const std::string& outputFile, std::chrono::seconds patience)
{
    // Returned with its defaults (not exited, status -1, signal 0) when the pipes or the fork
    // fail.
    ProgramOutcome outcome;
    // Everything the child needs is made before the fork.
    std::vector<std::string> copies = arguments;
    // The pointers refer to the strings in copies, which must stay unchanged until execve.
    // Allocating after the fork could deadlock if another thread held the heap's lock at that
    // moment.
    std::vector<char*> argv;
    for (std::string& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    // Close-on-exec keeps the original descriptors out of the program; the copies that dup2 makes
    // do not carry the flag and stay open.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return outcome;
    const int file = outputFile.empty() ? -1
                                        : ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int input = ::open("/dev/null", O_RDONLY);
        ::dup2(input, STDIN_FILENO);
        ::dup2(file >= 0 ? file : out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        // Blocked and ignored signals both survive execve, so the mask is emptied and the actions
        // are reset here.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signal = 1; signal < NSIG; ++signal)
            if (signal != SIGKILL && signal != SIGSTOP)
                ::signal(signal, SIG_DFL);
        // Limits come last, so that they do not hinder the redirections above. _exit leaves
        // without running the test process's exit handlers or flushing its buffered output a
        // second time.
        for (const ProgramLimit& limit : limits) {
            const rlimit value{limit.value, limit.value};
            if (::setrlimit(limit.resource, &value) != 0)
                ::_exit(126);
        }
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (file >= 0)
        ::close(file);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return outcome;
    }
    // A fixed deadline: output from the program does not extend it.
    const auto until = std::chrono::steady_clock::now() + patience;
    pollfd ends[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&outcome.out, &outcome.err};
    // Counts the pipes not yet at their end. Both are served together, because a program blocked
    // on one full pipe would never finish the other.
    for (int open = 2; open > 0;) {
        // Rounded down to whole milliseconds, so 0.4 ms left counts as 0 and ends the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            outcome.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(ends, 2, static_cast<int>(left.count())) < 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            // poll skips negative descriptors and sets their revents to 0, so a closed pipe can
            // keep its place in the array.
            if (ends[i].fd < 0 || ends[i].revents == 0)
                continue;
            char chunk[4096];
            const ssize_t got = ::read(ends[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                texts[i]->append(chunk, static_cast<size_t>(got));
            } else {
                ::close(ends[i].fd);
                ends[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& end : ends)
        if (end.fd >= 0)
            ::close(end.fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // After a timeout kill this usually gives exited false, status -1 and signal 9.
    outcome.exited = WIFEXITED(status);
    outcome.status = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return outcome;
}

std::string Describe(const ProgramOutcome& outcome)
{
    // Asked first, because a program killed for lateness also carries a signal number.
    if (outcome.timedOut)
        return "did not end in time";
    if (outcome.exited)
        return "exit status " + std::to_string(outcome.status);
    return "killed by signal " + std::to_string(outcome.signal) + " (" + ::strsignal(outcome.signal) + ")";
}

} // namespace Platform::Testing

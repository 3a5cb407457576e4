#include "Platform/Win32/Process/ProcessStart.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "Platform/Base/Utf.h"
#include "Platform/Base/Win32Errors.h"
#include "Platform/Win32/Files/PathMapping.h"
#include "Platform/Win32/Handles/Handle.h"

extern char** environ;

namespace Platform::Win32 {
namespace {

DWORD ErrorFromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

} // namespace

namespace {

// The exit of a started program, filled in by the thread that reaps it.
struct ExitState {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    int status = 0;
};

BOOL Spawn(const std::string& program, const std::vector<std::string>& arguments, pid_t* processId,
           std::shared_ptr<ExitState> exit)
{
    const std::optional<std::string> path = ToLinuxPath(Utf8ToUtf16(program));
    if (!path)
        return FALSE;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path->c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int result = posix_spawn(&pid, path->c_str(), nullptr, nullptr, argv.data(), environ);
    if (result != 0) {
        SetLastError(ErrorFromErrno(result));
        return FALSE;
    }
    // Windows programs never wait for what they start; someone must collect
    // the child's exit status so that it does not stay behind as a zombie.
    std::thread([pid, exit] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (exit) {
            std::lock_guard guard(exit->lock);
            exit->done = true;
            exit->status = status;
            exit->ended.notify_all();
        }
    }).detach();
    if (processId != nullptr)
        *processId = pid;
    return TRUE;
}

} // namespace

BOOL StartProgram(const std::string& program, const std::vector<std::string>& arguments, pid_t* processId)
{
    return Spawn(program, arguments, processId, nullptr);
}

BOOL RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                std::chrono::milliseconds timeout, DWORD* exitCode)
{
    auto exit = std::make_shared<ExitState>();
    if (!Spawn(program, arguments, nullptr, exit))
        return FALSE;
    std::unique_lock lock(exit->lock);
    // Real time: a program runs on the machine's clock, whatever time the caller's tests keep.
    const bool ended = exit->ended.wait_for(lock, timeout, [&] { return exit->done; });
    DWORD code = STILL_ACTIVE;
    if (ended)
        code = WIFEXITED(exit->status) ? static_cast<DWORD>(WEXITSTATUS(exit->status))
                                       : 128u + static_cast<DWORD>(WTERMSIG(exit->status));
    if (exitCode != nullptr)
        *exitCode = code;
    return TRUE;
}

std::string FindProgramInPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (true) {
        const size_t colon = rest.find(':');
        const std::string folder(rest.substr(0, colon));
        if (!folder.empty()) {
            const std::string candidate = folder + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos)
            return {};
        rest = rest.substr(colon + 1);
    }
}

int RunDialogProgram(const std::string& program, const std::vector<std::string>& arguments, std::string& output,
                     size_t maxOutput, const std::function<void(pid_t)>& running)
{
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        return -1;
    }
    if (running)
        running(child);
    char buffer[4096];
    while (true) {
        const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (output.size() < maxOutput)
            output.append(buffer, std::min(static_cast<size_t>(got), maxOutput - output.size()));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    pid_t waited = 0;
    while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (running)
        running(0);
    return waited == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace Platform::Win32

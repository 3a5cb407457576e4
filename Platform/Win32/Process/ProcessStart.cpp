#include "Platform/Win32/Process/ProcessStart.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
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

} // namespace Platform::Win32

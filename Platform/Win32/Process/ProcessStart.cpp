#include "Platform/Win32/Process/ProcessStart.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

BOOL StartProgram(const std::string& program, const std::vector<std::string>& arguments, pid_t* processId)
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
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    if (processId != nullptr)
        *processId = pid;
    return TRUE;
}

} // namespace Platform::Win32

#include "Platform/Win32/Process/ProcessStart.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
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

#include "Platform/Base/ThreadStart.h"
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
    case EAGAIN:
        return ERROR_NO_SYSTEM_RESOURCES;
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
    // The program's path in the Windows form ("\" separates): its bytes kept as they are.
    const std::optional<std::string> path = ToLinuxPath(BytesToUtf16(program));
    if (!path)
        return FALSE;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path->c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // Windows programs never wait for what they start; someone must collect
    // the child's exit status so that it does not stay behind as a zombie.
    // That thread is started first, told the child's number once it runs: a
    // program that cannot have the thread is not started at all.
    struct Reaping {
        std::mutex lock;
        std::condition_variable known;
        pid_t pid = 0; // -1: nothing was started
    };
    auto reaping = std::make_shared<Reaping>();
    std::string why;
    const bool reaper = StartDetachedThread(why, [reaping, exit] {
        pid_t pid = 0;
        {
            std::unique_lock guard(reaping->lock);
            reaping->known.wait(guard, [&] { return reaping->pid != 0; });
            pid = reaping->pid;
        }
        if (pid < 0)
            return;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (exit) {
            std::lock_guard guard(exit->lock);
            exit->done = true;
            exit->status = status;
            exit->ended.notify_all();
        }
    });
    if (!reaper) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    pid_t pid = 0;
    const int result = posix_spawn(&pid, path->c_str(), nullptr, nullptr, argv.data(), environ);
    {
        std::lock_guard guard(reaping->lock);
        reaping->pid = result == 0 ? pid : -1;
    }
    reaping->known.notify_all();
    if (result != 0) {
        SetLastError(ErrorFromErrno(result));
        return FALSE;
    }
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

namespace {

// Whether the locale named for character handling (as a program started with the environment
// would take it: LC_ALL, else LC_CTYPE, else LANG) reads UTF-8.
bool IsUtf8Locale(const char* name)
{
    locale_t locale = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0))
        return false;
    const std::string_view codeset = ::nl_langinfo_l(CODESET, locale);
    const bool utf8 = codeset == "UTF-8";
    ::freelocale(locale);
    return utf8;
}

const char* Variable(char** environment, std::string_view name)
{
    for (char** at = environment; *at != nullptr; ++at) {
        const std::string_view entry = *at;
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return *at + name.size() + 1;
    }
    return nullptr;
}

// The environment for a dialog program, whose arguments are UTF-8: a locale of the
// environment that reads another character set (C, POSIX, a Latin-1 one) would make it refuse
// or garble every argument beyond ASCII, so its character handling becomes UTF-8 and every other
// category stays as the user set it.
std::vector<std::string> DialogEnvironment()
{
    std::vector<std::string> environment;
    for (char** at = environ; *at != nullptr; ++at)
        environment.emplace_back(*at);
    const auto set = [](const char* value) { return value != nullptr && *value != '\0'; };
    const char* all = Variable(environ, "LC_ALL");
    const char* ctype = set(all) ? all : set(Variable(environ, "LC_CTYPE")) ? Variable(environ, "LC_CTYPE")
                                                                            : Variable(environ, "LANG");
    if (IsUtf8Locale(set(ctype) ? ctype : "C"))
        return environment;
    const char* utf8 = nullptr;
    for (const char* candidate : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
        if (IsUtf8Locale(candidate)) {
            utf8 = candidate;
            break;
        }
    }
    if (utf8 == nullptr)
        return environment;
    if (set(all)) {
        // LC_ALL overrode every category: its value becomes the default of all of them.
        const std::string value = all;
        std::erase_if(environment, [](const std::string& e) { return e.starts_with("LC_") || e.starts_with("LANG="); });
        environment.push_back("LANG=" + value);
    } else {
        std::erase_if(environment, [](const std::string& e) { return e.starts_with("LC_CTYPE=") || e.starts_with("LC_ALL="); });
    }
    environment.push_back(std::string("LC_CTYPE=") + utf8);
    return environment;
}

} // namespace

int RunDialogProgram(const std::string& program, const std::vector<std::string>& arguments, std::string& output,
                     size_t maxOutput, const std::function<void(pid_t)>& running, std::string* errors)
{
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return -1;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    // A process group of its own: whatever the program starts in turn ends with it (see the
    // header).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment = DialogEnvironment();
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawned != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return -1;
    }
    if (running)
        running(child);
    // Both pipes are read until both end, so that the program never blocks on either.
    pollfd ends[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    char buffer[4096];
    int open = 2;
    while (open > 0) {
        if (::poll(ends, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (pollfd& end : ends) {
            if (end.fd < 0 || end.revents == 0)
                continue;
            const ssize_t got = ::read(end.fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                ::close(end.fd);
                end.fd = -1;
                --open;
                continue;
            }
            const size_t length = static_cast<size_t>(got);
            if (&end == &ends[0]) {
                if (output.size() < maxOutput)
                    output.append(buffer, std::min(length, maxOutput - output.size()));
            } else if (errors == nullptr) {
                [[maybe_unused]] const ssize_t passed = ::write(STDERR_FILENO, buffer, length);
            } else if (errors->size() < kMaxDialogErrors) {
                errors->append(buffer, std::min(length, kMaxDialogErrors - errors->size()));
            }
        }
    }
    for (const pollfd& end : ends)
        if (end.fd >= 0)
            ::close(end.fd);
    // The program is told gone before it is reaped, so that its number, free again after the
    // reaping, is never signalled in its name.
    siginfo_t ended{};
    while (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    if (running)
        running(0);
    int status = 0;
    pid_t waited = 0;
    while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    return waited == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace Platform::Win32

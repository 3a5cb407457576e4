#include "Platform/DriverService/Protocol/SocketHolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "Platform/DriverService/Protocol/ServiceSocket.h"

namespace Platform::DriverService {

int64_t MonotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

ino_t SocketInode(int fd)
{
    struct stat info{};
    return fd >= 0 && ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode) ? info.st_ino : 0;
}

namespace {

// A small file of /proc below `folder`, whole (empty when it cannot be read).
std::string ReadSmall(int folder, const char* name)
{
    UniqueFd file(::openat(folder, name, O_RDONLY | O_CLOEXEC));
    if (!file)
        return {};
    char text[2048];
    const ssize_t got = ::read(file.Get(), text, sizeof text - 1);
    return got > 0 ? std::string(text, static_cast<size_t>(got)) : std::string();
}

// A process's (or thread's) state letter and process group from its stat
// file; the name in it may hold any character, so fields are counted from
// its last ')'.
bool ReadStat(int folder, char& state, pid_t& group)
{
    const std::string stat = ReadSmall(folder, "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    int parent = 0;
    int processGroup = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &parent, &processGroup) != 3)
        return false;
    group = processGroup;
    return true;
}

class Look {
public:
    Look(int proc, const std::map<ino_t, size_t>& wanted, const HolderLookScope& scope, SocketHolders& result)
        : proc_(proc), wanted_(wanted), scope_(scope), result_(result), user_(::geteuid())
    {
    }

    // False once the look must end (stopped or out of time).
    bool Going()
    {
        if (scope_.Stop != nullptr && scope_.Stop->load(std::memory_order_relaxed)) {
            result_.Outcome = HolderLookOutcome::Stopped;
            return false;
        }
        if (scope_.DeadlineMs >= 0 && MonotonicMs() >= scope_.DeadlineMs) {
            result_.Outcome = HolderLookOutcome::OutOfTime;
            return false;
        }
        return true;
    }

    // Looks at one process (its folder's name in /proc); its children when
    // `children` is given.
    bool Process(const char* name, std::vector<pid_t>* children)
    {
        if (!Going())
            return false;
        // Another user's process is passed over on its folder's owner (the
        // process's effective user) alone, without opening anything of it.
        struct stat owner{};
        if (::fstatat(proc_, name, &owner, 0) != 0 || owner.st_uid != user_)
            return true;
        UniqueFd folder(::openat(proc_, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder)
            return true; // gone meanwhile
        char state = 0;
        pid_t group = 0;
        if (!ReadStat(folder.Get(), state, group))
            return true;
        ++result_.Processes;
        // A process whose main thread has ended shows no descriptors of its
        // own: its threads that run on hold them. One with none left is a
        // zombie, which holds nothing.
        const bool mainEnded = state == 'Z' || state == 'X';
        bool running = !mainEnded;
        bool denied = false;
        bool read = false;
        if (!mainEnded)
            read = Descriptors(folder.Get(), "fd", denied);
        UniqueFd tasks;
        if (mainEnded || children != nullptr)
            tasks.Reset(::openat(folder.Get(), "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        DIR* list = tasks ? ::fdopendir(tasks.Release()) : nullptr;
        while (list != nullptr) {
            const dirent* task = ::readdir(list);
            if (task == nullptr)
                break;
            if (task->d_name[0] == '.')
                continue;
            const std::string taskPath = std::string("task/") + task->d_name;
            if (children != nullptr)
                Children(folder.Get(), taskPath, *children);
            if (!mainEnded || read || std::strtol(task->d_name, nullptr, 10) == std::strtol(name, nullptr, 10))
                continue;
            UniqueFd thread(::openat(folder.Get(), taskPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            char threadState = 0;
            pid_t threadGroup = 0;
            if (!thread || !ReadStat(thread.Get(), threadState, threadGroup) || threadState == 'Z' ||
                threadState == 'X')
                continue;
            running = true;
            // Threads share one table of descriptors: the first that shows it tells.
            read = Descriptors(thread.Get(), "fd", denied);
            if (!Going())
                break;
        }
        if (list != nullptr)
            ::closedir(list);
        if (running) {
            running_.insert(group);
            if (denied && !read)
                ++result_.Unreadable;
        }
        for (const size_t socket : held_)
            if (std::ranges::count(result_.Groups[socket], group) == 0)
                result_.Groups[socket].push_back(group);
        held_.clear();
        return Going();
    }

    void Finish() { result_.RunningGroups.assign(running_.begin(), running_.end()); }

private:
    // Reads one table of descriptors; whether it showed any. `denied` is set
    // when the table may not be read at all.
    bool Descriptors(int folder, const char* table, bool& denied)
    {
        UniqueFd opened(::openat(folder, table, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!opened && (errno == EACCES || errno == EPERM))
            denied = true;
        DIR* descriptors = opened ? ::fdopendir(opened.Release()) : nullptr;
        if (descriptors == nullptr)
            return false;
        bool any = false;
        while (const dirent* descriptor = ::readdir(descriptors)) {
            if (descriptor->d_name[0] == '.')
                continue;
            any = true;
            if (!Going())
                break;
            ++result_.Descriptors;
            char target[64];
            const ssize_t length = ::readlinkat(::dirfd(descriptors), descriptor->d_name, target, sizeof target - 1);
            if (length <= 0)
                continue;
            target[length] = '\0';
            unsigned long long inode = 0;
            if (std::strncmp(target, "socket:[", 8) != 0 || std::sscanf(target + 8, "%llu", &inode) != 1)
                continue;
            if (auto found = wanted_.find(static_cast<ino_t>(inode)); found != wanted_.end())
                held_.insert(found->second);
        }
        ::closedir(descriptors);
        return any;
    }

    static void Children(int folder, const std::string& task, std::vector<pid_t>& children)
    {
        const std::string list = ReadSmall(folder, (task + "/children").c_str());
        const char* at = list.c_str();
        char* end = nullptr;
        for (long child = std::strtol(at, &end, 10); end != at; child = std::strtol(at, &end, 10)) {
            if (child > 0)
                children.push_back(static_cast<pid_t>(child));
            at = end;
        }
    }

    const int proc_;
    const std::map<ino_t, size_t>& wanted_;
    const HolderLookScope& scope_;
    SocketHolders& result_;
    const uid_t user_;
    std::set<size_t> held_; // the sockets the process being looked at holds
    std::set<pid_t> running_;
};

} // namespace

SocketHolders LookAtHolders(std::span<const ino_t> sockets, const HolderLookScope& scope)
{
    SocketHolders result;
    result.Groups.resize(sockets.size());
    std::map<ino_t, size_t> wanted;
    for (size_t i = 0; i < sockets.size(); ++i)
        if (sockets[i] != 0)
            wanted.emplace(sockets[i], i);
    UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* processes = proc ? ::fdopendir(::dup(proc.Get())) : nullptr;
    if (processes == nullptr) {
        result.Outcome = HolderLookOutcome::NoProcessList;
        return result;
    }
    Look look(proc.Get(), wanted, scope, result);
    bool going = true;
    if (scope.Root > 0) {
        // The process and its descendants, as each one's threads list their children.
        std::deque<pid_t> next{scope.Root};
        std::set<pid_t> seen;
        while (going && !next.empty()) {
            const pid_t pid = next.front();
            next.pop_front();
            if (!seen.insert(pid).second)
                continue;
            std::vector<pid_t> children;
            going = look.Process(std::to_string(pid).c_str(), &children);
            next.insert(next.end(), children.begin(), children.end());
        }
    } else {
        while (const dirent* process = going ? ::readdir(processes) : nullptr) {
            char* end = nullptr;
            const long pid = std::strtol(process->d_name, &end, 10);
            if (pid > 0 && *end == '\0')
                going = look.Process(process->d_name, nullptr);
        }
    }
    ::closedir(processes);
    if (going)
        look.Finish();
    return result;
}

} // namespace Platform::DriverService

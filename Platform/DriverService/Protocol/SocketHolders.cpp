#include "Platform/DriverService/Protocol/SocketHolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/socket.h>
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

// The inode of the other end of each connected Unix socket of this network
// namespace that `wanted` names, as the kernel's socket diagnostics list them.
std::optional<std::map<ino_t, ino_t>> PeerInodes(const std::map<ino_t, size_t>& wanted)
{
    UniqueFd diagnostics(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diagnostics)
        return std::nullopt;
    // The kernel answers at once; a bound keeps a kernel that does not from hanging the caller.
    const timeval limit{1, 0};
    ::setsockopt(diagnostics.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct {
        nlmsghdr Header;
        unix_diag_req Request;
    } request{};
    request.Header.nlmsg_len = sizeof request;
    request.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.Request.sdiag_family = AF_UNIX;
    request.Request.udiag_states = ~0u;
    request.Request.udiag_show = UDIAG_SHOW_PEER;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diagnostics.Get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof request))
        return std::nullopt;
    std::map<ino_t, ino_t> peers;
    std::vector<uint64_t> buffer(4096); // aligned for the headers in it
    for (;;) {
        const ssize_t got = ::recv(diagnostics.Get(), buffer.data(), buffer.size() * sizeof buffer[0], 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        int left = static_cast<int>(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_type == NLMSG_DONE)
                return peers;
            if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
                return std::nullopt;
            const auto* socket = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
            if (!wanted.contains(socket->udiag_ino))
                continue;
            int attributes = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *socket));
            for (auto* attribute = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(socket) + 1);
                 RTA_OK(attribute, attributes); attribute = RTA_NEXT(attribute, attributes)) {
                if (attribute->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(attribute) >= sizeof(uint32_t)) {
                    uint32_t peer = 0;
                    std::memcpy(&peer, RTA_DATA(attribute), sizeof peer);
                    if (peer != 0)
                        peers[socket->udiag_ino] = peer;
                }
            }
        }
    }
}

// A small file of /proc below `folder`, whole (empty when it cannot be read).
std::string ReadSmall(int folder, const char* name)
{
    UniqueFd file(::openat(folder, name, O_RDONLY | O_CLOEXEC));
    if (!file)
        return {};
    char text[1024];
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
    Look(const std::map<ino_t, size_t>& byPeer, const HolderLookScope& scope, SocketHolders& result)
        : byPeer_(byPeer), scope_(scope), result_(result), user_(::geteuid())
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

    // Looks at one process; its children when `children` is given.
    bool Process(pid_t pid, std::vector<pid_t>* children)
    {
        if (!Going())
            return false;
        const std::string path = "/proc/" + std::to_string(pid);
        UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat owner{};
        if (!folder || ::fstat(folder.Get(), &owner) != 0 || owner.st_uid != user_)
            return true; // gone meanwhile, or another user's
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
        bool read = false;
        if (!mainEnded)
            read = Descriptors(folder.Get(), "fd");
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
            if (!mainEnded || read || std::strtol(task->d_name, nullptr, 10) == pid)
                continue;
            UniqueFd thread(::openat(folder.Get(), taskPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            char threadState = 0;
            pid_t threadGroup = 0;
            if (!thread || !ReadStat(thread.Get(), threadState, threadGroup) || threadState == 'Z' ||
                threadState == 'X')
                continue;
            running = true;
            // Threads share one table of descriptors: the first that shows it tells.
            read = Descriptors(thread.Get(), "fd");
            if (!Going())
                break;
        }
        if (list != nullptr)
            ::closedir(list);
        if (running)
            running_.insert(group);
        for (const size_t socket : held_)
            if (std::ranges::count(result_.Groups[socket], group) == 0)
                result_.Groups[socket].push_back(group);
        held_.clear();
        return Going();
    }

    void Finish()
    {
        result_.RunningGroups.assign(running_.begin(), running_.end());
    }

private:
    // Reads one table of descriptors; whether it showed any.
    bool Descriptors(int folder, const char* table)
    {
        UniqueFd opened(::openat(folder, table, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
            if (auto found = byPeer_.find(static_cast<ino_t>(inode)); found != byPeer_.end())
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

    const std::map<ino_t, size_t>& byPeer_;
    const HolderLookScope& scope_;
    SocketHolders& result_;
    const uid_t user_;
    std::set<size_t> held_; // the sockets the process being looked at holds
    std::set<pid_t> running_;
};

} // namespace

bool SocketDiagnosticsAvailable() { return PeerInodes({}).has_value(); }

SocketHolders LookAtHolders(std::span<const ino_t> sockets, const HolderLookScope& scope)
{
    SocketHolders result;
    result.Groups.resize(sockets.size());
    std::map<ino_t, size_t> wanted;
    for (size_t i = 0; i < sockets.size(); ++i)
        if (sockets[i] != 0)
            wanted.emplace(sockets[i], i);
    std::optional<std::map<ino_t, ino_t>> peers = PeerInodes(wanted);
    if (!peers) {
        result.Outcome = HolderLookOutcome::NoDiagnostics;
        return result;
    }
    std::map<ino_t, size_t> byPeer; // the other end's inode: which socket it is the peer of
    for (const auto& [socket, peer] : *peers)
        byPeer.emplace(peer, wanted.at(socket));
    Look look(byPeer, scope, result);
    if (scope.Root > 0) {
        // The process and its descendants, as each one's threads list their children.
        std::deque<pid_t> next{scope.Root};
        std::set<pid_t> seen;
        while (!next.empty()) {
            const pid_t pid = next.front();
            next.pop_front();
            if (!seen.insert(pid).second)
                continue;
            std::vector<pid_t> children;
            if (!look.Process(pid, &children))
                return result;
            next.insert(next.end(), children.begin(), children.end());
        }
    } else {
        DIR* processes = ::opendir("/proc");
        if (processes == nullptr) {
            result.Outcome = HolderLookOutcome::NoDiagnostics;
            return result;
        }
        bool going = true;
        while (const dirent* process = going ? ::readdir(processes) : nullptr) {
            char* end = nullptr;
            const long pid = std::strtol(process->d_name, &end, 10);
            if (pid > 0 && *end == '\0')
                going = look.Process(static_cast<pid_t>(pid), nullptr);
        }
        ::closedir(processes);
        if (!going)
            return result;
    }
    look.Finish();
    return result;
}

} // namespace Platform::DriverService

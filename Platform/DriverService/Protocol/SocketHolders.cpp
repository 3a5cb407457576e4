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
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utility>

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

// A folder of /proc named by a process number, or 0.
pid_t ProcessNumber(const char* name)
{
    char* end = nullptr;
    const long pid = std::strtol(name, &end, 10);
    return pid > 0 && *end == '\0' ? static_cast<pid_t>(pid) : 0;
}

// The number of open descriptors a table's folder tells as its size, or -1
// where the kernel tells none.
long long TableCount(int table, bool counts)
{
    struct stat info{};
    return counts && ::fstat(table, &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

} // namespace

namespace {

// What a look holds of the processes it reads (apart from the look's state: a reading made
// inside it would want the whole state first).
struct LookDirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using LookDir = std::unique_ptr<DIR, LookDirCloser>;
// What a look read of one process of this user.
struct LookRecord {
    ino_t Identity = 0; // its /proc folder's inode: another process under the number has another
    pid_t Group = 0;
    bool Running = false;
    bool MainEnded = false; // read through one of its other threads
    bool Unreadable = false;
    long long Count = -1; // the descriptors its table held as it was read (-1: not told)
    size_t Turn = 0;      // the turn its reading began in
    std::vector<size_t> Held;
};
// The process being read: where its reading stands.
struct LookReading {
    pid_t Pid = 0;
    bool Opened = false;
    UniqueFd Folder;
    LookRecord Made;
    LookDir Table; // the table of descriptors being read
    LookDir Tasks; // its threads, while they are read
    bool WantChildren = false;
    bool Shown = false;  // a table showed descriptors (threads share one)
    bool Denied = false; // a table could not be read at all
    std::set<size_t> Held;
};

} // namespace

struct HolderLook::State {
    using UniqueDir = LookDir;
    using Record = LookRecord;
    using Reading = LookReading;
    enum class Phase { First, List, Check, Done };

    pid_t Root = 0;
    uid_t User = 0;
    // Whether the kernel tells how many descriptors a table holds (its
    // folder's size), by which a process read in an earlier turn is seen to
    // have changed.
    bool Counts = false;
    // Other users' processes listed by the last whole look, by number, with
    // their folders' inodes (in the order /proc lists them), and those of
    // the look under way.
    std::vector<std::pair<pid_t, ino_t>> Others;
    std::vector<std::pair<pid_t, ino_t>> NextOthers;
    size_t OthersAt = 0;

    // The look.
    Phase At = Phase::Done;
    bool NoList = false;
    std::map<ino_t, size_t> Wanted;
    size_t SocketCount = 0;
    std::deque<pid_t> First;
    UniqueFd Proc;
    UniqueDir Listing;
    std::deque<pid_t> Tree; // with a root: processes found, not yet read
    std::set<pid_t> Queued;
    std::map<pid_t, Record> Read;
    std::vector<pid_t> ToCheck;
    size_t CheckAt = 0;
    std::optional<Reading> Current;
    size_t TurnNumber = 0;
    size_t Processes = 0;
    size_t Descriptors = 0;
    SocketHolders Result;

    // The turn under way.
    const std::function<bool()>* Going = nullptr;
    size_t Steps = 0;

    bool Step() { return Steps++ == 0 || (*Going)(); }
    void StartReading(pid_t pid, bool wantChildren);
    void OpenTable(Reading& reading, int folder);
    bool ReadOn(Reading& reading);
    void Listed();
    bool CheckNext();
    void Finish();
};

// Out of the class: a reading made inside it would want the class whole first.
void HolderLook::State::StartReading(pid_t pid, bool wantChildren)
{
    Current.emplace();
    Current->Pid = pid;
    Current->WantChildren = wantChildren;
    Current->Made.Turn = TurnNumber;
}

void HolderLook::State::OpenTable(Reading& reading, int folder)
{
    UniqueFd table(::openat(folder, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!table) {
        reading.Denied = reading.Denied || errno == EACCES || errno == EPERM;
        return;
    }
    reading.Made.Count = TableCount(table.Get(), Counts);
    reading.Table.reset(::fdopendir(table.Get()));
    if (reading.Table)
        table.Release();
}

bool HolderLook::State::ReadOn(Reading& reading)
{
    // Each step is one call or a few: the folder opened, a descriptor read,
    // a thread looked at.
    if (!reading.Opened) {
        if (!Step())
            return false;
        reading.Opened = true;
        const std::string name = std::to_string(reading.Pid);
        reading.Folder.Reset(::openat(Proc.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat folder{};
        char state = 0;
        // Gone meanwhile, or another user's: nothing of it counts.
        if (!reading.Folder || ::fstat(reading.Folder.Get(), &folder) != 0 || folder.st_uid != User ||
            !ReadStat(reading.Folder.Get(), state, reading.Made.Group)) {
            Read.erase(reading.Pid);
            return true;
        }
        reading.Made.Identity = folder.st_ino;
        // A process whose main thread has ended shows no descriptors of its
        // own: its threads that run on hold them. One with none left is a
        // zombie, which holds nothing.
        reading.Made.MainEnded = state == 'Z' || state == 'X';
        reading.Made.Running = !reading.Made.MainEnded;
        if (!reading.Made.MainEnded)
            OpenTable(reading, reading.Folder.Get());
        if (reading.Made.MainEnded || reading.WantChildren) {
            UniqueFd tasks(::openat(reading.Folder.Get(), "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            reading.Tasks.reset(tasks ? ::fdopendir(tasks.Get()) : nullptr);
            if (reading.Tasks)
                tasks.Release();
        }
    }
    for (;;) {
        if (reading.Table) {
            if (!Step())
                return false;
            const dirent* descriptor = ::readdir(reading.Table.get());
            if (descriptor == nullptr) {
                reading.Table.reset();
                continue;
            }
            if (descriptor->d_name[0] == '.')
                continue;
            reading.Shown = true;
            ++Descriptors;
            char target[64];
            const ssize_t length =
                ::readlinkat(::dirfd(reading.Table.get()), descriptor->d_name, target, sizeof target - 1);
            if (length <= 0)
                continue;
            target[length] = '\0';
            unsigned long long inode = 0;
            if (std::strncmp(target, "socket:[", 8) != 0 || std::sscanf(target + 8, "%llu", &inode) != 1)
                continue;
            if (auto found = Wanted.find(static_cast<ino_t>(inode)); found != Wanted.end())
                reading.Held.insert(found->second);
            continue;
        }
        if (reading.Tasks) {
            if (!Step())
                return false;
            const dirent* task = ::readdir(reading.Tasks.get());
            if (task == nullptr) {
                reading.Tasks.reset();
                continue;
            }
            const pid_t thread = ProcessNumber(task->d_name);
            if (thread == 0)
                continue;
            const std::string path = std::string("task/") + task->d_name;
            if (reading.WantChildren) {
                const std::string list = ReadSmall(reading.Folder.Get(), (path + "/children").c_str());
                const char* at = list.c_str();
                char* end = nullptr;
                for (long child = std::strtol(at, &end, 10); end != at; child = std::strtol(at, &end, 10)) {
                    if (child > 0 && Queued.insert(static_cast<pid_t>(child)).second)
                        Tree.push_back(static_cast<pid_t>(child));
                    at = end;
                }
            }
            if (!reading.Made.MainEnded || reading.Shown || thread == reading.Pid)
                continue;
            UniqueFd folder(::openat(reading.Folder.Get(), path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            char state = 0;
            pid_t group = 0;
            if (!folder || !ReadStat(folder.Get(), state, group) || state == 'Z' || state == 'X')
                continue;
            reading.Made.Running = true;
            OpenTable(reading, folder.Get());
            continue;
        }
        break;
    }
    reading.Made.Unreadable = reading.Made.Running && reading.Denied && !reading.Shown;
    reading.Made.Held.assign(reading.Held.begin(), reading.Held.end());
    ++Processes;
    Read[reading.Pid] = std::move(reading.Made);
    return true;
}

void HolderLook::State::Listed()
{
    // Every process was read. Those whose reading began in an earlier turn
    // may have changed since: each is looked at again before the look is
    // whole.
    if (Root == 0) {
        Others = std::move(NextOthers);
        NextOthers.clear();
        OthersAt = 0;
        Listing.reset();
    }
    ToCheck.clear();
    for (const auto& [pid, record] : Read)
        if (record.Turn < TurnNumber)
            ToCheck.push_back(pid);
    CheckAt = 0;
    At = Phase::Check;
}

bool HolderLook::State::CheckNext()
{
    // One process read in an earlier turn: gone, another process under its
    // number, or a table that holds another number of descriptors than when
    // it was read, and it is read again (once: what changes after that is
    // the same as what changes during any one reading).
    const pid_t pid = ToCheck[CheckAt];
    if (!Step())
        return false;
    ++CheckAt;
    Record& record = Read.at(pid);
    const std::string name = std::to_string(pid);
    UniqueFd folder(::openat(Proc.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat now{};
    if (!folder || ::fstat(folder.Get(), &now) != 0) {
        Read.erase(pid);
        return true;
    }
    bool same = now.st_ino == record.Identity && !record.MainEnded && record.Count >= 0;
    if (same) {
        struct stat table{};
        same = ::fstatat(folder.Get(), "fd", &table, 0) == 0 && static_cast<long long>(table.st_size) == record.Count;
    }
    if (!same) {
        Read.erase(pid);
        StartReading(pid, false);
    }
    return true;
}

void HolderLook::State::Finish()
{
    Result = {};
    Result.Groups.resize(SocketCount);
    std::set<pid_t> running;
    for (const auto& [pid, record] : Read) {
        for (const size_t socket : record.Held)
            if (std::ranges::count(Result.Groups[socket], record.Group) == 0)
                Result.Groups[socket].push_back(record.Group);
        if (record.Running)
            running.insert(record.Group);
        Result.Unreadable += record.Unreadable ? 1 : 0;
    }
    Result.RunningGroups.assign(running.begin(), running.end());
    Result.Processes = Read.size();
    Read.clear();
    At = Phase::Done;
}

HolderLook::HolderLook(pid_t root) : state_(std::make_unique<State>())
{
    state_->Root = root;
    state_->User = ::geteuid();
    struct stat own{};
    state_->Counts = ::stat("/proc/self/fd", &own) == 0 && own.st_size > 0;
}

HolderLook::~HolderLook() = default;

void HolderLook::Begin(std::span<const ino_t> sockets, std::span<const pid_t> first)
{
    State& s = *state_;
    s.Wanted.clear();
    for (size_t i = 0; i < sockets.size(); ++i)
        if (sockets[i] != 0)
            s.Wanted.emplace(sockets[i], i);
    s.SocketCount = sockets.size();
    s.First.clear();
    s.Tree.clear();
    s.Queued.clear();
    if (s.Root > 0) {
        s.Tree.push_back(s.Root);
        s.Queued.insert(s.Root);
    } else {
        s.First.assign(first.begin(), first.end());
    }
    s.Read.clear();
    s.ToCheck.clear();
    s.Current.reset();
    s.NextOthers.clear();
    s.OthersAt = 0;
    s.TurnNumber = 0;
    s.Processes = 0;
    s.Descriptors = 0;
    s.Listing.reset();
    s.Proc.Reset(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (s.Proc && s.Root == 0) {
        UniqueFd listing(::dup(s.Proc.Get()));
        s.Listing.reset(listing ? ::fdopendir(listing.Get()) : nullptr);
        if (s.Listing)
            listing.Release();
    }
    s.NoList = !s.Proc || (s.Root == 0 && !s.Listing);
    s.At = State::Phase::First;
}

HolderLookOutcome HolderLook::Turn(const std::function<bool()>& going)
{
    State& s = *state_;
    if (s.NoList) {
        s.NoList = false;
        s.At = State::Phase::Done;
        return HolderLookOutcome::NoProcessList;
    }
    if (s.At == State::Phase::Done)
        return HolderLookOutcome::Seen;
    ++s.TurnNumber;
    s.Going = &going;
    s.Steps = 0;
    for (;;) {
        if (s.Current) {
            if (!s.ReadOn(*s.Current))
                return HolderLookOutcome::GoesOn;
            s.Current.reset();
            continue;
        }
        switch (s.At) {
        case State::Phase::First:
            if (s.First.empty()) {
                s.At = State::Phase::List;
            } else {
                const pid_t pid = s.First.front();
                s.First.pop_front();
                if (!s.Read.contains(pid))
                    s.StartReading(pid, false);
            }
            continue;
        case State::Phase::List:
            if (s.Root > 0) {
                if (s.Tree.empty()) {
                    s.Listed();
                } else {
                    const pid_t pid = s.Tree.front();
                    s.Tree.pop_front();
                    s.StartReading(pid, true);
                }
                continue;
            }
            {
                if (!s.Step())
                    return HolderLookOutcome::GoesOn;
                const dirent* entry = ::readdir(s.Listing.get());
                if (entry == nullptr) {
                    s.Listed();
                    continue;
                }
                const pid_t pid = ProcessNumber(entry->d_name);
                if (pid == 0 || s.Read.contains(pid))
                    continue;
                // Another user's process the last look saw under the same
                // folder costs no call; one not seen before, a stat.
                while (s.OthersAt < s.Others.size() && s.Others[s.OthersAt].first < pid)
                    ++s.OthersAt;
                const bool known = s.OthersAt < s.Others.size() &&
                                   s.Others[s.OthersAt] == std::pair<pid_t, ino_t>(pid, entry->d_ino);
                struct stat owner{};
                if (!known && ::fstatat(s.Proc.Get(), entry->d_name, &owner, 0) != 0)
                    continue;
                if (known || owner.st_uid != s.User) {
                    s.NextOthers.emplace_back(pid, known ? entry->d_ino : owner.st_ino);
                    continue;
                }
                s.StartReading(pid, false);
            }
            continue;
        case State::Phase::Check:
            if (s.CheckAt == s.ToCheck.size()) {
                s.Finish();
                return HolderLookOutcome::Seen;
            }
            if (!s.CheckNext())
                return HolderLookOutcome::GoesOn;
            continue;
        case State::Phase::Done:
            return HolderLookOutcome::Seen;
        }
    }
}

bool HolderLook::UnderWay() const { return state_->At != State::Phase::Done || state_->NoList; }

const SocketHolders& HolderLook::Holders() const { return state_->Result; }

size_t HolderLook::ProcessesRead() const { return state_->Processes; }

size_t HolderLook::DescriptorsRead() const { return state_->Descriptors; }

size_t HolderLook::Turns() const { return state_->TurnNumber; }

} // namespace Platform::DriverService

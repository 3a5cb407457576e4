#include "Platform/Files/FolderMark.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Platform {

// Why marks, and why each holder has one of its own. Every view of a folder shows the same names,
// and creating a name that does not exist yet (O_EXCL) is one step through FUSE and NFS alike;
// nothing else is shared by every view (locks, device and inode are the view's own). One name
// for the whole folder would do while its holders end well, but a holder killed leaves it, and
// two programs that both find it stale cannot take it over without one of them removing the
// name the other has just made. So each holder makes a name nobody else can have and only then
// looks at the others: of two that come at once, the later to look finds the earlier's mark, so
// they never both go on. A stale mark is simply removed: no other holder can have its name.
//
// A mark's name says whose it is: "<kind>-<process id>-<its start time>-<boot id>-<process id
// namespace>-<8 hex digits>", all of it written in one step when the mark is made, so that a
// holder killed at any moment leaves a mark that can be judged. On the same running system (the
// boot id) and in the same process id namespace, its holder is gone once no process of that id
// and start time runs (a process id used again does not keep it), or, for this process's own, once
// it no longer holds it. Elsewhere (another machine
// over NFS, another namespace) the process id means nothing here: the holder keeps an open file
// description's lock on its mark, which NFS passes to the server's lock manager, and is gone
// once that lock is no longer held. A holder not known to be gone still holds the folder: a
// wrong "gone" would let two programs write at once, a wrong "held" only refuses one that can
// ask again. The mark's text ("<process id> on <host>", then the note) only names the holder.

namespace {

constexpr size_t kMostMarkText = 1024;

struct Identity {
    long pid = 0;
    unsigned long long start = 0;  // clock ticks after boot; 0 when not known
    std::string boot;              // 16 hex digits; zeros when not known
    unsigned long long space = 0;  // the process id namespace's inode; 0 when not known
};

std::string ReadSmallFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return {};
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

// The running system's boot id, which another machine, or this one after a restart, does not share.
const std::string& BootId()
{
    static const std::string boot = [] {
        std::string hex;
        for (const char c : ReadSmallFile("/proc/sys/kernel/random/boot_id"))
            if (std::isxdigit(static_cast<unsigned char>(c)) && hex.size() < 16)
                hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        return hex.size() == 16 ? hex : std::string(16, '0');
    }();
    return boot;
}

// A process as its stat line says: its state and when it started, in clock ticks after boot (the
// 3rd and 22nd fields, counted after the command's closing parenthesis since the command may hold
// anything); empty when not known.
struct ProcessStat {
    char state = '?';
    unsigned long long start = 0;
};
std::optional<ProcessStat> ReadProcessStat(long pid)
{
    const std::string line = ReadSmallFile("/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/stat");
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size())
        return std::nullopt;
    ProcessStat process;
    process.state = line[close + 2];
    size_t at = close + 1;
    for (int field = 2; field < 22; ++field) {
        at = line.find(' ', at);
        if (at == std::string::npos)
            return std::nullopt;
        ++at;
    }
    char* end = nullptr;
    process.start = std::strtoull(line.c_str() + at, &end, 10);
    if (end == line.c_str() + at)
        return std::nullopt;
    return process;
}

unsigned long long PidNamespace()
{
    char link[64] = {};
    if (::readlink("/proc/self/ns/pid", link, sizeof link - 1) <= 0)
        return 0;
    unsigned long long space = 0;
    return std::sscanf(link, "pid:[%llu]", &space) == 1 ? space : 0;
}

Identity Own()
{
    const std::optional<ProcessStat> self = ReadProcessStat(0);
    return {static_cast<long>(::getpid()), self ? self->start : 0, BootId(), PidNamespace()};
}

bool AllOf(std::string_view text, const char* allowed, size_t most)
{
    return !text.empty() && text.size() <= most && text.find_first_not_of(allowed) == std::string_view::npos;
}

// The holder a mark's name after "<kind>-" says; empty when the name is not one of a mark's.
std::optional<Identity> ParseName(std::string_view rest)
{
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        const size_t dash = rest.find('-', start);
        fields.push_back(rest.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos)
            break;
        start = dash + 1;
    }
    constexpr const char* kDigits = "0123456789";
    constexpr const char* kHex = "0123456789abcdef";
    if (fields.size() != 5 || !AllOf(fields[0], kDigits, 10) || !AllOf(fields[1], kDigits, 20) ||
        !AllOf(fields[2], kHex, 16) || fields[2].size() != 16 || !AllOf(fields[3], kDigits, 20) ||
        !AllOf(fields[4], kHex, 8) || fields[4].size() != 8)
        return std::nullopt;
    Identity holder;
    holder.pid = std::strtol(std::string(fields[0]).c_str(), nullptr, 10);
    holder.start = std::strtoull(std::string(fields[1]).c_str(), nullptr, 10);
    holder.boot = fields[2];
    holder.space = std::strtoull(std::string(fields[3]).c_str(), nullptr, 10);
    if (holder.pid <= 0 || holder.pid > 0x7fffffff)
        return std::nullopt;
    return holder;
}

bool SameSystem(const Identity& holder, const Identity& own)
{
    return holder.boot == own.boot && holder.boot != std::string(16, '0') && holder.space == own.space &&
           own.space != 0;
}

// Whether the process of this system the mark names is gone: none of its id runs, one that
// started at another time runs, or it ended and waits only to be reaped.
bool ProcessGone(const Identity& holder)
{
    if (::kill(static_cast<pid_t>(holder.pid), 0) != 0 && errno == ESRCH)
        return true;
    const std::optional<ProcessStat> process = ReadProcessStat(holder.pid);
    return process && (process->state == 'Z' || process->state == 'X' || (holder.start != 0 && process->start != holder.start));
}

// What of a mark's text goes into a sentence: at most a line of printable characters.
std::string Printable(std::string_view text)
{
    std::string kept;
    for (const char c : text.substr(0, 255))
        if (c >= 0x20 && c < 0x7f)
            kept.push_back(c);
    return kept;
}

// Whether nobody holds a lock on the mark open as `fd`; false when that cannot be asked.
bool LockFree(int fd)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK;
}

// The marks this process holds, by name, with the folder each is in. A mark of this process that
// none of them is was left by a removal that failed (a network file system's EIO): it holds
// nothing, or this process could never hold that folder again while it runs. A process that ends
// by its own hand with marks placed (exit(), or quick_exit() where a program ends with its display
// while its other threads still run, and its objects are not torn down) takes them away as it
// ends, as their holders would have: a mark outlives its process only where the process was
// killed.
class HeldHere {
public:
    static HeldHere& Instance()
    {
        static HeldHere held;
        return held;
    }
    void Add(const std::string& name, int folder)
    {
        const std::lock_guard<std::mutex> hold(lock_);
        if (!atExit_) {
            atExit_ = true;
            std::atexit(RemoveAllAtExit);
            std::at_quick_exit(RemoveAllAtExit);
        }
        names_[name] = folder;
    }
    void Drop(const std::string& name)
    {
        const std::lock_guard<std::mutex> hold(lock_);
        names_.erase(name);
    }
    bool Holds(const std::string& name)
    {
        const std::lock_guard<std::mutex> hold(lock_);
        return names_.count(name) != 0;
    }

private:
    static void RemoveAllAtExit()
    {
        HeldHere& held = Instance();
        const std::lock_guard<std::mutex> hold(held.lock_);
        for (const auto& [name, folder] : held.names_)
            ::unlinkat(folder, name.c_str(), 0);
        held.names_.clear();
    }

    std::mutex lock_;
    std::map<std::string, int> names_;
    bool atExit_ = false;
};

// The random part of a mark's name.
unsigned RandomPart()
{
    static std::atomic<unsigned> counter{0};
    unsigned value = 0;
    if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value))
        value = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()) * 2654435761u;
    return value + counter.fetch_add(1);
}

} // namespace

std::string FolderMarkHolder::Describe() const
{
    return std::to_string(pid) + (here || host.empty() ? std::string() : " on " + host);
}

FolderMark::~FolderMark() { Remove(); }

void FolderMark::Remove()
{
    if (mark_ >= 0) {
        ::unlinkat(folder_, name_.c_str(), 0);
        ::close(std::exchange(mark_, -1));
        HeldHere::Instance().Drop(name_);
    }
    if (folder_ >= 0)
        ::close(std::exchange(folder_, -1));
    name_.clear();
}

FolderMark::Placed FolderMark::Place(int folder, const std::string& path, std::string_view kind, std::string_view note,
                                     FolderMarkHolder& holder, std::string& why)
{
    Remove();
    holder = FolderMarkHolder();
    const Identity own = Own();
    folder_ = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (folder_ < 0) {
        why = "no descriptor for " + path + ": " + std::strerror(errno);
        return Placed::Failed;
    }
    const std::string prefix = std::string(kind) + "-";
    const std::string stem = prefix + std::to_string(own.pid) + "-" + std::to_string(own.start) + "-" + own.boot +
                             "-" + std::to_string(own.space) + "-";
    for (int attempt = 0; attempt < 100 && mark_ < 0; ++attempt) {
        char random[16];
        std::snprintf(random, sizeof random, "%08x", RandomPart());
        name_ = stem + random;
        mark_ = ::openat(folder_, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (mark_ < 0 && errno != EEXIST)
            break;
    }
    if (mark_ < 0) {
        why = "its mark " + path + "/" + name_ + " cannot be made: " + std::strerror(errno);
        Remove();
        return Placed::Failed;
    }
    HeldHere::Instance().Add(name_, folder_);
    // The lock tells a holder elsewhere that this one lives; a file system that takes no lock
    // leaves those holders not knowing, so that they take this mark as held until it goes.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ::fcntl(mark_, F_OFD_SETLK, &lock);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string text = std::to_string(own.pid) + " on " + host + "\n";
    for (const char c : note)
        text.push_back(c == '\n' || c == '\r' ? ' ' : c);
    text.push_back('\n');
    [[maybe_unused]] const ssize_t written = ::pwrite(mark_, text.data(), text.size(), 0);

    const int listing = ::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (entries == nullptr) {
        why = "the folder " + path + " cannot be read: " + std::strerror(errno);
        if (listing >= 0)
            ::close(listing);
        Remove();
        return Placed::Failed;
    }
    bool held = false;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name == name_ || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::optional<Identity> other = ParseName(std::string_view(name).substr(prefix.size()));
        if (!other)
            continue;
        const int fd = ::openat(folder_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat opened {};
        // Only a file of this user's is a mark (nobody else can put one in a folder of the user's).
        if (fd < 0 || ::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        const bool here = SameSystem(*other, own);
        const bool mine = here && other->pid == own.pid && other->start == own.start;
        if (mine ? !HeldHere::Instance().Holds(name) : here ? ProcessGone(*other) : LockFree(fd)) {
            struct stat named {};
            if (::fstatat(folder_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == opened.st_ino &&
                named.st_dev == opened.st_dev)
                ::unlinkat(folder_, name.c_str(), 0);
            ::close(fd);
            continue;
        }
        char buffer[kMostMarkText];
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
        ::close(fd);
        const std::string said = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
        holder.pid = other->pid;
        holder.here = here;
        const size_t line = said.find('\n');
        const std::string first = said.substr(0, line);
        if (const size_t on = first.find(" on "); on != std::string::npos)
            holder.host = Printable(first.substr(on + 4));
        if (line != std::string::npos)
            holder.note = Printable(std::string_view(said).substr(line + 1, said.find('\n', line + 1) - line - 1));
        held = true;
        break;
    }
    ::closedir(entries);
    if (held) {
        Remove();
        return Placed::Held;
    }
    return Placed::Yes;
}

} // namespace Platform

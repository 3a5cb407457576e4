#include "Platform/Files/OwnedPaths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Platform {

OwnedFolder::~OwnedFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

OwnedFolder::OwnedFolder(OwnedFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_))
{
}

OwnedFolder& OwnedFolder::operator=(OwnedFolder&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

bool IsTrustedOwner(uid_t owner) { return owner == ::geteuid() || owner == 0; }

std::string Octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// A group that stands for the user alone: named after the user, listing nobody else (the
// private group that many systems give each user, so that a umask of 002 is harmless).
bool IsUsersOwnGroup(gid_t gid)
{
    std::vector<char> buffer(16384);
    passwd user{};
    passwd* foundUser = nullptr;
    if (::getpwuid_r(::geteuid(), &user, buffer.data(), buffer.size() / 2, &foundUser) != 0 || foundUser == nullptr)
        return false;
    const std::string name = user.pw_name;
    group entry{};
    group* foundGroup = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data() + buffer.size() / 2, buffer.size() / 2, &foundGroup) != 0 ||
        foundGroup == nullptr || name != entry.gr_name)
        return false;
    for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member)
        if (name != *member)
            return false;
    return true;
}

std::string Join(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The names of a path, in order; "." and empty names left out.
std::deque<std::string> Names(const std::string& path)
{
    std::deque<std::string> names;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start && path.compare(start, end - start, ".") != 0)
            names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::string SystemReason(const std::string& path, int error) { return path + ": " + std::strerror(error); }

// The folders from the root to the one being reached: each descriptor with its path.
class FolderChain {
public:
    ~FolderChain()
    {
        for (Entry& entry : chain_)
            ::close(entry.fd);
    }

    bool StartAtRoot(std::string& why)
    {
        for (Entry& entry : chain_)
            ::close(entry.fd);
        chain_.clear();
        const int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat status {};
        if (fd < 0 || ::fstat(fd, &status) != 0) {
            why = SystemReason("/", errno);
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        chain_.push_back({fd, "/"});
        return IsOwnedEntry(status, "/", why);
    }
    int Fd() const { return chain_.back().fd; }
    const std::string& Path() const { return chain_.back().path; }
    void Up()
    {
        if (chain_.size() > 1) {
            ::close(chain_.back().fd);
            chain_.pop_back();
        }
    }
    void Push(int fd, std::string path) { chain_.push_back({fd, std::move(path)}); }
    OwnedFolder Take()
    {
        Entry last = chain_.back();
        chain_.pop_back();
        return OwnedFolder(last.fd, std::move(last.path));
    }

private:
    struct Entry {
        int fd;
        std::string path;
    };
    std::vector<Entry> chain_;
};

// Refused: another user could change the path. Failed: it cannot be walked (not a folder, no
// right to enter, too many links): a write there fails on its own and says why.
enum class Reached { Folder, Missing, Refused, Failed };

// Reads the link `name` in the folder when this user or the superuser owns it. The target is
// read through a descriptor of the link itself: the link read is the one whose owner was checked.
Reached ReadOwnedLink(int folder, const std::string& name, const std::string& path, std::string& target,
                      std::string& why)
{
    const int link = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (link < 0 || ::fstat(link, &status) != 0) {
        why = SystemReason(path, errno);
        if (link >= 0)
            ::close(link);
        return Reached::Failed;
    }
    if (!S_ISLNK(status.st_mode) || !IsTrustedOwner(status.st_uid)) {
        ::close(link);
        why = S_ISLNK(status.st_mode) ? path + " is a link that belongs to another user (uid " +
                                            std::to_string(status.st_uid) + "); it is not followed"
                                      : path + " was replaced while it was being opened";
        return Reached::Refused;
    }
    std::string text(4096, '\0');
    const ssize_t length = ::readlinkat(link, "", text.data(), text.size());
    const int error = errno;
    ::close(link);
    if (length < 0 || static_cast<size_t>(length) >= text.size()) {
        why = SystemReason(path, length < 0 ? error : ENAMETOOLONG);
        return Reached::Failed;
    }
    text.resize(static_cast<size_t>(length));
    target = std::move(text);
    return Reached::Folder;
}

// Walks the chain down the names of a path, following the links this user owns (counted in
// `links`). Missing: a name on the way does not exist and `create` is off.
Reached WalkFolders(FolderChain& chain, std::deque<std::string> names, bool create, int& links, std::string& why)
{
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        if (name == "..") {
            chain.Up();
            continue;
        }
        const std::string path = Join(chain.Path(), name);
        struct stat status {};
        if (::fstatat(chain.Fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                why = SystemReason(path, errno);
                return Reached::Failed;
            }
            if (!create) {
                why = SystemReason(path, ENOENT);
                return Reached::Missing;
            }
            // Made with the umask's mode; one made by someone else meanwhile is judged below.
            if (::mkdirat(chain.Fd(), name.c_str(), 0777) != 0 && errno != EEXIST) {
                why = "the folder " + path + " cannot be made: " + std::strerror(errno);
                return Reached::Failed;
            }
            if (::fstatat(chain.Fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                why = SystemReason(path, errno);
                return Reached::Failed;
            }
        }
        if (S_ISLNK(status.st_mode)) {
            std::string target;
            if (++links > kMaxLinks) {
                why = SystemReason(path, ELOOP);
                return Reached::Failed;
            }
            if (const Reached read = ReadOwnedLink(chain.Fd(), name, path, target, why); read != Reached::Folder)
                return read;
            std::deque<std::string> rest = Names(target);
            rest.insert(rest.end(), names.begin(), names.end());
            names = std::move(rest);
            if (!target.empty() && target[0] == '/' && !chain.StartAtRoot(why))
                return Reached::Refused;
            continue;
        }
        if (!S_ISDIR(status.st_mode)) {
            why = SystemReason(path, ENOTDIR);
            return Reached::Failed;
        }
        const int fd = ::openat(chain.Fd(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            why = SystemReason(path, errno);
            return Reached::Failed;
        }
        // Judged on what was opened: a folder swapped after the look above is caught here.
        if (::fstat(fd, &status) != 0) {
            why = SystemReason(path, errno);
            ::close(fd);
            return Reached::Failed;
        }
        if (!IsOwnedEntry(status, path, why)) {
            ::close(fd);
            return Reached::Refused;
        }
        chain.Push(fd, path);
    }
    return Reached::Folder;
}

std::string Absolute(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    std::string folder(4096, '\0');
    if (::getcwd(folder.data(), folder.size()) == nullptr)
        return path;
    folder.resize(std::strlen(folder.c_str()));
    return Join(folder, path);
}

} // namespace

bool IsOwnedEntry(const struct stat& entry, const std::string& path, std::string& why)
{
    const bool folder = S_ISDIR(entry.st_mode);
    const char* kind = folder ? "the folder " : "";
    if (!IsTrustedOwner(entry.st_uid)) {
        why = kind + path + " belongs to another user (uid " + std::to_string(entry.st_uid) + ")";
        return false;
    }
    // In a sticky folder others may add names but not take away or replace this user's.
    if (folder && (entry.st_mode & S_ISVTX) != 0)
        return true;
    if ((entry.st_mode & S_IWOTH) != 0) {
        why = std::string(folder ? "every user may write the folder " : "every user may write ") + path +
              " (mode " + Octal(entry.st_mode) + (folder ? ", not sticky)" : ")");
        return false;
    }
    if ((entry.st_mode & S_IWGRP) != 0 && !IsUsersOwnGroup(entry.st_gid)) {
        why = "the other members of its group (gid " + std::to_string(entry.st_gid) + ") may write " + kind + path +
              " (mode " + Octal(entry.st_mode) + (folder ? ", not sticky)" : ")");
        return false;
    }
    return true;
}

OwnedFolder OpenOwnedFolder(const std::string& path, bool create, std::string& why)
{
    why.clear();
    FolderChain chain;
    int links = 0;
    if (!chain.StartAtRoot(why) || WalkFolders(chain, Names(Absolute(path)), create, links, why) != Reached::Folder)
        return {};
    return chain.Take();
}

namespace {

// Reaches the file: its folder, and on through the links this user owns. Folder: `file` holds
// it (existing or not); Missing: a folder on the way does not exist (`file.path` is where the
// file would be).
Reached ReachFile(const std::string& path, bool createFolders, OwnedFile& file, std::string& why)
{
    std::string current = Absolute(path);
    for (int links = 0;;) {
        const size_t slash = current.find_last_of('/');
        file = OwnedFile();
        file.name = current.substr(slash + 1);
        file.path = current;
        FolderChain chain;
        if (!chain.StartAtRoot(why))
            return Reached::Refused;
        const Reached reached =
            WalkFolders(chain, Names(slash == 0 ? "/" : current.substr(0, slash)), createFolders, links, why);
        if (reached != Reached::Folder)
            return reached;
        file.folder = chain.Take();
        file.path = Join(file.folder.Path(), file.name);
        if (file.name.empty() || file.name == "." || file.name == "..") {
            why = file.path + " is not a file";
            return Reached::Failed;
        }
        if (::fstatat(file.folder.Fd(), file.name.c_str(), &file.status, AT_SYMLINK_NOFOLLOW) != 0) {
            file.status = {};
            if (errno == ENOENT)
                return Reached::Folder;
            why = SystemReason(file.path, errno);
            return Reached::Failed;
        }
        if (!S_ISLNK(file.status.st_mode)) {
            file.exists = true;
            return Reached::Folder;
        }
        // A file this user keeps behind a link of their own is reached where it lives.
        std::string target;
        if (++links > kMaxLinks) {
            why = SystemReason(file.path, ELOOP);
            return Reached::Failed;
        }
        if (const Reached link = ReadOwnedLink(file.folder.Fd(), file.name, file.path, target, why);
            link != Reached::Folder)
            return link;
        current = !target.empty() && target[0] == '/' ? target : Join(file.folder.Path(), target);
    }
}

} // namespace

std::optional<OwnedFile> ReachOwnedFile(const std::string& path, bool createFolders, std::string& why)
{
    why.clear();
    OwnedFile file;
    const Reached reached = ReachFile(path, createFolders, file, why);
    if (reached == Reached::Refused || reached == Reached::Failed)
        return std::nullopt;
    why.clear();
    return file;
}

std::optional<std::string> FindFolderOpenToOthers(const std::string& path)
{
    std::string why;
    FolderChain chain;
    int links = 0;
    if (!chain.StartAtRoot(why))
        return why;
    if (WalkFolders(chain, Names(Absolute(path)), false, links, why) == Reached::Refused)
        return why;
    return std::nullopt;
}

std::optional<std::string> FindFileOpenToOthers(const std::string& path)
{
    std::string why;
    OwnedFile file;
    const Reached reached = ReachFile(path, false, file, why);
    if (reached == Reached::Refused ||
        (reached == Reached::Folder && file.exists && !IsOwnedEntry(file.status, file.path, why)))
        return why;
    return std::nullopt;
}

} // namespace Platform

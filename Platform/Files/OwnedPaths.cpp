#include "Platform/Files/OwnedPaths.h"

#include <acl/libacl.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <sys/acl.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "Platform/Clock/Clock.h"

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

// How long what the user database said of a group is kept, and for how many groups: a path
// walked again costs no walk over the database, and a user added since is seen within a minute.
constexpr auto kGroupAnswerLife = std::chrono::minutes(1);
constexpr size_t kGroupsKept = 16;
// The most users read to find another one whose primary group it is; past that the group is
// not taken as the user's alone.
constexpr size_t kMostUsersRead = 100000;

// Whether another user than this one has `gid` as primary group, by the system's user
// database; nothing when that cannot be told (it could not be read, or is too large).
std::optional<bool> AnotherUsersPrimaryGroup(gid_t gid, uid_t self)
{
    // The database's one reading position is the process's: one walk at a time.
    static std::mutex walking;
    std::lock_guard hold(walking);
    std::vector<char> buffer(1 << 16);
    std::optional<bool> found = false;
    ::setpwent();
    for (size_t read = 0;; ++read) {
        if (read == kMostUsersRead) {
            found = std::nullopt;
            break;
        }
        passwd entry{};
        passwd* next = nullptr;
        const int error = ::getpwent_r(&entry, buffer.data(), buffer.size(), &next);
        if (error == ENOENT || (error == 0 && next == nullptr))
            break;
        if (error != 0) {
            found = std::nullopt;
            break;
        }
        if (entry.pw_gid == gid && entry.pw_uid != self) {
            found = true;
            break;
        }
    }
    ::endpwent();
    return found;
}

// A group that stands for the user alone: named after the user, with no other user in it,
// neither listed as a member nor having it as primary group (the private group that many
// systems give each user, so that a umask of 002 is harmless).
bool IsUsersOwnGroup(gid_t gid)
{
    const uid_t self = ::geteuid();
    struct Known {
        gid_t Group;
        uid_t User;
        Clock::time_point Asked;
        bool Alone;
    };
    static std::mutex lock;
    static std::vector<Known> known;
    {
        std::lock_guard hold(lock);
        const Clock::time_point now = Clock::now();
        std::erase_if(known, [&](const Known& k) { return now - k.Asked >= kGroupAnswerLife || now < k.Asked; });
        for (const Known& k : known)
            if (k.Group == gid && k.User == self)
                return k.Alone;
    }
    std::vector<char> buffer(16384);
    passwd user{};
    passwd* foundUser = nullptr;
    bool alone = false;
    if (::getpwuid_r(self, &user, buffer.data(), buffer.size() / 2, &foundUser) == 0 && foundUser != nullptr) {
        const std::string name = user.pw_name;
        group entry{};
        group* foundGroup = nullptr;
        if (::getgrgid_r(gid, &entry, buffer.data() + buffer.size() / 2, buffer.size() / 2, &foundGroup) == 0 &&
            foundGroup != nullptr && name == entry.gr_name) {
            alone = true;
            for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member)
                if (name != *member)
                    alone = false;
            alone = alone && AnotherUsersPrimaryGroup(gid, self) == false;
        }
    }
    std::lock_guard hold(lock);
    if (known.size() >= kGroupsKept)
        known.erase(known.begin());
    known.push_back({gid, self, Clock::now(), alone});
    return alone;
}

// Why another user may write the entry through its access control list, or nothing when no
// entry of it lets anyone but this user (or the superuser, or the user's own group) write.
// `fd` is any descriptor of the entry (an O_PATH one too: the list is read through /proc).
// Only asked when the group's mode bits allow writing: where the entry has an access list,
// those bits are its mask, which bounds every named user and group, so without them nobody
// the list names may write.
std::optional<std::string> FindAclWriter(int fd, const struct stat& entry, const std::string& path)
{
    const std::string kind = S_ISDIR(entry.st_mode) ? "the folder " : "";
    const std::string through = kind + path + " through its access control list";
    const acl_t acl = ::acl_get_file(("/proc/self/fd/" + std::to_string(fd)).c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr) {
        // A file system without access lists: the mode bits are all there is.
        if (errno == ENOTSUP)
            return std::nullopt;
        return "the access control list of " + kind + path + " cannot be read (" + std::strerror(errno) +
               "): another user may write it through it";
    }
    std::optional<std::string> why;
    acl_entry_t item = nullptr;
    for (int at = ACL_FIRST_ENTRY; !why && ::acl_get_entry(acl, at, &item) == 1; at = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_permset_t permissions = nullptr;
        if (::acl_get_tag_type(item, &tag) != 0 || ::acl_get_permset(item, &permissions) != 0)
            continue;
        if ((tag != ACL_USER && tag != ACL_GROUP) || ::acl_get_perm(permissions, ACL_WRITE) != 1)
            continue;
        void* qualifier = ::acl_get_qualifier(item);
        if (qualifier == nullptr)
            continue;
        if (tag == ACL_USER) {
            const uid_t uid = *static_cast<uid_t*>(qualifier);
            if (!IsTrustedOwner(uid))
                why = "another user (uid " + std::to_string(uid) + ") may write " + through;
        } else {
            const gid_t gid = *static_cast<gid_t*>(qualifier);
            if (!IsUsersOwnGroup(gid))
                why = "the members of group gid " + std::to_string(gid) + " may write " + through;
        }
        ::acl_free(qualifier);
    }
    ::acl_free(acl);
    return why;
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
        return IsOwnedEntry(fd, status, "/", why);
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
        if (!IsOwnedEntry(fd, status, path, why)) {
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

bool IsOwnedEntry(int fd, const struct stat& entry, const std::string& path, std::string& why)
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
    if ((entry.st_mode & S_IWGRP) == 0)
        return true;
    // The group bits are the owning group's, or, where an access list names further users or
    // groups, its mask: both are asked then.
    if (std::optional<std::string> writer = FindAclWriter(fd, entry, path)) {
        why = std::move(*writer);
        return false;
    }
    if (!IsUsersOwnGroup(entry.st_gid)) {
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
    if (reached == Reached::Refused)
        return why;
    if (reached != Reached::Folder || !file.exists)
        return std::nullopt;
    // Judged on what is opened, as a folder is.
    const int fd = ::openat(file.folder.Fd(), file.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        if (fd >= 0)
            ::close(fd);
        return std::nullopt; // gone meanwhile: a read fails and says why itself
    }
    const bool owned = IsOwnedEntry(fd, status, file.path, why);
    ::close(fd);
    if (!owned)
        return why;
    return std::nullopt;
}

} // namespace Platform

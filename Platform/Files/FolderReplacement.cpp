#include "Platform/Files/FolderReplacement.h"

#include "Platform/Files/OwnedPaths.h"

#include <acl/libacl.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <stdio.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Platform {

namespace {

constexpr size_t kMaxFolderNameBytes = 255;
constexpr std::string_view kStagingSuffix = ".staged";

std::string FailedTo(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// The names in the folder `fd` (which stays open), "." and ".." left out; false with errno set.
bool ListNames(int fd, std::vector<std::string>& names)
{
    const int copy = ::dup(fd);
    DIR* const dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (dir == nullptr) {
        if (copy >= 0)
            ::close(copy);
        return false;
    }
    ::rewinddir(dir);
    errno = 0;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    const int error = errno;
    ::closedir(dir);
    errno = error;
    return error == 0;
}

// Removes the entry `name` of the folder `folder` and, for a folder, all it holds (a folder of
// this user that its mode keeps closed is opened first). True when it is gone; false with errno
// set.
bool RemoveEntry(int folder, const std::string& name)
{
    struct stat status {};
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(status.st_mode))
        return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
    if ((status.st_mode & S_IRWXU) != S_IRWXU && status.st_uid == ::geteuid())
        ::fchmodat(folder, name.c_str(), (status.st_mode | S_IRWXU) & 07777, 0);
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<std::string> names;
    bool removed = ListNames(fd, names);
    int error = removed ? 0 : errno;
    for (const std::string& inside : names)
        if (!RemoveEntry(fd, inside) && removed) {
            removed = false;
            error = errno;
        }
    ::close(fd);
    if (!removed) {
        errno = error;
        return false;
    }
    return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Gives the folder `to` what of the folder `from` (its status `status`, at `path`) a folder made
// anew lacks: its owner, its access control lists and its mode. False with `why` set when its
// owner or lists cannot be kept (a group that cannot be kept is left as the system gives it).
bool KeepFolder(int from, int to, const struct stat& status, const std::string& path, std::string& why)
{
    struct stat made {};
    if (::fstat(to, &made) != 0) {
        why = FailedTo("a folder for " + path + " in the staging folder cannot be read");
        return false;
    }
    if (made.st_uid != status.st_uid || made.st_gid != status.st_gid)
        if (::fchown(to, status.st_uid, status.st_gid) != 0 && made.st_uid != status.st_uid) {
            why = FailedTo("the owner of the folder " + path + " (uid " + std::to_string(status.st_uid) +
                         ") cannot be kept in the staging folder");
            return false;
        }
    // The lists that say more than the mode: whoever they let in still may be, and a default
    // list still goes to what is made in it. Read through /proc for the default list (a
    // descriptor has none of its own); without /proc only the access list is carried.
    if (const acl_t access = ::acl_get_fd(from)) {
        const bool extended = ::acl_equiv_mode(access, nullptr) != 0;
        const bool set = !extended || ::acl_set_fd(to, access) == 0;
        ::acl_free(access);
        if (!set) {
            why = FailedTo("the access control list of the folder " + path + " cannot be kept in the staging folder");
            return false;
        }
    }
    const std::string fromPath = "/proc/self/fd/" + std::to_string(from), toPath = "/proc/self/fd/" + std::to_string(to);
    if (const acl_t inherited = ::acl_get_file(fromPath.c_str(), ACL_TYPE_DEFAULT)) {
        const bool set = ::acl_entries(inherited) <= 0 || ::acl_set_file(toPath.c_str(), ACL_TYPE_DEFAULT, inherited) == 0;
        ::acl_free(inherited);
        if (!set) {
            why = FailedTo("the default access control list of the folder " + path + " cannot be kept in the staging folder");
            return false;
        }
    }
    if (::fchmod(to, status.st_mode & 07777) != 0) {
        why = FailedTo("the mode of the folder " + path + " cannot be kept in the staging folder");
        return false;
    }
    return true;
}

// Copies what the folder `from` (at `path`) holds into the folder `to`: folders made again,
// everything else hard-linked. False with `why` set.
bool CopyInto(int from, int to, const std::string& path, std::string& why)
{
    std::vector<std::string> names;
    if (!ListNames(from, names)) {
        why = FailedTo("the folder " + path + " cannot be read");
        return false;
    }
    for (const std::string& name : names) {
        const std::string inside = path + "/" + name;
        struct stat status {};
        if (::fstatat(from, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            why = FailedTo(inside + " cannot be read");
            return false;
        }
        if (!S_ISDIR(status.st_mode)) {
            if (::linkat(from, name.c_str(), to, name.c_str(), 0) != 0) {
                why = FailedTo(inside + " cannot be linked into the staging folder");
                return false;
            }
            continue;
        }
        if (::mkdirat(to, name.c_str(), 0700) != 0) {
            why = FailedTo("a folder for " + inside + " cannot be made in the staging folder");
            return false;
        }
        const int source = ::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int target = ::openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        bool copied = source >= 0 && target >= 0;
        if (!copied)
            why = FailedTo("the folder " + inside + " cannot be opened");
        copied = copied && CopyInto(source, target, inside, why) && KeepFolder(source, target, status, inside, why);
        if (source >= 0)
            ::close(source);
        if (target >= 0)
            ::close(target);
        if (!copied)
            return false;
    }
    return true;
}

} // namespace

std::string FolderReplacement::StagingName(const std::string& name)
{
    if (1 + name.size() + kStagingSuffix.size() <= kMaxFolderNameBytes)
        return "." + name + std::string(kStagingSuffix);
    uint64_t hash = 0xCBF29CE484222325ull; // FNV-1a of the whole name
    for (const char c : name)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    char hex[18] = {};
    std::snprintf(hex, sizeof hex, ".%016llx", static_cast<unsigned long long>(hash));
    size_t length = kMaxFolderNameBytes - 1 - (sizeof hex - 1) - kStagingSuffix.size();
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
        --length;
    return "." + name.substr(0, length) + hex + std::string(kStagingSuffix);
}

FolderReplacement::~FolderReplacement()
{
    Discard();
    if (parent_ >= 0)
        ::close(parent_);
}

void FolderReplacement::Discard()
{
    if (staged_ && !RemoveEntry(parent_, stagingName_))
        std::fprintf(stderr, "the staging folder %s could not be removed (%s); the next replacement of %s removes it\n",
                     stagingPath_.c_str(), std::strerror(errno), folderPath_.c_str());
    staged_ = false;
}

bool FolderReplacement::Begin(const std::string& path, std::string& why)
{
    why.clear();
    if (parent_ >= 0) {
        why = "a replacement of " + folderPath_ + " is already begun";
        return false;
    }
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    std::optional<OwnedFile> file = ReachOwnedFile(folder, true, why);
    if (!file || !file->folder) {
        if (why.empty())
            why = "the folder that holds " + folder + " cannot be reached";
        return false;
    }
    if (file->name.empty() || file->name == "." || file->name == ".." || file->name == "/") {
        why = folder + " names no folder of its own";
        return false;
    }
    if (file->exists && !S_ISDIR(file->status.st_mode)) {
        why = file->path + " is not a folder";
        return false;
    }
    parent_ = ::fcntl(file->folder.Fd(), F_DUPFD_CLOEXEC, 0);
    if (parent_ < 0) {
        why = FailedTo("the folder that holds " + file->path + " cannot be kept open");
        return false;
    }
    name_ = file->name;
    existed_ = file->exists;
    stagingName_ = StagingName(name_);
    folderPath_ = file->path;
    const std::string& holder = file->folder.Path();
    stagingPath_ = (holder == "/" ? std::string() : holder) + "/" + stagingName_;

    // What a replacement that was killed left: a folder of this user's, removed whole.
    struct stat left {};
    if (::fstatat(parent_, stagingName_.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISDIR(left.st_mode) || left.st_uid != ::geteuid()) {
            why = stagingPath_ + " is in the way of the staging folder of " + folderPath_ +
                  ": it is not a folder of this user's";
            return false;
        }
        if (!RemoveEntry(parent_, stagingName_)) {
            why = FailedTo("what an earlier replacement of " + folderPath_ + " left at " + stagingPath_ +
                         " cannot be removed");
            return false;
        }
    }
    // A new folder gets its mode from the umask, as one made in place does.
    if (::mkdirat(parent_, stagingName_.c_str(), existed_ ? 0700 : 0777) != 0) {
        why = FailedTo("the staging folder " + stagingPath_ + " cannot be made");
        return false;
    }
    staged_ = true;
    if (!existed_)
        return true;
    const int from = ::openat(parent_, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int to = ::openat(parent_, stagingName_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool copied = from >= 0 && to >= 0;
    if (!copied)
        why = FailedTo("the folder " + folderPath_ + " cannot be opened");
    copied = copied && CopyInto(from, to, folderPath_, why) && KeepFolder(from, to, file->status, folderPath_, why);
    if (from >= 0)
        ::close(from);
    if (to >= 0)
        ::close(to);
    if (!copied)
        Discard();
    return copied;
}

bool FolderReplacement::Commit(std::string& why)
{
    why.clear();
    if (!staged_) {
        why = "no staging folder was made";
        return false;
    }
    if (::renameat2(parent_, stagingName_.c_str(), parent_, name_.c_str(), existed_ ? RENAME_EXCHANGE : RENAME_NOREPLACE) !=
        0) {
        why = FailedTo("the staging folder " + stagingPath_ + " could not be put in the place of " + folderPath_);
        Discard();
        return false;
    }
    // The old content, now at the staging name.
    staged_ = existed_;
    if (staged_ && !RemoveEntry(parent_, stagingName_))
        std::fprintf(stderr, "the old content of %s is left at %s (%s); the next replacement of the folder removes it\n",
                     folderPath_.c_str(), stagingPath_.c_str(), std::strerror(errno));
    staged_ = false;
    return true;
}

} // namespace Platform

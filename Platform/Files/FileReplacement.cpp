#include "Platform/Files/FileReplacement.h"

#include "Platform/Files/OwnedPaths.h"

#include <acl/libacl.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

constexpr std::string_view kTemporaryInfix = ".tmp-";
// The infix, a process id of up to 10 digits, "-" and 8 hex digits.
constexpr size_t kTemporarySuffixBytes = kTemporaryInfix.size() + 10 + 1 + 8;
constexpr size_t kMaxNameBytes = 255;

// What a temporary file's name begins with: the file's name, cut (at a character's start) where
// the whole would not fit a file name, so that a file of the longest name is replaced too.
std::string TemporaryStem(const std::string& name)
{
    if (name.size() + kTemporarySuffixBytes <= kMaxNameBytes)
        return name;
    size_t length = kMaxNameBytes - kTemporarySuffixBytes;
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80)
        --length;
    return name.substr(0, length);
}

// A temporary file beside `name` in the folder, named after this process, created with the
// mode a new file gets (0666 less the umask) so that a first shared file is not made private
// by accident. O_EXCL and O_NOFOLLOW: a name planted in its place is never opened.
int CreateTemporaryFile(int folder, const std::string& name, std::string& temporary)
{
    static std::atomic<unsigned> counter{0};
    const auto seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", seed * 2654435761u + counter.fetch_add(1));
        temporary = TemporaryStem(name) + std::string(kTemporaryInfix) + std::to_string(::getpid()) + "-" + suffix;
        const int fd =
            ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Gives the new file `fd` the access control list of `name` in the folder, where it has more than
// its mode says: whoever it lets read or write the file still may. False with errno set when
// the list cannot be read or set.
bool CarryAccessList(int folder, const std::string& name, int fd)
{
    const int old = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (old < 0)
        return false;
    // Read through /proc: a descriptor opened only for its path has no extended attributes of its own.
    const acl_t acl = ::acl_get_file(("/proc/self/fd/" + std::to_string(old)).c_str(), ACL_TYPE_ACCESS);
    const int error = errno;
    ::close(old);
    if (acl == nullptr) {
        errno = error;
        return error == ENOTSUP; // a file system without access lists: the mode is all there is
    }
    const bool carried = ::acl_equiv_mode(acl, nullptr) == 0 || ::acl_set_fd(fd, acl) == 0;
    const int setError = errno;
    ::acl_free(acl);
    errno = setError;
    return carried;
}

} // namespace

bool WriteFileAtomically(const std::string& path, std::string_view content, std::string& error)
{
    // `error` then names the folder or link to blame and why.
    std::optional<OwnedFile> file = ReachOwnedFile(path, true, error);
    if (!file)
        return false;
    const std::string& target = file->path;
    if (file->exists && !S_ISREG(file->status.st_mode)) {
        error = "cannot replace " + target + ": not a regular file";
        return false;
    }
    const int folder = file->folder.Fd();
    std::string temporary;
    const int fd = CreateTemporaryFile(folder, file->name, temporary);
    const std::string temporaryPath = file->folder.Path() + "/" + temporary;
    if (fd < 0) {
        error = "cannot create a temporary file beside " + target + ": " + std::strerror(errno);
        return false;
    }
    auto fail = [&](const char* what) {
        error = std::string(what) + " " + temporaryPath + ": " + std::strerror(errno);
        ::close(fd);
        ::unlinkat(folder, temporary.c_str(), 0);
        return false;
    };
    if (file->exists) {
        // The replaced file's owner and permissions carry over. Only the superuser may hand
        // the file back to another owner; for anyone else it becomes theirs, as any rewrite
        // by them would.
        const struct stat& existing = file->status;
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
            [[maybe_unused]] const int ignored = ::fchown(fd, existing.st_uid, existing.st_gid);
        }
        if (::fchmod(fd, existing.st_mode & 07777) != 0)
            return fail("cannot set the permissions of");
        if (!CarryAccessList(folder, file->name, fd))
            return fail("cannot give the old file's access control list to");
    }
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("cannot write");
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0)
        return fail("cannot flush");
    if (::close(fd) != 0) {
        error = "cannot close " + temporaryPath + ": " + std::strerror(errno);
        ::unlinkat(folder, temporary.c_str(), 0);
        return false;
    }
    // Within the folder reached above: the name cannot be sent elsewhere meanwhile.
    if (::renameat(folder, temporary.c_str(), folder, file->name.c_str()) != 0) {
        error = "cannot replace " + target + ": " + std::strerror(errno);
        ::unlinkat(folder, temporary.c_str(), 0);
        return false;
    }
    // The rename itself must reach the disk too, or a crash could bring back the old file.
    const int dir = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void RemoveStaleTemporaryFiles(const std::string& path)
{
    std::string why;
    const std::optional<OwnedFile> file = ReachOwnedFile(path, false, why);
    if (!file || !file->folder)
        return;
    const std::string prefix = TemporaryStem(file->name) + std::string(kTemporaryInfix);
    const int listing = ::openat(file->folder.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (folder == nullptr) {
        if (listing >= 0)
            ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string rest = name.substr(prefix.size());
        const size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789") != dash)
            continue;
        const long pid = std::strtol(rest.c_str(), nullptr, 10);
        if (pid <= 0 || pid == ::getpid())
            continue;
        // A process that exists (even one that another user runs: EPERM) may still be writing.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        ::unlinkat(file->folder.Fd(), name.c_str(), 0);
    }
    ::closedir(folder);
}

} // namespace Platform

#include "Platform/Files/FileReplacement.h"

#include "Platform/Files/FileSetReplacement.h"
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
#include <memory>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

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

// A mode's permission bits in octal ("0444").
std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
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

// Gives the new file `fd` the access control list of `name` in the folder, also one that says no
// more than its mode: whoever it lets read or write the file still may, and nobody else, though
// the folder's default list gave the new file more. False with errno set when the list cannot be
// read or set.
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
    const bool carried = ::acl_set_fd(fd, acl) == 0 || (errno == ENOTSUP && ::acl_equiv_mode(acl, nullptr) == 0);
    const int setError = errno;
    ::acl_free(acl);
    errno = setError;
    return carried;
}

// Gives the new file `fd` the extended attributes of the user's namespace ("user.") that `name`
// in the folder has, the ones its owner sets: a tag or a note the user put on the file stays.
// False with errno set, naming the attribute in `attribute`, when one cannot be read or set.
bool CarryExtendedAttributes(int folder, const std::string& name, int fd, std::string& attribute)
{
    const int old = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (old < 0)
        return false;
    const std::string path = "/proc/self/fd/" + std::to_string(old);
    const auto done = [old](bool result, int error) {
        ::close(old);
        errno = error;
        return result;
    };
    // The list, and each value, may grow between asking its size and reading it: asked again.
    std::vector<char> names;
    for (int attempt = 0;; ++attempt) {
        const ssize_t size = ::listxattr(path.c_str(), nullptr, 0);
        if (size < 0)
            return done(errno == ENOTSUP, errno);
        names.resize(static_cast<size_t>(size));
        const ssize_t listed = size == 0 ? 0 : ::listxattr(path.c_str(), names.data(), names.size());
        if (listed >= 0) {
            names.resize(static_cast<size_t>(listed));
            break;
        }
        if (errno != ERANGE || attempt == 8)
            return done(false, errno);
    }
    std::vector<char> value;
    for (size_t at = 0; at < names.size();) {
        const std::string key(names.data() + at);
        at += key.size() + 1;
        if (key.rfind("user.", 0) != 0)
            continue;
        attribute = key;
        ssize_t length = -1;
        for (int attempt = 0; attempt < 8; ++attempt) {
            const ssize_t size = ::getxattr(path.c_str(), key.c_str(), nullptr, 0);
            if (size < 0)
                break;
            value.resize(static_cast<size_t>(size));
            length = size == 0 ? 0 : ::getxattr(path.c_str(), key.c_str(), value.data(), value.size());
            if (length >= 0 || errno != ERANGE)
                break;
        }
        if (length < 0) {
            if (errno == ENODATA)
                continue; // removed meanwhile
            return done(false, errno);
        }
        if (::fsetxattr(fd, key.c_str(), value.data(), static_cast<size_t>(length), 0) != 0)
            return done(false, errno);
    }
    attribute.clear();
    return done(true, 0);
}

// The temporary files of `file` that a writer killed while writing left in its folder; see
// RemoveStaleTemporaryFiles.
void RemoveStaleTemporaries(const OwnedFile& file)
{
    if (!file.folder)
        return;
    const int folder = file.folder.Fd();
    const std::string prefix = TemporaryStem(file.name) + std::string(kTemporaryInfix);
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (entries == nullptr) {
        if (listing >= 0)
            ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const long pid = TemporaryFileWriter(file.name, name);
        if (pid <= 0 || pid == ::getpid())
            continue;
        // A process that exists (even one that another user runs: EPERM) may still be writing.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        // Only a regular file of this user's, looked at where it is: a link is never followed.
        struct stat named {};
        if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
            named.st_uid != ::geteuid())
            continue;
        const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {};
        // A writer that still holds its lock lives where this process cannot see it.
        if (::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(folder, name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(entries);
}

} // namespace

long TemporaryFileWriter(const std::string& file, const std::string& name)
{
    const std::string prefix = TemporaryStem(file) + std::string(kTemporaryInfix);
    if (name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    // "<process id>-<8 hex digits>" and nothing else.
    const std::string rest = name.substr(prefix.size());
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 10 || rest.find_first_not_of("0123456789") != dash ||
        rest.size() != dash + 9 || rest.find_first_not_of("0123456789abcdef", dash + 1) != std::string::npos)
        return 0;
    const long long pid = std::strtoll(rest.c_str(), nullptr, 10);
    return pid > 0 && pid <= 0x7fffffff ? static_cast<long>(pid) : 0;
}

FileReplacement::~FileReplacement()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_ && !kept_ && !temporary_.empty() && file_)
        ::unlinkat(file_->folder.Fd(), temporary_.c_str(), 0);
}

bool FileReplacement::Begin(const std::string& path, bool makeFolders, std::string& error)
{
    // `error` then names the folder or link to blame and why.
    file_ = ReachOwnedFile(path, makeFolders, error);
    if (!file_)
        return false;
    const std::string& target = file_->path;
    if (file_->exists && !S_ISREG(file_->status.st_mode)) {
        error = "cannot replace " + target + ": not a regular file";
        return false;
    }
    // A file that may not be written is not replaced either, as cp would not write over it: one
    // this user may not write, and one whose mode lets nobody write it (the superuser too, whom
    // the kernel would let: its owner made it read-only).
    if (file_->exists && (file_->status.st_mode & 0222) == 0) {
        error = "cannot replace " + target + ": it is read-only (mode " + ModeText(file_->status.st_mode) + ")";
        return false;
    }
    if (file_->exists && ::faccessat(file_->folder.Fd(), file_->name.c_str(), W_OK, AT_EACCESS) != 0) {
        error = "cannot replace " + target + ": " + std::strerror(errno);
        return false;
    }
    RemoveStaleTemporaries(*file_);
    std::string temporary;
    const int fd = file_->folder ? CreateTemporaryFile(file_->folder.Fd(), file_->name, temporary) : -1;
    if (!file_->folder)
        errno = ENOENT;
    if (fd < 0) {
        error = "cannot create a temporary file beside " + target + ": " + std::strerror(errno);
        return false;
    }
    fd_ = fd;
    temporary_ = temporary;
    temporaryPath_ = file_->folder.Path() + "/" + temporary;
    // Held while this process lives: the mark by which a writer of another process namespace,
    // whose process id means nothing here, is known to be alive.
    ::flock(fd_, LOCK_EX | LOCK_NB);
    if (file_->exists) {
        // The replaced file's owner and permissions carry over. Only the superuser may hand
        // the file back to another owner; for anyone else it becomes theirs, as any rewrite
        // by them would.
        const struct stat& existing = file_->status;
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
            [[maybe_unused]] const int ignored = ::fchown(fd_, existing.st_uid, existing.st_gid);
        }
        if (::fchmod(fd_, existing.st_mode & 07777) != 0) {
            error = "cannot set the permissions of " + temporaryPath_ + ": " + std::strerror(errno);
            return false;
        }
        if (!CarryAccessList(file_->folder.Fd(), file_->name, fd_)) {
            error = "cannot give the old file's access control list to " + temporaryPath_ + ": " + std::strerror(errno);
            return false;
        }
        if (std::string attribute; !CarryExtendedAttributes(file_->folder.Fd(), file_->name, fd_, attribute)) {
            error = "cannot give the old file's extended attribute" + (attribute.empty() ? "s" : " " + attribute) +
                    " to " + temporaryPath_ + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

bool FileReplacement::Reserve(uint64_t bytes, std::string& error)
{
    if (fd_ < 0 || bytes == 0)
        return true;
    // Taking space ahead does not count against the file size limit: it is compared here.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && bytes > limit.rlim_cur) {
        error = std::string(std::strerror(EFBIG)) + ": " + file_->path + " takes up to " + std::to_string(bytes) +
                " bytes, the file size limit is " + std::to_string(limit.rlim_cur);
        return false;
    }
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) != 0) {
        if (errno == EOPNOTSUPP || errno == ENOSYS)
            return true;
        error = "no room for the " + std::to_string(bytes) + " bytes of " + file_->path + ": " + std::strerror(errno);
        return false;
    }
    reserved_ = bytes;
    return true;
}

bool FileReplacement::Stage(std::string& error)
{
    if (staged_)
        return true;
    if (fd_ < 0) {
        error = "nothing to replace";
        return false;
    }
    // Space taken ahead and not written is given back (a length set again drops the blocks
    // past it).
    struct stat written {};
    if (reserved_ > 0 && ::fstat(fd_, &written) == 0 && static_cast<uint64_t>(written.st_size) < reserved_) {
        [[maybe_unused]] const int ignored = ::ftruncate(fd_, written.st_size);
    }
    if (::fsync(fd_) != 0) {
        error = "cannot flush " + temporaryPath_ + ": " + std::strerror(errno);
        return false;
    }
    const int closed = ::close(std::exchange(fd_, -1));
    if (closed != 0) {
        error = "cannot close " + temporaryPath_ + ": " + std::strerror(errno);
        return false;
    }
    staged_ = true;
    return true;
}

bool FileReplacement::Commit(std::string& error)
{
    if (!Stage(error))
        return false;
    const int folder = file_->folder.Fd();
    // Within the folder reached above: the name cannot be sent elsewhere meanwhile. A plain
    // rename: it works on every file system a home can be on (NFS, CIFS, FUSE) and over a
    // mount point's files.
    if (::renameat(folder, temporary_.c_str(), folder, file_->name.c_str()) != 0) {
        error = "cannot replace " + file_->path + ": " + std::strerror(errno);
        return false;
    }
    committed_ = true;
    // The rename itself must reach the disk too, or a crash could bring back the old file.
    const int dir = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view content, std::string& error)
{
    auto replacement = std::make_unique<FileReplacement>();
    if (!replacement->Begin(path, true, error))
        return false;
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(replacement->Descriptor(), content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "cannot write " + replacement->TemporaryPath() + ": " + std::strerror(errno);
            return false;
        }
        written += static_cast<size_t>(n);
    }
    if (FileSetReplacement* const set = FileSetReplacement::Current())
        return set->Adopt(std::move(replacement), content, error);
    return replacement->Commit(error);
}

void RemoveStaleTemporaryFiles(const std::string& path)
{
    std::string why;
    if (const std::optional<OwnedFile> file = ReachOwnedFile(path, false, why))
        RemoveStaleTemporaries(*file);
}

} // namespace Platform

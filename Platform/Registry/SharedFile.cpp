#include "Platform/Registry/SharedFile.h"

#include "Platform/Registry/RegistryFileLock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

std::optional<std::string> ReadSharedFile(const std::string& path, size_t maxSize, SharedFileContent& content)
{
    content = {};
    // Without O_NONBLOCK opening a FIFO would wait for a writer forever; the type is checked
    // before anything is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            content.missing = true;
            return std::nullopt;
        }
        return std::string("cannot open the file: ") + std::strerror(errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::string("not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto tooLarge = [&] {
        ::close(fd);
        content.text.clear();
        return maxSize % (1u << 20) == 0 ? "the file is larger than " + std::to_string(maxSize >> 20) + " MiB"
                                         : "the file is larger than " + std::to_string(maxSize) + " bytes";
    };
    if (static_cast<uint64_t>(info.st_size) > maxSize) return tooLarge();
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            content.text.clear();
            return std::string("cannot read the file: ") + std::strerror(err);
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (content.text.size() + static_cast<size_t>(n) > maxSize) return tooLarge();
        content.text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return std::nullopt;
}

namespace {

// Runs `write` under the lock of the file `path` names, once the folder exists and the
// temporary files of dead writers are gone.
template <class Write>
bool UnderFileLock(const std::string& path, std::string& error, Write write)
{
    const std::filesystem::path target(ResolveFileTarget(path));
    std::error_code ec;
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    RegistryFileLock lock(target.string());
    if (!lock.Held()) {
        error = lock.Error();
        return false;
    }
    // Any temporary file of a dead writer is left over from a write that never finished.
    RemoveStaleTemporaryFiles(target.string());
    return write();
}

} // namespace

bool UpdateSharedFile(const std::string& path, size_t maxSize, const SharedFileMerge& merge, std::string& error)
{
    return UnderFileLock(path, error, [&] {
        SharedFileContent current;
        if (const auto readError = ReadSharedFile(path, maxSize, current)) {
            error = path + ": " + *readError + "; the file is left as it is";
            return false;
        }
        std::string replacement;
        if (!merge(current, replacement, error)) return false;
        return WriteFileAtomically(path, replacement, error);
    });
}

bool ReplaceSharedFile(const std::string& path, std::string_view content, std::string& error)
{
    return UnderFileLock(path, error, [&] { return WriteFileAtomically(path, content, error); });
}

std::string ResolveFileTarget(const std::string& path)
{
    std::filesystem::path current(path);
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
        std::error_code ec;
        const std::filesystem::path link = std::filesystem::read_symlink(current, ec);
        if (ec) break;
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    return current.string();
}

namespace {

constexpr std::string_view kTemporaryInfix = ".tmp-";

// A temporary file beside `target` named after this process, created with the mode a new
// file gets (0666 less the umask) so that a first shared file is not made private by
// accident.
int CreateTemporaryFile(const std::string& target, std::string& temporary)
{
    static std::atomic<unsigned> counter{0};
    const auto seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", seed * 2654435761u + counter.fetch_add(1));
        temporary = target + std::string(kTemporaryInfix) + std::to_string(::getpid()) + "-" + suffix;
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

bool WriteFileAtomically(const std::string& path, std::string_view content, std::string& error)
{
    const std::string targetPath = ResolveFileTarget(path);
    const std::filesystem::path target(targetPath);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        error = "cannot create the folder " + folder.string() + ": " + ec.message();
        return false;
    }
    struct stat existing {};
    const bool exists = ::stat(targetPath.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        error = "cannot replace " + targetPath + ": not a regular file";
        return false;
    }
    std::string temporary;
    const int fd = CreateTemporaryFile(targetPath, temporary);
    if (fd < 0) {
        error = "cannot create a temporary file beside " + targetPath + ": " + std::strerror(errno);
        return false;
    }
    auto fail = [&](const char* what) {
        error = std::string(what) + " " + temporary + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    };
    if (exists) {
        // The replaced file's owner and permissions carry over. Only the superuser may hand
        // the file back to another owner; for anyone else it becomes theirs, as any rewrite
        // by them would.
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
            [[maybe_unused]] const int ignored = ::fchown(fd, existing.st_uid, existing.st_gid);
        }
        if (::fchmod(fd, existing.st_mode & 07777) != 0) return fail("cannot set the permissions of");
    }
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("cannot write");
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return fail("cannot flush");
    if (::close(fd) != 0) {
        error = std::string("cannot close ") + temporary + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), targetPath.c_str()) != 0) {
        error = "cannot replace " + targetPath + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself must reach the disk too, or a crash could bring back the old file.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void RemoveStaleTemporaryFiles(const std::string& path)
{
    const std::filesystem::path target(ResolveFileTarget(path));
    const std::string prefix = target.filename().string() + std::string(kTemporaryInfix);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = name.substr(prefix.size());
        const size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos ||
            rest.find_first_not_of("0123456789") != dash)
            continue;
        const long pid = std::strtol(rest.c_str(), nullptr, 10);
        if (pid <= 0 || pid == ::getpid()) continue;
        // A process that exists (even one that another user runs: EPERM) may still be writing.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        ::unlink(it->path().c_str());
    }
}

} // namespace Platform

/*
 * Reads a shared file whole within a size bound and replaces it under a lock. Both writers pass
 * their work to UnderFileLock, which reaches the path, takes the lock and runs the work while
 * holding it. The updating writer also reads inside the lock, so what its merge receives cannot be
 * replaced meanwhile by another program that takes the same lock.
 */
#include "Platform/Registry/SharedFile.h"

#include "Platform/Files/OwnedPaths.h"
#include "Platform/Files/RegularFile.h"
#include "Platform/Registry/RegistryFileLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

std::optional<std::string> ReadSharedFile(const std::string& path, size_t maxSize, SharedFileContent& content)
{
    content = {};
    // A FIFO or a device is refused without waiting on it, before anything is read.
    std::string kind;
    struct stat info {};
    const int fd = OpenRegularFile(path, kind, &info);
    if (fd < 0) {
        // A filled kind means the path was reached but is no regular file; errno is consulted only
        // when kind is empty.
        if (!kind.empty())
            return std::string("not a regular file");
        if (errno == ENOENT) {
            content.missing = true;
            return std::nullopt;
        }
        return std::string("cannot open the file: ") + std::strerror(errno);
    }
    // A bound of whole MiB is told in MiB (67108864 >> 20 gives 64), any other in bytes.
    auto tooLarge = [&] {
        ::close(fd);
        content.text.clear();
        return maxSize % (1u << 20) == 0 ? "the file is larger than " + std::to_string(maxSize >> 20) + " MiB"
                                         : "the file is larger than " + std::to_string(maxSize) + " bytes";
    };
    // Refuses by the reported size before reading; the loop checks again against the bytes that
    // really arrive.
    if (static_cast<uint64_t>(info.st_size) > maxSize) return tooLarge();
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may change errno, so the error of the read is saved first.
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

// Runs `write` under the lock of the file `path` names, once its folder exists. The lock is
// taken beside the file only where nobody but this user could change the folder.
template <class Write>
bool UnderFileLock(const std::string& path, std::string& error, Write write)
{
    const std::optional<OwnedFile> target = ReachOwnedFile(path, true, error);
    if (!target) {
        error = path + ": " + error;
        return false;
    }
    // Must stay in scope across write(), or the replacement would run unlocked.
    RegistryFileLock lock(target->path);
    if (!lock.Held()) {
        error = lock.Error();
        return false;
    }
    return write();
}

} // namespace

bool UpdateSharedFile(const std::string& path, size_t maxSize, const SharedFileMerge& merge, std::string& error)
{
    return UnderFileLock(path, error, [&] {
        SharedFileContent current;
        // A missing file is no read error: merge still runs, with missing set, and can supply the
        // first content.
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

} // namespace Platform

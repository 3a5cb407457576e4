#include "Platform/Files/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

const char* FileKind(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG:
        return "a regular file";
    case S_IFDIR:
        return "a folder";
    case S_IFIFO:
        return "a FIFO";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFSOCK:
        return "a socket";
    case S_IFLNK:
        return "a symbolic link";
    default:
        return "not a file";
    }
}

int OpenRegularFile(const std::string& path, std::string& kind, struct stat* status)
{
    kind.clear();
    // O_NONBLOCK: opening a FIFO would wait for a writer, a device for whatever it waits for; the
    // kind is looked at on the descriptor, so that what is checked is what is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    if (!S_ISREG(opened.st_mode)) {
        kind = FileKind(opened.st_mode);
        ::close(fd);
        errno = 0;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (status != nullptr)
        *status = opened;
    return fd;
}

std::string DescribeOpenFailure(const std::string& kind, int error)
{
    return kind.empty() ? std::strerror(error) : kind + ", not a regular file";
}

} // namespace Platform

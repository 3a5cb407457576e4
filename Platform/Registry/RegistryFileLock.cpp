#include "Platform/Registry/RegistryFileLock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Platform {

RegistryFileLock::RegistryFileLock(const std::string& registryFile, Clock::duration wait)
{
    const std::string path = registryFile + ".lock";
    // O_NONBLOCK keeps a FIFO planted under the lock's name from hanging the open.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd_ < 0) {
        error_ = "cannot open the lock file " + path + ": " + std::strerror(errno);
        return;
    }
    // flock has no timed form: the lock is tried, and while another holds it tried again after
    // a pause that grows from 1 ms to 50 ms, until the wait is over. Holders normally keep it
    // for a few milliseconds, so the first tries take it.
    const Clock::time_point deadline = Clock::SaturatingAdd(Clock::now(), wait);
    Clock::duration pause = std::chrono::milliseconds(1);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EINTR) continue;
        const Clock::time_point now = Clock::now();
        if (err != EWOULDBLOCK || now >= deadline) {
            error_ = err == EWOULDBLOCK
                         ? "cannot lock " + path + ": another program has held it for " +
                               std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) +
                               " ms"
                         : "cannot lock " + path + ": " + std::strerror(err);
            ::close(fd_);
            fd_ = -1;
            errno = err;
            return;
        }
        Clock::SleepFor(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min<Clock::duration>(pause * 2, std::chrono::milliseconds(50));
    }
}

RegistryFileLock::~RegistryFileLock()
{
    // Closing the only descriptor of the open file releases the lock.
    if (fd_ >= 0) ::close(fd_);
}

} // namespace Platform

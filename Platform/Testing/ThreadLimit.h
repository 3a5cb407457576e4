// A process that cannot have another thread, for tests of what a program does then: the limit on
// a user's threads (RLIMIT_NPROC) binds only a user without privileges and counts every thread of
// that user on the machine, so the process becomes a user no process runs as, whose only threads
// are its own. Needs root (tests skip without it); meant for a child process (a death test's).
#pragma once

#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace Platform::Testing {

// A user no process on the machine runs as: a limit on its threads counts only what a test
// starts as it, whatever other tests run as other users.
inline uid_t UserOfItsOwn()
{
    for (uid_t candidate = 200000 + static_cast<uid_t>(::getpid()) % 100000;; ++candidate) {
        bool used = false;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            struct stat status {};
            if (::stat(entry.path().c_str(), &status) == 0 && status.st_uid == candidate) {
                used = true;
                break;
            }
        }
        if (!used)
            return candidate;
    }
}

// Whether this process may become another user (and so run out of threads on purpose).
inline bool CanLimitThreads() { return ::geteuid() == 0; }

// Turns the calling process into `user` with room for `threads` threads in all (those it has
// count), and lets it take up to `most` once GiveThreadsBack is called. False when it cannot.
inline bool LimitThreads(uid_t user, rlim_t threads, rlim_t most = 256)
{
    const rlimit limit{threads, most};
    return ::setgid(user) == 0 && ::setuid(user) == 0 && ::setrlimit(RLIMIT_NPROC, &limit) == 0;
}

// The threads are back: the limit of a process limited by LimitThreads goes up to its most.
inline bool GiveThreadsBack()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NPROC, &limit) != 0)
        return false;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NPROC, &limit) == 0;
}

} // namespace Platform::Testing

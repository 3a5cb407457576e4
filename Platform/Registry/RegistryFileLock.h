// The lock that several programs sharing one file (the registry file, a settings file) take
// while they re-read and replace it: an exclusive flock on "<file>.lock" beside the file. The
// lock lives on a file of its own because the shared file itself is replaced by rename on
// every write, and a lock on the replaced inode would not exclude the next writer.
#pragma once

#include "Platform/Clock/Clock.h"

#include <chrono>
#include <string>

namespace Platform {

class RegistryFileLock {
public:
    // How long a writer waits for another holder before it gives up. A writer holds the lock
    // for one read and one write of the file; one that holds it longer is stuck or hostile,
    // and must not hang a program's exit (settings and registry are saved on exit).
    static constexpr Clock::duration kDefaultWait = std::chrono::seconds(5);

    // Waits (on the project clock) until the lock is held, or fails with Error() set: folder
    // missing or read-only, or another holder kept it for `wait`.
    explicit RegistryFileLock(const std::string& registryFile, Clock::duration wait = kDefaultWait);
    ~RegistryFileLock();
    RegistryFileLock(const RegistryFileLock&) = delete;
    RegistryFileLock& operator=(const RegistryFileLock&) = delete;

    bool Held() const { return fd_ >= 0; }
    const std::string& Error() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

} // namespace Platform

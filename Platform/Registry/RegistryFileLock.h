// The lock that several programs sharing one file (the registry file, a settings file) take
// while they re-read and replace it: an exclusive flock on "<file>.lock" beside the file. The
// lock lives on a file of its own because the shared file itself is replaced by rename on
// every write, and a lock on the replaced inode would not exclude the next writer.
#pragma once

#include <string>

namespace Platform {

class RegistryFileLock {
public:
    // Blocks until the lock is held, or fails with Error() set (folder missing or read-only).
    explicit RegistryFileLock(const std::string& registryFile);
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

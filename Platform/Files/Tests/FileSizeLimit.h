// A full disk for a test: while the object lives, no file of the process may grow past the
// given size, and a write past it fails with EFBIG instead of ending the process (SIGXFSZ is
// ignored meanwhile). Process-wide: only for tests that write nothing else meanwhile.
#pragma once

#include <csignal>
#include <sys/resource.h>

namespace Platform::Testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, saved_.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

} // namespace Platform::Testing

#include "Platform/Kernel/BugCheck.h"

#include "Platform/Base/AddressSpace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace Platform::Kernel {

void BugCheck(const char* format, ...)
{
    std::fputs("KERNEL BUG CHECK: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

namespace {

std::atomic<void (*)()> EndingBefore{nullptr};
std::atomic<int> EndingStatus{EXIT_FAILURE};

} // namespace

void SetNoMemoryLeftEnding(void (*before)(), int exitStatus)
{
    EndingBefore = before;
    EndingStatus = exitStatus;
}

void NoMemoryLeft(const char* where)
{
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) {
        for (;;)
            ::pause(); // the thread that came first ends the process
    }
    // What the C library buffers goes first, then the line, made where it stands and written
    // straight to the descriptor: the stream's buffer is memory too.
    std::fflush(nullptr);
    if (void (*before)() = EndingBefore.load())
        before();
    char note[128];
    AddressSpaceLimitNote(note, sizeof note);
    char line[512];
    const int length = std::snprintf(line, sizeof line, "%s: no memory left for %s%s: the program ends\n",
                                     program_invocation_short_name, where, note);
    for (size_t put = 0, all = length > 0 ? std::min(static_cast<size_t>(length), sizeof line - 1) : 0; put < all;) {
        const ssize_t wrote = ::write(STDERR_FILENO, line + put, all - put);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            break;
        put += static_cast<size_t>(wrote);
    }
    std::quick_exit(EndingStatus.load());
}

} // namespace Platform::Kernel

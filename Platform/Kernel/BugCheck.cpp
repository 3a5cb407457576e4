#include "Platform/Kernel/BugCheck.h"

#include "Platform/Base/AddressSpace.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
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

void NoMemoryLeft(const char* where)
{
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) {
        for (;;)
            ::pause(); // the thread that came first ends the process
    }
    const std::string note = AddressSpaceLimitNote();
    std::fprintf(stderr, "%s: no memory left for %s%s: the program ends\n", program_invocation_short_name, where,
                 note.c_str());
    std::fflush(nullptr);
    std::quick_exit(EXIT_FAILURE);
}

} // namespace Platform::Kernel

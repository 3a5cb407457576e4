#include "Platform/Base/AddressSpace.h"
#include "Platform/Base/ThreadStart.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace {

// What the process has mapped now, from /proc/self/status.
uint64_t MappedBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// A limit with room for the process and a thread's stack, none for an arena of a thread's own.
void LimitTheAddressSpace()
{
    const rlimit limit{MappedBytes() + (48u << 20), MappedBytes() + (48u << 20)};
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        std::_Exit(3);
}

// The usable size of a small block a new thread allocates: a block of about its size from an
// arena, or a page or more where the C library mapped it on its own.
size_t ANewThreadsSmallBlock()
{
    size_t usable = 0;
    std::thread([&] {
        void* block = std::malloc(24);
        usable = ::malloc_usable_size(block);
        std::free(block);
    }).join();
    return usable;
}

// Under a limit that leaves no room for a thread's own arena, the C library maps each small block
// of a new thread on its own (after a failed reservation, at every allocation); the allocator
// fitted to the limit gives it from the main arena.
TEST(AddressSpace, UnderALimitANewThreadsBlocksComeFromTheMainArenaOnceTheAllocatorIsFitted)
{
#if defined(ZQ_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than a limit leaves, and its "
                    "allocator has no arenas; the optimised build runs this";
#endif
    for (const bool fitted : {false, true}) {
        EXPECT_EXIT(
            {
                LimitTheAddressSpace();
                if (fitted)
                    Platform::FitAllocatorToAddressSpace();
                const size_t usable = ANewThreadsSmallBlock();
                std::_Exit(usable < 64 ? 0 : usable >= 4000 ? 1 : 2);
            },
            testing::ExitedWithCode(fitted ? 0 : 1), "")
            << (fitted ? "fitted" : "as the C library does it");
    }
}

// A thread the system has no room for says the limit, where there is one.
TEST(AddressSpace, AThreadRefusedUnderALimitSaysTheLimit)
{
    EXPECT_EQ(Platform::AddressSpaceLimit().has_value(), !Platform::AddressSpaceLimitNote().empty());
#if defined(ZQ_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than a limit leaves; the optimised "
                    "build runs this";
#endif
    const auto sayWhy = [] {
        const rlimit limit{rlim_t{1} << 40, rlim_t{1} << 40};
        ::setrlimit(RLIMIT_AS, &limit);
        const std::string why =
            Platform::ThreadStartFailure(std::make_error_code(std::errc::resource_unavailable_try_again));
        std::_Exit(why == "cannot start a thread: Resource temporarily unavailable (the program's address space "
                          "is limited to 1048576 MiB: ulimit -v)"
                       ? 0
                       : 1);
    };
    EXPECT_EXIT(sayWhy(), testing::ExitedWithCode(0), "");
}

} // namespace

#include "Platform/Base/AddressSpace.h"
#include "Platform/Base/ThreadStart.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace {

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

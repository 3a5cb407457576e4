#include "Platform/Base/AddressSpace.h"

#include <malloc.h>
#include <new>
#include <sys/resource.h>

namespace Platform {

std::optional<uint64_t> AddressSpaceLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    return static_cast<uint64_t>(limit.rlim_cur);
}

void FitAllocatorToAddressSpace()
{
    if (AddressSpaceLimit())
        ::mallopt(M_ARENA_MAX, 1);
}

std::string AddressSpaceLimitNote() noexcept
{
    const std::optional<uint64_t> limit = AddressSpaceLimit();
    if (!limit)
        return {};
    try {
        return " (the program's address space is limited to " + std::to_string(*limit >> 20) + " MiB: ulimit -v)";
    } catch (const std::bad_alloc&) {
        return {}; // said where memory ran out: the text of the limit finds none either
    }
}

} // namespace Platform

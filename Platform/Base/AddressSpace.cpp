#include "Platform/Base/AddressSpace.h"

#include <sys/resource.h>

namespace Platform {

std::optional<uint64_t> AddressSpaceLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    return static_cast<uint64_t>(limit.rlim_cur);
}

std::string AddressSpaceLimitNote()
{
    const std::optional<uint64_t> limit = AddressSpaceLimit();
    if (!limit)
        return {};
    return " (the program's address space is limited to " + std::to_string(*limit >> 20) + " MiB: ulimit -v)";
}

} // namespace Platform

// A process whose address space is limited (RLIMIT_AS, `ulimit -v`): what the limit is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Platform {

// The bytes the process may map (its soft address-space limit), or nothing when it is unlimited.
std::optional<uint64_t> AddressSpaceLimit();

// What a thread's start that failed for want of resources adds to its reason under a limit:
// " (the program's address space is limited to N MiB: ulimit -v)", else nothing.
std::string AddressSpaceLimitNote();

} // namespace Platform

// A process whose address space is limited (RLIMIT_AS, `ulimit -v`): what the limit is, and the
// allocator fitted to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Platform {

// The bytes the process may map (its soft address-space limit), or nothing when it is unlimited.
std::optional<uint64_t> AddressSpaceLimit();

// Each thread's first allocation reserves an allocation arena of its own: 64 MiB of address space.
// Where a limit leaves no room for one, the C library tries again at every allocation of that
// thread and maps each block on its own, three system calls for a few bytes: a stream's threads
// then spend their periods there and lose buffers. Under a limit every thread allocates from the
// process's main arena instead; without one nothing changes. Called first thing by the programs.
void FitAllocatorToAddressSpace();

// What a thread's start that failed for want of resources adds to its reason under a limit:
// " (the program's address space is limited to N MiB: ulimit -v)", else nothing (nothing, too, when
// there is no memory for the text: it throws nothing).
std::string AddressSpaceLimitNote() noexcept;

} // namespace Platform

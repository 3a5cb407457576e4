// A process whose address space is limited (RLIMIT_AS, `ulimit -v`): what the limit is, how much
// room it leaves now, and the allocator fitted to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Platform {

// The bytes the process may map (its soft address-space limit), or nothing when it is unlimited.
// Read anew at each call: `prlimit` may change it while the process runs.
std::optional<uint64_t> AddressSpaceLimit();

// The bytes the process has mapped now (VmSize), read without allocating; nothing when it cannot be
// read (/proc hidden or not mounted), with errno saying why.
std::optional<uint64_t> AddressSpaceMapped() noexcept;

// The room a limit leaves to map now. `Left` is 0 when the process has mapped all it may, or more (a
// limit lowered below what it holds); and where what the process maps cannot be read it is 0 too,
// with `ReadError` the reason (an errno value): no room is counted on the strength of a reading
// that failed.
struct AddressSpaceRoom {
    uint64_t Limit = 0;
    uint64_t Left = 0;
    int ReadError = 0;
};
// Nothing when the address space is unlimited.
std::optional<AddressSpaceRoom> AddressSpaceLeft() noexcept;

// Tests: what the process maps is read from `path`, a file in the form of /proc/self/statm (nullptr:
// from that file again), so that a test can make it unreadable, as a hidden /proc does, or tell
// the room it wants.
void ReadAddressSpaceMappedFrom(const char* path) noexcept;

// Each thread's first allocation reserves an allocation arena of its own: 64 MiB of address space.
// Where a limit leaves no room for one, the C library tries again at every allocation of that
// thread and maps each block on its own, three system calls for a few bytes: a stream's threads
// then spend their periods there and lose buffers. Under a limit every thread allocates from the
// process's main arena instead; without one nothing changes. Called first thing by the programs.
// A long-running process that may be limited later (`prlimit` on the driver service) passes
// `evenUnlimited`: its threads then never need a new arena's room that a later limit may not
// leave, and whatever room a limit set later leaves is the room it has.
void FitAllocatorToAddressSpace(bool evenUnlimited = false);

// What a thread's start that failed for want of resources adds to its reason under a limit:
// " (the program's address space is limited to N MiB: ulimit -v)", else nothing (nothing, too, when
// there is no memory for the text: it throws nothing).
std::string AddressSpaceLimitNote() noexcept;
// The same note written into `text` (always ended, empty without a limit), with no memory taken:
// for the last words of a program that ran out. The note's length.
size_t AddressSpaceLimitNote(char* text, size_t size) noexcept;

} // namespace Platform

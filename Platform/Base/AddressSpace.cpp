/*
 * Sets the soft RLIMIT_AS limit against the page count the kernel reports for the process, and
 * adapts malloc or words a note when there is a limit. The limit is asked for again on each call
 * and not cached; the one piece of shared state is the atomic path that selects which statm file
 * is read. A failed reading travels through errno, which AddressSpaceLeft collects straight after
 * the call.
 */
#include "Platform/Base/AddressSpace.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <malloc.h>
#include <new>
#include <sys/resource.h>
#include <unistd.h>

namespace Platform {

std::optional<uint64_t> AddressSpaceLimit()
{
    rlimit limit{};
    // A failed getrlimit gives the same answer as no limit, so callers then act as if the space
    // were unlimited.
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    return static_cast<uint64_t>(limit.rlim_cur);
}

namespace {

std::atomic<const char*> MappedSource{nullptr};

} // namespace

std::optional<uint64_t> AddressSpaceMapped() noexcept
{
    // /proc/self/statm begins with the pages mapped; read into the stack, since the caller may be
    // one that found no memory.
    const char* source = MappedSource.load();
    const int fd = ::open(source != nullptr ? source : "/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char text[128];
    ssize_t got;
    do
        got = ::read(fd, text, sizeof text - 1);
    while (got < 0 && errno == EINTR);
    // Taken before close, which may change errno. An empty read or text without a leading digit
    // sets no errno of its own, so those report EIO.
    const int failure = got < 0 ? errno : EIO;
    ::close(fd);
    if (got <= 0 || text[0] < '0' || text[0] > '9') {
        errno = failure;
        return std::nullopt;
    }
    text[got] = '\0';
    const unsigned long long pages = std::strtoull(text, nullptr, 10);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // For example, 2560 pages of 4096 bytes give 10485760 bytes.
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize > 0 ? pageSize : 4096);
}

std::optional<AddressSpaceRoom> AddressSpaceLeft() noexcept
{
    const std::optional<uint64_t> limit = AddressSpaceLimit();
    if (!limit)
        return std::nullopt;
    AddressSpaceRoom room{*limit, 0, 0};
    if (const std::optional<uint64_t> inUse = AddressSpaceMapped())
        room.Left = *limit > *inUse ? *limit - *inUse : 0;
    else
        room.ReadError = errno != 0 ? errno : EIO;
    return room;
}

void ReadAddressSpaceMappedFrom(const char* path) noexcept { MappedSource = path; }

void FitAllocatorToAddressSpace(bool evenUnlimited)
{
    if (evenUnlimited || AddressSpaceLimit())
        ::mallopt(M_ARENA_MAX, 1);
}

size_t AddressSpaceLimitNote(char* text, size_t size) noexcept
{
    if (size == 0)
        return 0;
    text[0] = '\0';
    const std::optional<uint64_t> limit = AddressSpaceLimit();
    if (!limit)
        return 0;
    const int length = std::snprintf(text, size, " (the program's address space is limited to %" PRIu64
                                                 " MiB: ulimit -v)",
                                     *limit >> 20);
    // snprintf returns the length it wanted, not what fitted: with a size of 16 the note is cut
    // and 15 is returned.
    return length > 0 ? std::min(static_cast<size_t>(length), size - 1) : 0;
}

std::string AddressSpaceLimitNote() noexcept
{
    char text[128];
    AddressSpaceLimitNote(text, sizeof text);
    try {
        return text;
    } catch (const std::bad_alloc&) {
        return {}; // said where memory ran out: the text of the limit finds none either
    }
}

} // namespace Platform

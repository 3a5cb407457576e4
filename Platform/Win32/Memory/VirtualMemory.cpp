/*
 * Hands out page memory in which each block is a shared mapping of its own memfd. VirtualAlloc
 * sizes, seals and maps the memfd, records it by start address in one table under a mutex, and
 * then registers the range for the kernel's probes. ShareUserMemory finds the block around a range
 * in that table and duplicates its descriptor. VirtualFree takes the record out first and only
 * then gives up the pages and the descriptor.
 */
#include "Platform/Win32/Memory/VirtualMemory.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

#include "Platform/Kernel/UserRequests.h"
#include "Platform/Win32/Handles/Handle.h"

namespace Platform::Win32 {

namespace {

// Fd belongs to the table's record and stays open until VirtualFree closes it.
struct Block {
    int Fd;
    size_t Length;
    uint64_t Id;
};

struct Blocks {
    std::mutex Lock;
    std::map<uintptr_t, Block> ByBase;
    // Starts at 1, so the 0 of an unfilled SharedBlock is no block's identity.
    uint64_t NextId = 1;
};

Blocks& AllBlocks()
{
    static Blocks* blocks = new Blocks; // blocks may be freed at exit
    return *blocks;
}

} // namespace

NTSTATUS ShareUserMemory(const void* address, size_t length, SharedBlock& shared)
{
    const auto start = reinterpret_cast<uintptr_t>(address);
    // The last test catches a range that wraps past the top of the address space.
    if (start == 0 || length == 0 || start + length < start)
        return STATUS_ACCESS_VIOLATION;
    Blocks& blocks = AllBlocks();
    std::lock_guard hold(blocks.Lock);
    // upper_bound finds the first block starting above the address, so the one before it is the
    // only candidate. With blocks at 0x1000 and 0x5000, address 0x1800 finds 0x5000 and steps back
    // to 0x1000.
    auto it = blocks.ByBase.upper_bound(start);
    if (it == blocks.ByBase.begin())
        return STATUS_ACCESS_VIOLATION;
    --it;
    if (start + length > it->first + it->second.Length)
        return STATUS_ACCESS_VIOLATION;
    // Duplicated while the lock is held, so that VirtualFree cannot close the original in between.
    // The copy outlives the block.
    shared.Fd = ::fcntl(it->second.Fd, F_DUPFD_CLOEXEC, 0);
    if (shared.Fd < 0)
        return STATUS_INSUFFICIENT_RESOURCES;
    shared.Id = it->second.Id;
    shared.Base = it->first;
    shared.Length = it->second.Length;
    return STATUS_SUCCESS;
}

} // namespace Platform::Win32

using namespace Platform::Win32;

PVOID VirtualAlloc(PVOID address, size_t size, DWORD allocationType, DWORD protect)
{
    if (address != nullptr || size == 0 || (allocationType & MEM_COMMIT) == 0 || protect != PAGE_READWRITE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const long page = ::sysconf(_SC_PAGESIZE);
    const size_t length = (size + page - 1) / page * page;
    // Sealed against shrinking: a process that maps the block can never be
    // made to touch pages that no longer exist.
    const int fd = ::memfd_create("zq5100-user-memory", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    void* mapped = MAP_FAILED;
    // The size must be set before the seals, as F_SEAL_GROW would refuse it afterwards.
    if (fd >= 0 && ::ftruncate(fd, static_cast<off_t>(length)) == 0 &&
        ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        // errno tells of memfd_create only when fd is negative, and it is read before close can
        // change it.
        const bool noDescriptor = fd < 0 && (errno == EMFILE || errno == ENFILE);
        if (fd >= 0)
            ::close(fd);
        SetLastError(noDescriptor ? ERROR_TOO_MANY_OPEN_FILES : ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Blocks& blocks = AllBlocks();
    {
        std::lock_guard hold(blocks.Lock);
        blocks.ByBase[reinterpret_cast<uintptr_t>(mapped)] = {fd, length, blocks.NextId++};
    }
    Platform::Kernel::RegisterUserMemory(mapped, length);
    return mapped;
}

BOOL VirtualFree(PVOID address, size_t size, DWORD freeType)
{
    if (freeType != MEM_RELEASE || size != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Block block{};
    {
        Blocks& blocks = AllBlocks();
        std::lock_guard hold(blocks.Lock);
        auto it = blocks.ByBase.find(reinterpret_cast<uintptr_t>(address));
        if (it == blocks.ByBase.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        // Copied and erased under one lock, so of two threads freeing the same address only one
        // goes on to unmap it.
        block = it->second;
        blocks.ByBase.erase(it);
    }
    // The record and the registration go before the pages: once unmapped, the address may be given
    // to a new block, whose entries must not be removed.
    Platform::Kernel::UnregisterUserMemory(address);
    ::munmap(address, block.Length);
    ::close(block.Fd);
    return TRUE;
}

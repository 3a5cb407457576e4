/*
 * Gives out heap blocks through the process-wide handle table. GlobalAlloc wraps the bytes in a
 * GlobalBlock and opens a handle to it; the other calls look the block up by that handle and check
 * its type. GlobalFree closes the handle whatever the lock count is, and the bytes go with the
 * last reference to the block.
 */
#include "Platform/Win32/Memory/GlobalMemory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Platform::Win32 {
namespace {

std::atomic<int> failingAllocations{0};
std::atomic<size_t> liveBlocks{0};

// Owns data, which must come from malloc because the destructor passes it to free. The live count
// follows these objects, not their handles.
class GlobalBlock : public Win32Object {
public:
    explicit GlobalBlock(void* data, size_t size) : data(data), size(size) { ++liveBlocks; }
    ~GlobalBlock() override
    {
        std::free(data);
        --liveBlocks;
    }
    void* const data;
    const size_t size;
    std::mutex lock;
    uint32_t locks = 0;
};

} // namespace

void FailGlobalAllocForTesting(int count)
{
    failingAllocations = count;
}

size_t LiveGlobalBlockCount()
{
    return liveBlocks.load();
}

} // namespace Platform::Win32

using Platform::Win32::GlobalBlock;

HGLOBAL GlobalAlloc(UINT flags, size_t bytes)
{
    // One byte at least, so a block of size 0 still has an address of its own.
    void* data = Platform::Win32::TakeInjectedFailure(Platform::Win32::failingAllocations)
                     ? nullptr
                     : std::malloc(bytes == 0 ? 1 : bytes);
    if (data == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Only the bytes asked for are cleared; the spare byte of a block of size 0 is left as malloc
    // gave it.
    if (flags & GMEM_ZEROINIT)
        std::memset(data, 0, bytes);
    return Platform::Win32::OpenHandle(std::make_shared<GlobalBlock>(data, bytes));
}

void* GlobalLock(HGLOBAL handle)
{
    const auto block = Platform::Win32::ReferenceHandleAs<GlobalBlock>(handle);
    if (!block)
        return nullptr;
    std::lock_guard guard(block->lock);
    ++block->locks;
    return block->data;
}

BOOL GlobalUnlock(HGLOBAL handle)
{
    const auto block = Platform::Win32::ReferenceHandleAs<GlobalBlock>(handle);
    if (!block)
        return FALSE;
    std::lock_guard guard(block->lock);
    if (block->locks > 0)
        --block->locks;
    // FALSE has two meanings: ERROR_SUCCESS marks a block that is now unlocked,
    // ERROR_INVALID_HANDLE a handle that was refused above.
    SetLastError(ERROR_SUCCESS);
    return block->locks > 0 ? TRUE : FALSE;
}

size_t GlobalSize(HGLOBAL handle)
{
    const auto block = Platform::Win32::ReferenceHandleAs<GlobalBlock>(handle);
    return block ? block->size : 0;
}

HGLOBAL GlobalFree(HGLOBAL handle)
{
    // A handle to another kind of object is given back unclosed.
    if (!Platform::Win32::ReferenceHandleAs<GlobalBlock>(handle))
        return handle;
    return CloseHandle(handle) ? nullptr : handle;
}

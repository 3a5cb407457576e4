/*
 * Pairs class-level new and delete on one pool tag, so contexts must be freed here.
 */
#include "Device/Streaming/Driver/ContextAllocation.h"

#include <cstring>

template <POOL_TYPE Pool>
void* ContextAllocation<Pool>::operator new(std::size_t size) noexcept
{
    void* block = ExAllocatePoolWithTag(Pool, size, Tag);
    if (block != nullptr)
        std::memset(block, 0, size);
    // On null the new expression skips the constructor; callers must test the result.
    return block;
}

template <POOL_TYPE Pool>
void ContextAllocation<Pool>::operator delete(void* block) noexcept
{
    if (block != nullptr)
        ExFreePoolWithTag(block, Tag);
}

template class ContextAllocation<NonPagedPool>;
template class ContextAllocation<NonPagedPoolNx>;

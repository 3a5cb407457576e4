// The allocation of the driver's own contexts (filter factories, filters,
// pins): non-paged pool under the driver's context tag, zeroed, a failed
// allocation reported as null rather than thrown.
#pragma once

#include <cstddef>

#include "Platform/Kernel/Pool.h"

template <POOL_TYPE Pool = NonPagedPoolNx>
class ContextAllocation {
public:
    static constexpr ULONG Tag = PoolTag("PcNw");

    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* block) noexcept;
};

// Defined once, in ContextAllocation.cpp, for the two pools the driver uses.
extern template class ContextAllocation<NonPagedPool>;
extern template class ContextAllocation<NonPagedPoolNx>;

/*
 * Owns one non-paged block of peak values, replaced as a whole by Resize, which keeps no old
 * values.
 */
#include "Device/Streaming/Audio/PeakArray.h"

#include "Platform/Kernel/Pool.h"

namespace {
constexpr ULONG PeakTag = PoolTag("PcNw");
}

PeakArray::~PeakArray()
{
    if (values_ != nullptr)
        ExFreePoolWithTag(values_, PeakTag);
}

bool PeakArray::Resize(uint32_t count)
{
    if (values_ != nullptr)
        ExFreePoolWithTag(values_, PeakTag);
    values_ = nullptr;
    count_ = 0;
    if (count == 0)
        return true;
    values_ = static_cast<uint32_t*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, size_t(count) * sizeof(uint32_t), PeakTag));
    if (values_ == nullptr)
        return false;
    // Set only once the block exists, so a failed allocation leaves an empty span.
    count_ = count;
    return true;
}

/*
 * Hands out region nodes from one slot array, created on first use, and falls back to the heap
 * when no slot is free. The free indices form a ring stored inside the slots: Allocate takes from
 * the head, Release appends at the tail, and freeCount_ is the distance between them. Both change
 * the ring and counters under lock_, but create and delete heap nodes outside it.
 */
#include "Device/ZIRurivarov/Utilities/Graphics/RegionNodePool.h"

#include <new>

namespace HY {

RegionNodePool& RegionNodePool::Instance()
{
    static RegionNodePool* const pool = new RegionNodePool;
    return *pool;
}

RegionNode* RegionNodePool::Allocate()
{
    RegionNode* node = nullptr;
    {
        std::lock_guard guard(lock_);
        // highWater_ is 0 only before the first allocation, so the array is tried once; if that
        // fails, capacity_ and freeCount_ stay 0 and nodes come from the heap.
        if (highWater_ == 0 && slots_ == nullptr) {
            slots_ = new (std::nothrow) Slot[kCapacity];
            if (slots_ != nullptr) {
                capacity_ = kCapacity;
                ringHead_ = 0;
                freeCount_ = kCapacity;
                for (uint32_t i = 0; i < kCapacity; ++i)
                    slots_[i].ringCell = i;
            }
        }
        if (freeCount_ != 0) {
            node = &slots_[slots_[ringHead_].ringCell].node;
            ringHead_ = (ringHead_ + 1) % capacity_;
            --freeCount_;
        }
        ++liveNodes_;
        if (liveNodes_ > highWater_)
            highWater_ = liveNodes_;
    }
    if (node == nullptr) {
        node = new (std::nothrow) RegionNode;
        if (node == nullptr) {
            std::lock_guard guard(lock_);
            --liveNodes_;
            throw std::bad_alloc();
        }
    }
    *node = RegionNode{0, 0, 0, 0, nullptr};
    return node;
}

int32_t RegionNodePool::SlotIndexOf(const RegionNode* node) const noexcept
{
    if (slots_ == nullptr)
        return -1;
    // Addresses are compared as integers: a heap node lies outside the array,
    // where pointer arithmetic would not be defined.
    const uintptr_t start = reinterpret_cast<uintptr_t>(slots_);
    const uintptr_t address = reinterpret_cast<uintptr_t>(node);
    // An address below start wraps to a huge unsigned value, so the single capacity test rejects
    // both sides.
    const uintptr_t index = (address - start) / sizeof(Slot);
    if (index >= capacity_ || address != reinterpret_cast<uintptr_t>(&slots_[index].node))
        return -1;
    return static_cast<int32_t>(index);
}

void RegionNodePool::Release(RegionNode* node) noexcept
{
    if (node == nullptr)
        return;
    bool heapNode = true;
    {
        std::lock_guard guard(lock_);
        const int32_t index = SlotIndexOf(node);
        if (index >= 0) {
            heapNode = false;
            // A full ring cannot take a slot back; only a node released twice
            // would find it so, and that slot stays out rather than being freed.
            if (freeCount_ < capacity_) {
                // With head 510 and 5 free slots, the index goes into cell (510 + 5) % 512 = 3.
                slots_[(ringHead_ + freeCount_) % capacity_].ringCell = static_cast<uint32_t>(index);
                ++freeCount_;
            }
        }
        --liveNodes_;
    }
    if (heapNode)
        delete node;
}

RegionNodePool::Statistics RegionNodePool::GetStatistics() const
{
    std::lock_guard guard(lock_);
    return {liveNodes_, highWater_, freeCount_, ringHead_};
}

} // namespace HY

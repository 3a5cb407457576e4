// The process-wide pool that region nodes come from. Painting adds and clears
// small regions all the time; 512 preallocated nodes, handed out from a ring of
// free slot indices under one lock, keep that from reaching the heap.
#pragma once

#include <cstdint>
#include <mutex>

namespace HY {

// One rectangle of a region (edges, right and bottom exclusive) and the link
// to the next one.
struct RegionNode {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    RegionNode* next;
};

class RegionNodePool {
public:
    static constexpr uint32_t kCapacity = 512;

    struct Statistics {
        uint32_t liveNodes;  // handed out and not yet returned, pool and heap alike
        uint32_t highWater;  // the most live nodes there have been; 0 before the first allocation
        uint32_t freeSlots;  // pool slots ready to hand out
        uint32_t ringHead;   // ring position of the next slot handed out
    };

    // The one pool of the process. It is never destroyed: regions held by
    // static objects may give nodes back while the process exits.
    static RegionNodePool& Instance();

    // A zeroed node: a pool slot while one is free, else a heap node.
    RegionNode* Allocate();
    // Gives a node back: a pool slot's index goes to the end of the ring, a
    // heap node to the heap.
    void Release(RegionNode* node) noexcept;

    Statistics GetStatistics() const;
    // Index of the pool slot a node occupies, or -1 for a heap node.
    int32_t SlotIndexOf(const RegionNode* node) const noexcept;

private:
    struct Slot {
        RegionNode node;
        // Ring position p lives in the cell of slot p.
        uint32_t ringCell;
    };

    RegionNodePool() = default;

    mutable std::mutex lock_;
    Slot* slots_ = nullptr;
    uint32_t ringHead_ = 0;
    uint32_t freeCount_ = 0;
    uint32_t capacity_ = 0;
    uint32_t liveNodes_ = 0;
    uint32_t highWater_ = 0;
};

} // namespace HY

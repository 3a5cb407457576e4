// A first-in first-out queue of reference-counted objects: producers on any
// thread enqueue, one consumer dequeues. The queue presents a ring that starts
// at Slots slots and gains one slot whenever an item arrives while it is full,
// so an enqueue never fails or overwrites. The owner supplies the lock.
#pragma once

#include <cstdint>
#include <utility>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrArray.h"
#include "Device/ZIRurivarov/Utilities/Storage/Synchronization.h"

namespace HY {

// Lock is Mutex or FastMutex (anything with Lock and Unlock).
template <class T, uint32_t Slots = 256, class Lock = Mutex>
class RCPtrQueue {
public:
    // A null lock means the owner serialises every call itself.
    explicit RCPtrQueue(Lock* lock = nullptr) : storage_(Slots, 0), lock_(lock) {}
    RCPtrQueue(const RCPtrQueue&) = delete;
    RCPtrQueue& operator=(const RCPtrQueue&) = delete;

    // Takes a reference to item; returns the number of queued items.
    uint32_t Enqueue(const RCPtr<T>& item)
    {
        Guard guard(lock_);
        if (slots_ == 0) {
            slots_ = 2;
            read_ = 0;
            count_ = 0;
        }
        // One slot of the ring always stays free, so a full ring holds one
        // item less than it has slots; the item that finds it full adds one.
        if (count_ == slots_ - 1)
            ++slots_;
        if (slots_ > storage_.GetCount())
            Grow();
        storage_.GetAt(PhysicalIndex(count_)) = item;
        return ++count_;
    }

    // Moves the oldest item into out and returns out. An empty queue is a
    // broken calling order: consumers test GetCount first.
    RCPtr<T>& Dequeue(RCPtr<T>& out)
    {
        out = nullptr;
        Guard guard(lock_);
        if (count_ == 0)
            ThrowError<std::runtime_error>();
        // The queue's reference goes to out as it is: the caller becomes the
        // holder in the queue's place, not a further one. The slot is null at
        // once, so the queue keeps no reference longer than needed.
        out = std::move(storage_.GetAt(read_));
        read_ = (read_ + 1) % storage_.GetCount();
        --count_;
        return out;
    }

    // Takes the lock even to find the ring empty: a producer may be growing it.
    uint32_t GetCount() const
    {
        Guard guard(lock_);
        return count_;
    }

    // Slots in the ring, for diagnostics and tests.
    uint32_t GetSlotCount() const
    {
        Guard guard(lock_);
        return slots_;
    }

private:
    class Guard {
    public:
        explicit Guard(Lock* lock) : lock_(lock)
        {
            if (lock_ != nullptr)
                lock_->Lock();
        }
        ~Guard()
        {
            if (lock_ != nullptr)
                lock_->Unlock();
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        Lock* lock_;
    };

    uint32_t PhysicalIndex(uint32_t offset) const { return (read_ + offset) % storage_.GetCount(); }

    // The ring's slot count grows by one per item that finds it full, as its
    // users see it; the storage under it doubles, so that a burst of posts
    // costs amortised constant time each instead of moving the whole ring per
    // post. Items that had wrapped round the end of the old storage move to
    // just behind it, which keeps them in order in the larger ring.
    void Grow()
    {
        const uint32_t old = storage_.GetCount();
        const uint32_t wanted = old < 1 ? 2 : old * 2;
        storage_.SetCount(wanted > slots_ ? wanted : slots_);
        if (old == 0)
            return;
        const uint32_t end = read_ + count_;
        for (uint32_t i = old; i < end; ++i)
            storage_.GetAt(i) = std::move(storage_.GetAt(i - old));
    }

    RCPtrArray<T, Slots, Slots> storage_;
    uint32_t slots_ = Slots;
    // Index of the oldest item in storage_, and the number of items queued.
    uint32_t read_ = 0;
    uint32_t count_ = 0;
    Lock* lock_;
};

} // namespace HY

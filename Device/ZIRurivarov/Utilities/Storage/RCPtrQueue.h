// A first-in first-out queue of reference-counted objects: producers on any
// thread enqueue, one consumer dequeues. The items sit in a ring of
// RCPtrArray slots that starts at Slots and grows by one slot whenever it is
// full, so an enqueue never fails or overwrites. The owner supplies the lock.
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
        if (storage_.GetCount() == 0) {
            storage_.SetCount(2);
            write_ = 0;
            read_ = 0;
        }
        uint32_t slots = storage_.GetCount();
        if (Queued(slots) == slots - 1) {
            // Full: one null slot goes in at the write index, in front of the
            // one slot that always stays empty, and what follows moves up. When
            // nothing has been taken out yet that is the end of the ring, so a
            // producer that outruns its consumer moves nothing.
            storage_.InsertItems(write_, 1);
            ++slots;
            if (read_ > write_)
                ++read_;
        }
        const uint32_t slot = write_;
        write_ = (write_ + 1) % slots;
        storage_.GetAt(slot) = item;
        return Queued(slots);
    }

    // Moves the oldest item into out and returns out. An empty queue is a
    // broken calling order: consumers test GetCount first.
    RCPtr<T>& Dequeue(RCPtr<T>& out)
    {
        out = nullptr;
        Guard guard(lock_);
        const uint32_t slots = storage_.GetCount();
        if (slots == 0 || Queued(slots) == 0)
            ThrowError<std::runtime_error>();
        // The queue's reference goes to out as it is: the caller becomes the
        // holder in the queue's place, not a further one.
        out = std::move(storage_.GetAt(read_));
        read_ = (read_ + 1) % slots;
        return out;
    }

    // Takes the lock even to find the ring empty: a producer may be growing it.
    uint32_t GetCount() const
    {
        Guard guard(lock_);
        const uint32_t slots = storage_.GetCount();
        return slots == 0 ? 0 : Queued(slots);
    }

    // Slots in the ring, for diagnostics and tests.
    uint32_t GetSlotCount() const
    {
        Guard guard(lock_);
        return storage_.GetCount();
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

    uint32_t Queued(uint32_t slots) const { return (write_ + slots - read_) % slots; }

    RCPtrArray<T, Slots, Slots> storage_;
    uint32_t write_ = 0;
    uint32_t read_ = 0;
    Lock* lock_;
};

} // namespace HY

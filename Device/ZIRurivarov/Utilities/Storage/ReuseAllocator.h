// A pool for the objects of one small class: it keeps every block it ever
// allocated and hands freed blocks out again, last freed first, so pooled
// objects touch no heap in the steady state. A pooled class routes its own
// operator new and delete to one static pool of its type.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "Device/ZIRurivarov/Utilities/Storage/Array.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"
#include "Device/ZIRurivarov/Utilities/Storage/Synchronization.h"

namespace HY {

// N is the granularity of the pool's two lists in entries; it does not limit
// the number of blocks.
template <class T, uint32_t N>
class ReuseAllocator {
public:
    // Every block, pooled or not, starts with this header. The object follows
    // it, aligned for T.
    struct Header {
        // -1 while the block is in use; while free, its place in the free list.
        int32_t state;
        // The block's index in the block list; kNotPooled for a block of
        // another size that came from the plain heap.
        uint32_t index;
    };
    static constexpr uint32_t kNotPooled = 0xFFFFFFFF;
    static constexpr size_t kHeaderSize = std::max(sizeof(Header), alignof(T));
    static constexpr uint8_t kFreedFill = 0x7D;
    static_assert(alignof(T) <= alignof(std::max_align_t), "blocks come from malloc");

    // Leaves each list holding one block of its granularity, unless the
    // lists' slack gives it back at once (the largest pools).
    explicit ReuseAllocator(bool useLock)
    {
        blocks_.SetCount(1);
        blocks_.SetCount(0);
        free_.SetCount(1);
        free_.SetCount(0);
        if (useLock)
            lock_ = std::make_unique<FastMutex>();
    }
    ReuseAllocator(const ReuseAllocator&) = delete;
    ReuseAllocator& operator=(const ReuseAllocator&) = delete;

    // Frees every block, in use or not, from the last to the first.
    virtual ~ReuseAllocator()
    {
        for (uint32_t i = blocks_.GetCount(); i-- > 0;)
            std::free(blocks_.GetData()[i]);
        blocks_.SetCount(0);
        free_.SetCount(0);
    }

    void* Allocate(size_t size)
    {
        if (size != sizeof(T)) {
            // Another size (a derived class using T's operator new): a heap
            // block with a header of its own, so that Free can tell it apart
            // without reading outside it.
            auto* block = static_cast<char*>(std::malloc(kHeaderSize + size));
            if (block == nullptr)
                ThrowError<std::bad_alloc>();
            *reinterpret_cast<Header*>(block) = Header{-1, kNotPooled};
            return block + kHeaderSize;
        }

        LockGuard guard(lock_.get());
        char* block;
        if (freeCount_ > 0) {
            block = blocks_.GetData()[free_.GetData()[--freeCount_]];
        } else {
            const uint32_t index = blocks_.GetCount();
            block = static_cast<char*>(std::malloc(kHeaderSize + sizeof(T)));
            if (block == nullptr)
                ThrowError<std::bad_alloc>();
            blocks_.SetCount(index + 1);
            blocks_.GetData()[index] = block;
            HeaderOf(block)->index = index;
        }
        HeaderOf(block)->state = -1;
        return block + kHeaderSize;
    }

    void Free(void* object)
    {
        if (object == nullptr)
            return;
        char* block = static_cast<char*>(object) - kHeaderSize;
        Header* header = HeaderOf(block);
        // Every block this pool hands out carries a header, so it is safe to
        // read; a block of another size says so itself.
        if (header->index == kNotPooled) {
            std::free(block);
            return;
        }
        // The block is still the caller's until it is on the free list, so it
        // is filled before the lock is taken.
        std::memset(object, kFreedFill, sizeof(T));

        LockGuard guard(lock_.get());
        const uint32_t index = header->index;
        if (index >= blocks_.GetCount() || blocks_.GetData()[index] != block) {
            std::free(block);
            return;
        }
        const uint32_t position = freeCount_++;
        if (position == free_.GetCount())
            free_.SetCount(position + 1);
        free_.GetData()[position] = index;
        header->state = static_cast<int32_t>(position);
    }

    // For diagnostics and tests.
    bool HasLock() const noexcept { return lock_ != nullptr; }
    uint32_t GetBlockCount() const { return blocks_.GetCount(); }
    uint32_t GetFreeCount() const { return freeCount_; }
    uint32_t GetBlockListCapacity() const { return blocks_.GetBuffer().GetCapacity(); }
    uint32_t GetFreeListCapacity() const { return free_.GetBuffer().GetCapacity(); }
    static const Header& HeaderOfObject(const void* object)
    {
        return *reinterpret_cast<const Header*>(static_cast<const char*>(object) - kHeaderSize);
    }

private:
    class LockGuard {
    public:
        explicit LockGuard(FastMutex* lock) : lock_(lock)
        {
            if (lock_ != nullptr)
                lock_->Lock();
        }
        ~LockGuard()
        {
            if (lock_ != nullptr)
                lock_->Unlock();
        }
        LockGuard(const LockGuard&) = delete;
        LockGuard& operator=(const LockGuard&) = delete;

    private:
        FastMutex* lock_;
    };

    static Header* HeaderOf(char* block) { return reinterpret_cast<Header*>(block); }

    ArrayBuffer<char*, N, 1600> blocks_;
    // The free list's storage only grows (it never holds more entries than
    // there are blocks); freeCount_ entries of it are in use. Shrinking it with
    // every allocation would give its block back whenever the last free block
    // is taken, for the largest pools, whose slack is below their granularity,
    // and fetch it again with the next release: heap traffic on every pair.
    ArrayBuffer<uint32_t, N, 1600> free_;
    uint32_t freeCount_ = 0;
    std::unique_ptr<FastMutex> lock_;
};

} // namespace HY

namespace HY {

// Base of a class whose objects live in one process-wide ReuseAllocator of
// their own, built on first use; new and delete of the class go through the
// pool. Without Locked the pool has no lock, and the class's objects are
// created and released on one thread. A class derived from a pooled one that
// wants a pool of its own derives from ReusePooled<Derived, M> as well and
// names that base's operator new and delete, which hide the others.
template <class T, uint32_t N, bool Locked = false>
class ReusePooled {
public:
    static ReuseAllocator<T, N>& GetPool()
    {
        static ReuseAllocator<T, N> pool(Locked);
        return pool;
    }
    static void* operator new(size_t size) { return GetPool().Allocate(size); }
    static void operator delete(void* object) { GetPool().Free(object); }
};

} // namespace HY

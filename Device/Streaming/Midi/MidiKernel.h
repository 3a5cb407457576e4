// What the MIDI engine takes from the kernel layer: its pool tags, objects that
// live in tagged non-paged pool (a failed allocation makes `new` give null), and
// a scope guard for in-stack queued spin locks.
#pragma once

#include "Platform/Kernel/Kernel.h"

#include <cstddef>

namespace Midi {

constexpr ULONG kObjectTag = PoolTag("PcNw");     // records, clients, queues
constexpr ULONG kChunkDataTag = PoolTag("BxSw");  // data areas of byte FIFO chunks
constexpr ULONG kQueueArrayTag = PoolTag("AdPw"); // the scheduler's queue array

// Base of every engine object kept in pool. `new T` returns null when the pool
// refuses, instead of throwing, so every caller has an out-of-memory path.
template <ULONG Tag>
struct PoolAllocated {
    static void* operator new(std::size_t size) noexcept
    {
        return ExAllocatePoolWithTag(NonPagedPoolNx, size, Tag);
    }
    static void operator delete(void* block) noexcept
    {
        if (block)
            ExFreePoolWithTag(block, Tag);
    }
};

class QueuedLockGuard {
public:
    explicit QueuedLockGuard(KSPIN_LOCK& lock) { KeAcquireInStackQueuedSpinLock(&lock, &handle_); }
    ~QueuedLockGuard() { KeReleaseInStackQueuedSpinLock(&handle_); }
    QueuedLockGuard(const QueuedLockGuard&) = delete;
    QueuedLockGuard& operator=(const QueuedLockGuard&) = delete;

private:
    KLOCK_QUEUE_HANDLE handle_;
};

} // namespace Midi

// A queue of deferred calls with a worker thread of its own. Calls are posted
// from any thread, including the buffer-switch thread, without a lock and
// without allocating: the queue owns a fixed set of entries made when it is
// created, and an entry moves between a free list and a work list, both
// lock-free singly linked lists.
//
// Each list head is one 64-bit word holding the index of its first entry and
// a change count, so a head that was taken and put back between a thread's
// read and its exchange is told apart (the ABA case of such lists). Entries
// carry a function pointer and pointer-sized arguments.
//
// The worker runs the posted calls in the order they were posted. Destroying
// the queue stops the worker after the call in progress; calls still waiting
// are dropped, and the entries are freed only once the worker has ended.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "Platform/Win32/Handles/Handle.h"

namespace Quavix {

class WorkQueue {
public:
    using Function = void (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    static constexpr uint32_t kEntryCount = 16;

    // The queue with its worker running, or null when the event or the thread
    // cannot be made (nothing is left behind then).
    static std::unique_ptr<WorkQueue> Create();
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Queues one call; false when all entries are in use or the queue stops.
    bool Post(Function function, uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0, uintptr_t d = 0);
    // Entries on the free list (for tests and diagnostics).
    uint32_t FreeEntries() const;

private:
    struct alignas(16) Entry {
        std::atomic<uint32_t> next{kNone};
        Function function = nullptr;
        std::array<uintptr_t, 4> arguments{};
    };
    // A list head: the first entry's index in the low 32 bits, the change
    // count above it.
    class List {
    public:
        void Push(std::array<Entry, kEntryCount>& entries, uint32_t index);
        uint32_t Pop(std::array<Entry, kEntryCount>& entries);
        // Takes the whole list at once: the first entry, or kNone.
        uint32_t TakeAll();
        uint32_t First() const { return static_cast<uint32_t>(head_.load()); }

    private:
        std::atomic<uint64_t> head_{kNone};
    };
    static constexpr uint32_t kNone = 0xFFFFFFFF;

    WorkQueue() = default;
    static DWORD Worker(void* context);
    void RunPosted();

    std::array<Entry, kEntryCount> entries_{};
    List free_;
    List work_;
    HANDLE worker_ = nullptr;
    HANDLE wake_ = nullptr;
    std::atomic<uint32_t> stop_{0};
};

} // namespace Quavix

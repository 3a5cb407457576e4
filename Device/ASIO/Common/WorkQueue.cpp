/*
 * Runs posted calls on one worker thread. Post pops an entry from free_, fills it, pushes it on
 * work_ and sets wake_; the worker takes all of work_ at once, makes the calls in posting order
 * and pushes each entry back on free_. Between its pop and its push an entry belongs to one
 * thread, so its function and arguments need no atomics. The destructor sets stop_ before it wakes
 * the worker, and closes the handles once the thread has ended.
 */
#include "Device/ASIO/Common/WorkQueue.h"

#include <new>

#include "Platform/Win32/Events/UserEvents.h"
#include "Platform/Win32/Threads/Thread.h"

namespace Quavix {

namespace {

// How long destruction waits for the worker before it says so; it waits on
// after that, since the entries must outlive the call in progress.
constexpr DWORD kWorkerEndWarningMs = 500;

// Index 3 with change count 5 gives 0x0000000500000003; a count past 32 bits wraps to zero.
uint64_t Head(uint32_t index, uint64_t changes)
{
    return (changes << 32) | index;
}

} // namespace

void WorkQueue::List::Push(std::array<Entry, kEntryCount>& entries, uint32_t index)
{
    uint64_t head = head_.load(std::memory_order_relaxed);
    do {
        // Linked before the exchange, whose release order publishes the link and the entry's
        // contents; a failed exchange reloads head, so the link is written again.
        entries[index].next.store(static_cast<uint32_t>(head), std::memory_order_relaxed);
    } while (!head_.compare_exchange_weak(head, Head(index, (head >> 32) + 1), std::memory_order_release,
                                          std::memory_order_relaxed));
}

uint32_t WorkQueue::List::Pop(std::array<Entry, kEntryCount>& entries)
{
    uint64_t head = head_.load(std::memory_order_acquire);
    for (;;) {
        const uint32_t first = static_cast<uint32_t>(head);
        if (first == kNone)
            return kNone;
        // Another thread may have taken this entry meanwhile and changed its link. The change
        // count then differs, the exchange fails and the stale value is dropped.
        const uint32_t next = entries[first].next.load(std::memory_order_relaxed);
        if (head_.compare_exchange_weak(head, Head(next, (head >> 32) + 1), std::memory_order_acquire,
                                        std::memory_order_acquire))
            return first;
    }
}

uint32_t WorkQueue::List::TakeAll()
{
    uint64_t head = head_.load(std::memory_order_acquire);
    while (!head_.compare_exchange_weak(head, Head(kNone, (head >> 32) + 1), std::memory_order_acquire,
                                        std::memory_order_acquire)) {
    }
    return static_cast<uint32_t>(head);
}

std::unique_ptr<WorkQueue> WorkQueue::Create()
{
    std::unique_ptr<WorkQueue> queue(new (std::nothrow) WorkQueue());
    if (!queue)
        return nullptr;
    for (uint32_t i = 0; i < kEntryCount; ++i)
        queue->free_.Push(queue->entries_, i);
    // Auto-reset: a signal set while the worker is busy is kept for its next wait, but several
    // merge into one, so RunPosted must empty the list.
    queue->wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (queue->wake_ == nullptr)
        return nullptr;
    queue->worker_ = CreateThread(nullptr, 0, &WorkQueue::Worker, queue.get(), 0, nullptr);
    if (queue->worker_ == nullptr)
        return nullptr;
    return queue;
}

WorkQueue::~WorkQueue()
{
    if (worker_ != nullptr) {
        stop_.store(1);
        SetEvent(wake_);
        if (WaitForSingleObject(worker_, kWorkerEndWarningMs) != WAIT_OBJECT_0)
            WaitForSingleObject(worker_, INFINITE);
        CloseHandle(worker_);
    }
    if (wake_ != nullptr)
        CloseHandle(wake_);
}

bool WorkQueue::Post(Function function, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d)
{
    if (stop_.load() != 0)
        return false;
    const uint32_t index = free_.Pop(entries_);
    if (index == kNone)
        return false;
    Entry& entry = entries_[index];
    entry.function = function;
    entry.arguments = {a, b, c, d};
    work_.Push(entries_, index);
    // Set after the push; a worker woken earlier could find the list empty and sleep on with the
    // call waiting.
    SetEvent(wake_);
    return true;
}

uint32_t WorkQueue::FreeEntries() const
{
    uint32_t count = 0;
    // Exact only while no other thread moves entries; the bound ends a disturbed walk at 17 at
    // most.
    for (uint32_t i = free_.First(); i != kNone && count <= kEntryCount; i = entries_[i].next.load())
        ++count;
    return count;
}

DWORD WorkQueue::Worker(void* context)
{
    auto* queue = static_cast<WorkQueue*>(context);
    while (queue->stop_.load() == 0) {
        WaitForSingleObject(queue->wake_, INFINITE);
        queue->RunPosted();
    }
    return 0;
}

void WorkQueue::RunPosted()
{
    // The work list is a stack; taken whole and turned round, it gives the
    // calls in the order they were posted.
    uint32_t reversed = work_.TakeAll();
    uint32_t ordered = kNone;
    while (reversed != kNone) {
        // Read before the link is turned: posted A, B, C arrive as C, B, A and leave as A, B, C.
        const uint32_t next = entries_[reversed].next.load(std::memory_order_relaxed);
        entries_[reversed].next.store(ordered, std::memory_order_relaxed);
        ordered = reversed;
        reversed = next;
    }
    while (ordered != kNone) {
        Entry& entry = entries_[ordered];
        const uint32_t next = entry.next.load(std::memory_order_relaxed);
        // A stop ends the run at once; the calls not yet made are dropped.
        if (stop_.load() == 0 && entry.function != nullptr)
            entry.function(entry.arguments[0], entry.arguments[1], entry.arguments[2], entry.arguments[3]);
        // Cleared before the push, after which a Post on another thread may already be filling
        // this entry.
        entry.function = nullptr;
        entry.arguments = {};
        free_.Push(entries_, ordered);
        ordered = next;
    }
}

} // namespace Quavix

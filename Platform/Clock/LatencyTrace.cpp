#include "Platform/Clock/LatencyTrace.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "Platform/Clock/Clock.h"

namespace Platform::LatencyTrace {
namespace {

// A record is written whole before its sequence number is published, so a
// reader after the run never sees half of one.
struct Slot {
    std::atomic<uint64_t> sequence{0};
    Record record{};
};

// A ring and its length, published together. A mark that found the trace on
// may still write into the ring it loaded after Enable has made a new one,
// so a ring is never freed: Enable reuses the one it has when it is long
// enough, and a longer one replaces it (once or twice in a program's life).
struct Ring {
    explicit Ring(size_t count) : count(count), slots(std::make_unique<Slot[]>(count)) {}
    size_t count;
    std::unique_ptr<Slot[]> slots;
};

std::atomic<bool> enabled{false};
std::atomic<uint64_t> next{0};
std::atomic<Ring*> ring{nullptr};

uint32_t ThreadNumber()
{
    thread_local const uint32_t number = static_cast<uint32_t>(::syscall(SYS_gettid));
    return number;
}

} // namespace

void Enable(size_t capacity)
{
    enabled.store(false);
    capacity = std::max<size_t>(1, capacity);
    Ring* current = ring.load();
    if (current == nullptr || current->count < capacity)
        ring.store(new Ring(capacity));
    next.store(0);
    enabled.store(true, std::memory_order_release);
}

bool Enabled()
{
    return enabled.load(std::memory_order_relaxed);
}

void MarkSlow(Point point, int64_t value)
{
    Ring* r = ring.load(std::memory_order_acquire);
    if (r == nullptr)
        return;
    const uint64_t n = next.fetch_add(1, std::memory_order_relaxed);
    Slot& slot = r->slots[n % r->count];
    slot.record = Record{Clock::now().time_since_epoch().count(), value, ThreadNumber(), point};
    slot.sequence.store(n + 1, std::memory_order_release);
}

std::vector<Record> Take()
{
    enabled.store(false);
    std::vector<Record> records;
    const Ring* r = ring.load();
    if (r == nullptr)
        return records;
    const uint64_t taken = next.load();
    const uint64_t first = taken > r->count ? taken - r->count : 0;
    for (uint64_t n = first; n < taken; ++n) {
        const Slot& slot = r->slots[n % r->count];
        if (slot.sequence.load(std::memory_order_acquire) == n + 1)
            records.push_back(slot.record);
    }
    return records;
}

} // namespace Platform::LatencyTrace

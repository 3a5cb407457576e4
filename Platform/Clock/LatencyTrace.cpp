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

std::atomic<bool> enabled{false};
std::atomic<uint64_t> next{0};
std::unique_ptr<Slot[]> slots;
size_t slotCount = 0;

uint32_t ThreadNumber()
{
    thread_local const uint32_t number = static_cast<uint32_t>(::syscall(SYS_gettid));
    return number;
}

} // namespace

void Enable(size_t capacity)
{
    enabled.store(false);
    slotCount = std::max<size_t>(1, capacity);
    slots = std::make_unique<Slot[]>(slotCount);
    next.store(0);
    enabled.store(true, std::memory_order_release);
}

bool Enabled()
{
    return enabled.load(std::memory_order_relaxed);
}

void MarkSlow(Point point, int64_t value)
{
    const uint64_t n = next.fetch_add(1, std::memory_order_relaxed);
    Slot& slot = slots[n % slotCount];
    slot.record = Record{Clock::now().time_since_epoch().count(), value, ThreadNumber(), point};
    slot.sequence.store(n + 1, std::memory_order_release);
}

std::vector<Record> Take()
{
    enabled.store(false);
    std::vector<Record> records;
    const uint64_t taken = next.load();
    const uint64_t first = taken > slotCount ? taken - slotCount : 0;
    for (uint64_t n = first; n < taken; ++n) {
        const Slot& slot = slots[n % slotCount];
        if (slot.sequence.load(std::memory_order_acquire) == n + 1)
            records.push_back(slot.record);
    }
    return records;
}

} // namespace Platform::LatencyTrace

#include "Platform/Kernel/Idle.h"

#include "Platform/Kernel/Dpc.h"
#include "Platform/Kernel/WorkItem.h"

#include <algorithm>
#include <atomic>

namespace Platform::Kernel {
namespace {

std::atomic<uint64_t> queuedCount{0};

} // namespace

void NoteKernelWorkQueued()
{
    queuedCount.fetch_add(1);
}

uint64_t KernelWorkQueuedCount()
{
    return queuedCount.load();
}

bool WaitForKernelIdle(std::chrono::milliseconds realLimit)
{
    const auto end = std::chrono::steady_clock::now() + realLimit;
    for (;;) {
        // DPCs queue work items and work items queue DPCs: the two queues are
        // idle together only when both are and nothing was queued meanwhile.
        const uint64_t before = queuedCount.load();
        const auto left = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        };
        if (!WaitForDpcQueueIdle(std::max(left(), std::chrono::milliseconds(0))) ||
            !WaitForWorkQueueIdle(std::max(left(), std::chrono::milliseconds(0))))
            return false;
        if (IsDpcQueueIdle() && queuedCount.load() == before)
            return true;
    }
}

bool WaitForKernelSettled(std::chrono::milliseconds realLimit)
{
    const auto end = std::chrono::steady_clock::now() + realLimit;
    for (;;) {
        const uint64_t before = queuedCount.load();
        const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()),
                                   std::chrono::milliseconds(0));
        if (!WaitForDpcQueueIdle(left))
            return false;
        // A work item is either on its way (wait for the queue a moment, then look again) or
        // waits on the clock, which only the caller moves.
        if (IsWorkQueueSettled()) {
            if (IsDpcQueueIdle() && queuedCount.load() == before)
                return true;
            continue;
        }
        if (left.count() == 0)
            return false;
        WaitForWorkQueueIdle(std::chrono::milliseconds(1));
    }
}

} // namespace Platform::Kernel

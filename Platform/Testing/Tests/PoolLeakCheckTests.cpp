/*
 * Tests the pool check directly, with a block left behind and with memory that a queued work item
 * frees.
 */
#include "Platform/Testing/PoolLeakCheck.h"

#include "Platform/Kernel/Kernel.h"

#include <gtest/gtest.h>

using Platform::Testing::PoolLeakCheck;

TEST(PoolLeakCheck, ReportsTheTagsABlockWasLeftUnder)
{
    PoolLeakCheck check;
    check.Start();
    void* block = ExAllocatePoolWithTag(NonPagedPoolNx, 24, PoolTag("Leak"));
    EXPECT_EQ(check.Finish(), "Leak: 1 block (24 bytes) live, was 0 blocks (0 bytes)\n");
    ExFreePool(block);
    // Finish keeps the starting snapshot, so it can be asked again once the block is freed.
    EXPECT_EQ(check.Finish(), "");
}

TEST(PoolLeakCheck, LetsQueuedWorkFreeItsMemoryBeforeComparing)
{
    struct Work {
        PIO_WORKITEM Item;
        void* Block;
    };
    // Allocated before Start, so this block counts as 1 at the start and 0 after the work item has
    // run.
    auto* work = static_cast<Work*>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(Work), PoolTag("Wrk1")));
    PoolLeakCheck check;
    check.Start();
    *work = {IoAllocateWorkItem(nullptr), ExAllocatePoolWithTag(NonPagedPoolNx, 8, PoolTag("Wrk2"))};
    IoQueueWorkItem(
        work->Item,
        [](PDEVICE_OBJECT, PVOID p) {
            auto* w = static_cast<Work*>(p);
            ExFreePool(w->Block);
            IoFreeWorkItem(w->Item);
            ExFreePool(w);
        },
        DelayedWorkQueue, work);
    // Wrk2 is not reported: it had no blocks at the start and has none again at the end.
    EXPECT_EQ(check.Finish(), "Wrk1: 0 blocks (0 bytes) live, was 1 block (" + std::to_string(sizeof(Work)) + " bytes)\n");
}

// IRPs shared between threads, run under ThreadSanitizer.
#include "Platform/Io/Irp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Platform/Kernel/Kernel.h"

namespace {

std::atomic<int> g_cancelled{0};

void CountingCancelRoutine(PDEVICE_OBJECT, PIRP irp)
{
    IoReleaseCancelSpinLock(irp->CancelIrql);
    g_cancelled.fetch_add(1);
}

} // namespace

// A read loop re-arms its IRP from the completion routine at DISPATCH_LEVEL while a
// stop on another thread cancels the same IRP, as the USB bulk reader does.
TEST(IrpStress, CancelRacingWithACompletionThatReusesTheIrp)
{
    constexpr int kRounds = 20000;
    PIRP irp = IoAllocateIrp(2, FALSE);
    ASSERT_NE(irp, nullptr);
    g_cancelled = 0;
    std::atomic<bool> go{false};
    std::thread completion([&] {
        while (!go.load()) {
        }
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        for (int i = 0; i < kRounds; ++i) {
            IoReuseIrp(irp, STATUS_SUCCESS);
            IoSetCancelRoutine(irp, &CountingCancelRoutine);
        }
        KeLowerIrql(old);
    });
    go = true;
    for (int i = 0; i < kRounds; ++i)
        IoCancelIrp(irp);
    completion.join();
    // Each re-arm installs the routine once; a cancel takes it at most once.
    EXPECT_LE(g_cancelled.load(), kRounds);
    IoFreeIrp(irp);
}

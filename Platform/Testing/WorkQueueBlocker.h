// Test helper: keeps the kernel's delayed-work thread busy until released, so
// that work items queued meanwhile wait behind it and a test can look at the
// state a deferred request leaves before its work item runs.
#pragma once

#include "Platform/Kernel/Kernel.h"

class WorkQueueBlocker {
public:
    WorkQueueBlocker()
    {
        KeInitializeEvent(&entered_, NotificationEvent, FALSE);
        KeInitializeEvent(&release_, NotificationEvent, FALSE);
        item_ = IoAllocateWorkItem(nullptr);
        IoQueueWorkItem(
            item_,
            [](PDEVICE_OBJECT, PVOID p) {
                auto* self = static_cast<WorkQueueBlocker*>(p);
                KeSetEvent(&self->entered_, IO_NO_INCREMENT, FALSE);
                KeWaitForSingleObject(&self->release_, Executive, KernelMode, FALSE, nullptr);
            },
            DelayedWorkQueue, this);
        KeWaitForSingleObject(&entered_, Executive, KernelMode, FALSE, nullptr);
    }
    // Returns once the work queued behind the blocker has run, or waits on the clock (which only
    // the test moves: waiting for it to end would wait out the real-time limit).
    ~WorkQueueBlocker()
    {
        Release();
        Platform::Kernel::WaitForKernelSettled();
        IoFreeWorkItem(item_);
    }
    WorkQueueBlocker(const WorkQueueBlocker&) = delete;
    WorkQueueBlocker& operator=(const WorkQueueBlocker&) = delete;

    void Release() { KeSetEvent(&release_, IO_NO_INCREMENT, FALSE); }

private:
    PIO_WORKITEM item_;
    KEVENT entered_;
    KEVENT release_;
};

// I/O work items: deferred work that runs at PASSIVE_LEVEL on the kernel's
// delayed-work thread, one item at a time in queue order. Code at
// DISPATCH_LEVEL uses them for anything that may block.
#pragma once

#include "Platform/Kernel/DeviceObject.h"
#include "Platform/Kernel/Irql.h"

#include <chrono>
#include <string>

enum WORK_QUEUE_TYPE : int32_t {
    CriticalWorkQueue = 0,
    DelayedWorkQueue = 1,
    HyperCriticalWorkQueue = 2,
};

struct IO_WORKITEM;
using PIO_WORKITEM = IO_WORKITEM*;
using PIO_WORKITEM_ROUTINE = void (*)(PDEVICE_OBJECT deviceObject, PVOID context);

// Allocated from pool (tag "IoWk"); null when the pool is exhausted.
PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT deviceObject);
// Queuing an item that is still queued, or freeing one, stops the process.
void IoQueueWorkItem(PIO_WORKITEM ioWorkItem, PIO_WORKITEM_ROUTINE workerRoutine, WORK_QUEUE_TYPE queueType,
                     PVOID context);
void IoFreeWorkItem(PIO_WORKITEM ioWorkItem);

namespace Platform::Kernel {

// Starts the work thread now, which the first item would otherwise start:
// false with the reason when the system has no thread for it.
bool StartWorkThread(std::string& why);
bool IsWorkQueueIdle();
// Idle, or its item waits on the virtual clock (a delay, a timed wait): nothing more happens
// there until time moves (test support).
bool IsWorkQueueSettled();
bool WaitForWorkQueueIdle(std::chrono::milliseconds realLimit = std::chrono::seconds(10));

} // namespace Platform::Kernel

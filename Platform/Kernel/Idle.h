// Test support: waiting until the kernel's DPC queue and delayed work queue
// have nothing left to do, so a test can check results without sleeping.
#pragma once

#include <chrono>
#include <cstdint>

namespace Platform::Kernel {

// Waits until no DPC and no work item is queued or running, checked at one
// moment in which nothing new was queued. False when that did not happen
// within realLimit (a real-time bound against hangs, not a timing).
bool WaitForKernelIdle(std::chrono::milliseconds realLimit = std::chrono::seconds(10));

// The same, except that a work item waiting on the virtual clock counts as done: for a test
// that moves the clock step by step and waits, at each step, until the kernel has done what the
// step allows.
bool WaitForKernelSettled(std::chrono::milliseconds realLimit = std::chrono::seconds(10));

// Called by the DPC and work queues for every item queued.
void NoteKernelWorkQueued();
uint64_t KernelWorkQueuedCount();

} // namespace Platform::Kernel

// Memory that runs out on the heap, for the kernel-streaming tests: the test program's own
// operator new (KsObjectsTests.cpp) refuses, on the thread that asks, the allocation a countdown
// reaches zero at, or every allocation while a refusal is set, as the pool's failure rule refuses
// the pool's blocks.
#pragma once

namespace KsTest {

// The allocations on this thread before the one that fails (that one alone); -1: none fails.
extern thread_local long HeapAllocationsBeforeFailure;
// Set once the countdown has failed an allocation.
extern thread_local bool HeapAllocationFailed;
// While set, every allocation on this thread fails.
extern thread_local bool HeapRefused;

} // namespace KsTest

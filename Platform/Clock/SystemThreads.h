// The threads that stand in for the machine's interrupts and the kernel's own
// threads: the clock's timer thread, the DPC threads and the system work
// thread. On Windows DPCs preempt every thread and the system worker threads
// run above every application thread; here they are ordinary threads, which a
// busy machine can hold off for milliseconds, long enough for a real-time
// stream to miss its frames. A program that streams in real time asks for
// them to run in the real-time scheduling class; tests on the virtual clock
// never need it.
#pragma once

namespace Platform::SystemThreads {

// From now on the system threads run in the real-time class (each takes it
// before its next piece of work). False when the process may not use that
// class: the threads then stay as they are.
bool Raise();

// Called by a system thread before each piece of work: takes the class once
// it was asked for. Costs one atomic load otherwise.
void Apply();

// Whether the calling thread runs in the real-time class.
bool CurrentThreadRaised();

} // namespace Platform::SystemThreads

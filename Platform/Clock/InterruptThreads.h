// The threads that stand in for the machine's interrupts: the clock's timer
// thread and the kernel's DPC threads. On Windows a DPC preempts every thread;
// here they are ordinary threads, which a busy machine can hold off for
// milliseconds, long enough for a real-time stream to miss its frames. A
// program that streams in real time asks for them to run in the real-time
// scheduling class; tests on the virtual clock never need it.
#pragma once

namespace Platform::InterruptThreads {

// From now on the interrupt threads run in the real-time class (each takes
// it before its next piece of work). False when the process may not use
// that class: the threads then stay as they are.
bool Raise();

// Called by an interrupt thread before each piece of work: takes the class
// once it was asked for. Costs one atomic load otherwise.
void Apply();

// Whether the calling thread runs in the real-time class.
bool CurrentThreadRaised();

} // namespace Platform::InterruptThreads

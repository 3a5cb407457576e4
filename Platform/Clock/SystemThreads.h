// The threads that stand in for the machine's interrupts and the kernel's own
// threads: the clock's timer thread, the DPC threads and the system work
// thread. On Windows DPCs preempt every thread and the system worker threads
// run above every application thread; here they are ordinary threads, which a
// busy machine can hold off for milliseconds, long enough for a real-time
// stream to miss its frames. A program that streams in real time asks for
// them to run in the real-time scheduling class; tests on the virtual clock
// never need it.
#pragma once

#include <atomic>
#include <mutex>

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

// For a thread that carries programs' requests into the driver (a connection
// of the driver service). On Windows a request runs in the thread that made
// it, at that thread's priority: a real-time buffer-switch thread's report of
// a finished half is served at once. The service cannot tell a real-time
// caller from another, so once the system threads were raised the calling
// thread takes the class of the audio threads' top (below the system
// threads); false, and nothing changed, otherwise.
bool RaiseRequestThread();

// A thread at DISPATCH_LEVEL cannot be preempted by threads on Windows. An
// ordinary thread that raises its level to take a spin lock is given the
// system threads' class until it lowers it again, once the class was asked
// for: otherwise a busy machine preempts it with the lock held, and the DPC
// threads that need the lock wait for the scheduler to run it again, for
// milliseconds. Threads in the real-time class already are left as they are.
void EnterDispatchLevel();
void LeaveDispatchLevel();

namespace Detail {
extern std::atomic<bool> requested;
extern thread_local constinit bool raisedAtDispatch;
} // namespace Detail

// Whether EnterDispatchLevel or LeaveDispatchLevel could change anything for the calling
// thread: the kernel's level changes ask inline, so that a process that never raised its
// system threads (every test, every benchmark) pays a load for a spin lock, not two calls.
inline bool EnterDispatchLevelMayChangeClass()
{
    return Detail::requested.load(std::memory_order_relaxed);
}
inline bool LeaveDispatchLevelMayChangeClass()
{
    return Detail::raisedAtDispatch;
}

// Makes a mutex that is not yet in use pass its holder's priority on: a
// system thread that waits for it lends its class to an ordinary holder
// until the holder lets go. The kernel layer's dispatcher, DPC and work
// queues and the clock's timer queue are shared by every thread of the
// process; without it an ordinary thread preempted while it holds one of
// them stalls the system threads for as long as the machine keeps it off
// its processor.
void InheritPriority(std::mutex& mutex);

} // namespace Platform::SystemThreads

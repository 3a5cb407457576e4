#include "Platform/Clock/SystemThreads.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <type_traits>

namespace Platform::SystemThreads {

namespace Detail {
std::atomic<bool> requested{false};
thread_local constinit bool raisedAtDispatch = false;
} // namespace Detail

namespace {

using Detail::raisedAtDispatch;
using Detail::requested;

// Above every ordinary thread and above the audio threads of the scheduler
// library (70 to 80: a "Pro Audio" task at critical priority is 80), as
// interrupts and DPCs preempt every thread: a buffer-switch thread that holds
// off the threads that complete its own transfers starves the stream it
// serves. Still below the machine's own threads at 99.
constexpr int Priority = 90;
// A request's thread runs as its caller would, at most a "Pro Audio" task at
// critical priority.
constexpr int RequestPriority = 80;

thread_local bool applied = false;

// The class an ordinary thread had before EnterDispatchLevel raised it.
struct SavedClass {
    int policy = SCHED_OTHER;
    sched_param parameter{};
};
thread_local SavedClass saved;

bool RaiseCurrentThread()
{
    sched_param parameter{};
    parameter.sched_priority = Priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) == 0;
}

} // namespace

bool Raise()
{
    // Whether the class is allowed is found out on the calling thread, which
    // takes its own class back at once (going back to an ordinary class is
    // always allowed): a thread of its own for the question would be one
    // more thing that a program short of threads cannot have.
    int policy = SCHED_OTHER;
    sched_param parameter{};
    if (pthread_getschedparam(pthread_self(), &policy, &parameter) != 0)
        return false;
    const bool allowed = RaiseCurrentThread();
    if (allowed) {
        pthread_setschedparam(pthread_self(), policy, &parameter);
        requested.store(true, std::memory_order_release);
    }
    return allowed;
}

void Apply()
{
    if (applied || !requested.load(std::memory_order_acquire))
        return;
    applied = true;
    RaiseCurrentThread();
}

void EnterDispatchLevel()
{
    if (applied || raisedAtDispatch || !requested.load(std::memory_order_acquire))
        return;
    int policy = SCHED_OTHER;
    sched_param parameter{};
    if (pthread_getschedparam(pthread_self(), &policy, &parameter) != 0 || policy == SCHED_FIFO || policy == SCHED_RR)
        return;
    if (!RaiseCurrentThread())
        return;
    saved = {policy, parameter};
    raisedAtDispatch = true;
}

void LeaveDispatchLevel()
{
    if (!raisedAtDispatch)
        return;
    raisedAtDispatch = false;
    pthread_setschedparam(pthread_self(), saved.policy, &saved.parameter);
}

void InheritPriority(std::mutex& mutex)
{
    static_assert(std::is_same_v<std::mutex::native_handle_type, pthread_mutex_t*>,
                  "std::mutex is a POSIX mutex here");
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0)
        return;
    // Where the protocol is not supported the mutex stays as it was.
    if (pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT) == 0)
        pthread_mutex_init(mutex.native_handle(), &attributes);
    pthread_mutexattr_destroy(&attributes);
}

bool RaiseRequestThread()
{
    if (!requested.load(std::memory_order_acquire))
        return false;
    sched_param parameter{};
    parameter.sched_priority = RequestPriority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) == 0;
}

bool CurrentThreadRaised()
{
    int policy = 0;
    sched_param parameter{};
    return pthread_getschedparam(pthread_self(), &policy, &parameter) == 0 && policy == SCHED_FIFO;
}

} // namespace Platform::SystemThreads

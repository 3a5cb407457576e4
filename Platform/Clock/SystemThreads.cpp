#include "Platform/Clock/SystemThreads.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <thread>

namespace Platform::SystemThreads {
namespace {

// Low in the real-time range: above every ordinary thread, below anything the
// machine itself runs there.
constexpr int Priority = 10;

std::atomic<bool> requested{false};
thread_local bool applied = false;

bool RaiseCurrentThread()
{
    sched_param parameter{};
    parameter.sched_priority = Priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) == 0;
}

} // namespace

bool Raise()
{
    // Whether the class is allowed is found out on a thread of its own, so
    // that the caller keeps its class.
    bool allowed = false;
    std::thread([&allowed] { allowed = RaiseCurrentThread(); }).join();
    if (allowed)
        requested.store(true, std::memory_order_release);
    return allowed;
}

void Apply()
{
    if (applied || !requested.load(std::memory_order_acquire))
        return;
    applied = true;
    RaiseCurrentThread();
}

bool CurrentThreadRaised()
{
    int policy = 0;
    sched_param parameter{};
    return pthread_getschedparam(pthread_self(), &policy, &parameter) == 0 && policy == SCHED_FIFO;
}

} // namespace Platform::SystemThreads

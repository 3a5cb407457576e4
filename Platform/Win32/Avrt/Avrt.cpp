/*
 * Registers the calling thread for real-time scheduling and hands out a heap-allocated Task as the
 * handle. Registration saves the thread's policy and parameters in the Task before it asks for
 * FIFO scheduling; the priority and revert calls first resolve the handle through TaskOf, so they
 * work only on the thread that registered. Reverting restores what was saved and frees the Task,
 * which ends the handle's life.
 */
#include "Platform/Win32/Avrt/Avrt.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// The FIFO priority of a task at normal priority; each step of the task's
// priority moves it by 5 (critical: 80).
constexpr int kNormalFifoPriority = 70;
// With priorities from -2 to 2 the result runs from 70 - 10 = 60 to 70 + 10 = 80.
constexpr int kFifoStep = 5;
constexpr uint32_t kTaskMagic = 0x4B534154; // "TASK"

struct Task {
    uint32_t magic = kTaskMagic;
    pthread_t thread{};
    int policy = SCHED_OTHER;
    sched_param parameters{};
    bool realTime = false;
};

// Shared by all threads; the atomic exchange lets just one of several refused threads print the
// message.
std::atomic<bool> refusalReported{false};

bool KnownTask(const char* name)
{
    static constexpr const char* kTasks[] = {"Pro Audio", "Audio", "Capture", "Distribution", "Games", "Playback",
                                             "Window Manager"};
    for (const char* task : kTasks)
        if (std::strcmp(task, name) == 0)
            return true;
    return false;
}

// pthread_setschedparam returns its error number instead of setting errno, so that value goes to
// strerror.
bool SetFifo(pthread_t thread, int priority)
{
    sched_param parameters{};
    parameters.sched_priority = priority;
    const int error = pthread_setschedparam(thread, SCHED_FIFO, &parameters);
    if (error != 0 && !refusalReported.exchange(true))
        std::fprintf(stderr, "avrt: real-time scheduling is not permitted here (%s); audio threads keep their "
                             "normal scheduling\n",
                     std::strerror(error));
    return error == 0;
}

// Gives null for a null handle or a task another thread registered, which makes both callers
// return FALSE.
Task* TaskOf(HANDLE handle)
{
    auto* task = static_cast<Task*>(static_cast<void*>(handle));
    return task != nullptr && task->magic == kTaskMagic && pthread_equal(task->thread, pthread_self()) ? task
                                                                                                       : nullptr;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) HANDLE AvSetMmThreadCharacteristicsA(const char* taskName, DWORD* taskIndex)
{
    if (taskName == nullptr || taskIndex == nullptr || !KnownTask(taskName))
        return nullptr;
    auto* task = new (std::nothrow) Task();
    if (task == nullptr)
        return nullptr;
    task->thread = pthread_self();
    // Must come before SetFifo, or the revert would restore FIFO. A second registration on the
    // same thread saves the first one's FIFO setting, so nested handles need reverting in reverse
    // order.
    pthread_getschedparam(task->thread, &task->policy, &task->parameters);
    task->realTime = SetFifo(task->thread, kNormalFifoPriority);
    if (*taskIndex == 0)
        *taskIndex = 1;
    return static_cast<HANDLE>(static_cast<void*>(task));
}

__attribute__((visibility("default"))) BOOL AvSetMmThreadPriority(HANDLE handle, AVRT_PRIORITY priority)
{
    Task* task = TaskOf(handle);
    if (task == nullptr || priority < AVRT_PRIORITY_VERYLOW || priority > AVRT_PRIORITY_CRITICAL)
        return FALSE;
    // Without real-time scheduling there is no priority to change: the call
    // is a no-op that succeeds, as the refusal was reported already.
    if (task->realTime)
        SetFifo(task->thread, kNormalFifoPriority + kFifoStep * priority);
    return TRUE;
}

__attribute__((visibility("default"))) BOOL AvRevertMmThreadCharacteristics(HANDLE handle)
{
    Task* task = TaskOf(handle);
    if (task == nullptr)
        return FALSE;
    // When FIFO was refused, the thread's scheduling never changed and there is nothing to
    // restore.
    if (task->realTime)
        pthread_setschedparam(task->thread, task->policy, &task->parameters);
    task->magic = 0;
    delete task;
    return TRUE;
}

} // extern "C"

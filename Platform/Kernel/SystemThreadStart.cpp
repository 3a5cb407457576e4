/*
 * Starts the timer, DPC and work threads in that order, stopping at the first that fails.
 */
#include "Platform/Kernel/SystemThreadStart.h"

#include "Platform/Clock/Clock.h"
#include "Platform/Kernel/Dpc.h"
#include "Platform/Kernel/WorkItem.h"

namespace Platform::Kernel {

bool StartSystemThreads(std::string& why)
{
    return Platform::Clock::StartTimerThread(why) && StartDpcThreads(why) && StartWorkThread(why);
}

} // namespace Platform::Kernel

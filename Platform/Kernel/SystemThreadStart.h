// The kernel's own threads started before a driver needs them: the clock's timer thread, a DPC
// thread for each processor and the work thread. Each would start at its first use, where the
// driver is in the middle of its work and nothing can say that it cannot go on; a program that
// loads a driver starts them first, and says so when the system has no thread for one of them.
#pragma once

#include <string>

namespace Platform::Kernel {

// Starts whichever of them does not run yet; false with the reason ("cannot start a thread:
// Resource temporarily unavailable") when one cannot be started. Those started keep running, and
// a later call starts the rest.
bool StartSystemThreads(std::string& why);

} // namespace Platform::Kernel

// The multimedia class scheduler calls a real-time audio thread makes, as the
// library "avrt.dll" (here libavrt.so) exports them. A program loads the
// library by name and looks the calls up; where it is missing, the caller
// falls back to a plain thread priority.
//
// A task ("Pro Audio", "Audio", ...) maps to the real-time FIFO scheduling
// class of Linux, and its priority (low to critical) to a rising FIFO
// priority. Where the system does not permit real-time scheduling (no
// CAP_SYS_NICE, no RLIMIT_RTPRIO), the thread keeps its normal scheduling and
// the library says so once on stderr; the task handle is still given, as the
// registration itself succeeded.
#pragma once

#include <cstdint>

#include "Platform/Base/BaseTypes.h"

enum AVRT_PRIORITY : int32_t {
    AVRT_PRIORITY_VERYLOW = -2,
    AVRT_PRIORITY_LOW = -1,
    AVRT_PRIORITY_NORMAL = 0,
    AVRT_PRIORITY_HIGH = 1,
    AVRT_PRIORITY_CRITICAL = 2,
};

using AvSetMmThreadCharacteristicsAFunction = HANDLE (*)(const char* taskName, DWORD* taskIndex);
using AvSetMmThreadPriorityFunction = BOOL (*)(HANDLE task, AVRT_PRIORITY priority);
using AvRevertMmThreadCharacteristicsFunction = BOOL (*)(HANDLE task);

extern "C" {
// A task handle for the calling thread, or null for an unknown task name.
HANDLE AvSetMmThreadCharacteristicsA(const char* taskName, DWORD* taskIndex);
BOOL AvSetMmThreadPriority(HANDLE task, AVRT_PRIORITY priority);
// Gives the thread back the scheduling it had and frees the handle.
BOOL AvRevertMmThreadCharacteristics(HANDLE task);
}

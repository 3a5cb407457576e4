// The kernel executive as the driver sees it: pool, IRQL, spin locks,
// events, mutexes, waits, timers and DPCs, work items, remove locks,
// interlocked operations, time and debug output, with the kernel's names.
#pragma once

#include "Platform/Base/BaseTypes.h"
#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/DebugPrint.h"
#include "Platform/Kernel/DeviceObject.h"
#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/Dpc.h"
#include "Platform/Kernel/Event.h"
#include "Platform/Kernel/Idle.h"
#include "Platform/Kernel/Interlocked.h"
#include "Platform/Kernel/Irql.h"
#include "Platform/Kernel/Mutex.h"
#include "Platform/Kernel/Pool.h"
#include "Platform/Kernel/RemoveLock.h"
#include "Platform/Kernel/SpinLock.h"
#include "Platform/Kernel/SystemThreadStart.h"
#include "Platform/Kernel/Time.h"
#include "Platform/Kernel/Timer.h"
#include "Platform/Kernel/Version.h"
#include "Platform/Kernel/WorkItem.h"

// The device context's remove lock as the streaming core takes it: every
// timer and work item holds one reference while it may touch the device.
#pragma once

#include "Device/Streaming/Utilities/TimerOwner.h"

// True when a reference was taken (false once removal has begun).
bool AcquireRemoveLock(TimerOwner* context);
void ReleaseRemoveLock(TimerOwner* context);

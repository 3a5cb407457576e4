// What the device timers need of the device context that owns them: its
// plug-and-play state, its remove lock, the device object their work items
// are allocated on, and its handler for work-item timer expiries.
#pragma once

#include "Platform/Kernel/Kernel.h"

class WorkItemTimer;

class TimerOwner {
public:
    // True while the device is in its started state.
    virtual bool IsStarted() const = 0;
    virtual PIO_REMOVE_LOCK GetRemoveLock() = 0;
    virtual PDEVICE_OBJECT GetDeviceObject() = 0;
    // Runs one expiry of a WorkItemTimer at PASSIVE_LEVEL.
    virtual void OnTimerWorkItem(WorkItemTimer& timer) = 0;

protected:
    ~TimerOwner() = default;
};

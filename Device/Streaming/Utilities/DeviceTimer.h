// A periodic kernel timer whose callback always runs at PASSIVE_LEVEL: each
// expiry queues a work item, which calls back only while the timer is still
// armed and the owner started. Armed, it holds one reference of the owner's
// remove lock; each expiry holds another until its work item ends.
#pragma once

#include "Device/Streaming/Utilities/TimerDrain.h"
#include "Device/Streaming/Utilities/TimerOwner.h"

#include <atomic>

class DeviceTimer {
public:
    using Routine = void (*)(PVOID context);

    DeviceTimer() = default;
    DeviceTimer(const DeviceTimer&) = delete;
    DeviceTimer& operator=(const DeviceTimer&) = delete;

    void Initialize(TimerOwner* owner, ULONG periodMs, Routine callback, PVOID context);
    virtual void SetCallback(Routine callback, PVOID context);
    // A non-zero periodMs replaces the period; the first expiry is one period away.
    virtual void Start(ULONG periodMs);
    virtual void Stop();
    // Stops the timer for good: Start does nothing afterwards (until the
    // timer is initialized again), also from a callback still under way. At
    // PASSIVE_LEVEL it also waits until no expiry of this timer is queued or
    // running, so the timer's memory may be released afterwards; above
    // PASSIVE_LEVEL it only stops.
    void Destroy();
    virtual ~DeviceTimer();

    KTIMER Timer{};
    KDPC Dpc{};
    TimerOwner* Owner = nullptr;
    std::atomic<bool> Armed{false};
    std::atomic<bool> Destroyed{false};
    ULONG PeriodMs = 0;
    Routine Callback = nullptr;
    PVOID Context = nullptr;

private:
    static void DpcRoutine(PKDPC dpc, PVOID context, PVOID, PVOID);
    static void WorkRoutine(PDEVICE_OBJECT device, PVOID context);

    // Expiries whose work item has not ended.
    QueuedWorkItems Pending;
};

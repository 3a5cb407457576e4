// A kernel timer whose expiries run either in its DPC or, by default, in a
// work item at PASSIVE_LEVEL through the owner's timer handler; only while
// the owner is started, holding a remove-lock reference while armed and
// another for as long as each expiry runs.
#pragma once

#include "Device/Streaming/Utilities/TimerDrain.h"
#include "Device/Streaming/Utilities/TimerOwner.h"

#include <atomic>
#include <cstdint>

class WorkItemTimer {
public:
    using Routine = void (*)(PVOID context);

    void Initialize(TimerOwner* owner, Routine callback, PVOID context);
    // As DpcTimer::Start; runInDpc chooses where the expiries run.
    bool Start(int64_t period, bool runInDpc, bool relative, bool periodic);
    // At PASSIVE_LEVEL it also waits until no expiry of this timer is queued
    // or running (except a cancel from the expiry itself), so the owner may be
    // freed afterwards.
    bool Cancel();

    TimerOwner* Owner = nullptr;
    KTIMER Timer{};
    KDPC Dpc{};
    std::atomic<bool> Armed{false};
    std::atomic<int64_t> StartTime{0};
    int64_t Period = 0;
    std::atomic<bool> RunInDpc{false};
    Routine Callback = nullptr;
    PVOID Context = nullptr;

private:
    static void DpcRoutine(PKDPC dpc, PVOID context, PVOID, PVOID);
    static void WorkRoutine(PDEVICE_OBJECT device, PVOID context);

    // Expiries whose work item has not ended; Cancel waits for them.
    QueuedWorkItems Pending;
};

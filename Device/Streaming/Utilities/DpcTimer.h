// A kernel timer whose callback runs in its DPC (DISPATCH_LEVEL), and only
// while the owning device is started. Armed, it holds one reference of the
// owner's remove lock, so the device cannot be removed under it.
#pragma once

#include "Device/Streaming/Utilities/TimerOwner.h"

#include <atomic>
#include <cstdint>

class DpcTimer {
public:
    using Routine = void (*)(PVOID context);

    void Initialize(TimerOwner* owner, Routine callback, PVOID context);
    // period: 100-ns units, its sign ignored; relative: due one period from
    // now, else at the absolute time |period|; periodic: again every
    // |period| / 10000 ms. Returns whether the timer was already queued;
    // false without arming when the remove lock cannot be taken.
    bool Start(int64_t period, bool relative, bool periodic);
    // Due at the absolute time `due`, then every `period` (both 100-ns units of the
    // interrupt time), on that grid. Returns as Start.
    bool StartAt(int64_t due, int64_t period);
    // Returns whether the timer was queued (false when not armed). At
    // PASSIVE_LEVEL it also removes or waits out the DPC of an expiry already
    // under way, so the owner may be freed afterwards; from the callback
    // itself it only cancels.
    bool Cancel();

    TimerOwner* Owner = nullptr;
    KTIMER Timer{};
    KDPC Dpc{};
    std::atomic<bool> Armed{false};
    std::atomic<int64_t> StartTime{0}; // 100 ns of the last start; 0 after an expiry or cancel
    int64_t Period = 0;                // |period| of the last start, 100 ns
    Routine Callback = nullptr;
    PVOID Context = nullptr;

private:
    static void DpcRoutine(PKDPC dpc, PVOID context, PVOID, PVOID);
};

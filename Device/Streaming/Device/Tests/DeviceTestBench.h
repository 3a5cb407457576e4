// What the device tests share: the device context as the device object, its
// core and its managers see it, and the steps that move virtual time while the
// kernel's work queue and the bus keep up.
#pragma once

#include <chrono>
#include <future>
#include <thread>
#include <type_traits>

#include "Device/Streaming/Device/UsbAudioDevice.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Testing/VirtualTime.h"

namespace DeviceTest {

inline constexpr char16_t kDriverKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KavroDJZQ5100";

class TestContext : public TimerOwner, public UsbTransportOwner, public DeviceEventSink, public IStreamerListener {
public:
    explicit TestContext(PDEVICE_OBJECT lower) : lower_(lower) { IoInitializeRemoveLock(&lock_, PoolTag("HYDE"), 0, 0); }
    bool IsStarted() const override { return true; }
    PIO_REMOVE_LOCK GetRemoveLock() override { return &lock_; }
    PDEVICE_OBJECT GetDeviceObject() override { return &device_; }
    void OnTimerWorkItem(WorkItemTimer&) override {}
    PDEVICE_OBJECT GetNextLowerDevice() override { return lower_; }

    void OnSyncStatusChanged(const ClockInfo&, ULONG, ULONG) override {}
    void OnStreamFormatChanged() override { ++formatChanges; }
    void OnClockChanged() override {}
    void OnDeviceStarted() override { ++starts; }
    void OnDeviceChanged() override {}
    void OnStreamerChanged(ULONG) override {}
    void OnStreamerIdle(ULONG, ULONG) override {}

    int formatChanges = 0;
    int starts = 0;

private:
    PDEVICE_OBJECT lower_;
    IO_REMOVE_LOCK lock_;
    DEVICE_OBJECT device_{};
};

// Returns once the delayed work queue is idle or blocked on the clock.
inline void Settle()
{
    Platform::Testing::SettleWork();
}

// Runs a passive-level call that may wait for the bus on a thread of its own,
// moving virtual time 1 ms whenever everything waits on the clock.
template <class F>
std::invoke_result_t<F> RunPassive(Platform::VirtualClockScope& clock, F call)
{
    return Platform::Testing::CallInVirtualTime(clock, std::move(call));
}

} // namespace DeviceTest

// What the audio device object tells its owner (the device context): clock
// state changes, a new audio configuration, and the end of the device's start.
#pragma once

#include "Device/Streaming/Device/DeviceRecords.h"
#include "Platform/Base/BaseTypes.h"

class DeviceEventSink {
public:
    // 0: the synchronisation status or the locked rate changed.
    virtual void OnSyncStatusChanged(const ClockInfo& clock, ULONG syncStatus, ULONG lockedRate) = 0;
    // 1: an audio configuration was applied to the streamer.
    virtual void OnStreamFormatChanged() = 0;
    // 2: the detected external rate changed while the status did not.
    virtual void OnClockChanged() = 0;
    // 3: the device's start sequence completed.
    virtual void OnDeviceStarted() = 0;
    // 4: the device changed otherwise.
    virtual void OnDeviceChanged() = 0;

protected:
    ~DeviceEventSink() = default;
};

// Publishes the names of the device's MIDI output ports in the registry, under
// a key named after the device's USB vendor and product identifiers, so that
// software outside the driver can tell which output ports belong to the device.
// Publication is retried once a second until one attempt succeeds.
#pragma once

#include "Device/Streaming/Configuration/IDriverConfig.h"
#include "Device/Streaming/Utilities/DeviceTimer.h"
#include "Device/Streaming/Utilities/RegistryPath.h"

#include <atomic>

class MidiRenderPortPublisher {
public:
    MidiRenderPortPublisher(TimerOwner* owner, PCWSTR registryPath, IDriverConfig* config);
    MidiRenderPortPublisher(const MidiRenderPortPublisher&) = delete;
    MidiRenderPortPublisher& operator=(const MidiRenderPortPublisher&) = delete;
    // Stops publishing and waits until no expiry of the retry timer is queued
    // or running (at PASSIVE_LEVEL), so the object may be freed afterwards.
    virtual ~MidiRenderPortPublisher();

    // One retry: publishes unless already done. Once the names are published
    // the timer is stopped. Returns the status of the attempt.
    virtual NTSTATUS Tick();

    // Keeps the identifiers and, when the device has MIDI, arms the retry timer.
    void SetIds(ULONG vendorId, ULONG productId);
    void StopPublishing();
    // Writes the render port count and names; sets Published when every write succeeded.
    NTSTATUS Publish();

    // The driver's registry path, cut to 255 characters; the USB device core
    // forms its own per-device key from it.
    WCHAR RegistryPath[RegistryPathCapacity] = {};
    DeviceTimer RetryTimer;
    std::atomic<bool> Published{false};
    IDriverConfig* Config = nullptr;
    ULONG VendorId = 0;
    ULONG ProductId = 0;

private:
    static void TimerRoutine(PVOID context);
};

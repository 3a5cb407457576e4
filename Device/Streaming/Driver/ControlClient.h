// The ASIO side of one control-filter handle: the buffer size this client
// streams with (validated against the device's sizes and the driver-wide
// default), the notification flags the device sets for it, and the driver-wide
// rate and buffer values every handle shares.
#pragma once

#include <atomic>

#include "Platform/Kernel/Kernel.h"

class DeviceContext;

// Notification bits a client takes with TakeNotificationFlags.
constexpr ULONG NotifyBufferSizeChanged = 0x10;

class ControlClient {
public:
    explicit ControlClient(DeviceContext* device) : Device(device) {}
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    // The driver-wide buffer size reported to clients without a size of their own.
    static ULONG DriverBufferFrames() { return SharedBufferFrames.load(); }
    static void ResetDriverBufferFrames(ULONG frames) { SharedBufferFrames.store(frames); }

    // Whether this handle's endpoint runs. It never does before streaming starts.
    bool IsRunning() const { return Running.load(); }

    // Frames delivered since the last start; 0 (and reset) while the client does not run.
    ULONGLONG GetSamplePosition()
    {
        if (!IsRunning())
            SamplePosition.store(0);
        return SamplePosition.load();
    }

    ULONG GetBufferFrames();
    // The valid size nearest to `request` for the device's current rate; 0 when none.
    ULONG NearestBufferSize(ULONG request);
    bool IsValidBufferSize(ULONG frames);
    NTSTATUS SetBufferFrames(ULONG frames);

    // From this handle's own rate request, at passive level: store the rate and revalidate.
    void OnSampleRateChanged(ULONG rate);
    // From the device's broadcast (any level): store the rate; the buffer size is
    // revalidated at this client's next passive-level request.
    void OnSampleRateBroadcast(ULONG rate);

    void AddNotificationFlags(ULONG bits) { NotificationFlags.fetch_or(bits); }
    ULONG TakeNotificationFlags() { return NotificationFlags.exchange(0); }
    ULONG PeekNotificationFlags() const { return NotificationFlags.load(); }

    // Whether the handle has given buffers or events (it owns a stream); the
    // driver-wide size changes only from handles that do not.
    bool HasStreamResources() const { return HasResources.load(); }

    // The pure candidate walk: sizes from `minimum` up to `maximum`, stepping by
    // `step` when it is above 0 and doubling otherwise; the nearest to
    // `request` (ties go up), 0 when the walk ends below it.
    static ULONG NearestInRange(ULONG request, ULONG minimum, ULONG maximum, LONG step);

private:
    void RevalidateIfPending();

    DeviceContext* Device;
    std::atomic<bool> Running{false};
    std::atomic<bool> HasResources{false};
    std::atomic<bool> RevalidatePending{false};
    std::atomic<ULONG> NotificationFlags{0};
    std::atomic<ULONGLONG> SamplePosition{0};
    // Set from passive-level requests of this handle; read by the device's walks.
    std::atomic<ULONG> BufferFrames{0};

    static inline std::atomic<ULONG> SharedBufferFrames{512};
};

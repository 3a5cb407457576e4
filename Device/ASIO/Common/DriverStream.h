// The requests the streaming side of HalcyraASIO sends to the kernel driver's
// control filter of the current device: the event pair, start and stop, the
// sample position, the report of a finished half and the notification bits.
// The buffer-switch loop and the start and stop paths reach the device only
// through it, so they can run against a stand-in device in tests.
#pragma once

#include <cstdint>
#include <memory>

#include "Platform/Win32/Handles/Handle.h"

namespace Quavix {

class DeviceRecord;

class DriverStream {
public:
    virtual ~DriverStream() = default;
    virtual bool IsOpen() = 0;
    // Hands the driver the two half-buffer events (64-bit handles).
    virtual bool SetEvents(HANDLE first, HANDLE second) = 0;
    virtual bool ReleaseEvents() = 0;
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    // The driver's sample position (the first 8 bytes of its 16-byte reply).
    virtual bool SamplePosition(uint64_t& position) = 0;
    // Reports the half the host just finished (1 for a nonzero buffer index);
    // fails while the driver holds notification bits for this client.
    virtual bool BufferDone(uint32_t half) = 0;
    // The driver's notification bits; the driver clears those it reports.
    virtual bool NotificationFlags(uint32_t& flags) = 0;
    virtual bool PreferredBufferSize(int32_t& frames) = 0;
    // Whether each request is a round trip through the driver service
    // rather than a call into the driver in this process.
    virtual bool ThroughService() { return false; }
    // Why this thread's last request failed, as the driver said.
    virtual NTSTATUS LastFailure() { return STATUS_UNSUCCESSFUL; }
};

// The stream of whichever record is current: the driver object's own.
class RecordStream final : public DriverStream {
public:
    // `records`: the driver object's records; `current`: its index of the current one.
    RecordStream(const std::unique_ptr<DeviceRecord>* records, const int32_t& current)
        : records_(records), current_(current)
    {
    }
    bool IsOpen() override;
    bool SetEvents(HANDLE first, HANDLE second) override;
    bool ReleaseEvents() override;
    bool Start() override;
    bool Stop() override;
    bool SamplePosition(uint64_t& position) override;
    bool BufferDone(uint32_t half) override;
    bool NotificationFlags(uint32_t& flags) override;
    bool PreferredBufferSize(int32_t& frames) override;
    bool ThroughService() override;
    NTSTATUS LastFailure() override;

private:
    DeviceRecord& Current() const { return *records_[current_]; }

    // The record is chosen again at every request, as the current one changes.
    const std::unique_ptr<DeviceRecord>* records_;
    const int32_t& current_;
};

} // namespace Quavix

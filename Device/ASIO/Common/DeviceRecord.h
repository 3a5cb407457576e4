// One device the ASIO driver reaches: the handle of its control filter, the
// use count that guards that handle, whether it takes part in streaming, the
// device's information, its control-filter path and its identity in the
// device-control library with the library binding used for it. Every
// property request to the device goes through Request, which holds a use of
// the handle for the duration of the call, so closing the record while a
// request runs closes the handle only when that request has ended.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "Device/ASIO/Common/AsioWire.h"
#include "Device/DeviceControl/Binding/TessarcInterface.h"
#include "Platform/Win32/Handles/Handle.h"

namespace Quavix {

class DeviceRecord {
public:
    // Binds the device-control library at `libraryPath` (null: the one beside
    // the host program).
    explicit DeviceRecord(const char* libraryPath);
    ~DeviceRecord();
    DeviceRecord(const DeviceRecord&) = delete;
    DeviceRecord& operator=(const DeviceRecord&) = delete;

    // Opens the control filter at `path` (closing a handle left from before);
    // the record then holds its own use of the handle. false when the filter
    // cannot be opened, or while a request on the previous handle still runs.
    bool Open();
    // Drops the record's own use: the handle closes now, or when the last
    // request in flight ends. Does nothing when the record holds no use.
    void Close();
    bool IsOpen() const noexcept { return handle_.load() != INVALID_HANDLE_VALUE; }
    HANDLE Handle() const noexcept { return handle_.load(); }

    // One property request: the request block as input, the payload as output
    // for get and set alike. false when the record is closed, when the
    // request failed, or when the record was closed while it ran. `returned`
    // receives the bytes the driver wrote.
    bool Request(const Wire::PropertyRequest& request, void* payload, uint32_t size, uint32_t* returned = nullptr);
    bool Get(const GUID& set, uint32_t id, void* payload, uint32_t size, uint32_t* returned = nullptr)
    {
        return Request(Wire::PropertyRequest(set, id, Wire::kGet), payload, size, returned);
    }
    bool Set(const GUID& set, uint32_t id, void* payload, uint32_t size)
    {
        return Request(Wire::PropertyRequest(set, id, Wire::kSet), payload, size);
    }
    bool SetValue(const GUID& set, uint32_t id, uint32_t value) { return Set(set, id, &value, sizeof value); }
    // The kernel status of this thread's last request through a record:
    // STATUS_DEVICE_REMOVED when the record was closed before or while it ran.
    static NTSTATUS LastStatus();
    // Set requests that only trigger an action carry the value 1.
    bool Action(const GUID& set, uint32_t id) { return SetValue(set, id, 1); }

    // Reads the device information; false when the request failed or the
    // reply is too short to hold the channel counts.
    bool ReadInfo();
    int32_t Inputs() const noexcept { return inputs_.load(); }
    int32_t Outputs() const noexcept { return outputs_.load(); }

    std::atomic<bool> inUse{false};
    // The connection callback was registered with the library for deviceId.
    bool connected = false;
    std::string path;
    AADI::VariantBase deviceId;
    AADI::TessarcInterface library;

private:
    // A use of the handle, unless the record holds none (its handle closed).
    bool AcquireUse() noexcept;
    void ReleaseUse() noexcept;

    std::atomic<HANDLE> handle_{INVALID_HANDLE_VALUE};
    // 1 for the record's own use while open, plus one per request in flight.
    std::atomic<int32_t> useCount_{0};
    std::atomic<bool> ownsUse_{false};
    std::atomic<int32_t> inputs_{0};
    std::atomic<int32_t> outputs_{0};
};

} // namespace Quavix

#include "Device/ASIO/Common/DeviceRecord.h"

#include <algorithm>

#include "Platform/Win32/DeviceFiles/DeviceFiles.h"

namespace Quavix {

DeviceRecord::DeviceRecord(const char* libraryPath) : library(libraryPath) {}

DeviceRecord::~DeviceRecord()
{
    Close();
}

bool DeviceRecord::Open()
{
    Close();
    // A request still in flight on the previous handle holds a use of it and
    // closes it when it ends; a new handle cannot share that count, so the
    // record is not reopened until then.
    if (useCount_.load() != 0)
        return false;
    HANDLE opened = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return false;
    handle_.store(opened);
    useCount_.store(1);
    ownsUse_.store(true);
    return true;
}

void DeviceRecord::Close()
{
    if (ownsUse_.exchange(false))
        ReleaseUse();
}

bool DeviceRecord::AcquireUse() noexcept
{
    // Only a record that still holds a use may gain one: once the count has
    // reached 0 the handle is closed (or about to be) and must not be used.
    int32_t count = useCount_.load();
    do {
        if (count <= 0)
            return false;
    } while (!useCount_.compare_exchange_weak(count, count + 1));
    return true;
}

void DeviceRecord::ReleaseUse() noexcept
{
    if (useCount_.fetch_sub(1) == 1) {
        const HANDLE handle = handle_.exchange(INVALID_HANDLE_VALUE);
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
    }
}

namespace {

thread_local NTSTATUS lastStatus = STATUS_SUCCESS;

} // namespace

NTSTATUS DeviceRecord::LastStatus() { return lastStatus; }

bool DeviceRecord::Request(const Wire::PropertyRequest& request, void* payload, uint32_t size, uint32_t* returned)
{
    if (!AcquireUse()) {
        lastStatus = STATUS_DEVICE_REMOVED;
        return false;
    }
    DWORD written = 0;
    const BOOL done = DeviceIoControl(handle_.load(), IOCTL_KS_PROPERTY, const_cast<uint8_t*>(request.bytes.data()),
                                      request.size, payload, size, &written, nullptr);
    lastStatus = done != 0 ? STATUS_SUCCESS : Platform::Win32::LastDeviceStatus();
    // The record may have been closed while the request ran; then this was
    // the last use and the request counts as failed.
    const bool closedMeanwhile = useCount_.load() == 1 && !ownsUse_.load();
    ReleaseUse();
    if (returned != nullptr)
        *returned = written;
    if (closedMeanwhile)
        lastStatus = STATUS_DEVICE_REMOVED;
    return done != 0 && !closedMeanwhile;
}

bool DeviceRecord::ReadInfo()
{
    uint8_t info[Wire::kDeviceInfoSize] = {};
    uint32_t returned = 0;
    // Only counts the device actually returned are believed.
    if (!Get(Wire::kDriverControlSet, Wire::kDeviceInfo, info, sizeof info, &returned) || returned < 8)
        return false;
    // A buffer list holds 32 channels per direction: further channels of a
    // device are not offered.
    const auto bounded = [](int32_t count) { return std::clamp<int32_t>(count, 0, Wire::kBufferListChannels); };
    inputs_.store(bounded(Wire::Read<int32_t>(info, 0)));
    outputs_.store(bounded(Wire::Read<int32_t>(info, 4)));
    return true;
}

} // namespace Quavix

// The device-control library's way to the devices: find them, read and write
// the driver properties it maps parameters onto, and hear of changes. The
// library is written against this seam; SimulatedDeviceAccess is the first
// implementation, and one over the driver's control filter takes its place
// once the handle layer exists.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Tessarc {

enum class DriverProperty : uint32_t {
    SampleRate = 0,  // Hz
    BufferSize = 1,  // samples
    ClockSource = 2, // position in the clock-source list
    ClockState = 3,  // 0 external clock absent, 1 no warning, 2 rate mismatch
    Streaming = 4,   // 0 or 1
};
inline constexpr uint32_t kDriverPropertyCount = 5;

// What the library knows of a device without asking it again.
struct DeviceDescription {
    // The device's identity in every call: unique per device.
    std::string name;
    std::array<uint8_t, 16> deviceId{};
    std::array<uint8_t, 16> instanceId{};
    bool remote = false;
    std::string firmwareVersion;
    std::vector<uint32_t> sampleRates;
    uint32_t minBufferSize = 0;
    uint32_t maxBufferSize = 0;
    uint32_t bufferSizeStep = 0;
};

class IDeviceAccessListener {
public:
    // A device arrived or left.
    virtual void DevicesChanged() = 0;
    // A property changed by someone other than this library's caller.
    virtual void PropertyChanged(const std::string& device, DriverProperty property, uint32_t value) = 0;

protected:
    ~IDeviceAccessListener() = default;
};

class IDeviceAccess {
public:
    virtual ~IDeviceAccess() = default;
    // The devices present now.
    virtual std::vector<DeviceDescription> Devices() = 0;
    // false when the device is not present.
    virtual bool Read(const std::string& device, DriverProperty property, uint32_t& value) = 0;
    // 0, or a negative library result. A successful write is not reported to
    // the listener: the writer reports it.
    virtual int32_t Write(const std::string& device, DriverProperty property, uint32_t value) = 0;
    // Called without any lock of the access held; null to stop.
    virtual void SetListener(IDeviceAccessListener* listener) = 0;
};

} // namespace Tessarc

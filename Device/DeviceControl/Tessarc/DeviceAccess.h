// The device-control library's way to the devices: find them, read and write
// the driver properties it maps parameters onto, and hear of changes. The
// library is written against this seam: DriverDeviceAccess reaches the units
// through the driver's control filter, SimulatedDeviceAccess holds units that
// tests plug in and out.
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
    RateLock = 5,    // the position of the rate the driver holds (a program streams), or kNoRateLock
};
inline constexpr uint32_t kDriverPropertyCount = 6;
inline constexpr uint32_t kNoRateLock = 0xFFFFFFFF;

// The product's identifier, the same for every unit.
inline constexpr std::array<uint8_t, 16> kZq5100ProductId = {0x5A, 0x51, 0x35, 0x31, 0x30, 0x30, 0x4B, 0x44,
                                                             0x8D, 0x61, 0x74, 0x0A, 0x65, 0xA6, 0x44, 0x2B};

// A stable identifier per unit: its identity text folded into 16 bytes
// (FNV-1a per byte position), so that the same unit keeps its registry entries.
inline std::array<uint8_t, 16> StableInstanceId(const std::string& identity)
{
    std::array<uint8_t, 16> id{};
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < 16; ++i) {
        for (const char c : identity)
            hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
        hash = (hash ^ i) * 1099511628211ull;
        id[i] = static_cast<uint8_t>(hash >> 32);
    }
    return id;
}

// What the library knows of a device without asking it again.
struct DeviceDescription {
    // The device's identity in every call: unique per device.
    std::string name;
    std::array<uint8_t, 16> deviceId{};
    std::array<uint8_t, 16> instanceId{};
    bool remote = false;
    std::string driverVersion;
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
    // Those of them reached over the network.
    virtual std::vector<DeviceDescription> RemoteDevices()
    {
        std::vector<DeviceDescription> devices = Devices();
        std::erase_if(devices, [](const DeviceDescription& device) { return !device.remote; });
        return devices;
    }
    // false when the device is not present.
    virtual bool Read(const std::string& device, DriverProperty property, uint32_t& value) = 0;
    // 0, or a negative library result. A successful write is not reported to
    // the listener: the writer reports it.
    virtual int32_t Write(const std::string& device, DriverProperty property, uint32_t value) = 0;
    // The input and output latency in samples that the driver reports for the
    // device at its current rate and buffer size; false when it cannot answer.
    virtual bool ReadLatencies(const std::string& device, int32_t& input, int32_t& output) = 0;
    // Called without any lock of the access held; null to stop.
    virtual void SetListener(IDeviceAccessListener* listener) = 0;
};

} // namespace Tessarc

// The devices the library reaches until it talks to the driver: ZQ5100 units
// that tests plug in and out, each holding the driver properties the driver
// would (rate 44100 or 48000 Hz, buffer 64-4096 in steps of 32, one internal
// clock) and reporting latencies as it would (the buffer, 2 ms of safety and
// one and a half USB packets each way). A test changes a property "as the device would"; the listener hears
// of it. Network units are the same devices marked remote.
#pragma once

#include <map>
#include <mutex>

#include "Device/DeviceControl/Tessarc/DeviceAccess.h"

namespace Tessarc {

class SimulatedDeviceAccess final : public IDeviceAccess {
public:
    std::vector<DeviceDescription> Devices() override;
    bool Read(const std::string& device, DriverProperty property, uint32_t& value) override;
    int32_t Write(const std::string& device, DriverProperty property, uint32_t value) override;
    bool ReadLatencies(const std::string& device, int32_t& input, int32_t& output) override;
    void SetListener(IDeviceAccessListener* listener) override;

    // The name under which a unit with this serial number is reported.
    static std::string DeviceName(const std::string& serial, bool remote);
    // A unit arrives (again, with its properties as they were) or leaves.
    void Plug(const std::string& serial, bool remote);
    void Unplug(const std::string& serial, bool remote);
    // The unit changes a property by itself; refused values give kValueRefused.
    int32_t ChangeProperty(const std::string& serial, bool remote, DriverProperty property, uint32_t value);

private:
    struct Unit {
        DeviceDescription description;
        bool present = false;
        std::array<uint32_t, kDriverPropertyCount> properties{};
    };
    static bool Accepts(const Unit& unit, DriverProperty property, uint32_t value);

    std::mutex mutex_;
    std::map<std::string, Unit> units_;
    IDeviceAccessListener* listener_ = nullptr;
    // Held while the listener is called, so that SetListener(null) returns
    // only once no call is running. Taken before mutex_, never inside it.
    std::recursive_mutex listenerMutex_;
};

} // namespace Tessarc

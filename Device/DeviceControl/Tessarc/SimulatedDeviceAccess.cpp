/*
 * Keeps a table of simulated units by name and plays both sides of it: the library reads and
 * writes properties, while tests plug units in, take them out and change properties from the
 * device's side. The test calls take listenerMutex_, change the table under mutex_, release mutex_
 * and only then call the listener, which is free to read the devices again. An unplugged unit
 * stays in the table, marked absent, so that it returns with its old properties.
 */
#include "Device/DeviceControl/Tessarc/SimulatedDeviceAccess.h"

#include <algorithm>

#include "Device/DeviceControl/Tessarc/TessarcResults.h"

namespace Tessarc {

// The name is also the key of units_, so serial A1 plugged both ways makes two separate units,
// "ZQ5100 A1" and "ZQ5100 network A1".
std::string SimulatedDeviceAccess::DeviceName(const std::string& serial, bool remote)
{
    return (remote ? "ZQ5100 network " : "ZQ5100 ") + serial;
}

std::vector<DeviceDescription> SimulatedDeviceAccess::Devices()
{
    std::lock_guard lock(mutex_);
    std::vector<DeviceDescription> devices;
    for (const auto& [name, unit] : units_) {
        if (unit.present)
            devices.push_back(unit.description);
    }
    return devices;
}

bool SimulatedDeviceAccess::Read(const std::string& device, DriverProperty property, uint32_t& value)
{
    std::lock_guard lock(mutex_);
    const auto found = units_.find(device);
    if (found == units_.end() || !found->second.present)
        return false;
    // The property's number is the index into the unit's array. On failure value is left as it
    // was.
    value = found->second.properties[static_cast<uint32_t>(property)];
    return true;
}

bool SimulatedDeviceAccess::ReadLatencies(const std::string& device, int32_t& input, int32_t& output)
{
    std::lock_guard lock(mutex_);
    const auto found = units_.find(device);
    if (found == units_.end() || !found->second.present)
        return false;
    const auto& properties = found->second.properties;
    const uint32_t rate = properties[static_cast<uint32_t>(DriverProperty::SampleRate)];
    const uint32_t buffer = properties[static_cast<uint32_t>(DriverProperty::BufferSize)];
    // One millisecond of frames, rounded down, plus one. At 44100 Hz with a buffer of 256 this is
    // 45, and each latency is 256 + 88 + 45 + 22 = 411 frames.
    const uint32_t packet = rate / 1000 + 1;
    input = output = static_cast<int32_t>(buffer + rate / 500 + packet + packet / 2);
    return true;
}

bool SimulatedDeviceAccess::Accepts(const Unit& unit, DriverProperty property, uint32_t value)
{
    const DeviceDescription& d = unit.description;
    switch (property) {
    case DriverProperty::SampleRate:
        return std::find(d.sampleRates.begin(), d.sampleRates.end(), value) != d.sampleRates.end();
    case DriverProperty::BufferSize:
        // The lower bound is tested first, so the unsigned subtraction cannot wrap. With 64 to
        // 4096 in steps of 32, 96 passes, while 100 leaves a remainder of 4 and is refused.
        return value >= d.minBufferSize && value <= d.maxBufferSize && (value - d.minBufferSize) % d.bufferSizeStep == 0;
    case DriverProperty::ClockSource:
        return value == 0;
    case DriverProperty::ClockState:
        return value <= 2;
    case DriverProperty::Streaming:
        return value <= 1;
    case DriverProperty::RateLock:
        // A lock is an index into the unit's sample rates, not a rate in Hz: with two rates, 0 and
        // 1 pass besides kNoRateLock.
        return value == kNoRateLock || value < d.sampleRates.size();
    }
    return false;
}

int32_t SimulatedDeviceAccess::Write(const std::string& device, DriverProperty property, uint32_t value)
{
    std::lock_guard lock(mutex_);
    const auto found = units_.find(device);
    if (found == units_.end() || !found->second.present)
        return kNotConnected;
    // The clock state, the streaming state and the rate lock are the device's to say.
    if (property == DriverProperty::ClockState || property == DriverProperty::Streaming ||
        property == DriverProperty::RateLock)
        return kReadOnly;
    if (!Accepts(found->second, property, value))
        return kValueRefused;
    // While a program streams the driver holds the rate and refuses another.
    auto& properties = found->second.properties;
    // Writing the rate already in use still succeeds under a lock: at 44100, 44100 is accepted and
    // 48000 refused.
    if (property == DriverProperty::SampleRate && properties[static_cast<uint32_t>(DriverProperty::RateLock)] != kNoRateLock &&
        value != properties[static_cast<uint32_t>(DriverProperty::SampleRate)])
        return kValueRefused;
    properties[static_cast<uint32_t>(property)] = value;
    return kOk;
}

void SimulatedDeviceAccess::SetListener(IDeviceAccessListener* listener)
{
    // Waits for a listener call running on another thread. The mutex is recursive, so a listener
    // may call this from within its own call.
    std::lock_guard calls(listenerMutex_);
    std::lock_guard lock(mutex_);
    listener_ = listener;
}

void SimulatedDeviceAccess::Plug(const std::string& serial, bool remote)
{
    std::lock_guard calls(listenerMutex_);
    IDeviceAccessListener* listener = nullptr;
    {
        std::lock_guard lock(mutex_);
        const std::string name = DeviceName(serial, remote);
        Unit& unit = units_[name];
        // An empty name marks an entry that units_[name] has just created; only then are the
        // defaults set, so plugging in again keeps earlier changes.
        if (unit.description.name.empty()) {
            unit.description = {name, kZq5100ProductId, StableInstanceId(name), remote, "1.0.0", "1.02", {44100, 48000}, 64, 4096, 32};
            // The values stand in the order of DriverProperty's numbers, by which Read and Write
            // index them.
            unit.properties = {44100, 256, 0, 1, 0, kNoRateLock};
        }
        unit.present = true;
        listener = listener_;
    }
    // mutex_ is free again here: a listener that asks for Devices() would otherwise deadlock on
    // it.
    if (listener != nullptr)
        listener->DevicesChanged();
}

void SimulatedDeviceAccess::Unplug(const std::string& serial, bool remote)
{
    std::lock_guard calls(listenerMutex_);
    IDeviceAccessListener* listener = nullptr;
    {
        std::lock_guard lock(mutex_);
        const auto found = units_.find(DeviceName(serial, remote));
        // A unit that is unknown or already absent causes no call to the listener.
        if (found == units_.end() || !found->second.present)
            return;
        found->second.present = false;
        listener = listener_;
    }
    if (listener != nullptr)
        listener->DevicesChanged();
}

// Acts as the device itself, so it skips the read-only and rate-lock checks of Write but keeps the
// range check. The listener is called even when the new value equals the old one.
int32_t SimulatedDeviceAccess::ChangeProperty(const std::string& serial, bool remote, DriverProperty property,
                                              uint32_t value)
{
    std::lock_guard calls(listenerMutex_);
    IDeviceAccessListener* listener = nullptr;
    const std::string name = DeviceName(serial, remote);
    {
        std::lock_guard lock(mutex_);
        const auto found = units_.find(name);
        if (found == units_.end() || !found->second.present)
            return kNotConnected;
        if (!Accepts(found->second, property, value))
            return kValueRefused;
        found->second.properties[static_cast<uint32_t>(property)] = value;
        listener = listener_;
    }
    if (listener != nullptr)
        listener->PropertyChanged(name, property, value);
    return kOk;
}

} // namespace Tessarc

// The test hooks of libTessarc.so, reached through their own exported entry
// point "TessarcTestControl" (a function without arguments returning this
// interface), never through the 17 AADI_ functions. They stand in for the
// world around the library: units plugged and unplugged, a unit changing a
// property by itself, reports delayed, dropped or malformed, and the network.
#pragma once

#include <cstdint>

namespace Tessarc {

class ITestControl {
public:
    // A ZQ5100 with this serial number arrives (again); remote: on the network.
    virtual void PlugDevice(const char* serial, bool remote) = 0;
    virtual void UnplugDevice(const char* serial, bool remote) = 0;
    // The unit sets a driver property (DriverProperty code) by itself, as the
    // device or another program would: 0, or the library's refusal.
    virtual int32_t ChangeDeviceProperty(const char* serial, bool remote, uint32_t property, uint32_t value) = 0;
    // While held, reports wait in order; releasing delivers them.
    virtual void HoldReports(bool hold) = 0;
    // While dropping, reports are discarded instead of queued.
    virtual void DropReports(bool drop) = 0;
    // Reports to every connection of the unit a parameter-values list whose
    // array bytes are `payload` as given, well formed or not.
    virtual int32_t InjectReport(const char* serial, bool remote, const uint8_t* payload, uint32_t size) = 0;
    // The addresses AADI_GetLocalIPAddresses gives (IPv4, host order).
    virtual void SetLocalAddresses(const uint32_t* addresses, uint32_t count) = 0;
    // Returns once every report queued so far has been delivered or dropped
    // (not while reports are held).
    virtual void WaitUntilDelivered() = 0;
    virtual uint32_t ReportsDelivered() const = 0;
    virtual uint32_t ReleaseAllCalls() const = 0;
    // With the driver's units: looks at them now, as the library does every
    // quarter second, and reports arrivals, departures and others' changes.
    virtual void CheckDevices() = 0;

protected:
    ~ITestControl() = default;
};

using TestControlEntryPoint = ITestControl* (*)();
inline constexpr const char* kTestControlEntryPoint = "TessarcTestControl";

} // namespace Tessarc

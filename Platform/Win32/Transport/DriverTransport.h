// Where this program's device files and their events go: to the driver loaded
// in this process (the default, what the tests use) or to the driver service
// that shares one device among programs. The machine's choice is the value
// "DriverTransport" ("service" or "in-process") of the driver family's key
// (HKEY_LOCAL_MACHINE\Software\Velmora\Audio\Drivers\{class id}, 32-bit view,
// where the installation writes the family's values); the environment
// variable ZQ5100_DRIVER_TRANSPORT, when set, overrides it for one program.
// The choice is read once, on first use.
#pragma once

namespace Platform::Win32 {

enum class DriverTransport { InProcess, Service };

DriverTransport SelectedDriverTransport();
inline bool DriverServiceSelected() { return SelectedDriverTransport() == DriverTransport::Service; }

// The choice as the environment and the registry make it now, uncached.
DriverTransport ReadDriverTransport();

} // namespace Platform::Win32

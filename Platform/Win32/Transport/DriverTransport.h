// Where this program's device files and their events go: to the driver loaded
// in this process (the default, what the tests use) or to the driver service
// that shares one device among programs. ZQ5100_DRIVER_TRANSPORT=service
// chooses the service; the choice is read once, on first use.
#pragma once

namespace Platform::Win32 {

enum class DriverTransport { InProcess, Service };

DriverTransport SelectedDriverTransport();
inline bool DriverServiceSelected() { return SelectedDriverTransport() == DriverTransport::Service; }

} // namespace Platform::Win32

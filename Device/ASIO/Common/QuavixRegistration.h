// The installation's registry entries for the ASIO driver: the driver
// family's values (name, software folder, device-control library, control
// panel program) and one device instance's control-filter path. Written by
// quavix-install and by tests, so that a fresh machine needs nothing by hand.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Base/BaseTypes.h"

namespace Quavix {

struct FamilyValues {
    std::string driverName = "ZQ5100";
    // A Windows path: the folder of the library and the panel program.
    std::string softwarePath;
    std::string deviceInterfaceLib = "Tessarc.dll";
    // The control panel program in that folder (zq5100-panel on this system).
    std::string controlPanelApp = "zq5100-panel";
};

// Writes the family's values where the driver reads them: all of them in the
// 32-bit view, and the library's folder and name also in the native view,
// which a 64-bit host's default reads use. ERROR_SUCCESS or the first failure.
LONG WriteFamilyValues(const FamilyValues& values);
// "LastPath" of one device instance (the library's device and instance ids).
LONG WriteDeviceInstance(const uint8_t deviceId[16], const uint8_t instanceId[16], const std::string& lastPath);

} // namespace Quavix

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
    // The installed package: its product code names its uninstall entry, whose version the
    // control panel shows.
    std::string productCode = "{3B6F9E27-4C1D-4A85-B2E0-7D5C1F8A9E43}";
    std::string productVersion;
};

// Where installed packages keep their uninstall entries (below HKEY_LOCAL_MACHINE).
inline constexpr const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Writes the family's values where the driver reads them: all of them in the
// 32-bit view, and the library's folder and name also in the native view,
// which a 64-bit host's default reads use. ERROR_SUCCESS or the first failure.
LONG WriteFamilyValues(const FamilyValues& values);
// Records the installed package as a 64-bit installation does: the family's
// "ProductCode" (32-bit view, where the 32-bit control panel reads it) and the
// uninstall entry of that code with "DisplayName" and "DisplayVersion" in the
// native view. Nothing is written without a code or a version.
LONG WritePackageEntry(const FamilyValues& values);
// "LastPath" of one device instance (the library's device and instance ids).
LONG WriteDeviceInstance(const uint8_t deviceId[16], const uint8_t instanceId[16], const std::string& lastPath);

} // namespace Quavix

// The driver family's registry values as the ASIO driver reads them: the name
// shown to hosts, the device-control library's path, the control panel's path
// and each device instance's control-filter path ("LastPath"). All live under
// HKEY_LOCAL_MACHINE\Software\Velmora\Audio\Drivers\{class id}. Values are
// narrow text of at most 260 bytes with the terminator, as every installation
// writes them; longer ones count as missing. A path joined from two of them
// ("SoftwarePath" "\" file name) counts as missing past 260 bytes of text.
// quavix-install refuses a folder whose paths the driver could not read. The
// first three are cached per process once read successfully.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Base/BaseTypes.h"

namespace Quavix {

// "{8D61740A-65A6-442B-8519-347F21027D95}"
extern const char kDriverClassIdText[];
// "Software\Velmora\Audio\Drivers\{8D61740A-65A6-442B-8519-347F21027D95}"
extern const char kFamilyKey[];

inline constexpr uint32_t kMaxRegistryText = 260;
inline constexpr uint32_t kDriverNameSize = 32;

// "DriverName" followed by " ASIO", at most 31 characters; empty when the
// value is missing or does not fit.
std::string DriverName();
// "SoftwarePath" "\" "DeviceInterfaceLib" from the caller's default view, or
// empty when either is missing.
std::string DeviceInterfaceLibPath();
// "SoftwarePath" "\" "ControlPanelApp" from the 32-bit view, or empty.
std::string ControlPanelPath();

// Reads "LastPath" of one device instance (two 16-byte identifiers of the
// device-control library). An instance key that does not exist counts as
// success with `path` unchanged; otherwise the result of the value read, and
// `path` receives the value only when that read succeeded.
LONG ReadLastPath(const uint8_t deviceId[16], const uint8_t instanceId[16], std::string& path);
// "XXXXXXXX..." (32 upper-case hexadecimal digits, bytes in order).
std::string IdentifierText(const uint8_t id[16]);

// Forgets the cached values (a test installs another registry).
void ForgetCachedFamilyValues();

} // namespace Quavix

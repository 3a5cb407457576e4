/*
 * Writes the driver family's settings, its package entry and the last path of a device instance as
 * strings under HKEY_LOCAL_MACHINE. The three public functions choose the key, the registry view
 * and the values, and pass them to one helper that returns the first Windows error. Nothing is
 * rolled back: a failure part way leaves the earlier values in place.
 */
#include "Device/ASIO/Common/QuavixRegistration.h"

#include "Device/ASIO/Common/FamilyRegistry.h"
#include "Platform/Registry/Win32Registry.h"

namespace Quavix {

namespace {

// Creates the key when it is missing and opens it otherwise. The view flag picks the 32-bit or
// 64-bit registry whatever the bitness of the calling process.
LONG WriteValues(const std::string& key, REGSAM view, std::initializer_list<std::pair<const char*, std::string>> values)
{
    HKEY opened = nullptr;
    LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr,
                                  &opened, nullptr);
    if (result != ERROR_SUCCESS)
        return result;
    for (const auto& [name, text] : values) {
        // REG_SZ data is sized with its terminating null: "abc" is stored as 4 bytes.
        result = RegSetValueExA(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>(text.size() + 1));
        if (result != ERROR_SUCCESS)
            break;
    }
    RegCloseKey(opened);
    return result;
}

} // namespace

LONG WriteFamilyValues(const FamilyValues& values)
{
    const LONG result = WriteValues(kFamilyKey, KEY_WOW64_32KEY,
                                    {{"DriverName", values.driverName},
                                     {"SoftwarePath", values.softwarePath},
                                     {"DeviceInterfaceLib", values.deviceInterfaceLib},
                                     {"ControlPanelApp", values.controlPanelApp}});
    if (result != ERROR_SUCCESS)
        return result;
    // The 64-bit view gets two of the four values, and is reached only after the 32-bit write
    // succeeded.
    return WriteValues(kFamilyKey, KEY_WOW64_64KEY,
                       {{"SoftwarePath", values.softwarePath}, {"DeviceInterfaceLib", values.deviceInterfaceLib}});
}

LONG WritePackageEntry(const FamilyValues& values)
{
    // Checked before any write: the product code names the uninstall subkey, and an empty one
    // would leave the path without that last part.
    if (values.productCode.empty() || values.productVersion.empty())
        return ERROR_INVALID_PARAMETER;
    const LONG result = WriteValues(kFamilyKey, KEY_WOW64_32KEY, {{"ProductCode", values.productCode}});
    if (result != ERROR_SUCCESS)
        return result;
    return WriteValues(std::string(kUninstallKey) + "\\" + values.productCode, KEY_WOW64_64KEY,
                       {{"DisplayName", values.driverName + " driver package"},
                        {"DisplayVersion", values.productVersion}});
}

LONG WriteDeviceInstance(const uint8_t deviceId[16], const uint8_t instanceId[16], const std::string& lastPath)
{
    const std::string key =
        std::string(kFamilyKey) + "\\" + IdentifierText(deviceId) + "\\Instances\\" + IdentifierText(instanceId);
    return WriteValues(key, KEY_WOW64_32KEY, {{"LastPath", lastPath}});
}

} // namespace Quavix

/*
 * Fetches the family's text values from the registry and builds names and paths from them. Three
 * results are cached as strings under one mutex, which stays held during the registry read, so the
 * helpers below it must not take it again. An empty cache string means "not read yet", so a failed
 * read is tried again at the next call. Instance paths bypass the cache and are read afresh each
 * time.
 */
#include "Device/ASIO/Common/FamilyRegistry.h"

#include <cstring>
#include <mutex>
#include <optional>

#include "Platform/Registry/Win32Registry.h"

namespace Quavix {

const char kDriverClassIdText[] = "{8D61740A-65A6-442B-8519-347F21027D95}";
const char kFamilyKey[] = "Software\\Velmora\\Audio\\Drivers\\{8D61740A-65A6-442B-8519-347F21027D95}";

namespace {

// The process-wide caches. Several driver objects may be made on several
// host threads at once, so they are guarded.
std::mutex cacheLock;
std::string driverNameCache;
std::string libraryPathCache;
std::string panelPathCache;

// One value of the family key (or of a key below it) as text.
LONG ReadText(const std::string& key, REGSAM view, const char* name, std::string& value)
{
    HKEY opened = nullptr;
    LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE | view, &opened);
    if (result != ERROR_SUCCESS)
        return result;
    char buffer[kMaxRegistryText] = {};
    DWORD size = sizeof buffer;
    DWORD type = 0;
    // A value longer than the buffer fails here with ERROR_MORE_DATA, so cut-off text is not
    // returned.
    result = RegQueryValueExA(opened, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(opened);
    if (result != ERROR_SUCCESS)
        return result;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_FILE_NOT_FOUND;
    // Registry text need not be stored with a terminator, so the length search is bounded by the
    // buffer.
    value.assign(buffer, strnlen(buffer, sizeof buffer));
    return ERROR_SUCCESS;
}

std::optional<std::string> JoinedPath(REGSAM view, const char* fileValue)
{
    std::string folder;
    std::string file;
    if (ReadText(kFamilyKey, view, "SoftwarePath", folder) != ERROR_SUCCESS ||
        ReadText(kFamilyKey, view, fileValue, file) != ERROR_SUCCESS || file.empty())
        return std::nullopt;
    std::string path = folder + "\\" + file;
    // A folder of 200 bytes and a file name of 59 make 260 with the backslash and pass; one byte
    // more is refused.
    if (path.size() >= kMaxRegistryText + 1)
        return std::nullopt;
    return path;
}

} // namespace

std::string DriverName()
{
    std::lock_guard guard(cacheLock);
    // sizeof counts the terminator of " ASIO", so a name of 25 bytes is the longest that passes
    // (25 + 6 = 31).
    if (driverNameCache.empty()) {
        std::string name;
        // The name and " ASIO" must fit the host's 32-character field.
        if (ReadText(kFamilyKey, KEY_WOW64_32KEY, "DriverName", name) == ERROR_SUCCESS &&
            name.size() + sizeof(" ASIO") <= kDriverNameSize - 1)
            driverNameCache = name + " ASIO";
    }
    // The copy is made before the guard unlocks, so another thread clearing the cache cannot
    // disturb it.
    return driverNameCache;
}

std::string DeviceInterfaceLibPath()
{
    std::lock_guard guard(cacheLock);
    if (libraryPathCache.empty())
        libraryPathCache = JoinedPath(0, "DeviceInterfaceLib").value_or(std::string());
    return libraryPathCache;
}

std::string ControlPanelPath()
{
    std::lock_guard guard(cacheLock);
    if (panelPathCache.empty())
        panelPathCache = JoinedPath(KEY_WOW64_32KEY, "ControlPanelApp").value_or(std::string());
    return panelPathCache;
}

std::string IdentifierText(const uint8_t id[16])
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        // High half first: the byte 0x8D becomes "8D".
        text += digits[id[i] >> 4];
        text += digits[id[i] & 0xF];
    }
    return text;
}

LONG ReadLastPath(const uint8_t deviceId[16], const uint8_t instanceId[16], std::string& path)
{
    const std::string key =
        std::string(kFamilyKey) + "\\" + IdentifierText(deviceId) + "\\Instances\\" + IdentifierText(instanceId);
    HKEY opened = nullptr;
    // This open only tests for the key; ReadText opens it again. As success can leave `path`
    // untouched, the caller must give it a meaningful value beforehand.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &opened) !=
        ERROR_SUCCESS)
        return ERROR_SUCCESS;
    RegCloseKey(opened);
    std::string value;
    const LONG result = ReadText(key, KEY_WOW64_32KEY, "LastPath", value);
    if (result == ERROR_SUCCESS)
        path = value;
    return result;
}

void ForgetCachedFamilyValues()
{
    std::lock_guard guard(cacheLock);
    driverNameCache.clear();
    libraryPathCache.clear();
    panelPathCache.clear();
}

} // namespace Quavix

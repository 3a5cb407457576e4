/*
 * Opens the family key, then the driver class key under it, and joins two text values read there
 * into one path. A failure at any step gives an empty path, which the factory turns into a null
 * pointer so that the binding picks its own default. Nothing is cached: a later call reads the
 * registry again.
 */
#include "Device/DeviceControl/Binding/TessarcLibraryLocator.h"

#include "Platform/Registry/Win32Registry.h"

namespace HY {

namespace {

constexpr char16_t kFamilyKey[] = u"Software\\Velmora\\Audio\\Drivers";
constexpr char16_t kDriverClass[] = u"{8D61740A-65A6-442B-8519-347F21027D95}";

// A string value of the key, or false when it is missing or not text.
bool ReadText(HKEY key, const char16_t* name, std::u16string& text)
{
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ)
        return false;
    // One spare zeroed character guarantees a terminator even if the stored data lacks one: 24
    // bytes give 13 characters, so 26 bytes of room.
    std::u16string buffer(bytes / sizeof(char16_t) + 1, u'\0');
    bytes = static_cast<DWORD>(buffer.size() * sizeof(char16_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &bytes) != ERROR_SUCCESS)
        return false;
    // Cuts at the first null; otherwise stored terminators would sit inside the joined path.
    buffer.resize(std::char_traits<char16_t>::length(buffer.c_str()));
    text = std::move(buffer);
    return true;
}

} // namespace

std::u16string ReadTessarcLibraryPath()
{
    HKEY family = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kFamilyKey, 0, KEY_READ | KEY_WOW64_32KEY, &family) != ERROR_SUCCESS)
        return {};
    HKEY driver = nullptr;
    const LSTATUS opened = RegOpenKeyExW(family, kDriverClass, 0, KEY_READ | KEY_WOW64_32KEY, &driver);
    RegCloseKey(family);
    if (opened != ERROR_SUCCESS)
        return {};
    std::u16string folder;
    std::u16string file;
    const bool found = ReadText(driver, u"SoftwarePath", folder) && ReadText(driver, u"DeviceInterfaceLib", file);
    RegCloseKey(driver);
    return found ? folder + u"\\" + file : std::u16string();
}

std::unique_ptr<TessarcInterface> CreateTessarcInterface()
{
    const std::u16string path = ReadTessarcLibraryPath();
    return std::make_unique<TessarcInterface>(path.empty() ? nullptr : path.c_str());
}

} // namespace HY

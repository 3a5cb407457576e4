/*
 * Turns a base directory, from the platform layer or the first usable entry of an environment
 * list, into a wide path with the application's folder appended.
 */
#include "Device/ZIRurivarov/Settings/SettingsFolders.h"

#include <cstdlib>
#include <string>

#include "Platform/Base/Utf.h"
#include "Platform/Files/UserFolders.h"

namespace HY {

namespace {

// The base's bytes, whatever they are, carried into the wide path as a name the user gave.
WideString Join(const std::string& base, const WideString& folder)
{
    const std::u16string wide = Platform::NameToUtf16(base);
    WideString result(wide.c_str(), static_cast<int32_t>(wide.size()));
    if (!folder.IsEmpty()) result = result + WideString(u"/") + folder;
    return result;
}

} // namespace

WideString GetUserSettingsFolder(const WideString& folder, std::string* problem)
{
    const Platform::UserFolder config = Platform::ConfigHomeFolder();
    if (problem != nullptr) *problem = config.problem;
    return config.path.empty() ? WideString() : Join(config.path, folder);
}

WideString GetCommonSettingsFolder(const WideString& folder)
{
    if (const char* dirs = std::getenv("XDG_CONFIG_DIRS"); dirs != nullptr) {
        const std::string list(dirs);
        size_t start = 0;
        // With "rel:/b" the first pass cuts out "rel" and skips it as relative; start becomes 4
        // and the second pass returns "/b" joined to the folder. An empty list gets one pass,
        // which finds no entry, and then start exceeds size() and the loop ends.
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            const std::string entry = list.substr(start, end - start);
            if (!entry.empty() && entry[0] == '/') return Join(entry, folder);
            start = end + 1;
        }
    }
    return Join("/etc/xdg", folder);
}

} // namespace HY

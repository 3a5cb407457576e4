#include "Device/ZIRurivarov/Settings/SettingsFolders.h"

#include <cstdlib>
#include <string>

namespace HY {

namespace {

WideString Join(const std::string& base, const WideString& folder)
{
    WideString result(base.c_str());
    if (!folder.IsEmpty()) result = result + WideString(u"/") + folder;
    return result;
}

} // namespace

WideString GetUserSettingsFolder(const WideString& folder)
{
    // Relative values are to be ignored, as the conventions require.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        return Join(config, folder);
    const char* home = std::getenv("HOME");
    return Join(std::string(home != nullptr && home[0] == '/' ? home : "") + "/.config", folder);
}

WideString GetCommonSettingsFolder(const WideString& folder)
{
    if (const char* dirs = std::getenv("XDG_CONFIG_DIRS"); dirs != nullptr) {
        const std::string list(dirs);
        size_t start = 0;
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

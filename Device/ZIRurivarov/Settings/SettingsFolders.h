// Where the application's settings files live, by the XDG base-directory conventions:
//   - per user: <folder> in the user's configuration folder (Platform::ConfigHomeFolder:
//     $XDG_CONFIG_HOME, else the home's .config, a relative value ignored and the user database's
//     home standing in for a missing $HOME); empty, with why, when the user has no home;
//   - all users: the first absolute entry of $XDG_CONFIG_DIRS/<folder>, or /etc/xdg/<folder>
//     (shared settings; ordinary users can read them, writing needs the folder's permission,
//     and a failed write is reported by the settings manager's Save).
// The folders are returned as paths the framework's file layer takes (a leading "/" is the
// file-system root), the variables' bytes carried as a name the user gave (Platform::NameToUtf16);
// nothing is created here.
#pragma once

#include <string>

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

// folder: the application's own folder below the base, such as "Vendor/Product".
WideString GetUserSettingsFolder(const WideString& folder, std::string* problem = nullptr);
WideString GetCommonSettingsFolder(const WideString& folder);

} // namespace HY

// Where the application's settings files live, by the XDG base-directory conventions:
//   - per user: $XDG_CONFIG_HOME/<folder>, or ~/.config/<folder> when it is unset or not an
//     absolute path (the user's own settings, as the local application data folder holds them);
//   - all users: the first absolute entry of $XDG_CONFIG_DIRS/<folder>, or /etc/xdg/<folder>
//     (shared settings; ordinary users can read them, writing needs the folder's permission,
//     and a failed write is reported by the settings manager's Save).
// The folders are returned as paths the framework's file layer takes (a leading "/" is the
// file-system root); nothing is created here.
#pragma once

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

// folder: the application's own folder below the base, such as "Vendor/Product".
WideString GetUserSettingsFolder(const WideString& folder);
WideString GetCommonSettingsFolder(const WideString& folder);

} // namespace HY

// The designer's options on the program's command line: "-designer" (or "/designer", any case)
// opens the application editor after start-up, and "-skin_folder:PATH" names the skin folder the
// designer reads and exports to, else the environment's ZQ5100_SKIN_FOLDER. The command line is
// one text split by the Windows rules, so a quoted path may hold blanks and a path's own "/" never
// reads as an option.
#pragma once

#include <string>
#include <vector>

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY::DesignerCommandLine {

// The environment variable read when the command line names no skin folder.
inline constexpr const char* kSkinFolderVariable = "ZQ5100_SKIN_FOLDER";

// The arguments of a command line as Windows splits it: blanks and tabs separate, quotes group
// (a doubled quote inside quotes is one quote), backslashes before a quote escape it.
std::vector<std::u16string> SplitArguments(const WideString& commandLine);

// Whether an argument (after the program's name) is "-designer" or "/designer" in any case.
bool HasDesignerSwitch(const WideString& commandLine);
// The PATH of the last "-skin_folder:PATH" (or "/skin_folder:PATH", any case), else empty.
WideString GetSkinFolderOption(const WideString& commandLine);
// The option's folder, else the environment's, else empty (no skin folder).
WideString GetConfiguredSkinFolder(const WideString& commandLine);

// The command line as a second start hands it to the running program: when it configures a skin
// folder (by the option or the environment), the folder follows as the last option, absolute
// (the running program has another working directory and environment).
WideString WithAbsoluteSkinFolder(const WideString& commandLine);
// Whether two skin folder paths name the same folder, by its identity (SkinFolderIdentity): a
// bind mount or a link to it is the same folder; two empty paths are the same.
bool IsSameSkinFolder(const WideString& first, const WideString& second);
// What names the folder whatever path reaches it: its device and inode ("DEV:INO"), or, for a
// folder not made yet, those of the nearest folder above it that exists and the names below it
// ("DEV:INO/new/skins"); empty for an empty path.
std::string SkinFolderIdentity(const WideString& folder);
// The folder's path as IsSameSkinFolder compares it (absolute, resolved as far as it exists), as
// the file system names it; empty for an empty path.
std::string ResolvedSkinFolder(const WideString& folder);

} // namespace HY::DesignerCommandLine

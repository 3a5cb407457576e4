// How a Windows path names a file here. Callers keep their Windows conventions; every path
// crosses to the file system through ToLinuxPath:
//   - "\" and "/" both separate components; runs of separators count as one.
//   - A drive letter ("C:\x", "c:x") names the folder set for that drive: the environment
//     variable ZQ5100_DRIVE_<letter> (for example ZQ5100_DRIVE_D=/media/d), else "/" for
//     drive C and nothing for the others (such paths do not exist). Tests set drives with
//     DriveMappingScope. There is no per-drive current folder: "C:x" is "C:\x".
//   - A path starting with a separator is absolute on the file system's root; any other path
//     is relative to the current folder.
//   - Names are found without regard to ASCII case, as Windows does: a component that does not
//     exist as written takes the existing entry whose name matches it case-insensitively (the
//     first in byte order when several do). A new name keeps the case it was written in.
//   - Text is converted to UTF-8. A component longer than the file system allows (255 bytes of
//     UTF-8) fails with ERROR_FILENAME_EXCED_RANGE, as a Windows name over 255 characters does.
#pragma once

#include "Platform/Base/BaseTypes.h"

#include <optional>
#include <string>
#include <string_view>

namespace Platform::Win32 {

inline constexpr size_t kMaxComponentBytes = 255;

// The Linux path for a Windows path, or nothing (with the last error set) for a drive without
// a folder or a component that is too long.
std::optional<std::string> ToLinuxPath(std::u16string_view windowsPath);

// The folder a drive letter stands for, or nothing.
std::optional<std::string> DriveRoot(char16_t letter);

// Sets one drive's folder for its lifetime, then restores the previous setting.
class DriveMappingScope {
public:
    DriveMappingScope(char16_t letter, std::string folder);
    ~DriveMappingScope();
    DriveMappingScope(const DriveMappingScope&) = delete;
    DriveMappingScope& operator=(const DriveMappingScope&) = delete;

private:
    char16_t letter_;
    std::optional<std::string> previous_;
};

} // namespace Platform::Win32

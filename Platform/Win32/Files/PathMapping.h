// How a Windows path names a file here. Callers keep their Windows conventions; every path
// crosses to the file system through ToLinuxPath:
//   - "\" and "/" both separate components; runs of separators count as one.
//   - A drive letter ("C:\x", "c:x") names the folder set for that drive: the environment
//     variable ZQ5100_DRIVE_<letter> (for example ZQ5100_DRIVE_D=/media/d), else "/" for
//     drive C and nothing for the others (such paths do not exist). Tests set drives with
//     DriveMappingScope. There is no per-drive current folder: "C:x" is "C:\x".
//   - A path starting with a separator is absolute on the file system's root; any other path
//     is relative to the current folder.
//   - Names are taken as written, letter case included: a name that exists only in another case
//     is another file, never read, replaced or written in its place.
//   - Text becomes the bytes it stands for (Platform::NameToBytes): a user's "\" carried as
//     kNameBackslash is a character of its name, a byte of a name that was not UTF-8 is that byte
//     again, and a path holding a surrogate that stands for no byte is refused with
//     ERROR_INVALID_NAME. A component longer than the file system allows (255 bytes) fails with
//     ERROR_FILENAME_EXCED_RANGE, as a Windows name over 255 characters does.
#pragma once

#include "Platform/Base/BaseTypes.h"

#include <optional>
#include <string>
#include <string_view>

namespace Platform::Win32 {

inline constexpr size_t kMaxComponentBytes = 255;

// The Linux path for a Windows path, or nothing (with the last error set) for a drive without
// a folder, a component that is too long or a name that stands for no bytes.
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

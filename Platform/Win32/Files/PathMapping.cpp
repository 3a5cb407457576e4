/*
 * Turns Windows paths into Linux ones as pure text work, without looking at the disk. ToLinuxPath
 * converts the text to bytes, replaces a drive prefix by the folder DriveRoot gives, and joins the
 * components again with single slashes. DriveMappingScope objects write into a process-wide,
 * locked table that DriveRoot consults before the environment, so an override affects all threads.
 */
#include "Platform/Win32/Files/PathMapping.h"

#include "Platform/Base/Utf.h"
#include "Platform/Win32/Handles/Handle.h"

#include <array>
#include <cstdlib>
#include <mutex>

namespace Platform::Win32 {
namespace {

struct DriveTable {
    std::mutex lock;
    // The outer optional tells whether a scope has set the drive; the inner one is the answer
    // DriveRoot then returns.
    std::array<std::optional<std::optional<std::string>>, 26> overrides; // set by scopes
};

DriveTable& Drives()
{
    static DriveTable* table = new DriveTable; // never destroyed: paths may be mapped at exit
    return *table;
}

int DriveIndex(char16_t letter)
{
    if (letter >= u'a' && letter <= u'z')
        return letter - u'a';
    if (letter >= u'A' && letter <= u'Z')
        return letter - u'A';
    return -1;
}

} // namespace

std::optional<std::string> DriveRoot(char16_t letter)
{
    const int index = DriveIndex(letter);
    if (index < 0)
        return std::nullopt;
    {
        DriveTable& table = Drives();
        std::lock_guard guard(table.lock);
        // An override wins even over a set environment variable; an empty variable counts as
        // unset.
        if (table.overrides[index])
            return *table.overrides[index];
    }
    const std::string variable = std::string("ZQ5100_DRIVE_") + static_cast<char>('A' + index);
    if (const char* folder = std::getenv(variable.c_str()); folder != nullptr && *folder != '\0')
        return std::string(folder);
    if (index == 'C' - 'A')
        return std::string("/");
    return std::nullopt;
}

DriveMappingScope::DriveMappingScope(char16_t letter, std::string folder) : letter_(letter)
{
    const int index = DriveIndex(letter);
    if (index < 0)
        return;
    DriveTable& table = Drives();
    std::lock_guard guard(table.lock);
    // Nested scopes for one drive each remember the one before, so they must end in reverse order
    // of their creation.
    if (table.overrides[index])
        previous_ = *table.overrides[index];
    table.overrides[index] = std::optional<std::string>(std::move(folder));
}

DriveMappingScope::~DriveMappingScope()
{
    const int index = DriveIndex(letter_);
    if (index < 0)
        return;
    DriveTable& table = Drives();
    std::lock_guard guard(table.lock);
    if (previous_)
        table.overrides[index] = std::optional<std::string>(*previous_);
    else
        table.overrides[index].reset();
}

std::optional<std::string> ToLinuxPath(std::u16string_view windowsPath)
{
    const std::optional<std::string> bytes = NameToBytes(windowsPath);
    if (!bytes) {
        SetLastError(ERROR_INVALID_NAME);
        return std::nullopt;
    }
    const std::string& text = *bytes;

    std::string result;
    // Only '/' separates from here on: NameToBytes has already converted the separators, and a '\'
    // still in the text belongs to a name.
    std::string_view rest(text);
    if (rest.size() >= 2 && rest[1] == ':' && DriveIndex(static_cast<char16_t>(rest[0])) >= 0) {
        const std::optional<std::string> root = DriveRoot(static_cast<char16_t>(rest[0]));
        if (!root) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return std::nullopt;
        }
        result = *root;
        rest.remove_prefix(2);
        // Makes the rest absolute below the root: with /media/d, both "D:x" and "D:\x" give
        // /media/d/x.
        if (result.empty() || result.back() != '/')
            result += '/';
    } else if (!rest.empty() && rest.front() == '/') {
        result = "/";
    }

    bool first = true;
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
        if (component.empty())
            continue;
        // The limit counts bytes of one component, not characters or the whole path.
        if (component.size() > kMaxComponentBytes) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return std::nullopt;
        }
        if (!first && !result.empty() && result.back() != '/')
            result += '/';
        first = false;
        result += component;
    }
    // A path that ended in a separator names a folder; keep that for the calls that care.
    if (!text.empty() && text.back() == '/' && (result.empty() || result.back() != '/'))
        result += '/';
    // An empty path means the current folder, as an empty string would name nothing on Linux.
    if (result.empty())
        result.push_back('.');
    return result;
}

} // namespace Platform::Win32

#include "Platform/Win32/Files/PathMapping.h"

#include "Platform/Base/AsciiCase.h"
#include "Platform/Base/Utf.h"
#include "Platform/Win32/Handles/Handle.h"

#include <array>
#include <cstdlib>
#include <mutex>

#include <dirent.h>
#include <sys/stat.h>

namespace Platform::Win32 {
namespace {

struct DriveTable {
    std::mutex lock;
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

bool Exists(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// The entry of `folder` whose name matches `name` without regard to ASCII case; the first in
// byte order when several do, so the choice does not depend on the directory's order.
std::optional<std::string> FindFolded(const std::string& folder, const std::string& name)
{
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return std::nullopt;
    std::optional<std::string> best;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view candidate(entry->d_name);
        if (EqualsIgnoringAsciiCase(candidate, std::string_view(name)) && (!best || candidate < *best))
            best = std::string(candidate);
    }
    closedir(dir);
    return best;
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
    std::string text = Utf16ToUtf8(windowsPath);
    for (char& c : text) {
        if (c == '\\')
            c = '/';
    }

    std::string result;
    std::string_view rest(text);
    if (rest.size() >= 2 && rest[1] == ':' && DriveIndex(static_cast<char16_t>(rest[0])) >= 0) {
        const std::optional<std::string> root = DriveRoot(static_cast<char16_t>(rest[0]));
        if (!root) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return std::nullopt;
        }
        result = *root;
        rest.remove_prefix(2);
        if (result.empty() || result.back() != '/')
            result += '/';
    } else if (!rest.empty() && rest.front() == '/') {
        result = "/";
    }

    // Component by component; once a folder does not exist, nothing below it can, and the
    // rest is kept as written.
    bool resolving = true;
    bool first = true;
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
        if (component.empty())
            continue;
        if (component.size() > kMaxComponentBytes) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return std::nullopt;
        }
        if (!first && !result.empty() && result.back() != '/')
            result += '/';
        first = false;
        std::string name(component);
        if (resolving && component != "." && component != "..") {
            const std::string exact = result + name;
            if (!Exists(exact)) {
                if (std::optional<std::string> folded = FindFolded(result, name))
                    name = *folded;
                else
                    resolving = false;
            }
        }
        result += name;
    }
    // A path that ended in a separator names a folder; keep that for the calls that care.
    if (!text.empty() && text.back() == '/' && (result.empty() || result.back() != '/'))
        result += '/';
    if (result.empty())
        result = ".";
    return result;
}

} // namespace Platform::Win32

/*
 * Turns Windows-style path calls into POSIX ones: a path goes through Map to a Linux path, a POSIX
 * call does the work, and a failure comes back as errno, as a Win32 last error or as both.
 * ErrorFromErrno is the bridge between the two error worlds. A folder search is read in full by
 * FindFirstFileW into a FileSearch object behind a handle; FindNextFileW then only walks that
 * list, and FindClose gives the handle up.
 */
#include "Platform/Win32/Files/FileCalls.h"

#include "Platform/Base/AsciiCase.h"
#include "Platform/Base/Utf.h"
#include "Platform/Win32/Files/PathMapping.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::Win32 {
namespace {

std::u16string_view View(const char16_t* text)
{
    return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

// Maps the path, setting errno (and the last error) when it cannot be.
std::optional<std::string> Map(const char16_t* path)
{
    // ToLinuxPath would turn an empty path into ".", the current folder, so null and empty paths
    // are refused before it is asked.
    if (path == nullptr || *path == 0) {
        errno = ENOENT;
        SetLastError(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    std::optional<std::string> mapped = ToLinuxPath(View(path));
    if (!mapped) {
        // ToLinuxPath tells the cause only through the last error. It is translated to errno here
        // because _wsopen_s returns errno; a drive without a folder becomes ENOENT.
        const DWORD error = GetLastError();
        errno = error == static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE) ? ENAMETOOLONG
                : error == static_cast<DWORD>(ERROR_INVALID_NAME)        ? EILSEQ
                                                                         : ENOENT;
    }
    return mapped;
}

bool Matches(std::u16string_view pattern, std::u16string_view name)
{
    // Without this case the dot would be matched literally, and a name such as "readme" would be
    // left out.
    if (pattern == u"*.*")
        return true;
    // Iterative wildcard match with one backtrack point for the last "*".
    size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || FoldAsciiCase(pattern[p]) == FoldAsciiCase(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            mark = n;
        } else if (star != std::u16string_view::npos) {
            // On a mismatch the last "*" takes one more character and matching resumes behind it.
            // "*.txt" on "c.txt.bak" gets through ".txt", meets ".", retries from each later
            // position and ends with pattern left over, so it fails.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    // The name is used up; trailing stars may still match nothing, but other leftover pattern
    // characters mean failure.
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

struct FoundEntry {
    std::u16string name;
    DWORD attributes;
    uint64_t size;
};

// One search's snapshot. It derives from Win32Object so that the handle table can hold it between
// calls.
class FileSearch : public Win32Object {
public:
    std::vector<FoundEntry> entries;
    // Index of the entry the next FindNextFileW hands out; equal to entries.size() once the search
    // is used up.
    size_t next = 0;
};

// The name must be shorter than MAX_PATH, as there is no check here: FindFirstFileW drops longer
// ones, so at most 259 characters and the terminator fit the 260.
void Fill(const FoundEntry& entry, WIN32_FIND_DATAW* found)
{
    found->dwFileAttributes = entry.attributes;
    // The 64-bit size is split in two halves: 0x100000005 gives high 1 and low 5.
    found->nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
    found->nFileSizeLow = static_cast<DWORD>(entry.size);
    std::copy(entry.name.begin(), entry.name.end(), found->cFileName);
    found->cFileName[entry.name.size()] = 0;
}

} // namespace

DWORD ErrorFromErrno(int error)
{
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    // Four different refusals share one Win32 error, so the errno cannot be recovered from it.
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EILSEQ:
        return ERROR_INVALID_NAME;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    default:
        return ERROR_GEN_FAILURE;
    }
}

} // namespace Platform::Win32

using namespace Platform::Win32;

// Returns the error itself, not -1. After the null check the descriptor is -1 until the open has
// fully succeeded, so a failed call leaves no stale number behind.
errno_t _wsopen_s(int* descriptor, const char16_t* path, int openFlags, int, int permission)
{
    if (descriptor == nullptr)
        return EINVAL;
    *descriptor = -1;
    const std::optional<std::string> mapped = Map(path);
    if (!mapped)
        return errno;
    int flags = O_CLOEXEC;
    // The access mode is a value, not a set of flags: _O_RDONLY is 0 and cannot be tested as a
    // bit. Both write bits together fall to read-only.
    switch (openFlags & (_O_RDONLY | _O_WRONLY | _O_RDWR)) {
    case _O_WRONLY:
        flags |= O_WRONLY;
        break;
    case _O_RDWR:
        flags |= O_RDWR;
        break;
    default:
        flags |= O_RDONLY;
        break;
    }
    if (openFlags & _O_APPEND)
        flags |= O_APPEND;
    if (openFlags & _O_CREAT)
        flags |= O_CREAT;
    // Exclusive is passed on only together with create, because Linux leaves O_EXCL without
    // O_CREAT undefined in general.
    if ((openFlags & (_O_CREAT | _O_EXCL)) == (_O_CREAT | _O_EXCL))
        flags |= O_EXCL;
    if (openFlags & _O_TRUNC)
        flags |= O_TRUNC;
    // Only the write bit decides. It matters just when a file is created; a new 0444 file is still
    // writable through this very descriptor.
    const mode_t mode = (permission & _S_IWRITE) ? 0666 : 0444;
    const int fd = open(mapped->c_str(), flags, mode);
    if (fd < 0) {
        const int error = errno;
        SetLastError(ErrorFromErrno(error));
        return error;
    }
    // A folder opens on Linux but not with the run-time: refuse it the same way.
    struct stat status;
    // Asking the open descriptor rather than the path guarantees that the object checked is the
    // one opened.
    if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return EACCES;
    }
    *descriptor = fd;
    return 0;
}

// Returns 0, or -1 with errno set, by Map or by unlink.
int _wunlink(const char16_t* path)
{
    const std::optional<std::string> mapped = Map(path);
    if (!mapped)
        return -1;
    return unlink(mapped->c_str());
}

int _waccess(const char16_t* path, int mode)
{
    const std::optional<std::string> mapped = Map(path);
    if (!mapped)
        return -1;
    // F_OK is 0, so mode 0 tests existence alone; mode 6 has bits 2 and 4 and asks for both
    // rights.
    int linuxMode = F_OK;
    if (mode & 2)
        linuxMode |= W_OK;
    if (mode & 4)
        linuxMode |= R_OK;
    return access(mapped->c_str(), linuxMode);
}

namespace {

DWORD AttributesOf(const struct stat& status)
{
    if (S_ISDIR(status.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    return S_ISREG(status.st_mode) ? FILE_ATTRIBUTE_ARCHIVE : FILE_ATTRIBUTE_DEVICE;
}

} // namespace

DWORD GetFileAttributesW(const char16_t* path)
{
    const std::optional<std::string> mapped = Map(path);
    if (!mapped)
        return INVALID_FILE_ATTRIBUTES;
    struct stat status;
    // stat follows symbolic links, so a link to a folder is reported as a folder.
    if (stat(mapped->c_str(), &status) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(status);
}

BOOL CreateDirectoryW(const char16_t* path, SECURITY_ATTRIBUTES*)
{
    const std::optional<std::string> mapped = Map(path);
    if (!mapped)
        return FALSE;
    // Makes the last component only; its parent must exist. The security attributes are ignored
    // and the mode is lessened by the umask.
    if (mkdir(mapped->c_str(), 0777) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD GetLongPathNameW(const char16_t* shortPath, char16_t* longPath, DWORD bufferLength)
{
    if (GetFileAttributesW(shortPath) == INVALID_FILE_ATTRIBUTES)
        return 0;
    const std::u16string_view text = View(shortPath);
    // For a path of 4 characters, a buffer of 4 gets the answer 5 and is not written; a buffer of
    // 5 is filled and the answer is 4. A result below bufferLength therefore means success.
    if (longPath == nullptr || text.size() + 1 > bufferLength)
        return static_cast<DWORD>(text.size() + 1);
    std::copy(text.begin(), text.end(), longPath);
    longPath[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* found)
{
    const std::u16string_view text = View(pattern);
    const size_t split = text.find_last_of(u"\\/");
    // The separator stays with the folder, so that "D:\*" searches "D:\" and "\*" the root.
    // Without a separator the current folder is searched.
    const std::u16string folder(split == std::u16string_view::npos ? u"." : text.substr(0, split + 1));
    const std::u16string_view namePattern = split == std::u16string_view::npos ? text : text.substr(split + 1);
    const std::optional<std::string> mapped = Map(folder.c_str());
    if (!mapped || found == nullptr || namePattern.empty()) {
        if (mapped)
            SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    DIR* dir = opendir(mapped->c_str());
    if (dir == nullptr) {
        // A missing folder is a path error here, whereas ErrorFromErrno would call ENOENT a
        // missing file, the answer kept for a pattern without matches.
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    auto search = std::make_shared<FileSearch>();
    while (const dirent* entry = readdir(dir)) {
        const std::u16string name = Platform::NameToUtf16(entry->d_name);
        if (name.size() >= MAX_PATH || !Matches(namePattern, name))
            continue;
        struct stat status;
        std::string full = *mapped;
        if (!full.empty() && full.back() != '/')
            full += '/';
        // The raw bytes of the entry are used, not the converted name, so stat asks for exactly
        // what readdir found.
        full += entry->d_name;
        // These values stand when stat fails, as for a dangling link: the entry is still listed,
        // with size 0.
        FoundEntry item{name, FILE_ATTRIBUTE_ARCHIVE, 0};
        if (stat(full.c_str(), &status) == 0) {
            item.attributes = AttributesOf(status);
            item.size = S_ISDIR(status.st_mode) ? 0 : static_cast<uint64_t>(status.st_size);
        }
        search->entries.push_back(std::move(item));
    }
    closedir(dir);
    if (search->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::sort(search->entries.begin(), search->entries.end(),
              [](const FoundEntry& a, const FoundEntry& b) { return a.name < b.name; });
    Fill(search->entries[0], found);
    search->next = 1;
    return OpenHandle(search);
}

BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* found)
{
    const std::shared_ptr<FileSearch> search = ReferenceHandleAs<FileSearch>(handle);
    if (!search || found == nullptr)
        return FALSE;
    // The index does not move at the end, so further calls fail in the same way.
    if (search->next >= search->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    Fill(search->entries[search->next++], found);
    return TRUE;
}

BOOL FindClose(HANDLE handle)
{
    // CloseHandle is reached only when the lookup yields a FileSearch.
    if (!ReferenceHandleAs<FileSearch>(handle))
        return FALSE;
    return CloseHandle(handle);
}

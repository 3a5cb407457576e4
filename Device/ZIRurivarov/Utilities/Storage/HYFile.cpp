/*
 * Opens, reads, writes and measures files through a reference-counted descriptor, and offers path
 * and folder helpers that need no open file. Open stores the path, the mode and the descriptor;
 * the transfer methods then work on that descriptor, and Close uses the stored mode and path to
 * decide whether the file is also deleted. Failed reads, writes, truncations and length queries
 * throw a runtime error naming the call, while a failed open or folder operation comes back as a
 * result code.
 */
#include "Device/ZIRurivarov/Utilities/Storage/HYFile.h"

#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"
#include "Platform/Win32/Files/FileCalls.h"

namespace HY {
namespace {

// The view borrows the string's buffer, so it must not outlive the string or a change to it.
std::u16string_view View(const WideString& text)
{
    return std::u16string_view(text.GetBuffer(), text.GetLength());
}

// The copy supplies the terminator that c_str() needs; a view cut from the middle of a path has
// none.
WideString Wide(std::u16string_view text)
{
    return WideString(std::u16string(text).c_str());
}

} // namespace

// The descriptor in a counted holder. Dropping the holder does not close the descriptor:
// Close does that, and only for the last holder.
class File::Descriptor : public virtual LRefCountedObject {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    const int fd;
};

File::File() = default;

// A failed open does not throw here: it leaves the object without a descriptor. Only an empty path
// throws.
File::File(const WideString& folderOrPath, const WideString& name, uint32_t mode) : mode_(mode)
{
    Open(folderOrPath, name, mode);
}

File::~File()
{
    Close();
}

HRESULT File::Open(const WideString& folderOrPath, const WideString& name, uint32_t mode)
{
    // An object that is already open keeps its path, mode and descriptor.
    if (descriptor_)
        return S_FALSE;
    if (!name.IsEmpty()) {
        name_ = name;
        path_ = folderOrPath + WideString(u"\\") + name;
    } else {
        if (folderOrPath.IsEmpty())
            ThrowError<std::runtime_error>({"invalid pathname"});
        path_ = folderOrPath;
    }
    mode_ = mode;

    int flags = _O_BINARY | ((mode & ModeWrite) ? _O_RDWR : _O_RDONLY);
    // ModeExclusive counts only together with ModeCreate; the open then fails if the file already
    // exists.
    if (mode & ModeCreate) {
        flags |= _O_CREAT;
        if (mode & ModeExclusive)
            flags |= _O_EXCL;
    }
    int fd = -1;
    if (_wsopen_s(&fd, path_.GetBuffer(), flags, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0 || fd < 0)
        return E_FAIL;
    descriptor_ = RCPtr<Descriptor>(new Descriptor(fd));
    return S_OK;
}

HRESULT File::Close()
{
    // With other holders left, nothing is closed or deleted and this object keeps its reference. A
    // second call after a real close finds no descriptor and does nothing.
    if (descriptor_ && descriptor_->GetRefCount() == 1) {
        close(descriptor_->fd);
        if (mode_ & ModeDeleteOnClose)
            _wunlink(path_.GetBuffer());
        descriptor_ = nullptr;
    }
    return S_OK;
}

int32_t File::Read(void* buffer, uint32_t count, int64_t offset)
{
    // Without an open file the descriptor is -1, so the system call fails and the method throws.
    const int fd = descriptor_ ? descriptor_->fd : -1;
    // An offset of -1 means the current position; other offsets move the shared file position
    // first, and it stays moved afterwards.
    if (offset != -1 && lseek(fd, offset, SEEK_SET) != offset)
        ThrowError<std::runtime_error>({"lseek"});
    const ssize_t read = ::read(fd, buffer, count);
    if (read == -1)
        ThrowError<std::runtime_error>({"read"});
    // May be less than count, and is 0 at the end of the file.
    return static_cast<int32_t>(read);
}

int32_t File::Write(const void* bytes, uint32_t count, int64_t offset)
{
    // Tested before the seek, so a refused write leaves the file position alone.
    if ((mode_ & ModeWrite) == 0)
        ThrowError<std::runtime_error>({"file is read only"});
    const int fd = descriptor_ ? descriptor_->fd : -1;
    if (offset != -1 && lseek(fd, offset, SEEK_SET) != offset)
        ThrowError<std::runtime_error>({"lseek"});
    const ssize_t written = ::write(fd, bytes, count);
    if (written == -1)
        ThrowError<std::runtime_error>({"write"});
    return static_cast<int32_t>(written);
}

int64_t File::Seek(int64_t offset, int32_t origin)
{
    // Origin 0 is the start, 1 the current position and 2 the end; other values return -1 without
    // moving anything.
    const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    if (origin < 0 || origin > 2)
        return -1;
    return lseek(descriptor_ ? descriptor_->fd : -1, offset, whence);
}

HRESULT File::Trunc(uint32_t size)
{
    if ((mode_ & ModeWrite) == 0)
        ThrowError<std::runtime_error>({"file is read only"});
    // A size above the current length extends the file with zeros; the file position does not
    // move.
    if (ftruncate(descriptor_ ? descriptor_->fd : -1, size) == -1)
        ThrowError<std::runtime_error>({"ftruncate"});
    return S_OK;
}

uint32_t File::GetLength()
{
    if (!descriptor_)
        return 0;
    struct stat status;
    // A size beyond the 32-bit answer is a failure of the length query, not a wrapped number.
    if (fstat(descriptor_->fd, &status) == -1 || status.st_size > INT32_MAX)
        ThrowError<std::runtime_error>({"fstat"});
    return static_cast<uint32_t>(status.st_size);
}

HRESULT File::CreateDirectories(const WideString& path)
{
    const DWORD attributes = GetFileAttributesW(path.GetBuffer());
    // S_FALSE tells the caller that the folder was already there; a file of that name is a
    // failure.
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? S_FALSE : E_FAIL;
    const std::u16string_view text = View(path);
    // Creates the parents from the top down: "a\b\c" makes "a", then "a\b", and the last level
    // follows after the loop. Starting at 1 avoids an empty name for a leading separator.
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == u'\\' || text[i] == u'/')
            CreateDirectoryW(std::u16string(text.substr(0, i)).c_str(), nullptr);
    }
    CreateDirectoryW(path.GetBuffer(), nullptr);
    // The results of the single creations are ignored, since a parent often exists already; only
    // whether the full path exists at the end decides.
    return _waccess(path.GetBuffer(), 0) == 0 ? S_OK : E_FAIL;
}

bool File::IsFile(const WideString& path)
{
    // Only a regular file: reading a FIFO or a device named like one could block for ever.
    const DWORD attributes = GetFileAttributesW(path.GetBuffer());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool File::IsDirectory(const WideString& path)
{
    std::u16string_view text = View(path);
    // "C:\" keeps its backslash, because "C:" alone means the current folder of that drive;
    // "C:\skins\" is looked up as "C:\skins".
    const bool driveRoot = text.size() == 3 && text[1] == u':';
    if (!driveRoot && !text.empty() && text.back() == u'\\')
        text.remove_suffix(1);
    const DWORD attributes = GetFileAttributesW(std::u16string(text).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Returns the number of files found and fills the array with their full paths. The array is
// emptied even when the folder does not exist.
HRESULT File::ListDirectory(const WideString& folder, const WideString& pattern, StringArray& files)
{
    files.Clear();
    if (!IsDirectory(folder))
        return E_NOTIMPL;
    const WideString separator(u"\\");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + separator + pattern).GetBuffer(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    do {
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0)
            files.Add(folder + separator + WideString(found.cFileName));
    } while (FindNextFileW(search, &found));
    // Read before FindClose, which could replace the error that ended the loop. On E_FAIL the
    // files found so far stay in the array.
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != static_cast<DWORD>(ERROR_NO_MORE_FILES))
        return E_FAIL;
    return static_cast<HRESULT>(files.GetCount());
}

WideString File::GetLongPathName(const WideString& path)
{
    char16_t buffer[MAX_PATH] = {};
    const DWORD length = GetLongPathNameW(path.GetBuffer(), buffer, MAX_PATH);
    // A path that is missing or longer than the buffer has no long form: it stays as given.
    if (length == 0 || length >= MAX_PATH)
        return path;
    return WideString(buffer);
}

// Replaces one character by one, so "a:b?.txt" becomes "a_b_.txt". Separators are replaced too:
// pass a bare name, not a path.
WideString File::MakeValidFileName(const WideString& text)
{
    static constexpr std::u16string_view kInvalid = u"\\/:*?\"<>|&;,^()";
    std::u16string result(View(text));
    for (char16_t& c : result) {
        if (kInvalid.find(c) != std::u16string_view::npos)
            c = u'_';
    }
    return Wide(result);
}

bool File::EndsWithSeparator(const WideString& path)
{
    const std::u16string_view text = View(path);
    return !text.empty() && text.back() == u'\\';
}

WideString File::GetPathWithoutExtension(const WideString& path)
{
    const std::u16string_view text = View(path);
    const size_t dot = text.rfind(u'.');
    // A dot in first place is no extension, so ".cfg" stays whole; "a.tar.gz" loses only ".gz".
    if (dot == std::u16string_view::npos || dot == 0)
        return path;
    return Wide(text.substr(0, dot));
}

WideString File::GetDirectoryPart(const WideString& path)
{
    const std::u16string_view text = View(path);
    const size_t separator = text.rfind(u'\\');
    // Without a backslash the input comes back unchanged, not empty.
    if (separator == std::u16string_view::npos)
        return path;
    return Wide(text.substr(0, separator));
}

WideString File::GetFileNamePart(const WideString& path)
{
    const std::u16string_view text = View(path);
    const size_t separator = text.find_last_of(u"\\/");
    // A path ending in a separator has no name part and is returned whole.
    if (separator == std::u16string_view::npos || separator + 1 == text.size())
        return path;
    return Wide(text.substr(separator + 1));
}

} // namespace HY

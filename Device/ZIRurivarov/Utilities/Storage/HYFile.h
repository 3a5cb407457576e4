// The framework's file: a binary file on a run-time descriptor with positioned reads and
// writes, truncation and length, whose failures are thrown as framework exceptions; and the
// framework's path operations. Paths are Windows paths (see Platform/Win32/Files/PathMapping.h).
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"
#include "Platform/Base/BaseTypes.h"

namespace HY {

class File {
public:
    static constexpr uint32_t ModeRead = 0x10000;
    static constexpr uint32_t ModeWrite = 0x20000;     // read and write
    static constexpr uint32_t ModeExclusive = 0x40000; // with ModeCreate: fail when the file exists
    static constexpr uint32_t ModeCreate = 0x80000;
    static constexpr uint32_t ModeDeleteOnClose = 0x100000;

    File();
    // Opens at once; whether that worked shows in what follows (GetLength is 0 when closed).
    File(const WideString& folderOrPath, const WideString& name, uint32_t mode);
    virtual ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // 0 when opened, 1 when already open (nothing changes), E_FAIL when the file cannot be
    // opened. The path is folder + "\" + name, or the first argument alone when the name is
    // empty (an empty path then throws). The file is never truncated here.
    virtual HRESULT Open(const WideString& folderOrPath, const WideString& name, uint32_t mode);
    virtual HRESULT Close();
    // Offset -1 continues at the current position. Answers the bytes transferred (0 at the end
    // of the file); failures throw.
    virtual int32_t Read(void* buffer, uint32_t count, int64_t offset);
    virtual int32_t Write(const void* bytes, uint32_t count, int64_t offset);
    // Origin 0 start, 1 current, 2 end; the new position, or -1 on failure (never throws).
    virtual int64_t Seek(int64_t offset, int32_t origin);

    HRESULT Trunc(uint32_t size);
    // 0 when closed.
    uint32_t GetLength();

    bool IsOpen() const { return static_cast<bool>(descriptor_); }
    const WideString& GetName() const { return name_; }
    const WideString& GetPath() const { return path_; }
    uint32_t GetMode() const { return mode_; }

    // 1 when the path is a folder already, E_FAIL when it is a file; else creates every level
    // and answers 0 when the path then exists.
    static HRESULT CreateDirectories(const WideString& path);
    // A regular file (a FIFO, socket or device is none: reading one may block).
    static bool IsFile(const WideString& path);
    static bool IsDirectory(const WideString& path);
    // The regular files of folder matching pattern, as folder + "\" + name; answers
    // their count, E_NOTIMPL when folder is no folder, E_FAIL when the search broke off.
    static HRESULT ListDirectory(const WideString& folder, const WideString& pattern, StringArray& files);
    static WideString GetLongPathName(const WideString& path);
    static WideString MakeValidFileName(const WideString& text);
    static bool EndsWithSeparator(const WideString& path);
    static WideString GetPathWithoutExtension(const WideString& path);
    static WideString GetDirectoryPart(const WideString& path);
    static WideString GetFileNamePart(const WideString& path);

private:
    class Descriptor;

    RCPtr<Descriptor> descriptor_;
    WideString name_;
    WideString path_;
    uint32_t mode_ = ModeRead;
};

} // namespace HY

// The path-taking file calls of the C run-time and of Win32, over the path mapping
// (PathMapping.h). Descriptors are ordinary Linux descriptors, so reading, writing, seeking,
// truncating and closing use the POSIX calls directly.
#pragma once

#include "Platform/Win32/Handles/Handle.h"

#include <cstdint>

using errno_t = int;

// Open flags and sharing modes of _wsopen_s (the run-time's own values).
constexpr int _O_RDONLY = 0x0000;
constexpr int _O_WRONLY = 0x0001;
constexpr int _O_RDWR = 0x0002;
constexpr int _O_APPEND = 0x0008;
constexpr int _O_CREAT = 0x0100;
constexpr int _O_TRUNC = 0x0200;
constexpr int _O_EXCL = 0x0400;
constexpr int _O_TEXT = 0x4000;
constexpr int _O_BINARY = 0x8000;
constexpr int _SH_DENYRW = 0x10;
constexpr int _SH_DENYWR = 0x20;
constexpr int _SH_DENYRD = 0x30;
constexpr int _SH_DENYNO = 0x40;
constexpr int _S_IWRITE = 0x0080;
constexpr int _S_IREAD = 0x0100;

constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
// Neither a regular file nor a folder: a FIFO, socket or device, which a read may block on.
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x40;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
constexpr DWORD MAX_PATH = 260;

struct SECURITY_ATTRIBUTES;

// Files are never locked against other openers: every sharing mode behaves as _SH_DENYNO.
// Binary and text mode are the same here. The permission of a created file is read-write for
// its owner (_S_IREAD | _S_IWRITE) or read-only (_S_IREAD), less the process's umask.
errno_t _wsopen_s(int* descriptor, const char16_t* path, int openFlags, int sharing, int permission);
int _wunlink(const char16_t* path);
// Mode 0: exists; 2: writable; 4: readable; 6: both. 0 when allowed, else -1 with errno.
int _waccess(const char16_t* path, int mode);

DWORD GetFileAttributesW(const char16_t* path);
BOOL CreateDirectoryW(const char16_t* path, SECURITY_ATTRIBUTES* attributes);
// The path's long form: here the path as given when it exists (there are no short names).
// The length without terminator, the size needed (with terminator) when the buffer is too
// small, or 0 with the last error set.
DWORD GetLongPathNameW(const char16_t* shortPath, char16_t* longPath, DWORD bufferLength);

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    char16_t cFileName[MAX_PATH];
};

// Patterns use "*" and "?" and match without regard to ASCII case ("*.*" matches every name).
// The folder is read when the search starts; entries are returned in byte order of their
// names, "." and ".." included. Names that do not fit cFileName are skipped.
HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* found);
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* found);
BOOL FindClose(HANDLE search);

namespace Platform::Win32 {

// The Win32 error for an errno value.
DWORD ErrorFromErrno(int error);

} // namespace Platform::Win32

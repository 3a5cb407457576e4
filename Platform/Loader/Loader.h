// Loading libraries at run time by the names the Windows code uses. A library
// named "Name.dll" is the shared object "libName.so" in the same folder; a path
// may use "\" separators, and a bare name is looked for beside the program. A narrow path is the
// file's bytes with "\" as a separator; a wide one is a name as Platform::NameToBytes reads it.
// GetModuleFileName gives the program's path with "\" separators, so code that
// cuts a path after its last "\" works unchanged.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Base/BaseTypes.h"

struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
// The address of an exported function, to be cast to its real type (a
// pointer to a function without arguments is the type from which a cast to
// any other function type is sound).
using FARPROC = void (*)();

HMODULE LoadLibraryA(const char* fileName);
HMODULE LoadLibraryW(const char16_t* fileName);
// Null when the module does not export the name.
FARPROC GetProcAddress(HMODULE module, const char* name);
// Every successful LoadLibrary is paired with one FreeLibrary.
BOOL FreeLibrary(HMODULE module);
// The program's own path for a null module, else the loaded library's. Copies
// at most size - 1 characters and a terminator; returns the characters copied
// (size when the path was cut, as Windows does), 0 on failure. The narrow form gives 0 for a
// path whose name holds a "\", which it could not tell from a separator (the wide form carries it).
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);
DWORD GetModuleFileNameW(HMODULE module, char16_t* buffer, DWORD size);

namespace Platform {

// The file-system path a Windows library name stands for (see above).
std::string SharedObjectPath(const std::string& windowsPath);
// Why this thread's last LoadLibrary failed, as the dynamic loader says it (the file and
// "No such file or directory", "invalid ELF header", a missing symbol...); empty after a
// success.
std::string LastLoadError();

} // namespace Platform

// Resources embedded in the program. The build compiles files into the program as a table
// (type, name) -> bytes (zq_embed_resources in this folder's CMakeLists.txt); FindResourceW and
// LoadResource look them up as Windows does in a module's resource section. Type and name
// compare without regard to ASCII case. There is one table per program: every module handle,
// null included, names the program itself.
#pragma once

#include "Platform/Win32/Handles/Handle.h"

#include <cstddef>
#include <string_view>

// The module handle is the loader's (Platform/Loader), so that both layers can be used together.
struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
using HINSTANCE = HINSTANCE__*;
struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;

// Null with ERROR_RESOURCE_TYPE_NOT_FOUND / ERROR_RESOURCE_NAME_NOT_FOUND when absent.
HRSRC FindResourceW(HMODULE module, const char16_t* name, const char16_t* type);
DWORD SizeofResource(HMODULE module, HRSRC resource);
// The resource's bytes stay where the program holds them: loading and locking copy nothing.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
void* LockResource(HGLOBAL loaded);

namespace Platform::Resources {

// One embedded resource; generated sources define one per file, at namespace scope.
class Registration {
public:
    Registration(std::u16string_view type, std::u16string_view name, const unsigned char* bytes, size_t size);
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
};

// Hides an embedded resource from FindResourceW (withheld) or shows it again, as if the program
// had been built without it: how a program's tests run it without its first choice of data.
void SetWithheld(std::u16string_view type, std::u16string_view name, bool withheld);

} // namespace Platform::Resources

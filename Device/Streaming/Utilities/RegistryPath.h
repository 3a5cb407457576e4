// The driver's registry path, copied once at driver entry and read by the
// device factory when it creates a device.
#pragma once

#include "Platform/Base/BaseTypes.h"

constexpr size_t RegistryPathCapacity = 256; // wide characters, terminator included

// Clears the copy, then copies path when it is at most 255 bytes long.
// Returns 0, or 8 (and leaves the copy empty) for a null or longer path.
NTSTATUS CopyRegistryPath(PCUNICODE_STRING path);
// The zero-terminated copy.
const WCHAR* GetRegistryPath();

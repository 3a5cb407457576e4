// Global memory blocks as the clipboard and the image streams pass them around. A block is
// reached through its handle; locking gives its address and counts locks, and a block is never
// moved here, so the address stays valid until the block is freed.
#pragma once

#include "Platform/Win32/Handles/Handle.h"

#include <cstddef>

using HGLOBAL = void*;

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;

// Null with ERROR_NOT_ENOUGH_MEMORY when the block cannot be had. A block of size 0 is valid.
HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
void* GlobalLock(HGLOBAL block);
// FALSE once the block is no longer locked (the last lock was released), as Windows answers.
BOOL GlobalUnlock(HGLOBAL block);
size_t GlobalSize(HGLOBAL block);
// Null when freed, else the handle.
HGLOBAL GlobalFree(HGLOBAL block);

namespace Platform::Win32 {

// Test hook: the next `count` GlobalAlloc calls fail as if memory were exhausted.
void FailGlobalAllocForTesting(int count);
size_t LiveGlobalBlockCount();

} // namespace Platform::Win32

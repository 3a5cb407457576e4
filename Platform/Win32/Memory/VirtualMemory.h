// Page memory of a program (VirtualAlloc and VirtualFree) that the driver can
// map: a block is the program's user memory for the driver's probes, and each
// block is a sealed memfd mapping, so that the driver service can map the very
// same pages into its own process. A buffer the driver maps (ASIO buffer
// halves, MIDI reads and writes) is allocated here by the program.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Base/BaseTypes.h"

constexpr DWORD MEM_COMMIT = 0x00001000;
constexpr DWORD MEM_RESERVE = 0x00002000;
constexpr DWORD MEM_RELEASE = 0x00008000;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr LONG ERROR_INVALID_ADDRESS = 487;

// Committed, zeroed, read-write pages; null with ERROR_NOT_ENOUGH_MEMORY,
// ERROR_TOO_MANY_OPEN_FILES (the block's memfd could not be had: the process or
// the system is out of descriptors) or ERROR_INVALID_PARAMETER (an address
// asked for, another protection or type).
PVOID VirtualAlloc(PVOID address, size_t size, DWORD allocationType, DWORD protect);
// Only MEM_RELEASE of a whole block (size 0) is supported.
BOOL VirtualFree(PVOID address, size_t size, DWORD freeType);

namespace Platform::Win32 {

// The block holding the whole range [address, address + length): a new
// descriptor of its memfd (the caller closes it), the block's start, length
// and an identity never given to another block of this process.
struct SharedBlock {
    int Fd = -1;
    uint64_t Id = 0;
    uint64_t Base = 0;
    uint64_t Length = 0;
};
// STATUS_ACCESS_VIOLATION when no block holds the whole range.
NTSTATUS ShareUserMemory(const void* address, size_t length, SharedBlock& block);

} // namespace Platform::Win32

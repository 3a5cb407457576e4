// Whether a process runs as a 32-bit Windows program on a 64-bit system. Programs that were built
// as 32-bit Windows programs (the ASIO driver, the control panel) say so by choosing the 32-bit
// registry view (Platform/Registry SetRegistryDefaultView); this answers from that choice.
#pragma once

#include "Platform/Base/BaseTypes.h"

// The pseudo handle of the calling process.
HANDLE GetCurrentProcess();
// TRUE with *wow64 set for the calling process; FALSE (and *wow64 untouched) for another process
// or no output.
BOOL IsWow64Process(HANDLE process, BOOL* wow64);

// The operating-system version the kernel layer presents to drivers.
#pragma once

#include "Platform/Base/BaseTypes.h"

// NTDDI form: 0xMMmmSSss (major, minor, service pack, sub-version).
constexpr ULONG NTDDI_WIN8 = 0x06020000;
constexpr ULONG NTDDI_WIN10 = 0x0A000000;
constexpr ULONG PresentedNtddiVersion = NTDDI_WIN10;

// True for every version up to the presented one.
BOOLEAN RtlIsNtDdiVersionAvailable(ULONG version);

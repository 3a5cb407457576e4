/*
 * Compares encoded versions as plain numbers, major in the top byte: 0x06020000 passes against
 * 0x0A000000.
 */
#include "Platform/Kernel/Version.h"

BOOLEAN RtlIsNtDdiVersionAvailable(ULONG version)
{
    return version <= PresentedNtddiVersion ? TRUE : FALSE;
}

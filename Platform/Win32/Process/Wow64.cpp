/*
 * Answers both calls without asking the system: a constant stands for the process, and the chosen
 * registry view decides the rest.
 */
#include "Platform/Win32/Process/Wow64.h"

#include "Platform/Registry/RegistryStore.h"

HANDLE GetCurrentProcess()
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}

BOOL IsWow64Process(HANDLE process, BOOL* wow64)
{
    if (process != GetCurrentProcess() || wow64 == nullptr)
        return FALSE;
    *wow64 = Platform::RegistryDefaultView() == Platform::RegistryView::Wow32 ? TRUE : FALSE;
    return TRUE;
}

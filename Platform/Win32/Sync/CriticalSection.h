// Critical sections: re-entrant locks owned by one thread at a time, as the
// Windows calls of the same names provide them.
#pragma once

#include <mutex>

struct CRITICAL_SECTION {
    std::recursive_mutex* mutex = nullptr;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
// Frees what InitializeCriticalSection made; the section must not be held.
void DeleteCriticalSection(LPCRITICAL_SECTION section);

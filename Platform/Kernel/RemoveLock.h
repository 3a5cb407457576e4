// Remove locks: a count of outstanding uses of a device, so that removal can
// refuse new uses (STATUS_DELETE_PENDING) and wait until the last one ends.
#pragma once

#include "Platform/Kernel/Event.h"

struct IO_REMOVE_LOCK {
    BOOLEAN Removed;
    BOOLEAN Reserved[3];
    LONG IoCount; // 1 for the lock itself plus one per holder
    KEVENT RemoveEvent;
};
using PIO_REMOVE_LOCK = IO_REMOVE_LOCK*;
static_assert(sizeof(IO_REMOVE_LOCK) == 32);

// The tag, limits and size arguments serve the kernel's debugging forms and
// are accepted without effect.
void IoInitializeRemoveLockEx(PIO_REMOVE_LOCK lock, ULONG allocateTag, ULONG maxLockedMinutes, ULONG highWatermark,
                              ULONG removeLockSize);
inline void IoInitializeRemoveLock(PIO_REMOVE_LOCK lock, ULONG allocateTag, ULONG maxLockedMinutes, ULONG highWatermark)
{
    IoInitializeRemoveLockEx(lock, allocateTag, maxLockedMinutes, highWatermark, sizeof(IO_REMOVE_LOCK));
}

// STATUS_SUCCESS, or STATUS_DELETE_PENDING (nothing held) once removal began.
NTSTATUS IoAcquireRemoveLockEx(PIO_REMOVE_LOCK removeLock, PVOID tag, PCSTR file, ULONG line, ULONG removeLockSize);
inline NTSTATUS IoAcquireRemoveLock(PIO_REMOVE_LOCK removeLock, PVOID tag)
{
    return IoAcquireRemoveLockEx(removeLock, tag, __builtin_FILE(), __builtin_LINE(), sizeof(IO_REMOVE_LOCK));
}

void IoReleaseRemoveLockEx(PIO_REMOVE_LOCK removeLock, PVOID tag, ULONG removeLockSize);
inline void IoReleaseRemoveLock(PIO_REMOVE_LOCK removeLock, PVOID tag)
{
    IoReleaseRemoveLockEx(removeLock, tag, sizeof(IO_REMOVE_LOCK));
}

// Called with one acquisition held: marks the lock removed, releases that
// acquisition and blocks (below DISPATCH_LEVEL) until every other holder
// has released.
void IoReleaseRemoveLockAndWaitEx(PIO_REMOVE_LOCK removeLock, PVOID tag, ULONG removeLockSize);
inline void IoReleaseRemoveLockAndWait(PIO_REMOVE_LOCK removeLock, PVOID tag)
{
    IoReleaseRemoveLockAndWaitEx(removeLock, tag, sizeof(IO_REMOVE_LOCK));
}

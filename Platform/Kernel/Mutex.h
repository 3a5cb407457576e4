// Kernel mutexes. A KMUTEX is owned by a thread and re-entrant for it: each
// wait that acquires it needs a KeReleaseMutex. A FAST_MUTEX is not
// re-entrant and raises its holder to APC_LEVEL.
#pragma once

#include "Platform/Kernel/Event.h"

struct KMUTEX {
    DISPATCHER_HEADER Header; // SignalState: 1 free, 1 - n when held n times
    PKTHREAD OwnerThread;
    BOOLEAN Abandoned;
    UCHAR ApcDisable;
};
using PKMUTEX = KMUTEX*;
using PRKMUTEX = KMUTEX*;

// Acquired with KeWaitForSingleObject / KeWaitForMultipleObjects.
void KeInitializeMutex(PRKMUTEX mutex, ULONG level);
// Returns the previous signal state. Releasing a mutex the calling thread
// does not own stops the process.
LONG KeReleaseMutex(PRKMUTEX mutex, BOOLEAN wait);
LONG KeReadStateMutex(PRKMUTEX mutex);

struct FAST_MUTEX {
    LONG Count; // 1 free, 0 held, below 0 held with waiters
    PKTHREAD Owner;
    ULONG Contention;
    KEVENT Event;
    ULONG OldIrql;
};
using PFAST_MUTEX = FAST_MUTEX*;

void ExInitializeFastMutex(PFAST_MUTEX fastMutex);
void ExAcquireFastMutex(PFAST_MUTEX fastMutex);
void ExReleaseFastMutex(PFAST_MUTEX fastMutex);
BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX fastMutex);

// Holds a kernel mutex for a scope, at passive level. The mutex is
// re-entrant, so an operation that calls another under the same mutex is safe.
#pragma once

#include "Platform/Kernel/Dispatcher.h"
#include "Platform/Kernel/Mutex.h"

class MutexGuard {
public:
    explicit MutexGuard(KMUTEX& mutex) : mutex_(mutex)
    {
        KeWaitForSingleObject(&mutex_, Executive, KernelMode, FALSE, nullptr);
    }
    ~MutexGuard() { KeReleaseMutex(&mutex_, FALSE); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    KMUTEX& mutex_;
};

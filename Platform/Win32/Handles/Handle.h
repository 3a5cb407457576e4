// User-mode handles: every kind of object (thread, file search ...) derives from Win32Object
// and is reached through a HANDLE from one process-wide table, so that a stale or foreign
// handle is refused with ERROR_INVALID_HANDLE instead of being followed. The thread's last
// error lives here too.
#pragma once

#include "Platform/Base/BaseTypes.h"
#include "Platform/Base/Win32Errors.h"

#include <atomic>
#include <memory>

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

DWORD GetLastError();
void SetLastError(DWORD error);
// Drops the handle's reference to its object; the object lives on while others hold it.
BOOL CloseHandle(HANDLE handle);

namespace Platform::Win32 {

class Win32Object {
public:
    virtual ~Win32Object() = default;
};

// Objects other than events that a program can wait on (threads, processes)
// implement this beside Win32Object; WaitForSingleObject finds it on the handle.
// Answers WAIT_OBJECT_0 (0) once signalled or WAIT_TIMEOUT (258) after the
// timeout, which follows the installed clock.
class Win32Waitable {
public:
    virtual DWORD WaitFor(DWORD milliseconds) = 0;

protected:
    ~Win32Waitable() = default;
};

// A new handle holding a reference to the object.
HANDLE OpenHandle(std::shared_ptr<Win32Object> object);
// The object behind a handle when it is open and of type T; otherwise null, with the last
// error set to ERROR_INVALID_HANDLE.
std::shared_ptr<Win32Object> ReferenceHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> ReferenceHandleAs(HANDLE handle)
{
    std::shared_ptr<T> object = std::dynamic_pointer_cast<T>(ReferenceHandle(handle));
    if (!object)
        SetLastError(ERROR_INVALID_HANDLE);
    return object;
}
size_t OpenHandleCount();

// For the test hooks that make the next calls fail: takes one failure from `remaining` and
// answers whether this call is to fail.
bool TakeInjectedFailure(std::atomic<int>& remaining);

} // namespace Platform::Win32

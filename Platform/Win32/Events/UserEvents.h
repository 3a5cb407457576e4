// User-mode events. Each event is a kernel event behind a handle of the
// process-wide table, so a driver reaches the very object a program waits on:
// ObReferenceObjectByHandle answers it (type and access checked) and keeps it
// alive until ObDereferenceObject, even after the program closed its handle.
#pragma once

#include "Platform/Kernel/UserRequests.h"
#include "Platform/Win32/Handles/Handle.h"

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// The name and security attributes are not supported: a named event is refused. In a program of
// the driver service, an event whose descriptors cannot be had is not made (null, with
// ERROR_TOO_MANY_OPEN_FILES or ERROR_NOT_ENOUGH_MEMORY).
HANDLE CreateEventA(PVOID securityAttributes, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Waits on an event, or on a thread until it ends. Timed waits follow the
// installed clock (virtual time in tests).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Waits on up to MAXIMUM_WAIT_OBJECTS events: for any of them (the lowest
// signalled index, WAIT_OBJECT_0 + index, taking that one event) or for all.
// WAIT_FAILED when a handle is not an event or the count is out of range
// (MAXIMUM_WAIT_OBJECTS, the kernel's bound, is the most).
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

namespace Platform::Win32 {

// A new handle to the same event with only `access` (EVENT_* rights).
HANDLE DuplicateEventHandle(HANDLE event, ACCESS_MASK access);

// For the driver service: a new descriptor (the caller closes it) through which
// another process sets and resets the event (SharedEvent::SetShared).
// STATUS_OBJECT_TYPE_MISMATCH for a handle that is no event of this program's
// service transport, STATUS_ACCESS_DENIED without `access`.
NTSTATUS ShareEventHandle(HANDLE event, ACCESS_MASK access, int* fd);

// The event behind a handle, held so that it can be set later from any thread (an overlapped
// request's completion) even once the program has closed the handle; null, with the last
// error set, for a handle that is no event this program may set.
std::shared_ptr<Win32Object> HoldEventToSet(HANDLE event);
void SetHeldEvent(const std::shared_ptr<Win32Object>& event);

} // namespace Platform::Win32

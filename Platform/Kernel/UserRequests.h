// What the kernel knows of the user-mode caller of a request: whether it is a
// 32-bit program (its addresses and handles are 32 bits wide), the file object
// the request came through, its user memory (MDLs over the caller's pages,
// probed before anything is written) and the objects its handles name
// (ObReferenceObjectByHandle). The user-mode handle layer states the caller
// around each request it dispatches; a request made from kernel mode has none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Kernel/Event.h"

struct IRP;
using PIRP = IRP*;

using PFILE_OBJECT = PVOID;

namespace Platform::Kernel {

// The caller of the requests this thread dispatches while the scope lives.
class UserCallerScope {
public:
    UserCallerScope(bool is32bit, PFILE_OBJECT fileObject);
    ~UserCallerScope();
    UserCallerScope(const UserCallerScope&) = delete;
    UserCallerScope& operator=(const UserCallerScope&) = delete;

private:
    bool previous32_;
    PFILE_OBJECT previousFile_;
    bool previousActive_;
};

// The file object of the current user request; null for kernel requests.
PFILE_OBJECT CurrentRequestFileObject();

// User memory: the ranges a caller may let the kernel write. A range is the
// caller's writable memory only while it is registered; everything else
// (another program's memory, freed memory, read-only data) fails the probe.
void RegisterUserMemory(const void* base, size_t length);
void UnregisterUserMemory(const void* base);
bool IsUserWritable(const void* base, size_t length);

} // namespace Platform::Kernel

namespace Platform::Kernel {

// How the kernel reaches user memory that does not live in its own process
// (a program of the driver service): the address where the whole range of the
// current caller's memory is mapped here, or null when the range is not the
// caller's writable memory. Without a resolver user memory is this process's.
// Each range mapped stays mapped until its lock is let go: Map gives a lock
// that MmUnlockPages hands back to Unlock, from any thread and at any IRQL up
// to DISPATCH_LEVEL. A Map that finds no memory throws std::bad_alloc having
// left nothing mapped or locked: the probe fails with STATUS_INSUFFICIENT_RESOURCES.
class UserMemoryResolver {
public:
    virtual PVOID Map(const void* userAddress, size_t length, PVOID* lock) = 0;
    virtual void Unlock(PVOID lock) = 0;

protected:
    ~UserMemoryResolver() = default;
};
void SetUserMemoryResolver(UserMemoryResolver* resolver);

} // namespace Platform::Kernel

// TRUE when the request's caller is a 32-bit program.
BOOLEAN IoIs32bitProcess(PIRP irp);

// --- memory descriptor lists over user memory ---------------------------------------------------

struct MDL {
    PVOID StartVa;
    ULONG ByteCount;
    BOOLEAN Locked;
    PVOID MappedSystemVa; // where the kernel reaches the locked pages
    PVOID ResolverLock;   // the user memory resolver's lock on them, if it mapped them
};
using PMDL = MDL*;

enum LOCK_OPERATION : int32_t { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 };
enum MEMORY_CACHING_TYPE : int32_t { MmNonCached = 0, MmCached = 1 };
enum MM_PAGE_PRIORITY : int32_t { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };

// An MDL describing `length` bytes at `virtualAddress` (pool tag "Mdl "); null when out of memory.
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota, PIRP irp);
void IoFreeMdl(PMDL mdl);
// Locks the pages. From user mode the whole described range must be the
// caller's writable memory: otherwise STATUS_ACCESS_VIOLATION and nothing is
// locked (the kernel raises there; callers here test the status).
NTSTATUS MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE accessMode, LOCK_OPERATION operation);
void MmUnlockPages(PMDL mdl);
// The kernel address of a locked MDL's memory; null when it is not locked.
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE cacheType,
                                   PVOID requestedAddress, ULONG bugCheckOnFailure, MM_PAGE_PRIORITY priority);

// --- objects named by user handles -------------------------------------------------------------

using POBJECT_TYPE = const struct OBJECT_TYPE_TAG*;
extern const POBJECT_TYPE ExEventObjectType;
constexpr ACCESS_MASK EVENT_QUERY_STATE = 0x0001;
constexpr ACCESS_MASK EVENT_MODIFY_STATE = 0x0002;
constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
constexpr ACCESS_MASK EVENT_ALL_ACCESS = 0x001F0003;

namespace Platform::Kernel {

// How the kernel finds what a user handle names. A process's own handles have
// their resolver (the user-mode handle layer installs it); a process that
// carries out the requests of other programs (the driver service) has one
// more for theirs, which answers for the handles named on a thread while it
// carries out such a request. Neither replaces the other: each resolves its
// own handles, and every object goes back to the resolver that referenced it.
// Reference answers the object of `type` with a new reference (kept alive
// until ObDereferenceObject), or a failure status; one that finds no memory
// throws std::bad_alloc having referenced nothing, and the caller is refused
// with STATUS_INSUFFICIENT_RESOURCES.
class UserHandleResolver {
public:
    virtual NTSTATUS Reference(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type, PVOID* object) = 0;
    // Drops one reference; false when the object is none of this resolver's.
    virtual bool Dereference(PVOID object) = 0;
    // Whether the handles named on this thread now are the ones it resolves
    // (asked of the programs' resolver only).
    virtual bool ServesThisThread() { return true; }

protected:
    ~UserHandleResolver() = default;
};
// The resolver of this process's own handles.
void SetUserHandleResolver(UserHandleResolver* resolver);
// The resolver of the handles of the programs whose requests this process
// carries out: asked first, on the threads it serves.
void SetProgramHandleResolver(UserHandleResolver* resolver);
// The number of references taken through ObReferenceObjectByHandle and not yet dropped.
LONG OutstandingObjectReferences();

} // namespace Platform::Kernel

// STATUS_INVALID_HANDLE for a handle that names nothing, STATUS_OBJECT_TYPE_MISMATCH
// for another kind of object, STATUS_ACCESS_DENIED for a handle without the access.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                   KPROCESSOR_MODE accessMode, PVOID* object, PVOID handleInformation);
void ObDereferenceObject(PVOID object);
inline void ObfDereferenceObject(PVOID object) { ObDereferenceObject(object); }

#include "Platform/Kernel/UserRequests.h"

#include <atomic>
#include <map>
#include <mutex>
#include <new>

#include "Platform/Kernel/Pool.h"

namespace Platform::Kernel {

namespace {

struct CallerState {
    bool Active = false;
    bool Is32bit = false;
    PFILE_OBJECT FileObject = nullptr;
};
thread_local CallerState Caller;

// The registered user ranges, by start address. A probe is answered from the
// one range that contains its start; it must also contain its end.
std::mutex MemoryLock;
std::map<uintptr_t, size_t>& UserRanges()
{
    static std::map<uintptr_t, size_t> ranges;
    return ranges;
}

std::atomic<UserHandleResolver*> Resolver{nullptr};        // this process's own handles
std::atomic<UserHandleResolver*> ProgramResolver{nullptr}; // those of the programs it serves
std::atomic<UserMemoryResolver*> MemoryResolver{nullptr};
std::atomic<LONG> ReferenceCount{0};

} // namespace

UserCallerScope::UserCallerScope(bool is32bit, PFILE_OBJECT fileObject)
    : previous32_(Caller.Is32bit), previousFile_(Caller.FileObject), previousActive_(Caller.Active)
{
    Caller = {true, is32bit, fileObject};
}

UserCallerScope::~UserCallerScope() { Caller = {previousActive_, previous32_, previousFile_}; }

PFILE_OBJECT CurrentRequestFileObject() { return Caller.Active ? Caller.FileObject : nullptr; }

void RegisterUserMemory(const void* base, size_t length)
{
    std::lock_guard hold(MemoryLock);
    UserRanges()[reinterpret_cast<uintptr_t>(base)] = length;
}

void UnregisterUserMemory(const void* base)
{
    std::lock_guard hold(MemoryLock);
    UserRanges().erase(reinterpret_cast<uintptr_t>(base));
}

bool IsUserWritable(const void* base, size_t length)
{
    const uintptr_t start = reinterpret_cast<uintptr_t>(base);
    if (start == 0 || length == 0 || start + length < start)
        return false;
    std::lock_guard hold(MemoryLock);
    auto& ranges = UserRanges();
    auto it = ranges.upper_bound(start);
    if (it == ranges.begin())
        return false;
    --it;
    // The whole range, not only its first byte, must lie inside the caller's block.
    return start >= it->first && start + length <= it->first + it->second;
}

void SetUserHandleResolver(UserHandleResolver* resolver) { Resolver.store(resolver); }
void SetProgramHandleResolver(UserHandleResolver* resolver) { ProgramResolver.store(resolver); }
void SetUserMemoryResolver(UserMemoryResolver* resolver) { MemoryResolver.store(resolver); }
LONG OutstandingObjectReferences() { return ReferenceCount.load(); }

} // namespace Platform::Kernel

BOOLEAN IoIs32bitProcess(PIRP) { return Platform::Kernel::Caller.Active && Platform::Kernel::Caller.Is32bit; }

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN, BOOLEAN, PIRP)
{
    auto* mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPool, sizeof(MDL), PoolTag("Mdl ")));
    if (mdl == nullptr)
        return nullptr;
    *mdl = {virtualAddress, length, FALSE, nullptr, nullptr};
    return mdl;
}

void IoFreeMdl(PMDL mdl)
{
    if (mdl != nullptr)
        ExFreePoolWithTag(mdl, PoolTag("Mdl "));
}

NTSTATUS MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE accessMode, LOCK_OPERATION)
{
    if (mdl == nullptr)
        return STATUS_INVALID_PARAMETER;
    PVOID mapped = mdl->StartVa;
    mdl->ResolverLock = nullptr;
    if (accessMode == UserMode) {
        if (auto* resolver = Platform::Kernel::MemoryResolver.load()) {
            // The resolver's code runs under the driver's routine, which is written for a lock
            // that fails, not for an exception: memory that ran out there refuses this request,
            // the resolver having left nothing behind.
            try {
                mapped =
                    mdl->ByteCount != 0 ? resolver->Map(mdl->StartVa, mdl->ByteCount, &mdl->ResolverLock) : nullptr;
            } catch (const std::bad_alloc&) {
                mdl->ResolverLock = nullptr;
                return STATUS_INSUFFICIENT_RESOURCES;
            }
        } else if (!Platform::Kernel::IsUserWritable(mdl->StartVa, mdl->ByteCount))
            mapped = nullptr;
        if (mapped == nullptr)
            return STATUS_ACCESS_VIOLATION;
    }
    mdl->MappedSystemVa = mapped;
    mdl->Locked = TRUE;
    return STATUS_SUCCESS;
}

void MmUnlockPages(PMDL mdl)
{
    if (mdl == nullptr)
        return;
    // Pages another process lent are let go with their lock: the resolver
    // unmaps them once nothing else holds them.
    if (mdl->Locked && mdl->ResolverLock != nullptr)
        if (auto* resolver = Platform::Kernel::MemoryResolver.load())
            resolver->Unlock(mdl->ResolverLock);
    mdl->ResolverLock = nullptr;
    mdl->Locked = FALSE;
}

PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE, MEMORY_CACHING_TYPE, PVOID, ULONG, MM_PAGE_PRIORITY)
{
    return mdl != nullptr && mdl->Locked ? mdl->MappedSystemVa : nullptr;
}

struct OBJECT_TYPE_TAG {
    const char* Name;
};
static const OBJECT_TYPE_TAG EventTypeTag{"Event"};
const POBJECT_TYPE ExEventObjectType = &EventTypeTag;

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE objectType,
                                   KPROCESSOR_MODE, PVOID* object, PVOID)
{
    if (object == nullptr)
        return STATUS_INVALID_PARAMETER;
    *object = nullptr;
    // A handle named while this thread carries out another program's request
    // is that program's; any other is this process's own.
    Platform::Kernel::UserHandleResolver* resolver = Platform::Kernel::ProgramResolver.load();
    if (resolver == nullptr || !resolver->ServesThisThread())
        resolver = Platform::Kernel::Resolver.load();
    if (resolver == nullptr || handle == nullptr)
        return STATUS_INVALID_HANDLE;
    NTSTATUS status;
    // As a lock of user memory: memory that ran out in the resolver refuses the request.
    try {
        status = resolver->Reference(handle, desiredAccess, objectType, object);
    } catch (const std::bad_alloc&) {
        *object = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(status))
        ++Platform::Kernel::ReferenceCount;
    return status;
}

void ObDereferenceObject(PVOID object)
{
    if (object == nullptr)
        return;
    // Whichever thread lets it go, the object goes back to the resolver that referenced it.
    for (auto* resolver : {Platform::Kernel::ProgramResolver.load(), Platform::Kernel::Resolver.load()}) {
        if (resolver != nullptr && resolver->Dereference(object)) {
            --Platform::Kernel::ReferenceCount;
            return;
        }
    }
}

#include "Platform/Win32/Handles/Handle.h"

#include <mutex>
#include <unordered_map>

#include "Platform/Clock/SystemThreads.h"

namespace Platform::Win32 {
namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

struct HandleTable {
    std::mutex lock;
    uintptr_t next = 0x1000;
    std::unordered_map<uintptr_t, std::shared_ptr<Win32Object>> objects;
};

HandleTable& Table()
{
    // Never destroyed: handles may close at exit. Every wait, event and
    // device call looks its handle up here, the buffer-switch thread's as
    // much as the program's ordinary threads', so an ordinary thread holding
    // the table's lock lends the priority of a real-time thread waiting for it.
    static HandleTable* table = [] {
        auto* made = new HandleTable;
        SystemThreads::InheritPriority(made->lock);
        return made;
    }();
    return *table;
}

} // namespace

HANDLE OpenHandle(std::shared_ptr<Win32Object> object)
{
    HandleTable& table = Table();
    std::lock_guard guard(table.lock);
    // Multiples of four, as Windows hands them out; never null or INVALID_HANDLE_VALUE.
    const uintptr_t value = table.next;
    table.next += 4;
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<Win32Object> ReferenceHandle(HANDLE handle)
{
    HandleTable& table = Table();
    std::lock_guard guard(table.lock);
    const auto found = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (found == table.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return found->second;
}

bool TakeInjectedFailure(std::atomic<int>& remaining)
{
    int count = remaining.load();
    while (count > 0 && !remaining.compare_exchange_weak(count, count - 1)) {
    }
    return count > 0;
}

size_t OpenHandleCount()
{
    HandleTable& table = Table();
    std::lock_guard guard(table.lock);
    return table.objects.size();
}

} // namespace Platform::Win32

DWORD GetLastError()
{
    return Platform::Win32::lastError;
}

void SetLastError(DWORD error)
{
    Platform::Win32::lastError = error;
}

BOOL CloseHandle(HANDLE handle)
{
    std::shared_ptr<Platform::Win32::Win32Object> object;
    {
        Platform::Win32::HandleTable& table = Platform::Win32::Table();
        std::lock_guard guard(table.lock);
        const auto found = table.objects.find(reinterpret_cast<uintptr_t>(handle));
        if (found == table.objects.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object = std::move(found->second);
        table.objects.erase(found);
    }
    // The object may be destroyed here, outside the table's lock.
    return TRUE;
}

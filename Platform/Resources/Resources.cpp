/*
 * Keeps a process-wide table of named byte blocks and serves it through the Win32 resource calls.
 * Registration objects add entries, and SetWithheld hides or shows them by type and name. A caller
 * goes from FindResourceW to SizeofResource and LoadResource with the handle it got, which is
 * simply a pointer to the entry. The table's lock covers adding, hiding and searching; the later
 * calls read only the size and byte pointer, which stay unchanged after registration.
 */
#include "Platform/Resources/Resources.h"

#include "Platform/Base/AsciiCase.h"

#include <mutex>
#include <string>
#include <vector>

namespace Platform::Resources {
namespace {

struct Entry {
    std::u16string type;
    std::u16string name;
    // Not copied and not owned: the registered bytes must stay valid for as long as a handle may
    // be used.
    const unsigned char* bytes;
    size_t size;
    bool withheld = false;
};

struct Table {
    std::mutex lock;
    // Pointers rather than values, so that growth of the vector does not move an entry a handle
    // refers to.
    std::vector<Entry*> entries; // entries live for the whole program: handles point at them
};

Table& Resources()
{
    // Being created on first use, the table exists no matter which file's static initialiser
    // registers first.
    static Table* table = new Table; // never destroyed: registrations run during static start
    return *table;
}

} // namespace

Registration::Registration(std::u16string_view type, std::u16string_view name, const unsigned char* bytes, size_t size)
{
    Table& table = Resources();
    std::lock_guard guard(table.lock);
    table.entries.push_back(new Entry{std::u16string(type), std::u16string(name), bytes, size});
}

void SetWithheld(std::u16string_view type, std::u16string_view name, bool withheld)
{
    Table& table = Resources();
    std::lock_guard guard(table.lock);
    // There is no early exit, so duplicates of a type and name all change. A handle found earlier
    // keeps working, since only the search looks at the flag.
    for (Entry* entry : table.entries)
        if (Platform::EqualsIgnoringAsciiCase(std::u16string_view(entry->type), type) &&
            Platform::EqualsIgnoringAsciiCase(std::u16string_view(entry->name), name))
            entry->withheld = withheld;
}

} // namespace Platform::Resources

using Platform::Resources::Entry;

// The module is ignored. Name and type must point to null-terminated text; among duplicates the
// first registered entry that is not withheld wins.
HRSRC FindResourceW(HMODULE, const char16_t* name, const char16_t* type)
{
    if (name == nullptr || type == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Platform::Resources::Table& table = Platform::Resources::Resources();
    std::lock_guard guard(table.lock);
    bool typeFound = false;
    for (Entry* entry : table.entries) {
        // Withheld entries are skipped before typeFound is set, so a type whose entries are all
        // withheld is reported as an unknown type.
        if (entry->withheld ||
            !Platform::EqualsIgnoringAsciiCase(std::u16string_view(entry->type), std::u16string_view(type)))
            continue;
        typeFound = true;
        if (Platform::EqualsIgnoringAsciiCase(std::u16string_view(entry->name), std::u16string_view(name)))
            return reinterpret_cast<HRSRC>(entry);
    }
    SetLastError(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

DWORD SizeofResource(HMODULE, HRSRC resource)
{
    if (resource == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<DWORD>(reinterpret_cast<const Entry*>(resource)->size);
}

HGLOBAL LoadResource(HMODULE, HRSRC resource)
{
    if (resource == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Hands out the registered bytes themselves; the cast drops const only to fit HGLOBAL, so
    // callers must not write through it.
    return const_cast<unsigned char*>(reinterpret_cast<const Entry*>(resource)->bytes);
}

void* LockResource(HGLOBAL loaded)
{
    // LoadResource already returned the address of the data, so there is nothing left to do; null
    // passes through.
    return loaded;
}

/*
 * Translates kernel-style registry calls into operations on the store that CurrentRegistry()
 * returns. The Zw functions check their arguments, turn counted strings into views and make one
 * store call, and the value query then lays the answer out in the caller's buffer. The Rtl
 * functions first resolve a base number and a path to an open key through RtlKey, which closes
 * that key again when it goes out of scope. A table query walks its entries in order, fetches each
 * value or its default, and passes it through Deliver to a callback or into caller memory.
 */
#include "Platform/Registry/KernelRegistry.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using Platform::CurrentRegistry;
using Platform::RegistryCreate;
using Platform::RegistryStore;
using Platform::RegistryValue;
using Platform::RegistryView;

namespace {

// A counted string as a view; nullopt when it is malformed (odd length, no buffer).
std::optional<std::u16string_view> ViewOf(PCUNICODE_STRING text)
{
    // Length is tested before Buffer, so a null string, or one of zero length without a buffer, is
    // an empty name and not an error.
    if (!text || text->Length == 0) return std::u16string_view();
    // Length counts bytes, not characters: 8 bytes give a view of 4 units, and an odd count can't
    // be whole UTF-16 units.
    if (text->Length % 2 != 0 || !text->Buffer) return std::nullopt;
    return std::u16string_view(text->Buffer, text->Length / 2);
}

std::u16string_view ViewOf(PCWSTR text) { return text ? std::u16string_view(text) : std::u16string_view(); }

// Copies byte by byte, so the caller's output buffer needs no particular alignment.
void PutUlong(uint8_t* at, ULONG value) { std::memcpy(at, &value, sizeof value); }

// Shared by ZwCreateKey and ZwOpenKey, which differ in the create mode and in whether a
// disposition is reported. A null ObjectName pointer is an invalid parameter, while a malformed
// string behind it is an invalid name.
NTSTATUS OpenByAttributes(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, RegistryCreate create,
                          PULONG disposition)
{
    if (!key || !attributes || !attributes->ObjectName) return STATUS_INVALID_PARAMETER;
    const auto path = ViewOf(attributes->ObjectName);
    if (!path) return STATUS_OBJECT_NAME_INVALID;
    return CurrentRegistry()->OpenKey(attributes->RootDirectory, *path, access, RegistryView::Native, create, disposition, key);
}

// The key that an Rtl call names. With RTL_REGISTRY_HANDLE the caller's handle is used and
// must not be closed afterwards.
class RtlKey {
public:
    RtlKey(ULONG relativeTo, PCWSTR path, RegistryCreate create) : store_(CurrentRegistry())
    {
        // The optional bit is dropped first; left in, it would push the number past
        // RTL_REGISTRY_MAXIMUM and the range check below would refuse it.
        relativeTo &= ~RTL_REGISTRY_OPTIONAL;
        if (relativeTo & RTL_REGISTRY_HANDLE) {
            // In this mode the path pointer itself is the handle and is not read as text. owned_
            // stays false, so the destructor leaves the caller's key open.
            key_ = const_cast<PWSTR>(path);
            status_ = key_ ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
            return;
        }
        // Indexed by the RTL_REGISTRY_* numbers 0 to 5, so the order here must follow those
        // constants. The absolute entry is empty because the path then supplies everything.
        static constexpr std::u16string_view bases[RTL_REGISTRY_MAXIMUM] = {
            u"",
            u"\\Registry\\Machine\\System\\CurrentControlSet\\Services",
            u"\\Registry\\Machine\\System\\CurrentControlSet\\Control",
            u"\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion",
            u"\\Registry\\Machine\\Hardware\\DeviceMap",
            u"\\Registry\\User\\.Default",
        };
        if (relativeTo >= RTL_REGISTRY_MAXIMUM || (relativeTo == RTL_REGISTRY_ABSOLUTE && !path)) {
            status_ = STATUS_INVALID_PARAMETER;
            return;
        }
        std::u16string full(bases[relativeTo]);
        const std::u16string_view rest = ViewOf(path);
        // Adds the separator only where it is needed: base 1 with "Foo" or "\Foo" both end in
        // "\Services\Foo", and a null or empty path names the base key itself.
        if (relativeTo != RTL_REGISTRY_ABSOLUTE && !rest.empty() && rest.front() != u'\\') full += u'\\';
        full += rest;
        status_ = store_->OpenKey(nullptr, full, KEY_ALL_ACCESS, RegistryView::Native, create, nullptr, &key_);
        // Set only after a successful open, so a failed one leaves the destructor nothing to
        // close.
        owned_ = NT_SUCCESS(status_);
    }
    ~RtlKey()
    {
        if (owned_) store_->CloseKey(key_);
    }
    // Not copyable, since two copies would both close the same handle.
    RtlKey(const RtlKey&) = delete;
    RtlKey& operator=(const RtlKey&) = delete;

    NTSTATUS Status() const { return status_; }
    HANDLE Handle() const { return key_; }
    RegistryStore& Store() const { return *store_; }

private:
    // Holding the store keeps it alive for as long as the key is open and makes sure the key is
    // closed in the store that opened it.
    std::shared_ptr<RegistryStore> store_;
    HANDLE key_ = nullptr;
    NTSTATUS status_ = STATUS_UNSUCCESSFUL;
    bool owned_ = false;
};

// Bytes of a terminated default string, terminators included ("a\0b\0\0" for a multi-string).
size_t TerminatedLength(const WCHAR* text, bool multi)
{
    // For "a\0b\0\0" the outer loop steps n to 2 and then 4, where it meets the closing
    // terminator; the result is (4 + 1) * 2 = 10 bytes. An empty string of either kind gives 2.
    size_t n = 0;
    if (multi) {
        while (text[n] != 0) {
            while (text[n] != 0) ++n;
            ++n;
        }
    } else {
        while (text[n] != 0) ++n;
    }
    return (n + 1) * sizeof(WCHAR);
}

bool IsStringType(ULONG type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Writes one value into the caller's memory at EntryContext. The value's type decides how that
// memory is seen: a UNICODE_STRING for string types, a ULONG for everything else.
NTSTATUS StoreDirect(const RTL_QUERY_REGISTRY_TABLE& entry, ULONG type, const std::vector<uint8_t>& data)
{
    if (!entry.EntryContext) return STATUS_INVALID_PARAMETER;
    if (IsStringType(type)) {
        auto* target = static_cast<UNICODE_STRING*>(entry.EntryContext);
        if (!target->Buffer) return STATUS_INVALID_PARAMETER;
        size_t length = data.size() & ~size_t{1};
        // Length does not count a terminator, so one is taken off: "ab" stored in 6 bytes gives
        // Length 4. A multi-string keeps its terminators because they separate its parts.
        if (type != REG_MULTI_SZ && length >= 2 && data[length - 1] == 0 && data[length - 2] == 0) length -= 2;
        // MaximumLength is a USHORT, so passing this check also guarantees that the narrowing cast
        // below loses nothing.
        if (length > target->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
        std::memcpy(target->Buffer, data.data(), length);
        target->Length = static_cast<USHORT>(length);
        // The terminator is a courtesy when there is room: "ab" fits a 4-byte buffer without one
        // and gets one in a 6-byte buffer.
        if (length + sizeof(WCHAR) <= target->MaximumLength) target->Buffer[length / 2] = 0;
        return STATUS_SUCCESS;
    }
    if (data.size() > sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(entry.EntryContext, data.data(), data.size());
    return STATUS_SUCCESS;
}

NTSTATUS Deliver(const RTL_QUERY_REGISTRY_TABLE& entry, std::u16string_view name, ULONG type, std::vector<uint8_t> data,
                 PVOID context)
{
    // With TYPECHECK the top byte of DefaultType holds the expected type and the low 24 bits hold
    // the type of the default: 0x04000001 expects type 4 and has a default of type 1.
    if ((entry.Flags & RTL_QUERY_REGISTRY_TYPECHECK) && type != entry.DefaultType >> RTL_QUERY_REGISTRY_TYPECHECK_SHIFT)
        return STATUS_OBJECT_TYPE_MISMATCH;
    // Comes before the splitting below, so a direct entry receives a multi-string whole.
    if (entry.Flags & RTL_QUERY_REGISTRY_DIRECT) return StoreDirect(entry, type, data);
    if (!entry.QueryRoutine) return STATUS_INVALID_PARAMETER;

    std::u16string valueName(name); // the routine gets a terminated name
    if (type == REG_MULTI_SZ && !(entry.Flags & RTL_QUERY_REGISTRY_NOEXPAND)) {
        std::u16string units(data.size() / 2, u'\0');
        std::memcpy(units.data(), data.data(), units.size() * 2);
        size_t start = 0;
        // Stops at the first empty string, so an empty multi-string succeeds without a call. For
        // "a\0b\0\0" start goes 0, 2, 4 and the routine runs twice, each time with 4 bytes,
        // terminator included.
        while (start < units.size() && units[start] != 0) {
            // When the last string has no terminator, find returns npos and the minimum ends the
            // string at the end of the data.
            const size_t end = std::min(units.find(u'\0', start), units.size());
            std::u16string one = units.substr(start, end - start);
            one.push_back(u'\0');
            const NTSTATUS status = entry.QueryRoutine(valueName.data(), REG_SZ, one.data(),
                                                       static_cast<ULONG>(one.size() * 2), context, entry.EntryContext);
            // The first failure from the routine ends the delivery, and the remaining strings are
            // not handed over.
            if (!NT_SUCCESS(status)) return status;
            start = end + 1;
        }
        return STATUS_SUCCESS;
    }
    return entry.QueryRoutine(valueName.data(), type, data.empty() ? nullptr : data.data(), static_cast<ULONG>(data.size()),
                              context, entry.EntryContext);
}

NTSTATUS DeliverDefault(const RTL_QUERY_REGISTRY_TABLE& entry, PVOID context)
{
    const ULONG type = entry.Flags & RTL_QUERY_REGISTRY_TYPECHECK ? entry.DefaultType & 0x00FFFFFFu : entry.DefaultType;
    // An entry without a default is no error: nothing is delivered, and a direct target keeps what
    // the caller put there.
    if (type == REG_NONE) return STATUS_SUCCESS;
    size_t length = entry.DefaultLength;
    // A zero DefaultLength for a string means that it is to be measured, so the default must then
    // be properly terminated.
    if (length == 0 && entry.DefaultData && IsStringType(type))
        length = TerminatedLength(static_cast<const WCHAR*>(entry.DefaultData), type == REG_MULTI_SZ);
    std::vector<uint8_t> data(length);
    if (length) std::memcpy(data.data(), entry.DefaultData, length);
    RTL_QUERY_REGISTRY_TABLE untyped = entry; // the default is taken as it is, whatever the check
    // Without this, a default whose own type differs from the expected one in the top byte would
    // be refused by Deliver.
    untyped.Flags &= ~RTL_QUERY_REGISTRY_TYPECHECK;
    return Deliver(untyped, ViewOf(entry.Name), type, std::move(data), context);
}

} // namespace

NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes, ULONG, PUNICODE_STRING,
                     ULONG, PULONG Disposition)
{
    return OpenByAttributes(KeyHandle, DesiredAccess, ObjectAttributes, RegistryCreate::CreateLast, Disposition);
}

NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes)
{
    return OpenByAttributes(KeyHandle, DesiredAccess, ObjectAttributes, RegistryCreate::OpenExisting, nullptr);
}

NTSTATUS ZwClose(HANDLE Handle) { return CurrentRegistry()->CloseKey(Handle); }

NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                         PVOID KeyValueInformation, ULONG Length, PULONG ResultLength)
{
    if (!ResultLength) return STATUS_INVALID_PARAMETER;
    const auto name = ViewOf(ValueName);
    if (!name) return STATUS_INVALID_PARAMETER;
    RegistryValue value;
    if (const NTSTATUS status = CurrentRegistry()->QueryValue(KeyHandle, *name, value); !NT_SUCCESS(status)) return status;

    const size_t nameBytes = value.name.size() * sizeof(WCHAR);
    size_t fixed = 0, nameOffset = 0, dataOffset = 0, size = 0;
    bool withName = false, withData = false;
    switch (KeyValueInformationClass) {
    case KeyValueBasicInformation:
        fixed = nameOffset = offsetof(KEY_VALUE_BASIC_INFORMATION, Name);
        size = fixed + nameBytes;
        withName = true;
        break;
    case KeyValueFullInformation:
        fixed = nameOffset = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
        // Rounds up to a multiple of 8: a 4-character name takes bytes 20 to 27, so the data
        // starts at 32, and 4 bytes of data make a size of 36.
        dataOffset = (fixed + nameBytes + 7) & ~size_t{7};
        size = dataOffset + value.data.size();
        withName = withData = true;
        break;
    case KeyValuePartialInformation:
        fixed = dataOffset = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
        size = fixed + value.data.size();
        withData = true;
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    if (size > 0xFFFFFFFFu) return STATUS_INSUFFICIENT_RESOURCES;
    *ResultLength = static_cast<ULONG>(size);
    // The size is already reported and the buffer pointer not yet checked, so a caller can ask for
    // the size with a null buffer and Length 0.
    if (Length < fixed) return STATUS_BUFFER_TOO_SMALL;
    if (!KeyValueInformation) return STATUS_INVALID_PARAMETER;

    auto* out = static_cast<uint8_t*>(KeyValueInformation);
    PutUlong(out + 0, 0); // TitleIndex
    PutUlong(out + 4, value.type);
    switch (KeyValueInformationClass) {
    case KeyValueBasicInformation:
        PutUlong(out + 8, static_cast<ULONG>(nameBytes));
        break;
    case KeyValueFullInformation:
        PutUlong(out + 8, static_cast<ULONG>(dataOffset));
        PutUlong(out + 12, static_cast<ULONG>(value.data.size()));
        PutUlong(out + 16, static_cast<ULONG>(nameBytes));
        break;
    // Only the partial class gets here, as the first switch has returned for unknown ones.
    default:
        PutUlong(out + 8, static_cast<ULONG>(value.data.size()));
        break;
    }
    // The variable parts go in as far as the buffer reaches.
    auto copy = [&](size_t offset, const void* source, size_t bytes) {
        // Also protects the subtraction below, which is unsigned and would wrap to a huge count if
        // offset were beyond Length.
        if (offset >= Length) return;
        std::memcpy(out + offset, source, std::min<size_t>(bytes, Length - offset));
    };
    if (withName && nameBytes) copy(nameOffset, value.name.data(), nameBytes);
    if (withData && !value.data.empty()) copy(dataOffset, value.data.data(), value.data.size());
    // STATUS_BUFFER_OVERFLOW is a warning code that NT_SUCCESS rejects, although the buffer has
    // been filled as far as it reaches.
    return Length < size ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG, ULONG Type, PVOID Data, ULONG DataSize)
{
    const auto name = ViewOf(ValueName);
    // Null data is accepted with size 0 and stores an empty value; with any other size there would
    // be nothing to read.
    if (!name || (!Data && DataSize)) return STATUS_INVALID_PARAMETER;
    const std::span<const uint8_t> data(static_cast<const uint8_t*>(Data), Data ? DataSize : 0);
    return CurrentRegistry()->SetValue(KeyHandle, *name, Type, data);
}

NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName)
{
    const auto name = ViewOf(ValueName);
    if (!name) return STATUS_INVALID_PARAMETER;
    return CurrentRegistry()->DeleteValue(KeyHandle, *name);
}

NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType, PVOID ValueData,
                               ULONG ValueLength)
{
    // Checked before the key is opened, because opening with CreatePath would leave new keys
    // behind even for a call that is then refused.
    if (!ValueName || (!ValueData && ValueLength)) return STATUS_INVALID_PARAMETER;
    RtlKey key(RelativeTo, Path, RegistryCreate::CreatePath);
    if (!NT_SUCCESS(key.Status())) return key.Status();
    const std::span<const uint8_t> data(static_cast<const uint8_t*>(ValueData), ValueData ? ValueLength : 0);
    return key.Store().SetValue(key.Handle(), ValueName, ValueType, data);
}

NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context, PVOID)
{
    if (!QueryTable) return STATUS_INVALID_PARAMETER;
    RtlKey top(RelativeTo, Path, RegistryCreate::OpenExisting);
    if (!NT_SUCCESS(top.Status())) return top.Status();
    RegistryStore& store = top.Store();

    HANDLE subkey = nullptr;
    HANDLE current = top.Handle(); // null while a missing subkey is selected
    // Closes a subkey still open at any of the returns below. It refers to the variable itself, so
    // it sees later changes, and being declared after top it runs before the top key is closed.
    struct CloseSubkey {
        RegistryStore& store;
        HANDLE& key;
        ~CloseSubkey()
        {
            if (key) store.CloseKey(key);
        }
    } closeSubkey{store, subkey};

    // Both fields must be null to end the table, since a direct entry has a name but no routine
    // and a nameless entry has a routine.
    for (auto* entry = QueryTable; entry->QueryRoutine || entry->Name; ++entry) {
        if (entry->Flags & (RTL_QUERY_REGISTRY_TOPKEY | RTL_QUERY_REGISTRY_SUBKEY)) {
            // The exchange clears the variable, so the guard above can't close the same handle a
            // second time.
            if (subkey) store.CloseKey(std::exchange(subkey, nullptr));
            current = top.Handle();
        }
        if (entry->Flags & RTL_QUERY_REGISTRY_SUBKEY) {
            // Opened from the top key and not from the previous subkey, so successive SUBKEY
            // entries are siblings, not nested.
            const NTSTATUS status = store.OpenKey(top.Handle(), ViewOf(entry->Name), KEY_ALL_ACCESS, RegistryView::Native,
                                                  RegistryCreate::OpenExisting, nullptr, &subkey);
            if (!NT_SUCCESS(status) && (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED)) return status;
            // Without REQUIRED, a subkey that fails to open is not an error; the named entries
            // after it fall back to their defaults.
            current = NT_SUCCESS(status) ? subkey : nullptr;
            continue;
        }
        if (entry->Flags & RTL_QUERY_REGISTRY_NOVALUE) {
            if (!entry->QueryRoutine) return STATUS_INVALID_PARAMETER;
            const NTSTATUS status = entry->QueryRoutine(entry->Name, REG_NONE, nullptr, 0, Context, entry->EntryContext);
            if (!NT_SUCCESS(status)) return status;
            continue;
        }
        if (!entry->Name) { // every value of the key
            // All values would land on the same EntryContext, so direct storage needs a name.
            if (entry->Flags & RTL_QUERY_REGISTRY_DIRECT) return STATUS_INVALID_PARAMETER;
            // The loop is skipped when no key is selected, so a missing subkey simply delivers no
            // values.
            for (ULONG index = 0; current; ++index) {
                RegistryValue value;
                const NTSTATUS found = store.EnumerateValue(current, index, value);
                if (found == STATUS_NO_MORE_ENTRIES) break;
                if (!NT_SUCCESS(found)) return found;
                const NTSTATUS status = Deliver(*entry, value.name, value.type, std::move(value.data), Context);
                if (!NT_SUCCESS(status)) return status;
            }
            continue;
        }
        RegistryValue value;
        // A missing subkey is reported as a missing value, which lets REQUIRED and the default
        // work the same way for both.
        const NTSTATUS found = current ? store.QueryValue(current, entry->Name, value) : STATUS_OBJECT_NAME_NOT_FOUND;
        if (found == STATUS_OBJECT_NAME_NOT_FOUND) {
            if (entry->Flags & RTL_QUERY_REGISTRY_REQUIRED) return found;
            if (const NTSTATUS status = DeliverDefault(*entry, Context); !NT_SUCCESS(status)) return status;
            continue;
        }
        if (!NT_SUCCESS(found)) return found;
        if (const NTSTATUS status = Deliver(*entry, value.name, value.type, std::move(value.data), Context); !NT_SUCCESS(status))
            return status;
        // Reached only when a stored value was delivered successfully, so a value the routine
        // refused, or one replaced by its default, is not deleted.
        if (entry->Flags & RTL_QUERY_REGISTRY_DELETE) store.DeleteValue(current, entry->Name);
    }
    return STATUS_SUCCESS;
}

NTSTATUS RtlCheckRegistryKey(ULONG RelativeTo, PCWSTR Path)
{
    // The temporary lives until the end of the statement: the status is copied out, then the key
    // is closed.
    return RtlKey(RelativeTo, Path, RegistryCreate::OpenExisting).Status();
}

NTSTATUS RtlCreateRegistryKey(ULONG RelativeTo, PCWSTR Path)
{
    return RtlKey(RelativeTo, Path, RegistryCreate::CreatePath).Status();
}

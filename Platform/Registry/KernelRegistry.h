// The kernel's registry calls over the shared registry store: keys named by object attributes
// ("\Registry\Machine\..." or relative to an open key), value queries in the
// KEY_VALUE_*_INFORMATION layouts, and the Rtl helpers that work relative to well-known keys.
#pragma once

#include "Platform/Base/BaseTypes.h"
#include "Platform/Registry/RegistryStore.h"

using PHANDLE = HANDLE*;
using PULONG = ULONG*;

constexpr ULONG OBJ_INHERIT = 0x00000002;
constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;
constexpr ULONG OBJ_KERNEL_HANDLE = 0x00000200;

// Registry names are always compared without regard to case; the attributes are kept for the
// callers' sake only.
struct OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;           // null: ObjectName is an absolute "\Registry\..." path
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;

inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES attributes, PUNICODE_STRING name, ULONG flags, HANDLE root,
                                       PVOID securityDescriptor)
{
    attributes->Length = sizeof(OBJECT_ATTRIBUTES);
    attributes->RootDirectory = root;
    attributes->ObjectName = name;
    attributes->Attributes = flags;
    attributes->SecurityDescriptor = securityDescriptor;
    attributes->SecurityQualityOfService = nullptr;
}

enum KEY_VALUE_INFORMATION_CLASS : int32_t {
    KeyValueBasicInformation = 0,
    KeyValueFullInformation = 1,
    KeyValuePartialInformation = 2,
};

// The answers of ZwQueryValueKey. The fixed part ends where the name or data begins; the
// caller's buffer holds the fixed part followed by the variable part.
struct KEY_VALUE_BASIC_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG NameLength; // bytes
    WCHAR Name[1];
};
static_assert(offsetof(KEY_VALUE_BASIC_INFORMATION, Type) == 4);
static_assert(offsetof(KEY_VALUE_BASIC_INFORMATION, NameLength) == 8);
static_assert(offsetof(KEY_VALUE_BASIC_INFORMATION, Name) == 12);

struct KEY_VALUE_FULL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataOffset; // from the start of the structure; 8-byte aligned after the name
    ULONG DataLength;
    ULONG NameLength; // bytes
    WCHAR Name[1];
};
static_assert(offsetof(KEY_VALUE_FULL_INFORMATION, Type) == 4);
static_assert(offsetof(KEY_VALUE_FULL_INFORMATION, DataOffset) == 8);
static_assert(offsetof(KEY_VALUE_FULL_INFORMATION, DataLength) == 12);
static_assert(offsetof(KEY_VALUE_FULL_INFORMATION, NameLength) == 16);
static_assert(offsetof(KEY_VALUE_FULL_INFORMATION, Name) == 20);

struct KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
};
static_assert(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Type) == 4);
static_assert(offsetof(KEY_VALUE_PARTIAL_INFORMATION, DataLength) == 8);
static_assert(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) == 12);

// ZwCreateKey creates the last key of the path only; its parent must exist
// (STATUS_OBJECT_NAME_NOT_FOUND otherwise). Title index, class and options are ignored.
NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes, ULONG TitleIndex,
                     PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition);
NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes);
// Closes a registry key handle.
NTSTATUS ZwClose(HANDLE Handle);

// *ResultLength always receives the size of the complete answer. A buffer smaller than the
// fixed part gives STATUS_BUFFER_TOO_SMALL and nothing written; a buffer that holds the fixed
// part but not all of the name and data gives STATUS_BUFFER_OVERFLOW with the fixed part
// filled and as much of the rest as fits.
NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                         PVOID KeyValueInformation, ULONG Length, PULONG ResultLength);
NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type, PVOID Data, ULONG DataSize);
NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName);

// Rtl helpers: RelativeTo names a well-known key that Path is relative to, or RTL_REGISTRY_ABSOLUTE
// (Path is "\Registry\..."), or RTL_REGISTRY_HANDLE (Path is an open key handle).
constexpr ULONG RTL_REGISTRY_ABSOLUTE = 0;   // Path is absolute
constexpr ULONG RTL_REGISTRY_SERVICES = 1;   // \Registry\Machine\System\CurrentControlSet\Services
constexpr ULONG RTL_REGISTRY_CONTROL = 2;    // \Registry\Machine\System\CurrentControlSet\Control
constexpr ULONG RTL_REGISTRY_WINDOWS_NT = 3; // \Registry\Machine\Software\Microsoft\Windows NT\CurrentVersion
constexpr ULONG RTL_REGISTRY_DEVICEMAP = 4;  // \Registry\Machine\Hardware\DeviceMap
constexpr ULONG RTL_REGISTRY_USER = 5;       // \Registry\User\.Default, the current user (HKEY_CURRENT_USER)
constexpr ULONG RTL_REGISTRY_MAXIMUM = 6;
constexpr ULONG RTL_REGISTRY_HANDLE = 0x40000000;
constexpr ULONG RTL_REGISTRY_OPTIONAL = 0x80000000;

constexpr ULONG RTL_QUERY_REGISTRY_SUBKEY = 0x00000001;
constexpr ULONG RTL_QUERY_REGISTRY_TOPKEY = 0x00000002;
constexpr ULONG RTL_QUERY_REGISTRY_REQUIRED = 0x00000004;
constexpr ULONG RTL_QUERY_REGISTRY_NOVALUE = 0x00000008;
constexpr ULONG RTL_QUERY_REGISTRY_NOEXPAND = 0x00000010;
constexpr ULONG RTL_QUERY_REGISTRY_DIRECT = 0x00000020;
constexpr ULONG RTL_QUERY_REGISTRY_DELETE = 0x00000040;
constexpr ULONG RTL_QUERY_REGISTRY_TYPECHECK = 0x00000100;
constexpr ULONG RTL_QUERY_REGISTRY_TYPECHECK_SHIFT = 24;

using PRTL_QUERY_REGISTRY_ROUTINE = NTSTATUS (*)(PWSTR ValueName, ULONG ValueType, PVOID ValueData, ULONG ValueLength,
                                                 PVOID Context, PVOID EntryContext);

// One entry of a query table; the table ends with an entry whose QueryRoutine and Name are null.
struct RTL_QUERY_REGISTRY_TABLE {
    PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
    ULONG Flags;
    PWSTR Name;
    PVOID EntryContext;
    ULONG DefaultType;
    PVOID DefaultData;
    ULONG DefaultLength;
};
using PRTL_QUERY_REGISTRY_TABLE = RTL_QUERY_REGISTRY_TABLE*;

// Writes one value; the key and any missing key above it are created.
NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType, PVOID ValueData,
                               ULONG ValueLength);

// Runs a query table over the key:
// - an entry with a QueryRoutine gets the routine called with the value (or its default);
//   REG_MULTI_SZ is handed over one string at a time as REG_SZ unless NOEXPAND is set;
//   REG_EXPAND_SZ is handed over as stored (this registry does not expand);
// - DIRECT stores the value at EntryContext: data of at most 4 bytes (REG_DWORD) into the
//   ULONG there, string data into the UNICODE_STRING there, whose Buffer the caller provides
//   (STATUS_BUFFER_TOO_SMALL when it is short); larger other data is refused with
//   STATUS_BUFFER_TOO_SMALL rather than written past the ULONG;
// - TYPECHECK compares the value's type with DefaultType >> 24 (STATUS_OBJECT_TYPE_MISMATCH);
// - SUBKEY / TOPKEY switch the key of the following entries, REQUIRED fails on a missing value
//   (STATUS_OBJECT_NAME_NOT_FOUND), NOVALUE calls the routine once without a value, DELETE
//   deletes the value after it was delivered, and an entry without a Name delivers every value.
NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                PVOID Environment);

// STATUS_SUCCESS when the key exists, else STATUS_OBJECT_NAME_NOT_FOUND (or the error).
NTSTATUS RtlCheckRegistryKey(ULONG RelativeTo, PCWSTR Path);
// Creates the key and every missing key above it.
NTSTATUS RtlCreateRegistryKey(ULONG RelativeTo, PCWSTR Path);

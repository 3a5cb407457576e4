/*
 * Implements the Win32 registry calls on top of the store returned by CurrentRegistry(), which is
 * fetched anew for a call rather than kept. The exported A and W functions are thin: the pointer
 * type of their text picks the Char of a shared template, or an overload of Wide, so both forms
 * run the same code. Names go to the store as UTF-16, and the store's NTSTATUS comes back through
 * ToWin32. A predefined key is no store handle, so it is first turned into an absolute path. Data
 * passes through Input on the way in and through Output and GiveData on the way out.
 */
#include "Platform/Registry/Win32Registry.h"

#include "Platform/Registry/RegistryText.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using Platform::CurrentRegistry;
using Platform::RegistryCreate;
using Platform::RegistryStore;
using Platform::RegistryValue;
using Platform::RegistryView;
namespace RegistryText = Platform::RegistryText;

namespace {

// Several statuses share one Win32 code, so the mapping cannot be reversed; a status not listed
// becomes ERROR_GEN_FAILURE. Add a case here when callers must tell a new store status apart.
LSTATUS ToWin32(NTSTATUS status)
{
    switch (status) {
    case STATUS_SUCCESS: return ERROR_SUCCESS;
    case STATUS_OBJECT_NAME_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
    // Refused access and a refused deletion look the same to the caller.
    case STATUS_ACCESS_DENIED:
    case STATUS_CANNOT_DELETE: return ERROR_ACCESS_DENIED;
    case STATUS_INVALID_HANDLE: return ERROR_INVALID_HANDLE;
    case STATUS_INVALID_PARAMETER:
    case STATUS_OBJECT_NAME_INVALID: return ERROR_INVALID_PARAMETER;
    case STATUS_BUFFER_OVERFLOW:
    case STATUS_BUFFER_TOO_SMALL: return ERROR_MORE_DATA;
    // This is the code on which a caller's loop over rising enumeration indexes ends.
    case STATUS_NO_MORE_ENTRIES: return ERROR_NO_MORE_ITEMS;
    case STATUS_KEY_DELETED: return ERROR_KEY_DELETED;
    case STATUS_INSUFFICIENT_RESOURCES: return ERROR_NO_SYSTEM_RESOURCES;
    default: return ERROR_GEN_FAILURE;
    }
}

// The absolute path of a predefined key, or nullopt for an ordinary handle.
std::optional<std::u16string_view> RootPath(HKEY key)
{
    // The comparison is by handle value alone, without asking the store. The literals have static
    // storage, so the returned view stays valid.
    if (key == HKEY_LOCAL_MACHINE) return u"\\Registry\\Machine";
    if (key == HKEY_USERS) return u"\\Registry\\User";
    if (key == HKEY_CURRENT_USER) return u"\\Registry\\User\\.Default";
    if (key == HKEY_CLASSES_ROOT) return u"\\Registry\\Machine\\Software\\Classes";
    return std::nullopt;
}

// An HKEY given out by Open is the store's handle under another type, so the cast back loses
// nothing. Predefined keys must be sorted out with RootPath before this is used.
HANDLE AsHandle(HKEY key) { return reinterpret_cast<HANDLE>(key); }

// A null name becomes the empty string, so null and "" reach the store as the same name.
std::u16string Wide(LPCSTR text) { return text ? RegistryText::FromNarrow(text) : std::u16string(); }
std::u16string Wide(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

// Decides which data gets terminators in Output and text conversion for narrow callers; other
// types pass as raw bytes.
bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Picks the view from the two WOW64 bits of the access mask. Asking for both is contradictory and
// gives nullopt, which Open reports as ERROR_INVALID_PARAMETER; asking for neither falls back to
// the process default.
std::optional<RegistryView> ViewFor(REGSAM access)
{
    const bool want32 = access & KEY_WOW64_32KEY, want64 = access & KEY_WOW64_64KEY;
    if (want32 && want64) return std::nullopt;
    if (want32) return RegistryView::Wow32;
    if (want64) return RegistryView::Native;
    return Platform::RegistryDefaultView();
}

// Runs `operation` on the key's handle; a predefined key gets a handle for the call's duration.
template <typename Operation>
LSTATUS WithKey(HKEY key, Operation operation)
{
    // Null is rejected first, since RootPath would treat it as an ordinary handle and it would go
    // on to the store.
    if (!key) return ERROR_INVALID_HANDLE;
    const auto store = CurrentRegistry();
    const auto root = RootPath(key);
    // An ordinary handle belongs to the caller, so it is used as it is and stays open.
    if (!root) return ToWin32(operation(*store, AsHandle(key)));
    HANDLE handle = nullptr;
    // OpenExisting keeps a mere query or enumeration from creating the root key. No disposition is
    // wanted, hence the null before the handle.
    NTSTATUS status = store->OpenKey(nullptr, *root, KEY_ALL_ACCESS, RegistryView::Native, RegistryCreate::OpenExisting,
                                     nullptr, &handle);
    if (NT_SUCCESS(status)) {
        // The operation's status is what the caller gets; the result of CloseKey is dropped so
        // that it cannot mask it. The handle is gone after this, so an operation must not keep it.
        status = operation(*store, handle);
        store->CloseKey(handle);
    }
    return ToWin32(status);
}

// Shared by the open and create calls, which differ in `create` and in whether they pass a
// disposition. On success the caller owns the handle in *result and releases it with RegCloseKey.
LSTATUS Open(HKEY key, const std::u16string& subkey, REGSAM access, RegistryCreate create, PHKEY result, LPDWORD disposition)
{
    // The result pointer is checked and cleared before anything else can fail, so a caller sees a
    // null key after any later error.
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (!key) return ERROR_INVALID_HANDLE;
    const auto view = ViewFor(access);
    if (!view) return ERROR_INVALID_PARAMETER;
    const auto store = CurrentRegistry();
    HANDLE handle = nullptr;
    ULONG created = 0;
    NTSTATUS status;
    if (const auto root = RootPath(key)) {
        std::u16string path(*root);
        // The separator is added only for a non-empty subkey, so the path never ends in a stray
        // backslash: HKEY_LOCAL_MACHINE with "Software" gives \Registry\Machine\Software, and with
        // "" just \Registry\Machine.
        if (!subkey.empty()) path += u'\\' + subkey;
        status = store->OpenKey(nullptr, path, access, *view, create, &created, &handle);
    } else {
        // Relative to an ordinary handle the subkey is passed on alone; an empty one is left for
        // the store to interpret.
        status = store->OpenKey(AsHandle(key), subkey, access, *view, create, &created, &handle);
    }
    if (!NT_SUCCESS(status)) return ToWin32(status);
    *result = reinterpret_cast<HKEY>(handle);
    // Written on success only; after a failure the caller's variable keeps its old content.
    if (disposition) *disposition = created;
    return ERROR_SUCCESS;
}

// Reinterprets stored bytes as UTF-16 units. An odd size is rounded up: 5 bytes give 5 / 2 + 5 % 2
// = 3 units, the last one holding the fifth byte and a zero. The copy goes through memcpy because
// a byte vector may not be read through a char16_t pointer.
std::u16string UnitsOf(const std::vector<uint8_t>& data)
{
    std::u16string units(data.size() / 2 + data.size() % 2, u'\0');
    if (!data.empty()) std::memcpy(units.data(), data.data(), data.size());
    return units;
}

// The data as a caller receives it: string types terminated (a multi-string doubly) and, for
// the narrow calls, converted to the bytes they stand for.
std::vector<uint8_t> Output(const RegistryValue& value, bool narrow)
{
    // Non-string data is returned byte for byte, for narrow callers too.
    if (!IsStringType(value.type)) return value.data;
    std::u16string units = UnitsOf(value.data);
    // Example: "ab" stored as 4 bytes without terminator is 2 units, becomes 3 here and leaves as
    // 6 bytes for a wide caller. Data that already ends in a zero is not lengthened.
    if (units.empty() || units.back() != 0) units.push_back(0);
    // Runs after the line above, so the last unit is known to be zero and only the one before it
    // needs a look: "a" has become "a",0 and now becomes "a",0,0. Empty data holds a single zero
    // by now and stays that way because of the size test.
    if (value.type == REG_MULTI_SZ && units.size() >= 2 && units[units.size() - 2] != 0) units.push_back(0);
    if (narrow) {
        // Conversion comes after termination, so the terminators are counted in the narrow size as
        // well.
        const std::string text = RegistryText::ToNarrow(units);
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    std::vector<uint8_t> bytes(units.size() * 2);
    std::memcpy(bytes.data(), units.data(), bytes.size());
    return bytes;
}

// The data as it is stored: narrow string data converted from its bytes (RegistryText::FromNarrow).
std::vector<uint8_t> Input(DWORD type, const BYTE* data, DWORD size, bool narrow)
{
    // Null data means an empty value; SetValue has already refused null with a non-zero size.
    if (!data) return {};
    if (!narrow || !IsStringType(type)) return std::vector<uint8_t>(data, data + size);
    // The view carries the explicit size, so zeros inside a multi-string do not cut the text
    // short. No terminator is added here; Output supplies a missing one on reading.
    const std::u16string units = RegistryText::FromNarrow(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<uint8_t> bytes(units.size() * 2);
    std::memcpy(bytes.data(), units.data(), bytes.size());
    return bytes;
}

// The ERROR_MORE_DATA rules shared by the query and the enumeration of values.
LSTATUS GiveData(const std::vector<uint8_t>& bytes, LPBYTE data, LPDWORD size)
{
    // Without a size pointer there is nothing to report; callers have already rejected a buffer
    // that comes without one.
    if (!size) return ERROR_SUCCESS;
    const DWORD needed = static_cast<DWORD>(bytes.size());
    // A short buffer is left untouched: with 6 bytes needed and *size at 4, *size becomes 6 and
    // the caller can retry with that. A null buffer skips this branch and succeeds with the size
    // alone.
    if (data && *size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (data && needed) std::memcpy(data, bytes.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

// Converts a store name to the caller's character type. `if constexpr` is required, since the
// branch for the other type would return the wrong string type and not compile.
template <typename Char>
std::basic_string<Char> NameOut(const std::u16string& name)
{
    if constexpr (sizeof(Char) == 1)
        return RegistryText::ToNarrow(name);
    else
        return name;
}

// Copies a name with its terminator when *length (in characters) leaves room for both.
template <typename Char>
bool GiveName(const std::basic_string<Char>& name, Char* buffer, LPDWORD length)
{
    // "Run" needs *length to be at least 4, and *length is then set to 3. When the name does not
    // fit, neither buffer nor *length changes, so the caller is not told the size it needs.
    if (name.size() + 1 > *length) return false;
    std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(Char));
    *length = static_cast<DWORD>(name.size());
    return true;
}

// The whole value is fetched first and measured afterwards, because its size for the caller
// depends on termination and conversion in Output.
template <typename Char>
LSTATUS QueryValue(HKEY key, const Char* name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size)
{
    if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
    RegistryValue value;
    const LSTATUS result = WithKey(key, [&](RegistryStore& store, HANDLE h) { return store.QueryValue(h, Wide(name), value); });
    if (result != ERROR_SUCCESS) return result;
    // Set before GiveData, so the type is delivered even when the result is ERROR_MORE_DATA.
    if (type) *type = value.type;
    return GiveData(Output(value, sizeof(Char) == 1), data, size);
}

// A null pointer is accepted only with size 0, which stores an empty value. Conversion is done
// before the key is touched, and the type is passed on unchanged.
template <typename Char>
LSTATUS SetValue(HKEY key, const Char* name, DWORD type, const BYTE* data, DWORD size)
{
    if (!data && size) return ERROR_INVALID_PARAMETER;
    const std::vector<uint8_t> bytes = Input(type, data, size, sizeof(Char) == 1);
    return WithKey(key, [&](RegistryStore& store, HANDLE h) { return store.SetValue(h, Wide(name), type, bytes); });
}

// Does not use WithKey: the store deletes by parent and path, so a predefined key needs no
// temporary handle, only its path put in front. An empty subkey is allowed and names the key
// itself; a null one is refused.
template <typename Char>
LSTATUS DeleteKey(HKEY key, const Char* subkey)
{
    if (!subkey) return ERROR_INVALID_PARAMETER;
    if (!key) return ERROR_INVALID_HANDLE;
    const auto store = CurrentRegistry();
    const RegistryView view = Platform::RegistryDefaultView();
    if (const auto root = RootPath(key)) {
        std::u16string path(*root);
        if (*subkey) path += u'\\' + Wide(subkey);
        return ToWin32(store->DeleteKey(nullptr, path, view));
    }
    return ToWin32(store->DeleteKey(AsHandle(key), Wide(subkey), view));
}

// The name is delivered first; if it does not fit, the class and time outputs stay unwritten.
template <typename Char>
LSTATUS EnumKey(HKEY key, DWORD index, Char* name, LPDWORD length, LPDWORD reserved, Char* keyClass, LPDWORD classLength,
                PFILETIME lastWrite)
{
    if (!name || !length || reserved) return ERROR_INVALID_PARAMETER;
    std::u16string found;
    const LSTATUS result = WithKey(key, [&](RegistryStore& store, HANDLE h) { return store.EnumerateKey(h, index, found); });
    if (result != ERROR_SUCCESS) return result;
    if (!GiveName(NameOut<Char>(found), name, length)) return ERROR_MORE_DATA;
    // Keys have no class, so an empty string is reported, and only when the buffer has room for
    // the terminator.
    if (keyClass && classLength && *classLength) keyClass[0] = 0;
    if (classLength) *classLength = 0;
    if (lastWrite) *lastWrite = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

// Name and data are checked in turn. A name that does not fit ends the call before type and data
// are written; data that does not fit is reported after the name and type have already been
// delivered.
template <typename Char>
LSTATUS EnumValue(HKEY key, DWORD index, Char* name, LPDWORD length, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size)
{
    if (!name || !length || reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
    RegistryValue value;
    const LSTATUS result = WithKey(key, [&](RegistryStore& store, HANDLE h) { return store.EnumerateValue(h, index, value); });
    if (result != ERROR_SUCCESS) return result;
    if (!GiveName(NameOut<Char>(value.name), name, length)) return ERROR_MORE_DATA;
    if (type) *type = value.type;
    return GiveData(Output(value, sizeof(Char) == 1), data, size);
}

} // namespace

// The unnamed options parameter is ignored. A null subkey counts as empty, unlike in the create
// calls, which refuse it.
LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    return Open(hKey, Wide(lpSubKey), samDesired, RegistryCreate::OpenExisting, phkResult, nullptr);
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    return Open(hKey, Wide(lpSubKey), samDesired, RegistryCreate::OpenExisting, phkResult, nullptr);
}

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired, LPSECURITY_ATTRIBUTES,
                        PHKEY phkResult, LPDWORD lpdwDisposition)
{
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return Open(hKey, Wide(lpSubKey), samDesired, RegistryCreate::CreatePath, phkResult, lpdwDisposition);
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired, LPSECURITY_ATTRIBUTES,
                        PHKEY phkResult, LPDWORD lpdwDisposition)
{
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return Open(hKey, Wide(lpSubKey), samDesired, RegistryCreate::CreatePath, phkResult, lpdwDisposition);
}

LSTATUS RegCloseKey(HKEY hKey)
{
    if (!hKey) return ERROR_INVALID_HANDLE;
    // Predefined keys hold no store handle, so closing one succeeds without reaching the store.
    if (RootPath(hKey)) return ERROR_SUCCESS;
    return ToWin32(CurrentRegistry()->CloseKey(AsHandle(hKey)));
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    return QueryValue(hKey, lpValueName, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    return QueryValue(hKey, lpValueName, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    return SetValue(hKey, lpValueName, dwType, lpData, cbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    return SetValue(hKey, lpValueName, dwType, lpData, cbData);
}

LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName)
{
    // Wide turns a null name into the empty one. The lambda captures by reference, which is fine
    // because WithKey runs it before returning.
    return WithKey(hKey, [&](RegistryStore& store, HANDLE h) { return store.DeleteValue(h, Wide(lpValueName)); });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    return WithKey(hKey, [&](RegistryStore& store, HANDLE h) { return store.DeleteValue(h, Wide(lpValueName)); });
}

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) { return DeleteKey(hKey, lpSubKey); }

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) { return DeleteKey(hKey, lpSubKey); }

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    return EnumKey(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass, lpftLastWriteTime);
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    return EnumKey(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass, lpftLastWriteTime);
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData)
{
    return EnumValue(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    return EnumValue(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                         LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime)
{
    // A class buffer without its length is refused here, which is what lets the code below read
    // *lpcchClass whenever lpClass is set.
    if (lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
    Platform::RegistryKeyInfo info;
    const LSTATUS result = WithKey(hKey, [&](RegistryStore& store, HANDLE h) { return store.QueryKeyInfo(h, info); });
    // On failure no output is written; past this point each output is optional and a null pointer
    // skips it.
    if (result != ERROR_SUCCESS) return result;
    if (lpClass && *lpcchClass) lpClass[0] = 0;
    if (lpcchClass) *lpcchClass = 0;
    if (lpcSubKeys) *lpcSubKeys = info.subkeys;
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.maxSubkeyNameLength;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
    if (lpcValues) *lpcValues = info.values;
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.maxValueNameLength;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = info.maxValueDataLength;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

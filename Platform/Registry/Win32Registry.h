// The user-mode registry calls (Reg*) of the ASIO driver and the control panel over the shared
// registry store. The "A" forms take and return UTF-8 text, the "W" forms UTF-16; the 32-bit
// view is chosen per call (KEY_WOW64_32KEY / KEY_WOW64_64KEY) or by the process default.
#pragma once

#include "Platform/Base/BaseTypes.h"
#include "Platform/Base/Win32Errors.h"
#include "Platform/Registry/RegistryStore.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using LSTATUS = LONG;
using REGSAM = ACCESS_MASK;
using LPCSTR = const char*;
using LPSTR = char*;
using LPCWSTR = const char16_t*;
using LPWSTR = char16_t*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;

// The predefined keys. HKEY_CURRENT_USER is "\Registry\User\.Default" and HKEY_CLASSES_ROOT
// is "\Registry\Machine\Software\Classes"; they never need closing. Macros rather than
// variables: a pointer made from an integer is no constant expression, and a variable could be
// read by another file's static initialiser (a table of roots) before it is set.
#define ZQ_PREDEFINED_HKEY(value) (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(value))))
#define HKEY_CLASSES_ROOT ZQ_PREDEFINED_HKEY(0x80000000u)
#define HKEY_CURRENT_USER ZQ_PREDEFINED_HKEY(0x80000001u)
#define HKEY_LOCAL_MACHINE ZQ_PREDEFINED_HKEY(0x80000002u)
#define HKEY_USERS ZQ_PREDEFINED_HKEY(0x80000003u)


// Opening follows the path from hKey; RegCreateKeyEx creates every missing key of it. Class,
// options and security attributes are accepted and ignored.
LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                        LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition);
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                        LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition);
LSTATUS RegCloseKey(HKEY hKey);

// Size rules: with lpData null, *lpcbData receives the size of the data; with a buffer
// smaller than the data, *lpcbData receives the size and the result is ERROR_MORE_DATA.
// REG_SZ / REG_EXPAND_SZ data always comes back terminated (REG_MULTI_SZ doubly), the
// terminator counted in the size, even when the value was stored without one. The "A" form
// returns string data as UTF-8 and sizes it in UTF-8 bytes.
LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
// The "A" form converts string data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) from UTF-8; cbData
// should count the terminator, which then is stored as well.
LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// The key must have no subkeys (ERROR_ACCESS_DENIED otherwise); the process's default view applies.
LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);

// Enumeration in the store's order: subkeys by upper-cased name, values in order of creation.
// Name lengths are in characters (UTF-8 bytes for "A"): in, the buffer's size; out, the
// name's length without terminator. A name that does not fit gives ERROR_MORE_DATA.
LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData);
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

// Counts and longest lengths of a key (names in characters, data in bytes). Keys have no
// class (empty) and no last-write time (0).
LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                         LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime);

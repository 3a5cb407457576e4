/*
 * Checks the Win32-style registry calls, wide and narrow, and how they meet the kernel-style Rtl
 * calls in one store. Each test writes through one form of call and reads through another, so that
 * view redirection, text conversion, size reporting and error codes are checked where the forms
 * meet. A RegistryScope supplies the store; the tests close their own keys, and the fixture only
 * checks that none is left open. The last test puts the store on a file and reads it back through
 * a second scope.
 */
#include "Platform/Registry/Win32Registry.h"
#include "Platform/Registry/KernelRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

using Platform::RegistryScope;
using Platform::RegistryView;

namespace {

// Has no leading backslash, because Win32 paths are relative to a root key and one that starts
// with a backslash is refused.
const char16_t* const kFamily = u"Software\\Velmora\\Audio\\Drivers\\{8D61740A-65A6-442B-8519-347F21027D95}";

// A named object because RtlWriteRegistryValue takes a pointer to its data, and a non-const one.
// The const_cast at the calls is valid only as long as the data is just read.
constexpr ULONG kThree = 3;

const BYTE* Data(const void* p) { return static_cast<const BYTE*>(p); }

class Win32RegistryTest : public testing::Test {
protected:
    // Creates missing keys along the path as well. A failure is reported without ending the test
    // and gives null. The caller has to close the key.
    HKEY Create(HKEY root, const char16_t* path, REGSAM access = KEY_ALL_ACCESS)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, access, nullptr, &key, nullptr), ERROR_SUCCESS);
        return key;
    }
    static LSTATUS SetString(HKEY key, const char16_t* name, std::u16string_view text)
    {
        // The terminator is part of the stored data and the size is in bytes: "u" is stored as (1
        // + 1) * 2 = 4 bytes.
        const std::u16string terminated = std::u16string(text) + u'\0';
        return RegSetValueExW(key, name, 0, REG_SZ, Data(terminated.data()), static_cast<DWORD>(terminated.size() * 2));
    }
    // Closes nothing, so a key that a test forgets to close makes that test fail. The member scope
    // still exists at this point.
    void TearDown() override { EXPECT_EQ(scope.Store().OpenHandleCount(), 0u); }

    RegistryScope scope;
};

TEST_F(Win32RegistryTest, ThirtyTwoBitViewMeetsWow6432Node)
{
    // The installer of a 32-bit program writes through the 32-bit view ...
    HKEY family = Create(HKEY_LOCAL_MACHINE, kFamily, KEY_WRITE | KEY_WOW64_32KEY);
    ASSERT_EQ(SetString(family, u"DriverName", u"ZQ5100"), ERROR_SUCCESS);
    RegCloseKey(family);
    // ... and a 64-bit reader finds it under Wow6432Node, and not in its own view.
    HKEY native = nullptr;
    // The path without the 32-bit flag is looked up natively, where the installer's write must not
    // appear.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kFamily, 0, KEY_READ, &native), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Wow6432Node\\Velmora\\Audio\\Drivers\\{8D61740A-65A6-442B-8519-347F21027D95}",
                            0, KEY_READ, &native),
              ERROR_SUCCESS);
    char16_t name[32];
    // In bytes, so 64 for the 32 characters.
    DWORD size = sizeof name;
    EXPECT_EQ(RegQueryValueExW(native, u"DriverName", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"ZQ5100");
    RegCloseKey(native);

    // The other way: the driver writes the Wow6432Node path natively; a reader in the 32-bit
    // view (by flag or by process default) finds it under the plain path.
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE,
                                    u"\\Registry\\Machine\\Software\\Wow6432Node\\Velmora\\Audio\\Drivers\\"
                                    u"{8D61740A-65A6-442B-8519-347F21027D95}\\010203043412000078560000DECAFBAD",
                                    u"MidiRenderPortCount", REG_DWORD, const_cast<ULONG*>(&kThree), 4),
              STATUS_SUCCESS);
    // The device key sits one level below the family. Nothing created it beforehand, so the kernel
    // call must have made it.
    const std::u16string device = std::u16string(kFamily) + u"\\010203043412000078560000DECAFBAD";
    // The first round asks for the 32-bit view by flag and the second leaves it to the process
    // default.
    for (REGSAM access : {KEY_READ | KEY_WOW64_32KEY, KEY_READ}) {
        // The default is set to the opposite of the flag, so that in each round just one of the
        // two asks for the 32-bit view.
        Platform::SetRegistryDefaultView(access & KEY_WOW64_32KEY ? RegistryView::Native : RegistryView::Wow32);
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, device.c_str(), 0, access, &key), ERROR_SUCCESS) << access;
        DWORD count = 0, type = 0;
        // Set again in each round, since the query replaces it with the size of the data.
        size = sizeof count;
        EXPECT_EQ(RegQueryValueExW(key, u"MidiRenderPortCount", nullptr, &type, reinterpret_cast<BYTE*>(&count), &size), ERROR_SUCCESS);
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(type, REG_DWORD);
        RegCloseKey(key);
    }
    // KEY_WOW64_64KEY overrides a 32-bit default.
    HKEY key = nullptr;
    // Relies on the second round of the loop, which left the default at Wow32. The key exists only
    // under Wow6432Node, so not finding it shows that the flag won. Asking for both views at once
    // is a contradiction and is refused.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, device.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, device.c_str(), 0, KEY_READ | KEY_WOW64_64KEY | KEY_WOW64_32KEY, &key),
              ERROR_INVALID_PARAMETER);
}

TEST_F(Win32RegistryTest, KernelAndUserCallsShareTheStore)
{
    HKEY user = Create(HKEY_CURRENT_USER, u"Software\\Velmora");
    ASSERT_EQ(SetString(user, u"FromUser", u"u"), ERROR_SUCCESS);
    RegCloseKey(user);
    // The path is relative to the current user's key and spelled in lower case, and it must reach
    // the key that the Win32 call created.
    EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_USER, u"software\\velmora", u"FromKernel", REG_DWORD, const_cast<ULONG*>(&kThree), 4),
              STATUS_SUCCESS);

    HKEY users = nullptr;
    // The current user's key is the .Default key under HKEY_USERS, so values written through
    // either route are visible here.
    ASSERT_EQ(RegOpenKeyExA(HKEY_USERS, ".default\\SOFTWARE\\Velmora", 0, KEY_READ, &users), ERROR_SUCCESS);
    DWORD value = 0, size = sizeof value;
    // Only text types are converted in the narrow calls; the four bytes of a REG_DWORD pass
    // through unchanged.
    EXPECT_EQ(RegQueryValueExA(users, "fromkernel", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(value, 3u);
    char text[8];
    size = sizeof text;
    // Stored as 4 bytes of UTF-16 with its terminator, read back as the 2 bytes "u" and its
    // terminator.
    EXPECT_EQ(RegQueryValueExA(users, "FromUser", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, "u");
    RegCloseKey(users);

    // The root for classes is Software\\Classes under Machine, which the kernel call confirms by
    // the absolute path.
    HKEY classes = Create(HKEY_CLASSES_ROOT, u"CLSID\\{8D61740A-65A6-442B-8519-347F21027D95}");
    RegCloseKey(classes);
    EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\Software\\Classes\\CLSID\\{8D61740A-65A6-442B-8519-347F21027D95}"),
              STATUS_SUCCESS);
}

TEST_F(Win32RegistryTest, QueryValueSizeRules)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, kFamily);
    ASSERT_EQ(SetString(key, u"SoftwarePath", u"C:\\Program Files\\Velmora"), ERROR_SUCCESS); // 24 characters
    // Stored without its terminator (a careless writer): it still comes back terminated.
    ASSERT_EQ(RegSetValueExW(key, u"Bare", 0, REG_SZ, Data(u"abc"), 6), ERROR_SUCCESS);
    const DWORD number = 0xFFFFFFFF;
    ASSERT_EQ(RegSetValueExW(key, u"Number", 0, REG_DWORD, Data(&number), 4), ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    // Without a buffer the call succeeds and reports the size needed, whatever size held before:
    // (24 + 1) * 2 = 50 bytes.
    EXPECT_EQ(RegQueryValueExW(key, u"SoftwarePath", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, 50u);
    std::vector<BYTE> buffer(64, 0xEE);
    // One byte short. The call must report the full size and leave the fill pattern alone; it does
    // not return a cut-off string.
    size = 49;
    EXPECT_EQ(RegQueryValueExW(key, u"SoftwarePath", nullptr, nullptr, buffer.data(), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 50u);
    EXPECT_EQ(buffer[0], 0xEE) << "nothing is written into a short buffer";
    size = 50;
    ASSERT_EQ(RegQueryValueExW(key, u"SoftwarePath", nullptr, nullptr, buffer.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer.data())), u"C:\\Program Files\\Velmora");

    size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"Bare", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    // The terminator added on reading counts as well: (3 + 1) * 2 = 8 bytes wide, and 4 bytes
    // narrow below.
    EXPECT_EQ(size, 8u);
    char narrow[8];
    size = sizeof narrow;
    ASSERT_EQ(RegQueryValueExA(key, "Bare", nullptr, nullptr, reinterpret_cast<BYTE*>(narrow), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    EXPECT_STREQ(narrow, "abc");
    // A string of no bytes at all (a careless writer too) comes back as an empty text.
    ASSERT_EQ(RegSetValueExW(key, u"Empty", 0, REG_SZ, nullptr, 0), ERROR_SUCCESS);
    size = sizeof narrow;
    ASSERT_EQ(RegQueryValueExA(key, "Empty", nullptr, nullptr, reinterpret_cast<BYTE*>(narrow), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 1u);
    EXPECT_STREQ(narrow, "");

    // The narrow form sizes and returns UTF-8.
    ASSERT_EQ(RegSetValueExA(key, "LastPath", 0, REG_SZ, Data("\\\\?\\gr\xC3\xBC\xC3\x9F"), 11), ERROR_SUCCESS);
    size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "LastPath", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 11u);
    size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"LastPath", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 18u);

    // A value longer than the ASIO driver's 260 bytes does not fit.
    ASSERT_EQ(SetString(key, u"Long", std::u16string(300, u'x')), ERROR_SUCCESS);
    char path[260];
    size = sizeof path;
    EXPECT_EQ(RegQueryValueExA(key, "Long", nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size), ERROR_MORE_DATA);
    // The needed size is in narrow bytes: 300 and the terminator, not the 602 bytes stored.
    EXPECT_EQ(size, 301u);

    DWORD read = 0;
    size = 4;
    EXPECT_EQ(RegQueryValueExW(key, u"Number", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size), ERROR_SUCCESS);
    EXPECT_EQ(read, 4294967295u);
    // Only asking whether the value exists.
    EXPECT_EQ(RegQueryValueExW(key, u"Number", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key, u"Absent", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    // A buffer without a size is refused, since the call could not know how much fits.
    EXPECT_EQ(RegQueryValueExW(key, u"Number", nullptr, nullptr, buffer.data(), nullptr), ERROR_INVALID_PARAMETER);
    // The third argument is reserved and must be null; here it points at size.
    EXPECT_EQ(RegQueryValueExW(key, u"Number", &size, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

TEST_F(Win32RegistryTest, ErrorCodes)
{
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Missing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    // A failed open must not leave a handle behind that a caller might go on to use.
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"\\Software", 0, KEY_READ, &key), ERROR_INVALID_PARAMETER);

    // This creates Parent and Child in one call. The handle is the one for Child and is closed at
    // once, so only the reader opened next refers to Parent.
    HKEY parent = Create(HKEY_LOCAL_MACHINE, u"Software\\Parent\\Child");
    RegCloseKey(parent);
    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Parent", 0, KEY_READ, &reader), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(reader, "v", 0, REG_DWORD, Data("\1\0\0\0"), 4), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Parent"), ERROR_ACCESS_DENIED); // has a subkey
    // The base handle has only KEY_READ, so the right to write is not asked of it for deleting a
    // subkey.
    EXPECT_EQ(RegDeleteKeyA(reader, "Child"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(reader, "Child"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Parent"), ERROR_SUCCESS);
    // The reader outlives its key: first it reports a deleted key, and once closed it is an
    // invalid handle. The two codes must stay distinct.
    EXPECT_EQ(RegQueryValueExA(reader, "v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(reader), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(reader), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExA(reader, "v", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    // Closing a predefined root succeeds but has no effect, and the calls below go on using it.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    // Null data is an error when the size says that there are bytes to read.
    EXPECT_EQ(RegSetValueExW(HKEY_LOCAL_MACHINE, u"v", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteValueW(HKEY_LOCAL_MACHINE, u"v"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Win32RegistryTest, EnumeratingKeysAndValues)
{
    HKEY drivers = Create(HKEY_LOCAL_MACHINE, u"Software\\Velmora\\Audio\\Drivers");
    for (const char16_t* name : {u"{8D61740A-65A6-442B-8519-347F21027D95}", u"Beta", u"alpha"}) RegCloseKey(Create(drivers, name));
    ASSERT_EQ(SetString(drivers, u"Z", u"last"), ERROR_SUCCESS);
    // The name is 5 bytes of UTF-8 but 3 characters wide; the checks below rely on that
    // difference.
    ASSERT_EQ(RegSetValueExA(drivers, "\xC3\xA9t\xC3\xA9", 0, REG_BINARY, Data("\x01\x02"), 2), ERROR_SUCCESS);

    // The panel's way of listing subkeys: count first, then names into 255-character buffers.
    DWORD subkeys = 0, longest = 0, values = 0, longestValueName = 0, longestData = 0;
    char16_t keyClass[260];
    DWORD classLength = 260;
    ASSERT_EQ(RegQueryInfoKeyW(drivers, keyClass, &classLength, nullptr, &subkeys, &longest, nullptr, &values, &longestValueName,
                               &longestData, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 3u);
    // The 36 characters of the GUID and its two braces. Lengths of names leave out the terminator.
    EXPECT_EQ(longest, 38u);
    EXPECT_EQ(values, 2u);
    // The accented name has 3 characters, against 1 for "Z".
    EXPECT_EQ(longestValueName, 3u);
    // "last" is stored as (4 + 1) * 2 = 10 bytes, against 2 for the binary value.
    EXPECT_EQ(longestData, 10u);
    // Went in as the buffer size 260 and comes back as 0, because the key has no class.
    EXPECT_EQ(classLength, 0u);

    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        char16_t name[255];
        // Goes in as the room with the terminator and comes back as the length without it, so it
        // has to be set again for each name.
        DWORD length = 255;
        FILETIME written{1, 1};
        const LSTATUS result = RegEnumKeyExW(drivers, i, name, &length, nullptr, nullptr, nullptr, &written);
        if (result == ERROR_NO_MORE_ITEMS) break;
        // Only ERROR_NO_MORE_ITEMS ends the loop normally; another error fails the test here
        // instead of looping on.
        ASSERT_EQ(result, ERROR_SUCCESS);
        EXPECT_EQ(length, std::u16string(name).size());
        names.push_back(name);
    }
    // Compared in upper case, "alpha" comes before "Beta", and '{' (0x7B) comes after the letters.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"alpha", u"Beta", u"{8D61740A-65A6-442B-8519-347F21027D95}"}));
    char small[5];
    DWORD smallLength = 5; // "alpha" needs 6 with its terminator
    EXPECT_EQ(RegEnumKeyExA(drivers, 0, small, &smallLength, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    smallLength = 6;
    char fits[6];
    EXPECT_EQ(RegEnumKeyExA(drivers, 0, fits, &smallLength, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(fits, "alpha");

    // Values in creation order; the narrow name is UTF-8 and sized in bytes.
    char name[16];
    DWORD nameLength = sizeof name, type = 0, size = 0;
    // Index 1 is the second value written. With no data buffer the call still succeeds and gives
    // the size.
    ASSERT_EQ(RegEnumValueA(drivers, 1, name, &nameLength, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_STREQ(name, "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(nameLength, 5u);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 2u);
    char16_t wide[4];
    DWORD wideLength = 4;
    BYTE data[4];
    size = 4; // "last" with its terminator is 10 bytes
    // The name fits into its 4 characters, so the error comes from the data alone, and the needed
    // size is still reported.
    EXPECT_EQ(RegEnumValueW(drivers, 0, wide, &wideLength, nullptr, &type, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 10u);
    wideLength = 1; // "Z" needs 2 with its terminator
    // Here no data is asked for, so only the short name buffer can cause the error.
    EXPECT_EQ(RegEnumValueW(drivers, 0, wide, &wideLength, nullptr, &type, nullptr, nullptr), ERROR_MORE_DATA);
    wideLength = 4;
    EXPECT_EQ(RegEnumValueW(drivers, 2, wide, &wideLength, nullptr, &type, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    EXPECT_EQ(RegDeleteValueA(drivers, "\xC3\xA9t\xC3\xA9"), ERROR_SUCCESS);
    // Each output is optional, and this asks for the number of values alone.
    EXPECT_EQ(RegQueryInfoKeyW(drivers, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 1u);
    RegCloseKey(drivers);
}

TEST_F(Win32RegistryTest, NarrowTextComesBackByteForByte)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, u"Software\\Text");
    // Multi-strings convert string by string; a byte that is not UTF-8 is a lone surrogate to the
    // wide calls.
    ASSERT_EQ(RegSetValueExA(key, "Multi", 0, REG_MULTI_SZ, Data("\xC3\xA9\0b\xFF\0"), 7), ERROR_SUCCESS);
    char16_t wide[8] = {};
    DWORD size = sizeof wide;
    ASSERT_EQ(RegQueryValueExW(key, u"Multi", nullptr, nullptr, reinterpret_cast<BYTE*>(wide), &size), ERROR_SUCCESS);
    // The byte FF becomes U+DCFF, that is DC00 + FF. Lengths are given on both sides because the
    // text has terminators inside and would otherwise stop at the first.
    EXPECT_EQ(std::u16string(wide, size / 2), std::u16string(u"\u00E9\0b\xDCFF\0\0", 6));
    // The subkey name was given as UTF-8 as well.
    HKEY accented = nullptr;
    ASSERT_EQ(RegCreateKeyExA(key, "Caf\xC3\xA9", 0, nullptr, 0, KEY_READ, nullptr, &accented, nullptr), ERROR_SUCCESS);
    RegCloseKey(accented);
    // The wide spelling differs in case and still finds the key, so the narrow name was decoded
    // before it was stored.
    ASSERT_EQ(RegOpenKeyExW(key, u"CAF\u00E9", 0, KEY_READ, &accented), ERROR_SUCCESS);
    RegCloseKey(accented);
    // Text written wide that stands for no bytes reads narrow as UTF-8 with U+FFFD.
    ASSERT_EQ(SetString(key, u"Lone", u"a\xD800"), ERROR_SUCCESS);
    char narrow[8] = {};
    size = sizeof narrow;
    ASSERT_EQ(RegQueryValueExA(key, "Lone", nullptr, nullptr, reinterpret_cast<BYTE*>(narrow), &size), ERROR_SUCCESS);
    // A high surrogate such as D800 stands for no byte, so it turns into the 3 bytes of U+FFFD: 1
    // + 3 + 1 = 5 bytes in all.
    EXPECT_EQ(std::string(narrow, size), std::string("a\xEF\xBF\xBD\0", 5));
    RegCloseKey(key);
}

// A path an installer writes through the narrow calls is what a program reads back through them,
// from the registry file, whatever its bytes: before, a byte that is not UTF-8 came back as U+FFFD
// and the program looked for its library in another folder.
TEST(Win32RegistryFile, APathWrittenNarrowReadsBackByteForByte)
{
    // mkdtemp writes the real name over the X's, so this has to be a writable array, and it holds
    // the folder's name from then on.
    char pattern[] = "/tmp/zq5100-registry-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string file = std::string(pattern) + "/registry";
    // Single bytes that are not UTF-8, valid UTF-8, a backslash, and last the encoded forms of
    // U+F05C and of the surrogate U+DCE9, which must not be mistaken for a raw byte E9. The third
    // literal is split because the "e" would otherwise be read as part of the hex escape.
    const std::string paths[] = {"/opt/caf\xe9", "/opt/\xff\xfe", "/opt/Gr\xC3\xBC\xC3\x9F" "e", "/opt/a\\b",
                                 "/opt/\xEF\x81\x9C\xED\xB3\xA9"};
    {
        // The inner block ends this store before the file is opened again, so what is read later
        // can come only from the file.
        RegistryScope written(Platform::RegistryStore::OpenFile(file));
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Paths", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        for (size_t i = 0; i < std::size(paths); ++i)
            ASSERT_EQ(RegSetValueExA(key, std::to_string(i).c_str(), 0, REG_SZ, Data(paths[i].c_str()),
                                     static_cast<DWORD>(paths[i].size() + 1)),
                      ERROR_SUCCESS);
        RegCloseKey(key);
        // Has to come before the block ends and after the last write, so that the file holds all
        // the values.
        EXPECT_FALSE(written.Store().Flush());
    }
    RegistryScope read(Platform::RegistryStore::OpenFile(file));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Paths", 0, KEY_READ, &key), ERROR_SUCCESS);
    for (size_t i = 0; i < std::size(paths); ++i) {
        char buffer[64] = {};
        DWORD size = sizeof buffer;
        DWORD type = 0;
        ASSERT_EQ(RegQueryValueExA(key, std::to_string(i).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        // Compares the full size with the terminator, so a byte that grew into several would be
        // noticed as well as a changed one.
        EXPECT_EQ(std::string(buffer, size), paths[i] + '\0');
    }
    RegCloseKey(key);
    std::filesystem::remove_all(pattern);
}

} // namespace

/*
 * Seeds a test registry through the Win32 calls and reads it back through LRegistryKey, which
 * turns values into variants and opens subkeys as new key objects. The fixture writes a driver key
 * with values of several types and two subkeys before each test, and afterwards requires that no
 * registry handle is left open. Failures show as E_FAIL or a null subkey, never as an exception
 * the tests would catch.
 */
#include "Device/ZIRurivarov/System/RegistryKey.h"

#include "Platform/Registry/RegistryStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using HY::LRegistryKey;
using HY::VariantEx;
using HY::WideString;

namespace {

const char16_t* const kDrivers = u"Software\\Velmora\\Audio\\Drivers";

class RegistryKeyTest : public testing::Test {
protected:
    void SetUp() override
    {
        Set(HKEY_LOCAL_MACHINE, kDrivers, u"Vendor", REG_SZ, Utf16Bytes(u"Velmora"));
        // The largest 32-bit value would read as -1 if it passed through a signed type.
        Set(HKEY_LOCAL_MACHINE, kDrivers, u"Count", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF});
        Set(HKEY_LOCAL_MACHINE, kDrivers, u"Expand", REG_EXPAND_SZ, Utf16Bytes(u"%TEMP%"));
        Set(HKEY_LOCAL_MACHINE, (std::u16string(kDrivers) + u"\\{8D61740A-65A6-442B-8519-347F21027D95}").c_str(),
            u"SoftwarePath", REG_SZ, Utf16Bytes(u"C:\\Program Files\\Velmora \u00e9"));
        // A null name writes the key's default value; the point is that the subkey "Other" comes
        // into being.
        Set(HKEY_LOCAL_MACHINE, (std::u16string(kDrivers) + u"\\Other").c_str(), nullptr, REG_SZ, Utf16Bytes(u""));
    }
    // Keys local to a test body are destroyed before TearDown runs, so a count above zero means an
    // object did not close its handle.
    void TearDown() override { EXPECT_EQ(scope.Store().OpenHandleCount(), 0u); }

    // Builds the registry's form of a string: low byte first and with the terminator counted, so
    // "Velmora" becomes 16 bytes and an empty text 2.
    static std::vector<uint8_t> Utf16Bytes(std::u16string text)
    {
        std::vector<uint8_t> bytes;
        for (char16_t c : text + u'\0') {
            bytes.push_back(static_cast<uint8_t>(c));
            bytes.push_back(static_cast<uint8_t>(c >> 8));
        }
        return bytes;
    }
    // Creating a key that exists simply opens it, so repeated calls on one path add values to it.
    // An ASSERT in here ends only this helper; the calling test goes on.
    static void Set(HKEY root, const char16_t* path, const char16_t* name, DWORD type, const std::vector<uint8_t>& data,
                    REGSAM view = 0)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static std::u16string Text(const WideString& s) { return std::u16string(s.GetBuffer(), s.GetLength()); }

    // As a member it exists before SetUp writes the first key and lasts until after TearDown has
    // counted the handles.
    Platform::RegistryScope scope;
};

TEST_F(RegistryKeyTest, ValuesByType)
{
    LRegistryKey key(LRegistryKey::kLocalMachine, kDrivers, 0);
    VariantEx value;
    ASSERT_EQ(key.GetValue(u"Vendor", value), S_OK);
    EXPECT_STREQ(value.GetText(), "Velmora");

    ASSERT_EQ(key.GetValue(u"Count", value), S_OK);
    EXPECT_EQ(value.GetType(), HY::VariantKind::UInt32);
    EXPECT_EQ(value.ToUInt32(), 4294967295u);

    // Expandable text is not text here: it goes to the record reader, which refuses it.
    value.Set(int32_t{5});
    // The status is S_OK although the bytes are refused, so a caller must look at the variant's
    // type and not at the result alone.
    EXPECT_EQ(key.GetValue(u"Expand", value), S_OK);
    EXPECT_EQ(value.GetType() == HY::VariantKind::Text, false);

    EXPECT_EQ(key.GetValue(u"Missing", value), E_FAIL);
}

TEST_F(RegistryKeyTest, BinaryValueHoldingAValueRecord)
{
    VariantEx written;
    written.Set(2.5);
    // The buffer is sized by the variant itself; a double takes 20 bytes as a record, more than
    // its 8 bytes of payload. Reading back 2.5 as a double shows that the type travels in the
    // record.
    std::vector<uint8_t> record(written.GetSerializedSize());
    ASSERT_EQ(record.size(), 20u);
    written.Serialize(record.data(), static_cast<uint32_t>(record.size()));
    Set(HKEY_LOCAL_MACHINE, kDrivers, u"Gain", REG_BINARY, record);

    LRegistryKey key(LRegistryKey::kLocalMachine, kDrivers, 0);
    VariantEx value;
    ASSERT_EQ(key.GetValue(u"Gain", value), S_OK);
    EXPECT_EQ(value.GetType(), HY::VariantKind::Double);
    EXPECT_EQ(value.ToDouble(), 2.5);
}

TEST_F(RegistryKeyTest, TextIsReadUpToItsTerminatorAndConvertedToUtf8)
{
    // In UTF-16 this is "a", NUL, "b", NUL: eight bytes of data, of which only the part before the
    // first NUL is wanted.
    Set(HKEY_LOCAL_MACHINE, kDrivers, u"Two", REG_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0});
    LRegistryKey key(LRegistryKey::kLocalMachine, kDrivers, 0);
    VariantEx value;
    ASSERT_EQ(key.GetValue(u"Two", value), S_OK);
    EXPECT_STREQ(value.GetText(), "a");

    HY::RCPtr<LRegistryKey> family = key.OpenSubKey(u"{8D61740A-65A6-442B-8519-347F21027D95}");
    ASSERT_TRUE(family);
    ASSERT_EQ(family->GetValue(u"SoftwarePath", value), S_OK);
    // U+00E9 was stored as one UTF-16 unit and must come out as the two UTF-8 bytes C3 A9.
    EXPECT_STREQ(value.GetText(), "C:\\Program Files\\Velmora \xC3\xA9");
}

TEST_F(RegistryKeyTest, SubkeysAreListedAndOpenedByExactName)
{
    LRegistryKey key(LRegistryKey::kLocalMachine, kDrivers, 0);
    HY::StringArray names;
    ASSERT_EQ(key.GetSubKeyNames(names), S_OK);
    ASSERT_EQ(names.GetCount(), 2u);
    // The braced key was created first yet is listed second, so callers cannot take the listing
    // for creation order.
    EXPECT_EQ(Text(names[0]), u"Other");
    EXPECT_EQ(Text(names[1]), u"{8D61740A-65A6-442B-8519-347F21027D95}");

    HY::RCPtr<LRegistryKey> other = key.OpenSubKey(u"Other");
    ASSERT_TRUE(other);
    EXPECT_EQ(Text(other->GetPath()), std::u16string(kDrivers) + u"\\Other");
    EXPECT_FALSE(key.OpenSubKey(u"OTHER")); // the registry would open it; the exact name is wanted
    EXPECT_FALSE(key.OpenSubKey(u"Nothing"));
    // Win32 treats an empty subkey name as the key itself; here it has to give null.
    EXPECT_FALSE(key.OpenSubKey(u""));
}

TEST_F(RegistryKeyTest, MissingKeysAndUnknownRootsFailQuietly)
{
    struct Case {
        int32_t root;
        const char16_t* path;
    };
    // The first two roots are valid but lack the path, as the fixture writes under the local
    // machine root only; 4 and -1 name no root at all. Construction reports nothing, so the
    // failure appears in each later call.
    const Case cases[] = {
        {LRegistryKey::kLocalMachine, u"Software\\Nobody"},
        {LRegistryKey::kCurrentUser, kDrivers},
        {4, kDrivers},
        {-1, kDrivers},
    };
    for (const Case& c : cases) {
        LRegistryKey key(c.root, c.path, 0);
        VariantEx value;
        HY::StringArray names;
        EXPECT_EQ(key.GetValue(u"Vendor", value), E_FAIL);
        EXPECT_EQ(key.GetSubKeyNames(names), E_FAIL);
        EXPECT_FALSE(key.OpenSubKey(u"Other"));
    }
}

// A 32-bit panel on a 64-bit system sees Wow6432Node unless it asks for the 64-bit view.
TEST_F(RegistryKeyTest, SixtyFourBitViewOnRequest)
{
    // Both views are named explicitly and written before the default view changes, so the same
    // path holds 64 in one and 32 in the other.
    Set(HKEY_LOCAL_MACHINE, kDrivers, u"Bits", REG_DWORD, {64, 0, 0, 0}, KEY_WOW64_64KEY);
    Set(HKEY_LOCAL_MACHINE, kDrivers, u"Bits", REG_DWORD, {32, 0, 0, 0}, KEY_WOW64_32KEY);
    Platform::SetRegistryDefaultView(Platform::RegistryView::Wow32);
    VariantEx value;
    LRegistryKey own(LRegistryKey::kLocalMachine, kDrivers, 0);
    ASSERT_EQ(own.GetValue(u"Bits", value), S_OK);
    EXPECT_EQ(value.ToUInt32(), 32u);
    // The last constructor argument asks for the 64-bit view, overriding the 32-bit default set
    // above.
    LRegistryKey native(LRegistryKey::kLocalMachine, kDrivers, 1);
    ASSERT_EQ(native.GetValue(u"Bits", value), S_OK);
    EXPECT_EQ(value.ToUInt32(), 64u);
    // The fixture created "Other" before the default view was switched, so a child opened through
    // the wrong view would not be found.
    HY::RCPtr<LRegistryKey> child = native.OpenSubKey(u"Other");
    ASSERT_TRUE(child); // only the native view has it
    EXPECT_FALSE(own.OpenSubKey(u"Other"));
}

} // namespace

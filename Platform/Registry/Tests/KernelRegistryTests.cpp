/*
 * Exercises the kernel registry calls against a store that each test gets for itself through the
 * fixture's RegistryScope. The fixture's helpers wrap plain strings into counted strings and
 * object attributes, call the Zw* functions and hand their status back, so that a test can expect
 * failures as well as successes. The Rtl* helpers are called directly, often to build the keys
 * that the Zw* calls then open. Every handle a test opens must be closed before it ends, because
 * the teardown counts those still open.
 */
#include "Platform/Registry/KernelRegistry.h"
#include "Platform/Registry/RegistryText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using Platform::RegistryScope;

namespace {

// A counted string over its own text.
struct Name {
    // The counted string points into text, so a Name must outlive the call that uses it, and it
    // cannot be copied, since a copy would still point into the first one's text. Length counts
    // bytes without a terminator: the 16 units of "CallbackDelay.00" give 32.
    explicit Name(std::u16string value) : text(std::move(value))
    {
        string.Length = static_cast<USHORT>(text.size() * 2);
        string.MaximumLength = string.Length;
        string.Buffer = text.data();
    }
    Name(const Name&) = delete;
    std::u16string text;
    UNICODE_STRING string{};
};

// GoogleTest builds a new fixture object for each test, so no keys or values carry over from one
// test to the next.
class KernelRegistryTest : public testing::Test {
protected:
    // With root null the path must be absolute; otherwise it is taken relative to the key of root.
    // The attributes only point at name.string, so name has to live until ZwCreateKey returns.
    NTSTATUS Create(std::u16string path, HANDLE* key, ULONG* disposition = nullptr, HANDLE root = nullptr, ACCESS_MASK access = KEY_ALL_ACCESS)
    {
        Name name(std::move(path));
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name.string, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
        return ZwCreateKey(key, access, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, disposition);
    }
    NTSTATUS OpenKey(std::u16string path, HANDLE* key, ACCESS_MASK access = KEY_READ, HANDLE root = nullptr)
    {
        Name name(std::move(path));
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name.string, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
        return ZwOpenKey(key, access, &attributes);
    }
    // The size is in bytes and is passed on unchecked, so a test can pair it with null data on
    // purpose. The cast is needed because ZwSetValueKey takes a pointer to non-const data.
    static NTSTATUS SetValue(HANDLE key, std::u16string name, ULONG type, const void* data, ULONG size)
    {
        Name valueName(std::move(name));
        return ZwSetValueKey(key, &valueName.string, 0, type, const_cast<void*>(data), size);
    }
    // An empty buffer becomes a null pointer with length 0, which is how a caller asks only for
    // the size; result receives the size needed.
    static NTSTATUS Query(HANDLE key, std::u16string name, KEY_VALUE_INFORMATION_CLASS kind, std::vector<uint8_t>& buffer, ULONG& result)
    {
        Name valueName(std::move(name));
        return ZwQueryValueKey(key, &valueName.string, kind, buffer.empty() ? nullptr : buffer.data(),
                               static_cast<ULONG>(buffer.size()), &result);
    }
    // Copies the four bytes out instead of casting the pointer, so the offset needs no alignment.
    // The caller must make sure that offset + 4 lies within the buffer.
    static ULONG At(const std::vector<uint8_t>& buffer, size_t offset)
    {
        ULONG value;
        std::memcpy(&value, buffer.data() + offset, 4);
        return value;
    }
    // Runs while scope is still alive, so the store can be asked; a handle left open fails the
    // test that leaked it.
    void TearDown() override { EXPECT_EQ(scope.Store().OpenHandleCount(), 0u); }

    RegistryScope scope;
};

TEST_F(KernelRegistryTest, CreateNeedsTheParentAndReportsTheDisposition)
{
    const std::u16string service = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KavroDJZQ5100";
    HANDLE key = nullptr;
    ULONG disposition = 0;
    // A fresh store holds the hives but not System below Machine, so the parent of the service key
    // is missing, and the failed create must leave the handle null.
    EXPECT_EQ(Create(service, &key, &disposition), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    // Unlike ZwCreateKey, this call creates every missing key on the way, which gives the device
    // key below its parent.
    ASSERT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, u"KavroDJZQ5100"), STATUS_SUCCESS);
    EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, service.c_str()), STATUS_SUCCESS);

    // The per-device key below the service key, created, then opened again.
    const std::u16string device = service + u"\\010203043412000078560000DECAFBAD";
    ASSERT_EQ(Create(device, &key, &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    ASSERT_EQ(Create(device, &key, &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

    // Relative to an open key.
    HANDLE child = nullptr;
    ASSERT_EQ(Create(u"Child", &child, nullptr, key), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(child), STATUS_SUCCESS);
    // Opens "Child" by another case, as names compare without regard to ASCII case.
    ASSERT_EQ(OpenKey(u"child", &child, KEY_READ, key), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(child), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    // The first close ended the handle, so the same value is no longer accepted.
    EXPECT_EQ(ZwClose(key), STATUS_INVALID_HANDLE);

    EXPECT_EQ(OpenKey(u"\\Registry\\Machine\\Missing", &key), STATUS_OBJECT_NAME_NOT_FOUND);
    // A path outside \Registry is an invalid name, not a missing key, so the status differs from
    // the line before.
    EXPECT_EQ(OpenKey(u"\\Device\\Whatever", &key), STATUS_OBJECT_NAME_INVALID);
    EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_SERVICES, u"Missing"), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(ZwOpenKey(&key, KEY_READ, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(KernelRegistryTest, QueryValueBufferRules)
{
    HANDLE key = nullptr;
    ASSERT_EQ(Create(u"\\Registry\\Machine\\Software", &key), STATUS_SUCCESS);
    const ULONG delay = 7;
    ASSERT_EQ(SetValue(key, u"CallbackDelay.00", REG_DWORD, &delay, 4), STATUS_SUCCESS);

    // Name "CallbackDelay.00": 32 bytes. Full: name at 20, data at 56 (8-aligned), 60 in all.
    // Partial: data at 12, 16 in all. Basic: name at 12, 44 in all.
    struct Case {
        KEY_VALUE_INFORMATION_CLASS kind;
        ULONG length;
        NTSTATUS status;
    };
    // Each class has a fixed header of 20, 12 or 12 bytes. A length below it is too small, a
    // length that holds the header but not the rest overflows, and the full size succeeds. For the
    // full class the name ends at 20 + 32 = 52, which rounds up to 56 for the data, and 56 + 4
    // makes 60.
    const std::vector<Case> cases = {
        {KeyValueFullInformation, 0, STATUS_BUFFER_TOO_SMALL},   {KeyValueFullInformation, 19, STATUS_BUFFER_TOO_SMALL},
        {KeyValueFullInformation, 20, STATUS_BUFFER_OVERFLOW},   {KeyValueFullInformation, 59, STATUS_BUFFER_OVERFLOW},
        {KeyValueFullInformation, 60, STATUS_SUCCESS},           {KeyValuePartialInformation, 11, STATUS_BUFFER_TOO_SMALL},
        {KeyValuePartialInformation, 12, STATUS_BUFFER_OVERFLOW}, {KeyValuePartialInformation, 16, STATUS_SUCCESS},
        {KeyValueBasicInformation, 11, STATUS_BUFFER_TOO_SMALL},  {KeyValueBasicInformation, 12, STATUS_BUFFER_OVERFLOW},
        {KeyValueBasicInformation, 44, STATUS_SUCCESS},
    };
    const std::map<int, ULONG> sizes = {{KeyValueFullInformation, 60}, {KeyValuePartialInformation, 16}, {KeyValueBasicInformation, 44}};
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer(c.length + 8, 0xEE); // guard bytes behind the given length
        ULONG result = 0;
        Name valueName(u"CallbackDelay.00");
        EXPECT_EQ(ZwQueryValueKey(key, &valueName.string, c.kind, buffer.data(), c.length, &result), c.status) << c.kind << "/" << c.length;
        // The size needed is reported for every length, also when the call fails, so a caller can
        // allocate from it.
        EXPECT_EQ(result, sizes.at(c.kind));
        for (size_t i = c.length; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << "written past the length " << c.length;
        // No header was delivered here, and with length 0 the buffer has only its 8 guard bytes,
        // so reading at offset 8 would run past its end.
        if (c.status == STATUS_BUFFER_TOO_SMALL) continue;
        // The type sits at offset 4 in all three classes and is filled in even when the status is
        // an overflow.
        EXPECT_EQ(At(buffer, 4), REG_DWORD);
        if (c.kind == KeyValueFullInformation) {
            // For the full class, offset 8 is where the data starts, 12 the data length and 16 the
            // name length in bytes.
            EXPECT_EQ(At(buffer, 8), 56u);
            EXPECT_EQ(At(buffer, 12), 4u);
            EXPECT_EQ(At(buffer, 16), 32u);
        } else {
            // The same offset 8 holds the data length in the partial class and the name length in
            // the basic one.
            EXPECT_EQ(At(buffer, 8), c.kind == KeyValuePartialInformation ? 4u : 32u);
        }
    }

    // The driver's read: ask for the size, then read into a buffer of that size.
    std::vector<uint8_t> none;
    ULONG size = 0;
    // The lower-case query must still find the value, and the name read back below must have the
    // case it was set with.
    ASSERT_EQ(Query(key, u"callbackdelay.00", KeyValueFullInformation, none, size), STATUS_BUFFER_TOO_SMALL);
    std::vector<uint8_t> full(size);
    ULONG again = 0;
    ASSERT_EQ(Query(key, u"callbackdelay.00", KeyValueFullInformation, full, again), STATUS_SUCCESS);
    EXPECT_EQ(again, size);
    const auto* info = reinterpret_cast<const KEY_VALUE_FULL_INFORMATION*>(full.data());
    EXPECT_EQ(At(full, info->DataOffset), 7u);
    // The name carries no terminator that may be relied on, so its length is taken from
    // NameLength, in bytes: 32 / 2 gives 16 units.
    EXPECT_EQ(std::u16string(info->Name, info->NameLength / 2), u"CallbackDelay.00");

    EXPECT_EQ(Query(key, u"Missing", KeyValuePartialInformation, full, again), STATUS_OBJECT_NAME_NOT_FOUND);
    Name valueName(u"CallbackDelay.00");
    // The buffer is large enough for the 16 bytes needed; the call is refused for the null result
    // pointer alone.
    EXPECT_EQ(ZwQueryValueKey(key, &valueName.string, KeyValuePartialInformation, full.data(), 60, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
}

TEST_F(KernelRegistryTest, SetAndDeleteValuesThroughTheRightHandles)
{
    HANDLE writer = nullptr, reader = nullptr;
    // The writer gets the right to set values and nothing else, the reader only read rights
    // (0x20019 is KEY_READ), so each handle must be refused what the other may do.
    ASSERT_EQ(Create(u"\\Registry\\Machine\\Software", &writer, nullptr, nullptr, KEY_SET_VALUE), STATUS_SUCCESS);
    ASSERT_EQ(OpenKey(u"\\Registry\\Machine\\Software", &reader, 0x20019), STATUS_SUCCESS);

    const std::u16string port = u"MIDI Out 1";
    // The terminator is stored with the text: (10 + 1) * 2 gives the 22 bytes expected below, and
    // lets the string be rebuilt there from a bare pointer.
    ASSERT_EQ(SetValue(writer, u"RenderPort0", REG_SZ, port.c_str(), static_cast<ULONG>((port.size() + 1) * 2)), STATUS_SUCCESS);
    std::vector<uint8_t> buffer(64);
    ULONG result = 0;
    ASSERT_EQ(Query(reader, u"RenderPort0", KeyValuePartialInformation, buffer, result), STATUS_SUCCESS);
    EXPECT_EQ(At(buffer, 8), 22u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer.data() + 12)), port);

    EXPECT_EQ(SetValue(reader, u"RenderPort0", REG_SZ, u"x", 4), STATUS_ACCESS_DENIED);
    EXPECT_EQ(Query(writer, u"RenderPort0", KeyValuePartialInformation, buffer, result), STATUS_ACCESS_DENIED);
    // Null data is refused when the size is not zero; with size 0 it is accepted, as the REG_NONE
    // writes of the next test show.
    EXPECT_EQ(SetValue(writer, u"v", REG_BINARY, nullptr, 4), STATUS_INVALID_PARAMETER);

    // Deleting ignores case as well. The second delete finds nothing, and the reader's handle sees
    // the removal at once because both handles refer to the same key.
    Name valueName(u"renderport0");
    EXPECT_EQ(ZwDeleteValueKey(writer, &valueName.string), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteValueKey(writer, &valueName.string), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(Query(reader, u"RenderPort0", KeyValuePartialInformation, buffer, result), STATUS_OBJECT_NAME_NOT_FOUND);
    ZwClose(writer);
    ZwClose(reader);
}

TEST_F(KernelRegistryTest, WriteRegistryValueRelativeToWellKnownKeys)
{
    // The media-category registration: a path with a leading "\" below the control key.
    const std::u16string category = u"\\MediaCategories\\{8D61740A-65A6-442B-8519-347F21027D95}";
    const std::u16string name = u"Line 1/2";
    const ULONG zero = 0;
    // Neither MediaCategories nor the keys above it exist yet; the write creates the whole path
    // before it sets the value.
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_CONTROL, category.c_str(), u"Name", REG_SZ, const_cast<char16_t*>(name.c_str()),
                                    static_cast<ULONG>((name.size() + 1) * 2)),
              STATUS_SUCCESS);
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_CONTROL, category.c_str(), u"Display", REG_BINARY, const_cast<ULONG*>(&zero), 4),
              STATUS_SUCCESS);

    HANDLE key = nullptr;
    // Opening by the absolute path proves where the control base lies. KEY_SET_VALUE is asked for
    // because a value is written through this handle further down.
    ASSERT_EQ(OpenKey(u"\\Registry\\Machine\\System\\CurrentControlSet\\Control" + category, &key, KEY_READ | KEY_SET_VALUE),
              STATUS_SUCCESS);
    std::vector<uint8_t> buffer(64);
    ULONG result = 0;
    ASSERT_EQ(Query(key, u"Display", KeyValuePartialInformation, buffer, result), STATUS_SUCCESS);
    EXPECT_EQ(At(buffer, 4), REG_BINARY);
    EXPECT_EQ(At(buffer, 8), 4u);

    // Through a handle, and for the other bases without a leading "\".
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_HANDLE | RTL_REGISTRY_OPTIONAL, static_cast<PCWSTR>(key), u"Extra", REG_NONE, nullptr, 0),
              STATUS_SUCCESS);
    EXPECT_EQ(Query(key, u"Extra", KeyValuePartialInformation, buffer, result), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    // Each base must create its missing keys, A and B included; the two checks after the loop
    // confirm where the user and device map bases lead.
    for (ULONG base : {RTL_REGISTRY_SERVICES, RTL_REGISTRY_WINDOWS_NT, RTL_REGISTRY_DEVICEMAP, RTL_REGISTRY_USER})
        EXPECT_EQ(RtlWriteRegistryValue(base, u"A\\B", u"v", REG_NONE, nullptr, 0), STATUS_SUCCESS) << base;
    EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, u"\\Registry\\User\\.Default\\A\\B"), STATUS_SUCCESS);
    EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\Hardware\\DeviceMap\\A\\B"), STATUS_SUCCESS);
    // RTL_REGISTRY_MAXIMUM is the bound of the bases and not a base itself, so it is refused.
    EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_MAXIMUM, u"A", u"v", REG_NONE, nullptr, 0), STATUS_INVALID_PARAMETER);
}

// The three lists run in parallel: index i in each belongs to the same call of Collect.
struct Collected {
    std::vector<std::u16string> names;
    std::vector<ULONG> types;
    std::vector<std::vector<uint8_t>> data;
};

// Query routine that records its arguments in the Collected passed as context. Name and data are
// copied so that they outlive the call, null data becomes an empty entry whatever the length says,
// and returning success lets the query go on.
NTSTATUS Collect(PWSTR name, ULONG type, PVOID data, ULONG length, PVOID context, PVOID)
{
    auto* collected = static_cast<Collected*>(context);
    collected->names.push_back(name ? name : u"(null)");
    collected->types.push_back(type);
    const auto* bytes = static_cast<const uint8_t*>(data);
    collected->data.emplace_back(bytes, bytes + (bytes ? length : 0));
    return STATUS_SUCCESS;
}

TEST_F(KernelRegistryTest, QueryTables)
{
    const ULONG five = 5;
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Six units with the terminator the literal adds: a, 0, b, c, 0, 0. That makes 12 bytes, the
    // strings "a" and "bc" and the closing empty one.
    const char16_t multi[] = u"a\0bc\0";
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"Drv", u"Five", REG_DWORD, const_cast<ULONG*>(&five), 4), STATUS_SUCCESS);
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"Drv", u"Eight", REG_BINARY, const_cast<uint8_t*>(eight), 8), STATUS_SUCCESS);
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"Drv", u"Text", REG_SZ, const_cast<char16_t*>(u"hello"), 12), STATUS_SUCCESS);
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"Drv", u"Multi", REG_MULTI_SZ, const_cast<char16_t*>(multi), sizeof multi),
              STATUS_SUCCESS);
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"Drv\\Sub", u"Inner", REG_DWORD, const_cast<ULONG*>(&five), 4), STATUS_SUCCESS);

    ULONG direct = 0, fallback = 0, inner = 0;
    char16_t text[16] = {};
    UNICODE_STRING textString{0, sizeof text, text};
    ULONG fallbackDefault = 42;
    // Entries run in order until the empty one. A type check takes the expected type from the top
    // byte of the default type, hence the shift by 24. "Missing" falls back to its default of 42.
    // The subkey entry moves the entries after it to Drv\Sub, where "Inner" is read and then
    // deleted.
    RTL_QUERY_REGISTRY_TABLE table[] = {
        {nullptr, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK, const_cast<PWSTR>(u"Five"), &direct, REG_DWORD << 24, nullptr, 0},
        {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Missing"), &fallback, REG_DWORD, &fallbackDefault, 4},
        {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Text"), &textString, REG_NONE, nullptr, 0},
        {nullptr, RTL_QUERY_REGISTRY_SUBKEY, const_cast<PWSTR>(u"Sub"), nullptr, REG_NONE, nullptr, 0},
        {nullptr, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_DELETE, const_cast<PWSTR>(u"Inner"), &inner, REG_NONE, nullptr, 0},
        {},
    };
    ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"Drv", table, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(direct, 5u);
    EXPECT_EQ(fallback, 42u);
    EXPECT_EQ(std::u16string(text, textString.Length / 2), u"hello");
    EXPECT_EQ(inner, 5u);
    // Cleared so that the 5 from the first query cannot pass for a new delivery. The table from
    // index 4 on holds just the "Inner" entry and the end; as that entry is not required, its
    // absence is still a success.
    inner = 0;
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"Drv\\Sub", table + 4, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(inner, 0u) << "a deleted value is not delivered again";

    // The failures, one entry each.
    ULONG small = 0;
    // Two units are 4 bytes, too few for the five units of "hello".
    char16_t tiny[2];
    UNICODE_STRING tinyString{0, sizeof tiny, tiny};
    struct Case {
        RTL_QUERY_REGISTRY_TABLE entry;
        NTSTATUS status;
    };
    const std::vector<Case> failures = {
        {{nullptr, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED, const_cast<PWSTR>(u"Missing"), &small, REG_NONE, nullptr, 0},
         STATUS_OBJECT_NAME_NOT_FOUND},
        {{nullptr, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK, const_cast<PWSTR>(u"Eight"), &small, REG_DWORD << 24, nullptr, 0},
         STATUS_OBJECT_TYPE_MISMATCH},
        // Eight bytes never go into a four-byte ULONG.
        {{nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Eight"), &small, REG_NONE, nullptr, 0}, STATUS_BUFFER_TOO_SMALL},
        {{nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Text"), &tinyString, REG_NONE, nullptr, 0}, STATUS_BUFFER_TOO_SMALL},
        {{nullptr, RTL_QUERY_REGISTRY_SUBKEY | RTL_QUERY_REGISTRY_REQUIRED, const_cast<PWSTR>(u"NoSub"), nullptr, REG_NONE, nullptr, 0},
         STATUS_OBJECT_NAME_NOT_FOUND},
    };
    for (const Case& c : failures) {
        // The empty second entry ends the table; without it the query would read past the array.
        RTL_QUERY_REGISTRY_TABLE one[] = {c.entry, {}};
        EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"Drv", one, nullptr, nullptr), c.status)
            << Platform::RegistryText::ToUtf8(c.entry.Name);
    }
    // The entries that failed for a missing value, a wrong type or too much data must not have
    // written to their target.
    EXPECT_EQ(small, 0u);
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"NoKey", table, nullptr, nullptr), STATUS_OBJECT_NAME_NOT_FOUND);

    // Routines: a multi-string arrives one string at a time, an entry without a name gets
    // every value, and NOVALUE calls once.
    Collected collected;
    RTL_QUERY_REGISTRY_TABLE routines[] = {
        {Collect, 0, const_cast<PWSTR>(u"Multi"), nullptr, REG_NONE, nullptr, 0},
        {Collect, RTL_QUERY_REGISTRY_NOEXPAND, const_cast<PWSTR>(u"Multi"), nullptr, REG_NONE, nullptr, 0},
        {Collect, 0, const_cast<PWSTR>(u"Absent"), nullptr, REG_SZ, const_cast<char16_t*>(u"dflt"), 0},
        {Collect, RTL_QUERY_REGISTRY_NOVALUE, const_cast<PWSTR>(u"Ping"), nullptr, REG_NONE, nullptr, 0},
        {Collect, 0, nullptr, nullptr, REG_NONE, nullptr, 0},
        {},
    };
    ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"Drv", routines, &collected, nullptr), STATUS_SUCCESS);
    // Two calls come from the expanded "Multi", one from the unexpanded one, one each from
    // "Absent" and "Ping". The entry without a name then delivers the values of Drv in the order
    // they were set, with "Multi" expanded into two again; "Inner" is not among them, as it
    // belonged to the subkey.
    const std::vector<std::u16string> names = {u"Multi", u"Multi", u"Multi", u"Absent", u"Ping",
                                               u"Five",  u"Eight", u"Text",  u"Multi",  u"Multi"};
    EXPECT_EQ(collected.names, names);
    // A string split off a multi-string arrives as REG_SZ; only the NOEXPAND entry, at index 2,
    // keeps REG_MULTI_SZ.
    const std::vector<ULONG> types = {REG_SZ, REG_SZ, REG_MULTI_SZ, REG_SZ, REG_NONE, REG_DWORD, REG_BINARY, REG_SZ, REG_SZ, REG_SZ};
    EXPECT_EQ(collected.types, types);
    // The second string comes with its own terminator: three units, 6 bytes.
    EXPECT_EQ(collected.data[1], (std::vector<uint8_t>{'b', 0, 'c', 0, 0, 0}));
    EXPECT_EQ(collected.data[2].size(), sizeof multi);
    // The default was given with length 0, so its length is taken from its terminator: 4 units and
    // the terminator make 10 bytes.
    EXPECT_EQ(collected.data[3], (std::vector<uint8_t>{'d', 0, 'f', 0, 'l', 0, 't', 0, 0, 0}));
}

} // namespace

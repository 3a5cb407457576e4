/*
 * Exercises the registry store through its handle-based calls and pins down the NTSTATUS results
 * that callers depend on. Fixture tests run against the store of their own RegistryScope. Handles
 * from the Open helper go into a list that TearDown closes before it checks that none is left, so
 * a test that calls OpenKey directly has to add its handle to that list or close it itself. The
 * last two tests work without the fixture: one nests scopes, the other computes the default file
 * path while it changes the process environment and afterwards puts it back.
 */
#include "Platform/Registry/RegistryStore.h"
#include "Platform/Registry/RegistryText.h"
#include "Platform/Files/UserFolders.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Platform;

namespace {

constexpr RegistryView kNative = RegistryView::Native;

// Views the string's own storage without its terminator, so "1234" gives 4 bytes. The span must
// not outlive the string: a temporary made in the argument list lasts until the whole call is
// done, but a span kept in a variable would dangle.
std::span<const uint8_t> Bytes(const std::string& text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }

class RegistryStoreTest : public testing::Test {
protected:
    // Opens in the native view and checks the status with a non-fatal EXPECT, so a test goes on
    // after a mismatch. A null base means that the path is absolute; otherwise the path is
    // relative to base. The result is null when the open was refused, as key starts out null.
    HANDLE Open(std::u16string_view path, RegistryCreate create = RegistryCreate::OpenExisting, ACCESS_MASK access = KEY_ALL_ACCESS,
                NTSTATUS expected = STATUS_SUCCESS, HANDLE base = nullptr)
    {
        HANDLE key = nullptr;
        EXPECT_EQ(store.OpenKey(base, path, access, kNative, create, nullptr, &key), expected);
        // A refused open adds nothing, so tests that expect a failure leave no null handle for
        // TearDown to close.
        if (key) opened.push_back(key);
        return key;
    }
    void TearDown() override
    {
        // The list may hold handles whose keys were deleted during the test; they still count as
        // open until they are closed here. The count afterwards also shows that refused opens left
        // no handle behind.
        for (HANDLE key : opened) store.CloseKey(key);
        EXPECT_EQ(store.OpenHandleCount(), 0u);
    }

    // Must stay declared before store: members are initialized in declaration order, and store
    // refers to an object that scope hands out.
    RegistryScope scope;
    RegistryStore& store = scope.Store();
    std::vector<HANDLE> opened;
};

TEST_F(RegistryStoreTest, NamesMatchWithoutCaseAndKeepTheirCase)
{
    HANDLE key = Open(u"\\Registry\\Machine\\Software\\Velmora\\Audio", RegistryCreate::CreatePath);
    // The data is one plain byte although the type is REG_SZ. The store keeps bytes as given and
    // leaves text rules to the calls above it.
    ASSERT_EQ(store.SetValue(key, u"DriverName", REG_SZ, Bytes("x")), STATUS_SUCCESS);

    HANDLE again = Open(u"\\REGISTRY\\machine\\SOFTWARE\\velmora\\aUDIO");
    RegistryValue value;
    ASSERT_EQ(store.QueryValue(again, u"drivername", value), STATUS_SUCCESS);
    // The stored spelling comes back, not the one used for the query.
    EXPECT_EQ(value.name, u"DriverName");
    // Setting through another spelling replaces the value and keeps its first name.
    ASSERT_EQ(store.SetValue(again, u"DRIVERNAME", REG_SZ, Bytes("y")), STATUS_SUCCESS);
    ASSERT_EQ(store.EnumerateValue(key, 0, value), STATUS_SUCCESS);
    EXPECT_EQ(value.name, u"DriverName");
    EXPECT_EQ(value.data, std::vector<uint8_t>{'y'});
    // Nothing at index 1 proves that the second SetValue replaced the value instead of adding a
    // differently spelled one.
    EXPECT_EQ(store.EnumerateValue(key, 1, value), STATUS_NO_MORE_ENTRIES);

    HANDLE software = Open(u"\\Registry\\Machine\\Software");
    std::u16string name;
    // The key was reopened as "velmora" in between, which must not change the name it was created
    // with.
    ASSERT_EQ(store.EnumerateKey(software, 0, name), STATUS_SUCCESS);
    EXPECT_EQ(name, u"Velmora");
}

TEST_F(RegistryStoreTest, SubkeysEnumerateInUpperCaseOrderAndValuesInCreationOrder)
{
    HANDLE key = Open(u"\\Registry\\Machine\\Order", RegistryCreate::CreatePath);
    // The names tell the possible orders apart. Compared by raw code units, '_' (0x5F) would fall
    // between "A" (0x41) and "b" (0x62); compared in lower case, it would come first. Upper-cased,
    // it comes last.
    for (std::u16string_view name : {u"b", u"_x", u"A", u"c"}) {
        HANDLE child = Open(name, RegistryCreate::CreateLast, KEY_ALL_ACCESS, STATUS_SUCCESS, key);
        ASSERT_NE(child, nullptr);
        // The value goes to the parent key under the same name as the subkey, so one loop creates
        // both lists in the same order and they can differ only by how they are enumerated.
        ASSERT_EQ(store.SetValue(key, name, REG_NONE, {}), STATUS_SUCCESS);
    }
    std::vector<std::u16string> keys, values;
    std::u16string name;
    RegistryValue value;
    // Both loops stop at the first status other than success, so an index that failed in the
    // middle would show up as a list that is too short.
    for (ULONG i = 0; store.EnumerateKey(key, i, name) == STATUS_SUCCESS; ++i) keys.push_back(name);
    for (ULONG i = 0; store.EnumerateValue(key, i, value) == STATUS_SUCCESS; ++i) values.push_back(value.name);
    // '_' (0x5F) sorts after the upper-case letters, as in an upper-cased comparison.
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"A", u"b", u"c", u"_x"}));
    EXPECT_EQ(values, (std::vector<std::u16string>{u"b", u"_x", u"A", u"c"}));
}

TEST_F(RegistryStoreTest, CreateModesAndDispositions)
{
    // These calls bypass the Open helper because it passes no disposition pointer.
    HANDLE key = nullptr;
    ULONG disposition = 0;
    // Only the last key may be missing for CreateLast.
    EXPECT_EQ(store.OpenKey(nullptr, u"\\Registry\\Machine\\A\\B", KEY_ALL_ACCESS, kNative, RegistryCreate::CreateLast, &disposition, &key),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    // Looks again after the refused create: it must not have left the key behind.
    Open(u"\\Registry\\Machine\\A\\B", RegistryCreate::OpenExisting, KEY_READ, STATUS_OBJECT_NAME_NOT_FOUND);

    ASSERT_EQ(store.OpenKey(nullptr, u"\\Registry\\Machine\\A\\B", KEY_ALL_ACCESS, kNative, RegistryCreate::CreatePath, &disposition, &key),
              STATUS_SUCCESS);
    // The handle is recorded before the next call reuses the variable; otherwise TearDown would
    // find it still open.
    opened.push_back(key);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // B exists by now and C is the only missing key, so CreateLast is enough here.
    ASSERT_EQ(store.OpenKey(nullptr, u"\\Registry\\Machine\\A\\B\\C", KEY_ALL_ACCESS, kNative, RegistryCreate::CreateLast, &disposition, &key),
              STATUS_SUCCESS);
    opened.push_back(key);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // The same path in other letters has to reach the existing C rather than create a second one.
    ASSERT_EQ(store.OpenKey(nullptr, u"\\Registry\\Machine\\a\\b\\c", KEY_ALL_ACCESS, kNative, RegistryCreate::CreateLast, &disposition, &key),
              STATUS_SUCCESS);
    opened.push_back(key);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

    // The hives are fixed; the current user's key always exists.
    Open(u"\\Registry\\Hardware", RegistryCreate::CreatePath, KEY_ALL_ACCESS, STATUS_ACCESS_DENIED);
    // Opened without a create mode, so this passes only if a fresh store already has the key.
    Open(u"\\Registry\\User\\.Default");
}

TEST_F(RegistryStoreTest, MalformedPathsAreRefused)
{
    // One character over the longest allowed key name. The 255 characters left by substr(1) are
    // accepted below.
    const std::u16string longName(256, u'k');
    // CreatePath is used so that a refusal can come only from the form of the path and not from a
    // missing key. The cases are an empty path without a base, a missing leading backslash, an
    // empty last name, a root name that merely starts with "Registry", an empty name in the
    // middle, a trailing backslash and a path outside the root.
    for (std::u16string_view path : {u"", u"Registry\\Machine", u"\\Registry\\", u"\\RegistryX\\Machine", u"\\Registry\\Machine\\\\A",
                                     u"\\Registry\\Machine\\A\\", u"\\Machine"}) {
        Open(path, RegistryCreate::CreatePath, KEY_ALL_ACCESS, STATUS_OBJECT_NAME_INVALID);
    }
    Open(u"\\Registry\\Machine\\" + longName, RegistryCreate::CreatePath, KEY_ALL_ACCESS, STATUS_OBJECT_NAME_INVALID);
    Open(u"\\Registry\\Machine\\" + longName.substr(1), RegistryCreate::CreatePath);

    HANDLE machine = Open(u"\\Registry\\Machine");
    // Below a base handle a leading backslash is an error; it does not make the path absolute.
    Open(u"\\Software", RegistryCreate::CreatePath, KEY_ALL_ACCESS, STATUS_OBJECT_NAME_INVALID, machine);
    // An empty path is valid once there is a base: it opens the base key again under a new handle,
    // here with other access rights.
    EXPECT_NE(Open(u"", RegistryCreate::OpenExisting, KEY_READ, STATUS_SUCCESS, machine), nullptr);

    std::u16string deep = u"\\Registry\\Machine";
    // With kMaxKeyDepth keys below Machine the path is already too deep, so the constant is not
    // the number of keys allowed there.
    for (size_t i = 0; i < kMaxKeyDepth; ++i) deep += u"\\k";
    Open(deep, RegistryCreate::CreatePath, KEY_ALL_ACCESS, STATUS_OBJECT_NAME_INVALID);
}

TEST_F(RegistryStoreTest, HandlesCarryTheirAccessRights)
{
    // Rights belong to the handle and not to the key: three handles to one key are given different
    // rights, and the one that created it still cannot read it.
    HANDLE writer = Open(u"\\Registry\\Machine\\Rights", RegistryCreate::CreatePath, KEY_SET_VALUE);
    HANDLE reader = Open(u"\\Registry\\Machine\\Rights", RegistryCreate::OpenExisting, KEY_READ);
    // A generic right has to be translated into the specific key rights when the key is opened, or
    // the query through this handle would be denied.
    HANDLE generic = Open(u"\\Registry\\Machine\\Rights", RegistryCreate::OpenExisting, 0x80000000u /* GENERIC_READ */);
    RegistryValue value;
    std::u16string name;

    EXPECT_EQ(store.SetValue(writer, u"v", REG_DWORD, Bytes("1234")), STATUS_SUCCESS);
    EXPECT_EQ(store.QueryValue(writer, u"v", value), STATUS_ACCESS_DENIED);
    EXPECT_EQ(store.EnumerateKey(writer, 0, name), STATUS_ACCESS_DENIED);
    EXPECT_EQ(store.SetValue(reader, u"v", REG_DWORD, Bytes("5678")), STATUS_ACCESS_DENIED);
    EXPECT_EQ(store.DeleteValue(reader, u"v"), STATUS_ACCESS_DENIED);
    EXPECT_EQ(store.QueryValue(reader, u"v", value), STATUS_SUCCESS);
    EXPECT_EQ(store.QueryValue(generic, u"v", value), STATUS_SUCCESS);
    // The value comes from the query just before and still holds the writer's bytes, so the
    // refused "5678" changed nothing.
    EXPECT_EQ(value.data, (std::vector<uint8_t>{'1', '2', '3', '4'}));
}

TEST_F(RegistryStoreTest, DeletingKeys)
{
    // The handle named parent belongs to the key Child, and top to P above it.
    HANDLE parent = Open(u"\\Registry\\Machine\\P\\Child", RegistryCreate::CreatePath);
    HANDLE top = Open(u"\\Registry\\Machine\\P");
    RegistryValue value;

    // A key with subkeys cannot be deleted, so Child has to go first. Machine is refused for
    // another reason and with another status: it is a fixed hive.
    EXPECT_EQ(store.DeleteKey(nullptr, u"\\Registry\\Machine\\P", kNative), STATUS_CANNOT_DELETE);
    EXPECT_EQ(store.DeleteKey(nullptr, u"\\Registry\\Machine", kNative), STATUS_ACCESS_DENIED);
    EXPECT_EQ(store.DeleteKey(nullptr, u"\\Registry\\Machine\\Missing", kNative), STATUS_OBJECT_NAME_NOT_FOUND);
    // The path is relative to the handle and spelled in another case than the key was created
    // with.
    ASSERT_EQ(store.DeleteKey(top, u"child", kNative), STATUS_SUCCESS);

    // A handle to a deleted key stays valid to close but refuses everything else.
    EXPECT_EQ(store.QueryValue(parent, u"v", value), STATUS_KEY_DELETED);
    EXPECT_EQ(store.SetValue(parent, u"v", REG_NONE, {}), STATUS_KEY_DELETED);
    Open(u"x", RegistryCreate::CreatePath, KEY_ALL_ACCESS, STATUS_KEY_DELETED, parent);
    // An open handle does not hold up the deletion: top still refers to P here and only starts to
    // report STATUS_KEY_DELETED.
    ASSERT_EQ(store.DeleteKey(nullptr, u"\\Registry\\Machine\\P", kNative), STATUS_SUCCESS);
    EXPECT_EQ(store.QueryValue(top, u"v", value), STATUS_KEY_DELETED);
    // A new key of the same name is a different key.
    Open(u"\\Registry\\Machine\\P\\Child", RegistryCreate::CreatePath);
    // A handle is bound to the key it was opened on and not to the path, so creating the path
    // again does not revive it.
    EXPECT_EQ(store.QueryValue(parent, u"v", value), STATUS_KEY_DELETED);
}

TEST_F(RegistryStoreTest, ThirtyTwoBitViewRedirectsSoftwareOnly)
{
    // A path as asked for in the 32-bit view, and the native path where the key must then be
    // found.
    struct Case {
        std::u16string_view requested;
        std::u16string_view stored;
    };
    // Only the first case is redirected. A path that already names Wow6432Node must not get it
    // twice, and Classes, System and the user's Software are the same keys in both views.
    for (const Case& c : {Case{u"\\Registry\\Machine\\Software\\Velmora", u"\\Registry\\Machine\\Software\\Wow6432Node\\Velmora"},
                          Case{u"\\Registry\\Machine\\Software\\Wow6432Node\\Direct", u"\\Registry\\Machine\\Software\\Wow6432Node\\Direct"},
                          Case{u"\\Registry\\Machine\\Software\\Classes\\Shared", u"\\Registry\\Machine\\Software\\Classes\\Shared"},
                          Case{u"\\Registry\\Machine\\System\\Other", u"\\Registry\\Machine\\System\\Other"},
                          Case{u"\\Registry\\User\\.Default\\Software\\Mine", u"\\Registry\\User\\.Default\\Software\\Mine"}}) {
        HANDLE key = nullptr;
        ASSERT_EQ(store.OpenKey(nullptr, c.requested, KEY_ALL_ACCESS, RegistryView::Wow32, RegistryCreate::CreatePath, nullptr, &key),
                  STATUS_SUCCESS);
        // Recorded before the next ASSERT, which would leave the test on failure with the handle
        // still open.
        opened.push_back(key);
        ASSERT_EQ(store.SetValue(key, u"v", REG_NONE, {}), STATUS_SUCCESS);
        // Opens without creating, so the key must already stand at the native path.
        HANDLE native = Open(c.stored);
        RegistryValue value;
        EXPECT_EQ(store.QueryValue(native, u"v", value), STATUS_SUCCESS) << RegistryText::ToUtf8(c.requested);
    }
    // A key opened in the 32-bit view at Software is the Wow6432Node key, so relative opens
    // below it stay in the 32-bit tree.
    HANDLE software = nullptr;
    ASSERT_EQ(store.OpenKey(nullptr, u"\\Registry\\Machine\\Software", KEY_READ, RegistryView::Wow32, RegistryCreate::OpenExisting,
                            nullptr, &software),
              STATUS_SUCCESS);
    opened.push_back(software);
    // Open asks for the native view, where Software has no Velmora of its own: the first case
    // above put it under Wow6432Node. It is found because the base handle decides the tree.
    Open(u"Velmora", RegistryCreate::OpenExisting, KEY_READ, STATUS_SUCCESS, software);
}

TEST_F(RegistryStoreTest, ConcurrentWritersLoseNothing)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the thread may still be
        // starting.
        threads.emplace_back([t] {
            // Each thread gets the store through CurrentRegistry, the way other code would, and
            // holds its own shared reference to it.
            auto shared = CurrentRegistry();
            for (int i = 0; i < 200; ++i) {
                HANDLE key = nullptr;
                const std::u16string path = u"\\Registry\\Machine\\Load\\T" + std::u16string(1, char16_t(u'0' + t));
                // The threads write to separate keys but share Load, which all of them may try to
                // create at once. Opening and closing in each round also puts 800 handles through
                // the shared handle table. A failed ASSERT ends just this thread's function; the
                // counts below then come out short.
                ASSERT_EQ(shared->OpenKey(nullptr, path, KEY_ALL_ACCESS, kNative, RegistryCreate::CreatePath, nullptr, &key), STATUS_SUCCESS);
                const std::u16string name = u"v" + RegistryText::FromUtf8(std::to_string(i));
                ASSERT_EQ(shared->SetValue(key, name, REG_DWORD, Bytes("abcd")), STATUS_SUCCESS);
                ASSERT_EQ(shared->CloseKey(key), STATUS_SUCCESS);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    HANDLE load = Open(u"\\Registry\\Machine\\Load");
    RegistryKeyInfo info;
    for (std::u16string_view name : {u"T0", u"T1", u"T2", u"T3"}) {
        HANDLE key = Open(name, RegistryCreate::OpenExisting, KEY_READ, STATUS_SUCCESS, load);
        ASSERT_EQ(store.QueryKeyInfo(key, info), STATUS_SUCCESS);
        // Each thread wrote the distinct names v0 to v199 into its own key, so a lower count means
        // a lost write.
        EXPECT_EQ(info.values, 200u);
    }
}

TEST(RegistryScope, InstallsAFreshStoreAndRestoresThePreviousOne)
{
    RegistryScope outer;
    HANDLE key = nullptr;
    ASSERT_EQ(outer.Store().OpenKey(nullptr, u"\\Registry\\Machine\\Outer", KEY_ALL_ACCESS, kNative, RegistryCreate::CreatePath, nullptr, &key),
              STATUS_SUCCESS);
    {
        RegistryScope inner;
        // Changed inside the inner scope so that the check after the block can show that leaving
        // the scope also restores the default view.
        SetRegistryDefaultView(RegistryView::Wow32);
        EXPECT_EQ(CurrentRegistry().get(), &inner.Store());
        // A handle of the outer store means nothing to the inner one.
        RegistryValue value;
        EXPECT_EQ(CurrentRegistry()->QueryValue(key, u"", value), STATUS_INVALID_HANDLE);
        EXPECT_EQ(CurrentRegistry()->CloseKey(key), STATUS_INVALID_HANDLE);
    }
    EXPECT_EQ(CurrentRegistry().get(), &outer.Store());
    EXPECT_EQ(RegistryDefaultView(), RegistryView::Native);
    // The inner store refused to close this handle, and the outer store must still know it.
    EXPECT_EQ(outer.Store().CloseKey(key), STATUS_SUCCESS);
}

// A relative XDG_CONFIG_HOME or HOME is passed over, as the XDG rules say, and so is a home that
// is not there: the user database's home stands in, and with none the registry has no file (it is
// not put at the root, nor at a home that does not exist).
TEST(RegistryPath, ComesFromTheEnvironmentOrTheUsersHome)
{
    // The order matches the values array built for each case, and one index serves both.
    const char* names[] = {"ZQ5100_REGISTRY", "XDG_CONFIG_HOME", "HOME"};
    // An optional keeps an unset variable apart from one set to empty, so that each can be put
    // back as it was.
    std::array<std::optional<std::string>, 3> saved;
    for (size_t i = 0; i < 3; ++i)
        if (const char* value = std::getenv(names[i])) saved[i] = value;
    // Homes that are there ("h", "d") and one that is not.
    const std::filesystem::path root = std::filesystem::temp_directory_path() / ("zq-homes-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "h");
    std::filesystem::create_directories(root / "d");
    const std::string h = (root / "h").string(), d = (root / "d").string(), gone = (root / "gone").string();
    // A null pointer or nullopt means that the variable is unset, or that the user database has no
    // home. An empty expected path means that no place is found.
    struct Case {
        const char* registry;
        const char* xdg;
        std::optional<std::string> home;
        std::optional<std::string> databaseHome;
        std::string expected;
    };
    // The cases go down the order of precedence. The registry variable wins when it is not empty,
    // then an absolute XDG_CONFIG_HOME, then a HOME that exists, then the database's home. For
    // example, an XDG value of "c" and a HOME of "h" are both relative, so the result lies under
    // d.
    for (const Case& c : {Case{"/tmp/r", "/x", h, d, "/tmp/r"}, Case{"", "/x", h, d, "/x/zq5100/registry"},
                          Case{nullptr, "relative", h, d, h + "/.config/zq5100/registry"},
                          Case{nullptr, nullptr, h, d, h + "/.config/zq5100/registry"},
                          Case{nullptr, "", "", d, d + "/.config/zq5100/registry"},
                          Case{nullptr, "c", "h", d, d + "/.config/zq5100/registry"},
                          Case{nullptr, nullptr, std::nullopt, d, d + "/.config/zq5100/registry"},
                          Case{nullptr, nullptr, gone, d, d + "/.config/zq5100/registry"},
                          Case{nullptr, nullptr, gone, gone, ""},
                          Case{nullptr, nullptr, "h", "relative", ""}, Case{nullptr, "", "", std::nullopt, ""}}) {
        const char* values[] = {c.registry, c.xdg, c.home ? c.home->c_str() : nullptr};
        for (size_t i = 0; i < 3; ++i)
            values[i] ? ::setenv(names[i], values[i], 1) : ::unsetenv(names[i]);
        // Made anew in each round and gone at its end, so one case's database home does not carry
        // over to the next.
        const UserDatabaseHomeScope database(c.databaseHome);
        std::string problem;
        EXPECT_EQ(DefaultRegistryPath(&problem), c.expected) << c.xdg << " " << c.home.value_or("");
        // An explanation is given exactly when there is no path.
        EXPECT_EQ(problem.empty(), !c.expected.empty()) << problem;
        // Just one case gets here, the one where both homes are gone. The text must name the
        // variable, its value and the system's reason, so that a user can tell which setting to
        // correct.
        if (c.home == gone && c.expected.empty())
            EXPECT_NE(problem.find("$HOME (" + gone + ") names no folder (No such file or directory)"), std::string::npos)
                << problem;
    }
    EXPECT_FALSE(std::filesystem::exists(gone)) << "nothing is made where the home would be";
    // Reached even after a failed check, since those above are EXPECTs. Variables that were unset
    // at the start are unset again, not left empty.
    for (size_t i = 0; i < 3; ++i)
        saved[i] ? ::setenv(names[i], saved[i]->c_str(), 1) : ::unsetenv(names[i]);
    std::filesystem::remove_all(root);
}

} // namespace

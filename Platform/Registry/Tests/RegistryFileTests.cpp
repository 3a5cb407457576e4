#include "Platform/Clock/Clock.h"
#include "Platform/Files/Tests/OtherUser.h"
#include "Platform/Registry/RegistryFile.h"
#include "Platform/Registry/RegistryFileLock.h"
#include "Platform/Registry/RegistryStore.h"
#include "Platform/Registry/RegistryText.h"
#include "Platform/Registry/Win32Registry.h"
#include "Platform/Testing/ThreadLimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Platform;
namespace fs = std::filesystem;

namespace {

constexpr RegistryView kNative = RegistryView::Native;

std::vector<uint8_t> Units(std::u16string_view text)
{
    std::vector<uint8_t> bytes;
    for (char16_t u : text) {
        bytes.push_back(static_cast<uint8_t>(u));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    return bytes;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> Listing(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class RegistryFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zq-registry-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    static HANDLE Create(RegistryStore& store, std::u16string_view path)
    {
        HANDLE key = nullptr;
        EXPECT_EQ(store.OpenKey(nullptr, path, KEY_ALL_ACCESS, kNative, RegistryCreate::CreatePath, nullptr, &key), STATUS_SUCCESS);
        return key;
    }

    fs::path folder;
};

struct StoredValue {
    std::u16string key;
    std::u16string name;
    ULONG type;
    std::vector<uint8_t> data;
};

TEST_F(RegistryFileTest, EveryValueRoundTripsByteForByte)
{
    const std::u16string velmora = u"\\Registry\\Machine\\Software\\Velmora\\100%\\a]b";
    const std::u16string odd = u"\\Registry\\User\\.Default\\Tab\tKey \xD800 \U0001F600";
    const std::vector<StoredValue> values = {
        {velmora, u"dword", REG_DWORD, {1, 2, 3, 4}},
        {velmora, u"dword of 3 bytes", REG_DWORD, {1, 2, 3}},
        {velmora, u"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0x80}},
        {velmora, u"sz", REG_SZ, Units(std::u16string(u"Gr\u00FC\u00DFe \U0001F600 \"q\" \\ \n\t\r") + u'\0')},
        {velmora, u"sz without terminator", REG_SZ, Units(u"abc")},
        {velmora, u"sz of odd length", REG_SZ, {'a', 0, 'b'}},
        {velmora, u"sz with zeros", REG_SZ, Units(std::u16string(u"a\0b\0", 4))},
        {velmora, u"expand_sz", REG_EXPAND_SZ, Units(std::u16string(u"%HOME%\\x") + u'\0')},
        {velmora, u"multi_sz", REG_MULTI_SZ, Units(std::u16string(u"a\0b\0\0", 5))},
        {velmora, u"multi_sz empty", REG_MULTI_SZ, Units(std::u16string(u"\0", 1))},
        {velmora, u"multi_sz with a hole", REG_MULTI_SZ, Units(std::u16string(u"a\0\0b\0\0", 6))},
        {velmora, u"binary", REG_BINARY, {0, 1, 0xFF}},
        {velmora, u"binary empty", REG_BINARY, {}},
        {velmora, u"none", REG_NONE, {1, 2}},
        {velmora, u"unknown type", 0x12345678, {9}},
        {velmora, u"", REG_SZ, Units(std::u16string(u"default") + u'\0')},
        {odd, u"lone \xDC00 \x01\x7F", REG_SZ, Units(std::u16string(u"\xD800\x01\x7F") + u'\0')},
    };
    const fs::path path = folder / "nested" / "registry";
    {
        auto store = RegistryStore::OpenFile(path.string());
        ASSERT_FALSE(store->LoadError());
        for (const auto& v : values) {
            HANDLE key = Create(*store, v.key);
            ASSERT_EQ(store->SetValue(key, v.name, v.type, v.data), STATUS_SUCCESS);
            store->CloseKey(key);
        }
        HANDLE empty = Create(*store, u"\\Registry\\Machine\\Empty Leaf");
        store->CloseKey(empty);
        EXPECT_FALSE(store->Flush());
        EXPECT_EQ(ReadFile(path), store->ToText());
    }
    // Written atomically: the file and the lock that writers share, no temporary file.
    EXPECT_EQ(Listing(folder / "nested"), (std::vector<std::string>{"registry", "registry.lock"}));

    auto reloaded = RegistryStore::OpenFile(path.string());
    ASSERT_FALSE(reloaded->LoadError()) << reloaded->LoadError()->message;
    for (const auto& v : values) {
        HANDLE key = nullptr;
        ASSERT_EQ(reloaded->OpenKey(nullptr, v.key, KEY_READ, kNative, RegistryCreate::OpenExisting, nullptr, &key), STATUS_SUCCESS);
        RegistryValue value;
        ASSERT_EQ(reloaded->QueryValue(key, v.name, value), STATUS_SUCCESS) << RegistryText::ToUtf8(v.name);
        EXPECT_EQ(value.name, v.name);
        EXPECT_EQ(value.type, v.type) << RegistryText::ToUtf8(v.name);
        EXPECT_EQ(value.data, v.data) << RegistryText::ToUtf8(v.name);
        reloaded->CloseKey(key);
    }
    HANDLE empty = nullptr;
    EXPECT_EQ(reloaded->OpenKey(nullptr, u"\\Registry\\Machine\\Empty Leaf", KEY_READ, kNative, RegistryCreate::OpenExisting, nullptr, &empty),
              STATUS_SUCCESS);
    reloaded->CloseKey(empty);
    // Writing what was read gives the same file.
    EXPECT_EQ(reloaded->ToText(), ReadFile(path));
}

TEST_F(RegistryFileTest, HandWrittenFileReadsAsMeant)
{
    // Saved by an editor that puts a UTF-8 byte-order mark first.
    const std::string text = "\xEF\xBB\xBFZQ5100 REGISTRY 1\r\n"
                             "# a comment\r\n"
                             "; another\n"
                             "\n"
                             "  [Machine\\Software\\Velmora]  \n"
                             "\"Count\"=dword:A\n"
                             "@=sz:\"top\"\n"
                             "[User\\.Default\\Panel]\n"
                             "\"Blob\"=hex: 0A, ff ,00\n"
                             "\"Names\"=multi_sz:\"one\" , \"two\"\n"
                             "[machine\\SOFTWARE\\velmora]\n"
                             "\"\"=sz:\"\\u00e9\"\n"; // "" is the default value as well: a duplicate
    auto top = MakeRegistryTop();
    const auto error = ParseRegistryText(text, *top);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->line, 12u);
    EXPECT_NE(error->message.find("twice"), std::string::npos);

    auto good = MakeRegistryTop();
    ASSERT_FALSE(ParseRegistryText(text.substr(0, text.rfind("\"\"=")), *good));
    const auto velmora = good->FindSubkey(u"MACHINE")->FindSubkey(u"software")->FindSubkey(u"Velmora");
    ASSERT_TRUE(velmora);
    EXPECT_EQ(velmora->FindValue(u"count")->data, (std::vector<uint8_t>{0x0A, 0, 0, 0}));
    EXPECT_EQ(velmora->FindValue(u"")->data, Units(std::u16string(u"top") + u'\0'));
    const auto panel = good->FindSubkey(u"User")->FindSubkey(u".Default")->FindSubkey(u"Panel");
    EXPECT_EQ(panel->FindValue(u"Blob")->data, (std::vector<uint8_t>{0x0A, 0xFF, 0x00}));
    EXPECT_EQ(panel->FindValue(u"Names")->data, Units(std::u16string(u"one\0two\0\0", 9)));
}

TEST(RegistryFileFormat, MalformedTextIsReportedWithItsLine)
{
    struct Case {
        std::string body; // after the header line
        size_t line;
        const char* message;
    };
    const std::string header = "ZQ5100 REGISTRY 1\n";
    const std::string key = "[Machine\\A]\n";
    const std::vector<Case> cases = {
        {"\"v\"=dword:1\n", 2, "before the first key line"},
        {"garbage\n", 2, "expected a key line"},
        {"[Machine\\A\n", 2, "must end with ']'"},
        {"[Software\\A]\n", 2, "starts with Machine or User"},
        {"[Machine\\\\A]\n", 2, "empty key name"},
        {"[Machine\\%zz]\n", 2, "bad escape"},
        {"[Machine\\%c3]\n", 2, "bad escape"},
        {"[Machine\\%5C]\n", 2, "backslash"},
        {"[Machine\\" + std::string(256, 'k') + "]\n", 2, "longer than 255"},
        {key + "\"v\"=dwrd:1\n", 3, "unknown value type \"dwrd\""},
        {key + "\"v\"dword:1\n", 3, "expected '='"},
        {key + "\"v\"=dword1\n", 3, "expected type:data"},
        {key + "\"v\"=dword:123456789\n", 3, "1 to 8 hexadecimal digits"},
        {key + "\"v\"=qword:\n", 3, "1 to 16 hexadecimal digits"},
        {key + "\"v\"=hex:0g\n", 3, "two hexadecimal digits"},
        {key + "\"v\"=hex:001\n", 3, "two hexadecimal digits"},
        {key + "\"v\"=hex:00 01\n", 3, "expected ','"},
        {key + "\"v\"=hex(123456789):00\n", 3, "hex(type)"},
        {key + "\"v\"=sz:\"abc\n", 3, "unterminated string"},
        {key + "\"v\"=sz:abc\n", 3, "expected a quoted string"},
        {key + "\"v\"=sz:\"a\\q\"\n", 3, "unknown escape \\q"},
        {key + "\"v\"=sz:\"\\u12\"\n", 3, "four hexadecimal digits"},
        {key + "\"v\"=sz:\"a\" x\n", 3, "unexpected text after the data"},
        {key + "\"v\"=multi_sz:\"a\",\"\"\n", 3, "empty string"},
        {key + "\"v\"=multi_sz:\"a\" \"b\"\n", 3, "expected ','"},
        {key + "\"v\"=dword:1\n\n\"V\"=dword:2\n", 5, "appears twice"},
        {key + "\"v\"=sz:\"\xC3\x28\"\n", 3, "not valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto top = MakeRegistryTop();
        const auto error = ParseRegistryText(header + c.body, *top);
        ASSERT_TRUE(error) << c.body;
        EXPECT_EQ(error->line, c.line) << c.body;
        EXPECT_NE(error->message.find(c.message), std::string::npos) << c.body << " -> " << error->message;
    }
    for (const std::string& bad : {std::string(), std::string("ZQ5100 REGISTRY 2\n"), std::string("\xEF\xBB\xBF\xEF\xBB\xBFZQ5100 REGISTRY 1\n")}) {
        auto top = MakeRegistryTop();
        const auto error = ParseRegistryText(bad, *top);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->line, 1u);
    }
}

TEST_F(RegistryFileTest, MalformedFileIsLeftUntouchedAndTheStoreStartsEmpty)
{
    const fs::path path = folder / "registry";
    const std::string text = "ZQ5100 REGISTRY 1\n[Machine\\Kept]\n\"v\"=dword:1\n\"w\"=dwrd:2\n";
    WriteFile(path, text);

    auto store = RegistryStore::OpenFile(path.string());
    ASSERT_TRUE(store->LoadError());
    EXPECT_EQ(store->LoadError()->line, 4u);
    EXPECT_EQ(DescribeRegistryFileError(path.string(), *store->LoadError()),
              path.string() + ":4: unknown value type \"dwrd\" (dword, qword, sz, expand_sz, multi_sz, hex, hex(N))");

    HANDLE key = nullptr;
    EXPECT_EQ(store->OpenKey(nullptr, u"\\Registry\\Machine\\Kept", KEY_READ, kNative, RegistryCreate::OpenExisting, nullptr, &key),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // Changes work in memory and never reach the file.
    key = Create(*store, u"\\Registry\\Machine\\New");
    EXPECT_EQ(store->SetValue(key, u"v", REG_DWORD, std::vector<uint8_t>{1, 0, 0, 0}), STATUS_SUCCESS);
    RegistryValue value;
    EXPECT_EQ(store->QueryValue(key, u"v", value), STATUS_SUCCESS);
    store->CloseKey(key);
    store.reset();
    EXPECT_EQ(ReadFile(path), text);
    EXPECT_EQ(Listing(folder), std::vector<std::string>{"registry"});
}

TEST_F(RegistryFileTest, UnreadableOrUnwritablePlaces)
{
    // A folder where the file should be cannot be read as a registry.
    fs::create_directory(folder / "registry");
    auto store = RegistryStore::OpenFile((folder / "registry").string());
    ASSERT_TRUE(store->LoadError());
    EXPECT_EQ(store->LoadError()->line, 0u);

    // The folder turns into a file after the start: the change stays in memory and the
    // failure is kept.
    fs::create_directory(folder / "plain");
    auto blocked = RegistryStore::OpenFile((folder / "plain" / "registry").string());
    EXPECT_FALSE(blocked->LoadError());
    fs::remove(folder / "plain");
    WriteFile(folder / "plain", "x");
    HANDLE key = Create(*blocked, u"\\Registry\\Machine\\K");
    EXPECT_EQ(blocked->SetValue(key, u"v", REG_NONE, {}), STATUS_SUCCESS);
    EXPECT_TRUE(blocked->Flush());
    EXPECT_TRUE(blocked->LastWriteError());
    RegistryValue value;
    EXPECT_EQ(blocked->QueryValue(key, u"v", value), STATUS_SUCCESS);
    blocked->CloseKey(key);
}

using RegistryFileDeathTest = RegistryFileTest;

// At exit(), and at quick_exit(), by which a program whose display went ends while its other
// threads still run.
TEST_F(RegistryFileDeathTest, TheProcessRegistryReachesItsFileAtANormalExitAndAQuickOne)
{
    for (const bool quick : {false, true}) {
        const fs::path path = folder / (quick ? "quick" : "normal");
        EXPECT_EXIT(
            {
                ::setenv("ZQ5100_REGISTRY", path.c_str(), 1);
                // Held until the end: exit() does not destroy it, the exit handler flushes it.
                const auto store = CurrentRegistry();
                HANDLE key = Create(*store, u"\\Registry\\Machine\\AtExit");
                store->SetValue(key, u"v", REG_DWORD, std::vector<uint8_t>{7, 0, 0, 0});
                if (quick)
                    std::quick_exit(0);
                std::exit(0);
            },
            testing::ExitedWithCode(0), "");
        EXPECT_EQ(ReadFile(path), "ZQ5100 REGISTRY 1\n\n[Machine\\AtExit]\n\"v\"=dword:00000007\n") << quick;
    }
}


std::vector<uint8_t> Dword(uint32_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

// The names and DWORD data of the values of `key` in the file at `path`, in file order.
std::vector<std::pair<std::string, uint32_t>> ValuesInFile(const fs::path& path, std::u16string_view key)
{
    auto top = MakeRegistryTop();
    bool missing = false;
    const auto error = LoadRegistryFile(path.string(), *top, missing);
    EXPECT_FALSE(error) << (error ? error->message : "");
    RegistryKeyNode* node = top.get();
    for (size_t start = 0; node && start <= key.size();) {
        const size_t end = std::min(key.find(u'\\', start), key.size());
        const auto child = node->FindSubkey(key.substr(start, end - start));
        node = child.get();
        start = end + 1;
    }
    std::vector<std::pair<std::string, uint32_t>> values;
    if (!node) return values;
    for (const auto& v : node->values) {
        uint32_t number = 0;
        for (size_t i = v.data.size(); i-- > 0;) number = (number << 8) | v.data[i];
        values.emplace_back(RegistryText::ToUtf8(v.name), number);
    }
    return values;
}

TEST_F(RegistryFileTest, AFileOfAnotherKindIsRefusedWithoutWaiting)
{
    // Opening a FIFO for reading waits for a writer unless asked not to: the child would hang
    // until the alarm ends it.
    const fs::path path = folder / "registry";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EXIT(
        {
            ::alarm(10);
            auto store = RegistryStore::OpenFile(path.string());
            std::exit(store->LoadError() && store->LoadError()->message == "not a regular file" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "not a regular file");
}

TEST_F(RegistryFileTest, ARewriteKeepsTheModeAndWritesThroughASymbolicLink)
{
    for (const fs::perms mode : {fs::perms(0644), fs::perms(0640)}) {
        fs::remove_all(folder / "store");
        fs::create_directories(folder / "store");
        WriteFile(folder / "store" / "real", "ZQ5100 REGISTRY 1\n");
        fs::permissions(folder / "store" / "real", mode);
        fs::create_symlink("store/real", folder / "registry");

        auto store = RegistryStore::OpenFile((folder / "registry").string());
        HANDLE key = Create(*store, u"\\Registry\\Machine\\Linked");
        ASSERT_EQ(store->SetValue(key, u"v", REG_DWORD, Dword(5)), STATUS_SUCCESS);
        store->CloseKey(key);
        EXPECT_FALSE(store->Flush());

        EXPECT_TRUE(fs::is_symlink(folder / "registry"));
        EXPECT_EQ(fs::status(folder / "store" / "real").permissions(), mode);
        EXPECT_EQ(ValuesInFile(folder / "store" / "real", u"Machine\\Linked"),
                  (std::vector<std::pair<std::string, uint32_t>>{{"v", 5}}));
        EXPECT_EQ(Listing(folder / "store"), (std::vector<std::string>{"real", "real.lock"}));
        fs::remove(folder / "registry");
    }
}

// A registry names the library the ASIO driver loads and the program the panel starts: one in a
// folder another user may write, or that another user owns or may write, is not read (the store
// starts empty, says why and writes nothing), and nothing is written where such a file would be.
TEST_F(RegistryFileTest, ARegistryAnotherUserCouldChangeIsRefused)
{
    const std::string text = "ZQ5100 REGISTRY 1\n[Machine\\Software\\Velmora]\n\"SoftwarePath\"=sz:\"/opt/velmora\"\n";
    struct Case {
        const char* name;
        mode_t folderMode;
        mode_t fileMode;
        bool anotherUsersFile;
        const char* refusal; // empty: read
    };
    const Case cases[] = {
        {"the user's own", 0755, 0644, false, ""},
        {"a folder every user may write", 0777, 0644, false,
         "every user may write the folder {folder} (mode 0777, not sticky); a registry another user could change is not read"},
        {"a file every user may write", 0755, 0666, false,
         "every user may write {file} (mode 0666); a registry another user could change is not read"},
        {"another user's file", 0755, 0644, true,
         "{file} belongs to another user (uid 65534); a registry another user could change is not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.anotherUsersFile && !Platform::Testing::CannotActAsAnotherUser().empty())
            continue;
        const fs::path place = folder / "place";
        fs::remove_all(place);
        fs::create_directory(place);
        const fs::path path = place / "registry";
        WriteFile(path, text);
        ::chmod(place.c_str(), c.folderMode);
        ::chmod(path.c_str(), c.fileMode);
        if (c.anotherUsersFile)
            ASSERT_TRUE(Platform::Testing::GiveToAnotherUser(path.string()));
        std::string refusal = c.refusal;
        for (const auto& [mark, value] : {std::pair{std::string("{folder}"), place.string()}, {"{file}", path.string()}})
            if (const size_t at = refusal.find(mark); at != std::string::npos)
                refusal.replace(at, mark.size(), value);

        testing::internal::CaptureStderr();
        auto store = RegistryStore::OpenFile(path.string());
        HANDLE key = Create(*store, u"\\Registry\\Machine\\Software\\Velmora");
        RegistryValue value;
        const NTSTATUS read = store->QueryValue(key, u"SoftwarePath", value);
        EXPECT_EQ(store->SetValue(key, u"ControlPanelApp", REG_DWORD, Dword(1)), STATUS_SUCCESS);
        store->CloseKey(key);
        store->Flush();
        const std::string said = testing::internal::GetCapturedStderr();
        if (refusal.empty()) {
            EXPECT_FALSE(store->LoadError());
            EXPECT_EQ(read, STATUS_SUCCESS);
            continue;
        }
        ASSERT_TRUE(store->LoadError());
        EXPECT_EQ(store->LoadError()->message, refusal);
        EXPECT_EQ(read, STATUS_OBJECT_NAME_NOT_FOUND) << "nothing of the file was read";
        EXPECT_NE(said.find("registry: " + path.string() + ": " + refusal), std::string::npos) << said;
        store.reset();
        EXPECT_EQ(ReadFile(path), text);
        EXPECT_EQ(Listing(place), std::vector<std::string>{"registry"});
    }
}

// A value whose line alone would take the file past what the reader takes is refused to its
// caller, and changes every other value stays free to reach the file.
TEST_F(RegistryFileTest, AValueTooLargeForTheFileIsRefusedAndLaterChangesAreWritten)
{
    const fs::path path = folder / "registry";
    auto store = RegistryStore::OpenFile(path.string());
    HANDLE key = Create(*store, u"\\Registry\\Machine\\Big");
    ASSERT_EQ(store->SetValue(key, u"small", REG_DWORD, Dword(1)), STATUS_SUCCESS);
    ASSERT_FALSE(store->Flush());

    // Written as hex, a third of the limit in bytes takes the file past it.
    const std::vector<uint8_t> huge(kMaxRegistryFileSize / 3 + 1, 0xAB);
    EXPECT_EQ(store->SetValue(key, u"huge", REG_BINARY, huge), STATUS_INSUFFICIENT_RESOURCES);
    RegistryValue value;
    EXPECT_EQ(store->QueryValue(key, u"huge", value), STATUS_OBJECT_NAME_NOT_FOUND) << "nothing was taken";
    {
        RegistryScope scope(store);
        HKEY big = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Big", 0, KEY_SET_VALUE, &big), ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(big, u"huge", 0, REG_BINARY, huge.data(), static_cast<DWORD>(huge.size())),
                  ERROR_NO_SYSTEM_RESOURCES);
        RegCloseKey(big);
    }

    HANDLE other = Create(*store, u"\\Registry\\Machine\\Other");
    ASSERT_EQ(store->SetValue(other, u"later", REG_DWORD, Dword(2)), STATUS_SUCCESS);
    EXPECT_FALSE(store->Flush());
    store->CloseKey(other);
    store->CloseKey(key);
    EXPECT_EQ(ValuesInFile(path, u"Machine\\Big"), (std::vector<std::pair<std::string, uint32_t>>{{"small", 1}}));
    EXPECT_EQ(ValuesInFile(path, u"Machine\\Other"), (std::vector<std::pair<std::string, uint32_t>>{{"later", 2}}));
}

// Values that fit one by one but not together: the write leaves out the largest of its own,
// keeps it in memory, names it to the next flush, and writes everything else.
TEST_F(RegistryFileTest, ValuesThatDoNotFitTogetherLeaveOutTheLargestAndWriteTheRest)
{
    const fs::path path = folder / "registry";
    auto store = RegistryStore::OpenFile(path.string());
    HANDLE key = Create(*store, u"\\Registry\\Machine\\Big");
    const size_t sixth = kMaxRegistryFileSize / 6;
    ASSERT_EQ(store->SetValue(key, u"first", REG_BINARY, std::vector<uint8_t>(sixth, 1)), STATUS_SUCCESS);
    ASSERT_EQ(store->SetValue(key, u"second", REG_BINARY, std::vector<uint8_t>(sixth + 1, 2)), STATUS_SUCCESS);
    ASSERT_EQ(store->SetValue(key, u"small", REG_DWORD, Dword(3)), STATUS_SUCCESS);
    const auto refused = store->Flush();
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("\"second\" of Machine\\Big"), std::string::npos) << *refused;
    EXPECT_EQ(refused->find("\"first\""), std::string::npos) << *refused;
    RegistryValue value;
    EXPECT_EQ(store->QueryValue(key, u"second", value), STATUS_SUCCESS) << "kept in memory";
    store->CloseKey(key);

    const std::string text = ReadFile(path);
    EXPECT_LE(text.size(), kMaxRegistryFileSize);
    EXPECT_NE(text.find("\n\"first\"=hex:01,01,"), std::string::npos);
    EXPECT_NE(text.find("\n\"small\"=dword:00000003\n"), std::string::npos);
    EXPECT_EQ(text.find("\"second\""), std::string::npos);
    EXPECT_FALSE(store->Flush()) << "told once";
}

TEST_F(RegistryFileTest, TemporaryFilesOfDeadWritersAreRemoved)
{
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const std::string deadFile = "registry.tmp-" + std::to_string(dead) + "-0badf00d";
    const std::string liveFile = "registry.tmp-" + std::to_string(::getppid()) + "-0badf00d";
    WriteFile(folder / deadFile, "ZQ5100 REGISTRY 1\n[Machine\\Half");
    WriteFile(folder / liveFile, "ZQ5100 REGISTRY 1\n");
    WriteFile(folder / "other.tmp-1-0badf00d", "");

    auto store = RegistryStore::OpenFile((folder / "registry").string());
    HANDLE key = Create(*store, u"\\Registry\\Machine\\K");
    store->CloseKey(key);
    EXPECT_FALSE(store->Flush());
    EXPECT_EQ(Listing(folder), (std::vector<std::string>{"other.tmp-1-0badf00d", "registry", "registry.lock", liveFile}));
}

// Another program of the same user that holds the lock (stuck, or on purpose) must not hang a
// flush, which every program runs at its exit: the writer gives up after a bounded wait, says
// so, keeps the change in memory and writes it at the next flush.
TEST_F(RegistryFileTest, AWriterGivesUpOnALockHeldTooLongAndWritesItsChangeLater)
{
    using namespace std::chrono_literals;
    VirtualClockScope clock; // before the store: its writer thread waits on the virtual clock
    const fs::path path = folder / "registry";
    auto store = RegistryStore::OpenFile(path.string());
    const int holder = ::open((folder / "registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    HANDLE key = Create(*store, u"\\Registry\\Machine\\Waiting");
    ASSERT_EQ(store->SetValue(key, u"v", REG_DWORD, Dword(7)), STATUS_SUCCESS);
    store->CloseKey(key);

    auto flushed = std::async(std::launch::async, [&] { return store->Flush(); });
    Clock::duration waited{};
    // Each step is longer than any pause between two tries, so it lets the writer try once more.
    // The key's creation and the value may go out in two writes (the writer may take the first
    // change before the second is made), each giving up after the lock's wait: up to twice that.
    // A writer that blocks in the lock instead never sleeps on the clock: after 10 s of real time
    // the lock is let go so that the test ends.
    for (int idle = 0; flushed.wait_for(0s) != std::future_status::ready && idle < 1000 && waited < 30s;) {
        if (!Clock::WaitForSleepers(1, 10ms)) {
            ++idle;
            continue;
        }
        idle = 0;
        clock.Advance(60ms);
        waited += 60ms;
    }
    // The writer's give-up and the clock's advance race on a busy machine: the flush is given
    // real time to return once its wait on the clock is over.
    if (flushed.wait_for(10s) != std::future_status::ready) {
        ::close(holder);
        while (flushed.wait_for(10ms) != std::future_status::ready)
            clock.Advance(60ms);
        FAIL() << "the writer waits for the lock without a limit";
    }
    const auto error = flushed.get();
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("registry.lock: another program has held it for 5000 ms"), std::string::npos) << *error;
    EXPECT_GE(waited, RegistryFileLock::kDefaultWait - 60ms);
    EXPECT_FALSE(fs::exists(path));

    ::close(holder);
    EXPECT_FALSE(store->Flush()) << "the lock is free now";
    EXPECT_EQ(ValuesInFile(path, u"Machine\\Waiting"), (std::vector<std::pair<std::string, uint32_t>>{{"v", 7}}));
}

// Several programs share the registry file; each has its own store.
TEST_F(RegistryFileTest, StoresSharingTheFileKeepEachOthersChanges)
{
    const fs::path path = folder / "registry";
    WriteFile(path, "ZQ5100 REGISTRY 1\n[Machine\\A]\n\"gone\"=dword:00000001\n\"kept\"=dword:00000002\n"
                    "[Machine\\A\\Leaf]\n[Machine\\B]\n\"x\"=dword:00000003\n");
    // Both start from the same file; neither sees what the other changes afterwards.
    auto first = RegistryStore::OpenFile(path.string());
    auto second = RegistryStore::OpenFile(path.string());

    HANDLE a = Create(*first, u"\\Registry\\Machine\\A");
    ASSERT_EQ(first->DeleteValue(a, u"gone"), STATUS_SUCCESS);
    ASSERT_EQ(first->SetValue(a, u"new", REG_DWORD, Dword(4)), STATUS_SUCCESS);
    ASSERT_EQ(first->DeleteKey(a, u"Leaf", kNative), STATUS_SUCCESS);
    first->CloseKey(a);
    EXPECT_FALSE(first->Flush());

    HANDLE b = Create(*second, u"\\Registry\\Machine\\B");
    ASSERT_EQ(second->SetValue(b, u"x", REG_DWORD, Dword(30)), STATUS_SUCCESS);
    second->CloseKey(b);
    HANDLE c = Create(*second, u"\\Registry\\Machine\\C");
    second->CloseKey(c);
    EXPECT_FALSE(second->Flush());

    EXPECT_EQ(ReadFile(path), "ZQ5100 REGISTRY 1\n"
                              "\n[Machine\\A]\n\"kept\"=dword:00000002\n\"new\"=dword:00000004\n"
                              "\n[Machine\\B]\n\"x\"=dword:0000001e\n"
                              "\n[Machine\\C]\n");

    // A key that another program gave a subkey stays when a stale copy deletes it.
    HANDLE leaf = Create(*first, u"\\Registry\\Machine\\B\\Leaf");
    first->CloseKey(leaf);
    EXPECT_FALSE(first->Flush());
    EXPECT_EQ(second->DeleteKey(nullptr, u"\\Registry\\Machine\\B", kNative), STATUS_SUCCESS);
    EXPECT_FALSE(second->Flush());
    EXPECT_EQ(ValuesInFile(path, u"Machine\\B"), (std::vector<std::pair<std::string, uint32_t>>{{"x", 30}}));
}

// Two processes change the registry at the same time: one sets its own keys, both set the
// same names in a shared key. No change may be lost, and a name both set holds one of the two.
TEST_F(RegistryFileTest, ConcurrentProcessesLoseNoChange)
{
    constexpr int kValues = 100;
    const fs::path path = folder / "registry";
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int process = 0; process < 2; ++process) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(go[1]);
            auto store = RegistryStore::OpenFile(path.string());
            char byte;
            if (::read(go[0], &byte, 1) != 0) ::_exit(3); // waits until the parent closes its end
            const std::u16string own = process == 0 ? u"\\Registry\\Machine\\First" : u"\\Registry\\Machine\\Second";
            HANDLE ownKey = nullptr, shared = nullptr;
            store->OpenKey(nullptr, own, KEY_ALL_ACCESS, kNative, RegistryCreate::CreatePath, nullptr, &ownKey);
            store->OpenKey(nullptr, u"\\Registry\\Machine\\Shared", KEY_ALL_ACCESS, kNative, RegistryCreate::CreatePath,
                           nullptr, &shared);
            bool ok = ownKey && shared;
            for (int i = 0; ok && i < kValues; ++i) {
                const std::u16string name = u"v" + RegistryText::FromUtf8(std::to_string(i));
                ok = store->SetValue(ownKey, name, REG_DWORD, Dword(i)) == STATUS_SUCCESS &&
                     store->SetValue(shared, name, REG_DWORD, Dword(process * 1000 + i)) == STATUS_SUCCESS;
            }
            ok = ok && !store->Flush();
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    for (const std::u16string_view key : {u"Machine\\First", u"Machine\\Second"}) {
        const auto values = ValuesInFile(path, key);
        ASSERT_EQ(values.size(), static_cast<size_t>(kValues)) << RegistryText::ToUtf8(key);
        for (int i = 0; i < kValues; ++i) EXPECT_EQ(values[i], std::make_pair("v" + std::to_string(i), uint32_t(i)));
    }
    const auto shared = ValuesInFile(path, u"Machine\\Shared");
    ASSERT_EQ(shared.size(), static_cast<size_t>(kValues));
    for (const auto& [name, value] : shared) {
        const uint32_t i = std::stoul(name.substr(1));
        EXPECT_TRUE(value == i || value == 1000 + i) << name << "=" << value;
    }
    EXPECT_EQ(Listing(folder), (std::vector<std::string>{"registry", "registry.lock"}));
}

// A program ended by SIGINT or SIGTERM keeps the changes it made: the device start writes
// dozens of values just before the user may stop the program.
TEST_F(RegistryFileDeathTest, ChangesMadeBeforeATerminationSignalReachTheFile)
{
    constexpr int kValues = 84;
    for (const int signal : {SIGTERM, SIGINT}) {
        const fs::path path = folder / ("registry-" + std::to_string(signal));
        EXPECT_EXIT(
            {
                ::setenv("ZQ5100_REGISTRY", path.c_str(), 1);
                const auto store = CurrentRegistry();
                HANDLE key = Create(*store, u"\\Registry\\Machine\\Started");
                for (int i = 0; i < kValues; ++i)
                    store->SetValue(key, u"v" + RegistryText::FromUtf8(std::to_string(i)), REG_DWORD, Dword(i));
                std::raise(signal);
                while (true) ::pause();
            },
            testing::KilledBySignal(signal), "");
        EXPECT_EQ(ValuesInFile(path, u"Machine\\Started").size(), static_cast<size_t>(kValues)) << signal;
    }
    const auto names = Listing(folder);
    EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& n) { return n.find(".tmp-") != std::string::npos; }));
}

// Without a thread for its writer (the limit on the user's threads) a store writes each change
// in the call that makes it, says so, and a flush has nothing to wait for; once threads are back
// the writer takes over. The process's store, whose termination signals cannot be caught for a
// flush either, has nothing waiting when SIGTERM ends the process.
TEST_F(RegistryFileDeathTest, WithoutAThreadForTheWriterEachChangeIsWrittenAsItIsMade)
{
    if (!Platform::Testing::CanLimitThreads())
        GTEST_SKIP() << "needs root to run as a user of its own with no thread to spare";
    const uid_t user = Platform::Testing::UserOfItsOwn();
    ASSERT_EQ(::chown(folder.c_str(), user, user), 0);
    const fs::path path = folder / "registry";
    EXPECT_EXIT(
        {
            ::alarm(60); // a flush that waits for ever fails the test
            if (!Platform::Testing::LimitThreads(user, 1))
                ::_exit(10);
            const auto store = RegistryStore::OpenFile(path.string());
            HANDLE key = Create(*store, u"\\Registry\\Machine\\NoThread");
            store->SetValue(key, u"first", REG_DWORD, Dword(1));
            if (ValuesInFile(path, u"Machine\\NoThread").size() != 1 || store->Flush())
                ::_exit(11);
            if (!Platform::Testing::GiveThreadsBack())
                ::_exit(12);
            store->SetValue(key, u"second", REG_DWORD, Dword(2));
            ::_exit(store->Flush() ? 13 : 0);
        },
        testing::ExitedWithCode(0),
        "registry: cannot start a thread: Resource temporarily unavailable; each change is written as it is made");
    // Read as text: a registry of another user's is not read as one.
    EXPECT_EQ(ReadFile(path), "ZQ5100 REGISTRY 1\n\n[Machine\\NoThread]\n\"first\"=dword:00000001\n"
                              "\"second\"=dword:00000002\n");

    const fs::path processPath = folder / "process-registry";
    EXPECT_EXIT(
        {
            ::alarm(60);
            if (!Platform::Testing::LimitThreads(user, 1))
                ::_exit(10);
            ::setenv("ZQ5100_REGISTRY", processPath.c_str(), 1);
            const auto store = CurrentRegistry();
            HANDLE key = Create(*store, u"\\Registry\\Machine\\Ending");
            store->SetValue(key, u"v", REG_DWORD, Dword(7));
            std::raise(SIGTERM);
            while (true) ::pause();
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(ReadFile(processPath), "ZQ5100 REGISTRY 1\n\n[Machine\\Ending]\n\"v\"=dword:00000007\n");
}

// The address space the process holds now, in bytes.
rlim_t AddressSpaceInUse()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0)
            return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
    return 0;
}

// A write on the writer's thread that cannot get the memory to merge the file (another program
// made it large, and the address space runs short) fails as a write to a full disk does: the
// program goes on, the write says what ran out, the change stays in memory, and it reaches the
// file once there is memory again.
TEST_F(RegistryFileDeathTest, AWriteWithoutMemoryKeepsItsChangeUntilThereIsMemoryAgain)
{
#if defined(ZQ_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than a limit leaves; the optimised "
                    "build runs this";
#endif
    const fs::path path = folder / "registry";
    EXPECT_EXIT(
        {
            ::alarm(60); // a flush that waits for ever fails the test
            const auto store = RegistryStore::OpenFile(path.string());
            HANDLE key = Create(*store, u"\\Registry\\Machine\\Short");
            store->SetValue(key, u"first", REG_DWORD, Dword(1));
            if (store->Flush())
                ::_exit(10);
            {
                // Another program's value, which every merge reads, copies and writes again.
                const auto other = RegistryStore::OpenFile(path.string());
                HANDLE large = Create(*other, u"\\Registry\\Machine\\Large");
                other->SetValue(large, u"v", REG_BINARY, std::vector<uint8_t>(4u << 20, 0xAB));
                other->CloseKey(large);
                if (other->Flush())
                    ::_exit(11);
            }
            rlimit before{};
            ::getrlimit(RLIMIT_AS, &before);
            rlimit limited = before;
            limited.rlim_cur = AddressSpaceInUse() + (4u << 20);
            if (::setrlimit(RLIMIT_AS, &limited) != 0)
                ::_exit(12);
            store->SetValue(key, u"second", REG_DWORD, Dword(2));
            const std::optional<std::string> failed = store->Flush();
            RegistryValue kept;
            if (!failed || failed->find("no memory") == std::string::npos ||
                store->QueryValue(key, u"second", kept) != STATUS_SUCCESS)
                ::_exit(13);
            ::setrlimit(RLIMIT_AS, &before);
            store->CloseKey(key);
            ::_exit(store->Flush() ? 14 : 0);
        },
        testing::ExitedWithCode(0), "no memory left to merge the changes with the file; the file is left as it is "
                                    "\\(changes are kept in memory\\)");
    EXPECT_EQ(ValuesInFile(path, u"Machine\\Short"),
              (std::vector<std::pair<std::string, uint32_t>>{{"first", 1}, {"second", 2}}));
    EXPECT_EQ(ValuesInFile(path, u"Machine\\Large").size(), 1u);
}

} // namespace

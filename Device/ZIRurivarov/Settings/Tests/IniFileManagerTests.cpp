/*
 * Exercises the settings manager and the settings folders against real files and environment
 * variables. Each manager test gets a fresh temporary folder and a fresh manager, opens files by
 * path, changes values through the handle and then checks either the manager's answers or the
 * bytes on disk. Disk checks go through ReadFile, XNode::LoadFile or a second manager, so that
 * values held only in memory cannot pass for saved ones. The tests that change environment
 * variables do so before asking for a folder, because the variables are read at the call.
 */
#include "Device/ZIRurivarov/Settings/IniFileManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "Device/ZIRurivarov/Settings/SettingsFolders.h"
#include "Device/ZIRurivarov/Settings/XNode.h"
#include "Platform/Base/Utf.h"
#include "Platform/Files/UserFolders.h"
#include "Platform/Win32/Files/Tests/TempFolder.h"

namespace {

using HY::IniFileHandle;
using HY::WideString;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The length is passed along with the buffer, so the copy does not depend on a terminator.
std::string Narrow(const WideString& text)
{
    const HY::NarrowString narrow = text.ToNarrow();
    return std::string(narrow.GetBuffer(), narrow.GetLength());
}

class IniFileManagerTest : public ::testing::Test {
protected:
    IniFileManagerTest() : manager(new HY::LIniFileManager()) { EXPECT_EQ(manager->Initialize(u""), 0); }

    // Expects kIniOk, so it suits only a path this manager does not have open; a second opening
    // answers kIniAlreadyOpen and fails the check. EXPECT is used because ASSERT cannot leave a
    // function that returns a value. The section is 1_0_0 throughout, which is why the tests look
    // for "1_0_0.x" when they load a file directly.
    IniFileHandle OpenFile(const std::string& name, const char16_t* application = u"1.0")
    {
        IniFileHandle handle = 0;
        EXPECT_EQ(manager->Open(WideString(Path(name).c_str()), u"1_0_0", application, handle), HY::kIniOk);
        return handle;
    }
    std::string Path(const std::string& name) const { return folder.Path() + "/" + name; }

    // Declared before the manager, so it is destroyed after it: the fixture lets go of the manager
    // while the folder still exists.
    Platform::Testing::TempFolder folder;
    HY::RCPtr<HY::LIniFileManager> manager;
};

TEST_F(IniFileManagerTest, MissingFileOpensAsTheApplicationDocumentAndSavesOnlyWhenChanged)
{
    const IniFileHandle handle = OpenFile("UserSettings.ini", u"1.0 <beta> & more");
    EXPECT_NE(handle, 0u);
    // Opening a missing file fills in a document in memory, but that alone does not count as a
    // change, so this save succeeds without creating anything.
    EXPECT_EQ(manager->Save(handle), HY::kIniOk);
    EXPECT_FALSE(std::ifstream(Path("UserSettings.ini")).good()) << "an unchanged file is not written";

    EXPECT_EQ(manager->SetInt(handle, u"CurrentSkinIndex", 3), HY::kIniOk);
    EXPECT_EQ(manager->Save(handle), HY::kIniOk);
    const std::string written = ReadFile(Path("UserSettings.ini"));
    // Pins the layout on disk: tabs for depth, CRLF line ends, the section as a dictionary beside
    // Application, and the markup characters of the application text escaped.
    EXPECT_NE(written.find("\t<key>Application</key><string>1.0 &lt;beta&gt; &amp; more</string>\r\n"
                           "\t<key>1_0_0</key><dict>\r\n"
                           "\t\t<key>CurrentSkinIndex</key><integer>3</integer>\r\n"
                           "\t</dict>\r\n"),
              std::string::npos)
        << written;
    EXPECT_EQ(manager->Close(handle, 1), HY::kIniOk);

    const IniFileHandle again = OpenFile("UserSettings.ini", u"ignored");
    EXPECT_NE(again, handle) << "a handle is never given twice";
    int32_t value = 0;
    EXPECT_EQ(manager->GetInt(again, u"CurrentSkinIndex", -1, value), HY::kIniOk);
    EXPECT_EQ(value, 3);
    // The closed handle is refused although the same file is open again under a new one. The
    // output still gets the default: value held 3 from the call above and must now be -1.
    EXPECT_EQ(manager->GetInt(handle, u"CurrentSkinIndex", -1, value), HY::kIniUnknownHandle);
    EXPECT_EQ(value, -1);
}

TEST_F(IniFileManagerTest, OpeningTheSamePathTwiceGivesTheFirstHandle)
{
    const IniFileHandle first = OpenFile("a.ini");
    IniFileHandle second = 0;
    // The result tells the caller that the file was open already, yet the handle is filled in and
    // usable. The different section and application passed here do not make it another file.
    EXPECT_EQ(manager->Open(WideString(Path("a.ini").c_str()), u"other", u"x", second), HY::kIniAlreadyOpen);
    EXPECT_EQ(second, first);
    IniFileHandle otherForm = 0;
    EXPECT_EQ(manager->Open(WideString(Path("A.ini").c_str()), u"1_0_0", u"x", otherForm), HY::kIniOk);
    EXPECT_NE(otherForm, first) << "another spelling is another record";
    manager->SetInt(first, u"x", 1);
    int32_t value = 0;
    // Reading the default 7 rather than 1 shows that the two records share no values in memory.
    manager->GetInt(otherForm, u"x", 7, value);
    EXPECT_EQ(value, 7);
}

// Configuration folders that are twins on disk (a "\\", the character that carries a user's "\\",
// another of its range, a byte that is not UTF-8), each named by XDG_CONFIG_HOME: each gets its
// own settings file and record, and no other folder is read or written.
TEST_F(IniFileManagerTest, TwinConfigurationFoldersKeepTheirOwnSettings)
{
    const std::string twins[] = {"e\\", "e\xef\x81\x9c", "e\xef\x80\x80", "e\xdc"};
    for (const std::string& twin : twins)
        std::filesystem::create_directories(Path(twin + "/V"));
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::optional<std::string> configHome = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    std::vector<IniFileHandle> handles;
    for (size_t i = 0; i < std::size(twins); ++i) {
        setenv("XDG_CONFIG_HOME", Path(twins[i]).c_str(), 1);
        const WideString file = HY::GetUserSettingsFolder(u"V") + WideString(u"/UserSettings.ini");
        IniFileHandle handle = 0;
        ASSERT_EQ(manager->Open(file, u"1_0_0", u"1.0", handle), HY::kIniOk) << i;
        // Had two of the folder names fallen together on the way to a wide path, the second Open
        // would have met a path already open and returned its handle again.
        EXPECT_EQ(std::count(handles.begin(), handles.end(), handle), 0) << i;
        handles.push_back(handle);
        manager->SetInt(handle, u"Index", static_cast<int32_t>(i + 1));
        EXPECT_EQ(manager->Save(handle), HY::kIniOk) << i;
    }
    configHome ? setenv("XDG_CONFIG_HOME", configHome->c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    for (size_t i = 0; i < std::size(twins); ++i) {
        // The path is built from the original bytes, not from the wide form the manager was given,
        // so a file that went to the wrong twin is missed here. Each file must hold its own
        // number, 1 to 4.
        const std::string written = ReadFile(Path(twins[i] + "/V/UserSettings.ini"));
        EXPECT_NE(written.find("<key>Index</key><integer>" + std::to_string(i + 1) + "</integer>"),
                  std::string::npos)
            << i << written;
    }
    // If the backslash in the first name were taken for a separator, the folder "e\" followed by
    // "/V" would end up as "e/V".
    EXPECT_FALSE(std::filesystem::exists(Path("e/V"))) << "a user's \\ is no separator";
}

TEST_F(IniFileManagerTest, GettersByEntryType)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the manager opens the file.
    std::ofstream(Path("typed.ini"), std::ios::binary)
        << "<plist><dict><key>1_0_0</key><dict>"
           "<key>s</key><string>text &amp; more</string><key>i</key><integer>42</integer>"
           "<key>r</key><real>2.9</real><key>nr</key><real>-2.9</real><key>big</key><real>1e20</real>"
           "<key>t</key><true/><key>f</key><false/><key>d</key><data>AAEC</data>"
           "<key>dict</key><dict><key>x</key><integer>1</integer></dict>"
           "</dict></dict></plist>";
    const IniFileHandle handle = OpenFile("typed.ini");
    struct Case {
        const char16_t* key;
        int32_t integer;
        const char* text;
    };
    // The defaults, -5 and "default", appear only for the missing key; an entry of an unsuitable
    // type gives 0 or an empty text, still with kIniOk. Reals lose their fraction towards zero
    // (2.9 gives 2, -2.9 gives -2) and 1e20 is held to INT32_MAX. A data entry reads as its
    // encoded text, and a dotted key reaches into a dictionary.
    const Case cases[] = {
        {u"s", 0, "text & more"},  {u"i", 42, ""},   {u"r", 2, ""},      {u"nr", -2, ""},
        {u"big", INT32_MAX, ""},   {u"t", 1, ""},    {u"f", 0, ""},      {u"d", 0, "AAEC"},
        {u"dict", 0, ""},          {u"dict.x", 1, ""}, {u"missing", -5, "default"},
    };
    for (const Case& c : cases) {
        // Starts at 99, which no case expects, so a getter that leaves its output alone is
        // noticed.
        int32_t value = 99;
        EXPECT_EQ(manager->GetInt(handle, c.key, -5, value), HY::kIniOk);
        EXPECT_EQ(value, c.integer) << Narrow(c.key);
        WideString text;
        EXPECT_EQ(manager->GetString(handle, c.key, u"default", text), HY::kIniOk);
        EXPECT_EQ(Narrow(text), c.text) << Narrow(c.key);
    }
    EXPECT_TRUE(manager->KeyExists(handle, u"dict"));
    EXPECT_FALSE(manager->KeyExists(handle, u"dict.y"));
    uint32_t count = 0;
    // An empty key means the section itself. Its nine direct entries are counted; the x inside
    // dict is not.
    EXPECT_EQ(manager->GetChildCount(handle, u"", count), HY::kIniOk);
    EXPECT_EQ(count, 9u);
    WideString name;
    EXPECT_EQ(manager->GetChildName(handle, u"dict", 0, name), HY::kIniOk);
    EXPECT_EQ(Narrow(name), "x");
    EXPECT_EQ(manager->GetChildName(handle, u"dict", 1, name), HY::kIniFailed);
    // An entry that cannot have children counts as having none, while a missing entry is a
    // failure.
    EXPECT_EQ(manager->GetChildCount(handle, u"i", count), HY::kIniOk);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(manager->GetChildCount(handle, u"nothing", count), HY::kIniFailed);
}

TEST_F(IniFileManagerTest, SettersReshapeEntriesAndMarkTheFileModified)
{
    const IniFileHandle handle = OpenFile("set.ini");
    EXPECT_EQ(manager->SetInt(handle, u"A", 5), HY::kIniOk);
    // A holds an integer, but a path through it needs a dictionary, so the setter replaces it and
    // the 5 is gone. A still exists afterwards, which is why GetInt gives 0 and not the default 9.
    EXPECT_EQ(manager->SetString(handle, u"A.B", u"\u00e9t\u00e9"), HY::kIniOk);
    WideString text;
    manager->GetString(handle, u"A.B", u"", text);
    EXPECT_EQ(text, WideString(u"\u00e9t\u00e9"));
    int32_t value = 0;
    manager->GetInt(handle, u"A", 9, value);
    EXPECT_EQ(value, 0) << "A became a dictionary";

    // Writing index 3 of an array that does not exist creates it with four elements; indexes 0 to
    // 2 are fillers that read as empty text.
    EXPECT_EQ(manager->SetArrayString(handle, u"List", 3, u"four"), HY::kIniOk);
    uint32_t count = 0;
    EXPECT_EQ(manager->GetArrayCount(handle, u"List", count), HY::kIniOk);
    EXPECT_EQ(count, 4u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(manager->GetArrayString(handle, u"List", i, text), HY::kIniOk);
        EXPECT_TRUE(text.IsEmpty());
    }
    EXPECT_EQ(manager->GetArrayString(handle, u"List", 3, text), HY::kIniOk);
    EXPECT_EQ(text, WideString(u"four"));
    EXPECT_EQ(manager->GetArrayString(handle, u"List", 4, text), HY::kIniFailed);

    // Removal closes the gap: "four" moves from index 3 to index 2, and with three elements left
    // index 3 is out of range.
    EXPECT_EQ(manager->RemoveArrayElement(handle, u"List", 0), HY::kIniOk);
    EXPECT_EQ(manager->GetArrayString(handle, u"List", 2, text), HY::kIniOk);
    EXPECT_EQ(text, WideString(u"four"));
    EXPECT_EQ(manager->RemoveArrayElement(handle, u"List", 3), HY::kIniFailed);
    // Cutting to one element drops the rest, "four" included; growing to two then adds an element
    // that can be read at once.
    EXPECT_EQ(manager->SetArrayCount(handle, u"List", 1), HY::kIniOk);
    EXPECT_EQ(manager->SetArrayCount(handle, u"List", 2), HY::kIniOk);
    manager->GetArrayCount(handle, u"List", count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(manager->GetArrayString(handle, u"List", 1, text), HY::kIniOk);
    EXPECT_EQ(manager->GetArrayCount(handle, u"A", count), HY::kIniFailed) << "A is no array";

    // Index 1 makes Odd an array of two elements, the second of which holds x.
    EXPECT_EQ(manager->SetString(handle, u"Odd[1].x", u"y"), HY::kIniOk) << "brackets and dots form a path";
    EXPECT_EQ(manager->GetArrayCount(handle, u"Odd", count), HY::kIniOk);
    EXPECT_EQ(count, 2u);

    EXPECT_EQ(manager->SetInt(handle, u"Same", 1), HY::kIniOk);
    EXPECT_EQ(manager->Save(handle), HY::kIniOk);
    // With the file deleted, its return after the next save proves that a write took place.
    // Setting Same to the value it already has must therefore mark the file as changed.
    std::remove(Path("set.ini").c_str());
    EXPECT_EQ(manager->SetInt(handle, u"Same", 1), HY::kIniOk);
    EXPECT_EQ(manager->Save(handle), HY::kIniOk);
    EXPECT_TRUE(std::ifstream(Path("set.ini")).good()) << "setting an unchanged value still saves";
    EXPECT_EQ(manager->CloseAll(), HY::kIniOk);
}

TEST_F(IniFileManagerTest, UnknownHandlesAreRefused)
{
    // A handle that was once valid is the likeliest wrong one in practice. Every operation must
    // refuse it with kIniUnknownHandle, except KeyExists, which has no result code and can only
    // answer false.
    const IniFileHandle stale = OpenFile("x.ini");
    EXPECT_EQ(manager->Close(stale, 0), HY::kIniOk);
    int32_t value = 0;
    uint32_t count = 0;
    WideString text;
    EXPECT_FALSE(manager->KeyExists(stale, u"Application"));
    EXPECT_EQ(manager->Save(stale), HY::kIniUnknownHandle);
    EXPECT_EQ(manager->Close(stale, 1), HY::kIniUnknownHandle);
    EXPECT_EQ(manager->GetInt(stale, u"k", 0, value), HY::kIniUnknownHandle);
    EXPECT_EQ(manager->SetInt(stale, u"k", 0), HY::kIniUnknownHandle);
    EXPECT_EQ(manager->GetString(stale, u"k", u"", text), HY::kIniUnknownHandle);
    EXPECT_EQ(manager->SetString(stale, u"k", u""), HY::kIniUnknownHandle);
    EXPECT_EQ(manager->GetChildCount(stale, u"k", count), HY::kIniUnknownHandle);
    EXPECT_EQ(manager->GetChildName(stale, u"k", 0, text), HY::kIniUnknownHandle);
    EXPECT_EQ(manager->GetArrayCount(stale, u"k", count), HY::kIniUnknownHandle);
    EXPECT_EQ(manager->SetArrayCount(stale, u"k", 1), HY::kIniUnknownHandle);
    EXPECT_EQ(manager->GetArrayString(stale, u"k", 0, text), HY::kIniUnknownHandle);
    EXPECT_EQ(manager->SetArrayString(stale, u"k", 0, u""), HY::kIniUnknownHandle);
    EXPECT_EQ(manager->RemoveArrayElement(stale, u"k", 0), HY::kIniUnknownHandle);
}

TEST_F(IniFileManagerTest, BrokenFilesOpenAsDefaultsAndAreReplacedOnSave)
{
    std::string nested;
    // Each pass wraps the text so far in one more dictionary, which ends as 70 of them inside one
    // another.
    for (int i = 0; i < 70; ++i) nested = "<dict><key>k</key>" + nested + "</dict>";
    const std::string broken[] = {"", "<dict><key>a</key>", "not xml", nested};
    int index = 0;
    for (const std::string& content : broken) {
        const std::string name = "broken" + std::to_string(index++) + ".ini";
        std::ofstream(Path(name), std::ios::binary) << content;
        const IniFileHandle handle = OpenFile(name, u"app");
        uint32_t count = 0;
        // The section is created by the first value set in it, not by Open, so even the empty key
        // finds nothing yet.
        EXPECT_EQ(manager->GetChildCount(handle, u"", count), HY::kIniFailed) << "no section yet";
        EXPECT_FALSE(manager->KeyExists(handle, u"x"));
        EXPECT_EQ(manager->SetInt(handle, u"x", 1), HY::kIniOk);
        EXPECT_EQ(manager->Close(handle, 1), HY::kIniOk);
        // These files could be read but held no usable document, so the save may replace them; a
        // file that could not be read at all is treated differently, see
        // AFileThatCannotBeReadIsNeverOverwritten. The application text comes from the Open call,
        // as the broken file supplied none.
        auto loaded = XNode::LoadFile(Path(name), nullptr);
        ASSERT_NE(loaded, nullptr) << name;
        EXPECT_EQ(loaded->Find("Application", 0)->GetText(), "app");
        EXPECT_EQ(loaded->Find("1_0_0.x", 0)->GetInteger(), 1);
    }
}

TEST_F(IniFileManagerTest, FailedSavesAreReportedAndRetried)
{
    // A plain file stands where the path needs a folder, so a write below it fails whatever the
    // user's permissions are. Open still succeeds, because a file that is not there is no error.
    folder.MakeFile("blocker", "a file where a folder should be");
    IniFileHandle handle = 0;
    ASSERT_EQ(manager->Open(WideString(Path("blocker/s.ini").c_str()), u"1_0_0", u"a", handle), HY::kIniOk);
    EXPECT_EQ(manager->SetInt(handle, u"k", 1), HY::kIniOk);
    EXPECT_EQ(manager->Save(handle), HY::kIniFailed);
    EXPECT_EQ(manager->Save(handle), HY::kIniFailed) << "the file stays modified";
    // Close gives up the record even when its save fails, and the change goes with it. CloseAll
    // differs: it keeps such a file open, as the next test shows.
    EXPECT_EQ(manager->Close(handle, 1), HY::kIniFailed);
    EXPECT_EQ(manager->Save(handle), HY::kIniUnknownHandle) << "closed even though saving failed";
}

// A file that CloseAll cannot save stays open with its changes, and the manager says which
// file and why; once it can be written, a later CloseAll writes those changes.
TEST_F(IniFileManagerTest, CloseAllKeepsWhatItCannotSaveAndSaysWhy)
{
    folder.MakeFile("blocker", "a file where a folder should be");
    IniFileHandle blocked = 0;
    // The file that cannot be saved is opened first, and a good one after it, so the test also
    // shows that one failure does not stop CloseAll from saving and closing the other.
    ASSERT_EQ(manager->Open(WideString(Path("blocker/s.ini").c_str()), u"1_0_0", u"a", blocked), HY::kIniOk);
    ASSERT_EQ(manager->SetInt(blocked, u"k", 1), HY::kIniOk);
    const IniFileHandle fine = OpenFile("UserSettings.ini");
    ASSERT_EQ(manager->SetInt(fine, u"x", 2), HY::kIniOk);

    EXPECT_EQ(manager->CloseAll(), HY::kIniFailed);
    const std::vector<HY::IniSaveProblem> problems = manager->GetSaveProblems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].file, Path("blocker/s.ini"));
    // The reason must name the path that is in the way, so that the user can act on it.
    EXPECT_NE(problems[0].why.find(Path("blocker")), std::string::npos) << problems[0].why;
    EXPECT_FALSE(manager->KeyExists(fine, u"x")) << "the file that was saved is closed";
    EXPECT_TRUE(manager->KeyExists(blocked, u"k"));

    // Once the plain file is gone there is nothing at that path, so the second CloseAll has to
    // create the folder as well as the file. A successful save also clears the problem reported
    // earlier.
    std::filesystem::remove(Path("blocker"));
    EXPECT_EQ(manager->CloseAll(), HY::kIniOk);
    EXPECT_TRUE(manager->GetSaveProblems().empty());
    EXPECT_EQ(XNode::LoadFile(Path("blocker/s.ini"), nullptr)->Find("1_0_0.k", 0)->GetInteger(), 1);
}

TEST_F(IniFileManagerTest, CloseAllWritesEveryModifiedFile)
{
    const IniFileHandle user = OpenFile("UserSettings.ini");
    const IniFileHandle app = OpenFile("AppSettings.ini");
    manager->SetInt(user, u"CurrentSkinIndex", 2);
    manager->SetInt(app, u"RendererType", 1);
    // Nothing was saved before this call, so the values found on disk below can only have been
    // written by CloseAll.
    EXPECT_EQ(manager->CloseAll(), 0);
    EXPECT_EQ(XNode::LoadFile(Path("UserSettings.ini"), nullptr)->Find("1_0_0.CurrentSkinIndex", 0)->GetInteger(), 2);
    EXPECT_EQ(XNode::LoadFile(Path("AppSettings.ini"), nullptr)->Find("1_0_0.RendererType", 0)->GetInteger(), 1);
    EXPECT_FALSE(manager->KeyExists(user, u"CurrentSkinIndex"));
}

// Two programs keep the same settings file open, each with its own manager, and save in turn:
// each save keeps what the other saved.
TEST_F(IniFileManagerTest, ProgramsSavingTheSameFileKeepEachOthersValues)
{
    // Both managers open the file before it exists, so neither has seen the other's values when it
    // first saves.
    HY::RCPtr<HY::LIniFileManager> other(new HY::LIniFileManager());
    const IniFileHandle mine = OpenFile("Shared.ini");
    IniFileHandle theirs = 0;
    ASSERT_EQ(other->Open(WideString(Path("Shared.ini").c_str()), u"1_0_0", u"1.0", theirs), HY::kIniOk);

    // The list follows the saves: the first leaves an empty element and "b", the second sets index
    // 0 and gives "a", "b", and the third removes index 1 and leaves "a". If a save wrote its own
    // memory over the file, the "a" or one of the two programs' numbers would be lost.
    ASSERT_EQ(manager->SetInt(mine, u"Mine", 1), HY::kIniOk);
    ASSERT_EQ(manager->SetArrayString(mine, u"List", 1, u"b"), HY::kIniOk);
    ASSERT_EQ(manager->Save(mine), HY::kIniOk);
    ASSERT_EQ(other->SetInt(theirs, u"Theirs", 2), HY::kIniOk);
    ASSERT_EQ(other->SetArrayString(theirs, u"List", 0, u"a"), HY::kIniOk);
    ASSERT_EQ(other->Save(theirs), HY::kIniOk);
    ASSERT_EQ(manager->SetInt(mine, u"Mine", 3), HY::kIniOk);
    ASSERT_EQ(manager->RemoveArrayElement(mine, u"List", 1), HY::kIniOk);
    ASSERT_EQ(manager->Close(mine, 1), HY::kIniOk);
    // Changes the type as well as the value: the entry was the integer 2 and must be read back as
    // text.
    ASSERT_EQ(other->SetString(theirs, u"Theirs", u"two"), HY::kIniOk);
    ASSERT_EQ(other->CloseAll(), 0);

    // What another program reads from the file.
    HY::RCPtr<HY::LIniFileManager> reader(new HY::LIniFileManager());
    IniFileHandle saved = 0;
    ASSERT_EQ(reader->Open(WideString(Path("Shared.ini").c_str()), u"1_0_0", u"none", saved), HY::kIniOk);
    int32_t number = 0;
    WideString text;
    uint32_t count = 0;
    EXPECT_EQ(reader->GetInt(saved, u"Mine", -1, number), HY::kIniOk);
    EXPECT_EQ(number, 3);
    EXPECT_EQ(reader->GetString(saved, u"Theirs", u"", text), HY::kIniOk);
    EXPECT_EQ(Narrow(text), "two");
    EXPECT_EQ(reader->GetArrayCount(saved, u"List", count), HY::kIniOk);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(reader->GetArrayString(saved, u"List", 0, text), HY::kIniOk);
    EXPECT_EQ(Narrow(text), "a");
    reader->Close(saved, 0);
    // The reader passed "none" as its application, but the text stored when the file was first
    // written stays.
    EXPECT_EQ(XNode::LoadFile(Path("Shared.ini"), nullptr)->Find("Application", 0)->GetText(), "1.0");
}

// Programs that open, change and save the file at the same time, each round: no value is lost.
TEST_F(IniFileManagerTest, ConcurrentSavesLoseNoValue)
{
    constexpr int kRounds = 25;
    auto program = [&](int id) {
        // Each thread has a manager of its own, since a manager has no lock; what the two share is
        // the file, and its lock has to keep their saves apart.
        HY::RCPtr<HY::LIniFileManager> own(new HY::LIniFileManager());
        for (int round = 0; round < kRounds; ++round) {
            IniFileHandle handle = 0;
            // The Close at the end of each round drops the record, so this Open reads the file
            // afresh and answers kIniOk, not kIniAlreadyOpen.
            EXPECT_EQ(own->Open(WideString(Path("Busy.ini").c_str()), u"1_0_0", u"1.0", handle), HY::kIniOk);
            // The key carries the thread's number and the round, such as P1_0 or P2_24, so no two
            // writes share a key and a lost save shows as a missing entry: 2 times 25 gives the 50
            // expected below.
            const std::string key = "P" + std::to_string(id) + "_" + std::to_string(round);
            EXPECT_EQ(own->SetInt(handle, WideString(key.c_str()), round), HY::kIniOk);
            EXPECT_EQ(own->Close(handle, 1), HY::kIniOk);
        }
    };
    std::thread first(program, 1);
    std::thread second(program, 2);
    first.join();
    second.join();
    IniFileHandle saved = 0;
    ASSERT_EQ(manager->Open(WideString(Path("Busy.ini").c_str()), u"1_0_0", u"none", saved), HY::kIniOk);
    uint32_t count = 0;
    EXPECT_EQ(manager->GetChildCount(saved, u"", count), HY::kIniOk);
    EXPECT_EQ(count, 2u * kRounds);
}

// A file that cannot be read opens as the default document, and no save replaces it.
TEST_F(IniFileManagerTest, AFileThatCannotBeReadIsNeverOverwritten)
{
    std::string crowded = "<array>";
    // 300000 elements of 7 bytes come to about 2 MB, far below the size limit, so this file can be
    // refused only for the number of its elements.
    for (int i = 0; i < 300000; ++i) crowded += "<true/>";
    crowded += "</array>";
    folder.MakeFile("large.ini", "<dict/>");
    // Lengthens the file to one byte over the limit without writing its content out; the added
    // part reads as zeros.
    ASSERT_EQ(truncate(Path("large.ini").c_str(), off_t{XNode::kMaxDocumentSize} + 1), 0);
    folder.MakeFile("crowded.ini", crowded);
    const struct {
        std::string name;
        std::string reason;
    } cases[] = {{"large.ini", "larger than 64 MiB"}, {"crowded.ini", "more than"}};
    // The size and the first bytes tell whether a file was replaced.
    auto fingerprint = [&](const std::string& name) {
        std::ifstream in(Path(name), std::ios::binary);
        std::string head(64, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        return std::to_string(std::filesystem::file_size(Path(name))) + ":" + head;
    };
    for (const auto& c : cases) {
        const std::string before = fingerprint(c.name);
        // The manager gives its reason for not reading the file on stderr, while Open itself still
        // returns kIniOk. Each capture ends with its GetCapturedStderr, so the messages of Open
        // and Save are checked apart.
        testing::internal::CaptureStderr();
        const IniFileHandle handle = OpenFile(c.name, u"app");
        const std::string opened = testing::internal::GetCapturedStderr();
        EXPECT_NE(opened.find(c.reason), std::string::npos) << opened;
        EXPECT_FALSE(manager->KeyExists(handle, u"x"));
        ASSERT_EQ(manager->SetInt(handle, u"x", 1), HY::kIniOk);
        testing::internal::CaptureStderr();
        EXPECT_EQ(manager->Save(handle), HY::kIniFailed) << c.name;
        const std::string saved = testing::internal::GetCapturedStderr();
        EXPECT_NE(saved.find(c.name), std::string::npos) << saved;
        EXPECT_EQ(manager->Close(handle, 1), HY::kIniFailed);
        // Compared inside EXPECT_TRUE so that a failure prints the file's name and not the raw
        // bytes of both fingerprints.
        EXPECT_TRUE(fingerprint(c.name) == before) << c.name << " was overwritten";
    }
}

// The variables' bytes are the folder's, whatever they are; a relative XDG_CONFIG_HOME or HOME,
// or a home that is not there, is passed over for the user database's home, and with no home at
// all there is no folder (the settings never go to the root of the file system).
TEST(SettingsFolders, FollowTheBaseDirectoryConventions)
{
    Platform::Testing::TempFolder folder;
    // The first two folders are created and the third is not, which lets the cases tell a home
    // that exists from one that is only named.
    const std::string u = folder.MakeFolder("u"), d = folder.MakeFolder("d"), gone = folder.Path() + "/gone";
    struct Case {
        const char* configHome;
        const char* configDirs;
        std::optional<std::string> home;
        std::optional<std::string> databaseHome;
        std::string user;
        std::string common;
    };
    // A nullptr or nullopt means the variable is unset, which is tried apart from an empty one. In
    // the third case, "relative" is ignored in favour of the home's .config, and "rel:/b" skips
    // its first entry and gives /b. The cases with bytes outside UTF-8 and with a backslash must
    // come back unchanged.
    const Case cases[] = {
        {"/cfg", "/a:/b", u, d, "/cfg/V/P", "/a/V/P"},
        {nullptr, nullptr, u, d, u + "/.config/V/P", "/etc/xdg/V/P"},
        {"relative", "rel:/b", u, d, u + "/.config/V/P", "/b/V/P"},
        {"", "", u, d, u + "/.config/V/P", "/etc/xdg/V/P"},
        {nullptr, nullptr, std::nullopt, d, d + "/.config/V/P", "/etc/xdg/V/P"},
        {nullptr, nullptr, "h", d, d + "/.config/V/P", "/etc/xdg/V/P"},
        {nullptr, nullptr, gone, d, d + "/.config/V/P", "/etc/xdg/V/P"},
        {nullptr, nullptr, gone, gone, "", "/etc/xdg/V/P"},
        {nullptr, nullptr, std::nullopt, std::nullopt, "", "/etc/xdg/V/P"},
        {"/x/caf\xe9/conf", "/y/\xff\xfe", u, d, "/x/caf\xe9/conf/V/P", "/y/\xff\xfe/V/P"},
        {"/x/a\\b", nullptr, u, d, "/x/a\\b/V/P", "/etc/xdg/V/P"},
    };
    // Turns the wide path back into bytes, so that names which are not UTF-8 can be compared
    // exactly. A path with no byte form gives a text that equals none of the expected folders.
    const auto bytes = [](const WideString& path) {
        return Platform::NameToBytes(std::u16string_view(path.GetBuffer(), path.GetLength())).value_or("(no bytes)");
    };
    const char* savedHome = std::getenv("HOME");
    const std::optional<std::string> home = savedHome != nullptr ? std::optional<std::string>(savedHome) : std::nullopt;
    for (const Case& c : cases) {
        c.configHome ? setenv("XDG_CONFIG_HOME", c.configHome, 1) : unsetenv("XDG_CONFIG_HOME");
        c.configDirs ? setenv("XDG_CONFIG_DIRS", c.configDirs, 1) : unsetenv("XDG_CONFIG_DIRS");
        c.home ? setenv("HOME", c.home->c_str(), 1) : unsetenv("HOME");
        // Replaces the user database's answer until the end of this pass, so the result does not
        // depend on the account that runs the test.
        const Platform::UserDatabaseHomeScope database(c.databaseHome);
        std::string problem;
        const WideString user = HY::GetUserSettingsFolder(u"V/P", &problem);
        EXPECT_EQ(user.IsEmpty() ? "" : bytes(user), c.user) << c.user;
        // A reason is given exactly when there is no folder: one without the other fails.
        EXPECT_EQ(problem.empty(), !c.user.empty()) << problem;
        EXPECT_EQ(bytes(HY::GetCommonSettingsFolder(u"V/P")), c.common);
    }
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CONFIG_DIRS");
    home ? setenv("HOME", home->c_str(), 1) : unsetenv("HOME");
}

} // namespace

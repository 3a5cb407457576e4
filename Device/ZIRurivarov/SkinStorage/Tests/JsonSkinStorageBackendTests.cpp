// The JSON skin-folder back end: load and save with the string-ID header (escaped literals,
// colliding identifiers, unchanged text keeping the file), the file listing, images, and the
// shared component files with their caches.
#include "Device/ZIRurivarov/SkinStorage/JsonSkinStorageBackend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>

#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorWriter.h"
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Device/ZIRurivarov/SkinStorage/Tests/SkinFolderTesting.h"

namespace HY {
namespace {

namespace fs = std::filesystem;

using SkinStorageTesting::Narrow;
using SkinStorageTesting::ReadAll;
using SkinStorageTesting::SkinRootScope;
using SkinStorageTesting::TempFolder;
using SkinStorageTesting::Wide;



// Gives the names as plain narrow strings in their array order, so one EXPECT_EQ checks content,
// count and order together.
std::vector<std::string> Names(const StringArray& names)
{
    std::vector<std::string> result;
    for (uint32_t i = 0; i < names.GetCount(); ++i) result.push_back(Narrow(names.GetAt(i)));
    return result;
}

// A descriptor whose skins hold string tables with the given IDs, one skin per list.
RCPtr<LApplicationDescriptor> DescriptorWithIds(const std::vector<std::vector<std::string>>& skinsIds)
{
    RCPtrArray<LAppSkin> skins;
    int n = 0;
    for (const auto& ids : skinsIds) {
        LStringTable::EntryMap entries;
        // One text is enough to make the entry exist, since the header tests look at IDs and not
        // at texts. An ID repeated within one list lands on the same entry; to test a repeat, put
        // it in two lists.
        for (const std::string& id : ids) entries[Wide(id)].texts[9] = u"text";
        // The counter runs across the lists, so the skins are named Skin0, Skin1 and so on, and no
        // two share a name. Fonts and controls stay empty because the string tables are what these
        // tests vary.
        skins.Add(LAppSkin::Create(AppSkinName(Wide("Skin" + std::to_string(n++))), LFontDescriptor::Create(),
                                   LStringTable::Create(entries), RCPtrArray<LControlDescriptor>()));
    }
    return LApplicationDescriptor::Create(u"Ids", skins);
}

// The expected header is spelled out here instead of being taken from the writer, so any change to
// the generated text, blank lines included, has to be repeated here.
const std::string kHeaderHead = std::string(90, '/') +
                                "\n// This file is created by Lustrex as part of the build of an ZIRurivarov Application.\n"
                                "// Don't modify this file. All modifications will be lost during the build process.\n" +
                                std::string(90, '/') +
                                "\n\n#ifndef APPLICATION_STRINGTABLES_H\n#define APPLICATION_STRINGTABLES_H\n\n"
                                "using StringID = const _TCHAR * const;\n\n";
// Starts with a line break, which leaves one blank line between the last ID and the #endif.
const std::string kHeaderTail = "\n#endif //!APPLICATION_STRINGTABLES_H\n";

// --- load and save ---------------------------------------------------------------------------------

TEST(JsonSkinStorageBackendTests, SaveWritesTheDescriptorAndTheHeaderOnlyWhenItChanges)
{
    TempFolder folder;
    SkinRootScope root(folder.FsPath());
    JsonSkinStorageBackend store;
    store.SetFolder(folder.Path());
    // The IDs are deliberately not in the order the header must list them.
    const RCPtr<LApplicationDescriptor> descriptor = DescriptorWithIds({{"OK_BUTTON", "APP.TITLE", "a-b"}});
    ASSERT_EQ(store.Save(descriptor), JsonSkinStorageBackend::kHeaderWritten);
    const fs::path header = folder.FsPath() / "GeneratedCode/StringTables.h";
    // The lines come out sorted, capitals before small letters, and the identifiers are padded to
    // the longest one. SID_APP_TITLE and SID_OK_BUTTON have 13 characters, so SID_a_b with its 7
    // gets 6 blanks more before the equals sign. The literal keeps the ID as it was; only the
    // identifier has its "." and "-" turned into "_".
    EXPECT_EQ(ReadAll(header), kHeaderHead +
                                   "StringID SID_APP_TITLE = _T(\"APP.TITLE\");\n"
                                   "StringID SID_OK_BUTTON = _T(\"OK_BUTTON\");\n"
                                   "StringID SID_a_b       = _T(\"a-b\");\n" +
                                   kHeaderTail);

    // The header is not touched again, nor its time.
    fs::last_write_time(header, fs::file_time_type::clock::now() - std::chrono::hours(1));
    // Read back instead of reusing the computed time, because the file system may store it more
    // coarsely. Being an hour old, it differs clearly from the time a rewrite would leave.
    const auto stamp = fs::last_write_time(header);
    EXPECT_EQ(store.Save(descriptor), JsonSkinStorageBackend::kHeaderUnchanged);
    EXPECT_EQ(fs::last_write_time(header), stamp);

    // What was saved loads again, and the control skins of the load are kept.
    JsonSkinStorageBackend reader;
    // A second back end carries nothing over from the save, so what it returns has to come from
    // the files.
    reader.SetFolder(folder.Path());
    RCPtr<LApplicationDescriptor> loaded;
    ASSERT_EQ(reader.LoadApplicationDescriptor(loaded, u"Application.dsc"), S_OK);
    EXPECT_EQ(loaded->GetSkins().GetCount(), 1u);
    // Holds the loaded descriptor before a load that fails: the out parameter must still point to
    // the same object afterwards, not be cleared.
    RCPtr<LApplicationDescriptor> untouched = loaded;
    EXPECT_EQ(reader.LoadApplicationDescriptor(untouched, u"Missing.dsc"), E_FAIL);
    EXPECT_EQ(untouched.Get(), loaded.Get());
    // The skins were built without control descriptors, so there are none to report.
    EXPECT_TRUE(reader.GetControlSkins().empty());
}

// A ":" in an application skin's name or suffix gives the skin no identity: the header's
// collection of string IDs put the missing key into its map and crashed. The save refuses such
// a skin (it would not load again) before anything is written.
TEST(JsonSkinStorageBackendTests, SkinNamesHoldingAColonFailTheSaveWithoutCrashing)
{
    TempFolder folder;
    SkinRootScope root(folder.FsPath());
    JsonSkinStorageBackend store;
    store.SetFolder(folder.Path());
    for (const AppSkinName& name : {AppSkinName(u"Main", {u"a:b"}), AppSkinName(u"Main:1")}) {
        // Two sound skins are built first. The first is kept as it is, and the string table of the
        // second moves to a skin with the bad name, so FIRST belongs to a good skin and SECOND to
        // the refused one.
        RCPtr<LApplicationDescriptor> descriptor = DescriptorWithIds({{"FIRST"}, {"SECOND"}});
        RCPtrArray<LAppSkin> skins;
        skins.Add(descriptor->GetSkins().GetAt(0));
        skins.Add(LAppSkin::Create(name, LFontDescriptor::Create(), descriptor->GetSkins().GetAt(1)->GetStringTable(),
                                   RCPtrArray<LControlDescriptor>()));
        descriptor = LApplicationDescriptor::Create(u"Ids", skins);
        EXPECT_EQ(store.Save(descriptor), E_FAIL);
        // The good skin comes first in the list, so a save that checked each skin only when its
        // turn came would already have created this folder.
        EXPECT_FALSE(fs::exists(folder.FsPath() / "AppSkins"));
        // The header alone leaves the skin without identity out rather than crashing.
        EXPECT_EQ(JsonSkinStorageBackend::MakeStringTablesHeader(*descriptor),
                  kHeaderHead + "StringID SID_FIRST = _T(\"FIRST\");\n" + kHeaderTail);
    }
}

// The comparison with the existing file has to cover its full length. One that stopped at the zero
// byte would report the header as unchanged and leave the extra bytes in place.
TEST(JsonSkinStorageBackendTests, HeaderWithTrailingBytesAfterItsTextIsRewritten)
{
    TempFolder folder;
    SkinRootScope root(folder.FsPath());
    JsonSkinStorageBackend store;
    store.SetFolder(folder.Path());
    const RCPtr<LApplicationDescriptor> descriptor = DescriptorWithIds({{"ID"}});
    const std::string expected = kHeaderHead + "StringID SID_ID = _T(\"ID\");\n" + kHeaderTail;
    // The same text, a zero byte and more: equal only as zero-terminated text.
    folder.Write("GeneratedCode/StringTables.h", expected + std::string(1, '\0') + "left over");
    EXPECT_EQ(store.WriteStringTablesHeader(descriptor), JsonSkinStorageBackend::kHeaderWritten);
    // Also shows that the longer old content is gone and not merely overwritten at its start.
    EXPECT_EQ(ReadAll(folder.FsPath() / "GeneratedCode/StringTables.h"), expected);
}

TEST(JsonSkinStorageBackendTests, HeaderIsReplacedWholeNotRewrittenInPlace)
{
    TempFolder folder;
    SkinRootScope root(folder.FsPath());
    // No folder is set on this back end: the header's place follows from the skin root alone.
    JsonSkinStorageBackend store;
    const fs::path header = folder.FsPath() / "GeneratedCode/StringTables.h";
    folder.Write("GeneratedCode/StringTables.h", "old header");
    // Opened before the write and held to the end. The open stream keeps the old file alive, so
    // its inode number cannot be given to the new file and the comparison below is reliable.
    std::ifstream reader(header, std::ios::binary);
    struct stat old {};
    ASSERT_EQ(::stat(header.c_str(), &old), 0);
    ASSERT_EQ(store.WriteStringTablesHeader(DescriptorWithIds({{"ID"}})), JsonSkinStorageBackend::kHeaderWritten);
    struct stat replaced {};
    ASSERT_EQ(::stat(header.c_str(), &replaced), 0);
    EXPECT_NE(old.st_ino, replaced.st_ino);
    // Nothing was read from the stream before this point. A rewrite in place would show the new
    // text here, whereas a replaced file leaves an earlier reader with the complete old one.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>()), "old header");
}

TEST(JsonSkinStorageBackendTests, HeaderEscapesItsLiteralsAndCompiles)
{
    TempFolder folder;
    SkinRootScope root(folder.FsPath());
    JsonSkinStorageBackend store;
    // Quotes, backslashes, control characters, blanks, other punctuation and non-ASCII text;
    // the same ID in two skins gives one line.
    const RCPtr<LApplicationDescriptor> descriptor = DescriptorWithIds(
        {{"SAY \"HI\"", "C:\\PATH", "LINE\nBREAK", "9LIVES", "CAF\xC3\x89", "a+b"}, {"a+b", "TAB\t7"}});
    // Success here also covers 9LIVES: the SID_ prefix keeps an ID that begins with a digit a
    // valid identifier.
    ASSERT_EQ(store.WriteStringTablesHeader(descriptor), JsonSkinStorageBackend::kHeaderWritten);
    const fs::path header = folder.FsPath() / "GeneratedCode/StringTables.h";
    const std::string text = ReadAll(header);
    // Each character that cannot stand in an identifier becomes one underscore, so the blank and
    // the quote after SAY give two.
    EXPECT_NE(text.find("StringID SID_SAY__HI_   = _T(\"SAY \\\"HI\\\"\");\n"), std::string::npos) << text;
    EXPECT_NE(text.find("StringID SID_C__PATH    = _T(\"C:\\\\PATH\");\n"), std::string::npos) << text;
    EXPECT_NE(text.find("StringID SID_LINE_BREAK = _T(\"LINE\\012BREAK\");\n"), std::string::npos) << text;
    // The tab is written as three octal digits. An octal escape ends after three, so the 7 that
    // follows stays a character of its own; a hexadecimal escape would have swallowed it.
    EXPECT_NE(text.find("StringID SID_TAB_7      = _T(\"TAB\\0117\");\n"), std::string::npos) << text;
    // The accented letter is two bytes in UTF-8 but gives a single underscore, while the literal
    // keeps both bytes unescaped.
    EXPECT_NE(text.find("StringID SID_CAF_       = _T(\"CAF\xC3\x89\");\n"), std::string::npos) << text;
    // A second line for a+b would put the last match after the first. The blank in the pattern
    // ends the identifier, so longer ones do not match.
    EXPECT_EQ(text.find("SID_a_b "), text.rfind("SID_a_b ")) << text;

    // Skipping leaves the test at this point, but the text checks above have already run.
    if (std::system("command -v g++ > /dev/null 2>&1") != 0) GTEST_SKIP() << "no g++: the header's syntax is not checked";
    const fs::path source = folder.FsPath() / "check.cpp";
    // The header uses _TCHAR and _T without defining them, so the including source must do so
    // first. The stream is a temporary, closed at the end of this statement, so the file is
    // complete before the compiler reads it.
    std::ofstream(source) << "using _TCHAR = char;\n#define _T(x) x\n#include \"GeneratedCode/StringTables.h\"\n";
    const std::string command = "g++ -std=c++20 -fsyntax-only -I " + folder.FsPath().string() + " " + source.string();
    EXPECT_EQ(std::system(command.c_str()), 0) << text;
}

// The same ID in two skins is merged into one line, but two different IDs that map to one
// identifier are an error, since the header would define that name twice.
TEST(JsonSkinStorageBackendTests, IdsThatGiveOneIdentifierFailAndKeepTheOldHeader)
{
    TempFolder folder;
    SkinRootScope root(folder.FsPath());
    JsonSkinStorageBackend store;
    folder.Write("GeneratedCode/StringTables.h", "old header");
    // A.B and A-B both give SID_A_B, as do A_B and "A B", where one ID already holds the
    // underscore. The last pair both give SID_X_, one from a non-ASCII letter and one from a
    // question mark.
    for (const auto& ids : std::vector<std::vector<std::string>>{{"A.B", "A-B"}, {"A_B", "A B"}, {"X\xC3\x89", "X?"}}) {
        EXPECT_EQ(store.WriteStringTablesHeader(DescriptorWithIds({ids})), E_FAIL) << ids[0];
        // Checked after each pair because the pairs share the file: the collision has to be found
        // before the old header is replaced.
        EXPECT_EQ(ReadAll(folder.FsPath() / "GeneratedCode/StringTables.h"), "old header");
    }
}

// --- folder listing and images ------------------------------------------------------------------

TEST(JsonSkinStorageBackendTests, FilesAreListedByTheirExactExtension)
{
    TempFolder folder;
    for (const char* name : {"A.lkd", "B.LKD", "C.lkd.bak", "D.lkd", "lkd"}) folder.Write(std::string("Looks/") + name, "{}");
    // A directory with the right extension is not listed, and neither is the symbolic link below,
    // although it points to a regular file that is.
    fs::create_directories(folder.FsPath() / "Looks/E.lkd");
    fs::create_symlink(folder.FsPath() / "Looks/A.lkd", folder.FsPath() / "Looks/F.lkd");
    const WideString looks = folder.Path() + WideString(u"/Looks");
    struct Case {
        bool keepExtension;
        std::vector<std::string> names;
    } cases[] = {{false, {"A", "D"}}, {true, {"A.lkd", "D.lkd"}}};
    // Of the plain files, B.LKD fails on case, C.lkd.bak on its last extension and lkd for want of
    // a dot. That leaves A and D, in sorted order, with or without the extension.
    for (const Case& c : cases) EXPECT_EQ(Names(ListFilesWithExtension(looks, u".lkd", c.keepExtension)), c.names);
    // A folder that does not exist gives an empty list.
    EXPECT_TRUE(Names(ListFilesWithExtension(folder.Path() + WideString(u"/Missing"), u".lkd", false)).empty());
}

TEST(JsonSkinStorageBackendTests, ImagesOfBothFoldersAreListedOnceAndFoundImagesFirst)
{
    TempFolder folder;
    SkinRootScope root(folder.FsPath());
    folder.Write("Images/x.png", "a");
    folder.Write("SharedComponents/Images/x.png", "b");
    // Differs from x.png only in case and counts as an image of its own, so this test needs a
    // case-sensitive file system.
    folder.Write("SharedComponents/Images/X.png", "c");
    folder.Write("SharedComponents/Images/y.png", "d");
    JsonSkinStorageBackend store;
    StringArray names;
    store.GetImageNames(names);
    EXPECT_EQ(Names(names), (std::vector<std::string>{"X.png", "x.png", "y.png"}));
    // x.png exists in both folders, and the one in Images wins over the shared one.
    EXPECT_EQ(Narrow(store.GetImageFilePath(u"x.png")), (folder.FsPath() / "Images/x.png").string());
    EXPECT_EQ(Narrow(store.GetImageFilePath(u"y.png")), (folder.FsPath() / "SharedComponents/Images/y.png").string());
    // An image found in neither folder gives an empty path.
    EXPECT_TRUE(store.GetImageFilePath(u"z.png").IsEmpty());
}

// --- component files -------------------------------------------------------------------------------

TEST(JsonSkinStorageBackendTests, ComponentFilesAreReadOnceAndShareTheirParts)
{
    TempFolder folder;
    SkinRootScope root(folder.FsPath());
    folder.Write("SharedComponents/Parts/Store.Fill.vpt",
                 R"({"width": 4, "height": 4, "resize": "tile", "colorizer": {"type": "linearGradient", "color": "#FF0000FF",
                     "gradientEndColor": "#0000FFFF", "gradientEndY": 1.0}, "colorizerAlphaMod": 0.5})");
    folder.Write("SharedComponents/Parts/Store.Image.vpt",
                 R"({"width": 2, "height": 3, "resize": "stretch", "imageFile": "atlas.png", "imageLocX": 1, "imageLocY": 2})");
    folder.Write("SharedComponents/Parts/Store.Named.vpt", R"({"width": 1, "height": 1, "resize": "tile", "colorizer": "Blue"})");
    folder.Write("SharedComponents/NonClientLists/Store.Frame.ncl",
                 R"({"parts": [{"name": "Store.Image", "offsetLeft": 0, "offsetTop": 1, "width": 0, "height": 5}]})");
    folder.Write("SharedComponents/Looks/Store.Look.lkd",
                 R"({"clientPart": {"name": "Store.Fill", "offsetLeft": 1, "offsetTop": 1, "offsetRight": -1, "offsetBottom": -1},
                     "nonClientList": "Store.Frame",
                     "text": {"xAlignment": 0.5, "xRelOffset": [0.0, 1.0], "xAbsOffset": [0, 0], "yAlignment": 0.5,
                              "yRelOffset": [0.0, 1.0], "yAbsOffset": [0, 0], "part": "Store.Fill"}})");
    folder.Write("SharedComponents/Looks/Store.Orphan.lkd",
                 R"({"clientPart": {"name": "Store.Fill", "offsetLeft": 0, "offsetTop": 0, "offsetRight": 0, "offsetBottom": 0},
                     "nonClientList": "Store.NoSuchList"})");
    JsonSkinStorageBackend store;
    store.SetFolder(folder.Path());

    // The look is read before its part on purpose: loading it pulls in the part and list files it
    // names, and the direct part request that follows must get the object already made.
    const RCPtr<LLookDescriptorBase> look = store.ReadLookFile(u"Store.Look");
    ASSERT_TRUE(look);
    const RCPtr<LVisualPartDescriptor> fill = store.ReadPartFile(u"Store.Fill");
    ASSERT_TRUE(fill);
    EXPECT_EQ(look->GetClientPart()->GetPart().Get(), fill.Get());
    // The text names the same part as the client area, so both uses share one object.
    EXPECT_EQ(look->GetText()->GetForeground().Get(), fill.Get());
    EXPECT_EQ(fill->GetColorizer()->GetColorizerType(), kColorizerLinear);
    EXPECT_FLOAT_EQ(fill->GetAlphaModifier(), 0.5f);
    const LDockedPart& edge = *look->GetNonClientList()->GetDockedParts().GetAt(0);
    // Docking follows from which offsets are present, not from their values: offsetLeft is 0 and
    // still docks left. No right or bottom offset is given, so those flags stay off.
    EXPECT_EQ(edge.GetRecord().flags, LDockedPart::kDockLeft | LDockedPart::kDockTop);
    // A width of 0 in the file counts as not set, whereas the height of 5 is taken over.
    EXPECT_FALSE(edge.GetRecord().widthSet);
    EXPECT_EQ(edge.GetRecord().height, 5);
    // The bare file name becomes a full path under Images, although no atlas.png was written in
    // this test.
    EXPECT_EQ(Narrow(edge.GetPart()->GetImage().file), (folder.FsPath() / "Images/atlas.png").string());

    // Read once: a changed file does not change what the store answers.
    folder.Write("SharedComponents/Looks/Store.Look.lkd", "not json");
    EXPECT_EQ(store.ReadLookFile(u"Store.Look").Get(), look.Get());
    // A look whose list has no file is none, and stays none.
    EXPECT_FALSE(store.ReadLookFile(u"Store.Orphan"));
    // Supplying the list afterwards does not help this store, because the failed look is
    // remembered. The part file below behaves differently: its failure is not kept, so a corrected
    // file is picked up.
    folder.Write("SharedComponents/NonClientLists/Store.NoSuchList.ncl", R"({"parts": []})");
    EXPECT_FALSE(store.ReadLookFile(u"Store.Orphan"));
    // A colorizer named, not given: the file fails, is not cached and is read again once mended.
    EXPECT_FALSE(store.ReadPartFile(u"Store.Named"));
    folder.Write("SharedComponents/Parts/Store.Named.vpt",
                 R"({"width": 1, "height": 1, "resize": "tile", "colorizer": {"type": "solid", "color": "#0000FFFF"}})");
    EXPECT_TRUE(store.ReadPartFile(u"Store.Named"));
    EXPECT_FALSE(store.ReadPartFile(u"Store.Missing"));

    StringArray names;
    store.GetLookNames(names);
    // The listing goes by file names and not by content: Store.Look now holds invalid text and
    // Store.Orphan never loaded, yet both appear.
    EXPECT_EQ(Names(names), (std::vector<std::string>{"Store.Look", "Store.Orphan"}));
    // The same array is passed again, and each call replaces its contents instead of adding to
    // them.
    store.GetPartNames(names);
    EXPECT_EQ(Names(names), (std::vector<std::string>{"Store.Fill", "Store.Image", "Store.Named"}));
    store.GetNonClientListNames(names);
    // Store.NoSuchList is here because its file was written further up, so the folder is read at
    // the time of the call.
    EXPECT_EQ(Names(names), (std::vector<std::string>{"Store.Frame", "Store.NoSuchList"}));
}

} // namespace
} // namespace HY

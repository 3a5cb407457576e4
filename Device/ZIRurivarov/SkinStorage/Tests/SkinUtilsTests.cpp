/*
 * Checks how skin paths are built from a configured root, how component files and control-skin
 * candidates are found below it, and how documents are read from a folder or the program's
 * resources. The fixture starts with an empty root, a chooser that needs no real skin file, and
 * file queries that record each question before passing it on. Two global lists hold those
 * questions and the folders offered to the chooser, so a test can check what was asked as well as
 * what was answered. Tests lay out a temporary folder, make it the root with UseRoot, and clear a
 * list before a step whose questions matter. Name checks, path composition and document reading
 * need no root and run without the fixture.
 */
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"

#include "Device/ZIRurivarov/SkinStorage/SkinFolderNames.h"
#include "Device/ZIRurivarov/Utilities/Storage/HYFile.h"
#include "Platform/Base/Utf.h"
#include "Platform/Win32/Files/Tests/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace SkinUtils = HY::SkinUtils;
using HY::StringArray;
using HY::WideString;
using Platform::Testing::TempFolder;

namespace {

// Copies by length, not up to a terminator, so a stray null character in a result would show up as
// a difference.
std::u16string Str(const WideString& text)
{
    return std::u16string(text.GetBuffer(), text.GetLength());
}

// Goes through c_str, so the text ends at its first null character.
WideString Wide(const std::string& utf8)
{
    return WideString(Platform::Utf8ToUtf16(utf8).c_str());
}

// Every file-system question the path functions ask, answered from the real file system.
std::vector<std::u16string> g_asked;

// The question is recorded with its kind in front, so a file check and a folder check of the same
// path stay distinct in the list.
bool CountingIsFile(const WideString& path)
{
    g_asked.push_back(u"file " + Str(path));
    return HY::File::IsFile(path);
}

bool CountingIsDirectory(const WideString& path)
{
    g_asked.push_back(u"folder " + Str(path));
    return HY::File::IsDirectory(path);
}

// The file query comes first, the folder query second. Both functions have the same signature, so
// the compiler would not notice a swap.
constexpr SkinUtils::FileQueries kCounting{&CountingIsFile, &CountingIsDirectory};

// The folders offered at the chooser's latest call. Tests clear it first and read an empty list as
// the chooser not having been asked.
std::vector<std::u16string> g_chooserFolders;

// Answers from its arguments alone and never looks at the disk: the first folder, the skin name,
// the first suffix as it stands and the extension. "Main" with the suffix "--Dark" gives
// "Main--Dark.skn" in the first folder, so the result shows which folder came first.
WideString FirstCandidate(const WideString& skinName, const StringArray& suffixes, const StringArray& folders)
{
    // Cleared on each call, so folders from an earlier lookup cannot mix with these.
    g_chooserFolders.clear();
    for (uint32_t i = 0; i < folders.GetCount(); ++i)
        g_chooserFolders.push_back(Str(folders[i]));
    return folders.GetCount() != 0 ? folders[0] + WideString(u"/") + skinName +
                                         (suffixes.GetCount() != 0 ? suffixes[0] : WideString()) + WideString(u".skn")
                                   : WideString();
}

// Each test starts without a skin root and without a chooser, and asks through the counter.
class SkinUtilsTest : public ::testing::Test {
protected:
    // Setting the empty root hands back the one that was set before, which is kept for the
    // destructor. The temporary folder already exists here but is not the root until UseRoot.
    SkinUtilsTest() : previousRoot_(SkinUtils::SetConfiguredPath(WideString())), queries_(kCounting)
    {
        previousChooser_ = SkinUtils::SetSkinFileChooser(&FirstCandidate);
        // The lists are globals and outlive each fixture object, so entries from the test before
        // must go.
        g_asked.clear();
        g_chooserFolders.clear();
    }
    // This body runs before the members are destroyed, so the root stops naming the temporary
    // folder while that folder's object still exists.
    ~SkinUtilsTest() override
    {
        SkinUtils::SetSkinFileChooser(previousChooser_);
        SkinUtils::SetConfiguredPath(previousRoot_);
    }

    // Kept out of the constructor so that a test can also run with no root at all.
    void UseRoot() { SkinUtils::SetConfiguredPath(Wide(root.Path())); }

    // Declared before the other members, so it is destroyed after them.
    TempFolder root;

private:
    WideString previousRoot_;
    SkinUtils::SkinFileChooser previousChooser_ = nullptr;
    SkinUtils::FileQueriesScope queries_;
};

TEST(SkinFolderNames, NamesOfTheTree)
{
    namespace Names = HY::SkinFolderNames;
    // Each pair keeps a reference to the name, not a copy, so the table relies on these functions
    // returning objects that outlive it. Extensions are expected with their dot, ready to be
    // appended to a name.
    const std::pair<const WideString&, const char16_t*> cases[] = {
        {Names::ApplicationDescriptorFile(), u"Application.dsc"},
        {Names::AppSkinExtension(), u".appskin"},
        {Names::LookFileExtension(), u".lkd"},
        {Names::NonClientListFileExtension(), u".ncl"},
        {Names::PartFileExtension(), u".vpt"},
        {Names::ControlSkinFileExtension(), u".skn"},
        {Names::SharedImagesFolder(), u"SharedComponents/Images"},
        {Names::SharedLooksFolder(), u"SharedComponents/Looks"},
        {Names::SharedNonClientListsFolder(), u"SharedComponents/NonClientLists"},
        {Names::SharedSkinsFolder(), u"SharedComponents/Skins"},
        {Names::SharedPartsFolder(), u"SharedComponents/Parts"},
        {Names::FrameworkSkinName(), u"Framework.Skinning"},
        {Names::ControlClassesFile(), u"Application.classes"},
        {Names::ClassRegistrationsHeader(), u"ControlClassRegistrations.h"},
        {Names::SkinNameSeparator(), u"--"},
        {Names::SuffixSeparator(), u"_"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(Str(name), expected);
}

// The shipped program has no skin root: nothing may be looked for at the root of the file
// system in its place.
TEST_F(SkinUtilsTest, WithoutARootEveryAnswerIsEmptyAndNothingIsAsked)
{
    EXPECT_FALSE(SkinUtils::HasConfiguredPath());
    // Plainly joining the empty root with a folder name would give an absolute path such as
    // "/Images", so the whole answer must be empty instead.
    for (const WideString& folder :
         {SkinUtils::GetImagesFolder(), SkinUtils::GetAppSkinsFolder(), SkinUtils::GetGeneratedCodeFolder(),
          SkinUtils::GetSharedImagesFolder(), SkinUtils::GetSharedLooksFolder(),
          SkinUtils::GetSharedNonClientListsFolder(), SkinUtils::GetSharedPartsFolder(),
          SkinUtils::GetSharedSkinsFolder()})
        EXPECT_EQ(Str(folder), u"");
    const WideString name(u"Button");
    EXPECT_EQ(Str(SkinUtils::GetLookFilePath(name)), u"");
    EXPECT_EQ(Str(SkinUtils::GetNonClientListFilePath(name)), u"");
    EXPECT_EQ(Str(SkinUtils::GetPartFilePath(name)), u"");
    EXPECT_EQ(Str(SkinUtils::GetImageFilePath(WideString(u"Button.png"))), u"");
    StringArray folders;
    // Having no candidates is reported as a count of zero, and the lookup on the next line must
    // then return without calling the chooser.
    EXPECT_EQ(SkinUtils::GetSkinFileCandidateFolders(WideString(u"Framework.Button"), folders), 0u);
    EXPECT_EQ(Str(SkinUtils::FindSkinFileCandidates(WideString(u"Framework.Button"), name, StringArray())), u"");
    EXPECT_TRUE(g_chooserFolders.empty());
    // The message is evaluated only when the check fails, and then the list has a first entry to
    // show.
    EXPECT_TRUE(g_asked.empty()) << Platform::Utf16ToUtf8(g_asked.front());
}

TEST_F(SkinUtilsTest, FoldersHangFromTheRoot)
{
    UseRoot();
    EXPECT_TRUE(SkinUtils::HasConfiguredPath());
    // Expected paths start from the root as SkinUtils returns it, not from the temporary folder's
    // own text.
    const std::u16string r = Str(SkinUtils::GetConfiguredPath());
    const std::pair<WideString, std::u16string> cases[] = {
        {SkinUtils::GetImagesFolder(), r + u"/Images"},
        {SkinUtils::GetAppSkinsFolder(), r + u"/AppSkins"},
        {SkinUtils::GetGeneratedCodeFolder(), r + u"/GeneratedCode"},
        {SkinUtils::GetSharedImagesFolder(), r + u"/SharedComponents/Images"},
        {SkinUtils::GetSharedLooksFolder(), r + u"/SharedComponents/Looks"},
        {SkinUtils::GetSharedNonClientListsFolder(), r + u"/SharedComponents/NonClientLists"},
        {SkinUtils::GetSharedPartsFolder(), r + u"/SharedComponents/Parts"},
        {SkinUtils::GetSharedSkinsFolder(), r + u"/SharedComponents/Skins"},
    };
    for (const auto& [folder, expected] : cases)
        EXPECT_EQ(Str(folder), expected);
    // None of these folders has been created, yet each path was given: the folder functions only
    // join names and leave existence to the file lookups.
    EXPECT_TRUE(g_asked.empty());
}

TEST_F(SkinUtilsTest, ComponentFilesAreFoundOnlyAsFilesInTheirFolders)
{
    root.MakeFile("SharedComponents/Looks/Button.lkd", "{}");
    root.MakeFile("SharedComponents/NonClientLists/Frame.ncl", "{}");
    // A folder with the name of a part file, to show that existing is not enough.
    root.MakeFolder("SharedComponents/Parts/Knob.vpt");
    root.MakeFile("SharedComponents/Parts/Slider.vpt", "{}");
    // The same image name in both places, so the lookup has to show which folder goes first;
    // shared.png exists only in the second.
    root.MakeFile("Images/both.png");
    root.MakeFile("SharedComponents/Images/both.png");
    root.MakeFile("SharedComponents/Images/shared.png");
    // This file really exists two levels above the looks, where "../../secret" would lead, so the
    // refusal below cannot be put down to a missing file.
    root.MakeFile("secret.lkd", "outside the looks");
    UseRoot();
    const std::u16string r = Str(SkinUtils::GetConfiguredPath());

    EXPECT_EQ(Str(SkinUtils::GetLookFilePath(WideString(u"Button"))), r + u"/SharedComponents/Looks/Button.lkd");
    EXPECT_EQ(Str(SkinUtils::GetNonClientListFilePath(WideString(u"Frame"))),
              r + u"/SharedComponents/NonClientLists/Frame.ncl");
    EXPECT_EQ(Str(SkinUtils::GetPartFilePath(WideString(u"Slider"))), r + u"/SharedComponents/Parts/Slider.vpt");
    EXPECT_EQ(Str(SkinUtils::GetPartFilePath(WideString(u"Knob"))), u"") << "a folder is no part file";
    EXPECT_EQ(Str(SkinUtils::GetLookFilePath(WideString(u"Missing"))), u"");
    // The application's own images win over the shared ones, which are used only when the first
    // folder lacks the file.
    EXPECT_EQ(Str(SkinUtils::GetImageFilePath(WideString(u"both.png"))), r + u"/Images/both.png");
    EXPECT_EQ(Str(SkinUtils::GetImageFilePath(WideString(u"shared.png"))), r + u"/SharedComponents/Images/shared.png");
    EXPECT_EQ(Str(SkinUtils::GetImageFilePath(WideString(u"none.png"))), u"");

    // Names from documents that would leave the component's folder are refused unasked.
    g_asked.clear();
    EXPECT_EQ(Str(SkinUtils::GetLookFilePath(WideString(u"../../secret"))), u"");
    // Would lead back to an image that exists and was found by its plain name above; the name is
    // refused for its form, not its target.
    EXPECT_EQ(Str(SkinUtils::GetImageFilePath(WideString(u"../Images/both.png"))), u"");
    // An absolute path is refused too, even though it points at the part found above.
    EXPECT_EQ(Str(SkinUtils::GetPartFilePath(Wide(root.Path() + "/SharedComponents/Parts/Slider"))), u"");
    EXPECT_TRUE(g_asked.empty());
}

TEST_F(SkinUtilsTest, SkinFileCandidatesOfferTheApplicationSkinsFolderFirst)
{
    root.MakeFolder("AppSkins/Framework.Button");
    root.MakeFolder("SharedComponents/Skins/Framework.Button");
    root.MakeFolder("SharedComponents/Skins/Framework.Knob");
    // A file where a control's skin folder would be, which must not count as a candidate.
    root.MakeFile("AppSkins/Framework.Label");
    UseRoot();
    const std::u16string r = Str(SkinUtils::GetConfiguredPath());
    StringArray suffixes;
    // The separator is part of the suffix here because the test's chooser inserts it unchanged.
    suffixes.Add(WideString(u"--Dark"));

    // No file of this name was made: the path comes from the test's chooser, so this checks the
    // arguments and folder order it was given.
    EXPECT_EQ(Str(SkinUtils::FindSkinFileCandidates(WideString(u"Framework.Button"), WideString(u"Main"), suffixes)),
              r + u"/AppSkins/Framework.Button/Main--Dark.skn");
    EXPECT_EQ(g_chooserFolders, (std::vector<std::u16string>{r + u"/AppSkins/Framework.Button",
                                                              r + u"/SharedComponents/Skins/Framework.Button"}));
    StringArray folders;
    // Only the shared folder exists for this control, so it moves up to index 0; a missing
    // application folder leaves no empty entry.
    EXPECT_EQ(SkinUtils::GetSkinFileCandidateFolders(WideString(u"Framework.Knob"), folders), 1u);
    EXPECT_EQ(Str(folders[0]), r + u"/SharedComponents/Skins/Framework.Knob");
    EXPECT_EQ(SkinUtils::GetSkinFileCandidateFolders(WideString(u"Framework.Label"), folders), 0u) << "a file";
    // Below AppSkins this name would lead to the root, which is an existing folder, so the name
    // itself has to be refused.
    EXPECT_EQ(SkinUtils::GetSkinFileCandidateFolders(WideString(u".."), folders), 0u);

    // The successful lookup above filled the list, so without this the emptiness check below would
    // fail.
    g_chooserFolders.clear();
    EXPECT_EQ(Str(SkinUtils::FindSkinFileCandidates(WideString(u"Framework.Missing"), WideString(u"Main"), suffixes)),
              u"");
    EXPECT_TRUE(g_chooserFolders.empty()) << "the chooser is not asked without candidates";
    // With no chooser the answer is empty even though both candidate folders exist. The fixture's
    // destructor puts the earlier chooser back.
    SkinUtils::SetSkinFileChooser(nullptr);
    EXPECT_EQ(Str(SkinUtils::FindSkinFileCandidates(WideString(u"Framework.Button"), WideString(u"Main"), suffixes)),
              u"");
}

TEST(SkinUtilsComposePath, RefusesNamesThatLeaveTheFolder)
{
    struct Case {
        const char16_t* folder;
        const char16_t* name;
        HRESULT result;
        const char16_t* path;
    };
    // Refused are the empty name, names made only of dots and spaces, and names with a slash,
    // backslash, colon or control character; dots inside a name, as in "a..b", are fine. The
    // resource prefix "::" is joined without a slash, giving "::Application.lkd". A missing folder
    // is E_FAIL, which sets it apart from a bad name.
    const Case cases[] = {
        {u"skin", u"Button", S_OK, u"skin/Button.lkd"},
        {u"skin", u"Framework.Skinning", S_OK, u"skin/Framework.Skinning.lkd"},
        {u"skin", u"a..b", S_OK, u"skin/a..b.lkd"},
        {u"skin", u"Grün Knopf", S_OK, u"skin/Grün Knopf.lkd"},
        {u"::", u"Application", S_OK, u"::Application.lkd"},
        {u"skin/", u"Button", S_OK, u"skin//Button.lkd"}, // nothing is normalised
        {u"skin", u"", E_INVALIDARG, u""},
        {u"skin", u"..", E_INVALIDARG, u""},
        {u"skin", u".", E_INVALIDARG, u""},
        {u"skin", u". .", E_INVALIDARG, u""},
        {u"skin", u"...", E_INVALIDARG, u""},
        {u"skin", u"../Button", E_INVALIDARG, u""},
        {u"skin", u"..\\Button", E_INVALIDARG, u""},
        {u"skin", u"Looks/Button", E_INVALIDARG, u""},
        {u"skin", u"/etc/passwd", E_INVALIDARG, u""},
        {u"skin", u"\\Windows\\win.ini", E_INVALIDARG, u""},
        {u"skin", u"C:Button", E_INVALIDARG, u""},
        {u"skin", u"::APP_SKINS", E_INVALIDARG, u""},
        {u"skin", u"Button\tTab", E_INVALIDARG, u""},
        {u"::", u"../Application", E_INVALIDARG, u""},
        {u"", u"Button", E_FAIL, u""}, // no skin folder
    };
    for (const Case& c : cases) {
        // Starts with old text to show that a failed call empties the path and does not leave the
        // earlier value.
        WideString path(u"previous");
        EXPECT_EQ(SkinUtils::ComposePath(WideString(c.folder), WideString(c.name), WideString(u".lkd"), path),
                  c.result)
            << Platform::Utf16ToUtf8(c.name);
        EXPECT_EQ(Str(path), c.path) << Platform::Utf16ToUtf8(c.name);
        // The name check must agree with the composition, which fails with E_INVALIDARG only for
        // the name. "Button" with no folder gives E_FAIL, yet is still a plain name.
        EXPECT_EQ(SkinUtils::IsPlainFileName(WideString(c.name)), c.result != E_INVALIDARG)
            << Platform::Utf16ToUtf8(c.name);
    }
}

TEST(SkinUtilsReadDocument, ReadsResourcesAndFilesInsideTheFolderOnly)
{
    TempFolder folder;
    folder.MakeFile("Application.dsc", "{\"name\": \"file\"}");
    folder.MakeFile("secret.json", "secret");
    // Placed in the buffer before each read: a failed read must leave it there, while a successful
    // one replaces it and does not append.
    const std::vector<char> kept = {'k'};
    struct Case {
        WideString folder;
        const char16_t* name;
        HRESULT result;
        std::string content;
    };
    // Application.dsc exists both as a resource and in the folder with different contents, so the
    // text shows which source answered. A name that leaves the folder gives E_INVALIDARG; a
    // missing document or an empty folder gives E_FAIL.
    const Case cases[] = {
        {WideString(u"::"), u"Application.dsc", S_OK, "{\n\t\"name\": \"embedded descriptor\"\n}\n"},
        {Wide(folder.Path()), u"Application.dsc", S_OK, "{\"name\": \"file\"}"},
        {Wide(folder.Path() + "/sub"), u"../secret.json", E_INVALIDARG, "k"},
        {WideString(u"::"), u"Missing.dsc", E_FAIL, "k"},
        {Wide(folder.Path()), u"Missing.dsc", E_FAIL, "k"},
        {WideString(), u"Application.dsc", E_FAIL, "k"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so no case sees bytes read by the one before.
        std::vector<char> bytes = kept;
        EXPECT_EQ(SkinUtils::ReadDocument(c.folder, WideString(c.name), bytes), c.result)
            << Platform::Utf16ToUtf8(c.name);
        // The string is built from the byte range because the buffer is compared exactly, with no
        // terminator expected at its end.
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.content) << Platform::Utf16ToUtf8(c.name);
    }
}

} // namespace

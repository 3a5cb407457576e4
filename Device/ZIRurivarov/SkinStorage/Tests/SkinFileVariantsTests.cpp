// The variant of a control skin stored by itself: the suffix split of a file name, and the best
// file among real folders (listed ignoring case; ties keep the file found first; suffix lists
// longer than the score's 31 bits), also as the skin storage's lookup of a skin file.
#include "Device/ZIRurivarov/SkinStorage/SkinFileVariants.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Platform/Base/Utf.h"
#include "Platform/Win32/Files/Tests/TempFolder.h"

namespace HY::SkinUtils {
namespace {

using Platform::Testing::TempFolder;

std::string Narrow(const WideString& text)
{
    return Platform::Utf16ToUtf8(std::u16string_view(text.GetBuffer(), text.GetLength()));
}

WideString Wide(const std::string& text)
{
    return WideString(Platform::Utf8ToUtf16(text).c_str());
}

StringArray Strings(const std::vector<std::string>& texts)
{
    StringArray array;
    for (const std::string& text : texts)
        array.Add(Wide(text));
    return array;
}

std::vector<std::string> Texts(const StringArray& array)
{
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < array.GetCount(); ++i)
        texts.push_back(Narrow(array[i]));
    return texts;
}

TEST(SplitSkinFileName, SplitsNameAndSuffixesOrRefuses)
{
    struct Case {
        const char* path;
        HRESULT result;
        const char* name;
        std::vector<std::string> suffixes;
    } cases[] = {
        {"/skins/Slider.skn", S_OK, "Slider", {}},
        {"Slider--Large_Dark.SKN", S_OK, "Slider", {"Large", "Dark"}},
        {"C:\\skins\\Slider--Large.skn", S_OK, "Slider", {"Large"}},
        {"Slider--a__b.skn", S_OK, "Slider", {"a", "_b"}},
        {"Slider--.skn", S_OK, "Slider", {""}},
        {"Slider--a_.skn", S_OK, "Slider", {"a", ""}},
        {"Slider--_a.skn", S_OK, "Slider", {"_a"}},
        {"Slider.skin", E_INVALIDARG, "", {}},
        {"skn", E_INVALIDARG, "", {}},
        {".skn", E_INVALIDARG, "", {}},
        {"--Large.skn", E_INVALIDARG, "", {}},
    };
    for (const Case& c : cases) {
        WideString name(u"stale");
        StringArray suffixes = Strings({"stale"});
        EXPECT_EQ(SplitSkinFileName(Wide(c.path), name, suffixes), c.result) << c.path;
        EXPECT_EQ(Narrow(name), c.name) << c.path;
        EXPECT_EQ(Texts(suffixes), c.suffixes) << c.path;
    }
}

class FindBestSkinFileTest : public ::testing::Test {
protected:
    // Creates the files (empty) in the application and the shared folder.
    void Files(const std::vector<std::string>& app, const std::vector<std::string>& shared = {})
    {
        for (const std::string& name : app)
            root.MakeFile("app/" + name, "{}");
        for (const std::string& name : shared)
            root.MakeFile("shared/" + name, "{}");
        root.MakeFolder("app");
        root.MakeFolder("shared");
    }
    // The chosen file as "app/Name.skn", or "" when none.
    std::string Best(const std::string& skin, const std::vector<std::string>& suffixList)
    {
        StringArray suffixes = Strings(suffixList);
        const std::string path = Narrow(FindBestSkinFile(Wide(skin), suffixes, Folders()));
        if (path.empty())
            return path;
        const size_t file = path.find_last_of("\\/");
        const size_t folder = path.find_last_of("\\/", file - 1);
        return path.substr(folder + 1, file - folder - 1) + "/" + path.substr(file + 1);
    }
    StringArray Folders() const { return Strings({root.Path() + "/app", root.Path() + "/shared"}); }

    TempFolder root;
};

TEST_F(FindBestSkinFileTest, TheHeaviestSuffixesWin)
{
    Files({"Slider.skn", "Slider--Dark.skn", "Slider--Large.skn"});
    EXPECT_EQ(Best("Slider", {"Large", "Dark"}), "app/Slider--Large.skn");
    EXPECT_EQ(Best("Slider", {"Dark", "Large"}), "app/Slider--Dark.skn");
    EXPECT_EQ(Best("Slider", {}), "app/Slider.skn");
    // Empty entries weigh nothing and are taken out of the caller's list.
    StringArray suffixes = Strings({"", "Large", "", "Dark", ""});
    FindBestSkinFile(u"Slider", suffixes, Folders());
    EXPECT_EQ(Texts(suffixes), (std::vector<std::string>{"Large", "Dark"}));
}

TEST_F(FindBestSkinFileTest, AFullScoreReturnsAtOnce)
{
    Files({"Slider--Large.skn", "Slider--Large_Dark.skn"}, {"Slider--Dark_Large.skn"});
    EXPECT_EQ(Best("Slider", {"Large", "Dark"}), "app/Slider--Large_Dark.skn");
}

TEST_F(FindBestSkinFileTest, FilesThatAreNoVariantsAreNeverChosen)
{
    Files({"SliderBig.skn", "Slider--Small.skn", "Slider--.skn", "Slider--Large_Small.skn", "Slider.txt"});
    EXPECT_EQ(Best("Slider", {"Large"}), "");
    EXPECT_EQ(Best("Slider", {}), "");
    EXPECT_EQ(Best("SliderBig", {}), "app/SliderBig.skn");
    // A name holding the separator finds nothing, even a file of that very name.
    Files({"Odd--Name.skn"});
    EXPECT_EQ(Best("Odd--Name", {}), "");
    EXPECT_EQ(Best("", {}), "");
}

TEST_F(FindBestSkinFileTest, CaseIsIgnoredAndTiesKeepTheFirstFound)
{
    // Mixed-case names and extensions; the application folder before the shared one.
    Files({"slider--LARGE.SKN", "Slider--Large_Large.skn"}, {"SLIDER--large.skn", "Slider.Skn"});
    EXPECT_EQ(Best("Slider", {"Large", "Dark"}), "app/Slider--Large_Large.skn");
    EXPECT_EQ(Best("sLIDER", {}), "shared/Slider.Skn");
}

// Only A to Z used to fold: a name or suffix differing in the case of another letter was not
// found. Every letter folds now, as a file system that ignores case folds it, each character
// alone ("ẞ" is "ß", final "ς" is "σ", also beyond the 16-bit range), never one into two.
TEST_F(FindBestSkinFileTest, LettersBeyondAToZFoldTooOneCharacterAtATime)
{
    Files({"\xC3\xA4rger.skn", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x82--gr\xC3\xB6\xC3\x9F" "e.skn",
           "\xF0\x90\x90\xA8.skn", "strasse--x.skn"});
    const struct {
        const char* skin;
        std::vector<std::string> suffixes;
        const char* best;
    } cases[] = {
        {"\xC3\x84RGER", {}, "app/\xC3\xA4rger.skn"},                       // Ä
        {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x9F\xCE\xA3", {"GR\xC3\x96\xE1\xBA\x9E" "E"}, // ΣΟΦΟΣ, GRÖẞE
         "app/\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x82--gr\xC3\xB6\xC3\x9F" "e.skn"},
        {"\xF0\x90\x90\x80", {}, "app/\xF0\x90\x90\xA8.skn"},               // Deseret 𐐀 and 𐐨
        {"STRA\xC3\x9F" "E", {"X"}, ""},                                    // ß is not "ss"
        {"Argern", {}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Best(c.skin, c.suffixes), c.best) << c.skin;
}

TEST_F(FindBestSkinFileTest, DuplicatesAcrossFoldersKeepTheApplicationFolder)
{
    Files({"Knob--Dark.skn"}, {"Knob--Dark.skn", "Knob--Large.skn"});
    EXPECT_EQ(Best("Knob", {"Large", "Dark"}), "shared/Knob--Large.skn");
    EXPECT_EQ(Best("Knob", {"Dark", "Large"}), "app/Knob--Dark.skn");
    // A folder that does not exist is passed over.
    StringArray suffixes = Strings({"Dark"});
    EXPECT_EQ(Narrow(FindBestSkinFile(u"Knob", suffixes, Strings({root.Path() + "/missing", root.Path() + "/shared"}))),
              root.Path() + "/shared\\Knob--Dark.skn");
}

TEST_F(FindBestSkinFileTest, FortySuffixesKeepTheirOrderOfWeight)
{
    std::vector<std::string> forty;
    for (int i = 0; i < 40; ++i)
        forty.push_back("S" + std::to_string(i));
    // The heaviest suffix still wins over any lighter ones, a suffix past the 31st matches with
    // no weight, and an unknown one never does.
    Files({"Meter--S1_S2_S30.skn", "Meter--S0.skn", "Gauge--S35.skn", "Gauge--S40.skn"});
    EXPECT_EQ(Best("Meter", forty), "app/Meter--S0.skn");
    std::vector<std::string> lighter(forty.begin() + 1, forty.end());
    EXPECT_EQ(Best("Meter", lighter), "app/Meter--S1_S2_S30.skn");
    EXPECT_EQ(Best("Gauge", forty), "app/Gauge--S35.skn");
}

TEST_F(FindBestSkinFileTest, TheSkinStorageLooksUpItsSkinFilesWithIt)
{
    const WideString previous = SetConfiguredPath(Wide(root.Path()));
    root.MakeFile("AppSkins/Framework.Button/Round.skn", "{}");
    root.MakeFile("AppSkins/Framework.Button/Round--Dark.skn", "{}");
    root.MakeFile("SharedComponents/Skins/Framework.Button/Round--Large.skn", "{}");
    EXPECT_EQ(Narrow(FindSkinFileCandidates(u"Framework.Button", u"Round", Strings({"Large", "Dark"}))),
              root.Path() + "/SharedComponents/Skins/Framework.Button\\Round--Large.skn");
    EXPECT_EQ(Narrow(FindSkinFileCandidates(u"Framework.Button", u"Round", Strings({"Dark"}))),
              root.Path() + "/AppSkins/Framework.Button\\Round--Dark.skn");
    SetConfiguredPath(previous);
}

} // namespace
} // namespace HY::SkinUtils

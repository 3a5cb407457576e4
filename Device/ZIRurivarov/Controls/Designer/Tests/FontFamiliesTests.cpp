// The font page's family list over a font set of the test's own: fontconfig is pointed, before
// anything in the process asks it, at a folder whose fonts are registered under candidate names
// ("Book Antiqua" twice in two letter cases, "Verdana") and under a name that is no candidate.
// The list holds the installed candidates once each in candidate order, and the family combo
// selects a family only by its exact name; a family it lacks joins it as named.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/FontSelectionPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Platform/Base/Utf.h"

namespace HY::FontFamilyTesting {
namespace {

namespace fs = std::filesystem;

// The regular face the copies are made from (the project's setup installs DejaVu).
constexpr const char* kSourceFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct TestFont {
    const char* file;
    const char* family;
};
constexpr TestFont kTestFonts[] = {
    {"book-antiqua.ttf", "Book Antiqua"},
    {"book-antiqua-upper.ttf", "BOOK ANTIQUA"},
    {"verdana.ttf", "Verdana"},
    {"not-a-candidate.ttf", "Zeta Test Sans"},
};

// Writes the folder and its configuration and points FONTCONFIG_FILE at it; runs before main,
// so before the process's font configuration is loaded.
struct ControlledFontSet {
    ControlledFontSet()
    {
        char pattern[] = "/tmp/zq-font-families-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        folder = pattern;
        std::error_code error;
        std::string config = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n";
        config += "  <dir>" + folder.string() + "</dir>\n  <cachedir>" + (folder / "cache").string() + "</cachedir>\n";
        for (const TestFont& font : kTestFonts) {
            const fs::path copy = folder / font.file;
            available = fs::copy_file(kSourceFont, copy, error) && available;
            // Every family and full name of the copy becomes the test's name.
            config += "  <match target=\"scan\">\n    <test name=\"file\"><string>" + copy.string() +
                      "</string></test>\n";
            for (const char* field : {"family", "fullname"})
                config += std::string("    <edit name=\"") + field +
                          "\" mode=\"assign_replace\" binding=\"same\"><string>" + font.family + "</string></edit>\n";
            config += "  </match>\n";
        }
        config += "</fontconfig>\n";
        std::ofstream(folder / "fonts.conf") << config;
        setenv("FONTCONFIG_FILE", (folder / "fonts.conf").c_str(), 1);
    }
    ~ControlledFontSet()
    {
        std::error_code error;
        if (!folder.empty())
            fs::remove_all(folder, error);
    }
    fs::path folder;
    bool available = true;
};
const ControlledFontSet g_fontSet;

std::vector<std::string> Texts(const StringArray& list)
{
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < list.GetCount(); ++i)
        texts.push_back(Platform::Utf16ToUtf8(std::u16string_view(list[i].GetBuffer(), list[i].GetLength())));
    return texts;
}

TEST(FontFamilies, OnlyInstalledCandidatesOnceEachInCandidateOrder)
{
    if (!g_fontSet.available)
        GTEST_SKIP() << "no " << kSourceFont << " to make the test fonts from";
    StringArray families;
    ASSERT_EQ(LFontSelectionPanel::GetFontFamilies(families), 0);
    EXPECT_EQ(Texts(families), (std::vector<std::string>{"Book Antiqua", "Verdana"}));
    // Later calls compare with the names read once.
    StringArray again;
    again.Add(u"stale");
    ASSERT_EQ(LFontSelectionPanel::GetFontFamilies(again), 0);
    EXPECT_EQ(Texts(again), Texts(families));
}

TEST(FontFamilies, TheFamilyComboSelectsAnExactNameAndKeepsOneItLacks)
{
    if (!g_fontSet.available)
        GTEST_SKIP() << "no " << kSourceFont << " to make the test fonts from";
    DesignerTesting::DesignerEnvironment environment;
    DesignerPages::InstallDesignerClasses();
    RCPtr<LControlDescriptor> descriptor;
    for (uint32_t i = 0; i < environment.designerSkin->GetControls().GetCount(); ++i)
        if (environment.designerSkin->GetControls()[i]->GetName() == WideString(u"dialogFontPage"))
            descriptor = environment.designerSkin->GetControls()[i]->GetSubControl(0);
    RCPtr<LControl> control;
    environment.factory->CreateControlForDescriptor(control, descriptor, nullptr);
    RCPtr<LFontSelectionPanel> page(dynamic_cast<LFontSelectionPanel*>(control.Get()));
    ASSERT_TRUE(page);
    LComboBox& combo = *page->GetChildren().family;
    ASSERT_EQ(combo.GetListBox()->GetItemCount(), 2u);

    struct Case {
        const char16_t* family;
        int32_t selected;
        const char* read; // the family GetFont reads back: the text the combo shows
    };
    // A family the list lacks is still the one the skin names: it joins the list once, is
    // selected and reads back unchanged.
    const Case cases[] = {
        {u"Verdana", 1, "Verdana"},
        {u"verdana", 2, "verdana"},               // a letter case apart is another name
        {u"Book Antiqua", 0, "Book Antiqua"},
        {u"Arial", 3, "Arial"},                   // a candidate that is not installed
        {u"Zeta Test Sans", 4, "Zeta Test Sans"}, // installed, but no candidate
        {u"Arial", 3, "Arial"},                   // named again: the entry it already has
    };
    for (const Case& c : cases) {
        RCPtr<LFontDescriptor> font = LFontDescriptor::Create();
        font->family = c.family;
        ASSERT_EQ(page->SetFont(font, nullptr, nullptr, false), 0);
        EXPECT_EQ(combo.GetSelectedIndex(), c.selected) << Platform::Utf16ToUtf8(c.family);
        RCPtr<LFontDescriptor> read;
        bool fromParent = true;
        page->GetFont(read, fromParent);
        EXPECT_EQ(Platform::Utf16ToUtf8(std::u16string_view(read->family.GetBuffer(), read->family.GetLength())), c.read)
            << Platform::Utf16ToUtf8(c.family);
    }
    page->Dispose();
}

} // namespace
} // namespace HY::FontFamilyTesting

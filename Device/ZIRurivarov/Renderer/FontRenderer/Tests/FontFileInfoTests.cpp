#include "Device/ZIRurivarov/Renderer/FontRenderer/FontFileInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Device/ZIRurivarov/Fonts/InstalledFonts.h"
#include "Platform/Gdiplus/FontFace.h"

namespace HY {
namespace {

class FontFileInfoTests : public ::testing::Test {
protected:
    void SetUp() override { LFontFileInfo::Clear(); }
    void TearDown() override
    {
        LFontFileInfo::Clear();
        LFontFileInfo::SetSystemFontFamily(u"DejaVu Sans");
    }
    static WideString PathOf(const RCPtr<LFont>& font)
    {
        return LFontFileInfo::GetFilePath(LFontFileInfo::GetFileID(ConstRCPtr<LFont>(font)));
    }
};

TEST_F(FontFileInfoTests, SubfamiliesChooseTheSlotAndMissingStylesFallBack)
{
    LFontFileInfo::Register(u"Solo", u"regular", u"/f/solo.ttf");
    LFontFileInfo::Register(u"Four", u"book", u"/f/four.ttf");
    LFontFileInfo::Register(u"Four", u"bold italic", u"/f/four-bi.ttf");
    LFontFileInfo::Register(u"Four", u"semibold", u"/f/four-sb.ttf"); // not bold: replaces regular
    LFontFileInfo::Register(u"Four", u"italic", u"/f/four-i.ttf");

    auto soloBold = LFont::GetFont(u"Solo", 10, LFont::kBold);
    EXPECT_EQ(LFontFileInfo::GetFileID(ConstRCPtr<LFont>(soloBold)), 0 * 4 + 1);
    EXPECT_EQ(LFontFileInfo::GetFilePath(1), u"/f/solo.ttf") << "the bold slot was filled from regular";

    struct Case {
        int32_t style;
        const char16_t* path;
    };
    const Case cases[] = {{LFont::kRegular, u"/f/four-sb.ttf"},
                          {LFont::kBold, u"/f/four-bi.ttf"},
                          {LFont::kItalic, u"/f/four-i.ttf"},
                          {LFont::kBoldItalic, u"/f/four-bi.ttf"}};
    for (const Case& c : cases)
        EXPECT_EQ(PathOf(LFont::GetFont(u"Four", 12, c.style)), c.path) << c.style;
}

TEST_F(FontFileInfoTests, UnknownFamiliesUseTheSystemFontAndUnknownIDsNoPath)
{
    LFontFileInfo::Register(u"System", u"regular", u"/f/system.ttf");
    LFontFileInfo::SetSystemFontFamily(u"System");
    auto font = LFont::GetFont(u"Not Installed", 10, LFont::kRegular);
    EXPECT_EQ(PathOf(font), u"/f/system.ttf");
    // The map answers for the font object from now on, even after the
    // system family changes.
    LFontFileInfo::SetSystemFontFamily(u"Gone");
    EXPECT_EQ(PathOf(font), u"/f/system.ttf");
    EXPECT_THROW(LFontFileInfo::GetFileID(ConstRCPtr<LFont>(LFont::GetFont(u"Other", 10, 0))), std::runtime_error);

    EXPECT_TRUE(LFontFileInfo::GetFilePath(-1).IsEmpty());
    EXPECT_TRUE(LFontFileInfo::GetFilePath(4).IsEmpty());
    EXPECT_TRUE(LFontFileInfo::GetFilePath(INT32_MAX).IsEmpty());
}

TEST_F(FontFileInfoTests, ScanFindsTheDejaVuFamilies)
{
    if (!std::filesystem::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    LFontFileInfo::SetFontsFolder("/usr/share/fonts/truetype/dejavu");
    ASSERT_EQ(LFontFileInfo::ScanFontsFolder(), 0);
    EXPECT_EQ(PathOf(LFont::GetFont(u"DejaVu Sans", 10, LFont::kRegular)),
              u"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    EXPECT_EQ(PathOf(LFont::GetFont(u"DejaVu Sans", 10, LFont::kBold)),
              u"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    EXPECT_EQ(PathOf(LFont::GetFont(u"DejaVu Serif", 10, LFont::kBoldItalic)),
              u"/usr/share/fonts/truetype/dejavu/DejaVuSerif-BoldItalic.ttf");
    for (size_t i = 0; i < LFontFileInfo::GetFontFiles().size(); ++i)
        EXPECT_EQ(LFontFileInfo::GetFontFiles()[i]->GetIndex(), static_cast<int32_t>(i));

    LFontFileInfo::SetFontsFolder("/nonexistent/fonts");
    EXPECT_EQ(LFontFileInfo::ScanFontsFolder(), E_FAIL);
    EXPECT_TRUE(LFontFileInfo::GetFontFiles().empty());
}

// Every part of the program that looks for a font file (this scan, the GDI+ faces, the list of
// installed fonts) finds the same file for a family and style.
TEST_F(FontFileInfoTests, ScanOfTheInstalledFontsAgreesWithTheOtherFontLookups)
{
    LFontFileInfo::SetFontsFolder("");
    ASSERT_EQ(LFontFileInfo::ScanFontsFolder(), 0);
    struct Case {
        const char16_t* family;
        int32_t style;
    };
    const Case cases[] = {
        {u"DejaVu Sans", LFont::kRegular},      {u"DejaVu Sans", LFont::kBold},
        {u"DejaVu Serif", LFont::kItalic},      {u"DejaVu Serif", LFont::kBoldItalic},
        {u"DejaVu Sans Mono", LFont::kRegular}, {u"DejaVu Sans Mono", LFont::kBold},
        // Not installed under its own name: the face the configuration binds to it.
        {u"Arial", LFont::kRegular},            {u"Arial", LFont::kBold},
    };
    // Not compared: faces whose subfamily is "Oblique" or "Bold Oblique". The scan slots a file
    // by its subfamily name alone, so such a face stands for no italic style there, while
    // fontconfig offers it for one.
    for (const Case& c : cases) {
        SCOPED_TRACE(WideString(c.family).ToNarrow().GetBuffer() + std::to_string(c.style));
        const std::shared_ptr<const Gdiplus::FontFace> face = Gdiplus::FontFace::Find(c.family, c.style);
        ASSERT_TRUE(face);
        EXPECT_STREQ(PathOf(LFont::GetFont(c.family, 10, c.style)).ToNarrow().GetBuffer(), face->GetFile().c_str());
        if (std::u16string_view(c.family) != u"Arial")
            EXPECT_TRUE(IsFontInstalled(c.family));
    }
    LFontFileInfo::SetFontsFolder("/usr/share/fonts/truetype/dejavu");
}

} // namespace
} // namespace HY

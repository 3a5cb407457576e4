// Application descriptors and skins: the language choice over the listed locales, display texts
// and the identities they give their descriptors, and the skin font resolved over the default.
#include "Device/ZIRurivarov/ControlBase/ApplicationDescriptor.h"

#include <gtest/gtest.h>

#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"

namespace HY {
namespace {

using Testing::DescriptorBuilder;

TEST(ApplicationDescriptorTest, SetLanguageChoosesRequestedPrimaryOrEnglish)
{
    struct Case {
        std::vector<uint32_t> locales;
        uint32_t requested;
        int32_t language;
        HRESULT result;
    };
    const Case cases[] = {
        {{9}, 0x0407, 9, E_FAIL},
        {{9, 7}, 0x0407, 7, S_OK},
        {{0x0407}, 0x0407, 0x0407, S_OK},
        {{9}, 9, 9, S_OK},
    };
    for (const Case& c : cases) {
        RCPtr<LApplicationDescriptor> app = LApplicationDescriptor::Create(u"App", {});
        EXPECT_EQ(app->GetLocales(), std::vector<uint32_t>{9});
        EXPECT_EQ(app->GetLanguage(), 9);
        app->SetLocales(c.locales);
        EXPECT_EQ(app->SetLanguage(c.requested, 9), c.result) << c.requested;
        EXPECT_EQ(app->GetLanguage(), c.language) << c.requested;
    }
}

TEST(ApplicationDescriptorTest, SetLanguageReachesEveryStringTable)
{
    DescriptorBuilder top(u"Test.Control", u"top");
    DescriptorBuilder inner(u"Test.Control", u"inner");
    inner.Text(u"LABEL", u"x");
    top.Text(u"LABEL", u"y").Child(inner);
    RCPtrArray<LControlDescriptor> controls;
    controls.Add(top.Get());
    RCPtr<LStringTable> skinStrings = LStringTable::Create({});
    RCPtrArray<LAppSkin> skins;
    skins.Add(LAppSkin::Create(AppSkinName(u"Main"), nullptr, skinStrings, controls));
    skins.Add(LAppSkin::Create(AppSkinName(u"Bare"), nullptr, nullptr, {})); // no table: skipped
    RCPtr<LApplicationDescriptor> app = LApplicationDescriptor::Create(u"App", skins);
    app->SetLocales({9, 7});
    EXPECT_EQ(app->SetLanguage(0x0407, 0x0809), S_OK);
    // The fallback is not listed: its primary language (9) is used.
    for (const LStringTable* table : {top.Get()->GetStringTable().Get(), skinStrings.Get(),
                                      top.Get()->GetSubControl(0)->GetStringTable().Get()}) {
        EXPECT_EQ(table->currentLanguage, 7);
        EXPECT_EQ(table->secondLanguage, 9);
    }
}

TEST(AppSkinTest, DisplayTextNamesTheSkinInItsDescriptors)
{
    EXPECT_EQ(AppSkinName(u"Main").GetDisplayText(), u"Main");
    const AppSkinName qualified(u"name", {u"a", u"b"});
    EXPECT_EQ(qualified.GetDisplayText(), u"name--a_b");
    RCPtrArray<LControlDescriptor> controls;
    controls.Add(LControlDescriptor::Create(u"Test.Control", u"view", u"", u"Stored"));
    RCPtr<LAppSkin> skin = LAppSkin::Create(qualified, nullptr, nullptr, controls);
    EXPECT_EQ(skin->GetControls().GetAt(0)->GetIdentifier()->GetText(), u"-App-:name--a_b:view");
    EXPECT_EQ(skin->GetRootIdentifier()->GetText(), u"-App-:name--a_b:-Root-");
    EXPECT_EQ(skin->ToString(), u"name");
}

TEST(AppSkinTest, EffectiveFontSizeIsNinePointsOrTheSkinsFactor)
{
    struct Case {
        float size;
        bool relative;
        float expected;
    };
    for (const Case& c : {Case{0.5f, true, 9.0f}, Case{2.0f, true, 18.0f}, Case{12.0f, false, 12.0f}, Case{0.0f, false, 9.0f}}) {
        RCPtr<LFontDescriptor> font = LFontDescriptor::Create();
        font->family = u"Sans";
        font->size = c.size;
        font->sizeIsRelative = c.relative;
        RCPtr<LAppSkin> skin = LAppSkin::Create(AppSkinName(u"S"), font, nullptr, {});
        RCPtr<LFont> effective = skin->GetEffectiveFont(nullptr);
        ASSERT_TRUE(effective);
        EXPECT_FLOAT_EQ(effective->GetSize(), c.expected) << c.size;
        EXPECT_EQ(effective->GetFamily(), u"Sans");
    }
}

} // namespace
} // namespace HY

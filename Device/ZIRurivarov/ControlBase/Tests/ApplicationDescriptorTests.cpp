// Application descriptors and skins: the language choice over the listed locales, display texts
// and the identities they give their descriptors, the skin font resolved over the default, the
// unification of string tables by control identity, and the designer's equality test.
#include "Device/ZIRurivarov/ControlBase/ApplicationDescriptor.h"

#include <gtest/gtest.h>

#include <functional>

#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"

namespace HY {
namespace {

using Testing::DescriptorBuilder;

// The rows cover the requested language when it is listed, its primary part when only that is
// listed, and the fallback with E_FAIL when neither is. The primary part is the low ten bits, so
// 0x0407 becomes 7: a list of 9 and 7 takes 7, while a list of 9 alone reports failure but still
// ends on 9.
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
    // The label is set before Child takes its copy; the loop below therefore reads the nested
    // table through the tree and not through inner.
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
        // 0x0407 is not listed either and comes down to its primary part, 7.
        EXPECT_EQ(table->currentLanguage, 7);
        EXPECT_EQ(table->secondLanguage, 9);
    }
}

TEST(AppSkinTest, DisplayTextNamesTheSkinInItsDescriptors)
{
    EXPECT_EQ(AppSkinName(u"Main").GetDisplayText(), u"Main");
    // Qualifiers follow the name after two hyphens and are joined by underscores; a name without
    // qualifiers stays bare.
    const AppSkinName qualified(u"name", {u"a", u"b"});
    EXPECT_EQ(qualified.GetDisplayText(), u"name--a_b");
    RCPtrArray<LControlDescriptor> controls;
    controls.Add(LControlDescriptor::Create(u"Test.Control", u"view", u"", u"Stored"));
    RCPtr<LAppSkin> skin = LAppSkin::Create(qualified, nullptr, nullptr, controls);
    // Creating the skin re-identifies the control: Stored, the skin name given to the descriptor,
    // gives way to the skin's display text.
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
    // A relative size is a factor on nine points, so 2.0 gives 18, but 0.5 is expected to stay at
    // 9 and not drop to 4.5. An absolute 12 is used as it stands, and an absolute 0 falls back to
    // 9.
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

// Each call makes a new table, so two calls with one label give equal content in distinct objects,
// which the pointer comparisons below rely on.
RCPtr<LStringTable> Strings(const char16_t* label)
{
    LStringTable::Entry entry;
    entry.texts[LStringTable::kEnglish] = label;
    return LStringTable::Create({{u"LABEL", entry}});
}

// The skin gets a font because a skin without one never compares equal; strings may be null for a
// skin without a table.
RCPtr<LAppSkin> MakeSkin(const AppSkinName& name, const RCPtr<LStringTable>& strings,
                     const std::vector<RCPtr<LControlDescriptor>>& controls = {})
{
    RCPtrArray<LControlDescriptor> list;
    for (const RCPtr<LControlDescriptor>& c : controls)
        list.Add(c);
    return LAppSkin::Create(name, LFontDescriptor::Create(), strings, list);
}

// A top-level control with its own table; top-level controls of one name share one identity.
RCPtr<LControlDescriptor> TopLevel(const char16_t* name, const char16_t* label)
{
    RCPtr<LControlDescriptor> d = LControlDescriptor::Create(u"Test.Control", name, u"", u"Stored");
    d->SetStringTable(Strings(label));
    return d;
}

// Runs once as a mere count and once with the change applied. Three of the four controls share an
// identity and two of those have equal texts; the fourth has the same texts under another
// identity, so neither identity nor content alone is enough to share a table.
TEST(StringTableUnificationTest, OneIdentitySharesTheFirstTableOfEqualContent)
{
    for (const bool apply : {false, true}) {
        SCOPED_TRACE(apply);
        const RCPtr<LControlDescriptor> first = TopLevel(u"view", u"Hello");
        const RCPtr<LControlDescriptor> same = TopLevel(u"view", u"Hello");
        const RCPtr<LControlDescriptor> differs = TopLevel(u"view", u"Bye");
        const RCPtr<LControlDescriptor> alone = TopLevel(u"other", u"Hello");
        // These raw pointers are taken before the run and hold no reference. Applying may release
        // the old table of same, so own[0] is read only when apply is false.
        const LStringTable* own[] = {same->GetStringTable().Get(), differs->GetStringTable().Get(),
                                     alone->GetStringTable().Get()};
        RCPtrArray<LAppSkin> skins;
        skins.Add(MakeSkin(AppSkinName(u"Main"), nullptr, {first, same, differs, alone}));
        RCPtr<LApplicationDescriptor> app = LApplicationDescriptor::Create(u"App", skins);

        LStringTableUnificationMap map;
        // The count covers same and differs, which each bring a table other than the one already
        // kept for their identity, whether or not the texts match. The map has one entry per
        // identity, view and other.
        EXPECT_EQ(app->UnifyStringTables(map, apply), 2);
        EXPECT_EQ(map.size(), 2u);
        EXPECT_EQ(map.at(first->GetIdentifier()).Get(), first->GetStringTable().Get());
        EXPECT_EQ(same->GetStringTable().Get(), apply ? first->GetStringTable().Get() : own[0]);
        EXPECT_EQ(differs->GetStringTable().Get(), own[1]);
        EXPECT_EQ(alone->GetStringTable().Get(), own[2]);
        // The map is the caller's and starts empty on every run.
        EXPECT_EQ(app->UnifyStringTables(map, apply), apply ? 1 : 2);
    }
}

// Both Main skins have the same name and qualifier, hence one display text, so their tables meet
// under one root identity.
TEST(StringTableUnificationTest, SkinsOfOneDisplayTextShareTheirTableOnlyWhenEqual)
{
    struct Case {
        const char16_t* secondLabel;
        bool shared;
    };
    for (const Case& c : {Case{u"Hello", true}, Case{u"Hallo", false}}) {
        const RCPtr<LStringTable> firstStrings = Strings(u"Hello");
        const RCPtr<LStringTable> secondStrings = Strings(c.secondLabel);
        RCPtrArray<LAppSkin> skins;
        skins.Add(MakeSkin(AppSkinName(u"Main", {u"Dark"}), firstStrings));
        skins.Add(MakeSkin(AppSkinName(u"Main", {u"Dark"}), secondStrings));
        skins.Add(MakeSkin(AppSkinName(u"Framework.Skinning"), Strings(u"Designer")));
        RCPtr<LApplicationDescriptor> app = LApplicationDescriptor::Create(u"App", skins);

        LStringTableUnificationMap map;
        // The second skin is counted in both cases, even when Hallo differs from Hello and nothing
        // is shared.
        EXPECT_EQ(app->UnifyStringTables(map, true), 1);
        // The second skin keeps texts of its own.
        EXPECT_EQ(app->GetSkins().GetAt(1)->GetStringTable().Get(),
                  c.shared ? firstStrings.Get() : secondStrings.Get());
        EXPECT_EQ(app->GetSkins().GetAt(0)->GetStringTable().Get(), firstStrings.Get());
        // The designer's own skin is left out.
        ASSERT_EQ(map.size(), 1u);
        EXPECT_EQ(map.begin()->first.Get(), app->GetSkins().GetAt(0)->GetRootIdentifier().Get());
    }
}

TEST(ApplicationDescriptorTest, IsEqualComparesSkinNamesIgnoringCaseAndTheRestExactly)
{
    // Built twice from the same recipe, the second time with one change applied.
    struct Recipe {
        std::u16string appName = u"App";
        std::vector<uint32_t> locales{9, 7};
        AppSkinName skinName{u"Main", {u"Dark", u"Large"}};
        bool font = true;
        std::u16string label = u"Hello";
        bool strings = true;
        int32_t controlOrder = 0;
        int32_t language = 9;
    };
    // Every call creates new objects, so equality between two results can come only from their
    // content.
    auto build = [](const Recipe& r) {
        RCPtrArray<LAppSkin> skins;
        RCPtr<LAppSkin> skin = MakeSkin(r.skinName, r.strings ? Strings(r.label.c_str()) : nullptr);
        if (!r.font)
            skin = LAppSkin::Create(r.skinName, nullptr, skin->GetStringTable(), {});
        skins.Add(skin);
        // Top-level controls are named under the display text: a plain one beside the skin.
        DescriptorBuilder control(u"Test.Control", u"view");
        control.LayoutOrder(r.controlOrder);
        RCPtrArray<LControlDescriptor> controls;
        controls.Add(control.Get());
        // This skin has a font and a table in every recipe, so only its control's layout order can
        // make it differ.
        skins.Add(LAppSkin::Create(AppSkinName(u"Plain"), LFontDescriptor::Create(), Strings(u"x"), controls));
        RCPtr<LApplicationDescriptor> app = LApplicationDescriptor::Create(r.appName.c_str(), skins);
        app->SetLocales(r.locales);
        // The locales go in first, because the language is chosen from that list.
        app->SetLanguage(static_cast<uint32_t>(r.language), 9);
        return app;
    };
    struct Change {
        const char* what;
        std::function<void(Recipe&)> apply;
        bool equal;
    };
    // The rows that stay equal show what the comparison ignores: letter case in skin names and
    // qualifiers, the order of the locales, and the language in use. The application name, in
    // contrast, is compared with its case.
    const Change changes[] = {
        {"nothing", [](Recipe&) {}, true},
        {"skin name case", [](Recipe& r) { r.skinName.name = u"MAIN"; }, true},
        {"qualifier case", [](Recipe& r) { r.skinName.qualifiers[0] = u"dark"; }, true},
        {"locale order", [](Recipe& r) { r.locales = {7, 9}; }, true},
        {"chosen language", [](Recipe& r) { r.language = 7; }, true},
        {"application name case", [](Recipe& r) { r.appName = u"app"; }, false},
        {"locale", [](Recipe& r) { r.locales = {9, 12}; }, false},
        {"locale count", [](Recipe& r) { r.locales = {9}; }, false},
        {"qualifier", [](Recipe& r) { r.skinName.qualifiers[1] = u"Small"; }, false},
        {"qualifier count", [](Recipe& r) { r.skinName.qualifiers.pop_back(); }, false},
        {"skin text", [](Recipe& r) { r.label = u"Hallo"; }, false},
        {"skin without table", [](Recipe& r) { r.strings = false; }, false},
        {"skin without font", [](Recipe& r) { r.font = false; }, false},
        {"control", [](Recipe& r) { r.controlOrder = 1; }, false},
    };
    const Recipe base;
    const RCPtr<LApplicationDescriptor> stored = build(base);
    for (const Change& c : changes) {
        Recipe edited = base;
        c.apply(edited);
        const RCPtr<LApplicationDescriptor> other = build(edited);
        // Checked in both directions, since a comparison that walked only one side's lists could
        // miss an extra locale or qualifier on the other.
        EXPECT_EQ(stored->IsEqual(*other), c.equal) << c.what;
        EXPECT_EQ(other->IsEqual(*stored), c.equal) << c.what;
    }
    // A skin without a font or a string table is unequal even to itself.
    Recipe bare = base;
    bare.strings = false;
    // The loop cannot show this, as its stored side always has a font and a table.
    const RCPtr<LApplicationDescriptor> noTable = build(bare);
    EXPECT_FALSE(noTable->IsEqual(*noTable));
}

} // namespace
} // namespace HY

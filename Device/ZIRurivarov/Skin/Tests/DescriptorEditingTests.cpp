// The designer's editing operations over the control-descriptor registry: renaming a class or a
// skin, propagating a definition or a skin definition to every place that carries it, and
// resolving a path of names through the loaded application descriptor. Every test uses class
// names of its own, since the operations walk every registered descriptor.
#include "Device/ZIRurivarov/Skin/ControlDescriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"
#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/ControlBase/Tests/TestLooks.h"

namespace HY {
namespace {

using Testing::DescriptorBuilder;
using Testing::DescriptorEnvironment;

// Passes the length explicitly, so the copy does not depend on a terminator, and the result
// compares directly with the u"" literals in the tests.
std::u16string Text(const WideString& text) { return std::u16string(text.GetBuffer(), text.GetLength()); }

// A descriptor without an identifier yields an empty string instead of a null dereference.
std::u16string IdText(const RCPtr<LControlDescriptor>& d)
{
    return d->GetIdentifier() ? Text(d->GetIdentifier()->GetText()) : std::u16string();
}

// Follows two pointers without a check, so the descriptor must have a skin descriptor and that
// must have an identifier.
std::u16string SkinText(const RCPtr<LControlDescriptor>& d) { return Text(d->GetSkinDescriptor()->GetSkinIdentifier()->GetText()); }

TEST(DescriptorEditingTest, RenameClassRenamesItsDescriptorsAndReidentifiesWhatItsSkinsDefine)
{
    // count is the expected return value; the other fields after newClass give the expected state
    // of the parent and its child once the call is done.
    struct Case {
        const char16_t* newClass;
        int32_t count;
        const char16_t* parentClass;
        const char16_t* parentSkin;
        const char16_t* childId;
    };
    const Case cases[] = {
        {u"Ren.New", 1, u"Ren.New", u"Ren.New:Default", u"Ren.New:Default:kid"},
        // Counted, not renamed; what its skin defines becomes application-level.
        {u"", 1, u"Ren.Old", u"Ren.Old:Default", u"-App-:Default:kid"},
        // A class name that cannot name a skin renames nothing.
        {u"Ren:Bad", 0, u"Ren.Old", u"Ren.Old:Default", u"Ren.Old:Default:kid"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        // Everything is built anew in each pass and must be gone before the next. The excluded
        // descriptor keeps the class Ren.Old, so if the one from the first pass were still
        // registered, the second would count 2 instead of 1.
        DescriptorBuilder parent(u"Ren.Old", u"p");
        parent.Child(DescriptorBuilder(u"Ren.Child", u"kid"));
        DescriptorBuilder excluded(u"Ren.Old", u"q");
        RCPtrArray<LControlDescriptor> exclusions;
        // Has the same class and skin as the parent but is listed as excluded, so it is neither
        // counted nor renamed in any of the cases.
        exclusions.Add(excluded.Get());

        EXPECT_EQ(LControlDescriptor::RenameClassReferences(u"Ren.Old", c.newClass, exclusions), c.count);
        const RCPtr<LControlDescriptor>& p = parent.Get();
        EXPECT_EQ(Text(p->GetClassName()), c.parentClass);
        EXPECT_EQ(SkinText(p), c.parentSkin);
        // Its own class and its defining class were both the old one: it keeps its identity.
        EXPECT_EQ(IdText(p), u"Ren.Old:Default:p");
        // The child has a class of its own, yet its identifier starts with the class whose skin
        // defines it. Renaming Ren.Old to Ren.New therefore turns Ren.Old:Default:kid into
        // Ren.New:Default:kid, while the child's class name stays Ren.Child.
        EXPECT_EQ(IdText(p->GetSubControl(0)), c.childId);
        EXPECT_EQ(Text(p->GetSubControl(0)->GetClassName()), u"Ren.Child");
        EXPECT_EQ(Text(excluded.Get()->GetClassName()), u"Ren.Old");
        EXPECT_EQ(SkinText(excluded.Get()), u"Ren.Old:Default");
    }
}

TEST(DescriptorEditingTest, RenameSkinMovesASharedSkinOnceAndCountsEachWearer)
{
    DescriptorBuilder a(u"RenS.K", u"a", u"Old");
    a.Child(DescriptorBuilder(u"RenS.Child", u"kid"));
    // No identity of its own, so it wears a's skin descriptor itself.
    RCPtr<LControlDescriptor> b = LControlDescriptor::Create(u"RenS.K", u"", u"", u"");
    // Both descriptors now point to one skin object. The rename must change that object once and
    // still count both of its wearers.
    b->SetSkinDescriptor(a.Get()->GetSkinDescriptor());
    ASSERT_EQ(b->GetSkinDescriptor().Get(), a.Get()->GetSkinDescriptor().Get());
    DescriptorBuilder other(u"RenS.K", u"c", u"Other");

    const RCPtr<LSkinIdentifier> oldSkin = a.Get()->GetSkinDescriptor()->GetSkinIdentifier();
    // The 2 stands for a and b. The child has another class, and c wears RenS.K:Other, so neither
    // is counted.
    EXPECT_EQ(LControlDescriptor::RenameSkinReferences(oldSkin, u"New", RCPtrArray<LControlDescriptor>()), 2);
    EXPECT_EQ(SkinText(a.Get()), u"RenS.K:New");
    // The rename works on the shared object and does not split it: b must still point to the very
    // skin descriptor that a has.
    EXPECT_EQ(b->GetSkinDescriptor().Get(), a.Get()->GetSkinDescriptor().Get());
    // Descriptors defined in the old skin are re-identified, and a's skin names its new owner.
    EXPECT_EQ(IdText(a.Get()), u"RenS.K:New:a");
    // Compared by address: the skin's owner has to be the new identifier object that a now holds,
    // not merely one with equal text.
    EXPECT_EQ(a.Get()->GetSkinDescriptor()->GetOwnerIdentifier().Get(), a.Get()->GetIdentifier().Get());
    EXPECT_EQ(IdText(a.Get()->GetSubControl(0)), u"RenS.K:New:kid");
    EXPECT_EQ(SkinText(other.Get()), u"RenS.K:Other");
    EXPECT_EQ(IdText(other.Get()), u"RenS.K:Other:c");

    // An excluded wearer keeps its identity; the other still moves the shared skin.
    const RCPtr<LSkinIdentifier> newSkin = a.Get()->GetSkinDescriptor()->GetSkinIdentifier();
    RCPtrArray<LControlDescriptor> exclusions;
    exclusions.Add(a.Get());
    // Only b is counted. Since b shares its skin object with the excluded a, a's skin text changes
    // to Third as well, although a's own identifier keeps New. Excluding a wearer therefore does
    // not protect a skin that another wearer shares.
    EXPECT_EQ(LControlDescriptor::RenameSkinReferences(newSkin, u"Third", exclusions), 1);
    EXPECT_EQ(SkinText(a.Get()), u"RenS.K:Third");
    EXPECT_EQ(IdText(a.Get()), u"RenS.K:New:a");
}

TEST(DescriptorEditingTest, PropagateDefinitionSharesOneCopyOfEachPart)
{
    // This descriptor supplies each part that is propagated: layout order 2, one create parameter,
    // one string, a sub-control and a font that inherits from its parent.
    DescriptorBuilder source(u"Prop.K", u"item");
    source.LayoutOrder(2).Param(u"P", u"1").Text(u"LABEL", u"Hello").Child(DescriptorBuilder(u"Prop.Child", u"kid"));
    source.Get()->GetFont()->family = u"Sans";
    source.Get()->SetFontInheritsFromParent(true);
    // The identifier, string table and layout are held from before the call, since the source is
    // itself updated and its string table is replaced by a copy.
    const RCPtr<LControlIdentifier> id = source.Get()->GetIdentifier();
    const RCPtr<LStringTable> sourceStrings = source.Get()->GetStringTable();
    const RCPtr<LLayoutDescriptor> sourceLayout = source.Get()->GetLayout();

    // Three more places of the same identity: an equal layout, another layout, excluded.
    DescriptorBuilder equalLayout(u"Prop.K", u"item");
    equalLayout.LayoutOrder(2);
    DescriptorBuilder otherLayout(u"Prop.K", u"item");
    otherLayout.LayoutOrder(5);
    DescriptorBuilder excluded(u"Prop.K", u"item");
    // Differs from the source in its name alone, so its identifier does not match and it must stay
    // as it is.
    DescriptorBuilder elsewhere(u"Prop.K", u"different");
    RCPtrArray<LControlDescriptor> exclusions;
    exclusions.Add(excluded.Get());
    // Taken before the call, to show afterwards that a layout with equal values was left in place
    // and not swapped for a clone.
    const LLayoutDescriptor* ownEqualLayout = equalLayout.Get()->GetLayout().Get();

    // The source counts as one of the places: source, equalLayout and otherLayout make 3, and the
    // excluded one is left out.
    EXPECT_EQ(LControlDescriptor::PropagateDefinition(id, source.Get(), exclusions), 3);

    const RCPtr<LControlDescriptor> updated[] = {source.Get(), equalLayout.Get(), otherLayout.Get()};
    const RCPtr<LStringTable> strings = source.Get()->GetStringTable();
    ASSERT_TRUE(strings);
    EXPECT_NE(strings.Get(), sourceStrings.Get());
    EXPECT_TRUE(strings->HasSameContent(*sourceStrings));
    EXPECT_EQ(strings->currentLanguage, sourceStrings->currentLanguage);
    EXPECT_EQ(strings->secondLanguage, LStringTable::kEnglish);
    // String table, create parameters, skin descriptor and its sub-controls are compared by
    // address, because all three places must share one object of each. The font and layout are
    // compared by value here; otherLayout, for instance, goes from order 5 to 2.
    for (const RCPtr<LControlDescriptor>& d : updated) {
        EXPECT_EQ(d->GetStringTable().Get(), strings.Get());
        EXPECT_EQ(d->GetCreateParams().Get(), source.Get()->GetCreateParams().Get());
        EXPECT_EQ(d->GetSkinDescriptor()->GetSubControls().Get(), source.Get()->GetSkinDescriptor()->GetSubControls().Get());
        EXPECT_EQ(d->GetSkinDescriptor().Get(), source.Get()->GetSkinDescriptor().Get());
        EXPECT_EQ(Text(d->GetFont()->family), u"Sans");
        EXPECT_TRUE(d->GetFontInheritsFromParent());
        EXPECT_EQ(d->GetLayout()->lOrder, 2);
    }
    ASSERT_TRUE(source.Get()->GetCreateParams());
    EXPECT_EQ(source.Get()->GetSubControlCount(), 1u);
    // An equal layout stays; the other takes the one clone; each has a font of its own.
    EXPECT_EQ(source.Get()->GetLayout().Get(), sourceLayout.Get());
    EXPECT_EQ(equalLayout.Get()->GetLayout().Get(), ownEqualLayout);
    EXPECT_NE(otherLayout.Get()->GetLayout().Get(), sourceLayout.Get());
    EXPECT_NE(updated[0]->GetFont().Get(), updated[1]->GetFont().Get());
    EXPECT_NE(updated[1]->GetFont().Get(), updated[2]->GetFont().Get());
    // One has the right identity but is excluded, the other has a different identity. Both must
    // remain without a string table and without the source's sub-control.
    for (const DescriptorBuilder* untouched : {&excluded, &elsewhere}) {
        EXPECT_FALSE(untouched->Get()->GetStringTable());
        EXPECT_EQ(untouched->Get()->GetSubControlCount(), 0u);
    }
}

TEST(DescriptorEditingTest, PropagateSkinDefinitionCarriesOverridesByIndex)
{
    // Makes an unnamed look from a client part with a plain fill. Each call below passes another
    // colour, so the three looks differ in value and an address tells which one an entry holds.
    auto look = [](uint32_t argb) {
        return LLookDescriptorBase::CreateUnnamed(LDockedPart::Create(Testing::Fill(argb), {}), nullptr, nullptr);
    };
    const RCPtr<LLookDescriptorBase> looks[] = {look(0xFF000001), look(0xFF000002), look(0xFF000003)};

    // The edited skin: four entries, the second empty, and a sub-control.
    DescriptorBuilder edited(u"PropS.K", u"edited", u"Source");
    edited.Child(DescriptorBuilder(u"PropS.Child", u"kid"));
    const RCPtr<LSkinDescriptor> source = edited.Get()->GetSkinDescriptor();
    source->GetLookList()->Add(LLookDescriptor::Create(looks[0]));
    // The empty entry takes index 1 and shifts what follows: the list is looks[0], empty,
    // looks[1], looks[2], so from index 2 on, entry j holds looks[j - 1].
    source->GetLookList()->Add(RCPtr<LLookDescriptor>());
    source->GetLookList()->Add(LLookDescriptor::Create(looks[1]));
    source->GetLookList()->Add(LLookDescriptor::Create(looks[2]));

    // Two wearers of the target skin whose two entries carry overrides.
    DescriptorBuilder wearer(u"PropS.K", u"w1", u"Target");
    const RCPtr<LSkinDescriptor> target = wearer.Get()->GetSkinDescriptor();
    const RCPtr<LDockedPart> client[] = {LDockedPart::Create(Testing::Fill(0xFF0000AA), {}),
                                         LDockedPart::Create(Testing::Fill(0xFF0000BB), {})};
    // Gives the target two entries, both on looks[0] but each with its own client part override,
    // so a kept override can be traced to the index it came from.
    for (const RCPtr<LDockedPart>& part : client) {
        RCPtr<LLookDescriptor> entry = LLookDescriptor::Create(looks[0]);
        entry->SetOverrides(part, nullptr, nullptr);
        target->GetLookList()->Add(entry);
    }
    // Wears the target skin too, but its look list starts empty and, being excluded, must still be
    // empty at the end.
    DescriptorBuilder excluded(u"PropS.K", u"w2", u"Target");
    RCPtrArray<LControlDescriptor> exclusions;
    exclusions.Add(excluded.Get());

    // Only the first wearer counts: the edited descriptor wears Source, and the second wearer of
    // Target is excluded.
    EXPECT_EQ(LControlDescriptor::PropagateSkinDefinition(target->GetSkinIdentifier(), source, exclusions), 1);
    // Read after the call, when the target has grown from its own two entries to the source's
    // four.
    const LLookDescriptorList& result = *target->GetLookList();
    ASSERT_EQ(result.GetCount(), 4u);
    // Entry 0 joins both sides: the look comes from the source, the override from the target's old
    // entry 0.
    EXPECT_EQ(result.GetAt(0)->GetLook().Get(), looks[0].Get());
    EXPECT_EQ(result.GetAt(0)->GetClientPartOverride().Get(), client[0].Get());
    EXPECT_FALSE(result.GetAt(1)); // empty in the source: stays empty, and drops override 1
    // The target had no entries at 2 and 3, so there is no override to carry over and these take
    // the source's looks alone.
    for (uint32_t j = 2; j < 4; ++j) {
        EXPECT_EQ(result.GetAt(j)->GetLook().Get(), looks[j - 1].Get());
        EXPECT_FALSE(result.GetAt(j)->GetClientPartOverride());
    }
    // The sub-controls are shared by address, not copied, so target and source hold one and the
    // same collection.
    EXPECT_EQ(target->GetSubControls().Get(), source->GetSubControls().Get());
    EXPECT_EQ(excluded.Get()->GetSkinDescriptor()->GetLookList()->GetCount(), 0u);

    // Onto itself, a skin keeps its looks.
    EXPECT_EQ(LControlDescriptor::PropagateSkinDefinition(source->GetSkinIdentifier(), source, exclusions), 1);
    ASSERT_EQ(source->GetLookList()->GetCount(), 4u);
    EXPECT_EQ(source->GetLookList()->GetAt(3)->GetLook().Get(), looks[2].Get());
}

TEST(DescriptorEditingTest, ResolvePathFollowsNamesThroughTheLoadedSkins)
{
    // Declared first and so destroyed last, after the builders and the application it has been
    // given.
    DescriptorEnvironment env;
    DescriptorBuilder panel(u"Test.Control", u"panel");
    panel.Child(DescriptorBuilder(u"Test.Control", u"button"));
    DescriptorBuilder view(u"Test.Control", u"view");
    view.Child(panel);
    RCPtr<LApplicationDescriptor> app = Testing::BuildApplication(u"Main", {view.Get()});
    env.Install(app);

    // found lists the names expected in the output even when the call fails, since the part of the
    // path that was resolved stays there.
    struct Case {
        std::vector<const char16_t*> path;
        HRESULT result;
        std::vector<const char16_t*> found;
    };
    // A path needs at least two names, and the first never appears in the output: Main, view,
    // panel, button gives three controls. With missing as the third name the walk stops there, so
    // view is kept and button is not looked up.
    const Case cases[] = {
        {{u"Main"}, E_INVALIDARG, {}},
        {{u"Main", u"view"}, S_OK, {u"view"}},
        {{u"Main", u"view", u"panel", u"button"}, S_OK, {u"view", u"panel", u"button"}},
        {{u"Main", u"view", u"missing", u"button"}, E_FAIL, {u"view"}},
        {{u"Main", u"nothing"}, E_FAIL, {}},
        {{u"main", u"view"}, E_FAIL, {}}, // display texts compare exactly
    };
    for (const Case& c : cases) {
        Array<WideString> path;
        for (const char16_t* name : c.path)
            path.Add(name);
        RCPtrArray<LControlDescriptor> out;
        // A stale entry that each call has to clear. Even the refused one-name path must leave the
        // list empty.
        out.Add(view.Get()); // emptied first
        EXPECT_EQ(LControlDescriptor::ResolvePath(path, out), c.result) << c.path.size();
        std::vector<std::u16string> names;
        for (uint32_t i = 0; i < out.GetCount(); ++i)
            names.push_back(Text(out.GetAt(i)->GetName()));
        EXPECT_EQ(names, std::vector<std::u16string>(c.found.begin(), c.found.end())) << c.path.size();
    }
    // The top-level control is the skin's own entry.
    Array<WideString> path;
    path.Add(u"Main");
    path.Add(u"view");
    RCPtrArray<LControlDescriptor> out;
    ASSERT_EQ(LControlDescriptor::ResolvePath(path, out), S_OK);
    // Compared by address: the path resolves to the descriptor stored in the application, so an
    // edit made through the result reaches the application itself.
    EXPECT_EQ(out.GetAt(0).Get(), app->GetSkins().GetAt(0)->GetControls().GetAt(0).Get());
}

} // namespace
} // namespace HY

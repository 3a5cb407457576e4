// Identifiers and skin descriptors: interning by text form (and the refusal of ":" inside a
// class or control name, which would let two identities share one text), leaving the pool, the
// registry in creation order, Clone sharing the sub-control list, sub-control search, the largest
// orders, new orders for a sub-control by name, the clone of a registered skin by class and skin,
// the renaming of a descriptor's class and name, and the copy of look overrides at even indices.
#include "Device/ZIRurivarov/Skin/SkinDescriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"
#include "Device/ZIRurivarov/Skin/ControlDescriptor.h"

namespace HY {
namespace {

// Builds a look whose client part is an 8 by 4 solid colour part and whose other two parts are
// null. The one name goes to both the visual part and the look.
RCPtr<LLookDescriptorBase> Look(const char16_t* name)
{
    RCPtr<LColorizer> ink = LColorizer::CreateNamed(u"SkinInk", {0, 0, 0, 1}, kColorizerSolid, {}, 0, 0, 0, 0);
    RCPtr<LVisualPartDescriptor> part =
        LVisualPartDescriptor::CreateNamedWithColorizer(name, ink, {8, 4}, kResizeStretch, 1.0f, {});
    return LLookDescriptorBase::CreateNamed(name, LDockedPart::Create(part, {}), nullptr, nullptr);
}

// A docked part to hang on a look as its override. It uses the same colorizer name and values as
// Look(), so the two helpers can be mixed in one test; callers that compare overrides by address
// pass different names.
RCPtr<LDockedPart> Override(const char16_t* name)
{
    RCPtr<LColorizer> ink = LColorizer::CreateNamed(u"SkinInk", {0, 0, 0, 1}, kColorizerSolid, {}, 0, 0, 0, 0);
    return LDockedPart::Create(LVisualPartDescriptor::CreateNamedWithColorizer(name, ink, {2, 2}, kResizeStretch, 1.0f, {}), {});
}

// Equal addresses prove interning here, which works because the first identifier is still held
// when the second is asked for.
TEST(SkinIdentifierTest, InternedByTextFormAppClassEitherWay)
{
    RCPtr<LSkinIdentifier> app = LSkinIdentifier::Create(u"", u"Main");
    RCPtr<LSkinIdentifier> named = LSkinIdentifier::Create(u"-App-", u"Main");
    EXPECT_EQ(app.Get(), named.Get());
    // The second call brought no new object, so its spelling "-App-" is dropped and the object
    // keeps the empty class name. Both spellings meet because the text form writes "-App-" for an
    // empty class.
    EXPECT_EQ(app->GetClassName(), u""); // the class name given first
    EXPECT_EQ(app->GetText(), u"-App-:Main");

    // An empty control name gives no identifier, even with a valid class and skin.
    EXPECT_FALSE(LControlIdentifier::Create(u"Framework.Panel", u"Panel.Default", u""));
    RCPtr<LControlIdentifier> ok = LControlIdentifier::Create(u"Framework.Panel", u"Panel.Default", u"okButton");
    EXPECT_EQ(ok.Get(), LControlIdentifier::Create(u"Framework.Panel", u"Panel.Default", u"okButton").Get());
    EXPECT_EQ(ok->GetText(), u"Framework.Panel:Panel.Default:okButton");
    // A control identifier refers to the pooled skin identifier of its class and skin, so the two
    // kinds can be matched by address.
    EXPECT_EQ(ok->GetSkinIdentifier().Get(), LSkinIdentifier::Create(u"Framework.Panel", u"Panel.Default").Get());
    EXPECT_EQ(LControlIdentifier::Create(u"", u"Main", u"viewDevice")->GetText(), u"-App-:Main:viewDevice");
}

TEST(SkinIdentifierTest, ColonOnlyInASkinNameSoEveryTextReadsBackOneWay)
{
    // Joined unescaped, ("a:b", "c") and ("a", "b:c") would both read "a:b:c": the class name
    // cannot hold ":", the skin name can (the designer names a child's own skin "class:name").
    EXPECT_FALSE(LSkinIdentifier::Create(u"a:b", u"c"));
    RCPtr<LSkinIdentifier> second = LSkinIdentifier::Create(u"a", u"b:c");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->GetText(), u"a:b:c");
    EXPECT_EQ(second->GetSkinName(), u"b:c");
    // A control's text splits at its first and its last ":".
    RCPtr<LControlIdentifier> control = LControlIdentifier::Create(u"K", u"K:x", u"n");
    // "K:K:x:n" reads back as class "K" (before the first colon), control "n" (after the last) and
    // skin "K:x" (what lies between).
    ASSERT_TRUE(control);
    EXPECT_EQ(control->GetText(), u"K:K:x:n");
    EXPECT_EQ(control->GetSkinIdentifier().Get(), LSkinIdentifier::Create(u"K", u"K:x").Get());
    // These two refused triples would join to the same "K:K:x:n" as the accepted one above, which
    // is why neither the class nor the control name may hold a colon.
    EXPECT_FALSE(LControlIdentifier::Create(u"K:K", u"x", u"n"));
    EXPECT_FALSE(LControlIdentifier::Create(u"K", u"K", u"x:n"));
    // A descriptor given such a name has no identity rather than someone else's.
    RCPtr<LControlDescriptor> d = LControlDescriptor::Create(u"K", u"x:n", u"K", u"s");
    // Creation itself succeeds and returns a descriptor, so callers have to check the identifier
    // for null before using it.
    EXPECT_FALSE(d->GetIdentifier());
}

TEST(SkinIdentifierTest, LeavesThePoolWithItsLastReference)
{
    // Counts are taken relative to this starting point, since identifiers held elsewhere in the
    // process would also be in the pools.
    const uint32_t skins = LSkinIdentifier::GetPoolCount();
    const uint32_t controls = LControlIdentifier::GetPoolCount();
    RCPtr<LControlIdentifier> id = LControlIdentifier::Create(u"Leaving", u"Skin", u"c");
    const LControlIdentifier* address = id.Get();
    // One control identifier adds an entry to both pools, because it brings the identifier of its
    // skin with it. Releasing it below takes both entries out again.
    EXPECT_EQ(LSkinIdentifier::GetPoolCount(), skins + 1);
    EXPECT_EQ(LControlIdentifier::GetPoolCount(), controls + 1);
    id = nullptr;
    EXPECT_EQ(LSkinIdentifier::GetPoolCount(), skins);
    EXPECT_EQ(LControlIdentifier::GetPoolCount(), controls);
    // A new object (the old one is gone; only the pool count says so reliably).
    id = LControlIdentifier::Create(u"Leaving", u"Skin", u"c");
    EXPECT_EQ(LControlIdentifier::GetPoolCount(), controls + 1);
    (void)address;
}

// Unlike identifiers, descriptors are not interned: the two "B" skins of one class are separate
// objects with separate registry entries, which gives four new entries for three identities.
TEST(SkinDescriptorTest, RegistryInCreationOrderAndSkinNamesPerClass)
{
    const uint32_t before = LSkinDescriptor::GetRegistry().GetCount();
    RCPtr<LSkinDescriptor> b = LSkinDescriptor::Create(u"B", u"Reg.Class");
    RCPtr<LSkinDescriptor> a = LSkinDescriptor::Create(u"a", u"Reg.Class");
    RCPtr<LSkinDescriptor> again = LSkinDescriptor::Create(u"B", u"Reg.Class");
    RCPtr<LSkinDescriptor> other = LSkinDescriptor::Create(u"A", u"Reg.Other");
    const LiveRegistry<LSkinDescriptor>& registry = LSkinDescriptor::GetRegistry();
    ASSERT_EQ(registry.GetCount(), before + 4);
    // New entries are appended, so the first one made here sits at index "before", whatever was
    // registered earlier.
    EXPECT_EQ(registry.GetAt(before).Get(), b.Get());
    EXPECT_EQ(registry.GetAt(before + 1).Get(), a.Get());
    // Two live descriptors carry this identity, "b" and "again"; the lookup answers with the one
    // created first.
    EXPECT_EQ(LSkinIdentifier::FindSkinDescriptor(b->GetSkinIdentifier().Get()).Get(), b.Get());

    Array<WideString> names;
    // Three descriptors belong to this class, but the doubled "B" is listed once and "A" of the
    // other class is left out. "B" comes before "a", which an order that ignores case would
    // reverse.
    EXPECT_EQ(LSkinDescriptor::GetSkinNamesForClass(u"Reg.Class", names), 2u);
    EXPECT_EQ(names.GetAt(0), u"B");
    EXPECT_EQ(names.GetAt(1), u"a");
    // The registry does not keep its descriptors alive: dropping the last reference removes the
    // entry at once.
    again = nullptr;
    EXPECT_EQ(registry.GetCount(), before + 3);
}

TEST(SkinDescriptorTest, CloneCopiesLooksAndSharesTheSubControlList)
{
    RCPtr<LSkinDescriptor> source = LSkinDescriptor::Create(u"Default", u"Clone.Class");
    RCPtr<LLookDescriptor> withOverride = LLookDescriptor::Create(Look(u"CloneLook"));
    withOverride->SetOverrides(Override(u"CloneOverride"), nullptr, nullptr);
    source->GetLookList()->Add(withOverride);
    // A null entry is a legal element of a look list. The clone has to keep it in place, or later
    // looks would move to other indices.
    source->GetLookList()->Add(RCPtr<LLookDescriptor>());

    // An empty name means "keep the source's skin name", and false as the second argument carries
    // the overrides over.
    RCPtr<LSkinDescriptor> keep = source->Clone(u"", false);
    EXPECT_EQ(keep->GetSkinName(), u"Default");
    EXPECT_EQ(keep->GetClassName(), u"Clone.Class");
    ASSERT_EQ(keep->GetLookList()->GetCount(), 2u);
    EXPECT_FALSE(keep->GetLookList()->GetAt(1));
    // The look entries are new objects, so changing the overrides of a cloned look leaves the
    // source's look alone.
    EXPECT_NE(keep->GetLookList()->GetAt(0).Get(), withOverride.Get());
    EXPECT_TRUE(keep->GetLookList()->GetAt(0)->GetClientPartOverride());
    // With true the clone's looks come without their overrides, while the source still has its
    // own.
    EXPECT_FALSE(source->Clone(u"Other", true)->GetLookList()->GetAt(0)->GetClientPartOverride());

    // Both descriptors refer to one sub-control list, so an addition made through the clone shows
    // up in the source, whose list was empty until now.
    keep->GetSubControls()->Add(LControlDescriptor::Create(u"K", u"shared", u"Clone.Class", u"Default"));
    EXPECT_EQ(source->GetSubControlCount(), 1u);
}

TEST(SkinDescriptorTest, FindSubControlAndMaxOrders)
{
    RCPtr<LSkinDescriptor> skin = LSkinDescriptor::Create(u"Default", u"Orders.Class");
    // The odd start value 7 shows that all three results are overwritten, even when there are no
    // sub-controls and the answer is 0.
    int32_t layoutOrder = 7, tabStop = 7, zOrder = 7;
    skin->GetMaxOrders(layoutOrder, tabStop, zOrder);
    EXPECT_EQ(layoutOrder, 0);
    EXPECT_EQ(tabStop, 0);
    EXPECT_EQ(zOrder, 0);

    for (const char16_t* name : {u"x", u"y", u"x"}) {
        RCPtr<LControlDescriptor> d = LControlDescriptor::Create(u"K", name, u"Orders.Class", u"Default");
        RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
        // Negative orders tell the two ways of counting apart: a maximum that starts from 0 hides
        // them, one that starts from the first sub-control does not.
        layout->tabStop = -5;
        layout->lOrder = -3;
        d->SetLayout(layout);
        skin->GetSubControls()->Add(d);
    }
    // Sub-control names need not be unique. "x" stands at indices 0 and 2, and the search returns
    // the last match; an unknown name gives -1.
    EXPECT_EQ(skin->FindSubControl(u"x"), 2);
    EXPECT_EQ(skin->FindSubControl(u"z"), -1);
    skin->GetMaxOrders(layoutOrder, tabStop, zOrder);
    // The largest layout order is -3 because all three are -3, and the 0 left in the variable by
    // the first call plays no part. The tab stop has a floor of 0, so -5 gives 0.
    EXPECT_EQ(layoutOrder, -3);
    EXPECT_EQ(tabStop, 0);
}

TEST(SkinDescriptorTest, SubControlOrdersByNameResortAndStayWithTheirDescriptor)
{
    RCPtr<LControlDescriptor> parent = LControlDescriptor::Create(u"Framework.Panel", u"parent", u"Outer", u"Default");
    // The sub-controls belong to the descriptor's skin, so the parent needs one before any can be
    // inserted; its owner is the parent's own identity.
    parent->SetSkinDescriptor(LSkinDescriptor::Create(u"Default", u"Framework.Panel", parent->GetIdentifier()));
    // A layout shared with another descriptor: the new orders reach the sub-control only.
    RCPtr<LLayoutDescriptor> shared(new LLayoutDescriptor());
    for (const auto& [name, order] : {std::pair{u"a", 1}, std::pair{u"b", 2}, std::pair{u"c", 3}}) {
        RCPtr<LControlDescriptor> d = LControlDescriptor::Create(u"K", name, u"Framework.Panel", u"Default");
        RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
        layout->lOrder = order;
        d->SetLayout(std::u16string_view(name) == u"a" ? shared : layout);
        // The order must be set before the insertion below, which sorts by it.
        if (std::u16string_view(name) == u"a")
            shared->lOrder = order;
        parent->InsertSubControlSorted(d);
    }
    EXPECT_EQ(parent->SetSubControlOrders(u"none", 1, 1, 1), E_FAIL);
    // The arguments are z-order, layout order and tab stop. Raising the layout order of "a" from 1
    // to 5 puts it behind "b" (2) and "c" (3), so the list has to be sorted again.
    ASSERT_EQ(parent->SetSubControlOrders(u"a", 9, 5, -2), S_OK);
    std::vector<std::u16string> names;
    for (uint32_t i = 0; i < parent->GetSubControlCount(); ++i)
        names.emplace_back(parent->GetSubControl(i)->GetName().GetBuffer());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"b", u"c", u"a"}));
    // After the sort "a" is last, at index 2. It now has a layout of its own with the new values,
    // since writing into the shared one would have changed every descriptor using it.
    const RCPtr<LLayoutDescriptor>& moved = parent->GetSubControl(2)->GetLayout();
    EXPECT_EQ(moved->zOrder, 9);
    EXPECT_EQ(moved->lOrder, 5);
    EXPECT_EQ(moved->tabStop, -2);
    EXPECT_EQ(shared->lOrder, 1) << "the shared layout stays";
    // A descriptor without a skin has no sub-controls to search, which is reported like an unknown
    // name.
    EXPECT_EQ(LControlDescriptor::Create(u"K", u"bare", u"X", u"Y")->SetSubControlOrders(u"a", 0, 0, 0), E_FAIL);
}

TEST(SkinDescriptorTest, CloneForClassAndSkinCopiesTheRegisteredOne)
{
    // This reference must stay alive during the test, as the lookup goes through the registry and
    // that does not own its entries.
    RCPtr<LSkinDescriptor> registered = LSkinDescriptor::Create(u"Shiny", u"CloneFor.Class");
    registered->GetLookList()->Add(LLookDescriptor::Create(Look(u"CloneForLook")));
    RCPtr<LSkinDescriptor> copy = LSkinDescriptor::CloneForClassAndSkin(u"CloneFor.Class", u"Shiny");
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.Get(), registered.Get());
    // The copy keeps the identity of the original, so from here on two registered descriptors
    // share one identifier.
    EXPECT_EQ(copy->GetSkinIdentifier().Get(), registered->GetSkinIdentifier().Get());
    EXPECT_EQ(copy->GetLookList()->GetCount(), 1u);
    EXPECT_FALSE(LSkinDescriptor::CloneForClassAndSkin(u"CloneFor.Class", u"Dull"));
    // A class name with a colon cannot form an identifier, so the lookup ends in null just as it
    // does for an unregistered skin.
    EXPECT_FALSE(LSkinDescriptor::CloneForClassAndSkin(u"CloneFor:Class", u"Shiny"));
}

TEST(ControlDescriptorRenameTest, ClassAndNameMoveTheSkinAndTheIdentity)
{
    RCPtr<LControlDescriptor> d = LControlDescriptor::Create(u"Framework.Label", u"title", u"Framework.Panel", u"Host");
    d->SetSkinDescriptor(LSkinDescriptor::Create(u"Default", u"Framework.Label", d->GetIdentifier()));
    // Held separately so that the checks below show this very skin object being changed by the
    // renames.
    const RCPtr<LSkinDescriptor> skin = d->GetSkinDescriptor();

    EXPECT_EQ(d->SetClassName(u""), E_INVALIDARG);
    // Setting the current value is a success without a change and returns 1, the value of S_FALSE.
    // Code that tests for S_OK alone would take it for a failure.
    EXPECT_EQ(d->SetClassName(u"Framework.Label"), 1);
    ASSERT_EQ(d->SetClassName(u"Framework.Button"), S_OK);
    EXPECT_EQ(d->GetClassName(), u"Framework.Button");
    // The class of the control's skin follows the control's class, while the skin name "Default"
    // stays.
    EXPECT_EQ(skin->GetSkinIdentifier()->GetText(), u"Framework.Button:Default");

    EXPECT_EQ(d->SetName(u""), E_INVALIDARG);
    EXPECT_EQ(d->SetName(u"title"), 1);
    // The name is not empty, so the refusal comes from the identifier that cannot be formed. The
    // old name and identity must survive such a failure.
    EXPECT_EQ(d->SetName(u"bad:name"), E_FAIL);
    EXPECT_EQ(d->GetName(), u"title");
    ASSERT_EQ(d->SetName(u"heading"), S_OK);
    EXPECT_EQ(d->GetIdentifier()->GetText(), u"Framework.Panel:Host:heading");
    // The skin records which control owns it by identifier. A rename replaces the control's
    // identifier, so the skin has to be given the new one or it would still point to "title".
    EXPECT_EQ(skin->GetOwnerIdentifier().Get(), d->GetIdentifier().Get());
    EXPECT_EQ(LControlDescriptor::Create(u"K", u"", u"", u"")->SetName(u"x"), E_FAIL) << "no identity to rename";
}

TEST(SkinDescriptorTest, CopyLookOverridesTakesEveryIndexAndNoneBeyondTheOtherList)
{
    RCPtr<LSkinDescriptor> target = LSkinDescriptor::Create(u"Default", u"Overrides.Class");
    RCPtr<LLookDescriptorList> other = LLookDescriptorList::Create(0, 0);
    // All five target looks start with this override, so a look that the copy skipped would still
    // show it instead of a given part or null.
    const RCPtr<LDockedPart> original = Override(u"Original");
    for (int i = 0; i < 5; ++i) {
        RCPtr<LLookDescriptor> entry = LLookDescriptor::Create(Look(u"OverrideLook"));
        entry->SetOverrides(original, nullptr, nullptr);
        target->GetLookList()->Add(entry);
    }
    std::vector<RCPtr<LDockedPart>> given;
    for (int i = 0; i < 3; ++i) {
        // Different names make three different parts, so each index can be checked against its own
        // source by address.
        given.push_back(Override(i == 0 ? u"Given0" : i == 1 ? u"Given1" : u"Given2"));
        RCPtr<LLookDescriptor> entry = LLookDescriptor::Create(Look(u"OverrideLook"));
        entry->SetOverrides(given.back(), nullptr, nullptr);
        other->Add(entry);
    }
    // A missing list is refused as an argument error; it does not count as an empty list that
    // would clear the overrides.
    EXPECT_EQ(target->CopyLookOverrides(nullptr), E_INVALIDARG);
    EXPECT_EQ(target->CopyLookOverrides(other), S_OK);
    const LLookDescriptorList& looks = *target->GetLookList();
    // The override parts are shared by reference, not duplicated, and this holds for odd indices
    // as well as even ones.
    EXPECT_EQ(looks.GetAt(0)->GetClientPartOverride().Get(), given[0].Get());
    EXPECT_EQ(looks.GetAt(1)->GetClientPartOverride().Get(), given[1].Get());
    EXPECT_EQ(looks.GetAt(2)->GetClientPartOverride().Get(), given[2].Get());
    // Five looks meet three sources: indices 0 to 2 take theirs, while 3 and 4 lose the override
    // they had.
    EXPECT_FALSE(looks.GetAt(3)->GetClientPartOverride());
    EXPECT_FALSE(looks.GetAt(4)->GetClientPartOverride());
}

} // namespace
} // namespace HY

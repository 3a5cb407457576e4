// Identifiers and skin descriptors: interning by text form (and the refusal of ":" inside a
// part, which would let two identities share one text), leaving the pool, the registry in
// creation order, Clone sharing the sub-control list, sub-control search, the largest orders
// and the copy of look overrides at even indices.
#include "Device/ZIRurivarov/Skin/SkinDescriptor.h"

#include <gtest/gtest.h>

#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"
#include "Device/ZIRurivarov/Skin/ControlDescriptor.h"

namespace HY {
namespace {

RCPtr<LLookDescriptorBase> Look(const char16_t* name)
{
    RCPtr<LColorizer> ink = LColorizer::CreateNamed(u"SkinInk", {0, 0, 0, 1}, kColorizerSolid, {}, 0, 0, 0, 0);
    RCPtr<LVisualPartDescriptor> part =
        LVisualPartDescriptor::CreateNamedWithColorizer(name, ink, {8, 4}, kResizeStretch, 1.0f, {});
    return LLookDescriptorBase::CreateNamed(name, LDockedPart::Create(part, {}), nullptr, nullptr);
}

RCPtr<LDockedPart> Override(const char16_t* name)
{
    RCPtr<LColorizer> ink = LColorizer::CreateNamed(u"SkinInk", {0, 0, 0, 1}, kColorizerSolid, {}, 0, 0, 0, 0);
    return LDockedPart::Create(LVisualPartDescriptor::CreateNamedWithColorizer(name, ink, {2, 2}, kResizeStretch, 1.0f, {}), {});
}

TEST(SkinIdentifierTest, InternedByTextFormAppClassEitherWay)
{
    RCPtr<LSkinIdentifier> app = LSkinIdentifier::Create(u"", u"Main");
    RCPtr<LSkinIdentifier> named = LSkinIdentifier::Create(u"-App-", u"Main");
    EXPECT_EQ(app.Get(), named.Get());
    EXPECT_EQ(app->GetClassName(), u""); // the class name given first
    EXPECT_EQ(app->GetText(), u"-App-:Main");

    EXPECT_FALSE(LControlIdentifier::Create(u"Framework.Panel", u"Panel.Default", u""));
    RCPtr<LControlIdentifier> ok = LControlIdentifier::Create(u"Framework.Panel", u"Panel.Default", u"okButton");
    EXPECT_EQ(ok.Get(), LControlIdentifier::Create(u"Framework.Panel", u"Panel.Default", u"okButton").Get());
    EXPECT_EQ(ok->GetText(), u"Framework.Panel:Panel.Default:okButton");
    EXPECT_EQ(ok->GetSkinIdentifier().Get(), LSkinIdentifier::Create(u"Framework.Panel", u"Panel.Default").Get());
    EXPECT_EQ(LControlIdentifier::Create(u"", u"Main", u"viewDevice")->GetText(), u"-App-:Main:viewDevice");
}

TEST(SkinIdentifierTest, ColonInsideAPartIsRefusedSoTwoIdentitiesNeverShareOneObject)
{
    // Joined unescaped, ("a:b", "c") and ("a", "b:c") would both read "a:b:c".
    RCPtr<LSkinIdentifier> first = LSkinIdentifier::Create(u"a:b", u"c");
    RCPtr<LSkinIdentifier> second = LSkinIdentifier::Create(u"a", u"b:c");
    EXPECT_FALSE(first && second && first.Get() == second.Get());
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_FALSE(LControlIdentifier::Create(u"K", u"s:x", u"n"));
    EXPECT_FALSE(LControlIdentifier::Create(u"K", u"s", u"x:n"));
    // A descriptor given such a name has no identity rather than someone else's.
    RCPtr<LControlDescriptor> d = LControlDescriptor::Create(u"K", u"x:n", u"K", u"s");
    EXPECT_FALSE(d->GetIdentifier());
}

TEST(SkinIdentifierTest, LeavesThePoolWithItsLastReference)
{
    const uint32_t skins = LSkinIdentifier::GetPoolCount();
    const uint32_t controls = LControlIdentifier::GetPoolCount();
    RCPtr<LControlIdentifier> id = LControlIdentifier::Create(u"Leaving", u"Skin", u"c");
    const LControlIdentifier* address = id.Get();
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

TEST(SkinDescriptorTest, RegistryInCreationOrderAndSkinNamesPerClass)
{
    const uint32_t before = LSkinDescriptor::GetRegistry().GetCount();
    RCPtr<LSkinDescriptor> b = LSkinDescriptor::Create(u"B", u"Reg.Class");
    RCPtr<LSkinDescriptor> a = LSkinDescriptor::Create(u"a", u"Reg.Class");
    RCPtr<LSkinDescriptor> again = LSkinDescriptor::Create(u"B", u"Reg.Class");
    RCPtr<LSkinDescriptor> other = LSkinDescriptor::Create(u"A", u"Reg.Other");
    const LiveRegistry<LSkinDescriptor>& registry = LSkinDescriptor::GetRegistry();
    ASSERT_EQ(registry.GetCount(), before + 4);
    EXPECT_EQ(registry.GetAt(before).Get(), b.Get());
    EXPECT_EQ(registry.GetAt(before + 1).Get(), a.Get());
    EXPECT_EQ(LSkinIdentifier::FindSkinDescriptor(b->GetSkinIdentifier().Get()).Get(), b.Get());

    Array<WideString> names;
    EXPECT_EQ(LSkinDescriptor::GetSkinNamesForClass(u"Reg.Class", names), 2u);
    EXPECT_EQ(names.GetAt(0), u"B");
    EXPECT_EQ(names.GetAt(1), u"a");
    again = nullptr;
    EXPECT_EQ(registry.GetCount(), before + 3);
}

TEST(SkinDescriptorTest, CloneCopiesLooksAndSharesTheSubControlList)
{
    RCPtr<LSkinDescriptor> source = LSkinDescriptor::Create(u"Default", u"Clone.Class");
    RCPtr<LLookDescriptor> withOverride = LLookDescriptor::Create(Look(u"CloneLook"));
    withOverride->SetOverrides(Override(u"CloneOverride"), nullptr, nullptr);
    source->GetLookList()->Add(withOverride);
    source->GetLookList()->Add(RCPtr<LLookDescriptor>());

    RCPtr<LSkinDescriptor> keep = source->Clone(u"", false);
    EXPECT_EQ(keep->GetSkinName(), u"Default");
    EXPECT_EQ(keep->GetClassName(), u"Clone.Class");
    ASSERT_EQ(keep->GetLookList()->GetCount(), 2u);
    EXPECT_FALSE(keep->GetLookList()->GetAt(1));
    EXPECT_NE(keep->GetLookList()->GetAt(0).Get(), withOverride.Get());
    EXPECT_TRUE(keep->GetLookList()->GetAt(0)->GetClientPartOverride());
    EXPECT_FALSE(source->Clone(u"Other", true)->GetLookList()->GetAt(0)->GetClientPartOverride());

    keep->GetSubControls()->Add(LControlDescriptor::Create(u"K", u"shared", u"Clone.Class", u"Default"));
    EXPECT_EQ(source->GetSubControlCount(), 1u);
}

TEST(SkinDescriptorTest, FindSubControlAndMaxOrders)
{
    RCPtr<LSkinDescriptor> skin = LSkinDescriptor::Create(u"Default", u"Orders.Class");
    int32_t layoutOrder = 7, tabStop = 7, zOrder = 7;
    skin->GetMaxOrders(layoutOrder, tabStop, zOrder);
    EXPECT_EQ(layoutOrder, 0);
    EXPECT_EQ(tabStop, 0);
    EXPECT_EQ(zOrder, 0);

    for (const char16_t* name : {u"x", u"y", u"x"}) {
        RCPtr<LControlDescriptor> d = LControlDescriptor::Create(u"K", name, u"Orders.Class", u"Default");
        RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
        layout->tabStop = -5;
        layout->lOrder = -3;
        d->SetLayout(layout);
        skin->GetSubControls()->Add(d);
    }
    EXPECT_EQ(skin->FindSubControl(u"x"), 2);
    EXPECT_EQ(skin->FindSubControl(u"z"), -1);
    skin->GetMaxOrders(layoutOrder, tabStop, zOrder);
    EXPECT_EQ(layoutOrder, -3);
    EXPECT_EQ(tabStop, 0);
}

TEST(SkinDescriptorTest, CopyLookOverridesTakesEveryIndexAndNoneBeyondTheOtherList)
{
    RCPtr<LSkinDescriptor> target = LSkinDescriptor::Create(u"Default", u"Overrides.Class");
    RCPtr<LLookDescriptorList> other = LLookDescriptorList::Create(0, 0);
    const RCPtr<LDockedPart> original = Override(u"Original");
    for (int i = 0; i < 5; ++i) {
        RCPtr<LLookDescriptor> entry = LLookDescriptor::Create(Look(u"OverrideLook"));
        entry->SetOverrides(original, nullptr, nullptr);
        target->GetLookList()->Add(entry);
    }
    std::vector<RCPtr<LDockedPart>> given;
    for (int i = 0; i < 3; ++i) {
        given.push_back(Override(i == 0 ? u"Given0" : i == 1 ? u"Given1" : u"Given2"));
        RCPtr<LLookDescriptor> entry = LLookDescriptor::Create(Look(u"OverrideLook"));
        entry->SetOverrides(given.back(), nullptr, nullptr);
        other->Add(entry);
    }
    EXPECT_EQ(target->CopyLookOverrides(nullptr), E_INVALIDARG);
    EXPECT_EQ(target->CopyLookOverrides(other), S_OK);
    const LLookDescriptorList& looks = *target->GetLookList();
    EXPECT_EQ(looks.GetAt(0)->GetClientPartOverride().Get(), given[0].Get());
    EXPECT_EQ(looks.GetAt(1)->GetClientPartOverride().Get(), given[1].Get());
    EXPECT_EQ(looks.GetAt(2)->GetClientPartOverride().Get(), given[2].Get());
    EXPECT_FALSE(looks.GetAt(3)->GetClientPartOverride());
    EXPECT_FALSE(looks.GetAt(4)->GetClientPartOverride());
}

} // namespace
} // namespace HY

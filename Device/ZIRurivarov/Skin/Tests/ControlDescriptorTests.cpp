// Control descriptors: the registry, Clone sharing (and a private layout on request), the
// identity of a top-level copy whose application skin is gone, sub-controls in layout order,
// re-basing onto a skin defined elsewhere, equality of descriptors and of layouts.
#include "Device/ZIRurivarov/Skin/ControlDescriptor.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>

#include <pthread.h>

#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"

namespace HY {
namespace {

using Testing::DescriptorBuilder;
using Testing::DescriptorEnvironment;

// The registry is process-wide, so positions are counted from the number of descriptors present at
// the start. The names "z" and "a" are created against alphabetical order to show that sorting
// plays no part.
TEST(ControlDescriptorTest, RegistryHoldsDescriptorsInCreationOrderUntilReleased)
{
    const LiveRegistry<LControlDescriptor>& registry = LControlDescriptor::GetRegistry();
    const uint32_t before = registry.GetCount();
    RCPtr<LControlDescriptor> second = LControlDescriptor::Create(u"K", u"z", u"K", u"S");
    RCPtr<LControlDescriptor> first = LControlDescriptor::Create(u"K", u"a", u"K", u"S");
    ASSERT_EQ(registry.GetCount(), before + 2);
    EXPECT_EQ(registry.GetAt(before).Get(), second.Get());
    EXPECT_EQ(registry.GetAt(before + 1).Get(), first.Get());
    second = nullptr;
    EXPECT_EQ(registry.GetCount(), before + 1);
    // Removal closes the gap: the survivor moves from before + 1 to before.
    EXPECT_EQ(registry.GetAt(before).Get(), first.Get());
}

// A deep tree (a hostile skin file made one 30,000 levels deep) is released without recursing
// once per level, which overflowed the stack: here 5,000 levels on a thread of 256 KB.
TEST(ControlDescriptorTest, ADeepTreeIsReleasedWithoutRecursion)
{
    const uint32_t before = LControlDescriptor::GetRegistry().GetCount();
    RCPtr<LControlDescriptor> root = LControlDescriptor::Create(u"K", u"", u"", u"");
    // Without identities, each descriptor wears the very skin it is given.
    RCPtr<LControlDescriptor> parent = root;
    // Each turn hangs one child under the current parent through a new skin descriptor, then steps
    // down to that child. At the end the root owns a chain of 5,000 descriptors below it.
    for (int i = 0; i < 5000; ++i) {
        RCPtr<LSkinDescriptor> skin = LSkinDescriptor::Create(u"S", u"K");
        RCPtr<LControlDescriptor> child = LControlDescriptor::Create(u"K", u"", u"", u"");
        // The child goes straight into the list object. AddSubControl would insert a copy, and the
        // next turn would then extend a descriptor that is not in the tree.
        skin->GetSubControls()->Add(child);
        parent->SetSkinDescriptor(skin);
        parent = child;
    }
    // The loop variable still holds the deepest child. Without this line that child would outlive
    // the root and the final count would be one too high.
    parent = nullptr;
    EXPECT_EQ(LControlDescriptor::GetRegistry().GetCount(), before + 5001);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 256 KB over 5,000 levels leaves about 52 bytes a level, too little for a chain of nested
    // release calls, so a return to recursion crashes here instead of passing unnoticed.
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    // The lambda captures nothing, which lets it convert to the plain function pointer
    // pthread_create takes. The root goes in by address, so its last reference is dropped on the
    // small stack.
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* tree) -> void* {
                      *static_cast<RCPtr<LControlDescriptor>*>(tree) = nullptr;
                      return nullptr;
                  },
                  &root),
              0);
    // The descriptors and their registry belong to one thread at a time. Joining here means this
    // thread touches neither them nor the local root until the release has finished.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(LControlDescriptor::GetRegistry().GetCount(), before);
}

TEST(ControlDescriptorTest, CloneSharesLayoutParametersStringsAndFont)
{
    DescriptorBuilder source(u"Test.Control", u"panel");
    source.Param(u"P", u"1").Text(u"LABEL", u"Hello").Child(DescriptorBuilder(u"Test.Control", u"inner"));
    const RCPtr<LControlDescriptor>& d = source.Get();
    d->SetFontInheritsFromParent(true);

    // An empty name asks Clone to keep the source's name. With the same class and skin as well,
    // interning yields the very same identifier object.
    RCPtr<LControlDescriptor> copy = d->Clone(u"");
    EXPECT_EQ(copy->GetName(), u"panel");
    EXPECT_EQ(copy->GetIdentifier().Get(), d->GetIdentifier().Get());
    EXPECT_EQ(copy->GetLayout().Get(), d->GetLayout().Get());
    EXPECT_EQ(copy->GetCreateParams().Get(), d->GetCreateParams().Get());
    EXPECT_EQ(copy->GetStringTable().Get(), d->GetStringTable().Get());
    EXPECT_EQ(copy->GetFont().Get(), d->GetFont().Get());
    EXPECT_TRUE(copy->GetFontInheritsFromParent());
    // A skin descriptor of its own, owned by the copy, sharing the sub-control list.
    EXPECT_NE(copy->GetSkinDescriptor().Get(), d->GetSkinDescriptor().Get());
    EXPECT_EQ(copy->GetSkinDescriptor()->GetSubControls().Get(), d->GetSkinDescriptor()->GetSubControls().Get());
    EXPECT_EQ(copy->GetSkinDescriptor()->GetOwnerIdentifier().Get(), copy->GetIdentifier().Get());
    EXPECT_EQ(d->Clone(u"renamed")->GetName(), u"renamed");
    // The two skin descriptors are different objects, so equality has to look at what they contain
    // and not at their addresses.
    EXPECT_TRUE(copy->IsEqual(*d));
}

TEST(ControlDescriptorTest, ACopyCanTakeALayoutOfItsOwnWithoutChangingTheLoadedOne)
{
    // A tooltip made from the loaded descriptor puts itself last in layout order. On a plain
    // clone the change reached the loaded descriptor, and a save wrote it.
    DescriptorBuilder loaded(u"Test.Control", u"tooltip");
    loaded.LayoutOrder(4);
    RCPtr<LControlDescriptor> copy = loaded.Get()->Clone(u"");
    // Until this call both descriptors point at one layout object, and the assignment below would
    // turn the loaded 4 into INT_MAX as well.
    const RCPtr<LLayoutDescriptor>& own = copy->TakeOwnLayout();
    ASSERT_TRUE(own);
    own->lOrder = INT_MAX;
    EXPECT_EQ(loaded.Get()->GetLayout()->lOrder, 4);
    EXPECT_EQ(copy->GetLayout()->lOrder, INT_MAX);
    EXPECT_FALSE(copy->IsEqual(*loaded.Get()));
}

TEST(ControlDescriptorTest, CloneOfATopLevelDescriptorKeepsItsIdentityWhenItsSkinIsGone)
{
    DescriptorEnvironment env; // an application with a factory but no descriptor loaded
    // The empty class name makes this a control of the application itself, with the identifier
    // text "-App-:Main:main".
    RCPtr<LControlDescriptor> top = LControlDescriptor::Create(u"Test.Control", u"main", u"", u"Main");
    ASSERT_TRUE(top->GetIdentifier());
    ASSERT_FALSE(top->GetAppSkin());
    RCPtr<LControlDescriptor> copy = top->Clone(u"");
    EXPECT_EQ(copy->GetIdentifier().Get(), top->GetIdentifier().Get());
    EXPECT_EQ(copy->GetDefiningSkinName(), u"Main");
    // A new name replaces only the last part of the text; "-App-:Main" is kept although no such
    // skin is loaded.
    EXPECT_EQ(top->Clone(u"other")->GetIdentifier()->GetText(), u"-App-:Main:other");

    // With the skin loaded the copy is made for it.
    RCPtr<LApplicationDescriptor> app = Testing::BuildApplication(u"Main", {top});
    env.Install(app);
    // The descriptor finds its application skin through the installed application, so the same
    // call that gave null above succeeds once the application is in place.
    EXPECT_EQ(top->GetAppSkin().Get(), app->GetSkins().GetAt(0).Get());
    EXPECT_EQ(top->Clone(u"")->GetIdentifier().Get(), top->GetIdentifier().Get());
}

TEST(ControlDescriptorTest, SubControlsGoInLayoutOrderThenByName)
{
    DescriptorBuilder parent(u"Test.Control", u"parent");
    parent.Child(DescriptorBuilder(u"Test.Control", u"a").LayoutOrder(1));
    parent.Child(DescriptorBuilder(u"Test.Control", u"B").LayoutOrder(1));
    parent.Child(DescriptorBuilder(u"Test.Control", u"first").LayoutOrder(0));
    RCPtr<LControlDescriptor> loose = LControlDescriptor::Create(u"Test.Control", u"loose", u"Test.Control", u"Default");
    // The result is the index the sub-control was given: three are there already, so the end is 3.
    EXPECT_EQ(parent.Get()->AddSubControl(loose), 3); // no layout: at the end
    // Added last but placed before "loose", which moves from index 3 to 4: a sub-control with a
    // layout goes ahead of one without.
    parent.Child(DescriptorBuilder(u"Test.Control", u"c").LayoutOrder(1));

    const RCPtr<LControlDescriptor>& p = parent.Get();
    std::vector<std::u16string> names;
    for (uint32_t i = 0; i < p->GetSubControlCount(); ++i)
        names.emplace_back(p->GetSubControl(i)->GetName().GetBuffer());
    // Three sub-controls share order 1 and are sorted by character code, so the capital "B" comes
    // before "a", and "a" before "c".
    EXPECT_EQ(names, (std::vector<std::u16string>{u"first", u"B", u"a", u"c", u"loose"}));
    // Each is a copy identified under the parent's class and skin.
    EXPECT_EQ(p->GetSubControl(1)->GetIdentifier()->GetText(), u"Test.Control:Default:B");
}

TEST(ControlDescriptorTest, SetSkinDescriptorRebasesSubControlsDefinedUnderAnotherSkin)
{
    DescriptorBuilder definer(u"Other.Class", u"definer", u"Fancy");
    definer.Child(DescriptorBuilder(u"Test.Control", u"x"));
    // Held by value, so the definer's skin descriptor can still be examined after the wearer has
    // been given its own.
    const RCPtr<LSkinDescriptor> foreign = definer.Get()->GetSkinDescriptor();

    DescriptorBuilder wearer(u"Other.Class", u"wearer", u"Plain");
    // The sub-control "x" is identified under Other.Class:Fancy, not under the wearer's identity,
    // so the wearer takes a copy of the skin descriptor instead of the object passed in.
    wearer.Get()->SetSkinDescriptor(foreign);
    const RCPtr<LSkinDescriptor>& mine = wearer.Get()->GetSkinDescriptor();
    EXPECT_NE(mine.Get(), foreign.Get());
    // A skin descriptor's plain Clone shares the sub-control list. Here the lists must differ, or
    // giving the wearer's entries new identities would change the definer's too.
    EXPECT_NE(mine->GetSubControls().Get(), foreign->GetSubControls().Get());
    ASSERT_EQ(foreign->GetSubControlCount(), 1u);
    EXPECT_EQ(foreign->GetSubControls()->GetAt(0)->GetIdentifier()->GetText(), u"Other.Class:Fancy:x");
    ASSERT_EQ(mine->GetSubControlCount(), 1u);
    EXPECT_EQ(mine->GetOwnerIdentifier().Get(), wearer.Get()->GetIdentifier().Get());
    // Re-identified under the skin the control wears now (the foreign skin's name).
    EXPECT_EQ(mine->GetSubControls()->GetAt(0)->GetName(), u"x");
}

TEST(ControlDescriptorTest, EqualityAndSetLayout)
{
    DescriptorBuilder a(u"Test.Control", u"same");
    RCPtr<LControlDescriptor> b = a.Get()->Clone(u"");
    EXPECT_TRUE(a.Get()->IsEqual(*b));

    RCPtr<LLayoutDescriptor> equal = a.Get()->GetLayout()->Clone();
    const LLayoutDescriptor* current = a.Get()->GetLayout().Get();
    // An equal layout is not taken: the result is 1, the value of S_FALSE, and the current layout
    // object stays, so others sharing it are not split off.
    EXPECT_EQ(a.Get()->SetLayout(equal), 1);
    EXPECT_EQ(a.Get()->GetLayout().Get(), current);
    EXPECT_EQ(a.Get()->SetLayout(nullptr), E_INVALIDARG);

    // Each change replaces something on the copy or edits a part the copy does not share, such as
    // its look list. A change made inside a shared object would show on both sides and the two
    // would still compare equal.
    const std::vector<std::function<void(LControlDescriptor&)>> changes = {
        [](LControlDescriptor& d) { d.SetFontInheritsFromParent(true); },
        [](LControlDescriptor& d) { d.SetFont(LFontDescriptor::Create()); }, // overflow -1, not 0
        [](LControlDescriptor& d) { d.SetCreateParams(LCreateParamTable::CreateFromMap({{u"K", {u"v", u"String"}}})); },
        [](LControlDescriptor& d) { d.SetStringTable(LStringTable::Create({})); },
        [](LControlDescriptor& d) { d.GetSkinDescriptor()->GetLookList()->Add(RCPtr<LLookDescriptor>()); },
        [](LControlDescriptor& d) { d.SetIdentifier(LControlIdentifier::Create(u"Test.Control", u"Default", u"other")); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        // A fresh clone for every entry, so that each difference is tested alone and cannot hide
        // behind an earlier one.
        RCPtr<LControlDescriptor> changed = a.Get()->Clone(u"");
        changes[i](*changed);
        EXPECT_FALSE(a.Get()->IsEqual(*changed)) << "change " << i;
    }
    RCPtr<LControlDescriptor> anonymous = LControlDescriptor::Create(u"Test.Control", u"", u"Test.Control", u"Default");
    // An empty name gives no identifier, and without one a descriptor equals nothing, itself
    // included. Callers cannot use IsEqual as a test for the same object.
    EXPECT_FALSE(anonymous->IsEqual(*anonymous));
    EXPECT_EQ(anonymous->GetDefiningClassName(), u"");
}

TEST(LayoutDescriptorEqualityTest, EveryFieldCounts)
{
    using L = LLayoutDescriptor;
    // Each entry moves one field away from its default, so a new layout field needs a line here.
    // The last one uses NaN, which compares unequal to every number, so an undefined offset counts
    // as a difference.
    const std::vector<std::function<void(L&)>> changes = {
        [](L& l) { l.lOrder = 1; },
        [](L& l) { l.tabStop = 1; },
        [](L& l) { l.zOrder = 1; },
        [](L& l) { l.clip = false; },
        [](L& l) { l.visible = false; },
        [](L& l) { l.enabled = false; },
        [](L& l) { l.docked[1] = true; },
        [](L& l) { l.position[0].anchor = 0.5f; },
        [](L& l) { l.position[1].referenceName = u"x"; }, // a name counts whatever the kind
        [](L& l) { l.size[0].absOffset = 2; },
        [](L& l) { l.size[1].reference = L::SizeParent; },
        [](L& l) { l.minSize[0].relative = true; },
        [](L& l) { l.maxSize[1].relOffset = 1; },
        [](L& l) { l.maxSize[0].absOffset = std::nan(""); },
    };
    RCPtr<L> base(new L());
    EXPECT_TRUE(base->IsEqual(*base->Clone()));
    for (size_t i = 0; i < changes.size(); ++i) {
        RCPtr<L> other = base->Clone();
        changes[i](*other);
        EXPECT_FALSE(base->IsEqual(*other)) << "change " << i;
        // Asked in both directions because a comparison that looks at a field only when its own
        // side has it set would pass one way and fail the other.
        EXPECT_FALSE(other->IsEqual(*base)) << "change " << i;
    }
}

} // namespace
} // namespace HY

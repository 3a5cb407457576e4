/*
 * Checks docked parts and the lists made of them: their text form, their order, and that equal
 * values share one object. A docked part pairs a visual part with a docking record. A list sorts
 * its parts, so lists given in different orders compare equal and resolve to the same pooled
 * object. Named lists add rules of their own about which names are accepted, looked up and
 * changed.
 */
#include "Device/ZIRurivarov/Skin/NonClientList.h"

#include <gtest/gtest.h>

namespace HY {
namespace {

using Record = LDockedPart::DockingRecord;
using Parts = LNonClientList::DockedParts;

RCPtr<LVisualPartDescriptor> Part(const char16_t* name, int32_t width)
{
    RCPtr<LColorizer> ink = LColorizer::CreateNamed(u"Ink", {0, 0, 0, 1}, kColorizerSolid, {}, 0, 0, 0, 0);
    return LVisualPartDescriptor::CreateNamedWithColorizer(name, ink, {width, 4}, kResizeStretch, 1.0f, {});
}

Parts Of(std::initializer_list<RCPtr<LDockedPart>> parts)
{
    // Null entries are passed on as they are; a test below relies on that to show that the list
    // drops them.
    Parts array;
    for (const auto& p : parts)
        array.Add(ConstRCPtr<LDockedPart>(p));
    return array;
}

TEST(DockedPartTest, TextFormAndPoolingByValue)
{
    RCPtr<LVisualPartDescriptor> bar = Part(u"Bar", 8);
    Record record{5, 2, 0, -2, 0, false, 0, true, 20};
    RCPtr<LDockedPart> docked = LDockedPart::Create(bar, record);
    // The five numbers are the edges and the left, top, right and bottom offsets; W or H with a
    // value follows only if its flag is set, then the part's name.
    EXPECT_EQ(std::u16string(u"5:2:0:-2:0:H20:Bar"), docked->ToString().GetBuffer());
    EXPECT_EQ(std::u16string(u"1:0:0:0:0:W7:Bar"),
              LDockedPart::Create(bar, {1, 0, 0, 0, 0, true, 7})->ToString().GetBuffer());
    // A width whose flag is clear does not count.
    Record a{1, 0, 0, 0, 0, false, 3};
    Record b{1, 0, 0, 0, 0, false, 9};
    // Widths 3 and 9 differ, but neither is in use, so both records must lead to the same object.
    EXPECT_EQ(LDockedPart::Create(bar, a).Get(), LDockedPart::Create(bar, b).Get());
    EXPECT_EQ(docked.Get(), LDockedPart::Create(bar, record).Get());
    EXPECT_NE(docked.Get(), LDockedPart::Create(Part(u"Other", 8), record).Get());
}

TEST(DockedPartTest, RecordOrderTakesFieldsInTurn)
{
    struct Case {
        Record first;
        Record second;
    };
    // Each pair differs first in a later field than the pair before. Offsets compare as signed
    // numbers, and a flag counts before its value: an unused width of 99 comes before a used width
    // of 1.
    const Case cases[] = {
        {{1}, {2}},
        {{1, 5}, {1, 6}},
        {{1, 0, 0, 0, -1}, {1, 0, 0, 0, 0}},
        {{1, 0, 0, 0, 0, false, 99}, {1, 0, 0, 0, 0, true, 1}},
        {{1, 0, 0, 0, 0, true, 1}, {1, 0, 0, 0, 0, true, 2}},
        {{1, 0, 0, 0, 0, true, 2, false}, {1, 0, 0, 0, 0, true, 2, true, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.first.IsBefore(c.second)) << c.first.ToText().ToNarrow().GetBuffer();
        EXPECT_FALSE(c.second.IsBefore(c.first)) << c.second.ToText().ToNarrow().GetBuffer();
    }
}

TEST(NonClientListTest, OrderOfTheGivenPartsDoesNotMatter)
{
    RCPtr<LVisualPartDescriptor> edge = Part(u"Edge", 6);
    RCPtr<LDockedPart> right = LDockedPart::Create(edge, {4, 0, 0, -1, 0});
    RCPtr<LDockedPart> left = LDockedPart::Create(edge, {1, 1, 0, 0, 0});
    ASSERT_TRUE(left->IsLess(right.Get()));
    const LNonClientList byLeft(u"X", Of({left, right}));
    // The null between the two parts is dropped, which is why two remain.
    const LNonClientList byRight(u"Y", Of({right, nullptr, left}));
    ASSERT_EQ(2u, byRight.GetDockedParts().GetCount());
    EXPECT_EQ(left.Get(), byRight.GetDockedParts().GetAt(0).Get());
    EXPECT_TRUE(byLeft.HasSameValues(&byRight));
    EXPECT_EQ(std::u16string(byLeft.ToString().GetBuffer()), byRight.ToString().GetBuffer());
    // Parts follow each other without a separator, so "Edge" runs straight into the 4 of the next
    // one.
    EXPECT_EQ(std::u16string(u"1:1:0:0:0:Edge4:0:0:-1:0:Edge"), byLeft.ToString().GetBuffer());
    EXPECT_EQ(LNonClientList::CreateUnnamed(Of({left, right})).Get(),
              LNonClientList::CreateUnnamed(Of({right, left})).Get());
}

TEST(NonClientListTest, NamedCreationRules)
{
    RCPtr<LDockedPart> top = LDockedPart::Create(Part(u"Top", 10), {2, 0, 0, 0, 0});
    // An empty name goes only with an empty list, and that pair gives the shared no-list object;
    // with parts, an empty name or one starting with a star gives null.
    EXPECT_EQ(LNonClientList::GetNoList(), LNonClientList::CreateNamed(u"", Parts()).Get());
    EXPECT_FALSE(LNonClientList::CreateNamed(u"", Of({top})));
    EXPECT_FALSE(LNonClientList::CreateNamed(u"*X", Of({top})));
    EXPECT_EQ(0, LNonClientList::GetNoList()->GetName().GetLength());

    RCPtr<LNonClientList> frame = LNonClientList::CreateNamed(u"Frame", Of({top}));
    ASSERT_TRUE(frame);
    // Asking for the same parts without a name finds the named list instead of making another.
    EXPECT_EQ(frame.Get(), LNonClientList::CreateUnnamed(Of({top})).Get());
    RCPtr<LNonClientList> lower = LNonClientList::CreateNamed(u"frame", Of({top}));
    ASSERT_TRUE(lower);
    // Names differ by case, so this is a second object, though its values are identical.
    EXPECT_NE(frame.Get(), lower.Get());
    EXPECT_TRUE(frame->IsIdentical(lower.Get()));
    EXPECT_FALSE(LNonClientList::CreateNamed(u"Frame", Parts()));
    EXPECT_EQ(frame.Get(), LNonClientList::Find(u"Frame", false).Get());
    // Refused because the lower-case name is already taken by the other list; the next rename
    // keeps the object and changes only its name.
    EXPECT_EQ(E_INVALIDARG, LNonClientList::Rename(u"Frame", u"frame"));
    EXPECT_EQ(S_OK, LNonClientList::Rename(u"Frame", u"Border"));
    EXPECT_EQ(frame.Get(), LNonClientList::Find(u"Border", false).Get());
}

} // namespace
} // namespace HY

/*
 * Checks the values a control look is made of: fonts, label texts with their placement, and the
 * look that joins a client part, a non-client list and a text. The tests climb in that order
 * because the text forms nest: a text's form ends with its font's, and a look's form ends with its
 * text's. Small factories build the parts. Looks made through the Create functions share a
 * process-wide pool, so a look name may be used again only with the same values. Looks and texts
 * made with new are separate objects, which lets equality and order be checked by value.
 */
#include "Device/ZIRurivarov/Skin/LookDescriptorBase.h"

#include <gtest/gtest.h>

namespace HY {
namespace {

using Placement = LLookTextDescriptor::Placement;
using Record = LDockedPart::DockingRecord;

std::u16string Text(const StringableText& text) { return std::u16string(text.GetBuffer(), text.GetLength()); }

// Every part uses the same solid colorizer, so two parts differ only in name and width.
RCPtr<LVisualPartDescriptor> Part(const char16_t* name, int32_t width = 8)
{
    RCPtr<LColorizer> ink = LColorizer::CreateNamed(u"Ink", {0, 0, 0, 1}, kColorizerSolid, {}, 0, 0, 0, 0);
    return LVisualPartDescriptor::CreateNamedWithColorizer(name, ink, {width, 4}, kResizeStretch, 1.0f, {});
}

RCPtr<LDockedPart> Docked(const char16_t* part, const Record& record = {})
{
    return LDockedPart::Create(Part(part), record);
}

// The list holds its parts through pointers to const, so each one is wrapped before it is added.
RCPtr<LNonClientList> List(const char16_t* name, std::initializer_list<RCPtr<LDockedPart>> parts)
{
    LNonClientList::DockedParts array;
    for (const auto& p : parts)
        array.Add(ConstRCPtr<LDockedPart>(p));
    return LNonClientList::CreateNamed(name, array);
}

// Each call makes a new object, so comparing two results tests their values and not their
// addresses. A null font stands for the default one.
RCPtr<LLookTextDescriptor> TextOf(const Placement& placement, const RCPtr<LVisualPartDescriptor>& foreground,
                                  const LFontDescriptor* font = nullptr)
{
    return RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(placement, foreground, font));
}

TEST(FontDescriptorTest, EqualityOrderAndTextForm)
{
    RCPtr<LFontDescriptor> a = LFontDescriptor::Create();
    // The fields are family, style, size, relative flag, decoration, x overflow and y overflow.
    // Unset ones read as empty, -1 or 0.
    EXPECT_EQ(Text(a->ToString()), u":-1:0:0::-1:-1");
    EXPECT_TRUE(a->IsEqual(LFontDescriptor::GetDefault()));
    // Without a size the relative flag does not count; with one it does.
    RCPtr<LFontDescriptor> b = a->Clone();
    b->sizeIsRelative = true;
    EXPECT_TRUE(a->IsEqual(b.Get()));
    // Values that are equal must not order either way, or a sorted collection would treat them as
    // two entries.
    EXPECT_FALSE(a->IsLess(b.Get()) || b->IsLess(a.Get()));
    // Both sizes become 12, which leaves the relative flag as the only difference; false orders
    // before true.
    a->size = b->size = 12.0f;
    EXPECT_FALSE(a->IsEqual(b.Get()));
    EXPECT_TRUE(a->IsLess(b.Get()));
    b->family = u"Sans";
    b->size = 1.5f;
    b->xOverflow = LFontDescriptor::kOverflowWrap;
    EXPECT_EQ(Text(b->ToString()), u"Sans:-1:1.5:1::2:-1");
    // NaN is unequal to itself, so a font with such a size does not even equal the same object.
    b->size = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(b->IsEqual(b.Get()));
}

TEST(FontDescriptorTest, OverridesApplyOnlyTheFieldsThatAreGiven)
{
    // Every field that has an unset value is filled here, so one lost or wrongly overridden shows
    // in the text form.
    RCPtr<LFontDescriptor> base = LFontDescriptor::Create();
    base->family = u"Sans";
    base->style = 1;
    base->size = 10.0f;
    base->textDecoration = u"underline";
    base->xOverflow = LFontDescriptor::kOverflowWrap;
    base->yOverflow = LFontDescriptor::kOverflowClip;

    // Nothing given keeps every base value: an empty family, style -1, size 0, overflow -1.
    EXPECT_EQ(Text(LFontDescriptor::Create()->ApplyOverrides(*base)->ToString()), u"Sans:1:10:0:underline:2:0");

    RCPtr<LFontDescriptor> relative = LFontDescriptor::Create();
    // A relative size is a factor on the base size: 1.5 times 10 gives 15. The result is an
    // absolute size, which is why its flag is 0.
    relative->size = 1.5f;
    relative->sizeIsRelative = true;
    relative->textDecoration = u"none";
    EXPECT_EQ(relative->ApplyOverrides(*base)->size, 15.0f);
    // The relative flag and the decoration stay the base's.
    EXPECT_EQ(Text(relative->ApplyOverrides(*base)->ToString()), u"Sans:1:15:0:underline:2:0");

    RCPtr<LFontDescriptor> all = LFontDescriptor::Create();
    all->family = u"Serif";
    all->style = 2;
    // Without the relative flag the size replaces the base's, 12 for 10. The decoration still
    // comes from the base, as it did for the relative font.
    all->size = 12.0f;
    all->xOverflow = LFontDescriptor::kOverflowExpand;
    all->yOverflow = LFontDescriptor::kOverflowWrap;
    EXPECT_EQ(Text(all->ApplyOverrides(*base)->ToString()), u"Serif:2:12:0:underline:1:2");
    // The base is copied, never changed.
    EXPECT_EQ(Text(base->ToString()), u"Sans:1:10:0:underline:2:0");
}

// Each axis packs float, int, float, int, float into 20 bytes, x before y. The 40 bytes make 56
// characters of Base64, the last two of them padding. The negative values and 100000 would expose
// a wrong byte order or integer width.
TEST(LookTextDescriptorTest, PlacementTextIsStandardBase64OfTheLittleEndianRecord)
{
    // Expected texts are Python's base64.b64encode(struct.pack("<fifif", *x) + struct.pack("<fifif", *y)).
    struct Case {
        Placement placement;
        const char16_t* base64;
    } cases[] = {
        {{}, u"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="},
        {{{0.0f, 4, 1.0f, -4, 0.5f}, {0.0f, 2, 1.0f, -2, 0.5f}},
         u"AAAAAAQAAAAAAIA//P///wAAAD8AAAAAAgAAAAAAgD/+////AAAAPw=="},
        {{{-0.5f, 7, 2.0f, 0, 0.0f}, {0.25f, -1, 0.75f, 100000, 1.0f}},
         u"AAAAvwcAAAAAAABAAAAAAAAAAAAAAIA+/////wAAQD+ghgEAAACAPw=="},
    };
    RCPtr<LVisualPartDescriptor> label = Part(u"LabelInk");
    for (const Case& c : cases) {
        // The part's name follows the placement after a colon, and the default font adds nothing.
        EXPECT_EQ(Text(TextOf(c.placement, label)->ToString()), std::u16string(c.base64) + u":LabelInk");
    }
}

TEST(LookTextDescriptorTest, FontIsAClonedValueAndOnlyANonDefaultOneIsWritten)
{
    RCPtr<LVisualPartDescriptor> label = Part(u"LabelInk");
    RCPtr<LFontDescriptor> font = LFontDescriptor::Create();
    font->family = u"Mono";
    RCPtr<LLookTextDescriptor> text = TextOf({}, label, font.Get());
    const std::u16string zeros = u"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";
    // A font that differs from the default is appended in its own text form after another colon.
    EXPECT_EQ(Text(text->ToString()), zeros + u":LabelInk:Mono:-1:0:0::-1:-1");
    font->family = u"Serif"; // the caller's object, not the text's
    // The text took its clone when it was constructed, so changing the caller's font afterwards
    // must not alter a text that may already be in use.
    EXPECT_EQ(text->GetFont()->family, WideString(u"Mono"));
    EXPECT_NE(text->GetFont().Get(), font.Get());

    RCPtr<LLookTextDescriptor> plain = TextOf({}, label);
    // A text made without a font still has one, so code that reads it needs no null check here.
    ASSERT_TRUE(plain->GetFont());
    EXPECT_EQ(Text(plain->ToString()), zeros + u":LabelInk");
    // Without a foreground part the text form still stands, with an empty name.
    EXPECT_EQ(Text(LLookTextDescriptor::GetNoText()->ToString()), zeros + u":");
}

TEST(LookTextDescriptorTest, ValuesAndOrder)
{
    RCPtr<LVisualPartDescriptor> a = Part(u"InkA");
    RCPtr<LVisualPartDescriptor> b = Part(u"InkB", 9);
    Placement p{{0.0f, 4, 1.0f, -4, 0.5f}, {}};
    Placement q = p;
    // The last value of the record, so a comparison that stopped after the x axis would miss it.
    q.y.alignment = 1.0f; // a later value of the record
    EXPECT_TRUE(TextOf(p, a)->HasSameValues(TextOf(p, a).Get()));
    EXPECT_FALSE(TextOf(p, a)->HasSameValues(TextOf(q, a).Get()));
    EXPECT_TRUE(TextOf(p, b)->IsLess(TextOf(q, a).Get())); // placement decides before the part
    // A missing foreground part orders before any present one, and the reverse check below must
    // fail.
    EXPECT_TRUE(TextOf(p, nullptr)->IsLess(TextOf(p, a).Get()));
    EXPECT_FALSE(TextOf(p, a)->IsLess(TextOf(p, nullptr).Get()));
    // Demands that exactly one of the two orders holds, without fixing which part comes first.
    EXPECT_NE(TextOf(p, a)->IsLess(TextOf(p, b).Get()), TextOf(p, b)->IsLess(TextOf(p, a).Get()));
    RCPtr<LFontDescriptor> bold = LFontDescriptor::Create();
    bold->style = 1;
    EXPECT_FALSE(TextOf(p, a)->HasSameValues(TextOf(p, a, bold.Get()).Get()));
    // With placement and part equal the font decides: style -1 of the default comes before 1.
    EXPECT_TRUE(TextOf(p, a)->IsLess(TextOf(p, a, bold.Get()).Get()));
    // -0 and 0 are the same number.
    Placement z;
    // Negative zero has other bytes than zero, so the values must be compared as numbers and not
    // through the encoded record.
    z.x.relOffset0 = -0.0f;
    EXPECT_TRUE(TextOf(z, a)->HasSameValues(TextOf({}, a).Get()));
}

TEST(LookDescriptorBaseTest, CreationRefusalsAndPooling)
{
    RCPtr<LDockedPart> client = Docked(u"Face", {0, 2, 2, -2, -2});
    const uint32_t before = LLookDescriptorBase::GetPool().GetCount();
    // A look needs a client part, named or not. A name may be neither empty nor start with an
    // asterisk, which marks generated names. Each refusal returns null and must leave the pool
    // count unchanged.
    EXPECT_FALSE(LLookDescriptorBase::CreateNamed(u"Idle", nullptr, nullptr, nullptr));
    EXPECT_FALSE(LLookDescriptorBase::CreateUnnamed(nullptr, nullptr, nullptr));
    EXPECT_FALSE(LLookDescriptorBase::CreateNamed(u"", client, nullptr, nullptr));
    EXPECT_FALSE(LLookDescriptorBase::CreateNamed(u"*Idle", client, nullptr, nullptr));
    EXPECT_EQ(LLookDescriptorBase::GetPool().GetCount(), before);

    RCPtr<LLookDescriptorBase> idle = LLookDescriptorBase::CreateNamed(u"Idle", client, nullptr, nullptr);
    ASSERT_TRUE(idle);
    EXPECT_EQ(LLookDescriptorBase::CreateNamed(u"Idle", client, nullptr, nullptr).Get(), idle.Get());
    // The name is taken by a look with another client part, so creation fails, and the lookup
    // below still finds the first look.
    EXPECT_FALSE(LLookDescriptorBase::CreateNamed(u"Idle", Docked(u"Other"), nullptr, nullptr));
    EXPECT_EQ(LLookDescriptorBase::Find(u"Idle", false).Get(), idle.Get());

    RCPtr<LLookDescriptorBase> anon = LLookDescriptorBase::CreateUnnamed(client, nullptr, TextOf({}, Part(u"Ink2")));
    ASSERT_TRUE(anon);
    // The generated name is an asterisk followed by the look's text form, so equal values lead to
    // equal names.
    EXPECT_EQ(Text(anon->GetName()), u"*" + Text(anon->ToString()));
    // The text is a new object with the same values, so the pooled look has to be found by value.
    EXPECT_EQ(LLookDescriptorBase::CreateUnnamed(client, nullptr, TextOf({}, Part(u"Ink2"))).Get(), anon.Get());
    // The same values without a name reuse the named look.
    EXPECT_EQ(LLookDescriptorBase::CreateUnnamed(client, nullptr, nullptr).Get(), idle.Get());
}

TEST(LookDescriptorBaseTest, ListNamesCompareWithoutCaseAndTextForms)
{
    RCPtr<LDockedPart> client = Docked(u"Body", {0, 1, 1, -1, -1});
    RCPtr<LDockedPart> edge = Docked(u"Edge", {LDockedPart::kDockLeft, 0, 0, 0, 0, true, 3});
    // All three lists hold the same edge and differ only in name, which isolates the effect of the
    // name on the comparison.
    RCPtr<LNonClientList> frame = List(u"Frame", {edge});
    RCPtr<LNonClientList> lower = List(u"frame", {edge});
    RCPtr<LNonClientList> border = List(u"Border", {edge});
    // Constructed directly and not through CreateNamed, which lets several looks named A with
    // different values exist side by side.
    RCPtr<LLookDescriptorBase> a(new LLookDescriptorBase(u"A", client, frame, nullptr));
    EXPECT_TRUE(a->HasSameValues(RCPtr<LLookDescriptorBase>(new LLookDescriptorBase(u"B", client, lower, nullptr)).Get()));
    // Border holds the same parts as Frame but still counts as different, because the list's name
    // decides. The look's own name does not: A and B above are equal.
    EXPECT_FALSE(a->HasSameValues(RCPtr<LLookDescriptorBase>(new LLookDescriptorBase(u"A", client, border, nullptr)).Get()));
    EXPECT_FALSE(a->HasSameValues(RCPtr<LLookDescriptorBase>(new LLookDescriptorBase(u"A", client, nullptr, nullptr)).Get()));

    const std::u16string clientText = Text(client->ToString());
    // Missing pieces leave no empty field behind: the client part stands alone, then the list name
    // and the text's form each follow after a colon.
    EXPECT_EQ(Text(LLookDescriptorBase(u"X", client, nullptr, nullptr).ToString()), clientText);
    EXPECT_EQ(Text(a->ToString()), clientText + u":Frame");
    RCPtr<LLookTextDescriptor> text = TextOf({}, Part(u"Ink3"));
    EXPECT_EQ(Text(LLookDescriptorBase(u"X", client, frame, text).ToString()),
              clientText + u":Frame:" + Text(text->ToString()));
    // Null keys order first, then the names.
    EXPECT_TRUE(LLookDescriptorBase(u"Z", client, nullptr, nullptr).IsLess(a.Get()));
    // With equal parts and lists the look's own name decides, A before B. In the check above, Z
    // comes before A because its missing list is compared first.
    EXPECT_TRUE(LLookDescriptorBase(u"A", client, frame, nullptr)
                    .IsLess(RCPtr<LLookDescriptorBase>(new LLookDescriptorBase(u"B", client, frame, nullptr)).Get()));
}

} // namespace
} // namespace HY

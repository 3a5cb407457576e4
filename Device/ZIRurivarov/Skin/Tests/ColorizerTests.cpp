/*
 * Checks colorizers as shared, pooled values: what their text form, order and equality take into
 * account, and when a creation request returns an existing object, renames one or is refused. The
 * pool is process-wide and an entry stays only while someone outside holds it, so the tests keep
 * references for as long as they need an entry and compare counts with an earlier count instead of
 * a fixed number. The order and equality test builds its objects directly, which lets equal values
 * exist side by side.
 */
#include "Device/ZIRurivarov/Skin/Colorizer.h"

#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Utilities/Graphics/Bitmap.h"

namespace HY {
namespace {

constexpr RGBAColor kRed{1, 0, 0, 1};
constexpr RGBAColor kBlack{0, 0, 0, 1};
constexpr RGBAColor kWhite{1, 1, 1, 1};

// A null name asks for an anonymous colorizer. An empty name is not null, so it goes to
// CreateNamed and is refused there.
RCPtr<LColorizer> Solid(const char16_t* name, RGBAColor color)
{
    return name ? LColorizer::CreateNamed(name, color, kColorizerSolid, {}, 0, 0, 0, 0)
                : LColorizer::CreateUnnamed(color, kColorizerSolid, {}, 0, 0, 0, 0);
}

// Compares addresses only and never reads through the argument, so it can be asked about an object
// that has already been destroyed.
bool InPool(const LColorizer* object)
{
    const auto& pool = LColorizer::GetPool();
    for (uint32_t i = 0; i < pool.GetCount(); ++i)
        if (pool.GetAt(i).Get() == object)
            return true;
    return false;
}

TEST(ColorizerTest, TextFormsOfSolidAndGradient)
{
    // The packed word has alpha in its top byte, then red, green and blue: {1, 0, 0, 1} gives ff,
    // ff, 00, 00. The name "Red" is no part of the text form.
    EXPECT_EQ(std::u16string(u"0:0xffff0000"), Solid(u"Red", kRed)->ToString().GetBuffer());
    RCPtr<LColorizer> down = LColorizer::CreateUnnamed(kBlack, kColorizerLinear, kWhite, 0, 0, 0, 1);
    EXPECT_EQ(std::u16string(u"1:0xff000000:0xffffffff:0.000000:0.000000:0.000000:1.000000"),
              down->ToString().GetBuffer());
    // An anonymous name is "*" followed by the text form, so it is derived from the values alone.
    EXPECT_EQ(std::u16string(u"*1:0xff000000:0xffffffff:0.000000:0.000000:0.000000:1.000000"),
              down->GetName().GetBuffer());
}

TEST(ColorizerTest, SolidIgnoresGradientFieldsAndSharesOneObject)
{
    RCPtr<LColorizer> a = LColorizer::CreateUnnamed(kRed, kColorizerSolid, kWhite, 0.1f, 0.2f, 0.3f, 0.4f);
    RCPtr<LColorizer> b = LColorizer::CreateUnnamed(kRed, kColorizerSolid, kBlack, 0.5f, 0.6f, 0.7f, 0.8f);
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(RGBAColor{}, a->GetEndColor());
    EXPECT_EQ(0.0f, a->GetEndY());
}

TEST(ColorizerTest, OrderByTypeThenSignedPackedColour)
{
    const LColorizer opaque(u"", 0, RGBAColor{0, 0, 0, 1}, {}, 0, 0, 0, 0);
    // Alpha 0.2 packs to 51, or 0x33, so this word is 0x33ffffff and positive as a signed number.
    // The opaque black above is 0xff000000, which is -16777216 and orders first.
    const LColorizer faint(u"", 0, RGBAColor{1, 1, 1, 0.2f}, {}, 0, 0, 0, 0);
    const LColorizer gradient(u"", 1, RGBAColor{0, 0, 0, 1}, kWhite, 0, 0, 0, 1);
    EXPECT_TRUE(opaque.IsLess(&faint)); // alpha 1 packs negative
    EXPECT_FALSE(faint.IsLess(&opaque));
    // The type outranks the colour: the gradient's packed word is negative and would go first by
    // colour, but type 0 comes before type 1.
    EXPECT_TRUE(faint.IsLess(&gradient));
    EXPECT_FALSE(opaque.IsLess(nullptr));
    // Same packed word, different floats: neither orders first, and they differ.
    const LColorizer x(u"", 0, RGBAColor{0.5f, 0, 0, 1}, {}, 0, 0, 0, 0);
    const LColorizer y(u"", 0, RGBAColor{0.5001f, 0, 0, 1}, {}, 0, 0, 0, 0);
    // Red scales to 127.5 and to about 127.53 of 255, which become the same byte. The checks below
    // mean something only while the packed words agree, hence the assertion.
    ASSERT_EQ(x.GetColor().ToARGB(), y.GetColor().ToARGB());
    EXPECT_FALSE(x.IsLess(&y));
    EXPECT_FALSE(y.IsLess(&x));
    EXPECT_FALSE(x.HasSameValues(&y));
    // Names decide last, case-sensitively: "B" before "a".
    const LColorizer upper(u"B", 0, kRed, {}, 0, 0, 0, 0);
    const LColorizer lower(u"a", 0, kRed, {}, 0, 0, 0, 0);
    EXPECT_TRUE(upper.IsLess(&lower));
    EXPECT_FALSE(upper.IsIdentical(&lower));
    EXPECT_TRUE(upper.HasSameValues(&lower));
}

TEST(ColorizerPoolTest, NamedCreationRules)
{
    const uint32_t before = LColorizer::GetPool().GetCount();
    // A leading "*" is reserved for anonymous names, so it is refused like the empty name, and
    // neither attempt may leave an entry behind.
    EXPECT_FALSE(Solid(u"", kRed));
    EXPECT_FALSE(Solid(u"*A", kRed));
    EXPECT_EQ(before, LColorizer::GetPool().GetCount());

    RCPtr<LColorizer> first = Solid(u"Accent", kRed);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.Get(), Solid(u"Accent", kRed).Get());
    EXPECT_FALSE(Solid(u"Accent", kWhite)); // taken by other values
    EXPECT_EQ(kRed, first->GetColor());
    // An anonymous request with the values of a named colorizer gets the named one.
    EXPECT_EQ(first.Get(), Solid(nullptr, kRed).Get());
}

// A second load's description under a name pooled with other values keeps the name beside the
// holder: lookups answer the holder until it leaves, then the other takes the name over.
TEST(ColorizerPoolTest, NameKeptBesideItsHolderPassesToItWhenTheHolderLeaves)
{
    const auto beside = [](RGBAColor color) {
        return LColorizer::CreateNamed(u"Shared", color, kColorizerSolid, {}, 0, 0, 0, 0, NameInUse::KeepBeside);
    };
    RCPtr<LColorizer> holder = Solid(u"Shared", kRed);
    RCPtr<LColorizer> second = beside(kWhite);
    ASSERT_TRUE(second);
    EXPECT_NE(holder.Get(), second.Get());
    EXPECT_EQ(std::u16string(u"Shared"), second->GetName().GetBuffer());
    // Asking again with the same name and values finds the object already kept beside the holder,
    // so repeated loads do not pile up duplicates.
    EXPECT_EQ(second.Get(), beside(kWhite).Get());
    EXPECT_EQ(holder.Get(), beside(kRed).Get());
    EXPECT_FALSE(Solid(u"Shared", kBlack)); // refusing still refuses
    EXPECT_EQ(holder.Get(), LColorizer::GetPool().FindPooled(u"Shared").Get());
    Array<WideString> names;
    LColorizer::GetPool().GetNames(names, false, nullptr);
    uint32_t listed = 0;
    for (uint32_t i = 0; i < names.GetCount(); ++i)
        listed += names.GetAt(i) == WideString(u"Shared") ? 1 : 0;
    // Two pooled objects carry the name at this point, yet the list of names must show it once.
    EXPECT_EQ(1u, listed);

    holder = nullptr;
    EXPECT_EQ(second.Get(), LColorizer::GetPool().FindPooled(u"Shared").Get());
    EXPECT_EQ(second.Get(), Solid(u"Shared", kWhite).Get());
    // The roles are now reversed: white holds the name, so red, which was its first owner, is the
    // one refused.
    EXPECT_FALSE(Solid(u"Shared", kRed));
}

TEST(ColorizerPoolTest, NamedCreationAdoptsAnonymousNeighbour)
{
    const RGBAColor teal{0, 0.5f, 0.5f, 1};
    RCPtr<LColorizer> anonymous = Solid(nullptr, teal);
    ASSERT_TRUE(IsAnonymousName(anonymous->GetName()));
    const uint32_t count = LColorizer::GetPool().GetCount();
    RCPtr<LColorizer> named = Solid(u"Teal", teal);
    // The anonymous object is renamed in place, so everyone already holding it sees the new name,
    // and the pool gains no second entry with the same values.
    EXPECT_EQ(anonymous.Get(), named.Get());
    EXPECT_EQ(std::u16string(u"Teal"), anonymous->GetName().GetBuffer());
    EXPECT_EQ(count, LColorizer::GetPool().GetCount());
    EXPECT_EQ(anonymous.Get(), LColorizer::GetPool().FindPooled(u"Teal").Get());
}

TEST(ColorizerPoolTest, LeavesThePoolOnLastOutsideRelease)
{
    RCPtr<LColorizer> c = Solid(u"Transient", RGBAColor{0.25f, 0.25f, 0.25f, 1});
    const LColorizer* raw = c.Get();
    RCPtr<LColorizer> second = c;
    second = nullptr;
    // The pool's own reference does not count as an outside one. Dropping one of two outside
    // references keeps the entry, and dropping the last removes it.
    EXPECT_TRUE(InPool(raw));
    c = nullptr;
    EXPECT_FALSE(InPool(raw));
    EXPECT_FALSE(LColorizer::GetPool().FindPooled(u"Transient"));
    // A later creation builds a new object with the name.
    RCPtr<LColorizer> again = Solid(u"Transient", kWhite);
    ASSERT_TRUE(again);
    EXPECT_EQ(kWhite, again->GetColor());
}

TEST(ColorizerPoolTest, PoolStaysSortedWhateverTheInsertionOrder)
{
    // Holding every colorizer keeps it pooled until the check; a dropped one would leave at once
    // and the order would go untested.
    std::vector<RCPtr<LColorizer>> held;
    for (int i : {7, 3, 9, 1, 5, 8, 2, 6, 4, 0})
        held.push_back(Solid(nullptr, RGBAColor{i / 10.0f, 0, 0, 0.25f}));
    const auto& pool = LColorizer::GetPool();
    // Walks the whole pool, including entries from elsewhere. Only a descent is an error, since
    // neighbours may tie when their packed words are equal.
    for (uint32_t i = 1; i < pool.GetCount(); ++i)
        EXPECT_FALSE(pool.GetAt(i)->IsLess(pool.GetAt(i - 1).Get())) << i;
}

TEST(ColorizerPoolTest, BitmapsGetTheirAnonymousColorizerFromThePool)
{
    RCPtr<IColorizer> fromBitmaps = IColorizer::CreateUnnamed(kRed, kColorizerSolid, {}, 0, 0, 0, 0);
    ASSERT_TRUE(fromBitmaps);
    // The cast to the base makes both sides the same pointer type, so the comparison is about the
    // object and not about where its base part lies.
    EXPECT_EQ(static_cast<IColorizer*>(Solid(nullptr, kRed).Get()), fromBitmaps.Get());
}

} // namespace
} // namespace HY

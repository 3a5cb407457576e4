/*
 * Checks part descriptors on two levels: objects built directly, for text form and value
 * comparison, and objects from the Create functions, which share one sorted pool. Equal anonymous
 * requests must lead to one pooled object, and an entry stays in the pool as long as something
 * refers to it. The actual visual part is made on request, and neither loading its image nor
 * releasing it may disturb the pool's order. Lookup and renaming by name also involve the skin
 * store, which is process-wide state like the pool; tests therefore compare counts with a starting
 * value and put the store back.
 */
#include "Device/ZIRurivarov/Skin/VisualPartDescriptor.h"

#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Skin/NonClientList.h"
#include "Device/ZIRurivarov/Skin/SkinStore.h"
#include "Device/ZIRurivarov/Skin/VisualPart.h"
#include "Platform/Base/Utf.h"

namespace HY {
namespace {

using Slice = LVisualPartDescriptor::ImageSlice;

// SKIN_FIXTURES must be a string literal macro, as it is joined to the file name at compile time.
// The image is read from disk when a test asks for the visual part.
const WideString kKnob = WideString(SKIN_FIXTURES "/knob.png");

// A solid colour under a given name. The name matters to callers because it appears in a part's
// text form and decides the order of parts that are otherwise equal.
RCPtr<LColorizer> Colour(const char16_t* name, RGBAColor color)
{
    return LColorizer::CreateNamed(name, color, kColorizerSolid, {}, 0, 0, 0, 0);
}

// Compares neighbours, which is enough for a whole list when the order is transitive. Equivalent
// neighbours pass, and so does a pool with fewer than two entries.
bool PoolIsSorted()
{
    const auto& pool = LVisualPartDescriptor::GetPool();
    for (uint32_t i = 1; i < pool.GetCount(); ++i)
        if (pool.GetAt(i)->IsLess(pool.GetAt(i - 1).Get()))
            return false;
    return true;
}

// Stored part names, as the control factory lists its part files.
class FakeStore : public ISkinStore {
public:
    // Holds plain pointers without owning the text, so the strings must outlive the store; string
    // literals do.
    std::vector<const char16_t*> names;
    RCPtr<LVisualPartDescriptor> ReadPart(const WideString& name) override
    {
        // A listed name yields a green 3 by 3 part made on the spot, so a width of 3 tells a test
        // that the part came from here. Other names give null, meaning "not stored".
        for (const char16_t* n : names)
            if (name == n)
                return LVisualPartDescriptor::CreateNamedWithColorizer(
                    name, Colour(u"Stored", {0, 1, 0, 1}), {3, 3}, kResizeStretch, 1.0f, {});
        return nullptr;
    }
    // Appends to the caller's array and leaves what is already in it.
    void GetPartNames(IArray<WideString>& out) override
    {
        for (const char16_t* n : names)
            out.Add(n);
    }
    RCPtr<LNonClientList> ReadNonClientList(const WideString&) override { return nullptr; }
    void GetNonClientListNames(IArray<WideString>&) override {}
};

TEST(VisualPartDescriptorTest, TextFormAndSizeFromTheImage)
{
    // With an image file the slice decides the size, so the {99, 99} passed here is ignored and
    // the width is 32.
    const LVisualPartDescriptor knob(u"Knob", {u"Images\\Knob.png", 0, 0, 32, 32}, kResizeStretch, nullptr,
                                     {99, 99}, 1.0f, {});
    EXPECT_EQ(32, knob.GetWidth());
    // The text drops the directory, with either kind of slash, and does not contain the part's own
    // name "Knob". After the file come the rectangle, the size, the resize type, the colorizer
    // name, the alpha and the second slice.
    EXPECT_EQ(std::u16string(u"Knob.png:0:0:32:32:32:32:0::1::0:0:0:0"), knob.ToString().GetBuffer());
    const LVisualPartDescriptor fill(u"", {}, kResizeTile, Colour(u"Ink", {0, 0, 0, 1}), {5, 7}, 0.5f,
                                     {u"masks/m.png", 2, 1, 4, 3});
    // Rectangles are written top, left, bottom, right. The slice {2, 1, 4, 3} is left, top, width,
    // height, so it reads 1, 2, 1+3=4, 2+4=6. Without an image file the size is the given 5 by 7.
    EXPECT_EQ(std::u16string(u":0:0:0:0:5:7:1:Ink:0.5:m.png:1:2:4:6"), fill.ToString().GetBuffer());
}

TEST(VisualPartDescriptorTest, ValueEqualityIgnoresFileCaseAndSmallAlphaDifferences)
{
    // The parts are built without a name and outside the pool, so that two equal ones can exist
    // side by side and be compared.
    auto make = [](const char16_t* file, float alpha, RCPtr<LColorizer> colorizer = nullptr) {
        return LVisualPartDescriptor(u"", {file, 1, 2, 8, 8}, kResizeStretch, colorizer, {}, alpha, {});
    };
    EXPECT_TRUE(make(u"Skin.png", 1).HasSameValues(&(const LVisualPartDescriptor&)make(u"SKIN.PNG", 1)));
    const LVisualPartDescriptor half = make(u"a.png", 0.5f);
    // Differs from one half by about 0.0000005, which still counts as equal; the next one differs
    // by 0.00001, which does not.
    const LVisualPartDescriptor nearHalf = make(u"a.png", 0.5000005f);
    const LVisualPartDescriptor notHalf = make(u"a.png", 0.50001f);
    EXPECT_TRUE(half.HasSameValues(&nearHalf));
    EXPECT_FALSE(half.HasSameValues(&notHalf));
    EXPECT_FALSE(half.HasSameValues(nullptr));
    // Colorizers with equal values and other names: same values, ordered by colorizer name.
    const LVisualPartDescriptor alpha = make(u"a.png", 1, Colour(u"Alpha", {0.2f, 0, 0, 1}));
    const LVisualPartDescriptor beta = make(u"a.png", 1, Colour(u"Beta", {0.2f, 0, 0, 1}));
    // Having the same values is weaker than being equivalent in the sort order: the colorizers'
    // names are ignored here but break the tie in IsLess.
    EXPECT_TRUE(alpha.HasSameValues(&beta));
    EXPECT_TRUE(alpha.IsLess(&beta));
    EXPECT_FALSE(beta.IsLess(&alpha));
    // Without a file the rectangles do not count.
    const LVisualPartDescriptor noFileA(u"", {u"", 1, 1, 2, 2}, 0, Colour(u"Ink", {0, 0, 0, 1}), {4, 4}, 1, {});
    const LVisualPartDescriptor noFileB(u"", {u"", 7, 7, 2, 2}, 0, Colour(u"Ink", {0, 0, 0, 1}), {4, 4}, 1, {});
    EXPECT_TRUE(noFileA.HasSameValues(&noFileB));
}

TEST(VisualPartDescriptorTest, EqualValuesHashAlikeSoThePoolFindsThem)
{
    // The pool finds anonymous parts through the values' hash: every pair the comparison calls
    // equal must meet there, or a second equal object would join the pool.
    const RCPtr<LColorizer> ink = LColorizer::CreateUnnamed({0, 0, 0.25f, 1}, kColorizerLinear, {1, 1, 1, 1}, 0.0f, 1, 2, 3);
    // Negative zero compares equal to zero but has another bit pattern, so a hash over the raw
    // bits would put the two colorizers in different places.
    const RCPtr<LColorizer> inkNegativeZero =
        LColorizer::CreateUnnamed({0, 0, 0.25f, 1}, kColorizerLinear, {1, 1, 1, 1}, -0.0f, 1, 2, 3);
    EXPECT_EQ(inkNegativeZero.Get(), ink.Get());
    // Two sets of arguments that HasSameValues treats as equal although their bytes differ: once
    // in the case of the file name, once in the alpha.
    struct Pair {
        Slice a, b;
        float alphaA, alphaB;
    };
    const Pair pairs[] = {
        {{u"HashSkin.png", 1, 2, 8, 8}, {u"HASHSKIN.PNG", 1, 2, 8, 8}, 1.0f, 1.0f},
        {{u"HashSkin.png", 1, 2, 8, 8}, {u"HashSkin.png", 1, 2, 8, 8}, 0.5f, 0.5000005f},
    };
    for (const Pair& pair : pairs) {
        // This reference must be held while the second part is requested; otherwise the first
        // would have left the pool and there would be nothing to find.
        const RCPtr<LVisualPartDescriptor> a =
            LVisualPartDescriptor::CreateUnnamedWithImage(pair.a, kResizeTile, ink, pair.alphaA, {});
        const RCPtr<LVisualPartDescriptor> b =
            LVisualPartDescriptor::CreateUnnamedWithImage(pair.b, kResizeTile, ink, pair.alphaB, {});
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a.Get(), b.Get()) << Platform::Utf16ToUtf8(std::u16string_view(pair.b.file.GetBuffer()));
    }
    // Without a file the rectangle does not count.
    const RCPtr<LVisualPartDescriptor> filled =
        LVisualPartDescriptor::CreateUnnamedWithColorizer(ink, {5, 6}, kResizeStretch, 1.0f, {u"", 1, 1, 2, 2});
    // The ignored rectangle is that of the trailing slice: {1, 1, 2, 2} and {9, 9, 3, 3} differ,
    // but neither slice names a file.
    EXPECT_EQ(LVisualPartDescriptor::CreateUnnamedWithColorizer(ink, {5, 6}, kResizeStretch, 1.0f, {u"", 9, 9, 3, 3}).Get(),
              filled.Get());
    // A part that left the pool is not found again; an equal one asked for later is new.
    const uint32_t before = LVisualPartDescriptor::GetPool().GetCount();
    // The size {77, 1} is used by no other part in this test, so the request has to add exactly
    // one entry.
    RCPtr<LVisualPartDescriptor> passing =
        LVisualPartDescriptor::CreateUnnamedWithColorizer(ink, {77, 1}, kResizeStretch, 1.0f, {});
    EXPECT_EQ(LVisualPartDescriptor::GetPool().GetCount(), before + 1);
    passing = nullptr;
    EXPECT_EQ(LVisualPartDescriptor::GetPool().GetCount(), before);
    passing = LVisualPartDescriptor::CreateUnnamedWithColorizer(ink, {77, 1}, kResizeStretch, 1.0f, {});
    EXPECT_EQ(passing->GetWidth(), 77);
    // The pool has had an entry removed and another inserted by now, and both steps must keep its
    // order.
    EXPECT_TRUE(PoolIsSorted());
}

TEST(VisualPartDescriptorTest, CreationRefusesMissingArguments)
{
    RCPtr<LColorizer> ink = Colour(u"Ink", {0, 0, 0, 1});
    // A named part needs a name that is not empty and does not begin with "*", the mark of
    // anonymous parts.
    EXPECT_FALSE(LVisualPartDescriptor::CreateNamedWithImage(u"", {u"a.png", 0, 0, 2, 2}, 0, nullptr, 1, {}));
    EXPECT_FALSE(LVisualPartDescriptor::CreateNamedWithImage(u"*A", {u"a.png", 0, 0, 2, 2}, 0, nullptr, 1, {}));
    EXPECT_FALSE(LVisualPartDescriptor::CreateNamedWithImage(u"A", {}, 0, nullptr, 1, {}));
    EXPECT_FALSE(LVisualPartDescriptor::CreateNamedWithColorizer(u"A", nullptr, {2, 2}, 0, 1, {}));
    // A colorizer does not make up for a missing image file here; a part of pure colour has its
    // own Create function.
    EXPECT_FALSE(LVisualPartDescriptor::CreateUnnamedWithImage({}, 0, ink, 1, {}));
    EXPECT_FALSE(LVisualPartDescriptor::CreateUnnamedWithColorizer(nullptr, {2, 2}, 0, 1, {}));
    EXPECT_FALSE(LVisualPartDescriptor::CreateFromBitmap(nullptr, 0, 1, {}));
}

TEST(VisualPartDescriptorTest, DescriptorsOfInMemoryBitmapsAreKeyedByTheBitmapObject)
{
    RCPtr<LBitmap> first = LBitmap::CreateFilledBitmap({3, 3}, {1, 0, 0, 1});
    // Same size and same colour as the first bitmap, but a different object, so only a comparison
    // by address can tell them apart.
    RCPtr<LBitmap> twin = LBitmap::CreateFilledBitmap({3, 3}, {1, 0, 0, 1});
    RCPtr<LVisualPartDescriptor> a = LVisualPartDescriptor::CreateFromBitmap(first, kResizeStretch, 1, {});
    RCPtr<LVisualPartDescriptor> b = LVisualPartDescriptor::CreateFromBitmap(first, kResizeStretch, 1, {});
    RCPtr<LVisualPartDescriptor> c = LVisualPartDescriptor::CreateFromBitmap(twin, kResizeStretch, 1, {});
    ASSERT_TRUE(a && c);
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_NE(a.Get(), c.Get());
    EXPECT_EQ(3, a->GetWidth());
    EXPECT_TRUE(a->IsBitmapObject());
    // The visual part draws from the caller's own bitmap, not from a copy.
    EXPECT_EQ(first.Get(), a->GetVisualPart()->GetBitmap().Get());
}

TEST(VisualPartDescriptorTest, LoadingTheImageDoesNotMoveADescriptorInThePoolOrder)
{
    // All three descriptors use the same slice, so their names alone separate them in the order.
    const Slice slice{kKnob, 0, 0, 2, 2};
    RCPtr<LVisualPartDescriptor> a = LVisualPartDescriptor::CreateNamedWithImage(u"KnobA", slice, 0, nullptr, 1, {});
    RCPtr<LVisualPartDescriptor> b = LVisualPartDescriptor::CreateNamedWithImage(u"KnobB", slice, 0, nullptr, 1, {});
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->IsLess(b.Get()));
    RCPtr<LVisualPart> part = a->GetVisualPart(); // loads a's bitmap only
    ASSERT_TRUE(part && part->GetBitmap());
    // If the comparison looked at the loaded bitmap, "a" would change its rank while staying in
    // its old slot, and searches in the sorted pool would go wrong.
    EXPECT_TRUE(a->IsLess(b.Get()));
    EXPECT_FALSE(b->IsLess(a.Get()));
    EXPECT_TRUE(PoolIsSorted());
    // Inserting searches the pool by comparison, which now meets one loaded descriptor and one
    // that is not.
    RCPtr<LVisualPartDescriptor> c = LVisualPartDescriptor::CreateNamedWithImage(u"KnobC", slice, 0, nullptr, 1, {});
    EXPECT_TRUE(PoolIsSorted());
    EXPECT_EQ(a.Get(), LVisualPartDescriptor::Find(u"KnobA", false).Get());
}

TEST(VisualPartDescriptorTest, CachedPartIsSharedAndGoesWithItsLastHolder)
{
    RCPtr<LVisualPartDescriptor> d =
        LVisualPartDescriptor::CreateNamedWithImage(u"Cached", {kKnob, 0, 0, 2, 2}, 0, nullptr, 1, {});
    // The descriptor remembers the part it made but does not own it; the part lives as long as
    // someone outside holds it.
    RCPtr<LVisualPart> part = d->GetVisualPart();
    EXPECT_EQ(part.Get(), d->GetVisualPart().Get());
    // The plain pointer stays valid after the part is released because the descriptor itself keeps
    // the loaded bitmap.
    const LBitmap* bitmap = d->GetBitmap().Get();
    ASSERT_NE(nullptr, bitmap);
    const LVisualPart* old = part.Get();
    part = nullptr; // the cache lets go of it
    RCPtr<LVisualPart> again = d->GetVisualPart();
    EXPECT_EQ(bitmap, again->GetBitmap().Get()); // the loaded bitmap is reused
    (void)old;
    // The descriptor leaves the pool once its holders and its part are gone.
    const LVisualPartDescriptor* raw = d.Get();
    // The living part still refers to its descriptor, so the pool can find it even though no test
    // variable holds it any more. The raw pointer serves as an address to compare, nothing else.
    d = nullptr;
    EXPECT_EQ(raw, LVisualPartDescriptor::Find(u"Cached", false).Get());
    again = nullptr;
    EXPECT_FALSE(LVisualPartDescriptor::Find(u"Cached", false));
}

TEST(VisualPartDescriptorTest, NamesFindAndRenameConsultTheStoredSkin)
{
    FakeStore store;
    store.names = {u"a", u"Stored", u"Pooled"};
    // The store is a local variable and is registered by plain pointer, so it has to be
    // unregistered before the test ends.
    ISkinStore::Set(&store);
    RCPtr<LColorizer> ink = Colour(u"Ink", {0, 0, 0, 1});
    // "Pooled" is known both to the pool and to the store, which makes it the case for merging
    // duplicate names.
    RCPtr<LVisualPartDescriptor> pooled =
        LVisualPartDescriptor::CreateNamedWithColorizer(u"Pooled", ink, {1, 1}, 0, 1, {});
    RCPtr<LVisualPartDescriptor> upper = LVisualPartDescriptor::CreateNamedWithColorizer(u"B", ink, {2, 1}, 0, 1, {});
    // Held so that at least one anonymous part is in the pool when the names are listed with and
    // without such parts.
    RCPtr<LVisualPartDescriptor> anon = LVisualPartDescriptor::CreateUnnamedWithColorizer(ink, {9, 9}, 0, 1, {});

    Array<WideString> names;
    LVisualPartDescriptor::GetNames(names, false);
    std::vector<std::u16string> listed;
    for (uint32_t i = 0; i < names.GetCount(); ++i)
        listed.emplace_back(names.GetAt(i).GetBuffer());
    // "B" before "a" (code units); "Pooled" once; no anonymous names.
    const auto pos = [&](std::u16string s) { return std::find(listed.begin(), listed.end(), s) - listed.begin(); };
    EXPECT_LT(pos(u"B"), pos(u"a"));
    EXPECT_EQ(1, std::count(listed.begin(), listed.end(), u"Pooled"));
    EXPECT_EQ(0, std::count_if(listed.begin(), listed.end(), [](auto& s) { return s[0] == u'*'; }));
    LVisualPartDescriptor::GetNames(names, true);
    EXPECT_LT(names.GetCount(), 1000u);
    EXPECT_EQ(u'*', names.GetAt(0).GetBuffer()[0]); // "*" sorts before letters

    // With false the search is limited to the pool; with true a name missing there is read from
    // the store, which gives the 3 by 3 part.
    EXPECT_FALSE(LVisualPartDescriptor::Find(u"Stored", false));
    RCPtr<LVisualPartDescriptor> stored = LVisualPartDescriptor::Find(u"Stored", true);
    ASSERT_TRUE(stored);
    EXPECT_EQ(3, stored->GetWidth());

    // A stored name is taken even if no such part has been loaded; otherwise two different parts
    // could later claim "a".
    EXPECT_EQ(E_INVALIDARG, LVisualPartDescriptor::Rename(u"Pooled", u"a")); // only on file
    EXPECT_EQ(E_INVALIDARG, LVisualPartDescriptor::Rename(u"Pooled", u"*New"));
    EXPECT_EQ(E_INVALIDARG, LVisualPartDescriptor::Rename(u"Pooled", u""));
    // A missing source is a failure, while an unusable new name is an argument error.
    EXPECT_EQ(E_FAIL, LVisualPartDescriptor::Rename(u"Absent", u"New"));
    EXPECT_EQ(S_OK, LVisualPartDescriptor::Rename(u"Pooled", u"Renamed"));
    EXPECT_EQ(pooled.Get(), LVisualPartDescriptor::Find(u"Renamed", false).Get());
    // The store still lists "Pooled", so the search has to stay within the pool to show that the
    // old name is gone there.
    EXPECT_FALSE(LVisualPartDescriptor::Find(u"Pooled", false));
    ISkinStore::Set(nullptr);
}

} // namespace
} // namespace HY

/*
 * Exercises the font cache, the measuring of fonts through an installed renderer, and the lookup
 * of installed families. The cache and the list of installed names are shared by the whole
 * process, so each font test asks for a family name of its own. The measuring tests put a stub
 * renderer in place through a scope object, and read its call counter to tell a fresh measurement
 * from a remembered one.
 */
#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/Fonts/InstalledFonts.h"

#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Renderer/Renderer.h"

namespace {

using HY::LFont;
using HY::RCPtr;
using HY::WideString;

// Derives its metrics from the font's size, so an expected value can be worked out by hand: size
// 12 with a lineFactor of 2 gives line height 24, ascent -12 and descent 3.
class MeasuringRenderer : public HY::LMeasurementRenderer {
public:
    HRESULT GetFontMetrics(const HY::ConstRCPtr<LFont>& font, int32_t& lineHeight, int32_t& ascent,
                           int32_t& descent) override
    {
        // Counted before the failure check, so that failed attempts show up in the counter too.
        ++calls;
        if (fail) return E_FAIL;
        lineHeight = static_cast<int32_t>(font->GetSize() * lineFactor);
        ascent = -static_cast<int32_t>(font->GetSize());
        descent = 3;
        return 0;
    }
    HY::RectF& MeasureTextRange(HY::RectF& bounds, const WideString&, const HY::ConstRCPtr<LFont>&, uint32_t,
                                uint32_t) override
    {
        return bounds;
    }

    int calls = 0;
    bool fail = false;
    // Two renderers with different factors give different line heights for one font, which shows
    // whose measurement is in use.
    float lineFactor = 2;
};

// Installs a renderer as the measuring source and clears the source at the end of the block. The
// lambda captures a plain pointer, so the renderer must be declared before the scope and thus
// outlive it.
class MeasuringSourceScope {
public:
    explicit MeasuringSourceScope(HY::LMeasurementRenderer* renderer)
    {
        LFont::SetMeasuringRendererSource([renderer] { return renderer; });
    }
    ~MeasuringSourceScope() { LFont::SetMeasuringRendererSource(nullptr); }
};

TEST(Font, OneCachedObjectPerFamilySizeAndStyle)
{
    const RCPtr<LFont> font = LFont::GetFont(u"Cache Test", 10.0f, LFont::kRegular);
    EXPECT_EQ(LFont::GetFont(u"Cache Test", 10.0f, 0).Get(), font.Get());
    EXPECT_EQ(LFont::GetFont(u"cache TEST", 10.0f, 0).Get(), font.Get()) << "families compare without case";
    // Half a point is enough for a separate object: sizes are not rounded to whole numbers for the
    // lookup.
    const RCPtr<LFont> larger = LFont::GetFont(u"Cache Test", 10.5f, 0);
    const RCPtr<LFont> bold = LFont::GetFont(u"Cache Test", 10.0f, LFont::kBold);
    EXPECT_NE(larger.Get(), font.Get());
    EXPECT_NE(bold.Get(), font.Get());
    EXPECT_NE(LFont::GetFont(u"Cache Test\u00e9", 10.0f, 0).Get(), font.Get());
    // Identifiers rise in the order of creation: font, then larger, then bold.
    EXPECT_LT(LFont::GetUniqueID(font), LFont::GetUniqueID(larger));
    EXPECT_LT(LFont::GetUniqueID(larger), LFont::GetUniqueID(bold));
    // The family keeps the spelling of the first request; the later lookup as "cache TEST" did not
    // change it.
    EXPECT_EQ(font->GetFamily(), WideString(u"Cache Test"));
}

TEST(Font, MetricsAreMeasuredOnceByTheInstalledRenderer)
{
    // The cache keeps a font, and the metrics measured for it, for the life of
    // the process: an earlier run's font is let go so that this one is new.
    LFont::GetFont(u"Metrics Test", 12.0f, 0)->ReleaseInternalReferences();
    const RCPtr<LFont> font = LFont::GetFont(u"Metrics Test", 12.0f, 0);
    EXPECT_EQ(font->GetLineHeight(), -1) << "nothing measures before there is a renderer";

    RCPtr<MeasuringRenderer> renderer(new MeasuringRenderer);
    MeasuringSourceScope scope(renderer.Get());
    renderer->fail = true;
    // Each getter that finds no metrics asks the renderer again, so these two failing reads make
    // two calls.
    EXPECT_EQ(font->GetAscent(), 0);
    EXPECT_EQ(font->GetLineHeight(), -1);
    EXPECT_EQ(renderer->calls, 2) << "a failed measurement is tried again";

    renderer->fail = false;
    EXPECT_EQ(font->GetAscent(), -12);
    EXPECT_EQ(font->GetLineHeight(), 24);
    EXPECT_EQ(font->GetDescent(), 3);
    // Two failed calls plus the one successful call made by GetAscent; the other two getters add
    // none.
    EXPECT_EQ(renderer->calls, 3) << "one measurement fills all three values";
}

// A cached font outlives the renderer that measured it: the next renderer measures it afresh
// (the designer's lists took their row height from a test's renderer that was gone).
TEST(Font, ANewMeasuringRendererMeasuresCachedFontsAgain)
{
    const RCPtr<LFont> font = LFont::GetFont(u"Renderer Change Test", 10.0f, 0);
    RCPtr<MeasuringRenderer> first(new MeasuringRenderer);
    RCPtr<MeasuringRenderer> second(new MeasuringRenderer);
    // Size 10 gives 30 here and 20 with the first renderer, so a stale value cannot pass for a new
    // one.
    second->lineFactor = 3;
    {
        // The inner block ends the scope, leaving no source installed for the check that follows.
        MeasuringSourceScope scope(first.Get());
        EXPECT_EQ(font->GetLineHeight(), 20);
    }
    EXPECT_EQ(font->GetLineHeight(), -1) << "without a renderer nothing is known";
    MeasuringSourceScope scope(second.Get());
    EXPECT_EQ(font->GetLineHeight(), 30);
    EXPECT_EQ(second->calls, 1);
}

TEST(Font, RemovedFromTheCacheByItsInternalReferences)
{
    const RCPtr<LFont> first = LFont::GetFont(u"Release Test", 9.0f, 0);
    const RCPtr<LFont> other = LFont::GetFont(u"Release Test", 9.0f, LFont::kItalic);
    const int32_t otherId = LFont::GetUniqueID(other);
    EXPECT_EQ(first->ReleaseInternalReferences(), 0);
    EXPECT_EQ(first->ReleaseInternalReferences(), E_FAIL);
    const RCPtr<LFont> again = LFont::GetFont(u"Release Test", 9.0f, 0);
    // first still holds the old object, so its address cannot have been reused and differing
    // pointers do mean a new font.
    EXPECT_NE(again.Get(), first.Get());
    EXPECT_GT(LFont::GetUniqueID(again), otherId);
    EXPECT_EQ(LFont::GetUniqueID(other), otherId);
    // The italic font shares family and size with the released one but stays cached.
    EXPECT_EQ(LFont::GetFont(u"Release Test", 9.0f, LFont::kItalic).Get(), other.Get());
}

TEST(InstalledFonts, FamiliesByTheFullNameOfTheirRegularFace)
{
    // DejaVu comes with the project's setup.
    struct Case {
        const char16_t* family;
        bool installed;
    };
    // The list has one name per family, that of its regular face, so the bold face's name is not
    // found. Names are compared whole, so "DejaVu" alone does not match either.
    const Case cases[] = {
        {u"DejaVu Sans", true},
        {u"dejavu SANS", true},
        {u"DejaVu Sans Mono", true},
        {u"DejaVu Sans Bold", false},
        {u"DejaVu", false},
        {u"No Such Font Family", false},
        {u"", false},
    };
    for (const Case& c : cases) {
        // Narrowed for the failure message, since a stream does not print char16_t characters as
        // text.
        const HY::NarrowString name = WideString(c.family).ToNarrow();
        EXPECT_EQ(HY::IsFontInstalled(c.family), c.installed) << name.GetBuffer();
    }
    const uint32_t listed = HY::g_InstalledFontNames.GetCount();
    EXPECT_GT(listed, 0u);
    // The answer does not matter here; only the length of the list is checked after another
    // lookup.
    HY::IsFontInstalled(u"DejaVu Serif");
    EXPECT_EQ(HY::g_InstalledFontNames.GetCount(), listed) << "the list is read once";
}

} // namespace

#include "Device/ZIRurivarov/Fonts/Font.h"

#include "Device/ZIRurivarov/Renderer/Renderer.h"
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrArray.h"

namespace HY {

namespace {

// Holds ordinary references (not internal ones): a font leaves it only through
// ReleaseInternalReferences, else it stays until the process ends.
RCPtrArray<LFont, 1, 0>& FontCache()
{
    static RCPtrArray<LFont, 1, 0> cache;
    return cache;
}

LFont::MeasuringRendererSource& MeasuringSource()
{
    static LFont::MeasuringRendererSource source;
    return source;
}

int32_t g_LastFontID = 0;

bool SameFamily(const WideString& a, const WideString& b) { return a.SharesBufferWith(b) || a.Compare(b, false) == 0; }

// The slot of the cached font with these values, searched from the last to the first; -1.
int32_t FindCached(const WideString& family, float size, int32_t style)
{
    RCPtrArray<LFont, 1, 0>& cache = FontCache();
    for (int32_t i = static_cast<int32_t>(cache.GetCount()) - 1; i >= 0; --i) {
        const LFont* font = cache[static_cast<uint32_t>(i)].Get();
        if (font->GetSize() == size && font->GetStyle() == style && SameFamily(font->GetFamily(), family)) return i;
    }
    return -1;
}

} // namespace

LFont::LFont(const WideString& family, float size, int32_t style, int32_t uniqueId)
    : family_(family), size_(size), style_(style), uniqueId_(uniqueId)
{
}

RCPtr<LFont> LFont::GetFont(const WideString& family, float size, int32_t style)
{
    if (const int32_t slot = FindCached(family, size, style); slot >= 0)
        return FontCache()[static_cast<uint32_t>(slot)];
    RCPtr<LFont> font(new LFont(family, size, style, ++g_LastFontID));
    FontCache().Add(font);
    return font;
}

void LFont::SetMeasuringRendererSource(MeasuringRendererSource source)
{
    MeasuringSource() = std::move(source);
    // Metrics belong to the renderer that measured them: another renderer (or none) measures
    // afresh, else a font kept in the cache answers with the sizes of a renderer that is gone.
    RCPtrArray<LFont, 1, 0>& cache = FontCache();
    for (uint32_t i = 0; i < cache.GetCount(); ++i) {
        const LFont& font = *cache[i];
        font.lineHeight_ = -1;
        font.ascent_ = font.descent_ = 0;
    }
}

LMeasurementRenderer* LFont::GetMeasuringRenderer() { return MeasuringSource() ? MeasuringSource()() : nullptr; }

void LFont::Measure() const
{
    if (lineHeight_ >= 0) return;
    LMeasurementRenderer* renderer = MeasuringSource() ? MeasuringSource()() : nullptr;
    if (renderer == nullptr) return;
    int32_t lineHeight = -1;
    int32_t ascent = 0;
    int32_t descent = 0;
    if (renderer->GetFontMetrics(ConstRCPtr<LFont>(const_cast<LFont*>(this)), lineHeight, ascent, descent) < 0) return;
    lineHeight_ = lineHeight;
    ascent_ = ascent;
    descent_ = descent;
}

int32_t LFont::GetLineHeight() const
{
    Measure();
    return lineHeight_;
}

int32_t LFont::GetAscent() const
{
    Measure();
    return ascent_;
}

int32_t LFont::GetDescent() const
{
    Measure();
    return descent_;
}

HRESULT LFont::ReleaseInternalReferences()
{
    const int32_t slot = FindCached(family_, size_, style_);
    if (slot < 0) return E_FAIL;
    RCPtr<LFont> removed;
    FontCache().RemoveItem(static_cast<uint32_t>(slot), removed);
    return 0;
}

} // namespace HY

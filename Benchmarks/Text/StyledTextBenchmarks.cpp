// Styled text (LFontText), each against its baseline in the same run:
// - SetText on plain and on escape-heavy text, in ns per raw character, against a plain scan
//   that finds the escape marker and copies the characters;
// - wrapping a 2,000-character paragraph at widths 100 to 1000 px, and 1,000 to 8,000
//   characters at 500 px, with a fixed-advance measurer and with the GDI+ renderer on DejaVu
//   Sans: time per layout and measurement calls per layout, against the
//   one-character-at-a-time prefix scan that finds the same breaks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "Benchmarks/Common/AlternatingBaseline.h"
#include "Device/ZIRurivarov/Controls/FontText.h"
#include "Device/ZIRurivarov/Renderer/Gdi/GDIRenderer.h"

namespace {

using HY::ConstRCPtr;
using HY::LFont;
using HY::LFontText;
using HY::RCPtr;
using HY::RectF;
using HY::WideString;

// Characters 8 px wide at size 10, lines 16 high.
class FixedAdvanceMeasurer : public HY::LMeasurementRenderer {
public:
    HRESULT GetFontMetrics(const ConstRCPtr<LFont>&, int32_t& lineHeight, int32_t& ascent, int32_t& descent) override
    {
        lineHeight = 16;
        ascent = -12;
        descent = 4;
        return 0;
    }
    RectF& MeasureTextRange(RectF& bounds, const WideString& text, const ConstRCPtr<LFont>& font, uint32_t first,
                            uint32_t count) override
    {
        const uint32_t length = text.GetLength();
        first = std::min(first, length);
        count = std::min(count, length - first);
        const float advance = font->GetSize() * 0.8f;
        bounds = RectF{advance * static_cast<float>(first), 0, advance * static_cast<float>(count), 16};
        return bounds;
    }
};

// Forwards to another measurer and counts the calls made to it (one per MeasureTextRanges).
class CountingMeasurer : public HY::LMeasurementRenderer {
public:
    explicit CountingMeasurer(HY::LMeasurementRenderer* inner) : inner_(inner) {}
    HRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, int32_t& lineHeight, int32_t& ascent,
                           int32_t& descent) override
    {
        return inner_->GetFontMetrics(font, lineHeight, ascent, descent);
    }
    RectF& MeasureTextRange(RectF& bounds, const WideString& text, const ConstRCPtr<LFont>& font, uint32_t first,
                            uint32_t count) override
    {
        ++calls;
        return inner_->MeasureTextRange(bounds, text, font, first, count);
    }
    int32_t MeasureTextRanges(const WideString& text, const ConstRCPtr<LFont>& font,
                              const HY::IArray<uint32_t>& starts, HY::IArray<RectF>& rects) override
    {
        ++calls;
        return inner_->MeasureTextRanges(text, font, starts, rects);
    }
    long calls = 0;

private:
    HY::LMeasurementRenderer* inner_;
};

WideString W(const std::u16string& text) { return WideString(text.data(), static_cast<int32_t>(text.size())); }

// Words of 2 to 9 letters with single spaces, `length` characters.
std::u16string Paragraph(size_t length)
{
    std::u16string text;
    uint32_t seed = 12345;
    while (text.size() < length) {
        seed = seed * 1103515245u + 12345u;
        const size_t word = 2 + (seed >> 16) % 8;
        for (size_t i = 0; i < word && text.size() < length; ++i)
            text += static_cast<char16_t>(u'a' + (seed >> (i + 3)) % 26);
        if (text.size() < length)
            text += u' ';
    }
    if (text.back() == u' ')
        text.back() = u'e';
    return text;
}

// Every word styled: bold, a colour, a true colour or a reset before it.
std::u16string EscapeHeavy(size_t length)
{
    const std::u16string words = Paragraph(length);
    const char16_t* codes[] = {u"\x1B[1m", u"\x1B[31m", u"\x1B[38;2;255;128;0m", u"\x1B[0m", u"\x1B[3;4m"};
    std::u16string text;
    size_t word = 0;
    for (size_t i = 0; i < words.size() && text.size() < length; ++i) {
        if (i == 0 || words[i - 1] == u' ')
            text += codes[word++ % 5];
        text += words[i];
    }
    return text;
}

// What any reading of the text must at least do: look for the marker and copy the characters.
size_t PlainScan(std::u16string_view raw, std::u16string& out)
{
    out.clear();
    size_t at = 0;
    for (;;) {
        const size_t marker = raw.find(u"\x1B[", at);
        out.append(raw.substr(at, marker == std::u16string_view::npos ? std::u16string_view::npos : marker - at));
        if (marker == std::u16string_view::npos)
            return out.size();
        at = marker + 2;
    }
}

void SetTextAgainstScan(benchmark::State& state, const std::u16string& raw)
{
    FixedAdvanceMeasurer measurer;
    LFont::SetMeasuringRendererSource([&] { return static_cast<HY::LMeasurementRenderer*>(&measurer); });
    RCPtr<LFontText> text(new LFontText(WideString(), ConstRCPtr<LFont>(LFont::GetFont(u"Bench", 10, 0)), 0xFF000000));
    // Two texts that differ in their last character, so that every call parses.
    std::u16string other = raw;
    other.back() = other.back() == u'x' ? u'y' : u'x';
    const WideString texts[2] = {W(raw), W(other)};
    int flip = 0;
    std::u16string out;
    out.reserve(raw.size());
    BenchCommon::Against(
        state, [&] { benchmark::DoNotOptimize(text->SetText(texts[flip ^= 1])); },
        [&] { benchmark::DoNotOptimize(PlainScan(raw, out)); }, 16);
    state.counters["ns/char"] = state.counters["ns"] / static_cast<double>(raw.size());
    state.counters["runs"] = static_cast<double>(text->GetParsedText().runs.size());
    LFont::SetMeasuringRendererSource(nullptr);
}

void BM_SetTextPlain(benchmark::State& state) { SetTextAgainstScan(state, Paragraph(2000)); }
BENCHMARK(BM_SetTextPlain)->UseManualTime();

void BM_SetTextEscapeHeavy(benchmark::State& state) { SetTextAgainstScan(state, EscapeHeavy(2000)); }
BENCHMARK(BM_SetTextEscapeHeavy)->UseManualTime();

// The breaks found by measuring 1, 2, 3, ... characters of each remainder: the same lines as
// LFontText's search (the benchmark checks the count), with the cost it replaced.
size_t ScanWrap(HY::LMeasurementRenderer& measurer, const ConstRCPtr<LFont>& font, std::u16string_view text,
                float width)
{
    const auto edge = [&](std::u16string_view rest, uint32_t n) {
        RectF r{};
        measurer.MeasureTextRange(r, WideString(rest.data(), static_cast<int32_t>(n)), font, 0, n);
        return r.x + r.width;
    };
    const auto breakSet = LFontText::GetLineBreakSet();
    size_t lines = 0;
    size_t at = 0;
    while (at < text.size()) {
        const std::u16string_view rest = text.substr(at);
        ++lines;
        if (edge(rest, static_cast<uint32_t>(rest.size())) < width)
            break;
        uint32_t fit = 0;
        while (edge(rest, fit + 1) < width)
            ++fit;
        uint32_t count = fit;
        for (uint32_t i = fit; i-- > 0;) {
            if (std::find(breakSet.begin(), breakSet.end(), rest[i]) != breakSet.end()) {
                count = i + 1;
                break;
            }
        }
        at += std::max<uint32_t>(count, 1);
        while (at < text.size() && text[at] == u' ')
            ++at;
    }
    return lines;
}

void WrapAgainstScan(benchmark::State& state, HY::LMeasurementRenderer& inner, const ConstRCPtr<LFont>& font)
{
    CountingMeasurer counting(&inner);
    LFont::SetMeasuringRendererSource([&] { return static_cast<HY::LMeasurementRenderer*>(&counting); });
    const int32_t width = static_cast<int32_t>(state.range(0));
    const std::u16string paragraph = Paragraph(static_cast<size_t>(state.range(1)));
    RCPtr<LFontText> text(new LFontText(W(paragraph), font, 0xFF000000));
    text->SetSize(HY::PointL{width, 100000});
    text->SetWrap(true);
    const uint32_t lines = text->LayoutLines();
    if (ScanWrap(inner, font, paragraph, static_cast<float>(width)) != lines)
        state.SkipWithError("the scan found other breaks");
    long wrapCalls = 0, scanCalls = 0;
    long rounds = 0;
    BenchCommon::Against(
        state,
        [&] {
            // Out of date, then built and measured again.
            text->SetWrap(false);
            text->SetWrap(true);
            const long before = counting.calls;
            benchmark::DoNotOptimize(text->LayoutLines());
            wrapCalls += counting.calls - before;
            ++rounds;
        },
        [&] {
            const long before = counting.calls;
            benchmark::DoNotOptimize(ScanWrap(counting, font, paragraph, static_cast<float>(width)));
            scanCalls += counting.calls - before;
        },
        2);
    state.counters["lines"] = lines;
    state.counters["calls"] = static_cast<double>(wrapCalls) / static_cast<double>(rounds);
    state.counters["scan_calls"] = static_cast<double>(scanCalls) / static_cast<double>(rounds);
    state.counters["us"] = state.counters["ns"] / 1000.0;
    LFont::SetMeasuringRendererSource(nullptr);
}

void BM_WrapFixedAdvance(benchmark::State& state)
{
    FixedAdvanceMeasurer measurer;
    WrapAgainstScan(state, measurer, ConstRCPtr<LFont>(LFont::GetFont(u"Bench", 10, 0)));
}
// Widths 100 to 1000 px on 2,000 characters; then 1,000 to 8,000 characters at 500 px, where
// the calls and the time grow in proportion to the length.
void WrapArguments(benchmark::internal::Benchmark* b)
{
    for (int width : {100, 200, 500, 1000})
        b->Args({width, 2000});
    for (int length : {1000, 4000, 8000})
        b->Args({500, length});
}
BENCHMARK(BM_WrapFixedAdvance)->Apply(WrapArguments)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_WrapGdiDejaVu(benchmark::State& state)
{
    RCPtr<HY::LGDIRenderer> renderer(new HY::LGDIRenderer);
    WrapAgainstScan(state, *renderer, ConstRCPtr<LFont>(LFont::GetFont(u"DejaVu Sans", 10, 0)));
}
BENCHMARK(BM_WrapGdiDejaVu)->Apply(WrapArguments)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

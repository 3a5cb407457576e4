#include "Device/ZIRurivarov/Controls/FontText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "Device/ZIRurivarov/Utilities/Storage/Array.h"
#include "Device/ZIRurivarov/Utilities/Storage/ConvertUTF.h"

namespace HY {

namespace {

constexpr std::u16string_view kMarker = u"\x1B[";
constexpr float kSizeLimit = 8388608.0f;

// Where a line may end: the space, the dashes and hyphens, and the fullwidth
// punctuation, digits and brackets. A break character stays at the end of
// its line.
constexpr std::array<char16_t, 53> kLineBreakSet = [] {
    std::array<char16_t, 53> set{};
    size_t n = 0;
    for (char16_t c : {u'\x20', u'\x2012', u'\x2013', u'\x2014', u'\x2E3A', u'\x2E3B', u'\x2D', u'\x2010', u'\xFE63'})
        set[n++] = c;
    for (char16_t c = 0xFF01; c <= 0xFF20; ++c)
        set[n++] = c;
    for (char16_t c = 0xFF3B; c <= 0xFF40; ++c)
        set[n++] = c;
    for (char16_t c = 0xFF5B; c <= 0xFF60; ++c)
        set[n++] = c;
    return set;
}();

bool IsLineBreak(char16_t c)
{
    return std::find(kLineBreakSet.begin(), kLineBreakSet.end(), c) != kLineBreakSet.end();
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

float Clamp(float v) { return std::clamp(v, -kSizeLimit, kSizeLimit); }

// The colours of the codes 30-37 and 90-97.
constexpr uint32_t kColours[8] = {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00,
                                  0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF};
constexpr uint32_t kLightColours[8] = {0xFF808080, 0xFFFF8080, 0xFF80FF80, 0xFFFFFF80,
                                       0xFF8080FF, 0xFFFF80FF, 0xFF80FFFF, 0xFFFFFFFF};

// Measures the runs' ranges of the text in one renderer call: each run's range runs to the next
// run's start (the last to the end of the text). False without a renderer or font, or when the
// renderer measured fewer ranges than there are runs.
bool MeasureRuns(const WideString& text, const ConstRCPtr<LFont>& font,
                 const std::vector<LFontText::FontAtIndex>& runs, Array<uint32_t>& starts, Array<RectF>& rects)
{
    rects.Clear();
    LMeasurementRenderer* renderer = LFont::GetMeasuringRenderer();
    if (renderer == nullptr || !font || runs.empty())
        return false;
    starts.Clear();
    for (const LFontText::FontAtIndex& run : runs)
        starts.Add(run.start);
    renderer->MeasureTextRanges(text, font, starts, rects);
    return rects.GetCount() == runs.size();
}

float LineHeightOf(const ConstRCPtr<LFont>& font)
{
    return font ? static_cast<float>(std::max(font->GetLineHeight(), 0)) : 0.0f;
}

} // namespace

void LFontText::ParsedLine::Reset()
{
    text = WideString();
    runs.assign(1, FontAtIndex{});
    rectangle = runs.front().rectangle;
}

LFontText::LFontText(const WideString& text, const ConstRCPtr<LFont>& font, const uint32_t& colour) : colour_(colour)
{
    SetFont(font);
    SetText(text);
}

std::span<const char16_t> LFontText::GetLineBreakSet() { return kLineBreakSet; }

bool LFontText::IsOpeningBracket(char16_t c) { return c == u'\xFF08' || c == u'[' || c == u'(' || c == u'{'; }

// --- styled text -------------------------------------------------------------------------------

bool LFontText::SetText(const WideString& text)
{
    if (text.SharesBufferWith(rawText_) || text == rawText_)
        return false;
    parsedText_.Reset();
    lines_.clear();
    rawText_ = text;

    const int32_t defaultBits = font_ ? font_->GetStyle() : 0;
    WideString visible;
    std::vector<FontStyleChange> changes;
    ParseEscapeSequences(rawText_, colour_, (defaultBits & 1) != 0, (defaultBits & 2) != 0, (defaultBits & 4) != 0,
                         visible, changes);
    parsedText_.text = visible;

    // One font per style met in this text: the cache's search runs once per style.
    std::array<ConstRCPtr<LFont>, 8> fonts;
    parsedText_.runs.clear();
    const uint32_t length = visible.GetLength();
    for (size_t i = 0; i < changes.size(); ++i) {
        const FontStyleChange& change = changes[i];
        FontAtIndex run;
        run.start = static_cast<uint32_t>(change.position);
        const uint32_t end = i + 1 < changes.size() ? static_cast<uint32_t>(changes[i + 1].position) : length;
        run.length = end - run.start;
        run.colour = change.colour;
        const int32_t bits = change.GetStyleBits();
        if (font_ && bits != font_->GetStyle()) {
            if (!fonts[bits])
                fonts[bits] = LFont::GetFont(font_->GetFamily(), font_->GetSize(), bits);
            run.font = fonts[bits];
        } else {
            run.font = font_;
        }
        parsedText_.runs.push_back(std::move(run));
    }
    MeasureLine(parsedText_);
    return true;
}

bool LFontText::SetFont(const ConstRCPtr<LFont>& font)
{
    bool changed = false;
    if (font.Get() != font_.Get()) {
        lines_.clear();
        if (!rawText_.IsEmpty()) {
            // Every run's font derives from the default font: parse again.
            const WideString text = rawText_;
            rawText_ = WideString();
            font_ = font;
            SetText(text);
        }
        changed = true;
    }
    font_ = font;
    if (rawText_.IsEmpty() || parsedText_.text.IsEmpty()) {
        parsedText_.Reset();
        parsedText_.runs.front().colour = colour_;
        parsedText_.runs.front().font = font_;
    }
    return changed;
}

bool LFontText::SetSize(const PointL& size)
{
    if (RoundToInt32(boxWidth_) == size.x && RoundToInt32(boxHeight_) == size.y)
        return false;
    boxWidth_ = Clamp(static_cast<float>(size.x));
    boxHeight_ = Clamp(static_cast<float>(size.y));
    lines_.clear();
    return true;
}

void LFontText::SetWrap(bool wrap)
{
    if (wrap == wrap_)
        return;
    wrap_ = wrap;
    lines_.clear();
}

void LFontText::SetAlignment(float horizontal, float vertical)
{
    if (horizontal == horizontalAlignment_ && vertical == verticalAlignment_)
        return;
    horizontalAlignment_ = horizontal;
    verticalAlignment_ = vertical;
    lines_.clear();
}

HRESULT LFontText::ApplySgrParameters(std::u16string_view sequence, const FontStyleChange& defaults,
                                      FontStyleChange& current)
{
    // Up to five parameters in the 17 characters after the marker. Every character that is
    // not a digit ends a parameter; one still open when the scan stops does not count.
    constexpr size_t kWindow = 17;
    constexpr uint32_t kMaxParameters = 5;
    uint32_t parameters[kMaxParameters] = {};
    uint32_t count = 0;
    uint32_t digits = 0;
    uint32_t value = 0;
    const size_t end = std::min(sequence.size(), kMarker.size() + kWindow);
    for (size_t i = kMarker.size(); i < end && count < kMaxParameters; ++i) {
        const char16_t c = sequence[i];
        if (c >= u'0' && c <= u'9') {
            if (++digits <= 3)
                value = value * 10 + static_cast<uint32_t>(c - u'0');
            continue;
        }
        // No digits, or more than three, read as 0.
        parameters[count++] = digits >= 1 && digits <= 3 ? value : 0;
        digits = 0;
        value = 0;
    }
    const auto takeDefaults = [&] {
        current = defaults;
    };
    const uint32_t code = parameters[0];
    switch (code) {
    case 0:
    case 39:
        takeDefaults();
        return 0;
    case 1:
        current.bold = true;
        return 0;
    case 3:
        current.italic = true;
        return 0;
    case 4:
        current.underline = true;
        return 0;
    case 38:
        // True colour: 38;2;red;green;blue, each channel its low eight bits.
        if (count == 5 && parameters[1] == 2) {
            current.colour = 0xFF000000u | (parameters[2] & 0xFF) << 16 | (parameters[3] & 0xFF) << 8 |
                             (parameters[4] & 0xFF);
            return 0;
        }
        takeDefaults();
        return E_FAIL;
    default:
        if (code >= 30 && code <= 37) {
            current.colour = kColours[code - 30];
            return 0;
        }
        if (code >= 90 && code <= 97) {
            current.colour = kLightColours[code - 90];
            return 0;
        }
        return E_FAIL;
    }
}

void LFontText::ParseEscapeSequences(const WideString& raw, uint32_t colour, bool bold, bool italic, bool underline,
                                     WideString& visible, std::vector<FontStyleChange>& changes)
{
    const std::u16string_view text(raw.GetBuffer(), raw.GetLength());
    constexpr size_t npos = std::u16string_view::npos;
    FontStyleChange defaults;
    defaults.position = 0;
    defaults.colour = colour;
    defaults.bold = bold;
    defaults.italic = italic;
    defaults.underline = underline;
    changes.clear();

    size_t marker = text.find(kMarker);
    if (marker == npos) {
        changes.push_back(defaults);
        visible = raw;
        return;
    }
    size_t final = text.find(u'm', marker);
    if (final == npos) {
        // An unterminated sequence ends the visible text.
        if (marker == 0)
            changes.push_back(defaults);
        visible = WideString(text.data(), static_cast<int32_t>(marker));
        return;
    }

    FontStyleChange current = defaults;
    current.position = -1;
    std::u16string out;
    out.reserve(text.size());
    // Sequences with no visible character between them make one change.
    const auto record = [&] {
        if (current.position == static_cast<int32_t>(out.size()) && !changes.empty()) {
            changes.back() = current;
        } else {
            current.position = static_cast<int32_t>(out.size());
            changes.push_back(current);
        }
    };
    if (marker > 0) {
        record();
        out.append(text.substr(0, marker));
    }
    for (;;) {
        ApplySgrParameters(text.substr(marker, final + 1 - marker), defaults, current);
        record();
        const size_t next = text.find(kMarker, final + 1);
        out.append(text.substr(final + 1, next == npos ? npos : next - (final + 1)));
        if (next == npos)
            break;
        final = text.find(u'm', next);
        if (final == npos)
            break;
        marker = next;
    }
    visible = WideString(out.data(), static_cast<int32_t>(out.size()));
}

// --- layout ------------------------------------------------------------------------------------

std::vector<LFontText::FontAtIndex> LFontText::ExtractRuns(const std::vector<FontAtIndex>& runs, uint32_t start,
                                                           uint32_t length)
{
    std::vector<FontAtIndex> out;
    const uint64_t end = uint64_t{start} + length;
    for (size_t i = 0; i < runs.size(); ++i) {
        const FontAtIndex& run = runs[i];
        const uint64_t runEnd = uint64_t{run.start} + run.length;
        if (run.start > end)
            break;
        if (runEnd < start)
            continue;
        FontAtIndex taken = run;
        if (runEnd == start && length != 0) {
            // Ends where the range begins: it covers nothing unless a gap follows it.
            if (i + 1 < runs.size() && runs[i + 1].start > start) {
                taken.start = 0;
                taken.length = runs[i + 1].start - start;
                out.push_back(std::move(taken));
            }
            continue;
        }
        if (out.empty()) {
            taken.start = 0;
            taken.length = static_cast<uint32_t>(std::min<uint64_t>(runEnd - start, length));
        } else {
            taken.start = run.start - start;
            if (runEnd > end)
                taken.length = static_cast<uint32_t>(end - run.start);
        }
        out.push_back(std::move(taken));
    }
    return out;
}

float LFontText::MeasurePrefix(std::u16string_view text, uint32_t count) const
{
    LMeasurementRenderer* renderer = LFont::GetMeasuringRenderer();
    if (renderer == nullptr || !font_)
        return 0.0f;
    const WideString prefix(text.data(), static_cast<int32_t>(count));
    RectF bounds{};
    renderer->MeasureTextRange(bounds, prefix, font_, 0, count);
    return bounds.x + bounds.width;
}

uint32_t LFontText::FindLineBreak(std::u16string_view text, int32_t width) const
{
    const uint32_t length = static_cast<uint32_t>(text.size());
    if (length == 0)
        return 0;
    const float limit = static_cast<float>(width);
    // fit is the longest prefix whose right edge stays below the width. Right edges grow with
    // the prefix, so the first prefix that reaches the width is found by doubling the count
    // and then halving the interval: renderer calls grow with the logarithm of the characters
    // that fit, where measuring 1, 2, 3, ... characters grows with their number. A text that
    // reaches the width early is never measured whole.
    uint32_t fits = 0;    // a count known to stay below the width (0: nothing measured)
    uint32_t reaches = 0; // the smallest count known to reach it
    for (uint32_t count = 1;; count *= 2) {
        if (count >= length) {
            if (MeasurePrefix(text, length) < limit)
                return length;
            reaches = length;
            break;
        }
        if (!(MeasurePrefix(text, count) < limit)) {
            reaches = count;
            break;
        }
        fits = count;
    }
    while (reaches - fits > 1) {
        const uint32_t middle = fits + (reaches - fits) / 2;
        if (MeasurePrefix(text, middle) < limit)
            fits = middle;
        else
            reaches = middle;
    }
    const uint32_t fit = fits;

    // Break after the last break character that fits; without one, after the last character
    // that fits (a hard break), which an opening bracket does not end: it starts the next line.
    uint32_t count = 0;
    if (fit > 0) {
        uint32_t lastBreak = fit - 1;
        for (uint32_t i = fit; i-- > 0;) {
            if (IsLineBreak(text[i])) {
                lastBreak = i;
                break;
            }
        }
        count = lastBreak + 1;
        if (lastBreak == fit - 1 && IsOpeningBracket(text[lastBreak]))
            count = lastBreak;
    }
    // A hard break never cuts a surrogate pair: the pair goes to the next line, or, when it is
    // the only thing that would fit, stays whole on this one.
    if (SplitsSurrogatePair(text.data(), length, count))
        count = count > 1 ? count - 1 : count + 1;
    // Not even one character fits (or only an opening bracket): it goes on a line of its own,
    // so that wrapping always advances.
    if (count == 0)
        count = SplitsSurrogatePair(text.data(), length, 1) ? 2 : 1;
    return count;
}

std::vector<LFontText::Piece> LFontText::WrapLine(std::u16string_view text, int32_t width) const
{
    const uint32_t length = static_cast<uint32_t>(text.size());
    uint32_t n = FindLineBreak(text, width);
    if (n >= length)
        return {Piece{0, length}};
    std::vector<Piece> pieces;
    Piece current{0, n};
    uint32_t rest = 0; // where the remainder starts
    uint32_t consumed = 0;
    do {
        rest += n;
        // The whitespace at a break goes, unless nothing else is left.
        uint32_t skip = rest;
        while (skip < length && IsBlank(text[skip]))
            ++skip;
        if (skip < length)
            rest = skip;
        consumed = rest;
        if (consumed < length) {
            pieces.push_back(current);
            n = FindLineBreak(text.substr(rest), width);
            current = Piece{rest, std::min(n, length - rest)};
        }
    } while (consumed + n < length);
    pieces.push_back(current);
    return pieces;
}

void LFontText::MeasureLine(ParsedLine& line) const
{
    line.rectangle.x = 0.0f;
    line.rectangle.y = 0.0f;
    if (line.runs.empty())
        line.runs.push_back(FontAtIndex{0, line.text.GetLength(), colour_, font_, RectF{}});
    std::vector<FontAtIndex>& runs = line.runs;
    const ConstRCPtr<LFont> first = runs.front().font;
    float lineHeight = LineHeightOf(first);

    // Scratch arrays kept by the object: measuring on every draw allocates nothing once warm.
    const bool measured = MeasureRuns(line.text, first, runs, starts_, rects_);
    for (uint32_t i = 0; i < runs.size(); ++i)
        runs[i].rectangle = measured ? rects_.GetAt(i) : RectF{};
    // A renderer that starts text after a lead-in reports it as the first run's x: it belongs
    // to the first run's width.
    if (runs.front().rectangle.x != 0.0f) {
        runs.front().rectangle.width += runs.front().rectangle.x;
        runs.front().rectangle.x = 0.0f;
    }
    // Runs in other fonts take their extent from the line measured in their own font, once
    // per font.
    fontsMeasured_.clear();
    for (size_t i = 0; i < runs.size(); ++i) {
        const LFont* font = runs[i].font.Get();
        if (font == first.Get() ||
            std::find(fontsMeasured_.begin(), fontsMeasured_.end(), font) != fontsMeasured_.end())
            continue;
        fontsMeasured_.push_back(font);
        const bool inFont = MeasureRuns(line.text, runs[i].font, runs, starts_, rects_);
        for (size_t k = i; k < runs.size(); ++k) {
            FontAtIndex& run = runs[k];
            if (run.font.Get() != font)
                continue;
            const RectF own = inFont ? rects_.GetAt(static_cast<uint32_t>(k)) : RectF{};
            run.rectangle.width = own.width;
            run.rectangle.height = own.height;
            lineHeight = std::max(lineHeight, own.height);
        }
    }
    float x = 0.0f;
    for (FontAtIndex& run : runs) {
        run.rectangle.x = x;
        run.rectangle.width = std::ceil(run.rectangle.width);
        x += run.rectangle.width;
    }
    line.rectangle.width = x;
    line.rectangle.height = std::ceil(lineHeight);
}

void LFontText::PositionLines()
{
    if (lines_.empty())
        return;
    float total = 0.0f;
    for (ParsedLine& line : lines_) {
        MeasureLine(line);
        total += line.rectangle.height;
    }
    float y = (boxHeight_ - total) * verticalAlignment_;
    float left = 0, top = 0, right = 0, bottom = 0;
    for (size_t i = 0; i < lines_.size(); ++i) {
        RectF& r = lines_[i].rectangle;
        r.x = (boxWidth_ - r.width) * horizontalAlignment_;
        r.y = y;
        y += r.height;
        if (i == 0 || r.x < left)
            left = r.x;
        if (i == 0 || r.y < top)
            top = r.y;
        if (i == 0 || r.x + r.width > right)
            right = r.x + r.width;
        if (i == 0 || r.y + r.height > bottom)
            bottom = r.y + r.height;
    }
    parsedText_.rectangle = RectF{left, top, right - left, bottom - top};
}

uint32_t LFontText::LayoutLines()
{
    if (lines_.empty()) {
        Array<WideString> pieces;
        parsedText_.text.Split(pieces, WideString(kLineSeparator), false);
        uint32_t offset = 0;
        for (uint32_t i = 0; i < pieces.GetCount(); ++i) {
            ParsedLine line;
            line.text = pieces.GetAt(i);
            const uint32_t length = line.text.GetLength();
            line.runs = ExtractRuns(parsedText_.runs, offset, length);
            offset += length + 1;
            lines_.push_back(std::move(line));
        }
        if (wrap_) {
            const int32_t width = static_cast<int32_t>(boxWidth_);
            std::vector<ParsedLine> wrapped;
            wrapped.reserve(lines_.size());
            for (ParsedLine& line : lines_) {
                const std::u16string_view text(line.text.GetBuffer(), line.text.GetLength());
                const std::vector<Piece> parts = WrapLine(text, width);
                if (parts.size() == 1) {
                    wrapped.push_back(std::move(line));
                    continue;
                }
                for (const Piece& part : parts) {
                    ParsedLine piece;
                    piece.text = WideString(text.data() + part.position, static_cast<int32_t>(part.length));
                    piece.runs = ExtractRuns(line.runs, part.position, part.length);
                    wrapped.push_back(std::move(piece));
                }
            }
            lines_ = std::move(wrapped);
        }
    }
    PositionLines();
    return static_cast<uint32_t>(lines_.size());
}

int32_t LFontText::GetHeightForWidth(int32_t width)
{
    float height = 0.0f;
    if (wrap_ && boxWidth_ != static_cast<float>(width)) {
        const float vertical = verticalAlignment_;
        const PointL box{RoundToInt32(boxWidth_), RoundToInt32(boxHeight_)};
        // Alignment plays no part in building lines: set it directly, the size change
        // below rebuilds them.
        verticalAlignment_ = 0.0f;
        SetSize(PointL{width, static_cast<int32_t>(kSizeLimit)});
        LayoutLines();
        height = parsedText_.rectangle.height;
        verticalAlignment_ = vertical;
        SetSize(box);
        lines_.clear();
    } else {
        LayoutLines();
        height = parsedText_.rectangle.height;
    }
    return static_cast<int32_t>(std::ceil(height));
}

int32_t LFontText::GetMaxLineWidth()
{
    LayoutLines();
    float widest = 0.0f;
    for (const ParsedLine& line : lines_) {
        if (!line.runs.empty())
            widest = std::max(widest, line.rectangle.width);
    }
    return static_cast<int32_t>(std::ceil(widest));
}

PointL LFontText::GetTextSize()
{
    LayoutLines();
    return PointL{RoundToInt32(Clamp(parsedText_.rectangle.width)), RoundToInt32(Clamp(parsedText_.rectangle.height))};
}

int32_t LFontText::GetLineFromCharIndex(uint32_t index)
{
    if (lines_.empty())
        LayoutLines();
    const uint32_t total = parsedText_.GetLength();
    if (index > total)
        return -1;
    const int32_t last = static_cast<int32_t>(lines_.size()) - 1;
    if (index == total)
        return last;
    uint64_t sum = 0;
    for (size_t i = 0; i < lines_.size(); ++i) {
        sum += lines_[i].GetLength();
        if (sum > index)
            return static_cast<int32_t>(i);
    }
    // Past the characters of the last line (line feeds and whitespace removed at breaks are
    // counted in the visible text but in no line): the last line.
    return last;
}

int32_t LFontText::GetLineStartIndex(uint32_t line)
{
    if (lines_.empty())
        LayoutLines();
    if (line >= lines_.size())
        return -1;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < line; ++i)
        sum += lines_[i].GetLength();
    return static_cast<int32_t>(sum);
}

PointF LFontText::GetCaretPosition(uint32_t line, uint32_t index)
{
    if (lines_.empty())
        LayoutLines();
    if (line >= lines_.size())
        return PointF{0.0f, 0.0f};
    const ParsedLine& l = lines_[line];
    const float height = l.rectangle.height;
    const auto rightEdge = [&](size_t k) { return l.runs[k].rectangle.x + l.runs[k].rectangle.width; };
    if (index >= l.text.GetLength())
        return PointF{l.runs.empty() ? 0.0f : rightEdge(l.runs.size() - 1), height};
    if (index == 0)
        return PointF{0.0f, height};
    uint32_t runStart = 0;
    for (size_t k = 0; k < l.runs.size(); ++k) {
        const uint32_t runEnd = runStart + l.runs[k].length;
        if (index == runEnd)
            return PointF{rightEdge(k), height};
        if (index < runEnd) {
            float x = k == 0 ? 0.0f : rightEdge(k - 1);
            if (LMeasurementRenderer* renderer = LFont::GetMeasuringRenderer(); renderer && l.runs[k].font) {
                starts_.Clear();
                starts_.Add(runStart);
                starts_.Add(index);
                if (renderer->MeasureTextRanges(l.text, l.runs[k].font, starts_, rects_) > 0) {
                    // A lead-in before the first character belongs to the first run (as its
                    // width does): the caret sits where the measured characters end.
                    x += rects_.GetAt(0).width + (k == 0 ? rects_.GetAt(0).x : 0.0f);
                }
            }
            return PointF{x, height};
        }
        runStart = runEnd;
    }
    return PointF{0.0f, height};
}

} // namespace HY

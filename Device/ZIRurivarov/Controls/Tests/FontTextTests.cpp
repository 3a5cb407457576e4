#include "Device/ZIRurivarov/Controls/FontText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Renderer/Gdi/GDIRenderer.h"

namespace HY {
namespace {

// Measures every character at 0.8 of the font size (bold 1.5 times as wide and as high), lines
// 1.6 of the size high, with an optional lead-in before the first character as real renderers
// report it. Counts the measurement calls made to it (a MeasureTextRanges call is one).
class FixedAdvanceRenderer : public LMeasurementRenderer {
public:
    static float Scale(const ConstRCPtr<LFont>& font) { return (font->GetStyle() & 1) != 0 ? 1.5f : 1.0f; }
    static float Advance(const ConstRCPtr<LFont>& font) { return font->GetSize() * 4.0f / 5.0f * Scale(font); }
    static float Height(const ConstRCPtr<LFont>& font) { return font->GetSize() * 8.0f / 5.0f * Scale(font); }

    HRESULT GetFontMetrics(const ConstRCPtr<LFont>& font, int32_t& lineHeight, int32_t& ascent,
                           int32_t& descent) override
    {
        lineHeight = static_cast<int32_t>(std::ceil(Height(font)));
        ascent = -lineHeight * 3 / 4;
        descent = lineHeight / 4;
        return 0;
    }
    RectF& MeasureTextRange(RectF& bounds, const WideString& text, const ConstRCPtr<LFont>& font, uint32_t first,
                            uint32_t count) override
    {
        if (!insideRanges_)
            ++calls;
        // A layout that never ends keeps measuring: stop it as a failure, not a hang.
        if (calls > kRunaway)
            throw std::runtime_error("measuring without end");
        const uint32_t length = text.GetLength();
        first = std::min(first, length);
        count = std::min(count, length - first);
        const float advance = Advance(font);
        bounds = RectF{leadIn + advance * static_cast<float>(first), 0.0f, advance * static_cast<float>(count),
                       Height(font)};
        return bounds;
    }
    int32_t MeasureTextRanges(const WideString& text, const ConstRCPtr<LFont>& font, const IArray<uint32_t>& starts,
                              IArray<RectF>& rects) override
    {
        ++calls;
        insideRanges_ = true;
        const int32_t result = LMeasurementRenderer::MeasureTextRanges(text, font, starts, rects);
        insideRanges_ = false;
        return result;
    }

    static constexpr int kRunaway = 1000000;
    float leadIn = 0.0f;
    int calls = 0;

private:
    bool insideRanges_ = false;
};

// Size 10: characters 8 wide, lines 16 high; bold 12 and 24.
class FontTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LFont::SetMeasuringRendererSource([this] { return &renderer_; });
    }
    void TearDown() override { LFont::SetMeasuringRendererSource(nullptr); }

    static ConstRCPtr<LFont> Font(int32_t style = 0, float size = 10.0f)
    {
        return ConstRCPtr<LFont>(LFont::GetFont(u"FixedAdvanceFace", size, style));
    }
    RCPtr<LFontText> Make(const std::u16string& text, float width = 0, bool wrap = false)
    {
        RCPtr<LFontText> made(new LFontText(WideString(), Font(), kInk));
        made->SetText(W(text));
        made->SetWrap(wrap);
        made->SetSize(PointL{static_cast<int32_t>(width), 100});
        return made;
    }
    static WideString W(const std::u16string& text)
    {
        return WideString(text.data(), static_cast<int32_t>(text.size()));
    }
    static std::u16string S(const WideString& text) { return std::u16string(text.GetBuffer(), text.GetLength()); }
    static std::vector<std::u16string> Texts(LFontText& text)
    {
        text.LayoutLines();
        std::vector<std::u16string> out;
        for (const LFontText::ParsedLine& line : text.GetLines())
            out.push_back(S(line.text));
        return out;
    }

    static constexpr uint32_t kInk = 0xFF102030;
    FixedAdvanceRenderer renderer_;
};

// --- the escape grammar --------------------------------------------------------------------------

struct SgrCase {
    const char16_t* raw;
    const char16_t* visible;
    // Each change as position, colour and style bits.
    std::vector<std::tuple<int32_t, uint32_t, int32_t>> changes;
};

TEST_F(FontTextTest, EscapeSequencesGiveTheVisibleTextAndTheStyleChanges)
{
    constexpr uint32_t D = 0xFF000000; // the default colour
    const SgrCase cases[] = {
        {u"plain", u"plain", {{0, D, 0}}},
        {u"\x1B[1mBold\x1B[0m plain", u"Bold plain", {{0, D, 1}, {4, D, 0}}},
        {u"\x1B[31;1mX", u"X", {{0, 0xFFFF0000, 0}}},
        {u"\x1B[1;3mX", u"X", {{0, D, 1}}},
        {u"\x1B[38;2;255;128;0mX", u"X", {{0, 0xFFFF8000, 0}}},
        {u"\x1B[38;2;300;0;0mX", u"X", {{0, 0xFF2C0000, 0}}},
        {u"\x1B[38;5;196mX", u"X", {{0, D, 0}}},
        {u"\x1B[38;2;255;255;255mX", u"X", {{0, 0xFFFFFFFF, 0}}},
        {u"\x1B[mX", u"X", {{0, D, 0}}},
        {u"\x1B[0001mX", u"X", {{0, D, 0}}},
        {u"\x1B[2mX", u"X", {{0, D, 0}}},
        {u"\x1B[0mX", u"X", {{0, D, 0}}},
        {u"\x1B[1m\x1B[4mX", u"X", {{0, D, 5}}},
        {u"abc\x1B[1", u"abc", {}},
        {u"\x1B[31", u"", {{0, D, 0}}},
        {u"a\x1B[1mb\x1B[3", u"ab", {{0, D, 0}, {1, D, 1}}},
        {u"\x1B[35mm\x1B[95mn\x1B[37mo\x1B[97mp\x1B[30mq\x1B[90mr", u"mnopqr",
         {{0, 0xFFFF00FF, 0}, {1, 0xFFFF80FF, 0}, {2, 0xFFFFFFFF, 0}, {3, 0xFFFFFFFF, 0}, {4, D, 0}, {5, 0xFF808080, 0}}},
        // Anything may stand between the marker and the first 'm'; a sixth parameter is not read.
        {u"\x1B[4x\x1B[1mX", u"X", {{0, D, 4}}},
        {u"\x1B[38;2;1;2;3;4mX", u"X", {{0, 0xFF010203, 0}}},
        // A true colour longer than the 17-character window leaves its last channel open: fallback.
        {u"\x1B[38;2;255;255;2555mX", u"X", {{0, D, 0}}},
        {u"\x1B[1mab\x1B[0m\x1B[32mcd", u"abcd", {{0, D, 1}, {2, 0xFF00FF00, 0}}},
    };
    for (const SgrCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        WideString visible;
        std::vector<FontStyleChange> changes;
        LFontText::ParseEscapeSequences(WideString(c.raw), D, false, false, false, visible, changes);
        EXPECT_EQ(std::u16string(c.visible), S(visible));
        ASSERT_EQ(c.changes.size(), changes.size());
        for (size_t i = 0; i < changes.size(); ++i) {
            EXPECT_EQ(std::get<0>(c.changes[i]), changes[i].position);
            EXPECT_EQ(std::get<1>(c.changes[i]), changes[i].colour);
            EXPECT_EQ(std::get<2>(c.changes[i]), changes[i].GetStyleBits());
        }
    }
}

TEST_F(FontTextTest, RunsTakeCachedFontsDerivedFromTheDefaultFont)
{
    RCPtr<LFontText> text = Make(u"\x1B[1mBold\x1B[0m plain");
    const auto& runs = text->GetParsedText().runs;
    ASSERT_EQ(2u, runs.size());
    EXPECT_EQ(0u, runs[0].start);
    EXPECT_EQ(4u, runs[0].length);
    EXPECT_EQ(Font(1).Get(), runs[0].font.Get());
    EXPECT_EQ(4u, runs[1].start);
    EXPECT_EQ(6u, runs[1].length);
    EXPECT_EQ(Font().Get(), runs[1].font.Get());
    EXPECT_EQ(kInk, runs[1].colour);
    // Measured as one line: the bold run is 4 * 12 wide.
    EXPECT_EQ((RectF{48, 0, 48, 16}), runs[1].rectangle);

    // A bold default font: bold keeps the default object, italic adds to its style.
    RCPtr<LFontText> boldText(new LFontText(u"\x1B[1ma\x1B[3mb", Font(1), kInk));
    const auto& boldRuns = boldText->GetParsedText().runs;
    ASSERT_EQ(2u, boldRuns.size());
    EXPECT_EQ(Font(1).Get(), boldRuns[0].font.Get());
    EXPECT_EQ(Font(3).Get(), boldRuns[1].font.Get());

    // A new default font rebuilds the runs from the raw text.
    EXPECT_TRUE(text->SetFont(Font(2)));
    EXPECT_EQ(Font(3).Get(), text->GetParsedText().runs[0].font.Get());
    EXPECT_EQ(Font(2).Get(), text->GetParsedText().runs[1].font.Get());
}

TEST_F(FontTextTest, UnchangedValuesKeepTheLayout)
{
    RCPtr<LFontText> text = Make(u"one two", 100);
    ASSERT_EQ(1u, text->LayoutLines());
    EXPECT_FALSE(text->SetText(W(u"one two")));
    EXPECT_FALSE(text->SetText(text->GetRawText()));
    EXPECT_FALSE(text->SetFont(Font()));
    EXPECT_FALSE(text->SetSize(PointL{100, 100}));
    text->SetWrap(false);
    text->SetAlignment(0, 0);
    EXPECT_EQ(1u, text->GetLines().size()) << "nothing changed: the layout is kept";
    EXPECT_TRUE(text->SetSize(PointL{101, 100}));
    EXPECT_TRUE(text->GetLines().empty());

    // An empty text: one line with one run of length 0 in the default colour and font.
    RCPtr<LFontText> empty(new LFontText(WideString(), Font(), kInk));
    EXPECT_FALSE(empty->SetText(WideString()));
    ASSERT_EQ(1u, empty->LayoutLines());
    ASSERT_EQ(1u, empty->GetLines()[0].runs.size());
    EXPECT_EQ(0u, empty->GetLines()[0].runs[0].length);
    EXPECT_EQ(Font().Get(), empty->GetLines()[0].runs[0].font.Get());
    EXPECT_EQ(kInk, empty->GetLines()[0].runs[0].colour);
}

// --- lines, runs, wrapping ----------------------------------------------------------------------

TEST_F(FontTextTest, LineFeedsSplitLinesAndRunsFollowThem)
{
    EXPECT_EQ((std::vector<std::u16string>{u"a", u"", u"b"}), Texts(*Make(u"a\n\nb")));
    EXPECT_EQ((std::vector<std::u16string>{u"a"}), Texts(*Make(u"a\n")));
    EXPECT_EQ((std::vector<std::u16string>{u""}), Texts(*Make(u"")));

    // Red "ab", line feed, "c" red, then green "d": the second line's runs start at 0.
    RCPtr<LFontText> text = Make(u"\x1B[31mab\nc\x1B[32md");
    ASSERT_EQ(2u, text->LayoutLines());
    const auto& runs = text->GetLines()[1].runs;
    ASSERT_EQ(2u, runs.size());
    EXPECT_EQ(0u, runs[0].start);
    EXPECT_EQ(1u, runs[0].length);
    EXPECT_EQ(0xFFFF0000u, runs[0].colour);
    EXPECT_EQ(1u, runs[1].start);
    EXPECT_EQ(1u, runs[1].length);
    EXPECT_EQ(0xFF00FF00u, runs[1].colour);
    EXPECT_EQ(8.0f, runs[1].rectangle.x);
}

struct WrapCase {
    const char16_t* text;
    int32_t width;
    std::vector<std::u16string> lines;
};

TEST_F(FontTextTest, WrappingBreaksAfterBreakCharactersOrHardAfterTheLastThatFits)
{
    const WrapCase cases[] = {
        {u"hello world", 70, {u"hello ", u"world"}},       // 8 characters fit; the space ends the line
        {u"abcd", 33, {u"abcd"}},                          // right edge 32 below 33: fits
        {u"abcd", 32, {u"abc", u"d"}},                     // right edge equal to the width wraps
        {u"abcdefghij", 40, {u"abcd", u"efgh", u"ij"}},    // no break character: cut hard
        {u"ab  cd", 30, {u"ab ", u"cd"}},                  // the second space is removed
        {u"ab(cd", 30, {u"ab", u"(cd"}},                   // an opening bracket starts the next line
        {u"ab\xFF0C" u"cd", 30, {u"ab\xFF0C", u"cd"}},     // fullwidth comma breaks like a space
        {u"a-b c", 30, {u"a-", u"b c"}},                   // a hyphen breaks like a space
        {u"ab   ", 20, {u"ab", u"  ", u" "}},              // a remainder of blanks only stays
        {u"abc", 0, {u"a", u"b", u"c"}},                   // nothing fits: one character a line
        {u"(a", 10, {u"(", u"a"}},                         // a lone bracket still advances
        {u"abc", -10, {u"a", u"b", u"c"}},
        // A pair of surrogates (16 wide) is never cut: it moves on, or stays whole alone.
        {u"x\U0001F600y", 20, {u"x", u"\U0001F600", u"y"}},
        {u"x\U0001F600y", 30, {u"x\U0001F600", u"y"}},
        {u"\U0001F600a", 0, {u"\U0001F600", u"a"}},
    };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(c.lines, Texts(*Make(c.text, static_cast<float>(c.width), true)));
    }
    // Wrapping off: one line whatever the width.
    EXPECT_EQ((std::vector<std::u16string>{u"hello world"}), Texts(*Make(u"hello world", 10, false)));
}

TEST_F(FontTextTest, WrappedPiecesTakeTheirRunsFromTheirRealPosition)
{
    // "ab", two spaces, then green "cd": the second piece starts at 4 in the unwrapped line.
    RCPtr<LFontText> text = Make(u"ab  \x1B[32mcd", 30, true);
    ASSERT_EQ(2u, text->LayoutLines());
    const auto& runs = text->GetLines()[1].runs;
    ASSERT_EQ(1u, runs.size());
    EXPECT_EQ(0u, runs[0].start);
    EXPECT_EQ(2u, runs[0].length);
    EXPECT_EQ(0xFF00FF00u, runs[0].colour);
}

// The break search measures O(log n) prefixes of a line, not 1, 2, 3, ... characters, and
// finds the same breaks as that scan.
TEST_F(FontTextTest, FindingABreakMeasuresLogarithmicallyAndAgreesWithAScan)
{
    std::u16string longLine;
    for (int i = 0; i < 100; ++i)
        longLine += u"abcdefghi ";
    RCPtr<LFontText> text = Make(longLine, 4001, true); // 500 characters a line
    renderer_.calls = 0;
    ASSERT_EQ(2u, text->LayoutLines());
    EXPECT_EQ(500u, text->GetLines()[0].text.GetLength());
    // Two searches of about 2 log2(500) prefixes each, and one measurement per line.
    EXPECT_LE(renderer_.calls, 44) << "prefixes measured one character at a time";

    // The same breaks as measuring 1, 2, 3, ... characters, with a lead-in, at many widths.
    renderer_.leadIn = 3.0f;
    const std::u16string texts[] = {u"the quick brown fox jumps over the lazy dog", u"a  bb   ccc    dddd(e)f",
                                    u"\xFF08" u"full\xFF09width\xFF0C" u"punct"};
    for (const std::u16string& t : texts) {
        for (int32_t width = -1; width < 8 * static_cast<int32_t>(t.size()) + 12; width += 3) {
            const std::u16string_view view(t);
            // Reference: the first prefix whose right edge reaches the width.
            auto edge = [&](uint32_t n) { return 3.0f + 8.0f * static_cast<float>(n); };
            uint32_t fit = static_cast<uint32_t>(t.size());
            if (!(edge(fit) < static_cast<float>(width))) {
                fit = 0;
                while (edge(fit + 1) < static_cast<float>(width))
                    ++fit;
            }
            RCPtr<LFontText> probe = Make(t, static_cast<float>(width), true);
            const uint32_t found = probe->FindLineBreak(view, width);
            if (fit == t.size()) {
                EXPECT_EQ(fit, found) << "width " << width;
                continue;
            }
            uint32_t last = fit == 0 ? 0 : fit - 1;
            for (uint32_t i = fit; i-- > 0;) {
                const auto set = LFontText::GetLineBreakSet();
                if (std::find(set.begin(), set.end(), t[i]) != set.end()) {
                    last = i;
                    break;
                }
            }
            uint32_t expected = fit == 0 ? 0 : last + 1;
            if (fit > 0 && last == fit - 1 && LFontText::IsOpeningBracket(t[last]))
                expected = last;
            EXPECT_EQ(std::max<uint32_t>(expected, 1), found) << "width " << width;
        }
    }
}

// --- measuring and placing ----------------------------------------------------------------------

TEST_F(FontTextTest, LinesAreMeasuredRunByRunAndPlacedByTheAlignment)
{
    // Size 6.25: characters 5 wide, lines 10 high. One line 40 wide in a 100 x 100 box.
    RCPtr<LFontText> centred(new LFontText(u"abcdefgh", Font(0, 6.25f), kInk));
    centred->SetSize(PointL{100, 100});
    centred->SetAlignment(0.5f, 0.5f);
    ASSERT_EQ(1u, centred->LayoutLines());
    EXPECT_EQ((RectF{30, 45, 40, 10}), centred->GetLines()[0].rectangle);
    EXPECT_EQ((RectF{30, 45, 40, 10}), centred->GetParsedText().rectangle);
    EXPECT_EQ((PointL{40, 10}), centred->GetTextSize());

    // A bold run is 24 high: the line takes its height, the other run keeps 16.
    RCPtr<LFontText> mixed = Make(u"ab\x1B[1mcd\x1B[0m\nxyz");
    mixed->SetAlignment(1.0f, 1.0f);
    ASSERT_EQ(2u, mixed->LayoutLines());
    const LFontText::ParsedLine& first = mixed->GetLines()[0];
    EXPECT_EQ(16.0f, first.runs[0].rectangle.height);
    EXPECT_EQ(24.0f, first.runs[1].rectangle.height);
    EXPECT_EQ((RectF{16, 0, 24, 24}), first.runs[1].rectangle);
    EXPECT_EQ((RectF{-40, 60, 40, 24}), first.rectangle); // (0 - 40) * 1 in a 0-wide box
    EXPECT_EQ((RectF{-24, 84, 24, 16}), mixed->GetLines()[1].rectangle);
    EXPECT_EQ(40, mixed->GetMaxLineWidth());

    // A renderer's lead-in before the first character belongs to the first run.
    renderer_.leadIn = 2.5f;
    RCPtr<LFontText> led = Make(u"ab\x1B[32mc");
    led->LayoutLines();
    EXPECT_EQ((RectF{0, 0, 19, 16}), led->GetLines()[0].runs[0].rectangle); // 2.5 + 16, rounded up
    EXPECT_EQ(19.0f, led->GetLines()[0].runs[1].rectangle.x);
    // So does a caret's place inside that run: the carets never step back at the run's end.
    EXPECT_EQ(2.5f + 8, led->GetCaretPosition(0, 1).x);
    EXPECT_EQ(19.0f, led->GetCaretPosition(0, 2).x);
}

TEST_F(FontTextTest, HeightForWidthLeavesBoxAndAlignmentAsTheyWere)
{
    RCPtr<LFontText> text = Make(u"aaaa bbbb cccc dddd", 200, true);
    text->SetAlignment(0.0f, 1.0f);
    EXPECT_EQ(64, text->GetHeightForWidth(52)); // four lines of 16
    EXPECT_EQ(200.0f, text->GetBoxWidth());
    EXPECT_EQ(100.0f, text->GetBoxHeight());
    EXPECT_EQ(1.0f, text->GetVerticalAlignment());
    ASSERT_EQ(1u, text->LayoutLines());
    EXPECT_EQ(84.0f, text->GetLines()[0].rectangle.y);
    // Not wrapping, or at the box width: the text as laid out now.
    EXPECT_EQ(16, text->GetHeightForWidth(200));
    text->SetWrap(false);
    EXPECT_EQ(16, text->GetHeightForWidth(52));
}

TEST_F(FontTextTest, LineAndCaretQueries)
{
    RCPtr<LFontText> text = Make(u"abc\ndefgh\nij");
    ASSERT_EQ(3u, text->LayoutLines());
    EXPECT_EQ(0, text->GetLineStartIndex(0));
    EXPECT_EQ(8, text->GetLineStartIndex(2));
    EXPECT_EQ(-1, text->GetLineStartIndex(3));
    EXPECT_EQ(0, text->GetLineFromCharIndex(0));
    EXPECT_EQ(0, text->GetLineFromCharIndex(2));
    EXPECT_EQ(1, text->GetLineFromCharIndex(7));
    EXPECT_EQ(2, text->GetLineFromCharIndex(8));
    EXPECT_EQ(2, text->GetLineFromCharIndex(11));
    EXPECT_EQ(2, text->GetLineFromCharIndex(12)); // the end of the text
    EXPECT_EQ(-1, text->GetLineFromCharIndex(13));

    // "ab" regular (16), "cd" bold (24): carets inside runs are measured in the run's font.
    RCPtr<LFontText> styled = Make(u"ab\x1B[1mcd");
    styled->LayoutLines();
    const float xs[] = {0, 8, 16, 28, 40, 40};
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ((PointF{xs[i], 24}), styled->GetCaretPosition(0, i)) << "index " << i;
    }
    EXPECT_EQ((PointF{0, 0}), styled->GetCaretPosition(1, 0));
}

TEST_F(FontTextTest, WithoutARendererEverythingMeasuresZero)
{
    LFont::SetMeasuringRendererSource(nullptr);
    RCPtr<LFontText> text(new LFontText(u"\x1B[1mab\x1B[0m cd\nef", LFont::GetFont(u"UnmeasuredFace", 10, 0), kInk));
    text->SetWrap(true);
    text->SetSize(PointL{50, 50});
    ASSERT_EQ(2u, text->LayoutLines());
    EXPECT_EQ((RectF{}), text->GetParsedText().rectangle);
    EXPECT_EQ(0, text->GetMaxLineWidth());
    EXPECT_EQ(0, text->GetHeightForWidth(10));
    EXPECT_EQ((PointF{0, 0}), text->GetCaretPosition(0, 1));
    // And a text set before any font is given one.
    RCPtr<LFontText> fontless(new LFontText(u"x\x1B[1my", nullptr, kInk));
    EXPECT_EQ(2u, fontless->GetParsedText().runs.size());
    EXPECT_EQ(1u, fontless->LayoutLines());
}

// --- the real renderer and fonts -----------------------------------------------------------------

TEST(FontTextOnTheGdiRenderer, WrapsMeasuresAndPlacesRealGlyphs)
{
    RCPtr<LGDIRenderer> renderer(new LGDIRenderer);
    LFont::SetMeasuringRendererSource([r = renderer.Get()] { return static_cast<LMeasurementRenderer*>(r); });
    const ConstRCPtr<LFont> font(LFont::GetFont(u"DejaVu Sans", 10.0f, 0));
    const std::u16string words = u"Sample rate \x1B[1m48000 Hz\x1B[0m, buffer \x1B[31m256\x1B[0m samples (5.3 ms)";
    RCPtr<LFontText> text(new LFontText(WideString(words.data(), static_cast<int32_t>(words.size())), font, 0xFF000000));
    const std::u16string visible(text->GetParsedText().text.GetBuffer(), text->GetParsedText().text.GetLength());
    EXPECT_EQ(u"Sample rate 48000 Hz, buffer 256 samples (5.3 ms)", visible);
    const auto& runs = text->GetParsedText().runs;
    ASSERT_EQ(5u, runs.size());
    // Bold digits are wider than the same digits regular.
    RCPtr<LFontText> regular(new LFontText(u"48000 Hz", font, 0xFF000000));
    EXPECT_GT(runs[1].rectangle.width, regular->GetParsedText().rectangle.width);

    int32_t lineHeight = 0, ascent = 0, descent = 0;
    renderer->GetFontMetrics(font, lineHeight, ascent, descent);
    text->SetWrap(true);
    text->SetSize(PointL{120, 200});
    const uint32_t lines = text->LayoutLines();
    ASSERT_GE(lines, 3u);
    std::u16string joined;
    for (const LFontText::ParsedLine& line : text->GetLines()) {
        const std::u16string t(line.text.GetBuffer(), line.text.GetLength());
        joined += t;
        // Breaks are found in the default font: a trailing space and wider bold runs may pass the box a little.
        EXPECT_LE(line.rectangle.width, 120.0f + 25.0f) << std::string(t.begin(), t.end());
        EXPECT_GE(line.rectangle.height, static_cast<float>(lineHeight));
        const PointF end = text->GetCaretPosition(static_cast<uint32_t>(&line - text->GetLines().data()),
                                                  line.text.GetLength());
        EXPECT_EQ(line.runs.back().rectangle.x + line.runs.back().rectangle.width, end.x);
    }
    EXPECT_EQ(visible, joined) << "no whitespace was removed at these breaks";
    EXPECT_EQ(text->GetHeightForWidth(120), static_cast<int32_t>(text->GetParsedText().rectangle.height));
    // Carets advance through a line.
    float previous = -1;
    for (uint32_t i = 0; i <= text->GetLines()[0].text.GetLength(); ++i) {
        const float x = text->GetCaretPosition(0, i).x;
        EXPECT_GT(x, previous) << "index " << i;
        previous = x;
    }
    LFont::SetMeasuringRendererSource(nullptr);
}

} // namespace
} // namespace HY

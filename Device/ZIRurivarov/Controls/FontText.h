// LFontText: one piece of display text whose styling travels inside it as
// select-graphic-rendition escapes (ESC '[' parameters 'm'). It keeps the
// visible characters with their style runs (colour and a cached font each),
// and lays them out in a box: lines split at line feeds and, when wrapping,
// at break characters; every run measured through the measurement renderer;
// lines placed by the alignment factors. Looks draw it, the control base asks
// it for sizes, text boxes ask it for carets. UI thread only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/Renderer/Renderer.h"
#include "Device/ZIRurivarov/Utilities/Storage/Array.h"

namespace HY {

// One change of style at a place in the visible text.
struct FontStyleChange {
    // First visible character that takes the style; -1 while not placed yet.
    int32_t position = -1;
    uint32_t colour = 0xFF000000;
    bool bold = false;
    bool italic = false;
    bool underline = false;

    // The LFont style bits: 1 bold, 2 italic, 4 underline.
    int32_t GetStyleBits() const { return (bold ? 1 : 0) | (italic ? 2 : 0) | (underline ? 4 : 0); }
};

class LFontText : public virtual LRefCountedObject {
public:
    // One style run of a line.
    struct FontAtIndex {
        uint32_t start = 0;  // counted in the text of the line that holds the run
        uint32_t length = 0;
        uint32_t colour = 0xFF000000;
        ConstRCPtr<LFont> font;
        RectF rectangle{};   // x from the line's start, once measured

        uint32_t GetEnd() const { return start + length; }
    };

    // One line: its visible characters and the runs that cover them without gaps.
    struct ParsedLine {
        WideString text;
        std::vector<FontAtIndex> runs{FontAtIndex{}};
        RectF rectangle{};

        // Empty text, one default run, the run's (zero) rectangle.
        void Reset();
        // The end of the last run; 0 without runs.
        uint32_t GetLength() const { return runs.empty() ? 0 : runs.back().GetEnd(); }
    };

    // The escape marker ESC '[' and the line separator.
    static const WideString kEscapeMarker;
    static constexpr char16_t kLineSeparator = u'\n';

    LFontText(const WideString& text, const ConstRCPtr<LFont>& font, const uint32_t& colour);

    // false when the text is the one set (same buffer or same characters): the layout stays.
    bool SetText(const WideString& text);
    // false when the font is the same object; a different font rebuilds the runs.
    bool SetFont(const ConstRCPtr<LFont>& font);
    // The layout box (x width, y height); false when the rounded size is the same.
    bool SetSize(const PointL& size);
    void SetWrap(bool wrap);
    void SetAlignment(float horizontal, float vertical);

    const WideString& GetRawText() const { return rawText_; }
    const ParsedLine& GetParsedText() const { return parsedText_; }
    const ConstRCPtr<LFont>& GetFont() const { return font_; }
    uint32_t GetColour() const { return colour_; }
    bool GetWrap() const { return wrap_; }
    float GetHorizontalAlignment() const { return horizontalAlignment_; }
    float GetVerticalAlignment() const { return verticalAlignment_; }
    float GetBoxWidth() const { return boxWidth_; }
    float GetBoxHeight() const { return boxHeight_; }
    // The layout: valid after LayoutLines, empty while out of date.
    const std::vector<ParsedLine>& GetLines() const { return lines_; }

    // Builds the lines when out of date, then measures and positions them (every call).
    uint32_t LayoutLines();
    // Height of the text laid out at that width (wrapping as set); box and alignment stay.
    int32_t GetHeightForWidth(int32_t width);
    // Widest line, rounded up; 0 without lines.
    int32_t GetMaxLineWidth();
    // The laid-out text's width and height.
    PointL GetTextSize();
    // The line holding the character; -1 beyond the text.
    int32_t GetLineFromCharIndex(uint32_t index);
    // The index of the line's first character; -1 for a line that does not exist.
    int32_t GetLineStartIndex(uint32_t line);
    // x: offset of the position before the character from the line's start; y: the
    // line's height. (0, 0) for a line that does not exist.
    PointF GetCaretPosition(uint32_t line, uint32_t index);

    // The escape grammar, open to tests and benchmarks. ApplySgrParameters reads one
    // sequence (marker to final 'm') into `current`; 0, or E_FAIL for an unsupported code
    // or a malformed true colour.
    static HRESULT ApplySgrParameters(std::u16string_view sequence, const FontStyleChange& defaults,
                                      FontStyleChange& current);
    static void ParseEscapeSequences(const WideString& raw, uint32_t colour, bool bold, bool italic, bool underline,
                                     WideString& visible, std::vector<FontStyleChange>& changes);

    // The runs of the characters s to s + n of `runs`, counted from s.
    static std::vector<FontAtIndex> ExtractRuns(const std::vector<FontAtIndex>& runs, uint32_t start,
                                                uint32_t length);
    // How many characters of `text` go on a line of that width, in the default font.
    uint32_t FindLineBreak(std::u16string_view text, int32_t width) const;
    struct Piece {
        uint32_t position; // in the unwrapped line, removed whitespace counted
        uint32_t length;
    };
    // The pieces a line wraps into; always at least one, each non-empty line piece
    // advances, so a box too narrow for one character puts one character on a line.
    std::vector<Piece> WrapLine(std::u16string_view text, int32_t width) const;

    // The shared line-break set (53 characters) and the opening brackets that a hard
    // break moves to the next line.
    static std::span<const char16_t> GetLineBreakSet();
    static bool IsOpeningBracket(char16_t c);

private:
    void MeasureLine(ParsedLine& line) const;
    void PositionLines();
    // Right edge (x + width) of the first `count` characters in the default font.
    float MeasurePrefix(std::u16string_view text, uint32_t count) const;

    WideString rawText_;
    ParsedLine parsedText_;
    ConstRCPtr<LFont> font_;
    uint32_t colour_;
    float horizontalAlignment_ = 0.0f;
    float verticalAlignment_ = 0.0f;
    bool wrap_ = false;
    float boxWidth_ = 0.0f;
    float boxHeight_ = 0.0f;
    std::vector<ParsedLine> lines_;
    // Scratch of the measuring steps, kept so that laying out again allocates nothing.
    mutable Array<uint32_t> starts_;
    mutable Array<RectF> rects_;
    mutable std::vector<const LFont*> fontsMeasured_;
};

} // namespace HY

// LFontText: a label's text laid out in a rectangle: lines (broken at line
// feeds, and at spaces when wrapping) placed by the horizontal and vertical
// alignments, each line one run in the text's font and default colour. The
// owner sets the colour, alignments, wrap flag and layout size directly and
// reads the laid-out lines. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/Renderer/Renderer.h"

namespace HY {

class LFontText : public virtual LRefCountedObject {
public:
    struct Run {
        uint32_t first = 0;
        uint32_t end = 0;
        uint32_t color = 0;
        ConstRCPtr<LFont> font;
        float xOffset = 0.0f;
    };
    struct Line {
        float x = 0.0f;
        float y = 0.0f;
        float width = 0.0f;
        WideString text;
        std::vector<Run> runs;
    };

    LFontText(const WideString& text, const ConstRCPtr<LFont>& font, uint32_t color);

    // false when the text is unchanged.
    bool SetText(const WideString& text);
    // false when the font is the same object.
    bool SetFont(const ConstRCPtr<LFont>& font);
    // Lays the text out when out of date; the number of lines.
    uint32_t LayoutLines();
    void InvalidateLayout() { lines_.clear(); laidOut_ = false; }

    const WideString& GetText() const { return text_; }
    const ConstRCPtr<LFont>& GetFont() const { return font_; }
    const std::vector<Line>& GetLines() const { return lines_; }

    uint32_t defaultColor = 0;
    float horizontalAlignment = 0.0f;
    float verticalAlignment = 0.0f;
    bool wrap = false;
    float layoutWidth = 0.0f;
    float layoutHeight = 0.0f;

private:
    float Measure(const WideString& text) const;
    void AddLine(const WideString& text);

    WideString text_;
    ConstRCPtr<LFont> font_;
    std::vector<Line> lines_;
    bool laidOut_ = false;
};

} // namespace HY

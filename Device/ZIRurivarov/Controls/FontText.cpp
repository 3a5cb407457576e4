#include "Device/ZIRurivarov/Controls/FontText.h"

#include <algorithm>

namespace HY {

LFontText::LFontText(const WideString& text, const ConstRCPtr<LFont>& font, uint32_t color)
    : defaultColor(color), text_(text), font_(font)
{
}

bool LFontText::SetText(const WideString& text)
{
    if (text == text_)
        return false;
    text_ = text;
    InvalidateLayout();
    return true;
}

bool LFontText::SetFont(const ConstRCPtr<LFont>& font)
{
    if (font.Get() == font_.Get())
        return false;
    font_ = font;
    InvalidateLayout();
    return true;
}

float LFontText::Measure(const WideString& text) const
{
    LMeasurementRenderer* measurer = LFont::GetMeasuringRenderer();
    if (measurer == nullptr || !font_ || text.IsEmpty())
        return 0.0f;
    RectF bounds{};
    measurer->MeasureTextRange(bounds, text, font_, 0, text.GetLength());
    return bounds.width;
}

void LFontText::AddLine(const WideString& text)
{
    Line line;
    line.text = text;
    line.width = Measure(text);
    line.runs.push_back(Run{0, text.GetLength(), defaultColor, font_, 0.0f});
    lines_.push_back(std::move(line));
}

uint32_t LFontText::LayoutLines()
{
    if (laidOut_)
        return static_cast<uint32_t>(lines_.size());
    lines_.clear();
    const char16_t* chars = text_.GetBuffer();
    const uint32_t length = text_.GetLength();
    uint32_t start = 0;
    for (uint32_t i = 0; i <= length; ++i) {
        if (i < length && chars[i] != u'\n')
            continue;
        WideString paragraph(chars + start, static_cast<int32_t>(i - start));
        // Wrapping breaks after the last space that keeps the line inside the width.
        while (wrap && layoutWidth > 0 && Measure(paragraph) > layoutWidth) {
            int32_t cut = -1;
            for (int32_t j = static_cast<int32_t>(paragraph.GetLength()) - 1; j > 0 && cut < 0; --j)
                if (paragraph.GetBuffer()[j] == u' ' && Measure(WideString(paragraph.GetBuffer(), j)) <= layoutWidth)
                    cut = j;
            if (cut < 0)
                break;
            AddLine(WideString(paragraph.GetBuffer(), cut));
            paragraph = WideString(paragraph.GetBuffer() + cut + 1, static_cast<int32_t>(paragraph.GetLength()) - cut - 1);
        }
        AddLine(paragraph);
        start = i + 1;
    }
    const float lineHeight = font_ ? static_cast<float>(std::max(font_->GetLineHeight(), 0)) : 0.0f;
    const float blockTop = (layoutHeight - lineHeight * static_cast<float>(lines_.size())) * verticalAlignment;
    for (size_t i = 0; i < lines_.size(); ++i) {
        lines_[i].x = (layoutWidth - lines_[i].width) * horizontalAlignment;
        lines_[i].y = blockTop + lineHeight * static_cast<float>(i);
    }
    laidOut_ = true;
    return static_cast<uint32_t>(lines_.size());
}

} // namespace HY

#include "Device/ZIRurivarov/Renderer/OpenGL/GLTextRangeMeasure.h"

#include <algorithm>

namespace HY {

void LGLTextRangeMeasure::SetRange(const RCPtr<LGlyphProcessor>& next, const WideString* text, uint32_t first,
                                   uint32_t end)
{
    next_ = next;
    text_ = text;
    first_ = first;
    end_ = end;
}

void LGLTextRangeMeasure::Begin(const ConstRCPtr<LFont>& font, uint32_t flags)
{
    bounds_ = GlyphBounds{};
    before_ = 0;
    found_ = false;
    cursor_ = 0;
    // Measuring draws nothing.
    if (next_)
        next_->Begin(font, flags & ~(kDraw | kAccumulateBounds));
}

void LGLTextRangeMeasure::End()
{
    if (next_)
        next_->End();
}

uint16_t LGLTextRangeMeasure::Query(SGlyphRecord& record)
{
    return next_ ? next_->Query(record) : static_cast<uint16_t>(kNeedGlyphIndex | kNeedBoundingBox);
}

void LGLTextRangeMeasure::Deliver(SGlyphRecord& record)
{
    if (next_)
        next_->Deliver(record);
    // Whole pixels of advance, as the glyph renderer places and measures glyphs.
    const float right = record.penX + static_cast<float>(record.advanceX >> 6);
    const uint32_t index = PositionOf(record);
    if (index < first_) {
        before_ = std::max(before_, right);
        return;
    }
    if (index >= end_)
        return;
    const float top = static_cast<float>(record.box.top) + record.penY;
    const float bottom = static_cast<float>(record.box.bottom) + record.penY;
    if (!found_) {
        // A range from the text's start begins at the origin, as the whole text does.
        bounds_ = GlyphBounds{first_ == 0 ? std::min(0.0f, record.penX) : record.penX, 0.0f, right, 0.0f};
        found_ = true;
    }
    bounds_.left = std::min(bounds_.left, record.penX);
    bounds_.right = std::max(bounds_.right, right);
    bounds_.top = std::min(bounds_.top, top);
    bounds_.bottom = std::max(bounds_.bottom, bottom);
}

uint32_t LGLTextRangeMeasure::PositionOf(const SGlyphRecord& record)
{
    // The walk delivers the characters in order but skips those without a glyph, and a
    // record's index stays behind a skipped one (it is where the last finished character
    // ended). The character is therefore looked for from there: a skipped character never has
    // the code of a delivered one, as the same code finds the same glyph.
    uint32_t position = std::max(cursor_, static_cast<uint32_t>(std::max(record.index, 0)));
    if (text_ != nullptr) {
        const char16_t* units = text_->GetBuffer();
        const uint32_t length = text_->GetLength();
        while (position < length && static_cast<int32_t>(units[position]) != record.code)
            ++position;
    }
    cursor_ = position + 1;
    return position;
}

GlyphBounds& LGLTextRangeMeasure::GetBounds(GlyphBounds& bounds)
{
    bounds = bounds_;
    return bounds;
}

} // namespace HY

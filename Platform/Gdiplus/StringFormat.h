// How text is laid out and measured: format flags, trimming and the
// character ranges MeasureCharacterRanges reports on. Text is laid out on
// one line from the left of its layout rectangle.
#pragma once

#include <vector>

#include "Platform/Gdiplus/GdiplusTypes.h"

namespace Gdiplus {

class StringFormat {
public:
    explicit StringFormat(INT flags = 0, uint16_t language = 0) : flags_(flags), language_(language) {}

    Status SetFormatFlags(INT flags)
    {
        flags_ = flags;
        return Ok;
    }
    INT GetFormatFlags() const { return flags_; }
    Status SetTrimming(StringTrimming trimming)
    {
        trimming_ = trimming;
        return Ok;
    }
    StringTrimming GetTrimming() const { return trimming_; }
    Status SetMeasurableCharacterRanges(INT count, const CharacterRange* ranges)
    {
        if (count < 0 || count > 32 || (count > 0 && ranges == nullptr))
            return ValueOverflow;
        ranges_.assign(ranges, ranges + count);
        return Ok;
    }
    INT GetMeasurableCharacterRangeCount() const { return static_cast<INT>(ranges_.size()); }
    const std::vector<CharacterRange>& GetRanges() const { return ranges_; }

private:
    INT flags_;
    uint16_t language_;
    StringTrimming trimming_ = StringTrimmingCharacter;
    std::vector<CharacterRange> ranges_;
};

} // namespace Gdiplus

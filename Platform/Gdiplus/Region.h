// An area of the plane as MeasureCharacterRanges reports it: the rectangle
// a run of characters covers, empty when the run has no characters.
#pragma once

#include "Platform/Gdiplus/GdiplusTypes.h"

namespace Gdiplus {

class Graphics;

class Region {
public:
    Region() = default;
    explicit Region(const RectF& rect) : rect_(rect) {}
    Status GetBounds(RectF* bounds, const Graphics*) const
    {
        if (bounds == nullptr)
            return InvalidParameter;
        *bounds = rect_;
        return Ok;
    }
    bool IsEmpty() const { return !(rect_.Width > 0 && rect_.Height > 0); }
    void Set(const RectF& rect) { rect_ = rect; }

private:
    RectF rect_{};
};

} // namespace Gdiplus

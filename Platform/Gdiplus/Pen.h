// A pen: the colour and width of a line. Lines are drawn centred on their
// path with flat ends and mitred joins, as GDI+'s default pen draws them.
#pragma once

#include "Platform/Gdiplus/GdiplusTypes.h"

namespace Gdiplus {

class Pen {
public:
    Pen(const Color& color, float width = 1.0f) : color_(color), width_(width)
    {
        if (!(width >= 0))
            lastStatus_ = InvalidParameter;
    }
    Color GetColor() const { return color_; }
    float GetWidth() const { return width_; }
    Status GetLastStatus() const { return lastStatus_; }

private:
    Color color_;
    float width_;
    Status lastStatus_ = Ok;
};

} // namespace Gdiplus

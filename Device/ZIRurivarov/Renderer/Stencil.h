// A stencil of the render state: the size of the mask a look draws through
// and the part of it in use. Renderers carry and restore it with the state.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"

namespace HY {

class LStencil : public virtual LRefCountedObject {
public:
    LStencil(int32_t width, int32_t height, int32_t x, int32_t y, int32_t extentWidth, int32_t extentHeight)
        : width(width), height(height), x(x), y(y), extentWidth(extentWidth), extentHeight(extentHeight)
    {
    }

    // {width, height, 0, 0, width, height}.
    static RCPtr<LStencil>& Create(RCPtr<LStencil>& out, int32_t width, int32_t height)
    {
        out = RCPtr<LStencil>(new LStencil(width, height, 0, 0, width, height));
        return out;
    }

    int32_t width;
    int32_t height;
    int32_t x;
    int32_t y;
    int32_t extentWidth;
    int32_t extentHeight;
};

} // namespace HY

// The shapes the renderers draw from lists: a polyline (points, line width)
// and a list of coloured rectangles. Each carries a changed flag that its
// owner sets on every edit, so that a back end caching geometry built from it
// knows to rebuild; the object's identity is the key of such caches.
#pragma once

#include <cstdint>
#include <vector>

#include "Device/ZIRurivarov/Utilities/Storage/Geometry.h"

namespace HY {

template <class T>
struct PolylineT {
    std::vector<PointT<T>> points;
    float lineWidth = 1.0f;
    uint8_t changed = 1;

    const void* GetHandle() const noexcept { return this; }
};

template <class T>
struct ColorRectListT {
    std::vector<RectT<T>> rects;
    // Packed ARGB words, one per rectangle.
    std::vector<uint32_t> colors;
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    uint8_t changed = 1;

    const void* GetHandle() const noexcept { return this; }
};

} // namespace HY

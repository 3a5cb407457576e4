// Fills a concave polygon through one process-wide GLU tessellator, whose
// callbacks send the triangles straight to GL (odd winding rule).
#pragma once

#include "Device/ZIRurivarov/Renderer/RenderPrimitives.h"

namespace HY {

class CGLPolygon {
public:
    CGLPolygon();
    virtual ~CGLPolygon() = default;
    void Tessellate(const PolylineT<float>& polyline);
};

} // namespace HY

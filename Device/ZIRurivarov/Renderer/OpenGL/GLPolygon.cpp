#include "Device/ZIRurivarov/Renderer/OpenGL/GLPolygon.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cstddef>
#include <vector>

namespace HY {
namespace {

using TessCallback = void (*)();

// Created by the first polygon and kept until the process ends, like the
// vertex array the tessellator reads its vertices from.
GLUtesselator* Tessellator()
{
    static GLUtesselator* tessellator = [] {
        GLUtesselator* t = gluNewTess();
        gluTessNormal(t, 0, 0, 1);
        gluTessProperty(t, GLU_TESS_TOLERANCE, 1.0);
        gluTessCallback(t, GLU_TESS_VERTEX, reinterpret_cast<TessCallback>(&glVertex3dv));
        gluTessCallback(t, GLU_TESS_BEGIN, reinterpret_cast<TessCallback>(&glBegin));
        gluTessCallback(t, GLU_TESS_END, reinterpret_cast<TessCallback>(&glEnd));
        return t;
    }();
    return tessellator;
}

std::vector<double>& Vertices()
{
    static std::vector<double>* vertices = new std::vector<double>();
    return *vertices;
}

} // namespace

CGLPolygon::CGLPolygon() { Tessellator(); }

void CGLPolygon::Tessellate(const PolylineT<float>& polyline)
{
    GLUtesselator* tessellator = Tessellator();
    std::vector<double>& vertices = Vertices();
    const size_t n = polyline.points.size();
    // Grown before the walk: the tessellator keeps the addresses it is given.
    if (vertices.size() < 3 * n)
        vertices.resize(3 * n, 0.0);
    gluTessProperty(tessellator, GLU_TESS_BOUNDARY_ONLY, GL_FALSE);
    gluTessBeginPolygon(tessellator, vertices.data());
    gluTessBeginContour(tessellator);
    for (size_t i = 0; i < n; ++i) {
        double* vertex = &vertices[3 * i];
        vertex[0] = polyline.points[i].x;
        vertex[1] = polyline.points[i].y;
        vertex[2] = 0;
        gluTessVertex(tessellator, vertex, vertex);
    }
    gluTessEndContour(tessellator);
    gluTessEndPolygon(tessellator);
}

} // namespace HY

// A path of figures, each a run of connected points, open or closed. Filled
// by the alternate (even-odd) or winding rule; drawn with a pen, each figure
// on its own.
#pragma once

#include <cairo.h>

#include <memory>
#include <span>
#include <vector>

#include "Platform/Gdiplus/Matrix.h"

namespace Gdiplus {

class GraphicsPath {
public:
    explicit GraphicsPath(FillMode fillMode = FillModeAlternate) : fillMode_(fillMode) {}

    // The next point added begins a new figure.
    Status StartFigure();
    Status CloseFigure();
    // Joins the current figure (or begins one) at from, then to.
    Status AddLine(const PointF& from, const PointF& to);
    Status AddLines(std::span<const PointF> points);
    // A closed figure of its own.
    Status AddPolygon(std::span<const PointF> points);
    Status Transform(const Matrix* matrix);
    std::unique_ptr<GraphicsPath> Clone() const { return std::make_unique<GraphicsPath>(*this); }

    FillMode GetFillMode() const { return fillMode_; }
    size_t GetPointCount() const;
    // The smallest rectangle holding every point; empty for an empty path.
    RectF GetBounds() const;
    // Puts the figures on the context's current path.
    void AppendTo(cairo_t* cr) const;

private:
    struct Figure {
        std::vector<PointF> points;
        bool closed = false;
    };
    Figure& OpenFigure();

    FillMode fillMode_;
    std::vector<Figure> figures_;
    bool startNew_ = true;
};

} // namespace Gdiplus

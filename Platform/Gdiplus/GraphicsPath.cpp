/*
 * Gathers points into figures and replays them on a Cairo context. New points join the last figure
 * until a start, a close or a polygon calls for another; starting and closing only set flags, so
 * neither stores an empty figure. Transform rewrites the stored points in place, so bounds and
 * drawing after it see the new coordinates.
 */
#include "Platform/Gdiplus/GraphicsPath.h"

#include <algorithm>
#include <cmath>

namespace Gdiplus {

GraphicsPath::Figure& GraphicsPath::OpenFigure()
{
    // The reference returned points into figures_, so it holds only until another figure is added.
    if (startNew_ || figures_.empty() || figures_.back().closed) {
        figures_.emplace_back();
        startNew_ = false;
    }
    return figures_.back();
}

Status GraphicsPath::StartFigure()
{
    startNew_ = true;
    return Ok;
}

Status GraphicsPath::CloseFigure()
{
    if (!figures_.empty())
        figures_.back().closed = true;
    startNew_ = true;
    return Ok;
}

Status GraphicsPath::AddLine(const PointF& from, const PointF& to)
{
    const PointF both[] = {from, to};
    return AddLines(both);
}

Status GraphicsPath::AddLines(std::span<const PointF> points)
{
    // Tested before OpenFigure, so an empty span neither stores an empty figure nor uses up a
    // pending start.
    if (points.empty())
        return InvalidParameter;
    Figure& figure = OpenFigure();
    figure.points.insert(figure.points.end(), points.begin(), points.end());
    return Ok;
}

Status GraphicsPath::AddPolygon(std::span<const PointF> points)
{
    if (points.size() < 3)
        return InvalidParameter;
    // Keeps the polygon out of an open figure: a line followed by a triangle gives two figures, of
    // 2 and 3 points.
    startNew_ = true;
    Figure& figure = OpenFigure();
    figure.points.assign(points.begin(), points.end());
    figure.closed = true;
    startNew_ = true;
    return Ok;
}

Status GraphicsPath::Transform(const Matrix* matrix)
{
    if (matrix == nullptr)
        return Ok;
    for (Figure& figure : figures_) {
        for (PointF& point : figure.points)
            point = matrix->Apply(point);
    }
    return Ok;
}

size_t GraphicsPath::GetPointCount() const
{
    size_t count = 0;
    for (const Figure& figure : figures_)
        count += figure.points.size();
    return count;
}

RectF GraphicsPath::GetBounds() const
{
    // The edges start inverted so that the first point sets all four; with no points right stays
    // below left and the result is empty. Points (2, 3) and (6, 4) give {2, 3, 4, 1}.
    float left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
    for (const Figure& figure : figures_) {
        for (const PointF& point : figure.points) {
            left = std::min(left, point.X);
            top = std::min(top, point.Y);
            right = std::max(right, point.X);
            bottom = std::max(bottom, point.Y);
        }
    }
    if (!(right >= left && bottom >= top))
        return {};
    return {left, top, right - left, bottom - top};
}

void GraphicsPath::AppendTo(cairo_t* cr) const
{
    for (const Figure& figure : figures_) {
        if (figure.points.empty())
            continue;
        // A move begins a new sub-path, so no line joins this figure to the one before.
        cairo_move_to(cr, figure.points[0].X, figure.points[0].Y);
        for (size_t i = 1; i < figure.points.size(); ++i)
            cairo_line_to(cr, figure.points[i].X, figure.points[i].Y);
        if (figure.closed)
            cairo_close_path(cr);
    }
}

} // namespace Gdiplus

// Coordinates along one axis of the plane, for the controls that work on either orientation
// (scroll bars, scroll views, meters, splitters): axis 0 is x (across), axis 1 is y (down).
#pragma once

#include "Device/ZIRurivarov/Utilities/Storage/Geometry.h"

namespace HY {

inline double AlongAxis(const PointD& point, int axis) { return axis == 0 ? point.x : point.y; }
// Where the rectangle starts on the axis, and its length along it.
inline double StartOnAxis(const RectD& rect, int axis) { return axis == 0 ? rect.x : rect.y; }
inline double LengthOnAxis(const RectD& rect, int axis) { return axis == 0 ? rect.width : rect.height; }

} // namespace HY

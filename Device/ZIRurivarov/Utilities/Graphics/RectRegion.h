// The framework's region: a set of pixels kept as a singly linked list of
// integer rectangles that do not overlap. It is the dirty region of every render
// context and the hit and clip area of controls. Nodes come from the shared
// RegionNodePool, so painting does not allocate.
#pragma once

#include <cstdint>
#include <functional>

#include "Device/ZIRurivarov/Utilities/Graphics/RegionNodePool.h"
#include "Device/ZIRurivarov/Utilities/Storage/Geometry.h"

namespace HY {

// A rectangle by its edges, right and bottom exclusive (the layout of a Win32
// RECT). It is empty when left >= right or top >= bottom.
struct RegionRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    bool IsEmpty() const noexcept { return left >= right || top >= bottom; }
    friend bool operator==(const RegionRect&, const RegionRect&) = default;
};
static_assert(sizeof(RegionRect) == 16);

class RectRegion {
public:
    RectRegion() noexcept = default;
    ~RectRegion() { Clear(); }
    RectRegion(const RectRegion&) = delete;
    RectRegion& operator=(const RectRegion&) = delete;
    RectRegion(RectRegion&& other) noexcept : first_(other.first_) { other.first_ = nullptr; }
    RectRegion& operator=(RectRegion&& other) noexcept;

    // Cuts the parts of existing rectangles that the new one covers, then puts
    // the new one at the head. An empty rectangle changes nothing.
    void AddRect(const RegionRect& rect);
    // The fractional form: each of x, y, width and height gets 0.5 added and is
    // truncated toward zero. Callers keep coordinates inside the 32-bit range.
    void AddRect(const RectD& rect);
    // Removes the pixels of rect. The removed pieces move to output when it is
    // given, else their nodes are freed.
    void SubtractRect(const RegionRect& rect, RectRegion* output = nullptr);
    // SubtractRect with each rectangle of other in turn: the parts of this
    // region inside other move to output (or are freed).
    void ExtractIntersection(const RectRegion& other, RectRegion* output = nullptr);
    // Keeps only the parts of this region that lie inside other.
    void IntersectRegion(const RectRegion& other);
    // Copies other's rectangles to the head of this region without removing
    // overlaps; the result may cover a pixel twice.
    void AppendRegion(const RectRegion& other);
    void Clear() noexcept;

    // false and a zero rectangle when the region is empty.
    bool GetBounds(RegionRect& bounds) const noexcept;
    uint32_t GetCount() const noexcept;
    void Offset(int32_t dx, int32_t dy) noexcept;
    // Whether the rectangle (x, y, width, height), moved by the offset and
    // clamped to the non-negative 32-bit range, overlaps some rectangle with a
    // positive length both ways. Touching along an edge is no overlap.
    bool IntersectsRect(const RectD& rect, const PointD& offset) const noexcept;
    // Sorts the rectangles by top, cuts them into bands (rectangles of a band
    // share top and bottom, no rectangle crosses a band's edge), merges touching
    // neighbours within each band and then equal rectangles of touching bands.
    void Optimize();

    // Visits the rectangles in list order.
    void ForEach(const std::function<void(const RegionRect&)>& visit) const;
    bool IsEmpty() const noexcept { return first_ == nullptr; }

private:
    RegionNode* NewNode(const RegionRect& rect);
    void PushFront(RegionNode* node) noexcept;
    static void Free(RegionNode* node) noexcept { RegionNodePool::Instance().Release(node); }
    void SortByTop();
    void SplitIntoBands();
    void MergeWithinBands() noexcept;
    void MergeBandsVertically() noexcept;

    RegionNode* first_ = nullptr;
};

} // namespace HY

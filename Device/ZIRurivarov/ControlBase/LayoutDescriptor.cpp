/*
 * Turns a control's per-axis position and size rules into a whole-number rectangle, and copies and
 * compares the rule sets. CalculateRect resolves each axis on its own: it picks a reference box,
 * finds the anchor point in it, derives the size, steps back from the anchor to the leading edge,
 * and rounds the edges last. Reference boxes are in the parent's client coordinates.
 */
#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"

#include <cmath>

#include "Device/ZIRurivarov/ControlBase/Control.h"

namespace HY {

namespace {

// Half away from zero, to a whole number (kept as a double: the layout continues in doubles).
double Round(double v)
{
    // The cast drops the fraction toward zero, so the half takes the sign of v: -2.5 becomes -3.0
    // and gives -3.
    return static_cast<double>(static_cast<int64_t>(v >= 0 ? v + 0.5 : v - 0.5));
}

struct Box {
    double origin = 0;
    double extent = 0;
};

double Axis(const PointD& p, int axis) { return axis == 0 ? p.x : p.y; }
double Origin(const RectD& r, int axis) { return axis == 0 ? r.x : r.y; }
double Extent(const RectD& r, int axis) { return axis == 0 ? r.width : r.height; }

// The named sibling's span on an axis; a docked sibling keeps its place in the parent's view.
Box SiblingBox(const LControl* parent, const WideString& name, int axis, const PointD& siblingPoint)
{
    if (parent == nullptr)
        return {Axis(siblingPoint, axis), 0};
    const LControl* sibling = parent->FindChild(name);
    // An unknown name counts as an empty box at the client origin, which leaves only the rule's
    // absolute offset.
    if (sibling == nullptr)
        return {};
    Box box{Origin(sibling->GetBounds(), axis), Extent(sibling->GetBounds(), axis)};
    // CalculateRect adds the scroll offset to a docked control's position, so it is taken off
    // again here: a sibling stored at 130 under a scroll of 30 is referenced at 100.
    if (sibling->IsDocked(axis))
        box.origin -= Axis(parent->GetScrollOffset(), axis);
    return box;
}

} // namespace

bool LLayoutDescriptor::PositionRule::SameAs(const PositionRule& o) const
{
    return anchor == o.anchor && reference == o.reference &&
           (reference != Sibling || referenceName.IsEqual(o.referenceName)) && relOffset == o.relOffset &&
           absOffset == o.absOffset && docked == o.docked;
}

bool LLayoutDescriptor::SizeRule::SameAs(const SizeRule& o) const
{
    return reference == o.reference && (reference != SizeSibling || referenceName.IsEqual(o.referenceName)) &&
           relOffset == o.relOffset && absOffset == o.absOffset;
}

bool LLayoutDescriptor::SizeLimitRule::SameAs(const SizeLimitRule& o) const
{
    return relative == o.relative && (!relative || referenceName.IsEqual(o.referenceName)) &&
           relOffset == o.relOffset && absOffset == o.absOffset;
}

// Together with the default rules, an untouched layout is 16 by 40 units at the client origin.
LLayoutDescriptor::LLayoutDescriptor()
{
    size[0].absOffset = 16.0;
    size[1].absOffset = 40.0;
}

// A field added to the class has to be compared here and copied in Clone, since both list the
// fields by hand.
bool LLayoutDescriptor::IsEqual(const LLayoutDescriptor& other) const
{
    auto samePosition = [](const PositionRule& a, const PositionRule& b) {
        return a.anchor == b.anchor && a.reference == b.reference && a.referenceName == b.referenceName &&
               a.relOffset == b.relOffset && a.absOffset == b.absOffset && a.docked == b.docked;
    };
    auto sameSize = [](const SizeRule& a, const SizeRule& b) {
        return a.reference == b.reference && a.referenceName == b.referenceName && a.relOffset == b.relOffset &&
               a.absOffset == b.absOffset;
    };
    auto sameLimit = [](const SizeLimitRule& a, const SizeLimitRule& b) {
        return a.relative == b.relative && a.referenceName == b.referenceName && a.relOffset == b.relOffset &&
               a.absOffset == b.absOffset;
    };
    if (lOrder != other.lOrder || tabStop != other.tabStop || zOrder != other.zOrder || clip != other.clip ||
        visible != other.visible || enabled != other.enabled || scaled != other.scaled || docked != other.docked)
        return false;
    for (int axis = 0; axis < 2; ++axis) {
        if (!samePosition(position[axis], other.position[axis]) || !sameSize(size[axis], other.size[axis]) ||
            !sameLimit(minSize[axis], other.minSize[axis]) || !sameLimit(maxSize[axis], other.maxSize[axis]))
            return false;
    }
    return true;
}

HRESULT LLayoutDescriptor::GetSizeLimits(int axis, SizeLimitRule& minimum, SizeLimitRule& maximum) const
{
    if (axis != 0 && axis != 1)
        return E_INVALIDARG;
    minimum = minSize[axis];
    maximum = maxSize[axis];
    return S_OK;
}

RCPtr<LLayoutDescriptor> LLayoutDescriptor::Clone() const
{
    RCPtr<LLayoutDescriptor> copy(new LLayoutDescriptor());
    copy->lOrder = lOrder;
    copy->tabStop = tabStop;
    copy->zOrder = zOrder;
    copy->clip = clip;
    copy->visible = visible;
    copy->enabled = enabled;
    copy->scaled = scaled;
    copy->docked = docked;
    copy->position = position;
    copy->size = size;
    copy->minSize = minSize;
    copy->maxSize = maxSize;
    return copy;
}

HRESULT LLayoutDescriptor::CalculateRect(const RCPtr<LLayoutDescriptor>& layout, const RCPtr<LControl>& parent,
                                         const RectD& parentBox, const PointD& clientSize,
                                         const PointD& siblingPoint, double scale, RectD& rect)
{
    if (!layout)
        return E_INVALIDARG;
    RectD whole = parentBox;
    RectD client{0, 0, clientSize.x, clientSize.y};
    PointD scroll{};
    if (parent) {
        const RectD look = parent->GetLookBounds(-1);
        // The client box starts at 0, so a look area at (3, 20) puts the parent's outer corner at
        // (-3, -20).
        whole = {-look.x, -look.y, parent->GetWidth(), parent->GetHeight()};
        client = {0, 0, look.width, look.height};
        scroll = parent->GetScrollOffset();
    }
    auto referenceBox = [&](int32_t kind, bool sibling, const WideString& name, int axis) -> Box {
        if (sibling)
            return SiblingBox(parent.Get(), name, axis, siblingPoint);
        if (kind == Parent)
            return {Origin(whole, axis), Extent(whole, axis)};
        return {0, Extent(client, axis)};
    };

    std::array<double, 2> lead{};
    std::array<double, 2> extent{};
    for (int axis = 0; axis < 2; ++axis) {
        const PositionRule& pr = layout->position[axis];
        const bool positionSibling = pr.reference != Parent && pr.reference != Client;
        const Box pbox = referenceBox(pr.reference, positionSibling, pr.referenceName, axis);
        // Only the relative part is rounded here; the scaled absolute offset keeps its fraction
        // until the edges are rounded.
        const double p = Round(pr.relOffset * pbox.extent) + pbox.origin + pr.absOffset * scale;

        const SizeRule& sr = layout->size[axis];
        const double abs = sr.absOffset * scale;
        double s = 0;
        if (sr.reference == Self) {
            s = abs < 0 ? 0 : abs;
        } else if (sr.reference == SiblingWidth || sr.reference == SiblingHeight) {
            // The measure may come from the other axis: at scale 1, half of a sibling's width of
            // 80 plus 10 gives a height of 50. A missing sibling leaves the absolute part alone.
            const LControl* sibling = parent ? parent->FindChild(sr.referenceName) : nullptr;
            s = sibling == nullptr
                    ? abs
                    : sr.relOffset * (sr.reference == SiblingWidth ? sibling->GetWidth() : sibling->GetHeight()) + abs;
            if (s < 0)
                s = 0;
        } else {
            const bool sizeSibling = sr.reference != SizeParent && sr.reference != SizeClient;
            const Box sbox = referenceBox(sr.reference == SizeParent ? Parent : Client, sizeSibling,
                                          sr.referenceName, axis);
            // The rule names a point e that one edge must reach, so the size follows from its
            // distance to the anchor point p. With anchor 0.5, p 100 and e 160, the size is 60 /
            // 0.5 = 120 and the box runs from 40 to 160. With e 40 the size is again 120, now with
            // the leading edge on e. If the anchor leaves no room on that side, as with anchor 0
            // and e before p, the size stays 0.
            const double e = sbox.origin + Round(sr.relOffset * sbox.extent) + abs;
            const double d = e - p;
            const float a = pr.anchor;
            if (d > 0 && a >= 0 && a < 1)
                s = d * static_cast<double>(1.0f / (1.0f - a));
            else if (d < 0 && a > 0 && a <= 1)
                s = d * static_cast<double>(1.0f / -a);
        }
        double x = p - pr.anchor * s;
        // Adding the scroll offset cancels the parent's scrolling for a docked axis.
        if (layout->docked[axis])
            x += Axis(scroll, axis);
        lead[axis] = x;
        extent[axis] = s;
    }
    rect.x = Round(lead[0]);
    rect.y = Round(lead[1]);
    // The size is the distance between rounded edges, so boxes that share an edge still meet. A
    // lead of 10.4 and an extent of 20.3 give 10 to 31, a width of 21, where rounding the extent
    // alone would give 20.
    rect.width = Round(lead[0] + extent[0]) - rect.x;
    rect.height = Round(lead[1] + extent[1]) - rect.y;
    return S_OK;
}

} // namespace HY

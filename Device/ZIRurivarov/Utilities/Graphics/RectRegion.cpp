#include "Device/ZIRurivarov/Utilities/Graphics/RectRegion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace HY {
namespace {

// Positive overlap of one span with another, written as the region has always
// tested it: either a's start lies strictly inside b, or b's start lies in a.
bool SpansOverlap(int32_t aStart, int32_t aEnd, int32_t bStart, int32_t bEnd) noexcept
{
    return (bStart < aStart && aStart < bEnd) || (aStart <= bStart && bStart < aEnd);
}

bool Overlaps(const RegionNode& q, const RegionRect& r) noexcept
{
    return SpansOverlap(q.left, q.right, r.left, r.right) && SpansOverlap(q.top, q.bottom, r.top, r.bottom);
}

RegionRect EdgesOf(const RegionNode& node) noexcept { return {node.left, node.top, node.right, node.bottom}; }

void SwapEdges(RegionNode& a, RegionNode& b) noexcept
{
    std::swap(a.left, b.left);
    std::swap(a.top, b.top);
    std::swap(a.right, b.right);
    std::swap(a.bottom, b.bottom);
}

// The fractional coordinates' conversion: add 0.5 and truncate toward zero.
// Callers stay inside the 32-bit range; values beyond it are held at its ends
// instead of reaching an undefined conversion.
int64_t AddHalfAndTruncate(double value) noexcept
{
    const double shifted = value + 0.5;
    if (!(shifted > -2147483648.0))
        return std::numeric_limits<int32_t>::min();
    if (shifted > 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    return static_cast<int64_t>(shifted);
}

int32_t ClampToInt32(int64_t value) noexcept
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// A band after the cutting is a run of nodes with the same bottom; this is the
// node that starts the next one.
RegionNode* NextBand(RegionNode* node) noexcept
{
    const int32_t bottom = node->bottom;
    while (node != nullptr && node->bottom == bottom)
        node = node->next;
    return node;
}

bool IsLastOfBand(const RegionNode* node) noexcept
{
    return node->next == nullptr || node->next->bottom != node->bottom;
}

} // namespace

RectRegion& RectRegion::operator=(RectRegion&& other) noexcept
{
    if (&other != this) {
        Clear();
        first_ = std::exchange(other.first_, nullptr);
    }
    return *this;
}

RegionNode* RectRegion::NewNode(const RegionRect& rect)
{
    RegionNode* node = RegionNodePool::Instance().Allocate();
    node->left = rect.left;
    node->top = rect.top;
    node->right = rect.right;
    node->bottom = rect.bottom;
    return node;
}

void RectRegion::PushFront(RegionNode* node) noexcept
{
    node->next = first_;
    first_ = node;
}

void RectRegion::AddRect(const RegionRect& rect)
{
    if (rect.IsEmpty())
        return;
    SubtractRect(rect, nullptr);
    PushFront(NewNode(rect));
}

void RectRegion::AddRect(const RectD& rect)
{
    const int64_t left = AddHalfAndTruncate(rect.x);
    const int64_t top = AddHalfAndTruncate(rect.y);
    AddRect(RegionRect{ClampToInt32(left), ClampToInt32(top), ClampToInt32(left + AddHalfAndTruncate(rect.width)),
                       ClampToInt32(top + AddHalfAndTruncate(rect.height))});
}

void RectRegion::SubtractRect(const RegionRect& r, RectRegion* output)
{
    // An empty rectangle covers no pixel; cutting around it would only split
    // the rectangles it touches into more pieces.
    if (r.IsEmpty())
        return;
    RegionNode* kept = nullptr; // the last node the walk kept: q's predecessor
    RegionNode* q = first_;
    while (q != nullptr) {
        RegionNode* const next = q->next;
        if (!Overlaps(*q, r)) {
            kept = q;
            q = next;
            continue;
        }
        // Cut away what lies outside r, above, below, left and right, so that
        // q is left as the intersection. The pieces go to the head, which the
        // walk has passed.
        if (q->top < r.top) {
            PushFront(NewNode({q->left, q->top, q->right, r.top}));
            q->top = r.top;
        }
        if (r.bottom < q->bottom) {
            PushFront(NewNode({q->left, r.bottom, q->right, q->bottom}));
            q->bottom = r.bottom;
        }
        if (q->left < r.left) {
            PushFront(NewNode({q->left, q->top, r.left, q->bottom}));
            q->left = r.left;
        }
        if (r.right < q->right) {
            PushFront(NewNode({r.right, q->top, q->right, q->bottom}));
            q->right = r.right;
        }
        if (kept != nullptr) {
            kept->next = next;
        } else if (first_ == q) {
            first_ = next;
        } else {
            RegionNode* before = first_;
            while (before->next != q)
                before = before->next;
            before->next = next;
        }
        if (output != nullptr)
            output->PushFront(q);
        else
            Free(q);
        q = next;
    }
}

void RectRegion::ExtractIntersection(const RectRegion& other, RectRegion* output)
{
    if (&other == this) {
        // A region intersects itself wholly. Walking it while cutting it would
        // visit the pieces being moved.
        while (first_ != nullptr) {
            RegionNode* const node = first_;
            first_ = node->next;
            if (output != nullptr && output != this)
                output->PushFront(node);
            else
                Free(node);
        }
        return;
    }
    for (const RegionNode* n = other.first_; n != nullptr; n = n->next)
        SubtractRect(EdgesOf(*n), output);
}

void RectRegion::IntersectRegion(const RectRegion& other)
{
    if (&other == this)
        return;
    RectRegion extracted;
    ExtractIntersection(other, &extracted);
    Clear();
    first_ = std::exchange(extracted.first_, nullptr);
}

void RectRegion::AppendRegion(const RectRegion& other)
{
    // New nodes go to the head, ahead of the walk, so appending a region to
    // itself copies each of its rectangles once.
    for (const RegionNode* n = other.first_; n != nullptr; n = n->next)
        PushFront(NewNode(EdgesOf(*n)));
}

void RectRegion::Clear() noexcept
{
    while (first_ != nullptr) {
        RegionNode* const node = first_;
        first_ = node->next;
        Free(node);
    }
}

bool RectRegion::GetBounds(RegionRect& bounds) const noexcept
{
    bounds = {};
    if (first_ == nullptr)
        return false;
    bounds = EdgesOf(*first_);
    for (const RegionNode* n = first_->next; n != nullptr; n = n->next) {
        bounds.left = std::min(bounds.left, n->left);
        bounds.top = std::min(bounds.top, n->top);
        bounds.right = std::max(bounds.right, n->right);
        bounds.bottom = std::max(bounds.bottom, n->bottom);
    }
    return true;
}

uint32_t RectRegion::GetCount() const noexcept
{
    uint32_t count = 0;
    for (const RegionNode* n = first_; n != nullptr; n = n->next)
        ++count;
    return count;
}

void RectRegion::Offset(int32_t dx, int32_t dy) noexcept
{
    if (dx == 0 && dy == 0)
        return;
    // Wrapping arithmetic, as the 32-bit edges have always moved; no overflow
    // trap for a region pushed past the end of the range.
    const auto add = [](int32_t value, int32_t delta) {
        return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(delta));
    };
    for (RegionNode* n = first_; n != nullptr; n = n->next) {
        n->left = add(n->left, dx);
        n->right = add(n->right, dx);
        n->top = add(n->top, dy);
        n->bottom = add(n->bottom, dy);
    }
}

bool RectRegion::IntersectsRect(const RectD& rect, const PointD& offset) const noexcept
{
    const double x = rect.x, y = rect.y, width = rect.width, height = rect.height;
    const double offsetX = offset.x, offsetY = offset.y;
    constexpr double kEpsilon = 2.220446049250313e-16; // 2^-52
    const double left = std::max(0.0, x + offsetX);
    const double right = std::min(2147483647.0, x + offsetX + width);
    if (!(right - left > kEpsilon))
        return false;
    const double top = std::max(0.0, y + offsetY);
    const double bottom = std::min(2147483647.0, y + offsetY + height);
    if (!(bottom - top > kEpsilon))
        return false;
    const RegionRect rounded{RoundToInt32(left), RoundToInt32(top), RoundToInt32(right), RoundToInt32(bottom)};
    for (const RegionNode* n = first_; n != nullptr; n = n->next) {
        if (Overlaps(*n, rounded))
            return true;
    }
    return false;
}

void RectRegion::ForEach(const std::function<void(const RegionRect&)>& visit) const
{
    for (const RegionNode* n = first_; n != nullptr; n = n->next)
        visit(EdgesOf(*n));
}

void RectRegion::Optimize()
{
    if (first_ == nullptr)
        return;
    SortByTop();
    SplitIntoBands();
    MergeWithinBands();
    MergeBandsVertically();
}

// A stable sort by top: rectangles of equal top keep their order, which is
// exactly what repeated passes swapping neighbours would leave, in n log n
// rather than n squared steps. The rectangles move; the nodes stay linked.
void RectRegion::SortByTop()
{
    std::vector<RegionRect> rects;
    for (const RegionNode* n = first_; n != nullptr; n = n->next)
        rects.push_back(EdgesOf(*n));
    std::stable_sort(rects.begin(), rects.end(),
                     [](const RegionRect& a, const RegionRect& b) { return a.top < b.top; });
    RegionNode* n = first_;
    for (const RegionRect& r : rects) {
        n->left = r.left;
        n->top = r.top;
        n->right = r.right;
        n->bottom = r.bottom;
        n = n->next;
    }
}

// Cuts every rectangle at the split line a: the smallest bottom among the
// rectangles that share its top, or the next larger top when that comes first.
// The line carries on to the following rectangles of the same top. The cut-off
// lower piece is inserted where the list stays sorted by top.
void RectRegion::SplitIntoBands()
{
    int32_t a = 0;
    RegionNode* lineSetter = nullptr; // the node whose top set a, if one did
    bool firstNode = true;
    for (RegionNode* n = first_; n != nullptr; n = n->next) {
        if (firstNode || n->top >= a || n->bottom <= a) {
            firstNode = false;
            a = n->bottom;
            lineSetter = nullptr;
            RegionNode* following = n->next;
            while (following != nullptr && following->top == n->top) {
                a = std::min(a, following->bottom);
                following = following->next;
            }
            if (following != nullptr && following->top < a) {
                a = following->top;
                lineSetter = following;
            }
            if (a == n->bottom)
                continue;
        }
        RegionNode* const piece = NewNode({n->left, a, n->right, n->bottom});
        n->bottom = a;
        RegionNode* after = n;
        if (lineSetter != nullptr && lineSetter->top == a) {
            after = lineSetter;
        } else {
            while (after->next != nullptr && after->next->top < a)
                after = after->next;
        }
        piece->next = after->next;
        after->next = piece;
    }
}

// Within each band, touching neighbours merge and a rectangle that lies left
// of its predecessor trades places with it, pass after pass, until a pass
// trades nothing.
void RectRegion::MergeWithinBands() noexcept
{
    for (RegionNode* band = first_; band != nullptr;) {
        const int32_t top = band->top;
        for (bool swapped = true; swapped;) {
            swapped = false;
            RegionNode* p = band;
            while (p->next != nullptr && p->next->top == top) {
                RegionNode* const n = p->next;
                if (n->right == p->left || n->left == p->right) {
                    if (n->left < p->left)
                        p->left = n->left;
                    else
                        p->right = n->right;
                    p->next = n->next;
                    Free(n);
                } else if (n->left < p->left) {
                    SwapEdges(*p, *n);
                    p = n;
                    swapped = true;
                } else {
                    p = n;
                }
            }
        }
        while (band != nullptr && band->top == top)
            band = band->next;
    }
}

// A rectangle of the lower band that continues one of the upper band exactly
// (same left and right, its top on the other's bottom) absorbs it. The bands
// then move down one at a time.
void RectRegion::MergeBandsVertically() noexcept
{
    RegionNode** upperLink = &first_;    // the link to the upper band's first rectangle
    RegionNode* lowerStart = NextBand(first_);
    RegionNode** uLink = upperLink;      // the link to the current upper rectangle
    RegionNode* l = lowerStart;

    const auto moveDown = [&] {
        RegionNode** link = upperLink;
        while (*link != lowerStart)
            link = &(*link)->next;
        upperLink = link;
        uLink = link;
        lowerStart = NextBand(lowerStart);
        l = lowerStart;
    };

    while (l != nullptr && *uLink != lowerStart) {
        RegionNode* const u = *uLink;
        const bool uLast = u->next == lowerStart;
        const bool lLast = IsLastOfBand(l);
        if (l->top == u->bottom && l->left == u->left && l->right == u->right) {
            l->top = u->top;
            *uLink = u->next;
            Free(u);
            if (uLast || lLast) {
                moveDown();
            } else {
                l = l->next; // u's successor is already at *uLink
            }
        } else if (lLast) {
            if (uLast) {
                moveDown();
            } else {
                uLink = &u->next;
                l = lowerStart;
            }
        } else {
            l = l->next;
        }
    }
}

} // namespace HY

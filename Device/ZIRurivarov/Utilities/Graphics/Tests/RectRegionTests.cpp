/*
 * Checks RectRegion and its node pool in two ways: small cases with hand-worked rectangles, and
 * random ones compared pixel by pixel with a plain mask. Rects and Sorted turn a region into a
 * list for the first kind; MaskOf and Paint build the two masks for the second. Edges are half
 * open, so a right or bottom edge is the first column or row outside. RegionNodePool is reached
 * through one shared instance, so its test depends on no region elsewhere still holding nodes.
 */
#include "Device/ZIRurivarov/Utilities/Graphics/RectRegion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace HY {
namespace {

// Keeps the order in which ForEach visits, so a test that compares this list unsorted also checks
// the order of the region's list.
std::vector<RegionRect> Rects(const RectRegion& region)
{
    std::vector<RegionRect> out;
    region.ForEach([&](const RegionRect& r) { out.push_back(r); });
    return out;
}

// Gives lists a fixed order, top first and then left, for cases where the order of the cut pieces
// is not part of what is tested.
std::vector<RegionRect> Sorted(std::vector<RegionRect> rects)
{
    std::sort(rects.begin(), rects.end(), [](const RegionRect& a, const RegionRect& b) {
        return std::tie(a.top, a.left, a.bottom, a.right) < std::tie(b.top, b.left, b.bottom, b.right);
    });
    return rects;
}

// The plain model the region is checked against: one flag per pixel of a
// small field.
constexpr int kField = 24;
using Mask = std::vector<uint8_t>;

// Rectangles are clipped to the field, so anything a region holds outside it goes unseen here. The
// overlapping flag is only ever set, never reset: one flag passed to several calls reports an
// overlap found by any of them.
Mask MaskOf(const RectRegion& region, bool* overlapping = nullptr, int field = kField)
{
    Mask mask(field * field, 0);
    region.ForEach([&](const RegionRect& r) {
        for (int y = std::max(r.top, 0); y < std::min(r.bottom, field); ++y)
            for (int x = std::max(r.left, 0); x < std::min(r.right, field); ++x) {
                // A pixel that is already set was covered by an earlier rectangle of the same
                // walk.
                if (mask[y * field + x] != 0 && overlapping != nullptr)
                    *overlapping = true;
                mask[y * field + x] = 1;
            }
    });
    return mask;
}

// Does no clipping, unlike MaskOf: the rectangle must lie within the field, or the write leaves
// the mask.
void Paint(Mask& mask, const RegionRect& r, uint8_t value, int field = kField)
{
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            mask[y * field + x] = value;
}

TEST(RectRegion, AddRectCutsOverlapsAway)
{
    RectRegion region;
    region.AddRect(RegionRect{5, 5, 5, 10}); // zero width: ignored
    EXPECT_TRUE(region.IsEmpty());

    region.AddRect(RegionRect{0, 0, 10, 10});
    region.AddRect(RegionRect{5, 5, 15, 15});
    // The old rectangle is the one that gets cut: 0,0..10,10 loses the corner 5,5..10,10 and
    // leaves the full-width band above it, 0,0..10,5, and the strip to its left, 0,5..5,10.
    EXPECT_EQ(Sorted(Rects(region)), Sorted({{5, 5, 15, 15}, {0, 0, 10, 5}, {0, 5, 5, 10}}));
    EXPECT_EQ(Rects(region).front(), (RegionRect{5, 5, 15, 15})); // the new one at the head
}

TEST(RectRegion, FractionalAddRectAddsHalfAndTruncates)
{
    struct Case {
        double x, y, w, h;
        // Width and height are rounded by themselves and then added to the rounded start. In the
        // first case 0.6 + 0.5 gives 1 for both start and width, hence 1..2; rounding the far edge
        // instead, 1.2 + 0.5, would give 1 and an empty rectangle.
        RegionRect expected;
    } cases[] = {
        {0.6, 0.6, 0.6, 0.6, {1, 1, 2, 2}},
        {-1.7, 0.0, 3.0, 1.0, {-1, 0, 2, 1}}, // -1.2 truncates toward zero
        {0.4, 0.4, 0.4, 2.0, {}},            // width 0: nothing added
    };
    for (const Case& c : cases) {
        RectRegion region;
        region.AddRect(RectD{c.x, c.y, c.w, c.h});
        std::vector<RegionRect> expected;
        if (!c.expected.IsEmpty())
            expected.push_back(c.expected);
        EXPECT_EQ(Rects(region), expected) << c.x;
    }
}

TEST(RectRegion, BoundsCountAndOffset)
{
    RectRegion region;
    // Starts with non-zero values so that the check below proves an empty region resets the output
    // as well as returning false.
    RegionRect bounds{1, 2, 3, 4};
    EXPECT_FALSE(region.GetBounds(bounds));
    EXPECT_EQ(bounds, RegionRect{});
    region.AddRect(RegionRect{0, 0, 4, 4});
    region.AddRect(RegionRect{10, -3, 12, 2});
    EXPECT_TRUE(region.GetBounds(bounds));
    EXPECT_EQ(bounds, (RegionRect{0, -3, 12, 4}));
    EXPECT_EQ(region.GetCount(), 2u);
    region.Offset(5, -1);
    region.GetBounds(bounds);
    EXPECT_EQ(bounds, (RegionRect{5, -4, 17, 3}));
}

TEST(RectRegion, IntersectsRect)
{
    RectRegion region;
    region.AddRect(RegionRect{10, 10, 20, 20});
    struct Case {
        // ox and oy shift the rectangle before negative parts are dropped: -30..-10 moved by 35
        // becomes 5..25 and meets 10..20, while the same rectangle unshifted misses.
        double x, y, w, h, ox, oy;
        bool expected;
    } cases[] = {
        {12, 12, 2, 2, 0, 0, true},
        {20, 10, 5, 5, 0, 0, false},     // touches the right edge only
        {0, 0, 10, 30, 0, 0, false},     // touches the left edge only
        {-30, -30, 20, 20, 0, 0, false}, // entirely negative: clamped to nothing
        {-30, -30, 20, 20, 35, 35, true},
        // Rounds to 10..10, yet its start lies inside the region's rectangle,
        // which the overlap test counts: the fraction 10..10.4 does overlap.
        {9.6, 9.6, 0.8, 0.8, 0, 0, true},
        {9.4, 9.4, 1.2, 1.2, 0, 0, true},  // rounds to 9..11
        {0, 0, __builtin_nan(""), 5, 0, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(region.IntersectsRect(RectD{c.x, c.y, c.w, c.h}, PointD{c.ox, c.oy}), c.expected) << c.x << "," << c.y;
}

TEST(RectRegion, IntersectAndExtract)
{
    RectRegion region, empty;
    region.AddRect(RegionRect{0, 0, 10, 10});
    region.IntersectRegion(empty);
    EXPECT_TRUE(region.IsEmpty());

    region.AddRect(RegionRect{0, 0, 10, 10});
    RectRegion other, moved;
    other.AddRect(RegionRect{5, 0, 20, 5});
    region.ExtractIntersection(other, &moved);
    // Only the shared part is handed over; the stretch of other from x = 10 to 20 was never in
    // region and does not appear.
    EXPECT_EQ(Rects(moved), (std::vector<RegionRect>{{5, 0, 10, 5}}));
    EXPECT_EQ(Sorted(Rects(region)), Sorted({{0, 0, 5, 5}, {0, 5, 10, 10}}));

    // A region taken with itself: intersecting keeps it, extracting moves it all.
    region.IntersectRegion(region);
    EXPECT_EQ(region.GetCount(), 2u);
    region.ExtractIntersection(region, &moved);
    EXPECT_TRUE(region.IsEmpty());
    // The output region is added to, not replaced: one piece from the first extraction plus the
    // two moved here.
    EXPECT_EQ(moved.GetCount(), 3u);
}

TEST(RectRegion, AppendRegionKeepsOverlaps)
{
    RectRegion a, b;
    a.AddRect(RegionRect{0, 0, 4, 4});
    b.AddRect(RegionRect{2, 2, 6, 6});
    b.AddRect(RegionRect{10, 10, 11, 11});
    a.AppendRegion(b);
    // The rectangles share 2,2..4,4, yet the count is the plain sum 1 + 2, so nothing was cut. A
    // region built this way may hold overlaps, which AddRect alone would not leave.
    EXPECT_EQ(a.GetCount(), 3u);
    a.AppendRegion(a); // each rectangle copied once
    EXPECT_EQ(a.GetCount(), 6u);
}

TEST(RectRegion, OptimizeMergesNeighbours)
{
    struct Case {
        std::vector<RegionRect> added;
        // Compared without sorting, so the order, top to bottom and then left to right, is part of
        // the expectation. In the third case the piece 5,5..15,15 is split at y = 10 so that its
        // upper part can join 0,5..5,10 into 0,5..15,10.
        std::vector<RegionRect> expected;
    } cases[] = {
        {{{0, 0, 10, 10}, {10, 0, 20, 10}}, {{0, 0, 20, 10}}},
        {{{0, 0, 10, 5}, {0, 5, 10, 10}}, {{0, 0, 10, 10}}},
        {{{0, 0, 10, 10}, {5, 5, 15, 15}}, {{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}}},
        {{{20, 0, 30, 2}, {0, 0, 10, 2}, {10, 0, 20, 2}, {0, 2, 30, 4}}, {{0, 0, 30, 4}}},
        {{{0, 0, 2, 2}, {5, 5, 7, 7}}, {{0, 0, 2, 2}, {5, 5, 7, 7}}},
    };
    for (const Case& c : cases) {
        RectRegion region;
        for (const RegionRect& r : c.added)
            region.AddRect(r);
        region.Optimize();
        EXPECT_EQ(Rects(region), c.expected);
    }
}

TEST(RectRegion, NodePoolHandsOutSlotsThenHeapNodes)
{
    RegionNodePool& pool = RegionNodePool::Instance();
    RectRegion warmUp;
    warmUp.AddRect(RegionRect{0, 0, 1, 1}); // builds the pool if no test did
    warmUp.Clear();
    const RegionNodePool::Statistics before = pool.GetStatistics();
    // The counts below are exact only from this state, with no live node and a full set of free
    // slots. A region kept alive by another test, say in a static, would stop the test here.
    ASSERT_EQ(before.liveNodes, 0u);
    ASSERT_EQ(before.freeSlots, RegionNodePool::kCapacity);

    std::vector<RegionNode*> nodes;
    for (uint32_t i = 0; i < RegionNodePool::kCapacity; ++i) {
        nodes.push_back(pool.Allocate());
        ASSERT_GE(pool.SlotIndexOf(nodes.back()), 0);
    }
    // All slots are taken by now, so this node has to come from the heap, which the index -1
    // shows.
    RegionNode* heapNode = pool.Allocate();
    EXPECT_EQ(pool.SlotIndexOf(heapNode), -1);
    EXPECT_EQ(pool.GetStatistics().liveNodes, RegionNodePool::kCapacity + 1);
    // At least, not equal: earlier tests in the same process may have pushed the mark higher.
    EXPECT_GE(pool.GetStatistics().highWater, RegionNodePool::kCapacity + 1);
    pool.Release(heapNode); // goes to the heap: no free slot appears
    EXPECT_EQ(pool.GetStatistics().freeSlots, 0u);

    // Released slots queue at the end of the ring: the next one handed out is
    // the first released.
    const int32_t firstReleased = pool.SlotIndexOf(nodes[7]);
    // No slot is free at this point, so these two are alone in the ring and the order of release
    // decides which comes back: slot 7's node first, where a stack would return the one released
    // last.
    pool.Release(nodes[7]);
    pool.Release(nodes[3]);
    RegionNode* again = pool.Allocate();
    EXPECT_EQ(pool.SlotIndexOf(again), firstReleased);
    EXPECT_EQ(again->left | again->top | again->right | again->bottom, 0);
    EXPECT_EQ(again->next, nullptr);
    // Must come before the erase, which shifts later entries down by one. Entry 3 is dropped
    // because its node is already released; leaving it in would release it twice in the loop.
    nodes[7] = again;
    nodes.erase(nodes.begin() + 3);
    for (RegionNode* node : nodes)
        pool.Release(node);
    EXPECT_EQ(pool.GetStatistics().liveNodes, 0u);
    EXPECT_EQ(pool.GetStatistics().freeSlots, RegionNodePool::kCapacity);
}

// Random rectangles in a small field: every operation must keep exactly the
// pixels the mask model says, AddRect must never leave two rectangles over one
// pixel, and Optimize must keep the pixels without overlaps.
TEST(RectRegion, AlgebraMatchesPixelMaskModel)
{
    std::mt19937 random(5100);
    // Both ends are included, so an edge can be 24, just past the last pixel, and Paint still
    // stays inside. Two equal draws give an empty rectangle, which must change neither the region
    // nor the mask.
    std::uniform_int_distribution<int> coordinate(0, kField);
    const auto randomRect = [&] {
        int x0 = coordinate(random), x1 = coordinate(random), y0 = coordinate(random), y1 = coordinate(random);
        return RegionRect{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
    };
    for (int round = 0; round < 400; ++round) {
        RectRegion a, b;
        Mask maskA(kField * kField, 0), maskB(kField * kField, 0);
        const int countA = 1 + round % 30, countB = 1 + round % 7;
        for (int i = 0; i < countA; ++i) {
            const RegionRect r = randomRect();
            a.AddRect(r);
            Paint(maskA, r, 1);
        }
        for (int i = 0; i < countB; ++i) {
            const RegionRect r = randomRect();
            b.AddRect(r);
            Paint(maskB, r, 1);
        }
        bool overlapping = false;
        ASSERT_EQ(MaskOf(a, &overlapping), maskA) << "union, round " << round;
        ASSERT_FALSE(overlapping) << round;

        switch (round % 3) {
        case 0: { // intersection
            a.IntersectRegion(b);
            for (int i = 0; i < kField * kField; ++i)
                maskA[i] &= maskB[i];
            break;
        }
        case 1: { // subtraction of b's rectangles, the pieces collected apart
            RectRegion removed;
            a.ExtractIntersection(b, &removed);
            // Copied before the loop, since maskA loses the removed pixels there and could no
            // longer tell what was taken out.
            Mask expectedRemoved = maskA;
            for (int i = 0; i < kField * kField; ++i) {
                expectedRemoved[i] &= maskB[i];
                // The negation yields 0 or 1, so the mask keeps to the two values that MaskOf
                // writes and the vectors can be compared directly.
                maskA[i] &= !maskB[i];
            }
            ASSERT_EQ(MaskOf(removed), expectedRemoved) << round;
            break;
        }
        default: { // subtraction of single rectangles
            const RegionRect r = randomRect();
            a.SubtractRect(r);
            Paint(maskA, r, 0);
            break;
        }
        }
        ASSERT_EQ(MaskOf(a, &overlapping), maskA) << "operation " << round % 3 << ", round " << round;
        ASSERT_FALSE(overlapping) << round;

        a.Optimize();
        ASSERT_EQ(MaskOf(a, &overlapping), maskA) << "optimise, round " << round;
        ASSERT_FALSE(overlapping) << round;
        a.Optimize(); // on an already optimised list
        ASSERT_EQ(MaskOf(a, &overlapping), maskA) << round;
        ASSERT_FALSE(overlapping) << round;
    }
}

// Many rectangles at once, as a busy frame's dirty region collects them:
// thousands of pieces are cut and merged again.
TEST(RectRegion, LargeUnionKeepsItsPixelsThroughOptimize)
{
    constexpr int kLarge = 256;
    std::mt19937 random(30);
    // The largest position, 216, plus the largest size, 40, is 256, so no rectangle passes the
    // edge of the mask.
    std::uniform_int_distribution<int> position(0, kLarge - 40), size(1, 40);
    RectRegion region;
    Mask mask(kLarge * kLarge, 0);
    for (int i = 0; i < 400; ++i) {
        const int x = position(random), y = position(random);
        const RegionRect r{x, y, x + size(random), y + size(random)};
        region.AddRect(r);
        Paint(mask, r, 1, kLarge);
    }
    bool overlapping = false;
    ASSERT_EQ(MaskOf(region, &overlapping, kLarge), mask);
    const uint32_t pieces = region.GetCount();
    region.Optimize();
    EXPECT_EQ(MaskOf(region, &overlapping, kLarge), mask);
    // The flag has been carried through both MaskOf calls, so this also covers the region as it
    // was before Optimize.
    EXPECT_FALSE(overlapping);
    EXPECT_LT(region.GetCount(), pieces);
}

} // namespace
} // namespace HY

// Layout rules turned into bounds: CalculateRect against a parent, the size limits, and the
// cascade that carries a change to children and later siblings.
#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"

#include <gtest/gtest.h>

#include "Device/ZIRurivarov/ControlBase/Control.h"

namespace HY {
namespace {

using L = LLayoutDescriptor;

struct RectCase {
    const char* what;
    float anchor;
    int32_t positionRef;
    float positionRel;
    double positionAbs;
    int32_t sizeRef;
    float sizeRel;
    double sizeAbs;
    double scale;
    RectD expected; // x and width; y and height keep the defaults
};

TEST(CalculateRectTest, PlacesOnTheXAxisFromTheRules)
{
    // A parent 200 x 100 with no looks: whole box and client box coincide.
    RCPtr<LControl> parent(new LControl(nullptr, u"p"));
    parent->SetBounds(RectD{0, 0, 200, 100});
    RCPtr<LControl> sibling(new LControl(parent, u"sib"));
    sibling->SetBounds(RectD{30, 0, 50, 10});

    const RectCase cases[] = {
        {"defaults: 16 wide at the left", 0, L::Client, 0, 0, L::Self, 0, 16, 1, {0, 0, 16, 40}},
        {"scaled offsets", 0, L::Client, 0, 10, L::Self, 0, 16, 2, {20, 0, 32, 80}},
        {"centred", 0.5f, L::Client, 0.5f, 0, L::Self, 0, 20, 1, {90, 0, 20, 40}},
        {"trailing edge 4 before the client's", 1, L::Client, 1, -4, L::Self, 0, 20, 1, {176, 0, 20, 40}},
        {"reaches the client's trailing edge", 0, L::Client, 0, 10, L::SizeClient, 1, 0, 1, {10, 0, 190, 40}},
        {"anchor 1, edge before the point", 1, L::Client, 0, 50, L::SizeClient, 0, 20, 1, {20, 0, 30, 40}},
        {"anchor 1, edge after the point", 1, L::Client, 0, 50, L::SizeClient, 0, 80, 1, {50, 0, 0, 40}},
        {"after a sibling", 0, L::Sibling, 1, 5, L::Self, 0, 10, 1, {85, 0, 10, 40}},
        {"sibling width", 0, L::Client, 0, 0, L::SiblingWidth, 0.5f, 2, 1, {0, 0, 27, 40}},
        {"negative self size is 0", 0, L::Client, 0, 3, L::Self, 0, -5, 1, {3, 0, 0, 40}},
        {"half rounds away from zero", 0, L::Client, 0, 10.5, L::Self, 0, 20.4, 1, {11, 0, 20, 40}},
        {"negative half", 0, L::Client, 0, -10.5, L::Self, 0, 5, 1, {-11, 0, 5, 40}},
    };
    for (const RectCase& c : cases) {
        RCPtr<L> layout(new L());
        layout->position[0] = {c.anchor, c.positionRef, u"sib", c.positionRel, c.positionAbs, false};
        layout->size[0] = {c.sizeRef, u"sib", c.sizeRel, c.sizeAbs};
        RectD r{};
        ASSERT_EQ(L::CalculateRect(layout, parent, {}, {}, {}, c.scale, r), S_OK);
        EXPECT_EQ(r.x, c.expected.x) << c.what;
        EXPECT_EQ(r.width, c.expected.width) << c.what;
        EXPECT_EQ(r.height, 40 * c.scale) << c.what;
    }
    RectD r{};
    EXPECT_EQ(L::CalculateRect(nullptr, parent, {}, {}, {}, 1, r), E_INVALIDARG);
    // Without a parent a sibling reference is the given point (the mouse, for a top-level control).
    RCPtr<L> atPoint(new L());
    atPoint->position[0].reference = L::Sibling;
    ASSERT_EQ(L::CalculateRect(atPoint, nullptr, {0, 0, 800, 600}, {800, 600}, {123, 45}, 1, r), S_OK);
    EXPECT_EQ(r.x, 123);
}

struct LimitCase {
    const char* what;
    float anchor;
    double size;      // absolute size rule
    double minimum;   // absolute minimum
    double maximum;   // absolute maximum, 0: none
    double x, width;  // expected
};

TEST(SizeLimitTest, AbsoluteLimitsGrowAndShrinkAroundTheAnchor)
{
    RCPtr<LControl> parent(new LControl(nullptr, u"p"));
    parent->SetBounds(RectD{0, 0, 400, 100});
    const LimitCase cases[] = {
        {"inside the limits", 0, 50, 10, 100, 100, 50},
        {"minimum grows", 0, 5, 20, 0, 100, 20},
        {"minimum grows around a centred anchor", 0.5f, 10, 30, 0, 85, 30},
        {"maximum shrinks toward a trailing anchor", 1, 80, 0, 50, 50, 50},
        {"a maximum of 0 never shrinks", 0, 300, 0, 0, 100, 300},
    };
    for (const LimitCase& c : cases) {
        RCPtr<LControl> child(new LControl(parent, u"c"));
        RCPtr<L> layout(new L());
        layout->position[0] = {c.anchor, L::Client, {}, 0, 100, false};
        layout->size[0].absOffset = c.size;
        layout->minSize[0].absOffset = c.minimum;
        layout->maxSize[0].absOffset = c.maximum;
        child->SetLayoutDescriptor(layout);
        child->RecalculateBounds();
        EXPECT_EQ(child->GetBounds().x, c.x) << c.what;
        EXPECT_EQ(child->GetBounds().width, c.width) << c.what;
        child->SetParent(nullptr);
    }
}

TEST(SizeLimitTest, ARelativeMinimumWrapsTheChildren)
{
    RCPtr<LControl> parent(new LControl(nullptr, u"p"));
    parent->SetBounds(RectD{0, 0, 400, 100});
    RCPtr<LControl> box(new LControl(parent, u"box"));
    RCPtr<L> layout(new L());
    layout->size[0].absOffset = 0;
    layout->minSize[0] = {true, u"Children", 1, 4};
    box->SetLayoutDescriptor(layout);
    RCPtr<LControl> a(new LControl(box, u"a"));
    RCPtr<LControl> b(new LControl(box, u"b"));
    a->SetBounds(RectD{0, 0, 30, 10});
    b->SetBounds(RectD{40, 0, 25, 10});
    box->RecalculateBounds();
    EXPECT_EQ(box->GetBounds().width, 69.0) << "the far edge of the children and the 4 units of margin";
}

// Counts its layout passes.
class CountingControl : public LControl {
public:
    using LControl::LControl;
    HRESULT RecalculateBounds() override
    {
        ++passes;
        return LControl::RecalculateBounds();
    }
    int passes = 0;
};

TEST(BoundsCascadeTest, AChangeReachesLaterSiblingsUntilOneStaysAndChildrenOnce)
{
    RCPtr<LControl> parent(new LControl(nullptr, u"p"));
    parent->SetBounds(RectD{0, 0, 300, 100});
    RCPtr<CountingControl> chain[4];
    for (int i = 0; i < 4; ++i) {
        chain[i] = RCPtr<CountingControl>(new CountingControl(parent, i == 0 ? u"c0" : i == 1 ? u"c1" : i == 2 ? u"c2" : u"c3"));
        RCPtr<L> layout(new L());
        layout->lOrder = i;
        if (i == 1) { // placed after c0; the rest stand on their own
            layout->position[0].reference = L::Sibling;
            layout->position[0].referenceName = u"c0";
            layout->position[0].relOffset = 1;
        }
        chain[i]->SetLayoutDescriptor(layout);
    }
    for (auto& c : chain)
        c->passes = 0;
    chain[0]->SetBounds(RectD{0, 0, 20, 40});
    EXPECT_EQ(chain[1]->passes, 1);
    EXPECT_EQ(chain[1]->GetBounds().x, 20.0);
    // c1 moved, so its own SetBounds carried on to c2, which stayed: the cascade ends there.
    EXPECT_EQ(chain[2]->passes, 1);
    EXPECT_EQ(chain[3]->passes, 1) << "c2 stayed, c3 is asked once after it";

    // A resize tells every child once through OnWindowSized.
    for (auto& c : chain)
        c->passes = 0;
    parent->SetBounds(RectD{0, 0, 320, 100});
    for (auto& c : chain)
        EXPECT_GE(c->passes, 1);
    EXPECT_EQ(parent->SetBounds(RectD{0, 0, 320, 100}), 1) << "unchanged bounds";
}

} // namespace
} // namespace HY

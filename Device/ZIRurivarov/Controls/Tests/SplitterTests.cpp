#include <gtest/gtest.h>

#include <algorithm>

#include "Device/ZIRurivarov/ControlBase/Tests/ControlInputFixture.h"
#include "Device/ZIRurivarov/ControlBase/Tests/TestLooks.h"
#include "Device/ZIRurivarov/Controls/SplitterH.h"
#include "Device/ZIRurivarov/Controls/SplitterV.h"
#include "Device/ZIRurivarov/Controls/Tests/ControlTestSupport.h"

namespace HY {
namespace {

using ControlTesting::Finish;
using Rule = LLayoutDescriptor;

// A sibling whose content size a test chooses.
class SizedControl : public LControl {
public:
    using LControl::LControl;
    double GetContentSize(int axis) override { return content >= 0 ? content : LControl::GetContentSize(axis); }
    double content = -1;
};

// A 600x600 window. Along the splitter's axis: the anchor "left" from 0 to 200 (content size
// 100, layout size 300), the splitter after it (following it, 150 long), across the whole other
// axis. For an LSplitterH the same picture is turned by a quarter.
class SplitterTest : public ::testing::TestWithParam<int> {
protected:
    SplitterTest()
    {
        window.width = 600;
        window.height = 600;
        top = RCPtr<LControl>(new LControl(nullptr, u"top"));
        top->SetBounds({0, 0, 600, 600});
        root->SetRootControl(top);
        anchor = Add<SizedControl>(u"left", [](Rule& l, int a) {
            l.size[a].absOffset = 200;
            l.minSize[a].absOffset = 100;
            l.maxSize[a].absOffset = 300;
        });
        RCPtr<LControl> made = Orientation() != 0 ? RCPtr<LControl>(new LSplitterV(top, u"splitter"))
                                                  : RCPtr<LControl>(new LSplitterH(top, u"splitter"));
        splitter = RCPtr<LSplitterBase>(dynamic_cast<LSplitterBase*>(made.Get()));
        Place(made, [](Rule& l, int a) {
            l.position[a].reference = Rule::Sibling;
            l.position[a].referenceName = u"left";
            l.position[a].relOffset = 1.0f;
            l.size[a].absOffset = 150;
        });
        Finish(splitter);
        splitter->SetNotFocusable(false);
    }
    ~SplitterTest() override
    {
        root->SetRootControl(nullptr);
        top->Dispose();
    }

    int Orientation() const { return GetParam(); }
    // The axis the splitter moves along.
    int Axis() const { return Orientation() != 0 ? 0 : 1; }

    // Rules for a child: set along the axis by the caller, the whole 600 across it.
    template <class F>
    void Place(const RCPtr<LControl>& c, F along)
    {
        RCPtr<Rule> layout(new Rule());
        const int across = 1 - Axis();
        layout->size[across].absOffset = 600;
        along(*layout, Axis());
        c->SetLayoutDescriptor(layout);
        c->RecalculateBounds();
    }
    template <class T, class F>
    RCPtr<T> Add(const char16_t* name, F along)
    {
        RCPtr<T> c(new T(top, name));
        Place(RCPtr<LControl>(c.Get()), along);
        return c;
    }

    double Position() const { return Axis() == 0 ? splitter->GetBounds().x : splitter->GetBounds().y; }
    double Size() const { return Axis() == 0 ? splitter->GetWidth() : splitter->GetHeight(); }
    // Mouse steps at a distance along the axis, in the middle across it.
    PointL At(int32_t along) const { return Axis() == 0 ? PointL{along, 300} : PointL{300, along}; }
    void Press(int32_t along)
    {
        const PointL p = At(along);
        window.mouse = p;
        window.buttons |= 1;
        root->HandleMouseButton(kMouseDown, 1, 0, p);
    }
    void Move(int32_t along)
    {
        window.mouse = At(along);
        root->HandleMouseMove(window.mouse, 0);
    }
    void Release(int32_t along)
    {
        window.mouse = At(along);
        window.buttons &= ~1;
        root->HandleMouseButton(kMouseUp, 1, 0, window.mouse);
    }
    Rule::PositionRule PositionRule() const { return splitter->GetLayout().position[Axis()]; }

    InputTesting::CursorBook cursors;
    InputTesting::CursorWindow window;
    RCPtr<LRootWindow> root = LRootWindow::Create(nullptr, &window);
    RCPtr<LControl> top;
    RCPtr<SizedControl> anchor;
    RCPtr<LSplitterBase> splitter;
};

// The splitter at 200, 150 long, follows an anchor whose content size is 100 and layout size
// 300: a drag may take its size from 100 to 300, that is its far edge from 150 to 350. During
// the drag its position rule is its own; the release gives the anchor back.
TEST_P(SplitterTest, DragLimitsComeFromTheAnchor)
{
    ASSERT_EQ(Position(), 200);
    ASSERT_EQ(Size(), 150);
    const char* cursor = Orientation() != 0 ? "UI_CURSOR_SIZE_WE" : "UI_CURSOR_SIZE_NS";
    EXPECT_NE(std::find(cursors.names.begin(), cursors.names.end(), cursor), cursors.names.end());

    Press(210);
    Move(250);
    EXPECT_EQ(splitter->GetLowerLimit(), 150);
    EXPECT_EQ(splitter->GetUpperLimit(), 350);
    EXPECT_EQ(splitter->GetAnchorControl().Get(), static_cast<LControl*>(anchor.Get()));
    EXPECT_EQ(Size(), 190) << "start size + 40";
    EXPECT_EQ(PositionRule().reference, Rule::Client) << "detached from the anchor while dragging";
    EXPECT_EQ(Position(), 200);
    Move(90);
    EXPECT_EQ(Size(), 100) << "held at the anchor's content size";
    Move(590);
    EXPECT_EQ(Size(), 300) << "held at the anchor's layout size";
    Move(250);
    Release(250);

    EXPECT_EQ(Size(), 190) << "the new size stays";
    EXPECT_EQ(Position(), 200);
    const Rule::PositionRule rule = PositionRule();
    EXPECT_EQ(rule.reference, Rule::Sibling);
    EXPECT_TRUE(rule.referenceName.IsEqual(u"left"));
    EXPECT_EQ(rule.relOffset, 1.0f);
    EXPECT_EQ(rule.absOffset, 0.0);
    EXPECT_FALSE(splitter->GetAnchorControl()) << "let go when the drag ends";
}

// A release checks the limits again: a size the anchor's limits no longer allow is brought back
// inside them, on either side.
TEST_P(SplitterTest, ReleaseBringsTheSizeBackInsideTheLimits)
{
    auto setLimits = [this](double minimum, double maximum) {
        Rule::SizeLimitRule lo, hi;
        anchor->GetSizeLimits(Axis(), lo, hi);
        lo.absOffset = minimum;
        hi.absOffset = maximum;
        anchor->SetSizeLimits(Axis(), lo, hi);
    };
    setLimits(180, 300);
    Press(210);
    Release(210);
    EXPECT_EQ(Size(), 180) << "grown to the anchor's content size";
    setLimits(100, 160);
    Press(210);
    Release(210);
    EXPECT_EQ(Size(), 160) << "shrunk to the anchor's layout size";
    setLimits(100, 300);
    Press(210);
    Release(210);
    EXPECT_EQ(Size(), 160) << "inside the limits nothing changes";
}

// On release a sibling that sizes itself up to the splitter limits it only while it can still
// change size itself.
TEST_P(SplitterTest, ReleaseHeedsOnlySiblingsThatCanChangeSize)
{
    auto dependent = [this](const char16_t* name, double minimum, double maximum) {
        RCPtr<SizedControl> c = Add<SizedControl>(name, [minimum, maximum](Rule& l, int a) {
            l.size[a].reference = Rule::SizeSibling;
            l.size[a].referenceName = u"splitter";
            l.size[a].absOffset = 0;
            l.minSize[a].absOffset = minimum;
            l.maxSize[a].absOffset = maximum;
        });
        // Its content would need 100 more than it has: the splitter's place would have to move.
        c->content = (Axis() == 0 ? c->GetWidth() : c->GetHeight()) + 100;
        return c;
    };
    RCPtr<SizedControl> fixed = dependent(u"fixed", 200, 200);
    Press(210);
    Release(210);
    EXPECT_EQ(Size(), 150) << "a sibling without room does not limit";
    fixed->Detach();

    dependent(u"flexible", 0, 0);
    Press(210);
    Release(210);
    EXPECT_EQ(Size(), 250) << "a sibling with room does";
}

// Looks: 0 normal, 1 hover (or captured without hover), 2 pressed under the pointer, plus 3
// with the focus, 6 disabled.
TEST_P(SplitterTest, LookFollowsTheConditions)
{
    for (uint32_t i = 0; i < 7; ++i)
        splitter->AddLook(Testing::SolidLook(0xFF000000u + i));
    using C = LControl;
    const uint32_t on = C::kConditionEnabled | C::kConditionShowing;
    const std::pair<uint32_t, int32_t> cases[] = {
        {on, 0},
        {on | C::kConditionMouseOver, 1},
        {on | C::kConditionCaptured | C::kConditionLeftDrag | C::kConditionMouseOver, 2},
        {on | C::kConditionCaptured | C::kConditionLeftDrag, 1},
        {on | C::kConditionHasFocus, 3},
        {on | C::kConditionHasFocus | C::kConditionMouseOver, 4},
        {on | C::kConditionHasFocus | C::kConditionCaptured | C::kConditionLeftDrag | C::kConditionMouseOver, 5},
        {C::kConditionShowing | C::kConditionMouseOver, 6},
    };
    for (const auto& [conditions, look] : cases) {
        RCPtr<LConditionsParam> param(new LConditionsParam(static_cast<int32_t>(conditions), static_cast<int32_t>(conditions)));
        splitter->OnConditionsChanged(param);
        EXPECT_EQ(splitter->GetActiveLookIndex(), look) << std::hex << conditions;
    }
}

INSTANTIATE_TEST_SUITE_P(BothOrientations, SplitterTest, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& info) { return info.param != 0 ? "V" : "H"; });

} // namespace
} // namespace HY

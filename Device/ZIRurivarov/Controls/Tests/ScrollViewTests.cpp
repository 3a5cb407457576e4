// The scroll view: which bars show for which content, the view area and scroll range, the bars
// and the offset following each other (pixels and whole lines), automatic extent from the
// children (walked once however many there are), the wheel with Alt and Shift, and a skin
// applied again.
#include <algorithm>
#include <cmath>

#include "Device/ZIRurivarov/Controls/Tests/ScrollControlsFixture.h"

namespace HY::ScrollTesting {
namespace {

class ScrollViewTest : public ScrollControlsTest {
protected:
    RCPtr<LScrollView> MakeView(double w, double h, const char16_t* cls = u"Framework.ScrollView")
    {
        RCPtr<LScrollView> view = Create<LScrollView>(View(cls, "view", w, h));
        EXPECT_TRUE(view);
        return view;
    }
    static bool Shows(const RCPtr<LScrollbar>& bar) { return LScrollView::IsBarShowing(bar.Get()); }
};

TEST_F(ScrollViewTest, BindsBarsAndCornerAndReadsThicknessFromTheCorner)
{
    RCPtr<LScrollView> view = MakeView(100, 100);
    ASSERT_TRUE(view->GetHorizontalBar());
    ASSERT_TRUE(view->GetVerticalBar());
    ASSERT_TRUE(view->GetCorner());
    EXPECT_EQ(view->GetBarThickness().x, 16);
    EXPECT_EQ(view->GetBarThickness().y, 16);
    EXPECT_EQ(view->GetHorizontalBar()->GetOrientation(), 0);
    EXPECT_EQ(view->GetVerticalBar()->GetOrientation(), 1);
    // Nothing to scroll: no bar, the corner has no size and the view is the whole client area.
    EXPECT_FALSE(Shows(view->GetVerticalBar()));
    EXPECT_FALSE(Shows(view->GetHorizontalBar()));
    EXPECT_EQ(view->GetCornerSize().x, 0);
    const RectD area = view->GetClientExtent();
    EXPECT_EQ(area.width, 100);
    EXPECT_EQ(area.height, 100);
    // An extent of 0 or less is unbounded on that axis.
    RectD range{};
    view->GetScrollableArea(range, nullptr);
    EXPECT_EQ(range.width, 4503599627370496.0);
    EXPECT_EQ(range.height, 4503599627370496.0);
}

TEST_F(ScrollViewTest, ShowsTheBarsTheContentNeeds)
{
    RCPtr<LScrollView> view = MakeView(100, 100);
    struct Case {
        PointD extent;
        bool h;
        bool v;
        double viewWidth;
        double viewHeight;
    };
    const Case cases[] = {
        {{100, 100}, false, false, 100, 100}, // exactly as large: strict comparisons
        {{84, 101}, false, true, 84, 100},    // one higher: the vertical bar alone
        {{85, 101}, true, true, 84, 84},      // wider than the view less the vertical bar: both
        {{101, 84}, true, false, 100, 84},    // the horizontal bar alone
        {{101, 85}, true, true, 84, 84},      // which then needs the vertical bar too
        {{0, 500}, false, true, 84, 100},     // unbounded on x
        {{2000, 2000}, true, true, 84, 84},
        {{50, 50}, false, false, 100, 100},   // and gone again
    };
    for (const Case& c : cases) {
        view->SetClientExtent(c.extent);
        EXPECT_EQ(Shows(view->GetHorizontalBar()), c.h) << c.extent.x << "x" << c.extent.y;
        EXPECT_EQ(Shows(view->GetVerticalBar()), c.v) << c.extent.x << "x" << c.extent.y;
        const RectD area = view->GetClientExtent();
        EXPECT_EQ(area.width, c.viewWidth) << c.extent.x << "x" << c.extent.y;
        EXPECT_EQ(area.height, c.viewHeight) << c.extent.x << "x" << c.extent.y;
        // The bars end at the corner, which is as large as the bars that show.
        if (c.v) {
            EXPECT_EQ(view->GetVerticalBar()->GetHeight(), c.h ? 84 : 100);
        }
        if (c.h) {
            EXPECT_EQ(view->GetHorizontalBar()->GetWidth(), c.v ? 84 : 100);
        }
    }
}

TEST_F(ScrollViewTest, ClientExtentChangesAreAnnounced)
{
    RCPtr<LScrollView> view = MakeView(100, 100);
    RCPtr<EventListener> listener(new EventListener(log, "view"));
    view->AddClient(RCPtr<LNotificationClient>(listener.Get()), u"NID_CLIENT_EXTENT_CHANGE");
    EXPECT_EQ(view->SetClientExtent({300, 200}), 0);
    EXPECT_EQ(view->SetClientExtent({300 + 1e-15, 200}), 1) << "closer than the epsilon";
    EXPECT_EQ(view->SetClientExtent({300, 201}), 0);
    EXPECT_EQ(log, (Strings{"view NID_CLIENT_EXTENT_CHANGE", "view NID_CLIENT_EXTENT_CHANGE"}));
}

TEST_F(ScrollViewTest, BarPositionAndOffsetFollowEachOther)
{
    // 316 x 300 with the vertical bar leaves a 300 x 300 view.
    RCPtr<LScrollView> view = MakeView(316, 300);
    view->SetClientExtent({300, 1000});
    ASSERT_TRUE(Shows(view->GetVerticalBar()));
    ASSERT_FALSE(Shows(view->GetHorizontalBar()));
    const RCPtr<LScrollbar>& bar = view->GetVerticalBar();
    EXPECT_FLOAT_EQ(static_cast<float>(bar->GetThumbRatio()), 0.3f);
    EXPECT_FLOAT_EQ(static_cast<float>(bar->GetPageStep()), 300.0f / 700.0f);
    EXPECT_FLOAT_EQ(static_cast<float>(bar->GetLineStep()), 30.0f / 700.0f);
    RectD range{};
    view->GetScrollableArea(range, nullptr);
    EXPECT_EQ(range.height, 700);

    bar->SetValue(0.5);
    EXPECT_EQ(view->GetScrollOffset().y, 350) << "0.5 of 1000 - 300";
    EXPECT_EQ(view->GetScrollOffset().x, 0);
    view->SetScrollOffset({0, 140});
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.2);
    EXPECT_EQ(view->GetScrollOffset().y, 140) << "the bar does not feed the offset back";
    // Content that shrinks pulls the offset back into the new range.
    view->SetClientExtent({300, 400});
    EXPECT_EQ(view->GetScrollOffset().y, 100);
    view->SetClientExtent({300, 200});
    EXPECT_EQ(view->GetScrollOffset().y, 0);
    EXPECT_FALSE(Shows(bar));
    // The docked bars stay in view while the content scrolls.
    view->SetClientExtent({300, 1000});
    view->SetScrollOffset({0, 500});
    EXPECT_EQ(bar->GetBounds().y, 500);
}

TEST_F(ScrollViewTest, LineModeMovesByWholeLines)
{
    // 56 x 40 with the vertical bar: a 40 high view, four lines of 10.
    RCPtr<LScrollView> view = MakeView(56, 40);
    view->SetLineMode(1, true, 10);
    view->SetClientExtent({0, 100});
    const RCPtr<LScrollbar>& bar = view->GetVerticalBar();
    ASSERT_TRUE(Shows(bar));
    EXPECT_DOUBLE_EQ(bar->GetLineStep(), 1.0 / 6);
    EXPECT_DOUBLE_EQ(bar->GetPageStep(), 4.0 / 6);
    EXPECT_DOUBLE_EQ(bar->GetThumbRatio(), 0.4);
    EXPECT_DOUBLE_EQ(bar->NormalizedToValue(1), 6) << "the range is the lines not in view";
    for (const auto& [position, offset] : {std::pair{0.5, 30.0}, {0.55, 30.0}, {1.0, 60.0}, {0.1, 0.0}, {0.4, 20.0}}) {
        bar->SetValue(position);
        EXPECT_EQ(view->GetScrollOffset().y, offset) << position;
    }
    // No more whole lines than fit: one line per step, no range.
    view->SetClientExtent({0, 45});
    EXPECT_DOUBLE_EQ(bar->GetLineStep(), 1.0);
    EXPECT_DOUBLE_EQ(bar->GetThumbRatio(), 1.0);
}

TEST_F(ScrollViewTest, WheelMovesTheBarItPicks)
{
    RCPtr<LScrollView> view = MakeView(100, 100);
    const RCPtr<LScrollbar>& h = view->GetHorizontalBar();
    const RCPtr<LScrollbar>& v = view->GetVerticalBar();
    constexpr uint32_t kAlt = KeyCode::kAlt;
    constexpr uint32_t kShift = KeyCode::kShift;
    struct Case {
        PointD extent;
        uint32_t modifiers;
        int32_t direction;
        double hDelta; // 1 one line forward, -1 one line back, 2 one page forward, -2 one page back
        double vDelta;
    };
    const Case cases[] = {
        {{1000, 1000}, 0, 0, 0, 1},       {{1000, 1000}, 0, 1, 0, -1},
        {{1000, 1000}, kAlt, 0, 1, 0},    // Alt turns the vertical wheel to the horizontal bar
        {{1000, 1000}, kShift, 0, 0, 2},  // Shift moves a page
        {{1000, 1000}, kAlt | kShift, 1, -2, 0},
        {{1000, 1000}, 0, 2, 1, 0},       {{1000, 1000}, 0, 3, -1, 0},
        {{50, 1000}, 0, 2, 0, 1},         // the horizontal wheel takes the only bar there is
        {{1000, 50}, 0, 0, 1, 0},         // and so does the vertical wheel
        {{1000, 50}, kAlt, 1, -1, 0},
    };
    for (const Case& c : cases) {
        view->SetClientExtent(c.extent);
        h->SetValue(0.5);
        v->SetValue(0.5);
        // The bars sit on whole pixels of the offset: the values they hold now are the start.
        const PointD before = view->GetScrollOffset();
        const double hStart = h->GetValue();
        const double vStart = v->GetValue();
        Wheel(40, 40, c.modifiers, c.direction);
        RectD range{};
        view->GetScrollableArea(range, nullptr);
        auto expected = [](const LScrollbar& bar, double start, double steps, double span, double unchanged) {
            if (steps == 0)
                return unchanged;
            const double unit = std::fabs(steps) == 2 ? bar.GetPageStep() : bar.GetLineStep();
            return std::round(std::clamp(start + (steps > 0 ? unit : -unit), 0.0, 1.0) * span);
        };
        EXPECT_EQ(view->GetScrollOffset().x, expected(*h, hStart, c.hDelta, range.width, before.x))
            << c.modifiers << " " << c.direction;
        EXPECT_EQ(view->GetScrollOffset().y, expected(*v, vStart, c.vDelta, range.height, before.y))
            << c.modifiers << " " << c.direction;
    }
    // The offset follows the bar the wheel moved.
    view->SetClientExtent({1000, 1000});
    v->SetValue(0);
    Wheel(40, 40, 0, 0);
    EXPECT_EQ(view->GetScrollOffset().y, std::round(v->GetLineStep() * 916));
    // Without a bar the notch goes on to the parent.
    top->handlesWheel = true;
    view->SetClientExtent({50, 50});
    log.clear();
    Wheel(40, 40, 0, 0);
    EXPECT_EQ(log, (Strings{"top wheel"}));
}

// Children that move make the extent follow them; the largest edge is remembered, so a view that
// fills walks its children once rather than once per child.
TEST_F(ScrollViewTest, AutomaticExtentFollowsTheChildrenInOneWalk)
{
    RCPtr<LScrollView> view = MakeView(100, 100);
    view->SetAutoClientExtent(2, 0, 5);
    EXPECT_EQ(view->GetClientExtentSize().y, 5) << "the margin alone";
    const uint64_t walksBefore = view->GetChildrenExtentWalks();
    const RCPtr<LControl> parent(view.Get());
    constexpr int kChildren = 1000;
    std::vector<RCPtr<Probe>> rows;
    for (int i = 0; i < kChildren; ++i)
        rows.push_back(Add(parent, "row" + std::to_string(i), {0, 20.0 * i, 60, 20}));
    EXPECT_EQ(view->GetClientExtentSize().y, 20 * kChildren + 5);
    EXPECT_EQ(view->GetClientExtentSize().x, 0) << "mode 2 keeps x";
    EXPECT_TRUE(Shows(view->GetVerticalBar()));
    EXPECT_LE(view->GetChildrenExtentWalks() - walksBefore, 2u) << "filling must not walk per child";

    // The last row moving up or leaving makes the next largest edge the extent.
    rows.back()->SetBounds({0, 100, 60, 20});
    EXPECT_EQ(view->GetClientExtentSize().y, 20 * (kChildren - 1) + 5);
    rows[kChildren - 2]->Detach();
    EXPECT_EQ(view->GetClientExtentSize().y, 20 * (kChildren - 2) + 5);
    // Two rows sharing the largest edge: one moving in leaves the other's edge.
    rows[0]->SetBounds({0, 20.0 * (kChildren - 3), 60, 20});
    rows[kChildren - 3]->SetBounds({0, 0, 60, 20});
    EXPECT_EQ(view->GetClientExtentSize().y, 20 * (kChildren - 2) + 5);
    // A docked child counts on no docked axis.
    RCPtr<Probe> docked = Add(parent, "docked", {0, 50000, 10, 10});
    EXPECT_EQ(view->GetClientExtentSize().y, 50010 + 5);
    docked->SetDockedBoth(true);
    docked->SetBounds({0, 60000, 10, 10});
    EXPECT_EQ(view->GetClientExtentSize().y, 20 * (kChildren - 2) + 5);
    EXPECT_EQ(view->GetChildrenExtent().y, 20 * (kChildren - 2));
}

TEST_F(ScrollViewTest, CreateParametersSwitchTheAutomaticExtentOnWithTrueOnly)
{
    DescriptorBuilder on = View(u"Framework.ScrollView", "on", 100, 100);
    on.Param(u"AUTO_CLIENT_EXTENT_Y", u"true").Param(u"AUTO_CLIENT_EXTENT_X", u"True");
    on.Child(Part(kPart, "content", 10, 20, 300, 400));
    RCPtr<LScrollView> view = Create<LScrollView>(on);
    EXPECT_EQ(view->GetAutoClientExtentMode(), 2);
    EXPECT_EQ(view->GetClientExtentSize().y, 420);
    EXPECT_EQ(view->GetClientExtentSize().x, 0);
    EXPECT_TRUE(Shows(view->GetVerticalBar()));
    EXPECT_FALSE(Shows(view->GetHorizontalBar()));
}

TEST_F(ScrollViewTest, SkinAppliedAgainKeepsTheBarsWorking)
{
    DescriptorBuilder skin = View(u"Framework.ScrollView", "view", 100, 100);
    RCPtr<LScrollView> view = Create<LScrollView>(skin);
    view->SetClientExtent({80, 1000});
    view->SetScrollOffset({0, 300});
    const LScrollbar* before = view->GetVerticalBar().Get();
    // The corner grows to 20 in the new skin.
    DescriptorBuilder wider = View(u"Framework.ScrollView", "view", 100, 100);
    const RCPtr<LControlDescriptor> corner = wider.Get()->GetSubControl(0);
    corner->GetLayout()->size[0].absOffset = 20;
    view->ApplyDescriptor(wider.Get());
    EXPECT_EQ(view->GetVerticalBar().Get(), before) << "the bar is reused";
    EXPECT_EQ(view->GetBarThickness().x, 20);
    EXPECT_TRUE(Shows(view->GetVerticalBar()));
    EXPECT_EQ(view->GetVerticalBar()->GetWidth(), 20);
    view->GetVerticalBar()->SetValue(1);
    EXPECT_EQ(view->GetScrollOffset().y, 900) << "the bar still drives the offset, once";
}

} // namespace
} // namespace HY::ScrollTesting

// The combo view and the combo slider: their drop-downs kept inside the top-level control's edges
// and opened on the side with room, their values shown as text and following the view or the
// slider, and the combo slider passing on the final value at the end of a drag.
#include <cmath>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/ComboSlider.h"
#include "Device/ZIRurivarov/Controls/ComboView.h"
#include "Device/ZIRurivarov/Controls/Tests/ScrollControlsFixture.h"
#include "Device/ZIRurivarov/System/KeyParam.h"

namespace HY::ScrollTesting {
namespace {

// The values a control sends with "NID_VALUE_CHANGE", in thousandths.
class ValueLog : public LNotificationClient {
public:
    NHRESULT HandleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n) override
    {
        const auto* value = dynamic_cast<const LValueParam*>(n->GetParameter().Get());
        values.push_back(value != nullptr ? std::lround(value->normalizedValue * 1000) : -1);
        return 0;
    }
    std::vector<long> values;
};

// A drop-down of the given width and height at the skin offset x, below its parent, hidden and
// floating over the window.
DescriptorBuilder DropDownPart(const char16_t* cls, const std::string& name, double x, double width, double height)
{
    DescriptorBuilder part = Part(cls, name, x, 0, width, height);
    Rules& l = LayoutOf(part);
    l.position[1] = {};
    l.position[1].reference = Rules::Parent;
    l.position[1].relOffset = 1.0f;
    l.clip = false;
    l.visible = false;
    return part;
}

class ComboViewSliderTest : public ScrollControlsTest {
protected:
    ComboViewSliderTest()
    {
        LControlFactory& f = env.Factory();
        f.RegisterControlClass(u"Framework.ComboView", &LControl::Create<LComboView>);
        f.RegisterControlClass(u"Framework.ComboSlider", &LControl::Create<LComboSlider>);
        f.RegisterControlClass(u"Framework.ComboSlider.DropDownPanel", &LControl::Create<LPanel>);
        f.RegisterControlClass(u"Framework.Slider", &LControl::Create<LSlider>);
        f.RegisterControlClass(u"Framework.Button", &LControl::Create<LButton>);
    }
    ~ComboViewSliderTest() override
    {
        for (const RCPtr<LControl>& c : made) {
            c->Detach();
            c->Dispose();
        }
    }

    RCPtr<LComboView> MakeView(double x, double y, double skinX, double width, double height = 100)
    {
        DescriptorBuilder d = Part(u"Framework.ComboView", "view" + std::to_string(made.size()), x, y, 80, 20);
        d.Child(DropDownPart(u"Framework.ScrollView", "view", skinX, width, height));
        RCPtr<LComboView> combo = Create<LComboView>(d);
        EXPECT_TRUE(combo && combo->GetView());
        made.push_back(RCPtr<LControl>(combo.Get()));
        return combo;
    }
    // A panel with a slider whose thumb runs from 0 to 100 along its top.
    RCPtr<LComboSlider> MakeSlider(double x, double y, double skinX, double width = 120)
    {
        DescriptorBuilder d = Part(u"Framework.ComboSlider", "slider" + std::to_string(made.size()), x, y, 80, 20);
        DescriptorBuilder panel = DropDownPart(u"Framework.ComboSlider.DropDownPanel", "dropDownPanel", skinX, width, 40);
        DescriptorBuilder slider = Part(u"Framework.Slider", "slider", 0, 0, 120, 20);
        slider.Child(Part(u"Framework.Button", "thumbStart", 0, 0, 13, 13))
            .Child(Part(u"Framework.Button", "thumbEnd", 100, 0, 13, 13));
        panel.Child(slider);
        d.Child(panel);
        RCPtr<LComboSlider> combo = Create<LComboSlider>(d);
        EXPECT_TRUE(combo && combo->GetSlider());
        made.push_back(RCPtr<LControl>(combo.Get()));
        return combo;
    }
    void Key(LControl& control, uint32_t virtualKey)
    {
        control.OnKey(LKeyParam::MakeKeyParam(LKeyParam::FromKey(virtualKey, true, false, 0), true));
    }

    std::vector<RCPtr<LControl>> made;
};

// The drop-down stays inside the top-level control (400 wide): one sticking out on the right
// moves left until its right edge meets the window's, never past the left edge; the combo view
// also moves one sticking out on the left, the combo slider does not.
TEST_F(ComboViewSliderTest, DropDownsAreKeptInsideTheTopLevelEdges)
{
    struct Case {
        const char* what;
        double x, skinX, width;
        double viewLeft, sliderLeft;
    };
    const Case cases[] = {
        {"fits", 50, 10, 200, 60, 60},
        {"sticks out on the right", 300, 0, 200, 200, 200},
        {"wider than the window", 100, 0, 500, 0, 0},
        {"sticks out on the left", 10, -50, 200, 0, -40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RCPtr<LComboView> view = MakeView(c.x, 10, c.skinX, c.width);
        ASSERT_EQ(view->SetDropDownOpen(true), 0);
        EXPECT_TRUE(view->IsDropDownOpen());
        EXPECT_EQ(view->GetView()->GetRootPosition().x, c.viewLeft);
        EXPECT_EQ(view->GetView()->GetRootPosition().y, 30) << "below";
        EXPECT_TRUE(view->GetView()->HasFocus()) << "the view takes the focus";
        view->SetDropDownOpen(false);

        RCPtr<LComboSlider> slider = MakeSlider(c.x, 10, c.skinX, c.width);
        ASSERT_EQ(slider->SetDropDownOpen(true), 0);
        EXPECT_TRUE(slider->IsDropDownOpen());
        EXPECT_EQ(slider->GetDropDownPanel()->GetRootPosition().x, c.sliderLeft);
        slider->SetDropDownOpen(false);
    }
    // Near the bottom the drop-down opens above.
    RCPtr<LComboView> low = MakeView(10, 370, 0, 100);
    low->SetDropDownOpen(true);
    const PointD at = low->GetView()->GetRootPosition();
    EXPECT_EQ(at.y + low->GetView()->GetHeight(), 370);
}

TEST_F(ComboViewSliderTest, ValueShownAsTextFollowsTheView)
{
    RCPtr<LComboView> combo = MakeView(10, 10, 0, 100);
    combo->SetValueMapping(0, 100, 0);
    combo->SetValue(0.5);
    EXPECT_EQ(InputTesting::Narrow(combo->GetText().GetBuffer()), "50");
    EXPECT_DOUBLE_EQ(combo->GetView()->GetValue(), 0.5) << "the view takes the value";
    combo->GetView()->SetValue(0.424);
    EXPECT_DOUBLE_EQ(combo->GetValue(), 0.424) << "the value follows the view";
    EXPECT_EQ(InputTesting::Narrow(combo->GetText().GetBuffer()), "42");
    EXPECT_EQ(combo->GetLookName(4), WideString(u"COMBO_VIEW_OPEN_FOCUSED"));
}

// The press opens the panel; dragging its slider's thumb moves the combo slider's value with
// it, and the release sends the final value once more from the combo slider itself.
TEST_F(ComboViewSliderTest, ComboSliderFollowsTheDragAndSendsTheFinalValueOnRelease)
{
    RCPtr<LComboSlider> combo = MakeSlider(20, 20, 0);
    combo->SetValueMapping(0, 100, 0);
    RCPtr<ValueLog> log(new ValueLog);
    combo->AddClient(RCPtr<LNotificationClient>(log.Get()), u"NID_VALUE_CHANGE");
    Press(30, 30);
    Release(30, 30);
    ASSERT_TRUE(combo->IsDropDownOpen());

    const RCPtr<LButton>& thumb = combo->GetSlider()->GetThumb();
    const PointD at = thumb->GetRootPosition();
    const int32_t x = static_cast<int32_t>(at.x) + 5, y = static_cast<int32_t>(at.y) + 5;
    Press(x, y);
    Move(x + 1, y);
    Move(x + 50, y);
    EXPECT_DOUBLE_EQ(combo->GetValue(), 0.5) << "the value follows the thumb";
    EXPECT_EQ(InputTesting::Narrow(combo->GetText().GetBuffer()), "50");
    const size_t duringDrag = log->values.size();
    ASSERT_GE(duringDrag, 2u);
    EXPECT_EQ(log->values.back(), 500);
    Release(x + 50, y);
    ASSERT_EQ(log->values.size(), duringDrag + 1) << "one more at the release";
    EXPECT_EQ(log->values.back(), 500) << "the final value";

    // Escape from inside the panel closes it, and the combo slider has the focus back; Down
    // opens it again.
    ASSERT_TRUE(combo->GetDropDownPanel()->ContainsFocus());
    Key(*root->GetFocusControl(), 0x1B);
    EXPECT_FALSE(combo->IsDropDownOpen());
    ASSERT_TRUE(combo->HasFocus());
    Key(*combo, 0x28);
    EXPECT_TRUE(combo->IsDropDownOpen());
    combo->UpdateLayout();
    EXPECT_FALSE(combo->IsDropDownOpen()) << "a new layout closes it";
}

} // namespace
} // namespace HY::ScrollTesting

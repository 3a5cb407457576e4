// The radio button panel: its direct buttons in tab order form the group, the first is on from
// the start, and each change of the selection is reported once with the member's index.
#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/Label.h"
#include "Device/ZIRurivarov/Controls/RadioButtonPanel.h"
#include "Device/ZIRurivarov/Controls/Tests/ScrollControlsFixture.h"
#include "Device/ZIRurivarov/Utilities/Storage/Holder.h"

namespace HY::ScrollTesting {
namespace {

// Logs the index each "NID_SELECTION_CHANGE" carries.
class SelectionListener : public LNotificationClient {
public:
    NHRESULT HandleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n) override
    {
        const auto* index = dynamic_cast<const LHolder<uint32_t>*>(n->GetParameter().Get());
        indexes.push_back(index != nullptr ? static_cast<int64_t>(index->Get()) : -1);
        return 0;
    }
    std::vector<int64_t> indexes;
};

class RadioButtonPanelTest : public ScrollControlsTest {
protected:
    RadioButtonPanelTest()
    {
        env.Factory().RegisterControlClass(u"Framework.Button", &LControl::Create<LButton>);
        env.Factory().RegisterControlClass(u"Framework.Label", &LControl::Create<LLabel>);
        env.Factory().RegisterControlClass(u"Framework.RadioButtonPanel", &LControl::Create<LRadioButtonPanel>);
    }
    static DescriptorBuilder Button(const std::string& name, double x, int32_t tabStop)
    {
        DescriptorBuilder b = Part(u"Framework.Button", name, x, 0, 30, 20);
        b.TabStop(tabStop);
        return b;
    }
    // A click 5 units inside the corner at (x, y) of the window.
    void Click(int32_t x, int32_t y)
    {
        Press(x + 5, y + 5);
        Release(x + 5, y + 5);
    }
    std::string On() const
    {
        std::string on;
        for (uint32_t i = 0; i < panel->GetButtons().GetCount(); ++i)
            on += panel->GetButtons()[i]->IsOn() ? '1' : '0';
        return on;
    }

    RCPtr<LRadioButtonPanel> panel;
    RCPtr<SelectionListener> listener{new SelectionListener};
};

TEST_F(RadioButtonPanelTest, DirectButtonsInTabOrderFormTheGroup)
{
    // The children are made in layout order, then by name: a, b, c, inner, label; the tab stops
    // put the buttons b, c, a.
    DescriptorBuilder inner = Part(u"Framework.Panel", "inner", 0, 40, 100, 30);
    inner.Child(Button("nested", 0, 0));
    DescriptorBuilder d = Part(u"Framework.RadioButtonPanel", "radios", 0, 0, 200, 100);
    d.Child(Button("a", 80, 3)).Child(Button("b", 0, 1)).Child(Button("c", 40, 2));
    d.Child(Part(u"Framework.Label", "label", 120, 0, 30, 20).TabStop(0)).Child(inner);
    panel = Create<LRadioButtonPanel>(d);
    ASSERT_TRUE(panel);
    panel->AddClient(RCPtr<LNotificationClient>(listener.Get()), u"NID_SELECTION_CHANGE");

    ASSERT_EQ(panel->GetButtons().GetCount(), 3u) << "neither the label nor the nested button";
    std::string order;
    for (uint32_t i = 0; i < 3; ++i) {
        const LButton& b = *panel->GetButtons()[i];
        order += Narrow(b.GetName().GetBuffer());
        EXPECT_TRUE(b.GetIsRadio() && b.GetAutoValueSet());
    }
    EXPECT_EQ(order, "bca");
    EXPECT_EQ(On(), "100") << "the first member is on from the start";
    EXPECT_EQ(panel->GetSelectedIndex(), 0u);
    auto& nested = dynamic_cast<LButton&>(*panel->GetChild(u"inner")->GetChild(u"nested"));
    EXPECT_FALSE(nested.GetIsRadio());

    Click(80, 0);
    EXPECT_EQ(On(), "001");
    EXPECT_EQ(listener->indexes, (std::vector<int64_t>{2}));
    Click(80, 0);
    EXPECT_EQ(listener->indexes, (std::vector<int64_t>{2})) << "the selected button stays on: nothing to report";
    // From code: the other member turns off before the new index is reported.
    panel->GetButtons()[1]->SetOn(true);
    EXPECT_EQ(On(), "010");
    EXPECT_EQ(listener->indexes, (std::vector<int64_t>{2, 1}));
    // The nested button is in another group.
    nested.SetAutoValueSet(true);
    Click(0, 40);
    EXPECT_TRUE(nested.IsOn());
    EXPECT_EQ(On(), "010");
    EXPECT_EQ(listener->indexes, (std::vector<int64_t>{2, 1}));
}

TEST_F(RadioButtonPanelTest, APanelWithoutButtonsHasNoGroup)
{
    DescriptorBuilder d = Part(u"Framework.RadioButtonPanel", "radios", 0, 0, 200, 100);
    d.Child(Part(u"Framework.Label", "label", 0, 0, 30, 20));
    panel = Create<LRadioButtonPanel>(d);
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->GetButtons().GetCount(), 0u);
    EXPECT_EQ(panel->GetSelectedIndex(), LRadioButtonPanel::kNoSelection);
}

} // namespace
} // namespace HY::ScrollTesting

// Combo boxes built from descriptors as a skin builds them: a 20-pixel field with a hidden,
// unclipped "listBox" child (14-pixel rows) that hangs from its bottom edge, and optionally a
// "textBox", inside a root window over scripted window services, with counters of the
// notifications the combo box sends.
#pragma once

#include <string>

#include "Device/ZIRurivarov/Controls/ComboBox.h"
#include "Device/ZIRurivarov/Controls/Tests/ListBoxFixture.h"
#include "Device/ZIRurivarov/Controls/TextBox.h"

namespace HY::ListBoxTesting {

inline constexpr double kComboHeight = 20;

// The list of a combo box: a scroll view of the given width and height below its parent, out of
// the tab order as the panel's skin has it, with a corner that never takes the focus.
// A checked list's class and row (with its "checkBox") can stand in for the plain ones.
inline DescriptorBuilder ComboListDescriptor(double width, double height, const char16_t* listClass = u"Framework.ListBox",
                                             const DescriptorBuilder* row = nullptr)
{
    DescriptorBuilder list = View(listClass, "listBox", width, height);
    for (uint32_t i = 0; i < list.Get()->GetSubControlCount(); ++i) {
        const RCPtr<LControlDescriptor>& part = list.Get()->GetSubControl(i);
        if (part->GetName() == u"corner")
            part->GetLayout()->tabStop = -1;
    }
    Rules& l = LayoutOf(list);
    l.tabStop = -1;
    l.position[1] = {};
    l.position[1].reference = Rules::Parent;
    l.position[1].relOffset = 1.0f;
    l.clip = false;
    l.visible = false;
    l.zOrder = 100;
    if (row != nullptr) {
        list.Child(*row);
        return list;
    }
    DescriptorBuilder item = Part(u"Framework.ListBoxItem", "templateItem", 0, 0, 0, kRow);
    ToClientEdge(item, 0, 0);
    list.Child(item);
    return list;
}

inline DescriptorBuilder ComboDescriptor(double x, double y, double width = 120, bool editable = false,
                                         const std::string& name = "combo")
{
    DescriptorBuilder combo = Part(u"Framework.ComboBox", name, x, y, width, kComboHeight);
    combo.Child(ComboListDescriptor(width, 5 * kRow));
    if (editable)
        combo.Child(Part(u"Framework.TextBox", "textBox", 0, 0, width - 20, kComboHeight));
    return combo;
}

class ComboBoxTest : public ListBoxTest {
protected:
    ComboBoxTest()
    {
        env.Factory().RegisterControlClass(u"Framework.ComboBox", &LControl::Create<LComboBox>);
        env.Factory().RegisterControlClass(u"Framework.TextBox", &LControl::Create<LTextBox>);
    }
    ~ComboBoxTest() override { DropCombo(); }

    void DropCombo()
    {
        if (!combo)
            return;
        combo->Detach();
        combo->Dispose();
        combo = nullptr;
        list = nullptr;
    }

    // A window of the height, with a combo box at (x, y) holding `count` entries "Item n".
    RCPtr<LComboBox> MakeCombo(uint32_t count, double x = 10, double y = 10, const DescriptorBuilder* custom = nullptr,
                               int32_t windowHeight = 400)
    {
        DropCombo();
        window.height = windowHeight;
        top->SetBounds({0, 0, 400, static_cast<double>(windowHeight)});
        combo = Create<LComboBox>(custom != nullptr ? *custom : ComboDescriptor(x, y));
        EXPECT_TRUE(combo);
        if (!combo)
            return combo;
        list = RCPtr<LListBox>(combo->GetListBox());
        if (count != 0) {
            EXPECT_EQ(combo->SetItems(Texts(count)), 0);
        }
        for (const char16_t* id : {u"NID_SELECTION_CHANGE", u"NID_DROPDOWN_OPENING", u"NID_TEXTBOX_VALIDATED",
                                   u"NID_TEXTBOX_TEXT_CHANGE", u"NID_TEXTBOX_VALIDATING"})
            counter->Listen(*combo, id);
        return combo;
    }
    // The centre of the combo box in window coordinates.
    PointL ComboCentre() const
    {
        const PointD at = combo->GetRootPosition();
        return {static_cast<int32_t>(at.x + combo->GetWidth() / 2), static_cast<int32_t>(at.y + kComboHeight / 2)};
    }
    void ClickCombo()
    {
        const PointL at = ComboCentre();
        Press(at.x, at.y);
        Release(at.x, at.y);
    }
    // The list's rectangle in window coordinates.
    RectD ListRect() const
    {
        const PointD at = list->GetRootPosition();
        return {at.x, at.y, list->GetWidth(), list->GetHeight()};
    }
    std::string ComboText() const { return Narrow(combo->GetText()); }
    void ComboKey(uint32_t virtualKey, uint32_t modifiers = 0)
    {
        const RCPtr<LControl> focused = root->GetFocusControl();
        ASSERT_TRUE(focused);
        focused->OnKey(LKeyParam::MakeKeyParam(LKeyParam::FromKey(virtualKey, true, false, modifiers), true));
    }

    RCPtr<LComboBox> combo;
};

} // namespace HY::ListBoxTesting

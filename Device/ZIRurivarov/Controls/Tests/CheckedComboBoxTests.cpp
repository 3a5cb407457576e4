// The checked combo box: the signaled looks while an item is checked, the three-state check box
// summing up all items, the two-state check box mirroring the selected item, the list's check
// changes passed on, and the refusal of a list that is no checked list box.
#include "Device/ZIRurivarov/ControlBase/Tests/TestLooks.h"
#include "Device/ZIRurivarov/Controls/CheckedComboBox.h"
#include "Device/ZIRurivarov/Controls/MultiStateButton.h"
#include "Device/ZIRurivarov/Controls/Tests/ComboBoxFixture.h"

namespace HY::ListBoxTesting {
namespace {

// A checked combo box whose list rows and own field carry a check box; the field's is a
// three-state button when asked.
DescriptorBuilder CheckedComboDescriptor(bool threeState, const char16_t* listClass = u"Framework.CheckedListBox")
{
    DescriptorBuilder combo = Part(u"Framework.CheckedComboBox", "combo", 10, 10, 120, kComboHeight);
    DescriptorBuilder row = Part(u"Framework.CheckedListBoxItem", "templateItem", 0, 0, 0, kRow);
    ToClientEdge(row, 0, 0);
    row.Child(Part(u"Framework.Button", "checkBox", 1, 1, 12, 12));
    // The list class can be exchanged, so that the refusal test can put a plain list box into an
    // otherwise identical combo box.
    const DescriptorBuilder list = ComboListDescriptor(120, 5 * kRow, listClass, &row);
    combo.Child(list);
    // Two parts carry the name checkBox: one inside the row template, and this one directly under
    // the combo box as its own field.
    DescriptorBuilder box = Part(threeState ? u"Framework.MultiStateButton" : u"Framework.Button", "checkBox", 2, 2, 16, 16);
    if (threeState)
        box.Param(u"NUMBER_OF_STATES", u"3");
    combo.Child(box);
    return combo;
}

class CheckedComboBoxTest : public ComboBoxTest {
protected:
    CheckedComboBoxTest()
    {
        // The descriptors name their parts by class, so each class has to be registered before
        // MakeChecked lets the factory build them.
        env.Factory().RegisterControlClass(u"Framework.CheckedComboBox", &LControl::Create<LCheckedComboBox>);
        env.Factory().RegisterControlClass(u"Framework.CheckedListBox", &LControl::Create<LCheckedListBox>);
        env.Factory().RegisterControlClass(u"Framework.CheckedListBoxItem", &LControl::Create<LCheckedListBoxItem>);
        env.Factory().RegisterControlClass(u"Framework.Button", &LControl::Create<LButton>);
        env.Factory().RegisterControlClass(u"Framework.MultiStateButton", &LControl::Create<LMultiStateButton>);
    }

    // Builds the combo box through the base fixture, which leaves it in combo, then keeps a typed
    // pointer to it. If the factory made another class, the cast gives null and the expectation
    // fails. The counter listens on the combo box, not on its list.
    RCPtr<LCheckedComboBox> MakeChecked(uint32_t count, bool threeState)
    {
        const DescriptorBuilder d = CheckedComboDescriptor(threeState);
        MakeCombo(count, 10, 10, &d);
        checked = RCPtr<LCheckedComboBox>(dynamic_cast<LCheckedComboBox*>(combo.Get()));
        EXPECT_TRUE(checked);
        counter->Listen(*checked, u"NID_ITEM_CHECK_CHANGE");
        return checked;
    }
    double BoxValue() const { return checked->GetCheckBox()->GetValue(); }

    RCPtr<LCheckedComboBox> checked;
};

TEST_F(CheckedComboBoxTest, ACheckedItemSwitchesToTheSignaledLooks)
{
    MakeChecked(4, false);
    // Fourteen looks: 0 to 6 for no item checked and 7 to 13, in the same order, for the signaled
    // ones.
    for (uint32_t i = 0; i < LCheckedComboBox::kCheckedComboLookCount; ++i)
        checked->AddLook(Testing::SolidLook(0xFF000000u + i));
    checked->UpdateLook();
    EXPECT_EQ(checked->GetActiveLookIndex(), 0);
    checked->SetItemChecked(0, true);
    EXPECT_EQ(checked->GetActiveLookIndex(), 7) << "closed, no focus, no hover, signaled";
    // One checked item is enough for the signaled look, so a second one changes nothing; the plain
    // look is back only once both are unchecked.
    checked->SetItemChecked(2, true);
    EXPECT_EQ(checked->GetActiveLookIndex(), 7);
    checked->SetItemChecked(0, false);
    checked->SetItemChecked(2, false);
    EXPECT_EQ(checked->GetActiveLookIndex(), 0);
    EXPECT_EQ(Count(u"NID_ITEM_CHECK_CHANGE"), 0) << "SetItemChecked reports nothing";

    EXPECT_EQ(Narrow(checked->GetLookName(0)), "CHECKED_COMBO_CLOSED");
    EXPECT_EQ(Narrow(checked->GetLookName(7)), "CHECKED_COMBO_SIGNALED_CLOSED");
    EXPECT_EQ(Narrow(checked->GetLookName(13)), "CHECKED_COMBO_SIGNALED_DISABLED");
    EXPECT_EQ(Narrow(checked->GetLookName(14)), "Undefined Look Index 14:");
}

TEST_F(CheckedComboBoxTest, AThreeStateCheckBoxSumsUpAllItems)
{
    MakeChecked(4, true);
    ASSERT_TRUE(checked->HasMultiStateCheckBox());
    struct Step {
        uint32_t item;
        bool on;
        double shown;
    };
    // The box shows 0.5 while some but not all of the four items are checked, 1.0 only with all
    // four, and 0.0 with none. Turning item 3 off therefore drops it from 1.0 to 0.5, and only the
    // last item turned off brings it to 0.
    for (const Step& s : {Step{0, true, 0.5}, Step{1, true, 0.5}, Step{2, true, 0.5}, Step{3, true, 1.0},
                          Step{3, false, 0.5}, Step{0, false, 0.5}, Step{1, false, 0.5}, Step{2, false, 0.0}}) {
        checked->SetItemChecked(static_cast<int32_t>(s.item), s.on);
        EXPECT_EQ(BoxValue(), s.shown) << "item " << s.item << (s.on ? " on" : " off");
    }
    // Selecting an item leaves the summary.
    checked->SetItemChecked(1, true);
    checked->SetSelectedIndex(0);
    EXPECT_EQ(BoxValue(), 0.5);
}

TEST_F(CheckedComboBoxTest, ATwoStateCheckBoxMirrorsTheSelectedItem)
{
    MakeChecked(4, false);
    // Item 1 is checked before it is selected, so the box must pick up the flag from the selection
    // change.
    checked->SetItemChecked(1, true);
    checked->SetSelectedIndex(1);
    EXPECT_EQ(BoxValue(), 1.0);
    checked->SetSelectedIndex(2);
    EXPECT_EQ(BoxValue(), 0.0);
    // There are only four items, so index 9 clears the selection to -1.
    checked->SetSelectedIndex(9);
    EXPECT_EQ(BoxValue(), 0.0) << "out of range keeps the value";
    EXPECT_EQ(checked->GetSelectedIndex(), -1);

    // The same value again changes nothing and sends nothing.
    checked->SetItemChecked(1, true);
    // Item 1 has been checked since the start of the test; checking it again must not count it
    // twice.
    EXPECT_EQ(checked->GetCheckedList()->GetCheckedCount(), 1);
    EXPECT_EQ(Count(u"NID_ITEM_CHECK_CHANGE"), 0);
}

TEST_F(CheckedComboBoxTest, TheListsCheckChangesGoOnFromTheComboBox)
{
    MakeChecked(4, true);
    LCheckedListBox& list = *checked->GetCheckedList();
    ASSERT_TRUE(list.GetCheckedItemControl(2));
    // Setting the box of row 2 starts the whole chain: the list takes over the change and reports
    // it, then the combo box sends it on under its own name and updates its summary. One of four
    // items gives 0.5.
    list.GetCheckedItemControl(2)->GetCheckBox()->SetValue(1.0);
    ASSERT_EQ(Count(u"NID_ITEM_CHECK_CHANGE"), 1);
    const auto* param = dynamic_cast<const LIndexedDataWithValueParam*>(counter->lastParameter.Get());
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->index, 2);
    EXPECT_EQ(BoxValue(), 0.5);
}

TEST_F(CheckedComboBoxTest, AListThatIsNoCheckedListIsRefused)
{
    env.Factory().RegisterControlClass(u"Framework.ListBox", &LControl::Create<LListBox>);
    const DescriptorBuilder d = CheckedComboDescriptor(false, u"Framework.ListBox");
    RCPtr<LControl> out;
    env.Factory().CreateControl(out, d.Get(), RCPtr<LControl>(top.Get()));
    const RCPtr<LCheckedComboBox> plain(dynamic_cast<LCheckedComboBox*>(out.Get()));
    // The control object exists even though its setup was refused, so its methods can still be
    // called on it.
    ASSERT_TRUE(plain);
    // Kept by the creation sequence: without a checked list every step is skipped.
    EXPECT_EQ(plain->Initialize(), E_FAIL);
    EXPECT_EQ(plain->GetCheckedList(), nullptr);
    int32_t w = 0, h = 0;
    // Without a checked list the size query fails, and SetItemChecked below must pass without
    // touching a list.
    EXPECT_EQ(plain->GetItemCheckBoxSize(w, h), E_FAIL);
    plain->SetItemChecked(0, true);
    // This combo box was created by the test itself and not through MakeChecked, so it is detached
    // and disposed of by hand.
    plain->Detach();
    plain->Dispose();
}

} // namespace
} // namespace HY::ListBoxTesting

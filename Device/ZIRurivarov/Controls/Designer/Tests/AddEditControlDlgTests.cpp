// The add/edit child control dialog built from the designer skin: the name field takes letters
// and digits only, OK follows the name against the siblings' names (any case), the skin list
// follows the class, edit mode, and the OK rules of closing run by the scripted modal driver.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Device/ZIRurivarov/Controls/Designer/AddEditControlDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/Controls/Tests/ControlTestSupport.h"
#include "Device/ZIRurivarov/System/KeyParam.h"

namespace HY::DesignerTesting {
namespace {

// Typed key by key, as the keyboard does.
void Type(LTextBox& box, std::u16string_view text)
{
    RCPtr<LTextBox> held(&box);
    for (const char16_t c : text)
        held->HandleKey(LKeyParam::MakeKeyParam(LKeyParam::FromCharacter(c, 0), true));
}

class AddEditControlDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DesignerPages::InstallDesignerClasses();
        RCPtr<LDialog> shown = environment.CreateDesignerDialog(u"dialogAddEditChildControl");
        dialog = RCPtr<LAddEditControlDlg>(dynamic_cast<LAddEditControlDlg*>(shown.Get()));
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(dialog->GetNameBox());
        ASSERT_TRUE(dialog->GetClassBox());
        ASSERT_TRUE(dialog->GetSkinList());
    }

    bool OkEnabled() const { return dialog->GetChild(u"buttonOK")->IsEnabled(false); }

    int32_t RunWithOk(const std::function<void()>& fill)
    {
        ScriptedModalDriver driver(environment);
        driver.Queue([&](LDialog& shown) {
            fill();
            RCPtr<ControlTesting::NotificationCounter> closed(new ControlTesting::NotificationCounter());
            closed->Listen(shown, u"NID_DIALOG_CLOSED");
            ScriptedModalDriver::PressButton(shown, u"buttonOK");
            if (closed->Count(u"NID_DIALOG_CLOSED") == 0)
                ScriptedModalDriver::PressButton(shown, u"buttonCancel");
        });
        return dialog->DoModal();
    }

    DesignerEnvironment environment;
    RCPtr<LAddEditControlDlg> dialog;
};

TEST_F(AddEditControlDlgTest, NameTakesLettersAndDigitsAndMustDifferFromSiblings)
{
    EXPECT_FALSE(OkEnabled());
    EXPECT_EQ(ToUtf8(dialog->GetText()), "Add Child Control");
    StringArray siblings;
    siblings.Add(u"meterLeft");
    siblings.Add(u"knob1");
    dialog->SetSiblingNames(siblings);
    struct Case {
        const char16_t* typed;
        const char* name;
        bool ok;
    };
    const Case cases[] = {
        {u"Knob1", "Knob1", false},        // a sibling's, in another case
        {u"knob2", "knob2", true},
        {u"Knob-2_a b", "Knob2ab", true},  // hyphen, underscore and space refused
        {u"METERLEFT", "METERLEFT", false},
    };
    for (const Case& c : cases) {
        dialog->GetNameBox()->SetText(u"");
        Type(*dialog->GetNameBox(), c.typed);
        EXPECT_EQ(ToUtf8(dialog->GetNameBox()->GetText()), c.name);
        EXPECT_EQ(OkEnabled(), c.ok) << c.name;
    }
    dialog->GetNameBox()->SetText(u"");
    EXPECT_FALSE(OkEnabled());
}

TEST_F(AddEditControlDlgTest, TheSkinListFollowsTheClass)
{
    // The designer skin's own dialog class has one skin.
    dialog->GetClassBox()->SetSelectedIndex(-1);
    EXPECT_TRUE(TypeIntoCombo(*dialog->GetClassBox(), "Framework.Skinning.DialogAppSkinEditor"));
    ASSERT_EQ(dialog->GetSkinList()->GetItemCount(), 1u);
    WideString skin;
    EXPECT_FALSE(dialog->GetSkinName(skin));
    EXPECT_EQ(ToUtf8(skin), "Designer.Dialog");
    EXPECT_EQ(dialog->SelectSkin(u""), 1);
    EXPECT_EQ(dialog->SelectSkin(u"Designer.Dialog"), 0);
    EXPECT_EQ(dialog->SelectSkin(u"No.Such.Skin"), E_FAIL);
    EXPECT_FALSE(dialog->GetSkinName(skin));

    // A typed class that is not in the list joins it; it has no skins.
    LListBox* classes = dialog->GetClassBox()->GetListBox();
    EXPECT_LT(classes->FindItemByText(u"Custom.Widget", true), 0);
    EXPECT_TRUE(TypeIntoCombo(*dialog->GetClassBox(), "Custom.Widget"));
    EXPECT_GE(classes->FindItemByText(u"Custom.Widget", true), 0);
    EXPECT_EQ(dialog->GetSkinList()->GetItemCount(), 0u);
    EXPECT_TRUE(dialog->GetSkinName(skin));
}

TEST_F(AddEditControlDlgTest, EditModeShowsTheChild)
{
    EXPECT_EQ(dialog->SetControlInfo(u"", u"name"), E_FAIL);
    EXPECT_EQ(ToUtf8(dialog->GetText()), "Edit Child Control");
    StringArray siblings;
    siblings.Add(u"other");
    dialog->SetSiblingNames(siblings);
    ASSERT_EQ(dialog->SetControlInfo(u"Missing.Class", u"fader3"), 0);
    EXPECT_EQ(ToUtf8(dialog->GetClassBox()->GetText()), "Missing.Class");
    EXPECT_GE(dialog->GetClassBox()->GetListBox()->FindItemByText(u"Missing.Class", true), 0);
    EXPECT_TRUE(OkEnabled());
    WideString className, name;
    ASSERT_EQ(dialog->GetControlInfo(className, name), 0);
    EXPECT_EQ(ToUtf8(className), "Missing.Class");
    EXPECT_EQ(ToUtf8(name), "fader3");
}

TEST_F(AddEditControlDlgTest, OkRules)
{
    struct Case {
        const char* className;
        const char16_t* name;
        bool chooseNoSkin;
        int32_t result;
    };
    const Case cases[] = {
        {"Custom.Widget", u"knob2", false, 1},                             // no skins: an empty skin is fine
        {"Framework.Skinning.DialogAppSkinEditor", u"page1", false, 1},    // its skin chosen
        {"Framework.Skinning.DialogAppSkinEditor", u"page1", true, 2},     // skins but none chosen
        {"Custom.Widget", u"", false, 2},                                  // no name
    };
    for (const Case& c : cases) {
        SetUp();
        const int32_t result = RunWithOk([&] {
            EXPECT_TRUE(TypeIntoCombo(*dialog->GetClassBox(), c.className));
            if (c.chooseNoSkin)
                dialog->GetSkinList()->ClearSelection();
            Type(*dialog->GetNameBox(), c.name);
            // OK is disabled for an empty name: closing is asked for directly.
            if (*c.name == 0)
                dialog->Close(1);
        });
        EXPECT_EQ(result, c.result) << c.className << " " << (c.chooseNoSkin ? "no skin" : "");
    }
}

} // namespace
} // namespace HY::DesignerTesting

// The rename dialog from the designer skin, run modally by the scripted driver: OK follows the
// typed name against the names in use (any letter case), the answer and the skin mode read
// back, the title by kind and with the skin options.
#include "Device/ZIRurivarov/Controls/Designer/RenameSkinDlg.h"

#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Platform/Base/Utf.h"

namespace HY {
namespace {

using DesignerTesting::DesignerEnvironment;
using DesignerTesting::ScriptedModalDriver;

// Each test gets a fresh dialog from the fixture, which builds it from the designer skin and hands
// it the kind being renamed, the current name and the names in use. The dialog is then exercised
// in one of two ways. Some tests queue a script with ScriptedModalDriver and let DoModal run it;
// the others set the controls directly and call the getters with no modal loop at all. The
// refusals rest on the fixture's two names, Default and Blue.
std::string Narrow(const WideString& text)
{
    return Platform::Utf16ToUtf8(std::u16string_view(text.GetBuffer(), text.GetLength()));
}

class RenameSkinDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DesignerPages::InstallDesignerClasses();
        RCPtr<LDialog> made = environment.CreateDesignerDialog(u"dialogRenameSkin");
        // The cast gives null when the skin builds some other class. The assertion then ends the
        // set-up, and the framework skips the test body, so no test works on a null dialog.
        dialog = RCPtr<LRenameSkinDlg>(dynamic_cast<LRenameSkinDlg*>(made.Get()));
        ASSERT_TRUE(dialog);
        StringArray names;
        names.Add(u"Default");
        names.Add(u"Blue");
        dialog->Setup(u"Visual Part", u"Blue", names);
    }
    // The result of the cast is dereferenced at once, so the child must exist under this name and
    // be a text box. The same holds for the buttons below.
    LTextBox& NewNameBox() { return *dynamic_cast<LTextBox*>(dialog->GetChild(u"textBoxNewSkinName").Get()); }
    LButton& Button(const char16_t* name) { return *dynamic_cast<LButton*>(dialog->GetChild(name).Get()); }

    // Declared before the dialog and so destroyed after it: members go in reverse order, and the
    // dialog is released while its environment still stands.
    DesignerEnvironment environment;
    RCPtr<LRenameSkinDlg> dialog;
};

TEST_F(RenameSkinDlgTest, OkFollowsTheTypedNameAndTheAnswerReadsBack)
{
    EXPECT_EQ(Narrow(dialog->GetTitle()), "Rename Visual Part");
    EXPECT_EQ(Narrow(dialog->GetChild(u"textBoxCurrentSkinName")->GetText()), "Blue");
    EXPECT_FALSE(Button(u"buttonBranchToNewSkin").GetLayout().visible);

    // The script must be queued before DoModal, which runs it. Until that call returns, okStates
    // stays empty.
    ScriptedModalDriver driver(environment);
    std::vector<std::string> okStates;
    driver.Queue([&](LDialog& shown) {
        EXPECT_EQ(Narrow(shown.GetText()), "Rename Visual Part");
        // "blue" differs from the current name only in case and is still refused. The second
        // "Blue2" shows that OK comes back after a refusal, and leaves an acceptable name in the
        // box for the press that follows.
        for (const char16_t* typed : {u"blue", u"Blue2", u"", u"Default", u"Blue2"}) {
            NewNameBox().SetText(typed);
            okStates.push_back(Narrow(WideString(typed)) + (Button(u"buttonOK").IsEnabled(false) ? " ok" : " refused"));
        }
        EXPECT_TRUE(ScriptedModalDriver::PressButton(shown, u"buttonOK"));
    });
    EXPECT_EQ(dialog->DoModal(), 1);
    EXPECT_EQ(okStates, (std::vector<std::string>{"blue refused", "Blue2 ok", " refused", "Default refused", "Blue2 ok"}));
    WideString name;
    EXPECT_EQ(dialog->GetNewName(name), S_OK);
    EXPECT_EQ(Narrow(name), "Blue2");
}

TEST_F(RenameSkinDlgTest, CancelEndsWithTwo)
{
    ScriptedModalDriver driver(environment);
    driver.Queue([](LDialog& shown) { EXPECT_TRUE(ScriptedModalDriver::PressButton(shown, u"buttonCancel")); });
    // OK ends the dialog with 1 and Cancel with 2, so the result of DoModal is enough to tell them
    // apart.
    EXPECT_EQ(dialog->DoModal(), 2);
}

TEST_F(RenameSkinDlgTest, ANameInUseIsRefusedByBothReadings)
{
    NewNameBox().SetText(u"DEFAULT");
    // Both outputs start with values the dialog would not give, which shows whether a failing call
    // wrote to them.
    WideString name = u"before";
    int32_t mode = -1;
    // GetNewName hands the refused text out all the same; GetNewNameAndMode leaves it.
    EXPECT_EQ(dialog->GetNewName(name), E_FAIL);
    EXPECT_EQ(Narrow(name), "DEFAULT");
    name = u"before";
    EXPECT_EQ(dialog->GetNewNameAndMode(name, mode), E_FAIL);
    EXPECT_EQ(Narrow(name), "before");
    // The mode is written even though the call fails: -1 has been replaced, while the name was
    // left alone.
    EXPECT_EQ(mode, LRenameSkinDlg::kRenameAllInstances);
    // The result is the index in the list given to Setup, here Default 0 and Blue 1, or -1 for a
    // name that is not there.
    EXPECT_EQ(dialog->FindName(u"blue"), 1);
    EXPECT_EQ(dialog->FindName(u"Green"), -1);
}

TEST_F(RenameSkinDlgTest, SkinModesAndTheBranchTitle)
{
    // This second Setup replaces the fixture's values. Its list is empty, so "Green" cannot clash
    // with a name in use.
    dialog->Setup(u"Skin", u"Blue", StringArray());
    dialog->ShowBranchOptions(true);
    EXPECT_EQ(Narrow(dialog->GetTitle()), "Rename/Branch Skin");
    EXPECT_EQ(Narrow(dialog->GetText()), "Rename/Branch Skin");
    NewNameBox().SetText(u"Green");
    LButton& renameAll = Button(u"buttonRenameAllInstances");
    LButton& branch = Button(u"buttonBranchToNewSkin");
    LButton& revert = Button(u"buttonBranchAndRevertAllOthers");
    EXPECT_TRUE(renameAll.IsOn()); // switched on by the dialog's set-up
    struct Case {
        bool renameAll, branch, revert;
        int32_t mode;
    };
    const Case cases[] = {
        {true, false, false, 0}, {false, true, false, 1}, {false, false, true, 2},
        {false, true, true, 1}, // the branch button is asked first
        {false, false, false, 0},
    };
    for (const Case& c : cases) {
        // Set one by one, past the skin's radio grouping.
        for (LButton* button : {&renameAll, &branch, &revert})
            button->SetIsRadio(false);
        renameAll.SetOn(c.renameAll);
        branch.SetOn(c.branch);
        revert.SetOn(c.revert);
        WideString name;
        // Reset on each pass, so a mode left over from the previous row cannot satisfy the check.
        int32_t mode = -1;
        EXPECT_EQ(dialog->GetNewNameAndMode(name, mode), S_OK);
        EXPECT_EQ(mode, c.mode) << c.renameAll << c.branch << c.revert;
        EXPECT_EQ(Narrow(name), "Green");
    }
    dialog->ShowBranchOptions(false);
    EXPECT_EQ(Narrow(dialog->GetTitle()), "Rename Skin");
}

TEST_F(RenameSkinDlgTest, TheOptionsAreOneRadioGroupInTheSkin)
{
    dialog->ShowBranchOptions(true);
    // No modal loop is needed for the press. Unlike the test above, this one leaves the skin's
    // grouping in place, so the press must also switch off the rename button that was on from the
    // start.
    ScriptedModalDriver::PressButton(*dialog, u"buttonBranchAndRevertAllOthers");
    EXPECT_FALSE(Button(u"buttonRenameAllInstances").IsOn());
    EXPECT_TRUE(Button(u"buttonBranchAndRevertAllOthers").IsOn());
    NewNameBox().SetText(u"Green");
    WideString name;
    int32_t mode = -1;
    EXPECT_EQ(dialog->GetNewNameAndMode(name, mode), S_OK);
    EXPECT_EQ(mode, LRenameSkinDlg::kBranchAndRevertAllOthers);
}

} // namespace
} // namespace HY

// The designer's test kit at work: a dialog built from descriptors run modally, its OK and
// Cancel pressed by the scripted driver; message boxes answered from the queue and recorded;
// the wait cursor and status texts of a lengthy operation recorded.
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"

#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"

namespace HY::DesignerTesting {
namespace {

// A small dialog: a field and OK / Cancel along its bottom.
RCPtr<LControlDescriptor> SmallDialog()
{
    // The two buttons fit side by side: OK spans 80 to 150 and Cancel 160 to 230, both ending at
    // 112 within the height of 120. The tests press them by these names.
    Testing::DescriptorBuilder dialog = Testing::PlacedDescriptor(u"Framework.Dialog", u"dialogTest", 0, 0, 240, 120);
    dialog.Text(u"LABEL", u"Test Dialog");
    dialog.Child(Testing::PlacedDescriptor(u"Framework.TextBox", u"textName", 10, 10, 220, 20));
    dialog.Child(Testing::PlacedDescriptor(u"Framework.Button", u"buttonOK", 80, 90, 70, 22));
    dialog.Child(Testing::PlacedDescriptor(u"Framework.Button", u"buttonCancel", 160, 90, 70, 22));
    return dialog.Get();
}

// Answers null when the window cannot be created and also when its root control is not an LDialog,
// so callers assert the result before running it.
RCPtr<LDialog> OpenDialog(DesignerEnvironment& environment)
{
    RCPtr<LRootWindow> window;
    if (environment.app->CreateRootWindow(window, SmallDialog(), LFrameworkApp::RootWindowFlags{}) < 0 || !window)
        return nullptr;
    // The local window reference ends on return; the caller holds the dialog alone.
    return RCPtr<LDialog>(dynamic_cast<LDialog*>(window->GetRootControl().Get()));
}

TEST(ScriptedModalDriver, PressesTheButtonsOfADialogRunModally)
{
    DesignerEnvironment environment;
    ScriptedModalDriver driver(environment);
    std::u16string seenTitle;
    // Both steps are queued before any DoModal, because that call returns only once its dialog has
    // ended. Each modal run takes one step, in the order queued.
    driver.Queue([&](LDialog& dialog) {
        seenTitle = std::u16string(dialog.GetText().GetBuffer(), dialog.GetText().GetLength());
        EXPECT_TRUE(ScriptedModalDriver::PressButton(dialog, u"buttonOK"));
    });
    driver.Queue([](LDialog& dialog) { EXPECT_TRUE(ScriptedModalDriver::PressButton(dialog, u"buttonCancel")); });

    RCPtr<LDialog> first = OpenDialog(environment);
    ASSERT_TRUE(first);
    // The result tells which button ended the run, 1 for buttonOK and 2 for buttonCancel, so steps
    // taken in the wrong order would fail here.
    EXPECT_EQ(first->DoModal(), 1);
    RCPtr<LDialog> second = OpenDialog(environment);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->DoModal(), 2);
    EXPECT_EQ(driver.GetDrivenCount(), 2);
    EXPECT_EQ(driver.GetPendingSteps(), 0u);
    EXPECT_FALSE(ScriptedModalDriver::PressButton(*second, u"buttonNone"));
}

TEST(ScriptedMessageBoxes, AnswerInTurnAndAreRecorded)
{
    DesignerEnvironment environment;
    // Both queued answers differ from the 1 given once the queue is empty, so a fallback cannot
    // pass for either.
    environment.AnswerNextMessageBox(7);
    environment.AnswerNextMessageBox(6);
    EXPECT_EQ(environment.app->MessageBox(u"Remove the child \"a\"?", u"Remove", 0x24), 7);
    EXPECT_EQ(environment.app->MessageBox(u"Again?", u"Remove", 0x24), 6);
    // Past the queue: OK.
    EXPECT_EQ(environment.app->MessageBox(u"Done.", u"Export", 0x40), 1);
    // Asserted rather than expected, since the indexing below needs all three entries; the box
    // answered by the fallback is recorded too.
    ASSERT_EQ(environment.MessageBoxes().size(), 3u);
    EXPECT_EQ(environment.MessageBoxes()[0].text, u"Remove the child \"a\"?");
    EXPECT_EQ(environment.MessageBoxes()[0].caption, u"Remove");
    EXPECT_EQ(environment.MessageBoxes()[0].flags, 0x24u);
    EXPECT_EQ(environment.MessageBoxes()[2].flags, 0x40u);
}

TEST(RecordingWaitCursorServices, RecordsTheStatusOfALengthyOperation)
{
    DesignerEnvironment environment;
    RecordingWaitCursorServices recorder;
    {
        // The inner block destroys the wait cursor before the log is read, so the log covers its
        // whole life.
        CAutoWaitCursor waiting(u"Exporting...");
    }
    // Comparing the whole vector checks the order too, and fails on an extra entry.
    EXPECT_EQ(recorder.log, (std::vector<std::u16string>{u"cursor UI_CURSOR_WAIT", u"set cursor",
                                                         u"status Exporting...", u"put cursor back", u"restore"}));
    EXPECT_EQ(recorder.idlePasses, 1);
    EXPECT_GE(environment.RunIdle(), 1);
}

} // namespace
} // namespace HY::DesignerTesting

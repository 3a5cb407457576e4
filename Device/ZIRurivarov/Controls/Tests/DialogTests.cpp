// The dialog: each standard button closes it with its code, a listener of "NID_DIALOG_CLOSING"
// keeps it open, OK takes the focus before it closes (a field that refuses to let go keeps the
// dialog open), and RunModal places the window over its owner and runs the real modal loop
// until a click closes the dialog.
#include <functional>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/Dialog.h"
#include "Device/ZIRurivarov/Controls/Tests/ScrollControlsFixture.h"
#include "Platform/Ui/Window/WindowMessages.h"

namespace HY::ScrollTesting {
namespace {

Strings* g_log = nullptr;

void Note(const std::string& line)
{
    if (g_log != nullptr)
        g_log->push_back(line);
}

// A dialog that notes its closing hook.
class TestDialog : public LDialog {
public:
    using LDialog::LDialog;
    void OnClosed() override { Note("OnClosed " + std::to_string(GetResult())); }
};

// A field being edited; with invalid text it keeps the focus.
class EditField : public Testing::TestControl {
public:
    using Testing::TestControl::TestControl;
    bool CanReleaseFocus() override { return valid; }
    bool LoseFocus() override
    {
        const bool lost = Testing::TestControl::LoseFocus();
        if (lost)
            Note(Narrow(GetName().GetBuffer()) + " lost the focus");
        return lost;
    }
    bool valid = true;
};

// Notes the closing and closed notifications of a dialog and of its window, and may cancel.
class CloseListener : public LNotificationClient {
public:
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n) override
    {
        auto* param = const_cast<LDialogCloseParam*>(dynamic_cast<const LDialogCloseParam*>(n->GetParameter().Get()));
        const std::string from = dynamic_cast<LRootWindow*>(sender.Get()) != nullptr ? "window " : "";
        Note(from + Narrow(n->GetID()) + (param != nullptr ? " " + std::to_string(param->result) : ""));
        if (onClosing && param != nullptr && from.empty())
            onClosing(*param);
        return 0;
    }
    std::function<void(LDialogCloseParam&)> onClosing;
};

constexpr const char16_t* kDialogClass = u"Test.Dialog";

// A dialog with the eight standard buttons along its bottom and a field.
DescriptorBuilder DialogWithButtons(double width = 400, double height = 100)
{
    DescriptorBuilder d = Part(kDialogClass, "dialog", 0, 0, width, height);
    d.Child(Part(u"Test.Field", "field", 10, 10, 40, 20));
    double x = 0;
    for (const LDialog::StandardButton& b : LDialog::kStandardButtons) {
        d.Child(Part(u"Framework.Button", Narrow(b.name), x, 60, 40, 20));
        x += 45;
    }
    return d;
}

class DialogTest : public ScrollControlsTest {
protected:
    DialogTest()
    {
        g_log = &log;
        LControlFactory& f = env.Factory();
        f.RegisterControlClass(u"Framework.Button", &LControl::Create<LButton>);
        f.RegisterControlClass(kDialogClass, &LControl::Create<TestDialog>);
        f.RegisterControlClass(u"Test.Field", &LControl::Create<EditField>);
    }
    ~DialogTest() override { g_log = nullptr; }

    // Makes the descriptor the window's root control and listens to it and to the window.
    void Install(const DescriptorBuilder& d)
    {
        RCPtr<LControl> out;
        env.Factory().CreateControlForDescriptor(out, d.Get(), root);
        root->SetRootControl(out);
        dialog = RCPtr<LDialog>(dynamic_cast<LDialog*>(out.Get()));
        ASSERT_TRUE(dialog);
        dialog->AddClient(RCPtr<LNotificationClient>(listener.Get()), u"NID_DIALOG_CLOSING");
        dialog->AddClient(RCPtr<LNotificationClient>(listener.Get()), u"NID_DIALOG_CLOSED");
        root->AddClient(RCPtr<LNotificationClient>(listener.Get()), u"NID_DIALOG_CLOSED");
    }
    LControl& Child(const char16_t* name) const { return *dialog->GetChild(name); }
    void Click(const char16_t* name)
    {
        const RectD at = Child(name).GetBounds();
        Press(static_cast<int32_t>(at.x) + 5, static_cast<int32_t>(at.y) + 5);
        Release(static_cast<int32_t>(at.x) + 5, static_cast<int32_t>(at.y) + 5);
    }
    // A click delivered to the button's clients without a press, as code or a key binding gives it.
    static void ClickWithoutPress(LControl& button)
    {
        RCPtr<LMouseButtonParam> param;
        LMouseButtonParam::Create(param, 1, 0, 0, 0, false, 0, 0);
        RCPtr<LControl>(&button)->OnLeftClick(param);
    }

    RCPtr<LDialog> dialog;
    RCPtr<CloseListener> listener{new CloseListener};
};

TEST_F(DialogTest, EachStandardButtonClosesWithItsCode)
{
    Install(DialogWithButtons());
    for (const LDialog::StandardButton& b : LDialog::kStandardButtons) {
        SCOPED_TRACE(Narrow(b.name));
        log.clear();
        window.endModal.clear();
        Click(b.name);
        const std::string code = std::to_string(b.result);
        EXPECT_EQ(log, (Strings{"NID_DIALOG_CLOSING " + code, "NID_DIALOG_CLOSED", "OnClosed " + code}));
        EXPECT_EQ(dialog->GetResult(), b.result);
        EXPECT_TRUE(window.endModal.empty()) << "the modal run ends between two messages";
        root->ProcessQueues(true);
        EXPECT_EQ(window.endModal, (std::vector<int32_t>{b.result}));
        EXPECT_EQ(log.back(), "window NID_DIALOG_CLOSED " + code);
    }
}

TEST_F(DialogTest, AListenerThatCancelsKeepsTheDialogOpen)
{
    Install(DialogWithButtons());
    listener->onClosing = [](LDialogCloseParam& p) { p.cancel = true; };
    Click(u"buttonYes");
    EXPECT_FALSE(dialog->Close(4));
    root->ProcessQueues(true);
    EXPECT_EQ(log, (Strings{"NID_DIALOG_CLOSING 6", "NID_DIALOG_CLOSING 4"})) << "neither closed nor OnClosed";
    EXPECT_TRUE(window.endModal.empty());
    EXPECT_EQ(dialog->GetResult(), 4) << "the code of the last attempt stays";

    // Without the listener's veto, any code closes it from code; no standard button needed.
    listener->onClosing = nullptr;
    log.clear();
    EXPECT_TRUE(dialog->Close(42));
    root->ProcessQueues(true);
    EXPECT_EQ(window.endModal, (std::vector<int32_t>{42}));
    EXPECT_EQ(log, (Strings{"NID_DIALOG_CLOSING 42", "NID_DIALOG_CLOSED", "OnClosed 42", "window NID_DIALOG_CLOSED 42"}));
}

TEST_F(DialogTest, OkTakesTheFocusBeforeItCloses)
{
    Install(DialogWithButtons());
    auto& field = dynamic_cast<EditField&>(Child(u"field"));
    struct Case {
        const char* what;
        const char16_t* button;
        bool valid;
        Strings notes;
        std::string focus;
    };
    const Case cases[] = {
        {"OK: the field gives up its text first", u"buttonOK", true,
         {"field lost the focus", "NID_DIALOG_CLOSING 1", "NID_DIALOG_CLOSED", "OnClosed 1"}, "buttonOK"},
        {"Close as well", u"buttonClose", true,
         {"field lost the focus", "NID_DIALOG_CLOSING 1", "NID_DIALOG_CLOSED", "OnClosed 1"}, "buttonClose"},
        {"OK with a field that keeps the focus: still open", u"buttonOK", false, {}, "field"},
        {"Cancel closes without the focus", u"buttonCancel", false,
         {"NID_DIALOG_CLOSING 2", "NID_DIALOG_CLOSED", "OnClosed 2"}, "field"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        field.valid = true;
        ASSERT_GE(field.SetFocus(true), 0);
        field.valid = c.valid;
        log.clear();
        ClickWithoutPress(Child(c.button));
        EXPECT_EQ(log, c.notes);
        const RCPtr<LControl> focus = root->GetFocusControl();
        EXPECT_EQ(focus ? Narrow(focus->GetName().GetBuffer()) : "none", c.focus);
    }
}

TEST_F(DialogTest, RunModalNeedsToBeTheRootControlOfAWindow)
{
    RCPtr<LDialog> child = Create<LDialog>(Part(kDialogClass, "child", 0, 0, 50, 50));
    ASSERT_TRUE(child);
    EXPECT_EQ(child->RunModal(), E_FAIL);
    RCPtr<LRootWindow> windowless = LRootWindow::Create(nullptr, nullptr);
    RCPtr<LDialog> alone(new LDialog);
    windowless->SetRootControl(RCPtr<LControl>(alone.Get()));
    EXPECT_EQ(alone->RunModal(), E_FAIL);
    windowless->SetRootControl(nullptr);
}

// The real thing: an application with a main window, and the dialog in a window it owns. A
// click on OK, posted to the dialog's window, ends RunModal with 1.
TEST_F(DialogTest, RunModalPlacesTheWindowOverItsOwnerAndRunsUntilAButtonCloses)
{
    env.app->SetRendererMaker(
        [](int32_t, const RectL&, WindowHandle) { return RCPtr<LRenderer>(new Testing::RecordingRenderer); });
    RCPtrArray<LAppSkin> skins;
    RCPtrArray<LControlDescriptor> tops;
    tops.Add(DialogWithButtons().Get());
    skins.Add(LAppSkin::Create(AppSkinName(u"Skin"), nullptr, nullptr, tops));
    env.Install(LApplicationDescriptor::Create(u"Test", skins));
    ASSERT_EQ(env.app->CreateMainWindow(kRendererGdiplus, {100, 100, 400, 300}), S_OK);
    const RectL owner = env.app->GetRootWindows()[0]->GetClientRect();
    ASSERT_GT(owner.width, 0);

    struct Case {
        const char* what;
        RectL before;
        PointL after;
    };
    const Case cases[] = {
        {"inside stays", {owner.x + 10, owner.y + 10, 100, 80}, {owner.x + 10, owner.y + 10}},
        {"above and left: pulled in", {owner.x - 30, owner.y - 40, 100, 80}, {owner.x, owner.y}},
        {"past the bottom right: pulled in",
         {owner.x + owner.width - 50, owner.y + owner.height - 10, 100, 80},
         {owner.x + owner.width - 100, owner.y + owner.height - 80}},
        {"wider than the owner: on its right edge, left of it",
         {owner.x + 50, owner.y + 20, owner.width + 100, 80}, {owner.x - 100, owner.y + 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RCPtr<LRootWindow> dialogWindow;
        ASSERT_EQ(env.app->CreateNamedRootWindow(dialogWindow, u"dialog", {}), S_OK);
        RCPtr<LDialog> modal(dynamic_cast<LDialog*>(dialogWindow->GetRootControl().Get()));
        ASSERT_TRUE(modal);
        dialogWindow->SetWindowRect(c.before);
        RectL during{};
        listener->onClosing = [&](LDialogCloseParam&) { during = dialogWindow->GetClientRect(); };
        modal->AddClient(RCPtr<LNotificationClient>(listener.Get()), u"NID_DIALOG_CLOSING");
        // Once the loop waits, a click on OK, the first button: (5, 65) in the dialog. A loop
        // that never ended would fail instead of hanging (the frame timer keeps it busy).
        const WindowHandle handle = dialogWindow->GetOSWindow()->GetHandle();
        int32_t waits = 0;
        env.system.SetIdleScript([&] {
            if (++waits == 1) {
                env.system.PostMessage(handle, Platform::Ui::WM_LBUTTONDOWN, Platform::Ui::MK_LBUTTON,
                                       Platform::Ui::MakeLParam(5, 65));
                env.system.PostMessage(handle, Platform::Ui::WM_LBUTTONUP, 0, Platform::Ui::MakeLParam(5, 65));
            } else if (waits == 100) {
                env.system.PostQuitMessage(0);
            }
            return waits < 100;
        });
        log.clear();
        EXPECT_EQ(modal->RunModal(), 1);
        EXPECT_EQ(during.x, c.after.x);
        EXPECT_EQ(during.y, c.after.y);
        EXPECT_EQ(during.width, c.before.width);
        EXPECT_EQ(log.front(), "NID_DIALOG_CLOSING 1");
        EXPECT_FALSE(env.system.IsWindow(handle)) << "the dialog's window is gone";
    }
}

} // namespace
} // namespace HY::ScrollTesting

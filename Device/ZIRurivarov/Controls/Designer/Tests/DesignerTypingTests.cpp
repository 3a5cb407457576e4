// A person clicks into a field of a designer window and types: the click gives the field the
// focus and the keys reach it. Every text field a window shows is clicked through the window
// system's own mouse messages, as a hand does; in every window a digit is then typed into each
// field that takes text. Containers that hold fields must let the focus through to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/AppSkin.h"
#include "Device/ZIRurivarov/Controls/Designer/AppEditDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlEditDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/Controls/TabControl.h"
#include "Device/ZIRurivarov/Controls/TextBox.h"
#include "Platform/Ui/Window/WindowMessages.h"

namespace HY::DesignerTypingTesting {
namespace {

using DesignerTesting::DesignerEnvironment;

constexpr uint32_t kBackspace = 0x08;

class DesignerTypingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DesignerPages::InstallDesignerClasses();
        ASSERT_TRUE(environment.designerSkin);
        environment.system.SetMessageBoxAnswer(7);
    }

    void Pump()
    {
        Platform::Ui::Message message;
        while (environment.system.PeekMessage(message, true))
            environment.system.DispatchMessage(message);
        environment.app->GetWindows().Collect();
        environment.RunIdle();
    }

    // The text fields of the tree that a person can reach with the mouse: shown, taking input,
    // their middle inside the window and no other control over it.
    static void ReachableFields(LRootWindow& window, const LControl& control, std::vector<RCPtr<LTextBox>>& fields)
    {
        if (auto* field = dynamic_cast<const LTextBox*>(&control);
            field != nullptr && field->AcceptsInput() && !field->IsUnfocusable(false)) {
            const PointD at = field->GetRootPosition();
            const PointL middle{static_cast<int32_t>(at.x + field->GetWidth() / 2),
                                static_cast<int32_t>(at.y + field->GetHeight() / 2)};
            const RectL client = window.GetClientRect();
            PointL local{};
            RCPtr<LControl> hit = middle.x < client.width && middle.y < client.height
                                      ? window.GetControlAtPoint(middle, local, false)
                                      : nullptr;
            for (LControl* c = hit.Get(); c != nullptr; c = c->GetParent()) {
                if (c == field) {
                    fields.push_back(RCPtr<LTextBox>(const_cast<LTextBox*>(field)));
                    break;
                }
            }
            return;
        }
        for (uint32_t i = 0; i < control.GetChildren().GetCount(); ++i)
            ReachableFields(window, *control.GetChildren()[i], fields);
    }

    // Clicks into every reachable field of the window, then types a digit into each that takes
    // text; answers how many fields were reached.
    size_t ClickAndTypeIntoEveryField(LRootWindow& window)
    {
        window.GetOSWindow()->Show(Platform::Ui::SW_SHOWNORMAL_COMMAND);
        Pump();
        std::vector<RCPtr<LTextBox>> fields;
        ReachableFields(window, *window.GetRootControl(), fields);
        const Platform::Ui::WindowHandle handle = window.GetOSWindow()->GetHandle();
        for (const RCPtr<LTextBox>& field : fields) {
            SCOPED_TRACE(DesignerTesting::ToUtf8(field->GetParent()->GetName()) + "/" +
                         DesignerTesting::ToUtf8(field->GetName()));
            const PointD at = field->GetRootPosition();
            const int32_t x = static_cast<int32_t>(at.x + field->GetWidth() / 2);
            const int32_t y = static_cast<int32_t>(at.y + field->GetHeight() / 2);
            environment.system.PostMessage(handle, Platform::Ui::WM_LBUTTONDOWN, Platform::Ui::MK_LBUTTON,
                                           Platform::Ui::MakeLParam(x, y));
            environment.system.PostMessage(handle, Platform::Ui::WM_LBUTTONUP, 0, Platform::Ui::MakeLParam(x, y));
            Pump();
            EXPECT_TRUE(field->HasFocus()) << "the click gives the field the focus";
            if (!field->HasFocus() || field->IsReadOnly())
                continue;
            // A key that deletes and one that types: a full field (a hexadecimal colour) takes
            // the digit too.
            const WideString original = field->GetText();
            environment.system.PostMessage(handle, Platform::Ui::WM_KEYDOWN, kBackspace, 0);
            environment.system.PostMessage(handle, Platform::Ui::WM_KEYUP, kBackspace, 0);
            environment.system.PostMessage(handle, Platform::Ui::WM_CHAR, u'7', 0);
            Pump();
            EXPECT_EQ(field->GetTextLength(), std::max<int32_t>(static_cast<int32_t>(original.GetLength()), 1))
                << "was \"" << DesignerTesting::ToUtf8(original) << "\", now \"" << DesignerTesting::ToUtf8(field->GetText())
                << "\"";
            EXPECT_NE(DesignerTesting::ToUtf8(field->GetText()).find('7'), std::string::npos) << "the digit reached it";
            // The field's text as it was, so that a value out of range does not hold the focus.
            field->SetText(original);
        }
        return fields.size();
    }

    DesignerEnvironment environment;
};

TEST_F(DesignerTypingTest, ClicksAndKeysReachEveryFieldOfEveryDesignerWindow)
{
    {
        SCOPED_TRACE("application editor");
        const RCPtr<LAppEditDlg> editor = LAppEditDlg::Open();
        ASSERT_TRUE(editor);
        Pump();
        EXPECT_GE(ClickAndTypeIntoEveryField(*editor->GetRootWindow()), 2u);
        ASSERT_TRUE(editor->CloseForExit());
        Pump();
    }
    {
        const RCPtr<LControl> main = environment.app->GetRootWindows()[0]->GetRootControl();
        const RCPtr<LControlEditDlg> editor = LControlEditDlg::OpenEditorForControl(main);
        ASSERT_TRUE(editor);
        auto& tabs = DesignerTesting::FindDescendant<LTabControl>(*editor, u"tabControl");
        for (const char16_t* page : {u"class", u"layout", u"looklist"}) {
            SCOPED_TRACE("control editor, page " + DesignerTesting::ToUtf8(page));
            ASSERT_GE(tabs.SelectTab(page), 0);
            Pump();
            EXPECT_GE(ClickAndTypeIntoEveryField(*editor->GetRootWindow()), 1u);
        }
        ASSERT_TRUE(LControlEditDlg::CloseAllEditors());
        Pump();
    }
    const RCPtrArray<LControlDescriptor>& layouts = environment.designerSkin->GetControls();
    size_t dialogs = 0;
    for (uint32_t i = 0; i < layouts.GetCount(); ++i) {
        const WideString& name = layouts[i]->GetName();
        if (!name.StartsWith(WideString(u"dialog")) || name.IsEqual(u"dialogControlEditor") ||
            name.IsEqual(u"dialogAppSkinEditor"))
            continue;
        SCOPED_TRACE(DesignerTesting::ToUtf8(name));
        const RCPtr<LDialog> dialog = environment.CreateDesignerDialog(name);
        ASSERT_TRUE(dialog);
        dialogs += ClickAndTypeIntoEveryField(*dialog->GetRootWindow()) != 0;
        dialog->Close(2);
        Pump();
    }
    EXPECT_GE(dialogs, 8u) << "the dialogs with fields";
}

} // namespace
} // namespace HY::DesignerTypingTesting

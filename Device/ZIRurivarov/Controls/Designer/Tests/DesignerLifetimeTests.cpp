// Every designer window and dialog opened and closed many times leaves no object behind: the
// count of live reference-counted objects after the rounds is the count before them (a first
// round warms what the framework keeps once: interned ids, fonts, pooled looks). A leak or a
// reference cycle among a window's parts shows as a count that grows with the rounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/AppSkin.h"
#include "Device/ZIRurivarov/ControlBase/ApplicationDescriptor.h"
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/Controls/Designer/AppEditDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlEditDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/Controls/TabControl.h"

namespace HY::DesignerLifetimeTesting {
namespace {

using DesignerTesting::DesignerEnvironment;
using DesignerTesting::ScriptedModalDriver;

// A leak shows in every round, so a few rounds find it; ZQ5100_LIFETIME_ROUNDS=50 runs the long
// check (about a second a round in the sanitizer build).
int Rounds()
{
    const char* rounds = std::getenv("ZQ5100_LIFETIME_ROUNDS");
    return rounds != nullptr && std::atoi(rounds) > 0 ? std::atoi(rounds) : 3;
}

class DesignerLifetimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DesignerPages::InstallDesignerClasses();
        ASSERT_TRUE(environment.designerSkin);
        // Nothing is saved: a question whether to save is answered No.
        environment.system.SetMessageBoxAnswer(7);
    }

    // What the window system has queued (a closed window's end), then the idle passes, then
    // the windows that ended let go.
    void Pump()
    {
        Platform::Ui::Message message;
        while (environment.system.PeekMessage(message, true))
            environment.system.DispatchMessage(message);
        environment.app->GetWindows().Collect();
        environment.RunIdle();
    }

    // The top-level layouts of the designer skin that are small dialogs: every "dialog..." but
    // the two editors, which open through their own operations.
    std::vector<WideString> DialogNames() const
    {
        std::vector<WideString> names;
        const RCPtrArray<LControlDescriptor>& layouts = environment.designerSkin->GetControls();
        for (uint32_t i = 0; i < layouts.GetCount(); ++i) {
            const WideString& name = layouts[i]->GetName();
            if (name.StartsWith(WideString(u"dialog")) && !name.IsEqual(u"dialogControlEditor") &&
                !name.IsEqual(u"dialogAppSkinEditor"))
                names.push_back(name);
        }
        return names;
    }

    // A window of the designer opened and closed again, named for the report.
    struct Opening {
        std::string name;
        std::function<void()> openAndClose;
    };

    // The application editor; the control editor of the running main control, shown on each
    // of its pages, and of a descriptor alone; each dialog run modally and cancelled.
    std::vector<Opening> Openings()
    {
        std::vector<Opening> openings;
        openings.push_back({"application editor", [this] {
                                {
                                    const RCPtr<LAppEditDlg> editor = LAppEditDlg::Open();
                                    ASSERT_TRUE(editor);
                                    Pump();
                                    ASSERT_TRUE(editor->CloseForExit());
                                }
                                Pump();
                            }});
        openings.push_back({"control editor", [this] {
                                const RCPtr<LControl> main = environment.app->GetRootWindows()[0]->GetRootControl();
                                {
                                    const RCPtr<LControlEditDlg> editor = LControlEditDlg::OpenEditorForControl(main);
                                    ASSERT_TRUE(editor);
                                    auto& tabs = DesignerTesting::FindDescendant<LTabControl>(*editor, u"tabControl");
                                    for (const char16_t* page : {u"class", u"layout", u"looklist"}) {
                                        EXPECT_GE(tabs.SelectTab(page), 0);
                                        Pump();
                                    }
                                }
                                ASSERT_TRUE(LControlEditDlg::CloseAllEditors());
                                Pump();
                            }});
        openings.push_back({"control editor of a descriptor", [this] {
                                const RCPtr<LControl> main = environment.app->GetRootWindows()[0]->GetRootControl();
                                StringArray path;
                                path.Add(u"Main");
                                ASSERT_TRUE(LControlEditDlg::OpenEditor(main->GetDescriptor()->Clone(WideString()), path));
                                Pump();
                                ASSERT_TRUE(LControlEditDlg::CloseAllEditors());
                                Pump();
                            }});
        for (const WideString& name : DialogNames())
            openings.push_back({DesignerTesting::ToUtf8(name), [this, name] {
                                    {
                                        const RCPtr<LDialog> dialog = environment.CreateDesignerDialog(name);
                                        ASSERT_TRUE(dialog);
                                        ScriptedModalDriver driver(environment);
                                        driver.Queue([](LDialog& shown) {
                                            if (!ScriptedModalDriver::PressButton(shown, u"buttonCancel"))
                                                shown.Close(2);
                                        });
                                        dialog->DoModal();
                                        EXPECT_EQ(driver.GetPendingSteps(), 0u);
                                    }
                                    Pump();
                                }});
        return openings;
    }

    DesignerEnvironment environment;
};

TEST_F(DesignerLifetimeTest, OpeningAndClosingEveryWindowAndDialogLeavesNoObjectBehind)
{
    const std::vector<Opening> openings = Openings();
    ASSERT_GE(openings.size(), 7u);
    const uint32_t windows = environment.app->GetRootWindows().GetCount();
    const int rounds = Rounds();
    for (const Opening& opening : openings) {
        SCOPED_TRACE(opening.name);
        // The first time warms what the framework keeps once.
        opening.openAndClose();
        ASSERT_FALSE(HasFatalFailure());
        const int64_t before = LRefCountedObject::GetLiveObjectCount();
        for (int round = 0; round < rounds && !HasFatalFailure(); ++round)
            opening.openAndClose();
        EXPECT_EQ(environment.app->GetRootWindows().GetCount(), windows) << "every window closed";
        EXPECT_EQ(LRefCountedObject::GetLiveObjectCount() - before, 0) << "objects left after " << rounds << " rounds";
    }
}

} // namespace
} // namespace HY::DesignerLifetimeTesting

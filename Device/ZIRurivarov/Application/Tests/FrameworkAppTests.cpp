// The framework application: the exit request, the active window, editors, the guarded message
// loop, the idle drain, the resizable frame rule, Tab between windows and the measurement renderer.
#include "Device/ZIRurivarov/Application/FrameworkApp.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "Device/ZIRurivarov/Application/OSWindow.h"
#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/StringTable/FrameworkStringTable.h"
#include "Device/ZIRurivarov/System/KeyParam.h"

namespace HY {
namespace {

using Testing::FakeWindowServices;
using Testing::RecordingControl;
using Testing::RecordingRenderer;

// Records which root windows close; an optional editor answer per root control and a message
// loop that may throw.
class TestApp : public LFrameworkApp {
public:
    using LFrameworkApp::LFrameworkApp;
    void RunMessageLoop() override
    {
        ++loops;
        if (throwInLoop)
            throw std::runtime_error("loop");
    }
    int32_t RequestEditorClose(const RCPtr<LControl>& control) override
    {
        asked.push_back(control.Get());
        for (auto& [editor, answer] : editors) {
            if (editor == control.Get())
                return answer;
        }
        return -1;
    }

    bool throwInLoop = false;
    int32_t loops = 0;
    std::vector<std::pair<LControl*, int32_t>> editors;
    std::vector<LControl*> asked;
};

class FrameworkAppTest : public ::testing::Test {
protected:
    FrameworkAppTest()
    {
        app = RCPtr<TestApp>(new TestApp(system, FillFrameworkStringTable(), nullptr, u""));
    }
    ~FrameworkAppTest() override
    {
        while (app->GetRootWindows().GetCount() != 0) {
            RCPtr<LRootWindow> r = app->GetRootWindows()[0];
            app->RemoveRootWindow(r.Get());
            r->SetRootControl(nullptr);
        }
        app = nullptr;
    }

    // Root window i with window services windows[i] and a root control of its own.
    RCPtr<LRootWindow> AddWindow(uint32_t i)
    {
        RCPtr<LRootWindow> r = LRootWindow::Create(RCPtr<LRenderer>(new RecordingRenderer), &windows[i]);
        windows[i].active = false;
        r->SetRootControl(RCPtr<LControl>(RecordingControl::Make(log, "root" + std::to_string(i), {0, 0, 100, 100}).Get()));
        app->AddRootWindow(r);
        return r;
    }

    void SendExit()
    {
        ConstNotificationRCPtr n;
        LNotification::Create(n, u"NID_APP_EXIT_REQ");
        app->HandleNotification(nullptr, n);
    }

    Platform::Ui::HeadlessWindowSystem system;
    RCPtr<TestApp> app;
    FakeWindowServices windows[3];
    std::vector<std::string> log;
};

TEST_F(FrameworkAppTest, ExitClosesTheOtherWindowsLastFirstButNotTheMain)
{
    std::vector<int32_t> closed;
    for (uint32_t i = 0; i < 3; ++i) {
        AddWindow(i);
        windows[i].onEndModal = [&closed, i] { closed.push_back(static_cast<int32_t>(i)); };
    }
    SendExit();
    EXPECT_TRUE(app->IsExiting());
    app->ProcessIdle(true);
    EXPECT_EQ(closed, (std::vector<int32_t>{2, 1}));
}

TEST_F(FrameworkAppTest, RootWindowListAndTheActiveWindow)
{
    RCPtr<LRootWindow> r0 = AddWindow(0), r1 = AddWindow(1), r2 = AddWindow(2);
    app->AddRootWindow(r1);
    EXPECT_EQ(app->GetRootWindows().GetCount(), 3u) << "adding twice keeps one";
    EXPECT_FALSE(app->GetActiveRootWindow());
    windows[0].active = windows[1].active = true;
    EXPECT_EQ(app->GetActiveRootWindow().Get(), r1.Get()) << "the later of two active windows";
    RCPtr<LRootWindow> stranger = LRootWindow::Create(nullptr, nullptr);
    app->RemoveRootWindow(stranger.Get());
    EXPECT_EQ(app->GetRootWindows().GetCount(), 3u);
}

TEST_F(FrameworkAppTest, CanCloseEditorsNeverAsksTheMainWindow)
{
    RCPtr<LRootWindow> r0 = AddWindow(0), r1 = AddWindow(1), r2 = AddWindow(2);
    app->editors = {{r0->GetRootControl().Get(), 0}};
    EXPECT_TRUE(app->CanCloseEditors());
    EXPECT_EQ(app->asked, (std::vector<LControl*>{r2->GetRootControl().Get(), r1->GetRootControl().Get()}));
    app->editors.push_back({r1->GetRootControl().Get(), 0});
    EXPECT_FALSE(app->CanCloseEditors());
}

TEST_F(FrameworkAppTest, RunGuardShowsOneMessageBoxAndPostsTheExit)
{
    AddWindow(0);
    RCPtr<LNotificationClient> listener(new LNotificationClient);
    int32_t exits = 0;
    struct Counter : LNotificationClient {
        int32_t* count;
        NHRESULT HandleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) override
        {
            ++*count;
            return NH_HANDLED;
        }
    };
    RCPtr<Counter> counter(new Counter);
    counter->count = &exits;
    counter->RegisterForNotification(NotificationDistributorRCPtr(LFrameworkApp::GetApplicationCenter().Get()),
                                     u"NID_APP_EXIT_REQ");
    app->throwInLoop = true;
    EXPECT_EQ(app->Run(), 0);
    ASSERT_EQ(system.GetMessageBoxes().size(), 1u);
    EXPECT_EQ(system.GetMessageBoxes()[0].caption, u"Error");
    EXPECT_EQ(system.GetMessageBoxes()[0].flags, 0x10u);
    EXPECT_EQ(exits, 1) << "the final idle drain delivers the posted exit";
    counter->UnregisterAllNotifications();

    app->throwInLoop = false;
    app->Run();
    EXPECT_EQ(system.GetMessageBoxes().size(), 1u);
}

TEST_F(FrameworkAppTest, ProcessIdleHoldsEachWindowWhileItDrains)
{
    RCPtr<LRootWindow> r0 = AddWindow(0), r1 = AddWindow(1);
    // Ending the modal run of window 1 destroys it: it leaves the list and loses its last owner.
    LRootWindow* raw = r1.Get();
    windows[1].onEndModal = [this, raw] { app->RemoveRootWindow(raw); };
    r1->EndModal(0);
    r1 = nullptr;
    app->ProcessIdle(true);
    EXPECT_EQ(app->GetRootWindows().GetCount(), 1u);
}

TEST_F(FrameworkAppTest, MainWindowResizableTable)
{
    auto fixed = [](double v) { return LSizeLimit{false, 0, v}; };
    auto rel = [](double v) { return LSizeLimit{true, v, 0}; };
    struct Case {
        const char* what;
        LLayoutLimits limits;
        bool resizable;
    } cases[] = {
        {"no limits", {}, true},
        {"min equals max, non-zero", {fixed(324), fixed(200), fixed(324), fixed(200)}, false},
        {"min below max", {fixed(324), fixed(200), fixed(800), fixed(600)}, true},
        {"zero min equals zero max", {fixed(0), fixed(0), fixed(0), fixed(0)}, true},
        {"all relative", {rel(0), rel(0), rel(1), rel(1)}, false},
        {"three relative", {rel(0), rel(0), rel(1), fixed(600)}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsMainWindowResizable(c.limits), c.resizable) << c.what;
}

TEST_F(FrameworkAppTest, MouseButtonsWithoutAnActiveWindowComeFromTheKeyState)
{
    system.SetKeyDown(1, true);
    system.SetKeyDown(2, true);
    EXPECT_EQ(app->GetMouseButtons(), 1 | 4);
    system.SetKeyDown(4, true);
    EXPECT_EQ(app->GetMouseButtons(), 7);
}

TEST_F(FrameworkAppTest, MeasurementRendererExistsBeforeTheFirstWindow)
{
    EXPECT_FALSE(app->GetMeasurementRenderer());
    RCPtr<LMeasurementRenderer> process(new RecordingRenderer);
    LFrameworkApp::SetMeasurementRenderer(process);
    EXPECT_EQ(app->GetMeasurementRenderer().Get(), process.Get());
    RCPtr<LRootWindow> r0 = AddWindow(0);
    EXPECT_EQ(app->GetMeasurementRenderer().Get(), static_cast<LMeasurementRenderer*>(r0->GetRenderer().Get()));
    LFrameworkApp::SetMeasurementRenderer(nullptr);
}

TEST_F(FrameworkAppTest, TabAtTheTopActivatesTheNextWindowWrapping)
{
    AddWindow(0), AddWindow(1), AddWindow(2);
    windows[2].active = true;
    RCPtr<LRootWindow> r2 = app->GetRootWindows()[2];
    for (FakeWindowServices& w : windows)
        w.setFocusCalls = 0; // installing a root control asked for the focus
    r2->ActivateNextWindow(LKeyParam::MakeKeyParam(KeyCode::FromWords(9, 0, 0), true));
    EXPECT_EQ(windows[0].setFocusCalls, 1);
    r2->ActivateNextWindow(LKeyParam::MakeKeyParam(KeyCode::FromWords(9 | KeyCode::kShiftBit, 0, 0), true));
    EXPECT_EQ(windows[1].setFocusCalls, 1);
    windows[2].modal = true;
    r2->ActivateNextWindow(LKeyParam::MakeKeyParam(KeyCode::FromWords(9, 0, 0), true));
    EXPECT_EQ(windows[0].setFocusCalls, 1) << "a modal window keeps the focus";
}

TEST_F(FrameworkAppTest, MainWindowRectNeedsARootWindowAndFollowsItsScale)
{
    RectL out{1, 2, 3, 4};
    EXPECT_EQ(app->ComputeMainWindowRect({400, 300}, out), E_FAIL);
    EXPECT_EQ(out, (RectL{1, 2, 3, 4}));
    AddWindow(0);
    windows[0].dpiX = windows[0].dpiY = 144;
    ASSERT_EQ(app->ComputeMainWindowRect({400, 300}, out), S_OK);
    const RectL screen = app->GetVirtualScreenRect();
    EXPECT_EQ(out, (RectL{screen.x + (screen.width - 600) / 2, screen.y + (screen.height - 450) / 2, 600, 450}));
}

TEST_F(FrameworkAppTest, MainWindowHostsARootWindowThatRoutesAndPaints)
{
    using namespace Platform::Ui;
    std::vector<RCPtr<RecordingRenderer>> renderers;
    app->SetRendererMaker([&](int32_t, const RectL&, WindowHandle) {
        renderers.push_back(RCPtr<RecordingRenderer>(new RecordingRenderer));
        return RCPtr<LRenderer>(renderers.back().Get());
    });
    ASSERT_EQ(app->CreateMainWindow(kRendererGdiplus, {92, 69, 656, 519}), S_OK);
    ASSERT_EQ(app->GetRootWindows().GetCount(), 1u);
    RCPtr<LRootWindow> main = app->GetRootWindows()[0];
    WindowHandle handle = main->GetOSWindow()->GetHandle();
    EXPECT_EQ(app->GetMeasurementRenderer().Get(), static_cast<LMeasurementRenderer*>(renderers[0].Get()));

    RCPtr<RecordingControl> top = RecordingControl::Make(log, "top", {0, 0, 0, 0});
    RCPtr<RecordingControl> a = RecordingControl::Make(log, "a", {10, 10, 30, 30});
    RCPtr<LControl>(a.Get())->SetParent(top);
    main->SetRootControl(RCPtr<LControl>(top.Get()));
    EXPECT_EQ(top->GetBounds().width, 640.0) << "the root control fills the client area";
    system.ShowWindow(handle, SW_SHOW_COMMAND);
    system.SetActiveWindow(handle);
    system.SetForegroundWindow(handle);
    log.clear();

    system.SendMessage(handle, WM_MOUSEMOVE, 0, MakeLParam(15, 15));
    EXPECT_EQ(log, (std::vector<std::string>{"a enter", "a move 5,5"}));
    log.clear();
    system.SendMessage(handle, WM_PAINT, 0, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"top draw", "a draw"}));

    // The window goes when the application does; nothing is left in the list.
    main = nullptr;
}

} // namespace
} // namespace HY

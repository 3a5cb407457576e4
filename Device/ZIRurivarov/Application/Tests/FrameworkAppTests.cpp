// The framework application: the exit request, the active window, editors, the guarded message
// loop, the idle drain, the resizable frame rule, Tab between windows and the measurement renderer.
#include "Device/ZIRurivarov/Application/FrameworkApp.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "Device/ZIRurivarov/Application/AppEditDlgBase.h"
#include "Device/ZIRurivarov/Application/OSWindow.h"
#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/StringTable/FrameworkStringTable.h"
#include "Device/ZIRurivarov/System/KeyParam.h"
#include "Platform/Files/UserFolders.h"
#include "Platform/Registry/Win32Registry.h"
#include "Platform/Ui/Screen/Screen.h"

namespace HY {
namespace {

using Testing::FakeWindowServices;
using Testing::RecordingControl;
using Testing::RecordingRenderer;

// Sets an environment variable for the test and puts the old value back.
class EnvironmentScope {
public:
    // The name pointer is kept as passed, not copied, so it must outlive the scope; string
    // literals do. Scopes in one function unwind in reverse order, which also restores a variable
    // that was set twice.
    EnvironmentScope(const char* name, const std::string& value) : name_(name)
    {
        // The old value is copied into a string before setenv runs, because the pointer getenv
        // returns may not survive a change to the environment.
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~EnvironmentScope()
    {
        // An empty optional means the variable did not exist, which differs from existing with an
        // empty value: the first is unset again, the second is set back to empty.
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Records how often the message loop ran; the loop may throw.
class TestApp : public LFrameworkApp {
public:
    using LFrameworkApp::LFrameworkApp;
    // Replaces the real loop, so Run returns without waiting for messages. With throwInLoop set it
    // stands for a program whose loop fails with a standard exception.
    void RunMessageLoop() override
    {
        ++loops;
        if (throwInLoop)
            throw std::runtime_error("loop");
    }

    // Read on each pass through the loop, so a test can let one Run fail and the next one succeed
    // on the same application.
    bool throwInLoop = false;
    int32_t loops = 0;
};

// An application editor that records being asked and may refuse over unsaved changes.
class TestEditor : public LAppEditDlgBase {
public:
    // The log is held by reference and belongs to the fixture, so an editor must be released
    // before the fixture's members go.
    explicit TestEditor(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
    bool unsaved = false;

protected:
    // The question is logged before the answer is given, so a refusal leaves a trace too. An
    // editor named "editor" asked to close with result 0 logs "editor asked 0".
    bool CanClose(int32_t result) override
    {
        log_.push_back(name_ + " asked " + std::to_string(result));
        return !unsaved;
    }

private:
    std::vector<std::string>& log_;
    std::string name_;
};

// Each test gets a fresh application on a headless window system, with up to three root windows
// backed by fake services. The controls and editors the fixture makes write to one shared log, so
// the order of events across windows can be compared as one list of strings.
class FrameworkAppTest : public ::testing::Test {
protected:
    FrameworkAppTest()
    {
        app = RCPtr<TestApp>(new TestApp(system, FillFrameworkStringTable(), nullptr, u""));
    }
    // The application and its windows must be gone before the members are destroyed: log and
    // windows are declared after app, so they would otherwise be destroyed first while controls
    // still refer to them.
    ~FrameworkAppTest() override
    {
        // The window maker and the status bar are static and outlast the application. A maker left
        // behind would hold references to locals of a finished test.
        LAppEditDlgBase::SetWindowMaker(nullptr);
        LFrameworkApp::SetStatusBar(nullptr);
        // Some tests release the application themselves, hence the null check. The first entry is
        // taken each time because every removal shifts the list.
        while (app && app->GetRootWindows().GetCount() != 0) {
            RCPtr<LRootWindow> r = app->GetRootWindows()[0];
            app->RemoveRootWindow(r.Get());
            // The local reference keeps the window alive past its removal, and dropping the root
            // control here lets the controls go even if something else still holds the window.
            r->SetRootControl(nullptr);
        }
        app = nullptr;
    }

    // Root window i with window services windows[i] and a root control of its own (a recording
    // control unless one is given).
    RCPtr<LRootWindow> AddWindow(uint32_t i, RCPtr<LControl> root = nullptr)
    {
        // The window works through a pointer to windows[i], so i must be below 3 and each index
        // should serve one window per test.
        RCPtr<LRootWindow> r = LRootWindow::Create(RCPtr<LRenderer>(new RecordingRenderer), &windows[i]);
        // No window starts out active. A test that needs an active one sets the flag after this
        // call, since setting it earlier would be undone here.
        windows[i].active = false;
        if (!root)
            root = RCPtr<LControl>(RecordingControl::Make(log, "root" + std::to_string(i), {0, 0, 100, 100}).Get());
        // The root control goes in before the window joins the application's list. Installing it
        // reads the window's DPI and asks for the focus, so a DPI must be set before AddWindow,
        // and focus counters must be reset after it.
        r->SetRootControl(root);
        app->AddRootWindow(r);
        return r;
    }
    // The editor comes back as a plain control so that it can be passed to AddWindow as a root. A
    // test that later changes its unsaved flag has to cast it back to TestEditor.
    RCPtr<LControl> Editor(const std::string& name, bool unsaved = false)
    {
        RCPtr<TestEditor> editor(new TestEditor(log, name));
        editor->unsaved = unsaved;
        return RCPtr<LControl>(editor.Get());
    }

    // Hands the request straight to the application's handler with no distributor, so nothing has
    // to be registered or drained for it to arrive.
    void SendExit()
    {
        ConstNotificationRCPtr n;
        LNotification::Create(n, u"NID_APP_EXIT_REQ");
        app->HandleNotification(nullptr, n);
    }

    // Declared before app because the application is built on it: members are destroyed in reverse
    // order, so the window system outlives the application.
    Platform::Ui::HeadlessWindowSystem system;
    RCPtr<TestApp> app;
    FakeWindowServices windows[3];
    std::vector<std::string> log;
};

// Window 0 was added first and counts as the main window. With three windows the expected closing
// order is 2, then 1, and 0 must not appear at all.
TEST_F(FrameworkAppTest, ExitClosesTheOtherWindowsLastFirstButNotTheMain)
{
    std::vector<int32_t> closed;
    for (uint32_t i = 0; i < 3; ++i) {
        AddWindow(i);
        // The index is captured by value because the loop variable is gone by the time the
        // callback runs; the result list is shared by reference.
        windows[i].onEndModal = [&closed, i] { closed.push_back(static_cast<int32_t>(i)); };
    }
    SendExit();
    EXPECT_TRUE(app->IsExiting());
    // The order is checked after the drain, so it does not matter whether a modal end is carried
    // out in the handler or during idle time.
    app->ProcessIdle(true);
    EXPECT_EQ(closed, (std::vector<int32_t>{2, 1}));
}

TEST_F(FrameworkAppTest, RootWindowListAndTheActiveWindow)
{
    RCPtr<LRootWindow> r0 = AddWindow(0), r1 = AddWindow(1), r2 = AddWindow(2);
    // Adding r1 again must neither lengthen the list nor move the window.
    app->AddRootWindow(r1);
    EXPECT_EQ(app->GetRootWindows().GetCount(), 3u) << "adding twice keeps one";
    EXPECT_FALSE(app->GetActiveRootWindow());
    windows[0].active = windows[1].active = true;
    EXPECT_EQ(app->GetActiveRootWindow().Get(), r1.Get()) << "the later of two active windows";
    // A window that was never added: removing it must leave the three listed ones alone.
    RCPtr<LRootWindow> stranger = LRootWindow::Create(nullptr, nullptr);
    app->RemoveRootWindow(stranger.Get());
    EXPECT_EQ(app->GetRootWindows().GetCount(), 3u);
}

// Covers three answers in turn: nothing to ask, a refusal, and a consent that closes the editor.
// The log shows who was asked, and endModal shows which window was really ended.
TEST_F(FrameworkAppTest, CanCloseEditorsNeverAsksTheMainWindow)
{
    // An editor hosted by the main window is not asked, even one with unsaved changes.
    AddWindow(0, Editor("main editor", true));
    AddWindow(1);
    // Setting up the controls may have logged something, and the test is about questions asked
    // from here on.
    log.clear();
    EXPECT_TRUE(app->CanCloseEditors());
    // The message is evaluated only when the check fails, so front() is not reached on an empty
    // log.
    EXPECT_TRUE(log.empty()) << log.front();

    // The last editor opened decides: a refusal keeps it open and the program running.
    AddWindow(2, Editor("editor", true));
    EXPECT_FALSE(app->CanCloseEditors());
    // A single entry proves both points: the new editor was asked, and the main window's editor,
    // which also has unsaved changes, was not.
    EXPECT_EQ(log, (std::vector<std::string>{"editor asked 0"}));
    EXPECT_TRUE(windows[2].endModal.empty());

    // Without unsaved changes it closes with 0, its modal end carried out at once.
    static_cast<TestEditor*>(app->GetRootWindows()[2]->GetRootControl().Get())->unsaved = false;
    EXPECT_TRUE(app->CanCloseEditors());
    EXPECT_EQ(windows[2].endModal, (std::vector<int32_t>{0}));
}

// The first request without a maker is ignored, the next one opens the editor, and the last one
// finds it open. The status bar is watched throughout, because the loading text exists only while
// the maker runs.
TEST_F(FrameworkAppTest, EditorRequestOpensOneEditorAndThenBringsItForward)
{
    auto request = [this] {
        ConstNotificationRCPtr n;
        LNotification::Create(n, u"NID_OPEN_APP_EDITOR_REQ");
        app->HandleNotification(nullptr, n);
    };
    AddWindow(0);
    request(); // no window maker yet: nothing happens
    EXPECT_EQ(app->GetRootWindows().GetCount(), 1u);

    RCPtr<LStatusBar> statusBar(new LStatusBar);
    statusBar->SetDefaultText(u"Ready");
    LFrameworkApp::SetStatusBar(statusBar);
    int32_t made = 0;
    std::vector<WideString> shownWhileMaking;
    // The maker returns the window through its reference parameter. AddWindow also puts it in the
    // application's list, so the window can be found when the request comes again.
    LAppEditDlgBase::SetWindowMaker([&](RCPtr<LRootWindow>& window) {
        ++made;
        // The text is sampled here because it is back to the default by the time the request
        // returns.
        shownWhileMaking.push_back(statusBar->GetText());
        window = AddWindow(1, Editor("editor"));
        return S_OK;
    });
    request();
    request();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(shownWhileMaking, (std::vector<WideString>{u"Loading App Edit Dialog..."}));
    EXPECT_EQ(statusBar->GetText(), WideString(u"Ready")) << "the label is back";
    // Two requests with a maker in place give one made window and one call to bring it to the top.
    EXPECT_EQ(windows[1].bringToTopCalls, 1);
    EXPECT_EQ(app->GetRootWindows().GetCount(), 2u);
}

// Status texts need a root window and the application's status bar; immediate texts repaint
// before the call returns, posted ones arrive when the application idles, each at its own bar.
TEST_F(FrameworkAppTest, StatusTextImmediateAndPosted)
{
    RCPtr<LStatusBar> statusBar(new LStatusBar(nullptr, u"status"));
    statusBar->SetDefaultText(u"Ready");
    // Both preconditions fail with the same E_FAIL, so they are tried one at a time: first without
    // a window, then with a window but no bar.
    EXPECT_EQ(app->SetStatusText(u"x", true), E_FAIL) << "no root window";
    RCPtr<LRootWindow> r0 = AddWindow(0);
    EXPECT_EQ(app->SetStatusText(u"x", true), E_FAIL) << "no status bar";
    EXPECT_EQ(app->RestoreStatusText(true), E_FAIL);

    RCPtr<LControl> root = r0->GetRootControl();
    RCPtr<LStatusBar> other(new LStatusBar(nullptr, u"other"));
    // Each bar takes its posted texts through a queue of its own, bound when it is initialised.
    for (const RCPtr<LStatusBar>& bar : {statusBar, other}) {
        // The parent comes first, so the bar is already part of the window's control tree when
        // Initialize binds its queue.
        RCPtr<LControl>(bar.Get())->SetParent(root);
        bar->Initialize();
        bar->SetCreated(true);
    }
    statusBar->SetDefaultText(u"Ready");
    LFrameworkApp::SetStatusBar(statusBar);

    // Setup may already have caused repaints, so the count is compared with this starting value
    // instead of with a fixed number.
    const int32_t updates = windows[0].updateNowCalls;
    EXPECT_EQ(app->SetStatusText(u"Saving", true), S_OK);
    EXPECT_EQ(statusBar->GetText(), WideString(u"Saving"));
    EXPECT_EQ(windows[0].updateNowCalls, updates + 1) << "repainted at once";

    EXPECT_EQ(app->SetStatusText(u"Saved", false), S_OK);
    // The second bar's text checks that one idle pass drains both queues and that neither text
    // ends up in the other bar.
    EXPECT_EQ(other->PostText(u"Other"), S_OK);
    EXPECT_EQ(statusBar->GetText(), WideString(u"Saving")) << "posted texts wait for idle time";
    app->ProcessIdle(true);
    EXPECT_EQ(statusBar->GetText(), WideString(u"Saved"));
    EXPECT_EQ(other->GetText(), WideString(u"Other"));

    // Restoring with false is posted like a text, so the default appears after the next idle pass.
    // The other bar keeps its own text.
    EXPECT_EQ(app->RestoreStatusText(false), S_OK);
    app->ProcessIdle(true);
    EXPECT_EQ(statusBar->GetText(), WideString(u"Ready"));
    EXPECT_EQ(other->GetText(), WideString(u"Other"));
    RCPtr<LControl>(statusBar.Get())->Dispose();
    RCPtr<LControl>(other.Get())->Dispose();
}

// An exception that leaves the message loop must not leave Run: it becomes one error box and a
// posted exit request. A second Run whose loop ends normally must add no box.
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
    // The pointer has to be set before registering, since a notification would increment through
    // it.
    counter->count = &exits;
    counter->RegisterForNotification(NotificationDistributorRCPtr(LFrameworkApp::GetApplicationCenter().Get()),
                                     u"NID_APP_EXIT_REQ");
    app->throwInLoop = true;
    EXPECT_EQ(app->Run(), 0);
    // An assertion rather than an expectation, because the following lines index the first box.
    ASSERT_EQ(system.GetMessageBoxes().size(), 1u);
    EXPECT_EQ(system.GetMessageBoxes()[0].caption, u"Error");
    EXPECT_EQ(system.GetMessageBoxes()[0].flags, 0x10u);
    EXPECT_EQ(exits, 1) << "the final idle drain delivers the posted exit";
    // The counter stops listening before the second Run, so it plays no part in that run.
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
    // The test gives up its own reference, so ProcessIdle cannot rely on it to keep the window
    // alive while it works on it.
    r1 = nullptr;
    app->ProcessIdle(true);
    EXPECT_EQ(app->GetRootWindows().GetCount(), 1u);
}

// The frame is fixed in two cases: all four limits are relative, or minimum equals maximum, not
// zero, on both axes. So 324 x 200 for both limits is fixed, while 324 x 200 against 324 x 600 can
// still grow in height. Three relative limits out of four are not enough.
TEST_F(FrameworkAppTest, MainWindowResizableTable)
{
    using Limit = LLayoutDescriptor::SizeLimitRule;
    auto fixed = [](double v) { return Limit{false, {}, 0.0f, v}; };
    auto rel = [](float v) { return Limit{true, u"Children", v, 0.0}; };
    struct Case {
        const char* what;
        std::array<Limit, 4> limits; // min x, min y, max x, max y
        bool resizable;
    } cases[] = {
        {"no limits", {}, true},
        {"min equals max, non-zero", {fixed(324), fixed(200), fixed(324), fixed(200)}, false},
        {"min equals max on x only", {fixed(324), fixed(200), fixed(324), fixed(600)}, true},
        {"min below max", {fixed(324), fixed(200), fixed(800), fixed(600)}, true},
        {"zero min equals zero max", {fixed(0), fixed(0), fixed(0), fixed(0)}, true},
        {"all relative", {rel(0), rel(0), rel(1), rel(1)}, false},
        {"three relative", {rel(0), rel(0), rel(1), fixed(600)}, true},
        {"relative min equals relative max", {rel(1), rel(1), rel(1), rel(1)}, false},
    };
    // Without a layout there is nothing to forbid resizing.
    EXPECT_TRUE(IsMainWindowResizable(nullptr));
    for (const Case& c : cases) {
        // A new descriptor for each row, so no limit carries over from the row before.
        RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
        layout->minSize = {c.limits[0], c.limits[1]};
        layout->maxSize = {c.limits[2], c.limits[3]};
        EXPECT_EQ(IsMainWindowResizable(layout), c.resizable) << c.what;
    }
}

// Key codes and mask bits are numbered differently: keys 1 and 2 down give the mask 1 | 4, and key
// 4 adds bit 2, which makes 7.
TEST_F(FrameworkAppTest, MouseButtonsWithoutAnActiveWindowComeFromTheKeyState)
{
    system.SetKeyDown(1, true);
    system.SetKeyDown(2, true);
    EXPECT_EQ(app->GetMouseButtons(), 1 | 4);
    system.SetKeyDown(4, true);
    EXPECT_EQ(app->GetMouseButtons(), 7);
}

// The renderer set for the process serves until a window exists; from then on the window's own
// renderer is used instead.
TEST_F(FrameworkAppTest, MeasurementRendererExistsBeforeTheFirstWindow)
{
    EXPECT_FALSE(app->GetMeasurementRenderer());
    RCPtr<LMeasurementRenderer> process(new RecordingRenderer);
    LFrameworkApp::SetMeasurementRenderer(process);
    EXPECT_EQ(app->GetMeasurementRenderer().Get(), process.Get());
    RCPtr<LRootWindow> r0 = AddWindow(0);
    EXPECT_EQ(app->GetMeasurementRenderer().Get(), static_cast<LMeasurementRenderer*>(r0->GetRenderer().Get()));
    // The renderer is static and the fixture's destructor does not clear it, so the test has to,
    // or it would carry over into the next one.
    LFrameworkApp::SetMeasurementRenderer(nullptr);
}

// The calls start from window 2, the last of three. Forward wraps to window 0, and with the shift
// bit the step goes back to window 1. The focus counters tell which window was chosen.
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
    // Once window 2 is modal the same key must do nothing, so window 0 stays at the one call from
    // the first step.
    windows[2].modal = true;
    r2->ActivateNextWindow(LKeyParam::MakeKeyParam(KeyCode::FromWords(9, 0, 0), true));
    EXPECT_EQ(windows[0].setFocusCalls, 1) << "a modal window keeps the focus";
}

// A top-level control's rules placed against the desktop, the client area of the active (else
// the main) window and the mouse, at that window's scale, in screen coordinates.
TEST_F(FrameworkAppTest, MainWindowRectTable)
{
    using Layout = LLayoutDescriptor;
    // Recognisable values, so that a failed call can be seen to leave the rectangle untouched.
    RectL out{1, 2, 3, 4};
    RCPtr<Layout> centred(new Layout());
    for (int axis = 0; axis < 2; ++axis) {
        centred->position[axis] = {0.5f, Layout::Parent, {}, 0.5f, 0.0, false};
        centred->size[axis] = {Layout::Self, {}, 0.0f, axis == 0 ? 400.0 : 300.0};
    }
    EXPECT_EQ(ComputeMainWindowRect(centred, out), E_FAIL) << "no root window";
    EXPECT_EQ(out, (RectL{1, 2, 3, 4}));

    // The full height of 1080 and the work area's 1040 differ on purpose. Centring uses the full
    // one: (1080 - 450) / 2 = 315, where the work area would give 295.
    system.SetMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 96, 96}});
    system.SetCursorPos({700, 400});
    // The scale factor reads the DPI once, when the root control is installed.
    windows[0].dpiX = windows[0].dpiY = 144;
    AddWindow(0), AddWindow(1);
    windows[0].origin = {100, 50};
    windows[1].origin = {300, 200};
    EXPECT_EQ(ComputeMainWindowRect(nullptr, out), E_INVALIDARG);
    EXPECT_EQ(out, (RectL{1, 2, 3, 4}));

    // Worked at 144 DPI, a factor of 1.5. The mouse at 700, 400 plus 15 pixels gives 715, 415. In
    // the client area, 20 units are 30 pixels, so x is 100 + 30 = 130. The width is 640 - 30 - 60
    // = 550: the position's offset is taken off the client size as well as the 40 units.
    RCPtr<Layout> atMouse(new Layout());
    RCPtr<Layout> atClient(new Layout());
    for (int axis = 0; axis < 2; ++axis) {
        atMouse->position[axis] = {0.0f, Layout::Sibling, {}, 0.0f, 10.0, false};
        atMouse->size[axis] = {Layout::Self, {}, 0.0f, 100.0};
        atClient->position[axis] = {0.0f, Layout::Client, {}, 0.0f, 20.0, false};
        atClient->size[axis] = {Layout::SizeClient, {}, 1.0f, -40.0};
    }
    windows[0].width = 640;
    windows[0].height = 480;
    windows[1].width = 200;
    windows[1].height = 100;
    struct Case {
        const char* what;
        RCPtr<Layout> layout;
        bool secondActive;
        RectL expected;
    } cases[] = {
        // The main window at 144 DPI: 400 x 300 units are 600 x 450 pixels, centred on the desktop.
        {"centred, main window", centred, false, {660, 315, 600, 450}},
        // The mouse is the sibling point: 10 units right of and below it.
        {"at the mouse", atMouse, false, {715, 415, 150, 150}},
        {"inside the client area", atClient, false, {130, 80, 550, 390}},
        // The active second window, at 96 DPI, is the reference.
        {"centred, active window", centred, true, {760, 390, 400, 300}},
        {"inside the active window", atClient, true, {320, 220, 140, 40}},
    };
    for (const Case& c : cases) {
        // With the flag off no window is active and the main window is the reference. The mouse is
        // kept relative to the window's origin: 400, 200 in window 1, whose origin is 300, 200, is
        // 700, 400 on the screen.
        windows[1].active = c.secondActive;
        // The active window's mouse is the mouse then: put it where the system cursor is.
        windows[1].mouse = {700 - 300, 400 - 200};
        ASSERT_EQ(ComputeMainWindowRect(c.layout, out), S_OK) << c.what;
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

// The size a user drags the frame to, bounded by the root control's limits at the window's scale.
TEST_F(FrameworkAppTest, ClientSizeFollowsTheRootControlLimits)
{
    using Limit = LLayoutDescriptor::SizeLimitRule;
    auto fixed = [](double v) { return Limit{false, {}, 0.0f, v}; };
    // A default rule sets no bound, so a row can limit one side and leave the other open.
    const Limit none{};
    struct Case {
        const char* what;
        std::array<Limit, 4> limits; // min x, min y, max x, max y
        uint32_t dpi;
        SizeL proposed;
        SizeL expected;
        bool changed;
    } cases[] = {
        {"no limits", {}, 96, {300, 200}, {300, 200}, false},
        {"raised to the minimum", {fixed(324), fixed(200), none, none}, 96, {200, 100}, {324, 200}, true},
        {"above the minimum", {fixed(324), fixed(200), none, none}, 96, {500, 400}, {500, 400}, false},
        {"cut to the maximum", {none, none, fixed(800), fixed(600)}, 96, {1000, 700}, {800, 600}, true},
        {"fixed size", {fixed(324), fixed(200), fixed(324), fixed(200)}, 96, {1000, 10}, {324, 200}, true},
        {"limits scale with the window", {fixed(200), fixed(100), none, none}, 144, {100, 100}, {300, 150}, true},
        {"never below one pixel", {}, 96, {0, -5}, {1, 1}, true},
    };
    RCPtr<LRootWindow> r0 = AddWindow(0);
    RCPtr<LControl> root = r0->GetRootControl();
    for (const Case& c : cases) {
        // The four limits are ordered minimum x, y, then maximum x, y, so the maximum of an axis
        // lies two entries after its minimum.
        for (int axis = 0; axis < 2; ++axis)
            root->SetSizeLimits(axis, c.limits[axis], c.limits[axis + 2]);
        windows[0].dpiX = windows[0].dpiY = c.dpi;
        // Changing the fake's DPI alone would not reach the scale taken when the root control was
        // installed; this call passes it on. At 144 DPI a minimum of 200 x 100 units becomes 300 x
        // 150 pixels.
        r0->OnDpiChanged(c.dpi, c.dpi);
        SizeL size = c.proposed;
        EXPECT_EQ(r0->ConstrainClientSize(size), c.changed) << c.what;
        EXPECT_EQ(size, c.expected) << c.what;
    }
    // The limits belong to the root control and go with it. What remains is the floor of one
    // pixel, which turns 0 x 50 into 1 x 50.
    r0->SetRootControl(nullptr);
    SizeL size{0, 50};
    EXPECT_TRUE(r0->ConstrainClientSize(size)) << "without a root control only the one-pixel floor";
    EXPECT_EQ(size, (SizeL{1, 50}));
}

// The settings folders below the company and the settings name, made valid file names; the
// user's is created, the machine-wide one only by a save that writes there. Each settings file
// opened once, in its folder, and written when the application goes.
TEST_F(FrameworkAppTest, SettingsFoldersAndFiles)
{
    const std::filesystem::path base = std::filesystem::temp_directory_path() /
                                       ("zq5100-app-settings-" + std::to_string(::getpid()));
    // The process id keeps concurrent runs apart, and leftovers of an earlier process with the
    // same id are removed first.
    std::filesystem::remove_all(base);
    EnvironmentScope user("XDG_CONFIG_HOME", (base / "user").string());
    // The variable is a list separated by colons; the expected common folder lies under its first
    // entry.
    EnvironmentScope common("XDG_CONFIG_DIRS", (base / "common").string() + ":/etc/xdg");
    // The colon and the slash in the company name are not kept in a folder name, so "Kavro:
    // Audio/Labs" becomes "Kavro_ Audio_Labs". The last field names the folder below it.
    app->SetProductInfo({u"Kavro: Audio/Labs", u"ZQ5100", u"1.2.0", u"1_0_0", u"{8D61740A-65A6-442B-8519-347F21027D95}"});

    struct Case {
        int32_t kind;
        HRESULT result;
        std::string path;
    } cases[] = {
        {LFrameworkApp::kUserSettingsFolder, S_OK, (base / "user/Kavro_ Audio_Labs/{8D61740A-65A6-442B-8519-347F21027D95}").string()},
        {LFrameworkApp::kCommonSettingsFolder, S_OK, (base / "common/Kavro_ Audio_Labs/{8D61740A-65A6-442B-8519-347F21027D95}").string()},
        {1, E_INVALIDARG, ""},
    };
    for (const Case& c : cases) {
        // The old text shows that a rejected kind clears the path instead of leaving it as it was.
        WideString path(u"stale");
        EXPECT_EQ(app->GetSettingsFolder(path, c.kind), c.result) << c.kind;
        EXPECT_EQ(std::string(path.ToNarrow().GetBuffer()), c.path) << c.kind;
        // Asking for the user's folder creates it, while asking for the common one must not. The
        // rejected kind has an empty path, which is no directory either.
        EXPECT_EQ(std::filesystem::is_directory(c.path), c.kind == LFrameworkApp::kUserSettingsFolder) << c.path;
    }

    const IniFileHandle userFile = app->GetSettingsFile(LFrameworkApp::kUserSettingsFile);
    const IniFileHandle appFile = app->GetSettingsFile(LFrameworkApp::kAppSettingsFile);
    EXPECT_NE(userFile, 0u);
    EXPECT_NE(appFile, 0u);
    EXPECT_NE(userFile, appFile);
    EXPECT_EQ(app->GetSettingsFile(LFrameworkApp::kUserSettingsFile), userFile) << "opened once";
    // Zero is the handle for no file, here for a kind that does not exist.
    EXPECT_EQ(app->GetSettingsFile(2), 0u);
    EXPECT_EQ(app->GetSettingsManager().SetInt(userFile, u"CurrentSkinIndex", 3), kIniOk);
    EXPECT_EQ(app->GetSettingsManager().SetInt(appFile, u"RendererType", 1), kIniOk);
    EXPECT_FALSE(std::filesystem::exists(cases[0].path + "/UserSettings.ini")) << "nothing saves in between";

    while (app->GetRootWindows().GetCount() != 0)
        app->RemoveRootWindow(app->GetRootWindows()[0].Get());
    // Releasing the last reference destroys the application, and that is when both files are
    // written.
    app = nullptr;
    // Each pair holds the full path of a file and the key expected in it. A file that was not
    // written reads as empty text, so the search fails and the path is reported.
    for (const auto& [folder, key] : {std::pair{cases[0].path + "/UserSettings.ini", "CurrentSkinIndex"},
                                      std::pair{cases[1].path + "/AppSettings.ini", "RendererType"}}) {
        std::ifstream file(folder);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(key), std::string::npos) << folder;
    }
    std::filesystem::remove_all(base);
}

// The user's settings go to the configuration folder of exactly the bytes the environment gives
// (before, a byte that was not UTF-8 cut the path there, and the settings went to its parent); a
// user with no home at all keeps none, and is told, instead of settings at the root.
TEST_F(FrameworkAppTest, TheUsersSettingsGoToTheFolderTheEnvironmentNames)
{
    const std::filesystem::path base = std::filesystem::temp_directory_path() /
                                       ("zq5100-app-named-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    // Two names are not valid UTF-8, one has a backslash that is an ordinary character in a Linux
    // file name, and one is valid UTF-8. The last literal is split before the "e" because that
    // letter is a hex digit and would otherwise be read as part of the escape.
    for (const char* name : {"caf\xe9/conf", "\xff\xfe", "a\\b", "Gr\xc3\xbc\xc3\x9f" "e"}) {
        SCOPED_TRACE(name);
        EnvironmentScope user("XDG_CONFIG_HOME", (base / name).string());
        // An application opens its settings file once, so each name needs a new one, created after
        // the variable is set.
        app = RCPtr<TestApp>(new TestApp(system, FillFrameworkStringTable(), nullptr, u""));
        // With the last field left at its default, the settings folder takes the product's name,
        // hence Kavro/ZQ5100 below.
        app->SetProductInfo({u"Kavro", u"ZQ5100", u"1.2.0", u"1_0_0", {}});
        const IniFileHandle file = app->GetSettingsFile(LFrameworkApp::kUserSettingsFile);
        ASSERT_NE(file, 0u);
        EXPECT_EQ(app->GetSettingsManager().SetInt(file, u"CurrentSkinIndex", 3), kIniOk);
        app = nullptr;
        EXPECT_TRUE(std::filesystem::is_regular_file(base / name / "Kavro" / "ZQ5100" / "UserSettings.ini"));
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(base))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order. The list must hold exactly the four top folders:
    // settings written one level too high would show up as an additional entry, and a changed byte
    // as a different name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Gr\xc3\xbc\xc3\x9f" "e", "a\\b", "caf\xe9", "\xff\xfe"}));

    // No home: neither variable is absolute and the user database names none.
    EnvironmentScope relativeHome("HOME", "home");
    EnvironmentScope relativeConfig("XDG_CONFIG_HOME", "config");
    const Platform::UserDatabaseHomeScope database(std::nullopt);
    // A new application again, so that it finds the changed environment and has no settings file
    // open yet.
    app = RCPtr<TestApp>(new TestApp(system, FillFrameworkStringTable(), nullptr, u""));
    app->SetProductInfo({u"Kavro", u"ZQ5100", u"1.2.0", u"1_0_0", {}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(app->GetSettingsFile(LFrameworkApp::kUserSettingsFile), 0u);
    // The second request also yields no file, but the expected output holds the message once, so
    // the user is not told twice.
    EXPECT_EQ(app->GetSettingsFile(LFrameworkApp::kUserSettingsFile), 0u);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "The user's settings are not kept: $XDG_CONFIG_HOME (config) is not an absolute path, $HOME "
                    "(home) is not an absolute path, and the user database names no home folder for user " +
                        std::to_string(::geteuid()) + ".\n");
    // A relative value must not be resolved against the working directory, so neither folder may
    // appear there.
    EXPECT_FALSE(std::filesystem::exists("home"));
    EXPECT_FALSE(std::filesystem::exists("config"));
    std::filesystem::remove_all(base);
}

TEST_F(FrameworkAppTest, ProfileValuesLiveUnderTheCompanyAndApplication)
{
    // Puts an in-memory store in place for this test, so the values do not go to the user's real
    // registry data.
    Platform::RegistryScope registry(Platform::RegistryStore::CreateInMemory());
    app->SetProductInfo({u"Kavro", u"ZQ5100", u"1.2.0", u"1_0_0", {}});
    const std::vector<uint8_t> placement(44, 7);
    app->WriteProfileBinary("{8D61740A-65A6-442B-8519-347F21027D95}_ControlPanel", "WP", placement);
    EXPECT_EQ(app->GetProfileBinary("{8D61740A-65A6-442B-8519-347F21027D95}_ControlPanel", "WP"), placement);
    EXPECT_TRUE(app->GetProfileBinary("other", "WP").empty());

    HKEY key = nullptr;
    // Reads the value back through the registry functions, which fixes the key's layout: Software,
    // company, application, then the section name as given.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Kavro\\ZQ5100\\{8D61740A-65A6-442B-8519-347F21027D95}_ControlPanel",
                            0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    // Without a data buffer the call reports just the type and the size, here the 44 bytes written
    // above.
    EXPECT_EQ(RegQueryValueExA(key, "WP", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 44u);
    RegCloseKey(key);
}

// The desktop's font from fontconfig, its size in points the same at any resolution; the local
// time's fields in their ranges.
TEST_F(FrameworkAppTest, DefaultFontAndLocalTime)
{
    WideString family[2];
    float size[2] = {};
    // Starting from -1 makes the later mask check fail if the style is not written at all.
    int32_t style[2] = {-1, -1};
    const int32_t dpis[2] = {96, 144};
    for (int i = 0; i < 2; ++i) {
        Platform::Ui::SetScreenDpiSource([&] { return Platform::Ui::ScreenDpi{dpis[i], dpis[i]}; });
        ASSERT_EQ(app->GetDefaultFont(family[i], size[i], style[i]), S_OK);
    }
    // The source is set for the whole process and refers to this function's locals, so it is
    // removed before they go out of scope.
    Platform::Ui::SetScreenDpiSource(nullptr);
    EXPECT_FALSE(family[0].IsEmpty());
    EXPECT_TRUE(family[0].IsEqual(family[1]));
    EXPECT_GT(size[0], 4.0f);
    // The size is in points, so going from 96 to 144 DPI must not scale it by 1.5.
    EXPECT_NEAR(size[0], size[1], 0.01f);
    // Only the two lowest bits of the style may be set.
    EXPECT_EQ(style[0] & ~3, 0);

    int32_t t[8] = {};
    EXPECT_EQ(app->GetLocalTime(t), 0);
    EXPECT_GE(t[0], 2024);
    // The ranges follow the order year, month, day of week, day, then hour, minute, second and
    // millisecond. Month and day start at 1, so the zeros the array began with would not pass.
    EXPECT_TRUE(t[1] >= 1 && t[1] <= 12 && t[2] >= 0 && t[2] <= 6 && t[3] >= 1 && t[3] <= 31);
    EXPECT_TRUE(t[4] <= 23 && t[5] <= 59 && t[6] <= 59 && t[7] <= 999);
}

TEST_F(FrameworkAppTest, CommandLineIsKeptAsGiven)
{
    // The quotes must survive, and so must the last character, which needs a surrogate pair in
    // UTF-16.
    RCPtr<TestApp> other(new TestApp(system, FillFrameworkStringTable(), nullptr, u"ZQ5100 -renderer_gdi \"Grüße 🎛\""));
    EXPECT_EQ(std::u16string(other->GetCommandLine().GetBuffer()), u"ZQ5100 -renderer_gdi \"Grüße 🎛\"");
    EXPECT_EQ(other->ParseCommandLine(other->GetCommandLine()), 0);
}

// Runs the whole path from window messages to controls: the application makes the window and its
// renderer, the root window lays out its root control, and mouse and paint messages sent to the
// handle arrive at the controls.
TEST_F(FrameworkAppTest, MainWindowHostsARootWindowThatRoutesAndPaints)
{
    using namespace Platform::Ui;
    std::vector<RCPtr<RecordingRenderer>> renderers;
    // Each renderer is also kept in a list, so the test can compare the first one with what the
    // application uses for measuring.
    app->SetRendererMaker([&](int32_t, const RectL&, WindowHandle) {
        renderers.push_back(RCPtr<RecordingRenderer>(new RecordingRenderer));
        return RCPtr<LRenderer>(renderers.back().Get());
    });
    ASSERT_EQ(app->CreateMainWindow(kRendererGdiplus, {92, 69, 656, 519}), S_OK);
    ASSERT_EQ(app->GetRootWindows().GetCount(), 1u);
    RCPtr<LRootWindow> main = app->GetRootWindows()[0];
    WindowHandle handle = main->GetOSWindow()->GetHandle();
    EXPECT_EQ(app->GetMeasurementRenderer().Get(), static_cast<LMeasurementRenderer*>(renderers[0].Get()));

    // The root starts with an empty rectangle on purpose: the width of 640 checked below can only
    // come from the layout. The window itself is 656 wide, so 16 go to the frame.
    RCPtr<RecordingControl> top = RecordingControl::Make(log, "top", {0, 0, 0, 0});
    RCPtr<RecordingControl> a = RecordingControl::Make(log, "a", {10, 10, 30, 30});
    RCPtr<LControl>(a.Get())->SetParent(top);
    main->SetRootControl(RCPtr<LControl>(top.Get()));
    EXPECT_EQ(top->GetBounds().width, 640.0) << "the root control fills the client area";
    system.ShowWindow(handle, SW_SHOW_COMMAND);
    system.SetActiveWindow(handle);
    system.SetForegroundWindow(handle);
    log.clear();

    // The point 15, 15 falls in control a, which begins at 10, 10, so a sees 5, 5 in its own
    // coordinates. The root control gets neither an enter nor a move.
    system.SendMessage(handle, WM_MOUSEMOVE, 0, MakeLParam(15, 15));
    EXPECT_EQ(log, (std::vector<std::string>{"a enter", "a move 5,5"}));
    log.clear();
    system.SendMessage(handle, WM_PAINT, 0, 0);
    // The parent draws before its child, so the child ends up on top.
    EXPECT_EQ(log, (std::vector<std::string>{"top draw", "a draw"}));

    // The window goes when the application does; nothing is left in the list.
    main = nullptr;
}

} // namespace
} // namespace HY

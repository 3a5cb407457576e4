#include "Device/ZIRurivarov/Application/OSWindow.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/Application/WindowPlacement.h"

using namespace Platform::Ui;
using HY::OSWindow;
using HY::Testing::FakePlatformApplication;
using HY::Testing::RecordingRootWindow;

namespace {

class OSWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        window = app.CreateMainWindow();
        ASSERT_NE(window, nullptr);
        root = app.RootOf(window);
        ASSERT_NE(root, nullptr);
        handle = window->GetHandle();
        system.ShowWindow(handle, SW_SHOW_COMMAND);
        app.log.clear();
    }

    LRESULT Send(uint32_t message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        return system.SendMessage(handle, message, wParam, lParam);
    }
    // Screen point to a wheel message's parameters.
    LRESULT Wheel(int32_t delta, bool horizontal = false)
    {
        return Send(horizontal ? WM_MOUSEHWHEEL : WM_MOUSEWHEEL, MakeWParam(0, static_cast<uint32_t>(delta)),
                    MakeLParam(150, 160));
    }
    std::vector<std::string> Take()
    {
        std::vector<std::string> log;
        log.swap(app.log);
        return log;
    }

    Platform::VirtualClockScope clock;
    HeadlessWindowSystem system;
    FakePlatformApplication app{system};
    OSWindow* window = nullptr;
    RecordingRootWindow* root = nullptr;
    WindowHandle handle = nullptr;
};

TEST_F(OSWindowTest, WheelNotchesAndResidue)
{
    struct Case {
        const char* name;
        std::vector<int32_t> deltas;
        bool horizontal;
        std::vector<std::string> events;
        int32_t residue;
    };
    // The client origin is (100, 100): the screen point (150, 160) is (50, 60) in the window.
    const Case cases[] = {
        {"three notches at once", {360}, false, {"wheel 1 at 50,60"}, 0},
        {"two halves", {60, 60}, false, {"wheel 1 at 50,60"}, 0},
        {"just short of a notch down", {-119}, false, {}, -119},
        {"down past a notch", {-250}, false, {"wheel 0 at 50,60"}, -10},
        {"horizontal right", {130}, true, {"wheel 3 at 50,60"}, 10},
        {"horizontal left", {-120}, true, {"wheel 2 at 50,60"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (int32_t delta : c.deltas)
            Wheel(delta, c.horizontal);
        EXPECT_EQ(Take(), c.events);
        EXPECT_EQ(window->GetWheelResidue(c.horizontal), c.residue);
    }
}

TEST_F(OSWindowTest, PressTakesFocusAndCaptureBeforeTheButtonHandler)
{
    root->hasFocusControl = false;
    Send(WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, MakeLParam(10, 20));
    EXPECT_EQ(Take(), (std::vector<std::string>{"cancel mode", "restore focus", "button down 1 mods=1 at 10,20"}));
    EXPECT_EQ(system.GetFocus(), handle);
    EXPECT_EQ(system.GetCapture(), handle);
    EXPECT_TRUE(window->HasCapture());

    // Losing the focus ends the capture and the press.
    system.SetFocus(nullptr);
    EXPECT_EQ(Take(), (std::vector<std::string>{"cancel mode", "capture lost", "clear hover"}));
    EXPECT_EQ(system.GetCapture(), nullptr);
    EXPECT_EQ(window->GetPressedCount(), 0);

    // With a focus control the window leaves the keyboard focus where it is.
    root->hasFocusControl = true;
    Send(WM_RBUTTONDBLCLK, 0, MakeLParam(11, 21));
    Send(WM_MBUTTONDOWN, 0, MakeLParam(11, 21));
    EXPECT_EQ(Take(), (std::vector<std::string>{"button double 4 mods=0 at 11,21", "button down 2 mods=0 at 11,21"}));
    EXPECT_EQ(system.GetFocus(), nullptr);
    EXPECT_EQ(system.GetCapture(), handle);
    EXPECT_EQ(window->GetPressedCount(), 2);
}

// What the window saw nothing of, between two of its inputs, cancels what the root window was in
// the middle of (an Alt held for the menu): another program's grab, and the focus coming or going.
TEST_F(OSWindowTest, AnotherProgramsGrabAndAFocusChangeCancelTheRootWindowsMode)
{
    Send(WM_CANCELMODE);
    EXPECT_EQ(Take(), (std::vector<std::string>{"cancel mode"}));
    system.SetFocus(handle);
    EXPECT_EQ(Take(), (std::vector<std::string>{"cancel mode", "restore focus"}));
    system.SetFocus(nullptr);
    EXPECT_EQ(Take(), (std::vector<std::string>{"cancel mode", "clear hover"}));
}

TEST_F(OSWindowTest, ReleaseOverAnotherWindowEndsTheCapture)
{
    WindowCreateParams other;
    other.className = "Other";
    other.rect = {900, 100, 1200, 400};
    other.style = WS_VISIBLE;
    WindowClassInfo otherClass;
    otherClass.name = "Other";
    system.RegisterClass(otherClass);
    struct Sink : WindowProcedure {
        LRESULT WindowProc(uint32_t, WPARAM, LPARAM) override { return 0; }
    } sink;
    ASSERT_NE(system.CreateWindow(other, &sink), nullptr);

    // Released inside the window: the capture stays.
    Send(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(10, 10));
    Send(WM_LBUTTONUP, 0, MakeLParam(12, 12));
    EXPECT_EQ(system.GetCapture(), handle);
    EXPECT_EQ(window->GetPressedCount(), 1);

    // Released over the other window with the right button still held: the capture stays too.
    Send(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(10, 10));
    system.SetKeyDown(VK_RBUTTON, true);
    Take();
    Send(WM_LBUTTONUP, 0, MakeLParam(900, 50)); // screen (1000, 150)
    EXPECT_EQ(system.GetCapture(), handle);

    // Nothing held any more: the press ends, the handler sees the release, then the capture goes.
    system.SetKeyDown(VK_RBUTTON, false);
    Take();
    Send(WM_LBUTTONUP, 0, MakeLParam(900, 50));
    EXPECT_EQ(Take(), (std::vector<std::string>{"button up 1 mods=0 at 900,50", "capture lost"}));
    EXPECT_EQ(system.GetCapture(), nullptr);
    EXPECT_FALSE(window->HasCapture());
    EXPECT_EQ(window->GetPressedCount(), 0);
}

TEST_F(OSWindowTest, MovesTakeAndReleaseTheCapture)
{
    system.SetForegroundWindow(handle);
    Send(WM_MOUSEMOVE, 0, MakeLParam(30, 40));
    EXPECT_TRUE(window->HasCapture());
    EXPECT_EQ(Take(), (std::vector<std::string>{"move 30,40 mods=0"}));

    // A button held keeps the capture outside the window.
    system.SetKeyDown(VK_LBUTTON, true);
    Send(WM_MOUSEMOVE, MK_LBUTTON, MakeLParam(-50, 40));
    EXPECT_TRUE(window->HasCapture());
    system.SetKeyDown(VK_LBUTTON, false);

    // On the frame (title bar) with nothing held: released.
    Send(WM_MOUSEMOVE, 0, MakeLParam(30, -10));
    EXPECT_FALSE(window->HasCapture());
    EXPECT_EQ(system.GetCapture(), nullptr);

    // Not the foreground window: moves over it take nothing.
    system.SetForegroundWindow(reinterpret_cast<WindowHandle>(0x1));
    Send(WM_MOUSEMOVE, 0, MakeLParam(30, 40));
    EXPECT_FALSE(window->HasCapture());
}

// A window system that, like SDL's, answers the capturing window for every point while the
// capture holds: a move out of the client area with nothing held still lets the capture go.
TEST(OSWindowCaptureTest, AMoveOutOfTheClientAreaLetsTheCaptureGoWhateverTheSystemAnswers)
{
    struct CapturingSystem : HeadlessWindowSystem {
        WindowHandle WindowFromPoint(WinPoint point) const override
        {
            return GetCapture() ? GetCapture() : HeadlessWindowSystem::WindowFromPoint(point);
        }
    };
    Platform::VirtualClockScope clock;
    CapturingSystem system;
    FakePlatformApplication app{system};
    OSWindow* window = app.CreateMainWindow();
    ASSERT_NE(window, nullptr);
    const WindowHandle handle = window->GetHandle();
    system.ShowWindow(handle, SW_SHOW_COMMAND);
    system.SetForegroundWindow(handle);
    system.SendMessage(handle, WM_MOUSEMOVE, 0, MakeLParam(30, 40));
    ASSERT_TRUE(window->HasCapture());
    // Right of the client area (640 wide), over whatever lies there.
    system.SendMessage(handle, WM_MOUSEMOVE, 0, MakeLParam(700, 40));
    EXPECT_FALSE(window->HasCapture());
    EXPECT_EQ(system.GetCapture(), nullptr);
}

TEST_F(OSWindowTest, PaintRoadDrawsTheDirtyRegionOrTheWholeWindow)
{
    HY::Testing::RecordingRenderer& renderer = *app.renderers.front();
    system.ValidateRect(handle);
    root->dirty.AddRect(HY::RegionRect{10, 10, 30, 20});
    const WinRect marked{10, 10, 30, 20};
    system.InvalidateRect(handle, &marked, false);
    renderer.log.clear();
    system.UpdateWindow(handle);
    EXPECT_EQ(Take(), (std::vector<std::string>{"paint 10,10,20,10"}));
    EXPECT_EQ(renderer.log, (std::vector<std::string>{"start 0,0,640,480", "fill 10,10,20,10 #336699ff", "finish"}));
    WinRect update;
    EXPECT_FALSE(system.GetUpdateRect(handle, update));

    // The system asks for all of it: the window is redrawn whole, whatever the framework marked.
    root->dirty.AddRect(HY::RegionRect{5, 5, 6, 6});
    window->InvalidateAll();
    system.UpdateWindow(handle);
    EXPECT_EQ(Take(), (std::vector<std::string>{"paint 0,0,640,480"}));

    // Something the system exposes beside the framework's rectangle does not widen the paint.
    root->dirty.AddRect(HY::RegionRect{1, 1, 3, 3});
    const WinRect exposed{100, 100, 200, 200};
    system.InvalidateRect(handle, &exposed, false);
    system.UpdateWindow(handle);
    EXPECT_EQ(Take(), (std::vector<std::string>{"paint 1,1,2,2"}));
    EXPECT_NE(system.GetScreen(handle), nullptr);
}

TEST_F(OSWindowTest, SizeChangeGivesClientSizeAndFullRepaint)
{
    WinRect rect;
    system.GetWindowRect(handle, rect);
    rect.right += 100;
    rect.bottom += 50;
    system.SetWindowRect(handle, rect);
    EXPECT_EQ(Take(), (std::vector<std::string>{"client size 740x530", "full repaint"}));
    EXPECT_EQ(window->GetRenderContext()->GetBounds(), (HY::RectL{0, 0, 740, 530}));

    // Minimised: no client size, no repaint.
    system.ShowWindow(handle, SW_SHOWMINIMIZED_COMMAND);
    EXPECT_EQ(Take(), std::vector<std::string>{});

    // The next paint is a full one.
    system.ShowWindow(handle, SW_SHOWNORMAL_COMMAND);
    Take();
    system.InvalidateRect(handle, nullptr, false);
    system.UpdateWindow(handle);
    EXPECT_EQ(Take(), (std::vector<std::string>{"paint 0,0,740,530"}));
}

TEST_F(OSWindowTest, SizingRectangleKeepsTheTopLeftCorner)
{
    root->minimumSize = {400, 300};
    struct Case {
        WinRect proposed;
        WinRect adjusted;
    };
    // The frame adds 16 across and 39 down.
    const Case cases[] = {
        {{50, 60, 50 + 300, 60 + 200}, {50, 60, 50 + 416, 60 + 339}}, // dragged from the bottom right
        {{200, 250, 210, 260}, {200, 250, 200 + 416, 250 + 339}},     // dragged from the top left
        {{0, 0, 800, 600}, {0, 0, 800, 600}},                         // within the limits: unchanged
    };
    for (const Case& c : cases) {
        WinRect rect = c.proposed;
        Send(WM_SIZING, 8, reinterpret_cast<LPARAM>(&rect));
        EXPECT_EQ(rect, c.adjusted);
    }
}

TEST_F(OSWindowTest, SystemCloseOfMainAndSecondaryWindows)
{
    Send(WM_SYSCOMMAND, SC_CLOSE);
    EXPECT_EQ(app.exitRequests, 1);
    EXPECT_TRUE(system.IsWindow(handle));

    WindowCreateParams params;
    params.className = "ZIRurivarovWindow";
    params.rect = {300, 300, 500, 500};
    OSWindow* second = app.CreateWindow(params, false);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(system.GetClassName(second->GetHandle()), "HY.OSWindow");
    Take();
    system.SendMessage(second->GetHandle(), WM_SYSCOMMAND, SC_CLOSE | 0x2, 0);
    EXPECT_EQ(Take(), (std::vector<std::string>{"close"}));
    EXPECT_EQ(app.exitRequests, 1);
    EXPECT_TRUE(system.IsWindow(second->GetHandle()));

    // WM_CLOSE destroys the window and hands it back; the list frees it once the message returns.
    const WindowHandle secondHandle = second->GetHandle();
    system.PostMessage(secondHandle, WM_CLOSE, 0, 0);
    system.PostQuitMessage(0);
    EXPECT_EQ(app.RunMessageLoop(), 0);
    EXPECT_FALSE(system.IsWindow(secondHandle));
    EXPECT_EQ(app.GetWindows().GetCount(), 1u);
    EXPECT_EQ(app.roots.size(), 1u);
}

TEST_F(OSWindowTest, CopyDataIsBoundedByTheBytesSent)
{
    struct Case {
        const char* name;
        uintptr_t kind;
        std::string bytes;
        uint32_t count; // bytes the sender declares
        std::vector<std::u16string> texts;
    };
    const Case cases[] = {
        {"no terminator: only the bytes sent", 1125, "openXYZ", 4, {u"open"}},
        {"stops at the first NUL", 1125, std::string("a\0b", 3), 3, {u"a"}},
        {"empty data is ignored", 1125, "x", 0, {}},
        {"a leading NUL is empty", 1125, std::string("\0abc", 4), 4, {}},
        // A byte that is not UTF-8 keeps its place (a folder named in the command line is found).
        {"bytes that are not UTF-8 are kept", 1125, "\xC3\x28z", 3, {u"\xDCC3(z"}},
        {"other kinds are not ours", 7, "text", 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.copiedTexts.clear();
        // Exactly the declared bytes live in their own block, so reading past them is caught.
        std::unique_ptr<char[]> block(new char[std::max<uint32_t>(c.count, 1)]);
        std::copy_n(c.bytes.data(), c.count, block.get());
        CopyDataRecord record{c.kind, c.count, block.get()};
        Send(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record));
        EXPECT_EQ(app.copiedTexts, c.texts);
    }
    // A disabled window takes nothing.
    app.copiedTexts.clear();
    system.EnableWindow(handle, false);
    CopyDataRecord record{1125, 2, "hi"};
    Send(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&record));
    EXPECT_TRUE(app.copiedTexts.empty());
}

TEST_F(OSWindowTest, ModalLoopResultAndQuit)
{
    WindowCreateParams params;
    params.className = "ZIRurivarovWindow";
    params.rect = {300, 300, 500, 500};
    params.parent = handle;
    OSWindow* dialog = app.CreateWindow(params, false);
    ASSERT_NE(dialog, nullptr);

    // The idle step runs with first-pass true at count 0; the third call ends the dialog.
    app.idle = [&](bool, int32_t call) {
        EXPECT_FALSE(system.IsWindowEnabled(handle));
        EXPECT_TRUE(dialog->IsModal());
        if (call == 2)
            dialog->EndModal(7);
        return true;
    };
    EXPECT_EQ(dialog->RunModal(), 7);
    EXPECT_EQ(app.idleCalls, 3);
    EXPECT_TRUE(system.IsWindowEnabled(handle));
    EXPECT_EQ(app.GetWindows().GetCount(), 1u); // destroyed and handed back
    app.GetWindows().Collect();

    // WM_QUIT inside the loop: -1, and the quit is posted again for the loop outside.
    OSWindow* second = app.CreateWindow(params, false);
    ASSERT_NE(second, nullptr);
    const WindowHandle secondHandle = second->GetHandle();
    app.idle = nullptr;
    system.PostQuitMessage(3);
    EXPECT_EQ(second->RunModal(), -1);
    EXPECT_FALSE(system.IsWindow(secondHandle));
    EXPECT_TRUE(system.IsWindowEnabled(handle));
    Message message;
    ASSERT_TRUE(system.PeekMessage(message, true));
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(message.wParam, 3u);
    EXPECT_EQ(system.GetStarvedQuits(), 0u);
}

TEST_F(OSWindowTest, PlacementIsSavedWhenTheMainWindowGoes)
{
    WinRect rect;
    system.GetWindowRect(handle, rect);
    ASSERT_TRUE(window->DestroyWindow());
    const auto& bytes = app.profile.at(app.identity + "/WP");
    ASSERT_EQ(bytes.size(), 44u);
    const auto placement = HY::WindowPlacement::FromBytes(bytes);
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->showCommand, 1u);
    EXPECT_EQ(placement->normalPosition, rect);
}

TEST_F(OSWindowTest, MaximisedPlacementKeepsTheRestoredRectangle)
{
    WinRect normal;
    system.GetWindowRect(handle, normal);
    system.ShowWindow(handle, SW_SHOWMAXIMIZED_COMMAND);
    Send(WM_CLOSE);
    const auto placement = HY::WindowPlacement::FromBytes(app.profile.at(app.identity + "/WP"));
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->showCommand, 3u);
    EXPECT_EQ(placement->normalPosition, normal);
    EXPECT_FALSE(system.IsWindow(handle));
}

TEST_F(OSWindowTest, EveryDragStartsClean)
{
    root->dropArea = {0, 0, 100, 100};
    HY::DropData files{true, {u"/tmp/a.wav", u"", u"/tmp/b.wav"}};
    uint32_t effect = 7;
    HY::OSWindowDropTarget& target = *window->GetDropTarget();
    EXPECT_EQ(target.DragEnter(files, &effect), 0);
    EXPECT_EQ(effect, HY::kDropEffectNone);
    EXPECT_EQ(root->dropFiles.size(), 2u);
    effect = 7;
    target.DragOver({150, 150}, &effect); // client (50, 50): over the control
    EXPECT_EQ(effect, HY::kDropEffectCopy);
    effect = 7;
    target.DragOver({350, 350}, &effect); // empty space
    EXPECT_EQ(effect, HY::kDropEffectNone);
    effect = 7;
    target.Drop({150, 150}, &effect);
    EXPECT_EQ(effect, HY::kDropEffectCopy);
    EXPECT_TRUE(root->dropFiles.empty());

    // A later drag of text (no files) over the same control accepts nothing and drops nothing.
    Take();
    HY::DropData text;
    effect = 7;
    target.DragEnter(text, &effect);
    effect = 7;
    target.DragOver({150, 150}, &effect);
    EXPECT_EQ(effect, HY::kDropEffectNone);
    effect = 7;
    target.Drop({150, 150}, &effect);
    EXPECT_EQ(effect, HY::kDropEffectNone);
    const auto log = Take();
    EXPECT_EQ(std::count(log.begin(), log.end(), "dropped 2"), 0);
    EXPECT_EQ(target.DragOver({150, 150}, nullptr), E_INVALIDARG);

    // The target outlives its window harmlessly.
    HY::RCPtr<HY::OSWindowDropTarget> kept = window->GetDropTarget();
    Send(WM_CLOSE);
    app.GetWindows().Collect();
    effect = 7;
    EXPECT_EQ(kept->DragEnter(files, &effect), 0);
    EXPECT_EQ(effect, HY::kDropEffectNone);
}

TEST_F(OSWindowTest, DropWithoutDragReachesTheControlUnderThePoint)
{
    root->dropArea = {0, 0, 100, 100};
    DroppedFiles dropped{{u"/tmp/take.wav"}, {150, 150}};
    Send(WM_DROPFILES, 0, reinterpret_cast<LPARAM>(&dropped));
    DroppedFiles outside{{u"/tmp/miss.wav"}, {400, 400}};
    Send(WM_DROPFILES, 0, reinterpret_cast<LPARAM>(&outside));
    EXPECT_EQ(Take(), (std::vector<std::string>{"drop files 1", "dropped 1", "drag leave", "drop files 0",
                                                "drop files 1", "drag leave", "drop files 0"}));
}

TEST_F(OSWindowTest, KeysAndMessagesReachTheRootWindow)
{
    system.SetKeyDown(VK_LSHIFT, true);
    Send(WM_KEYDOWN, 0x41, 0);
    Send(WM_KEYUP, 0x41, static_cast<LPARAM>(0xC0000000u));
    system.SetKeyDown(VK_LSHIFT, false);
    system.SetKeyDown(VK_LWIN, true);
    Send(WM_CHAR, u'a', 0);
    system.SetKeyDown(VK_LWIN, false);
    Send(WM_DPICHANGED, MakeWParam(0, 0), 0);
    EXPECT_EQ(Send(WM_ERASEBKGND), 1);
    EXPECT_EQ(Take(), (std::vector<std::string>{"key 22410000 set=01 repeat=0", "key 02410000 set=01 repeat=1",
                                                "dpi 96x96"}));
}

TEST_F(OSWindowTest, OnlyAWindowWithItsOwnRendererRunsTheFrameTimer)
{
    WindowCreateParams params;
    params.className = "ZIRurivarovWindow";
    params.rect = {300, 300, 500, 500};
    OSWindow* shared = app.CreateWindow(params, false);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->GetRenderer().Get(), window->GetRenderer().Get());

    int32_t mainTicks = 0, sharedTicks = 0;
    // Ten frames of virtual time: the main window's timer fires every 33 ms.
    const auto until = Platform::Clock::now() + std::chrono::milliseconds(335);
    Message message;
    while (Platform::Clock::now() < until) {
        if (!system.PeekMessage(message, true)) {
            Platform::Clock::Advance(std::chrono::milliseconds(1));
            continue;
        }
        if (message.message == WM_TIMER)
            (message.window == handle ? mainTicks : sharedTicks)++;
        system.DispatchMessage(message);
    }
    EXPECT_EQ(mainTicks, 10);
    EXPECT_EQ(sharedTicks, 0);
}

TEST_F(OSWindowTest, ServicesWithoutAWindowFail)
{
    OSWindow bare(system, app);
    EXPECT_EQ(bare.SetTitle(HY::WideString(u"x")), E_FAIL);
    EXPECT_EQ(bare.BringToTop(), E_FAIL);
    EXPECT_EQ(bare.SetTopMost(true), E_FAIL);
    EXPECT_EQ(bare.SetFocus(), E_FAIL);
    system.SetUpdateRefused(true);
    EXPECT_EQ(window->UpdateNow(), E_FAIL);
    uint32_t x = 0, y = 0;
    MonitorInfo monitor;
    monitor.rect = {0, 0, 1920, 1080};
    monitor.dpiX = 0;
    monitor.dpiY = 144;
    system.SetMonitors({monitor});
    window->GetDpi(x, y);
    EXPECT_EQ(x, 96u);
    EXPECT_EQ(y, 144u);
}

} // namespace

// The panel's application object on the headless desktop with the embedded skin: its settings
// files on a first start, the renderer option, the clock across frames, the exit request and
// Alt+F4, its cursors, its main window (class, title, style, size) and where that window is
// placed from a saved placement, the start-up error texts, and the designer opened by "-designer".
#include "Device/Panel/Panel/UI/PanelApplication.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Device/Panel/Panel/UI/PanelProgram.h"
#include "Device/Panel/Panel/UI/Tests/PanelTestSupport.h"
#include "Device/ZIRurivarov/Renderer/Gdi/GDIRenderer.h"
#include "Device/ZIRurivarov/Application/AppEditDlgBase.h"
#include "Device/ZIRurivarov/Application/StartupError.h"
#include "Device/ZIRurivarov/Application/WindowPlacement.h"
#include "Device/ZIRurivarov/System/KeyCode.h"
#include "Platform/Base/Utf.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Registry/RegistryStore.h"
#include "Platform/Ui/Window/HeadlessWindowSystem.h"
#include "Platform/Win32/Files/Tests/OrdinaryFileRights.h"

namespace HY {
namespace {

using Testing::PanelTestFolders;

class PanelApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        factory_ = Testing::LoadPanelFactory();
        ASSERT_TRUE(factory_);
    }
    void TearDown() override
    {
        if (app_)
            app_->ReleaseFrameworkObjects();
        app_ = nullptr;
    }

    Testing::TestApplication& MakeApp(const WideString& commandLine = u"zq5100-panel")
    {
        // One application at a time: the one before goes first, with its notification center.
        if (app_) {
            app_->ReleaseFrameworkObjects();
            app_ = nullptr;
        }
        app_ = RCPtr<Testing::TestApplication>(new Testing::TestApplication(system_, factory_, commandLine));
        return *app_;
    }

    std::string ReadFile(const std::filesystem::path& path)
    {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    Platform::VirtualClockScope clock_;
    PanelTestFolders folders_;
    Platform::Ui::HeadlessWindowSystem system_;
    RCPtr<LControlFactory> factory_;
    RCPtr<Testing::TestApplication> app_;
};

// A first start writes the user's settings file and draws with GDI+; the machine-wide settings
// are only read: neither their file nor their folder is made in passing.
TEST_F(PanelApplicationTest, AFirstStartWritesTheUsersSettingsAndLeavesTheMachineWideOnesAlone)
{
    Testing::TestApplication& app = MakeApp();
    ASSERT_GE(app.RunApplicationStartup(), 0);
    EXPECT_EQ(app.GetRendererType(), 1);
    app.ReleaseFrameworkObjects();
    app_ = nullptr; // the settings are written when the application goes

    ASSERT_TRUE(std::filesystem::exists(folders_.UserSettings()));
    const std::string text = ReadFile(folders_.UserSettings());
    EXPECT_NE(text.find("<plist"), std::string::npos) << text;
    // The user's file keeps the skin the start-up chose.
    EXPECT_NE(text.find("CurrentSkinIndex"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folders_.Root() / "common")) << "the machine-wide settings were made";
}

// An ordinary user's panel reads the machine-wide settings and never tries to write them: what it
// changes there (here the renderer option) lasts for the run, and its exit says nothing of the
// file. Before, every exit said on stderr that the lock file beside it could not be opened.
TEST_F(PanelApplicationTest, AnOrdinaryUsersPanelReadsTheMachineWideSettingsAndNeverWritesThem)
{
    // The superuser's panel writes the machine-wide file when told to.
    {
        Testing::TestApplication& app = MakeApp(u"zq5100-panel -renderer_gdi");
        EXPECT_EQ(app.ParseCommandLine(app.GetCommandLine()), 0);
        app.ReleaseFrameworkObjects();
        app_ = nullptr;
    }
    const std::filesystem::path machineWide = folders_.AppSettings();
    ASSERT_TRUE(std::filesystem::exists(machineWide));
    const std::string before = ReadFile(machineWide);
    std::vector<std::string> listing;
    for (const auto& entry : std::filesystem::directory_iterator(machineWide.parent_path()))
        listing.push_back(entry.path().filename().string());
    std::filesystem::permissions(folders_.Root(), std::filesystem::perms(0755));

    std::string said;
    {
        Platform::Testing::OrdinaryFileRights ordinary;
        if (!ordinary.Taken())
            GTEST_SKIP() << "the rights of an ordinary user cannot be taken here";
        testing::internal::CaptureStderr();
        Testing::TestApplication& app = MakeApp(u"zq5100-panel -renderer_gdi");
        const IniFileHandle file = app.GetSettingsFile(LFrameworkApp::kAppSettingsFile);
        ASSERT_NE(file, 0u);
        app.GetSettingsManager().SetInt(file, u"RendererType", 0);
        EXPECT_EQ(app.GetRendererType(), 0) << "the change lasts for the run";
        EXPECT_EQ(app.ParseCommandLine(app.GetCommandLine()), 0);
        EXPECT_EQ(app.GetSettingsManager().Save(file), kIniOk);
        app.ReleaseFrameworkObjects();
        app_ = nullptr;
        said = testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(said.find("AppSettings"), std::string::npos) << said;
    EXPECT_EQ(ReadFile(machineWide), before);
    std::vector<std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(machineWide.parent_path()))
        after.push_back(entry.path().filename().string());
    std::sort(listing.begin(), listing.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, listing);
}

// Settings that cannot be saved at the end of a run (the user's settings file, and the registry
// with the window's placement) are said in a box that names each file and why: Retry tries
// again, Cancel ends without them, and a session that ends the program asks nobody. The
// changes are kept meanwhile: once the files can be written, the same changes are saved.
TEST_F(PanelApplicationTest, SettingsThatCannotBeSavedAreToldInABoxAndKeptForAnotherTry)
{
    const std::filesystem::path registry = folders_.Root() / "registry";
    // A folder where each file's lock goes: no save can take the lock.
    const std::filesystem::path locks[] = {folders_.UserSettings().string() + ".lock", registry.string() + ".lock"};
    for (const std::filesystem::path& lock : locks)
        std::filesystem::create_directories(lock);
    Platform::RegistryScope scope(Platform::RegistryStore::OpenFile(registry.string()));
    Testing::TestApplication& app = MakeApp();
    ASSERT_GE(app.RunApplicationStartup(), 0); // it records the skin in the user's settings
    app.WriteProfileBinary("Window", "WP", {1, 2, 3});

    system_.QueueMessageBoxAnswer(Platform::Ui::IDRETRY);
    system_.QueueMessageBoxAnswer(Platform::Ui::IDCANCEL);
    testing::internal::CaptureStderr();
    app.SaveSettingsAtExit();
    testing::internal::GetCapturedStderr();
    const auto& boxes = system_.GetMessageBoxes();
    ASSERT_EQ(boxes.size(), 2u) << "asked again after Retry, and not after Cancel";
    EXPECT_EQ(boxes[1].text, boxes[0].text);
    const std::string text = Platform::Utf16ToUtf8(boxes[0].text);
    EXPECT_EQ(text.rfind("The settings could not be saved:\n\n" + folders_.UserSettings().string() + "\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("\n" + registry.string() + "\n"), std::string::npos) << text;
    for (const std::filesystem::path& lock : locks)
        EXPECT_NE(text.find(lock.filename().string()), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("choose Retry, or Cancel to close without them.")) << text;
    EXPECT_EQ(boxes[0].caption, u"Settings");
    EXPECT_EQ(boxes[0].flags, Platform::Ui::MB_RETRYCANCEL | Platform::Ui::MB_ICONERROR);

    system_.SetEnding();
    testing::internal::CaptureStderr();
    app.SaveSettingsAtExit();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(boxes.size(), 2u) << "a session that ends the program has nobody to ask";

    for (const std::filesystem::path& lock : locks)
        std::filesystem::remove(lock);
    app.SaveSettingsAtExit();
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_NE(ReadFile(folders_.UserSettings()).find("CurrentSkinIndex"), std::string::npos);
    EXPECT_NE(ReadFile(registry).find("\"WP\"=hex:01,02,03"), std::string::npos) << ReadFile(registry);
}

TEST_F(PanelApplicationTest, TheRendererOptionStoresTheGdiPlusRendererWhateverItsCase)
{
    struct Case {
        const char16_t* commandLine;
        bool stores;
    };
    const Case cases[] = {
        {u"zq5100-panel /RENDERER_GDI", true},
        {u"zq5100-panel -renderer_gdi", true},
        {u"zq5100-panel -x/Renderer_Gdi -y", true},
        {u"zq5100-panel renderer_gdi", false},
        {u"zq5100-panel /renderer_gdix", false},
        {u"zq5100-panel /renderer", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(c.commandLine)));
        std::filesystem::remove(folders_.AppSettings());
        {
            Testing::TestApplication& app = MakeApp(c.commandLine);
            // A stored 0 shows whether the option wrote its 1 over it.
            const IniFileHandle file = app.GetSettingsFile(LFrameworkApp::kAppSettingsFile);
            ASSERT_NE(file, 0);
            app.GetSettingsManager().SetInt(file, u"RendererType", 0);
            EXPECT_EQ(app.ParseCommandLine(app.GetCommandLine()), 0);
            int32_t stored = -1;
            app.GetSettingsManager().GetInt(file, u"RendererType", -1, stored);
            EXPECT_EQ(stored, c.stores ? 1 : 0);
            EXPECT_EQ(app.GetRendererType(), stored);
            app_ = nullptr;
        }
    }
}

// A bad renderer setting never stops the panel: a value that names no renderer gives the
// default (GDI+) without a word; a renderer that cannot start here (Direct3D 9 does not exist on
// this system; OpenGL has no surface for a window of the headless desktop) is replaced by GDI+
// after one message.
TEST_F(PanelApplicationTest, ABadRendererSettingFallsBackToGdiPlus)
{
    struct Case {
        const char16_t* setting;
        int32_t kind;
        size_t messages;
    };
    const Case cases[] = {
        {u"abc", kRendererGdiplus, 0}, {u"3", kRendererGdiplus, 0},  {u"-1", kRendererGdiplus, 0},
        {u"99", kRendererGdiplus, 0},  {u"1x", kRendererGdiplus, 0}, {u"2", kRendererDirect3D9, 1},
        {u"0", kRendererOpenGL, 1},
    };
    Platform::Ui::WindowClassInfo info;
    info.name = "RendererTest";
    system_.RegisterClass(info);
    struct : Platform::Ui::WindowProcedure {
        Platform::Ui::LRESULT WindowProc(uint32_t, Platform::Ui::WPARAM, Platform::Ui::LPARAM) override { return 0; }
    } procedure;
    Platform::Ui::WindowCreateParams params;
    params.className = "RendererTest";
    params.rect = {0, 0, 100, 80};
    const WindowHandle window = system_.CreateWindow(params, &procedure);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::u16string(c.setting)));
        const size_t messagesBefore = system_.GetMessageBoxes().size();
        Testing::TestApplication& app = MakeApp();
        const IniFileHandle file = app.GetSettingsFile(LFrameworkApp::kAppSettingsFile);
        ASSERT_NE(file, 0);
        app.GetSettingsManager().SetString(file, u"RendererType", c.setting);
        EXPECT_EQ(app.GetRendererType(), c.kind);
        const RCPtr<LRenderer> renderer =
            PanelProgram::CreateRenderer(system_, app.GetRendererType(), {0, 0, 100, 80}, window);
        EXPECT_NE(dynamic_cast<LGDIRenderer*>(renderer.Get()), nullptr) << "the panel draws with GDI+";
        EXPECT_EQ(system_.GetMessageBoxes().size() - messagesBefore, c.messages);
        app_ = nullptr;
    }
    system_.DestroyWindow(window);
}

// RendererType 2 names a renderer that does not exist here: the user is told once, later starts
// draw with GDI+ without a word, and the setting stays as the user left it.
TEST_F(PanelApplicationTest, AnUnavailableRendererIsToldOfOnce)
{
    Platform::Ui::WindowClassInfo info;
    info.name = "RendererOnceTest";
    system_.RegisterClass(info);
    struct : Platform::Ui::WindowProcedure {
        Platform::Ui::LRESULT WindowProc(uint32_t, Platform::Ui::WPARAM, Platform::Ui::LPARAM) override { return 0; }
    } procedure;
    Platform::Ui::WindowCreateParams params;
    params.className = "RendererOnceTest";
    params.rect = {0, 0, 100, 80};
    const WindowHandle window = system_.CreateWindow(params, &procedure);
    for (const size_t told : {1u, 0u, 0u}) {
        SCOPED_TRACE(told == 1 ? "first start" : "a later start");
        const size_t messagesBefore = system_.GetMessageBoxes().size();
        Testing::TestApplication& app = MakeApp();
        const IniFileHandle file = app.GetSettingsFile(LFrameworkApp::kAppSettingsFile);
        ASSERT_NE(file, 0);
        if (told == 1)
            app.GetSettingsManager().SetInt(file, u"RendererType", kRendererDirect3D9);
        const RCPtr<LRenderer> renderer =
            PanelProgram::CreateRenderer(system_, app.GetRendererType(), {0, 0, 100, 80}, window, &app);
        EXPECT_NE(dynamic_cast<LGDIRenderer*>(renderer.Get()), nullptr) << "the panel draws with GDI+";
        EXPECT_EQ(system_.GetMessageBoxes().size() - messagesBefore, told);
        int32_t stored = -1;
        app.GetSettingsManager().GetInt(file, u"RendererType", -1, stored);
        EXPECT_EQ(stored, kRendererDirect3D9);
        app.ReleaseFrameworkObjects();
        app_ = nullptr; // the settings are written when the application goes
    }
    system_.DestroyWindow(window);
}

TEST_F(PanelApplicationTest, TheClockAdvancesWithEveryFrameOfAMinute)
{
    Testing::TestApplication& app = MakeApp();
    const double start = app.GetElapsedSeconds();
    // One reading per 33 ms frame, as the frame timer makes them, for a minute.
    for (int frame = 0; frame < 1800; ++frame) {
        clock_.Advance(std::chrono::milliseconds(33));
        app.GetElapsedSeconds();
    }
    EXPECT_NEAR(app.GetElapsedSeconds() - start, 1800 * 0.033, 1e-6);
}

TEST_F(PanelApplicationTest, TheExitRequestEndsTheLoopUnlessTheProgramRefuses)
{
    Testing::TestApplication& app = MakeApp();
    ASSERT_GE(app.RunApplicationStartup(), 0);
    ASSERT_GE(app.CreateMainWindow(1), 0);
    const WindowHandle main = app.GetMainWindow()->GetHandle();

    app.refuseExit = true;
    app.PostExitRequest();
    app.ProcessIdle(true);
    EXPECT_FALSE(app.IsExiting());
    EXPECT_TRUE(system_.IsWindow(main));

    app.refuseExit = false;
    app.PostExitRequest();
    app.ProcessIdle(true);
    EXPECT_TRUE(app.IsExiting());
    // WM_CLOSE reaches the main window, then the loop ends.
    Platform::Ui::Message message{};
    while (system_.GetMessage(message))
        system_.DispatchMessage(message);
    EXPECT_FALSE(system_.IsWindow(main));
    EXPECT_EQ(system_.GetStarvedQuits(), 0u) << "the loop ended by the exit, not by running dry";
}

// "-designer" (any case, "-" or "/") opens the designer once start-up is done, as its hot key
// would: the request waits in the application center until the first idle pass; without it, or
// with the word only inside another argument, nothing opens.
TEST_F(PanelApplicationTest, TheDesignerSwitchOpensTheApplicationEditorAfterStartUp)
{
    const auto editorWindows = [](Testing::TestApplication& app) {
        int count = 0;
        for (uint32_t i = 0; i < app.GetRootWindows().GetCount(); ++i)
            count += dynamic_cast<LAppEditDlgBase*>(app.GetRootWindows()[i]->GetRootControl().Get()) != nullptr;
        return count;
    };
    struct Case {
        const char16_t* line;
        int editors;
    } cases[] = {
        {u"zq5100-panel /DESIGNER", 1},
        {u"zq5100-panel -skin_folder:/tmp/designer", 0},
        {u"zq5100-panel", 0},
    };
    for (const Case& c : cases) {
        Testing::TestApplication& app = MakeApp(c.line);
        app.ParseCommandLine(app.GetCommandLine());
        ASSERT_GE(app.RunApplicationStartup(), 0);
        ASSERT_GE(app.CreateMainWindow(1), 0);
        EXPECT_EQ(editorWindows(app), 0) << "not before the first idle pass";
        app.ProcessIdle(true);
        EXPECT_EQ(editorWindows(app), c.editors) << std::string(WideString(c.line).ToNarrow().GetBuffer());
        if (c.editors != 0) {
            RCPtr<LAppEditDlgBase> editor = LAppEditDlgBase::FindOpenEditor();
            ASSERT_TRUE(editor);
            EXPECT_EQ(std::u16string(editor->GetName().GetBuffer()), u"dialogAppSkinEditor");
            // A second start's "-designer" brings the open editor forward: still one.
            app.OnCopyData(u"zq5100-panel -designer");
            app.ProcessIdle(true);
            EXPECT_EQ(editorWindows(app), 1);
        }
    }
}

// The desktop's close button reaches the application as a posted exit request: the message loop
// drains it in its idle passes, and the program ends.
TEST_F(PanelApplicationTest, TheCloseButtonEndsTheMessageLoop)
{
    Testing::TestApplication& app = MakeApp();
    ASSERT_GE(app.RunApplicationStartup(), 0);
    ASSERT_GE(app.CreateMainWindow(1), 0);
    const WindowHandle main = app.GetMainWindow()->GetHandle();
    // A loop that never drained would tick frames for ever: it is stopped after a while.
    int frames = 0;
    bool stopped = false;
    system_.SetIdleScript([&] {
        if (++frames == 300) {
            stopped = true;
            system_.PostQuitMessage(0);
        }
        return false;
    });
    system_.PostMessage(main, Platform::Ui::WM_SYSCOMMAND, Platform::Ui::SC_CLOSE, 0);
    app.RunMessageLoop();
    EXPECT_FALSE(stopped) << "the exit request was never carried out";
    EXPECT_TRUE(app.IsExiting());
    EXPECT_FALSE(system_.IsWindow(main));
}

TEST_F(PanelApplicationTest, AltF4EndsTheProgramUnlessASavedHotKeyHoldsIt)
{
    const KeyCode altF4 = KeyCode::Parse(u"Alt+VKEY_F4");
    {
        Testing::TestApplication& app = MakeApp();
        ASSERT_GE(app.RunApplicationStartup(), 0);
        EXPECT_EQ(app.hotKeys->FindCommand(altF4.GetKeyWord()), WideString(u"NID_APP_EXIT_REQ"));
    }
    TearDown();
    {
        Testing::TestApplication& app = MakeApp();
        app.hotKeys->AddHotKey(altF4, u"NID_SHOW_HELP");
        ASSERT_GE(app.RunApplicationStartup(), 0);
        EXPECT_EQ(app.hotKeys->FindCommand(altF4.GetKeyWord()), WideString(u"NID_SHOW_HELP"));
    }
}

TEST_F(PanelApplicationTest, CursorsComeFromTheProgramTheSystemOrNowhere)
{
    Testing::TestApplication& app = MakeApp();
    const CursorHandle arrow = system_.GetSystemCursor(Platform::Ui::SystemCursor::Arrow);
    EXPECT_EQ(app.GetCursor(u"UI_CURSOR_MAG"), nullptr);
    EXPECT_EQ(app.GetCursor(u"UI_CURSOR_SPLIT_V"), nullptr);
    EXPECT_EQ(app.GetCursor(u"UI_CURSOR_NO_SUCH_CURSOR"), arrow);
    EXPECT_EQ(app.GetCursor(u"UI_CURSOR_IBEAM"), system_.GetSystemCursor(Platform::Ui::SystemCursor::IBeam));
    const CursorHandle move = app.GetCursor(u"UI_CURSOR_DROP_MOVE");
    const CursorHandle copy = app.GetCursor(u"UI_CURSOR_DROP_COPY");
    EXPECT_NE(move, nullptr);
    EXPECT_NE(copy, nullptr);
    EXPECT_NE(move, copy);
    EXPECT_NE(move, arrow);
    EXPECT_EQ(app.GetCursor(u"UI_CURSOR_DROP_MOVE"), move) << "made once";
}

TEST_F(PanelApplicationTest, TheMainWindowIsAFixedWindowOfTheIdentityClassTitledWithTheCompany)
{
    Testing::TestApplication& app = MakeApp();
    ASSERT_GE(app.RunApplicationStartup(), 0);
    ASSERT_GE(app.CreateMainWindow(app.GetRendererType()), 0);
    const WindowHandle main = app.GetMainWindow()->GetHandle();
    EXPECT_EQ(system_.GetClassName(main), std::string(kPanelIdentityText));
    EXPECT_EQ(system_.GetWindowText(main), u"Kavro DJ");
    using namespace Platform::Ui;
    EXPECT_EQ(system_.GetStyle(main) & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME),
              WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
    WinRect client{};
    system_.GetClientRect(main, client);
    EXPECT_EQ(client.Width(), 324);
    EXPECT_EQ(client.Height(), 200);
    int32_t iconWidth = 0, iconHeight = 0;
    system_.GetWindowIconSize(main, iconWidth, iconHeight);
    EXPECT_EQ(iconWidth, 32);
    EXPECT_EQ(iconHeight, 32);
    ASSERT_TRUE(app.GetRootWindows().GetCount() > 0);
    EXPECT_TRUE(app.GetRootWindows()[0]->GetRootControl()) << "mainControl";
}

// Dialogs and other top-level controls get windows of their own, owned by a root window that
// lends them its renderer, with the control's size as their client size.
TEST_F(PanelApplicationTest, WindowsOfControlsNeedARootWindowAndTakeTheControlsSize)
{
    Testing::TestApplication& app = MakeApp();
    ASSERT_GE(app.RunApplicationStartup(), 0);
    RCPtr<LControl> control;
    factory_->CreateControl(control, factory_->FindControlDescriptor(u"mainControl"), nullptr);
    ASSERT_TRUE(control);
    control->SetBounds(RectD{40, 30, 200, 120});
    EXPECT_EQ(app.RunModalRootWindow(control, true), E_FAIL) << "no root window to own it";
    EXPECT_EQ(app.CreateTopLevelRootWindow(control, true, true, false), E_FAIL);
    EXPECT_EQ(app.GetWindows().GetCount(), 0u) << "nothing made";

    ASSERT_GE(app.CreateMainWindow(1), 0);
    const int32_t index = app.CreateTopLevelRootWindow(control, true, true, false);
    ASSERT_EQ(index, 1);
    const RCPtr<LRootWindow> root = app.GetRootWindows()[1];
    EXPECT_EQ(root->GetRootControl().Get(), control.Get());
    EXPECT_EQ(root->GetRenderer().Get(), app.GetRootWindows()[0]->GetRenderer().Get()) << "the owner's renderer";
    const WindowHandle window = root->GetOSWindow()->GetHandle();
    using namespace Platform::Ui;
    WinRect client{};
    system_.GetClientRect(window, client);
    // As the window's main control it is laid out by its descriptor (324 x 200), and the window
    // takes the size it ends with.
    EXPECT_EQ(control->GetWidth(), 324);
    EXPECT_EQ(control->GetHeight(), 200);
    EXPECT_EQ(client.Width(), 324);
    EXPECT_EQ(client.Height(), 200);
    EXPECT_EQ(system_.GetStyle(window) & (WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME),
              WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX)
        << "a fixed control makes a fixed window";
    EXPECT_EQ(system_.GetParent(window), nullptr) << "top-level";
}

// A saved placement on monitors that are gone, or a window larger than the screen: the window
// comes back onto the virtual screen, whatever that screen's coordinates.
TEST_F(PanelApplicationTest, ASavedPlacementIsHeldOnTheScreenWhereverItsMonitorsLie)
{
    using Platform::Ui::MonitorInfo;
    using Platform::Ui::WinRect;
    struct Case {
        const char* what;
        std::vector<MonitorInfo> monitors;
        WinRect saved;
        int32_t expectedLeft, expectedTop;
    };
    // Roughly the window around the 324 x 200 client; the fixed size puts it right in any case.
    const int32_t frameWidth = 324 + 16, frameHeight = 200 + 39;
    constexpr int32_t kAtRightEdge = INT32_MIN;
    const MonitorInfo primary{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}};
    const MonitorInfo left{{-1280, 0, 0, 1024}, {-1280, 0, 0, 1000}};
    // A narrow monitor: the panel's fixed size is wider than the screen.
    const MonitorInfo narrowLeft{{-300, 100, 0, 900}, {-300, 100, 0, 880}};
    const Case cases[] = {
        {"on the screen", {primary}, {100, 120, 100 + frameWidth, 120 + frameHeight}, 100, 120},
        {"beyond the right edge", {primary}, {1800, 50, 1800 + frameWidth, 50 + frameHeight}, kAtRightEdge, 50},
        {"on a monitor that is gone", {primary}, {-1000, -500, -1000 + frameWidth, -500 + frameHeight}, 0, 0},
        {"left of the primary", {primary, left}, {-1200, 10, -1200 + frameWidth, 10 + frameHeight}, -1200, 10},
        {"wider than the screen that lies left of zero", {narrowLeft}, {-250, 120, -250 + frameWidth, 120 + frameHeight},
         -300, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        system_.SetMonitors(c.monitors);
        Testing::TestApplication& app = MakeApp();
        WindowPlacement placement;
        placement.showCommand = Platform::Ui::SW_SHOWNORMAL_COMMAND;
        placement.normalPosition = c.saved;
        const auto bytes = placement.ToBytes();
        app.WriteProfileBinary(kPanelIdentityText, "WP", std::vector<uint8_t>(bytes.begin(), bytes.end()));
        ASSERT_GE(app.RunApplicationStartup(), 0);
        ASSERT_GE(app.CreateMainWindow(1), 0);
        WinRect rect{}, client{};
        system_.GetWindowRect(app.GetMainWindow()->GetHandle(), rect);
        system_.GetClientRect(app.GetMainWindow()->GetHandle(), client);
        EXPECT_EQ(rect.left, c.expectedLeft == kAtRightEdge ? 1920 - rect.Width() : c.expectedLeft);
        EXPECT_EQ(rect.top, c.expectedTop);
        EXPECT_EQ(client.Width(), 324) << "the fixed size stays";
        EXPECT_EQ(client.Height(), 200);
        TearDown();
    }
}

TEST(KeepInsideBoundTest, PlacesEachAxisInsideTheBound)
{
    struct Case {
        RectL rect, bound;
        int32_t x, y;
    };
    const Case cases[] = {
        {{10, 10, 100, 50}, {0, 0, 800, 600}, 10, 10},
        {{-40, 700, 100, 50}, {0, 0, 800, 600}, 0, 550},
        {{750, -5, 100, 50}, {0, 0, 800, 600}, 700, 0},
        {{500, 10, 900, 50}, {0, 0, 800, 600}, 0, 10},
        {{-2000, 10, 900, 50}, {-1600, 0, 800, 600}, -1600, 10},
        {{10, 10, 100, 700}, {0, 100, 800, 600}, 10, 100},
        {{INT32_MAX - 10, INT32_MIN, 100, 50}, {0, 0, 800, 600}, 700, 0},
    };
    for (const Case& c : cases) {
        const RectL placed = KeepInsideBound(c.rect, c.bound);
        EXPECT_EQ(placed.x, c.x) << c.rect.x << "," << c.rect.width;
        EXPECT_EQ(placed.y, c.y) << c.rect.y << "," << c.rect.height;
        EXPECT_EQ(placed.width, c.rect.width);
        EXPECT_EQ(placed.height, c.rect.height);
    }
}

// The string table is data a translator wrote: only a format that puts in the one code is used.
TEST(StartupErrorTextTest, OnlyASingleIntegerFormatFromTheTableIsUsed)
{
    const std::u16string builtIn = u"The application encountered problems during startup and will now close.  (Error code = 902)";
    struct Case {
        const char16_t* entry;
        std::u16string expected;
    };
    const Case cases[] = {
        {u"Error ID %d.", u"Error ID 902."},
        {u"%d%% done", u"902% done"},
        {u"[%08X]", u"[00000386]"},
        {u"No code here", u"No code here"},
        {u"%s", builtIn},
        {u"%d and %d", builtIn},
        {u"%n%d", builtIn},
        {u"%*d", builtIn},
        {u"%ld", builtIn},
        {u"%S", builtIn},
        {u"trailing %", builtIn},
    };
    for (const Case& c : cases) {
        LStringTable::EntryMap entries;
        entries[u"EXCEPTION_ID"].texts[LStringTable::kEnglish] = WideString(c.entry);
        const RCPtr<LStringTable> table = LStringTable::Create(entries);
        const WideString text = StartupErrorText(table.Get(), 902);
        EXPECT_EQ(std::u16string(text.GetBuffer(), text.GetLength()), c.expected)
            << testing::PrintToString(std::u16string(c.entry));
    }
    EXPECT_EQ(std::u16string(StartupErrorText(nullptr, 902).GetBuffer()), builtIn);
    const RCPtr<LStringTable> empty = LStringTable::Create({});
    EXPECT_TRUE(StartupErrorText(empty.Get(), 902).IsEmpty());
}

// What stopped a start is said in its box below the start-up text, as a person reads it: memory
// by name, a thread that could not be started (std::thread says only "Resource temporarily
// unavailable", as in a pids cgroup of 4) as a thread, anything else in its own words.
TEST(StartupErrorTextTest, TheBoxSaysWhatStoppedTheStart)
{
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::string reason;
    };
    const std::filesystem::filesystem_error busyFile("cannot read", "/tmp/x",
                                                     std::make_error_code(std::errc::resource_unavailable_try_again));
    const Case cases[] = {
        {"memory", std::make_exception_ptr(std::bad_alloc()), "Out of memory."},
        // What std::thread throws when no thread can be had.
        {"a thread", std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again))),
         "A thread could not be started: the program is out of threads or memory (Resource temporarily unavailable)."},
        {"a file", std::make_exception_ptr(busyFile), busyFile.what()},
        {"anything else", std::make_exception_ptr(std::runtime_error("the skin folder cannot be read")),
         "the skin folder cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& error) {
            EXPECT_EQ(StartupFailureReason(error), c.reason);
        }
    }
    Platform::Ui::HeadlessWindowSystem system;
    ShowStartupErrorMessage(system, nullptr, "Out of memory.");
    ASSERT_EQ(system.GetMessageBoxes().size(), 1u);
    EXPECT_EQ(system.GetMessageBoxes()[0].text,
              u"The application encountered problems during startup and will now close.\n\nOut of memory.");
    EXPECT_EQ(system.GetMessageBoxes()[0].flags, Platform::Ui::MB_ICONERROR);
}

} // namespace
} // namespace HY
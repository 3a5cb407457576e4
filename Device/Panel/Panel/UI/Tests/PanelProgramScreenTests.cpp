// The program zq5100-panel as a person meets it, on an X server of the tests' own: the main
// window comes up with the panel drawn in it (read back from the screen), 324 x 200 and of a
// fixed size, titled with the company and found by its identity class; a second start hands its
// command line to the first and ends at once without a window; without the JSON descriptor the
// XML documents carry the skin; without either the start-up error box appears, and closing it
// ends the program with exit code 0; "-designer" opens the designer's window from the designer
// skin beside the panel, compared with its reviewed picture, and its Go > Child Control menu
// opens the control editor of the panel's main control (its picture reviewed too);
// from the designer's go-to-child menus a person opens the editors of the main control and of its
// device view, moves the view on the layout page with the mouse, and the panel shows it moved at
// once while the editor's title marks the edit; one SIGTERM with designer edits pending ends the
// program without a question, leaves its skin folder as it was and names the edits on stderr; a
// child that would contain its own control is refused in a box, a second start for another
// skin folder is told in a box which folder the running designer edits, and an export into a
// folder every user may write is refused in a box and writes nothing. On a German keyboard the
// designer's keyboard road is the same and AltGr types the layout's characters into its fields;
// under a window manager (openbox) its Alt+drag and Alt+F4 open no menu of the designer. Under
// fluxbox the designer's close asks about its edit every time; under openbox, icewm and fluxbox its
// question stands over the editor it is about, and the editor paints while it waits; a designer
// window another program destroys is closed as its close button would close it; where the screen
// has room the designer opens beside the panel.
// With ZQ5100_SCREENSHOT_DIR set, the main window's picture is written there (and the screen
// before that signal); with ZQ5100_RECORD_PICTURES=1 the designer's pictures are written as the
// new references.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Device/Panel/Panel/UI/SkinGenerator/PanelSkinPalette.h"
#include "Device/Panel/Panel/UI/Tests/ChildProcess.h"
#include "Platform/Gdiplus/Testing/ReferencePictures.h"
#include "Device/Panel/Panel/UI/Tests/X11Desktop.h"
#include "Platform/Gdiplus/PngCodec.h"
#include "Platform/Ui/Window/VirtualXServer.h"

namespace {

using PanelTesting::ChildProcess;
using PanelTesting::WaitFor;

// One run of the program with settings, registry and identity of the test's own.
class PanelProcess : public ChildProcess {
public:
    PanelProcess(const std::string& display, const std::filesystem::path& folder, std::vector<std::string> arguments = {},
                 const std::string& withheld = {}, const std::string& name = "first")
        : ChildProcess(Arguments(std::move(arguments)), Environment(display, folder, withheld), folder / name)
    {
    }

private:
    static std::vector<std::string> Arguments(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), ZQ_PANEL_PROGRAM);
        return arguments;
    }
    static std::vector<std::string> Environment(const std::string& display, const std::filesystem::path& folder,
                                                const std::string& withheld)
    {
        // The test's window scope stays: the programs it starts see each other and nobody else.
        std::vector<std::string> environment = PanelTesting::EnvironmentWithout([](std::string_view e) {
            return e.rfind("DISPLAY=", 0) == 0 || e.rfind("XDG_CONFIG", 0) == 0 ||
                   (e.rfind("ZQ5100_", 0) == 0 && e.rfind("ZQ5100_WINDOW_SCOPE=", 0) != 0);
        });
        environment.push_back("DISPLAY=" + display);
        environment.push_back("XDG_CONFIG_HOME=" + (folder / "user").string());
        environment.push_back("XDG_CONFIG_DIRS=" + (folder / "common").string());
        environment.push_back("ZQ5100_REGISTRY=" + (folder / "registry").string());
        // As installed: the device-control library named in the registry, the driver service
        // chosen (none answers at the socket, so no unit is connected).
        environment.push_back("ZQ5100_DRIVER_TRANSPORT=service");
        environment.push_back("ZQ5100_DRIVER_SOCKET=" + (folder / "no-service.sock").string());
        if (!withheld.empty())
            environment.push_back("ZQ5100_PANEL_WITHHOLD=" + withheld);
        return environment;
    }
};

// With ZQ5100_SCREENSHOT_DIR set, that part of the screen (by default the whole of it) as
// name.png there.
void ShootScreen(const std::string& display, const std::string& name, int x = 0, int y = 0, int width = 1024,
                 int height = 768)
{
    const char* folder = std::getenv("ZQ5100_SCREENSHOT_DIR");
    if (folder == nullptr)
        return;
    std::vector<uint32_t> screen = X11Desktop::ReadScreen(display, x, y, width, height);
    for (uint32_t& p : screen)
        p |= 0xFF000000u;
    std::vector<uint8_t> png;
    if (screen.size() == static_cast<size_t>(width) * height &&
        Gdiplus::EncodePng(width, height, width * 4, screen.data(), png) == Gdiplus::Ok)
        std::ofstream(std::string(folder) + "/" + name + ".png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

// The last mapped window on the display whose title starts with prefix and holds part; empty
// when none came before the program ended or the patience ran out.
std::optional<X11Desktop::TopLevelWindow> TitledOn(const std::string& display, ChildProcess& program,
                                                   const std::string& prefix, const std::string& part = {})
{
    std::optional<X11Desktop::TopLevelWindow> found;
    WaitFor([&] {
        for (const auto& window : X11Desktop::MappedWindows(display))
            if (window.title.rfind(prefix, 0) == 0 && window.title.find(part) != std::string::npos)
                found = window;
        return found.has_value() || program.Poll().has_value();
    });
    return found;
}

// Whether the entry is the hidden mark by which a running panel holds its skin folder (one designer
// per folder, whatever view reaches it), which goes with the panel.
bool IsPanelsMark(const std::filesystem::path& entry)
{
    return entry.filename().string().rfind(".designer-holder-", 0) == 0;
}

// Whether the folder holds nothing but a running panel's mark.
bool HoldsNothingButTheMark(const std::filesystem::path& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (!IsPanelsMark(entry.path()))
            return false;
    return true;
}

bool IsMapped(const std::string& display, unsigned long id)
{
    const auto windows = X11Desktop::MappedWindows(display);
    return std::any_of(windows.begin(), windows.end(), [&](const auto& w) { return w.id == id; });
}

// The application editor of the program on that display once drawn, with an "x" typed at the end
// of the application's name as a hand types it (its title then marked as edited); empty when
// that did not come about.
std::optional<X11Desktop::TopLevelWindow> EditTheApplicationName(const std::string& display, ChildProcess& program)
{
    const auto designer = TitledOn(display, program, "Edit Application: ");
    if (!designer || !WaitFor([&] {
            return X11Desktop::ReadScreen(display, designer->x + 4, designer->y + 40, 1, 1) ==
                   std::vector<uint32_t>{0xECEEF1u};
        }))
        return std::nullopt;
    X11Desktop::MovePointer(display, designer->x + 200, designer->y + 42);
    X11Desktop::PressButton(display, designer->x + 200, designer->y + 42);
    X11Desktop::ReleaseButton(display, designer->x + 200, designer->y + 42);
    // A window manager may hold the click before it hands it on: the keys go once it and then
    // the program have handled it, so that End moves the caret after the click's.
    if (!WaitFor([&] { return X11Desktop::KeyboardFocus(display) == designer->id; }) ||
        !X11Desktop::WaitForWindowManager(display) || !X11Desktop::WaitForProgram(display))
        return std::nullopt;
    X11Desktop::TypeKeys(display, {"End", "x", "Return"});
    return TitledOn(display, program, "Edit Application: ", "x (*)");
}

// The text of the application's name as it shows in the application editor's field, without
// the caret (which is drawn in black, the text in the skin's dark grey).
constexpr int kNameFieldWidth = 128;
std::vector<uint32_t> NameFieldText(const std::string& display, const X11Desktop::TopLevelWindow& designer)
{
    std::vector<uint32_t> text = X11Desktop::ReadScreen(display, designer.x + 136, designer.y + 33, kNameFieldWidth, 18);
    std::replace(text.begin(), text.end(), 0u, 0xFFFFFFu);
    return text;
}

// The column after the last letter of a name field's text.
int TextEnd(const std::vector<uint32_t>& text)
{
    int end = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] != 0xFFFFFFu)
            end = std::max(end, static_cast<int>(i % kNameFieldWidth) + 1);
    return end;
}

class PanelProgramScreenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new Platform::Ui::VirtualXServer("1024x768x24"); }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override
    {
        if (server_->Display().empty())
            GTEST_SKIP() << "no Xvfb";
        std::string pattern = (std::filesystem::temp_directory_path() / "zq-panel-screen-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        // The device-control library where an installation leaves it, so that the panel has
        // nothing to tell at start.
        const std::filesystem::path software = folder_ / "software";
        std::filesystem::create_directories(software);
        std::filesystem::create_symlink(TESSARC_LIBRARY, software / "libTessarc.so");
        Install();
    }
    void Install()
    {
        ChildProcess install({ZQ_QUAVIX_INSTALL, "--software-path", (folder_ / "software").string()},
                             {"ZQ5100_REGISTRY=" + (folder_ / "registry").string()}, folder_ / "install");
        ASSERT_EQ(install.WaitForExit(), 0) << install.Output();
    }
    void TearDown() override
    {
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }

    static std::string Identity() { return "{8D61740A-65A6-442B-8519-347F21027D95}_ControlPanel"; }
    const std::string& Display() const { return server_->Display(); }

    std::vector<X11Desktop::TopLevelWindow> PanelWindows() const
    {
        std::vector<X11Desktop::TopLevelWindow> windows;
        for (const auto& window : X11Desktop::MappedWindows(Display()))
            if (window.className == Identity() || window.instanceName == Identity())
                windows.push_back(window);
        return windows;
    }
    std::optional<X11Desktop::TopLevelWindow> WaitForPanelWindow(PanelProcess& panel)
    {
        std::optional<X11Desktop::TopLevelWindow> found;
        WaitFor([&] {
            const auto windows = PanelWindows();
            if (!windows.empty())
                found = windows.front();
            return found.has_value() || panel.Poll().has_value();
        });
        return found;
    }

    // The window's picture once the panel has drawn it whole (the header band and the footer
    // band, where a box may have stood, are the panel's colours); written to
    // ZQ5100_SCREENSHOT_DIR as name.png when that is set.
    std::vector<uint32_t> WaitForPicture(const X11Desktop::TopLevelWindow& window, const char* name)
    {
        std::vector<uint32_t> pixels;
        WaitFor([&] {
            pixels = X11Desktop::ReadScreen(Display(), window.x, window.y, window.width, window.height);
            return pixels.size() == static_cast<size_t>(window.width) * window.height && window.height > 195 &&
                   window.width > 300 && pixels[3 * window.width + 160] == SkinGenerator::Palette::kHeader &&
                   pixels[195 * window.width + 300] == SkinGenerator::Palette::kFooter;
        });
        if (const char* folder = std::getenv("ZQ5100_SCREENSHOT_DIR"); folder != nullptr && !pixels.empty()) {
            std::vector<uint32_t> opaque(pixels);
            for (uint32_t& p : opaque)
                p |= 0xFF000000u;
            std::vector<uint8_t> png;
            if (Gdiplus::EncodePng(window.width, window.height, window.width * 4, opaque.data(), png) == Gdiplus::Ok)
                std::ofstream(std::string(folder) + "/" + name + ".png", std::ios::binary)
                    .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        }
        return pixels;
    }

    // The skin's bands and fields where the skin puts them, and text in the header.
    void ExpectPanelPicture(const std::vector<uint32_t>& pixels, int width)
    {
        using namespace SkinGenerator::Palette;
        ASSERT_EQ(pixels.size(), static_cast<size_t>(width) * 200);
        const auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; };
        EXPECT_EQ(at(160, 3), kHeader);
        EXPECT_EQ(at(160, 100), kBody);
        EXPECT_EQ(at(300, 195), kFooter);
        // The rate field, enabled or not yet (the engine's first reports may or may not be in).
        EXPECT_TRUE(at(100, 90) == kFieldFill || at(100, 90) == kFieldFillDisabled) << std::hex << at(100, 90);
        std::set<uint32_t> colours;
        for (int y = 11; y < 33; ++y)
            for (int x = 190; x < 312; ++x)
                colours.insert(at(x, y));
        EXPECT_GT(colours.size(), 4u) << "the product name is drawn";
    }

    // The last mapped window whose title starts with prefix and holds part; empty when none came
    // before the program ended or the patience ran out.
    std::optional<X11Desktop::TopLevelWindow> WindowTitled(PanelProcess& panel, const std::string& prefix,
                                                           const std::string& part = {}) const
    {
        std::optional<X11Desktop::TopLevelWindow> found;
        WaitFor([&] {
            for (const auto& window : X11Desktop::MappedWindows(Display()))
                if (window.title.rfind(prefix, 0) == 0 && window.title.find(part) != std::string::npos)
                    found = window;
            return found.has_value() || panel.Poll().has_value();
        });
        return found;
    }
    // The 16 x 8 pixels of the screen around a point.
    std::vector<uint32_t> Area(int x, int y) const { return X11Desktop::ReadScreen(Display(), x - 8, y - 4, 16, 8); }
    void Click(int x, int y) const
    {
        X11Desktop::MovePointer(Display(), x, y);
        X11Desktop::PressButton(Display(), x, y);
        X11Desktop::ReleaseButton(Display(), x, y);
    }
    // Clicks (x, y) and waits until what lies around (itemX, itemY) changes (a menu item shows,
    // a value is redrawn).
    bool ClickAndWaitForChange(int x, int y, int itemX, int itemY) const
    {
        const std::vector<uint32_t> before = Area(itemX, itemY);
        Click(x, y);
        return WaitFor([&] { return Area(itemX, itemY) != before; }, std::chrono::seconds(10));
    }

    // The application editor of the run once drawn (its background at the left edge).
    std::optional<X11Desktop::TopLevelWindow> DrawnDesigner(PanelProcess& panel) const
    {
        const auto designer = WindowTitled(panel, "Edit Application: ");
        if (!designer || !WaitFor([&] {
                return X11Desktop::ReadScreen(Display(), designer->x + 4, designer->y + 40, 1, 1) ==
                       std::vector<uint32_t>{0xECEEF1u};
            }))
            return std::nullopt;
        return designer;
    }
    void GoByTheKeyboardAlone(const std::string& shots);
    // In the designer of the run: an "x" typed at the end of the application's name, then in the
    // control editor of mainControl (Go > Child Control) one click on the "+" of the horizontal
    // position's absolute offset; both windows marked as edited.
    void EditTheApplicationAndAControl(PanelProcess& panel)
    {
        const auto designer = WindowTitled(panel, "Edit Application: ");
        ASSERT_TRUE(designer) << panel.Output();
        ASSERT_TRUE(WaitFor([&] {
            const std::vector<uint32_t> corner = X11Desktop::ReadScreen(Display(), designer->x + 4, designer->y + 40, 1, 1);
            return corner.size() == 1 && corner[0] == 0xECEEF1u;
        }));
        // The application's name: one more letter typed at its end.
        Click(designer->x + 200, designer->y + 42);
        ASSERT_TRUE(X11Desktop::TypeKeys(Display(), {"End", "x", "Return"}));
        ASSERT_TRUE(WindowTitled(panel, "Edit Application: KavroDJZQ5100x (*)")) << panel.Output();
        // Go > Child Control > mainControl, then the layout tab and one click on the "+" of the
        // horizontal position's absolute offset.
        ASSERT_TRUE(ClickAndWaitForChange(designer->x + 90, designer->y + 10, designer->x + 100, designer->y + 54));
        ASSERT_TRUE(ClickAndWaitForChange(designer->x + 100, designer->y + 54, designer->x + 300, designer->y + 54));
        Click(designer->x + 300, designer->y + 54);
        const auto editor = WindowTitled(panel, "ControlPanel.MainControl:", " : mainControl");
        ASSERT_TRUE(editor) << panel.Output();
        ASSERT_TRUE(WaitFor([&] {
            const std::vector<uint32_t> label = Area(editor->x + 90, editor->y + 10);
            return std::set<uint32_t>(label.begin(), label.end()).size() > 1;
        }));
        EXPECT_EQ(editor->title.rfind("(*", 0), std::string::npos) << "no edits yet: " << editor->title;
        const int plusX = editor->x + 314, plusY = editor->y + 372;
        ASSERT_TRUE(ClickAndWaitForChange(editor->x + 167, editor->y + 61, plusX - 62, plusY + 6));
        ASSERT_TRUE(ClickAndWaitForChange(plusX, plusY, plusX - 62, plusY + 6));
        ASSERT_TRUE(WindowTitled(panel, "(*", " : mainControl")) << "the edit is marked: " << panel.Output();
    }

    // Under a window manager: the managed window whose title holds part once its frame is around
    // it and it has stood still for ten looks (a window manager frames a new window, then the
    // program places it again where its inside belongs).
    std::optional<X11Desktop::TopLevelWindow> SettledWindow(PanelProcess& panel, const std::string& part) const
    {
        std::optional<X11Desktop::TopLevelWindow> found;
        int still = 0;
        WaitFor([&] {
            std::optional<X11Desktop::TopLevelWindow> now;
            for (const auto& window : X11Desktop::ManagedWindows(Display()))
                if (window.title.find(part) != std::string::npos)
                    now = window;
            const bool same = now && found && now->x == found->x && now->y == found->y && now->frameX == found->frameX &&
                              now->frameY == found->frameY && now->frameHeight > now->height;
            still = same ? still + 1 : 0;
            found = now;
            return still >= 10 || panel.Poll().has_value();
        });
        return still >= 10 ? found : std::nullopt;
    }

    // Keycodes of the server's keyboard (evdev), by the keys' places.
    static constexpr unsigned kLeftAlt = 64, kAltGr = 108, kQ = 24, kE = 26, kSeven = 16, kEight = 17, kNine = 18,
                              kZero = 19, kRightOfZero = 20, kLessGreater = 94, kPlus = 35, kX = 53, kY = 52, kZ = 29, kReturn = 36,
                              kF4 = 70;

    static Platform::Ui::VirtualXServer* server_;
    std::filesystem::path folder_;
};

Platform::Ui::VirtualXServer* PanelProgramScreenTest::server_ = nullptr;

// The same on a German keyboard.
class GermanKeyboardScreenTest : public PanelProgramScreenTest {
protected:
    static void SetUpTestSuite() { server_ = new Platform::Ui::VirtualXServer("1024x768x24", "de"); }
};

// On a German keyboard with a window manager (openbox, as installed: Alt+drag moves a window,
// Alt+F4 closes it), which frames the windows and gives a new window the focus.
class WindowManagerScreenTest : public PanelProgramScreenTest {
protected:
    static void SetUpTestSuite()
    {
        server_ = new Platform::Ui::VirtualXServer("1024x768x24", "de");
        managed_ = server_->StartWindowManager();
    }
    void SetUp() override
    {
        if (!managed_ || !X11Desktop::WindowManagerRuns(Display()))
            GTEST_SKIP() << "no window manager (openbox) on the display";
        PanelProgramScreenTest::SetUp();
    }

    static bool managed_;
};

bool WindowManagerScreenTest::managed_ = false;

TEST_F(PanelProgramScreenTest, TheMainWindowComesUpAndASecondStartHandsItsCommandLineOver)
{
    PanelProcess first(Display(), folder_);
    ASSERT_TRUE(first.Started());
    const auto window = WaitForPanelWindow(first);
    ASSERT_TRUE(window) << first.Output();
    EXPECT_EQ(window->width, 324);
    EXPECT_EQ(window->height, 200);
    EXPECT_EQ(window->title, "Kavro DJ");
    ASSERT_TRUE(window->hasSizeLimits) << "a fixed size";
    EXPECT_EQ(window->minWidth, 324);
    EXPECT_EQ(window->maxWidth, 324);
    EXPECT_EQ(window->minHeight, 200);
    EXPECT_EQ(window->maxHeight, 200);
    ExpectPanelPicture(WaitForPicture(*window, "panel-main-window"), window->width);

    PanelProcess second(Display(), folder_, {"/renderer_gdi", "hello there"}, {}, "second");
    ASSERT_TRUE(second.Started());
    EXPECT_EQ(second.WaitForExit(), 0) << second.Output();
    // How long it took is a figure to read, not a condition: the machine may be busy.
    RecordProperty("second_start_ms",
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(second.RunTime()).count()));
    EXPECT_EQ(PanelWindows().size(), 1u) << "the second start maps no window";
    EXPECT_TRUE(WaitFor([&] { return first.Output().find("\"hello there\"") != std::string::npos; }))
        << first.Output();
    EXPECT_NE(first.Output().find("/renderer_gdi"), std::string::npos) << first.Output();

    // Closed as a window manager closes it: the program ends with 0.
    ASSERT_TRUE(X11Desktop::RequestClose(Display(), window->id));
    EXPECT_EQ(first.WaitForExit(), 0) << first.Output();
    EXPECT_TRUE(std::filesystem::exists(folder_ / "common" / "Kavro DJ" / "{8D61740A-65A6-442B-8519-347F21027D95}" /
                                        "AppSettings.ini"));
}

// One user on two displays. A start on the second display for the skin folder the panel on the
// first holds ends after a box there naming the folder; a start there without it gets a panel of
// its own; a second start on the first display hands its command line to the panel there and says
// on which display it runs. A start on the second display used to hand its command line to the
// panel on the first and end, showing nothing where it was started.
TEST_F(PanelProgramScreenTest, OneUserOnTwoDisplaysGetsAPanelOnEachAndOneSkinFolderIsHeldOnOne)
{
    Platform::Ui::VirtualXServer other("1024x768x24");
    ASSERT_FALSE(other.Display().empty()) << "a second Xvfb did not start";
    const std::filesystem::path skins = folder_ / "skins";
    std::filesystem::create_directories(skins);
    PanelProcess first(Display(), folder_, {"-skin_folder:" + skins.string()});
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WaitForPanelWindow(first)) << first.Output();

    PanelProcess refused(other.Display(), folder_, {"-designer", "-skin_folder:" + skins.string()}, {}, "refused");
    ASSERT_TRUE(refused.Started());
    const auto box = TitledOn(other.Display(), refused, "Skin Folder Not Opened");
    ASSERT_TRUE(box) << "a box on the display of the start\n" << refused.Output();
    ShootScreen(other.Display(), "skin-folder-held-on-another-display");
    ASSERT_TRUE(X11Desktop::RequestClose(other.Display(), box->id));
    EXPECT_EQ(refused.WaitForExit(), 0) << refused.Output();
    EXPECT_NE(refused.Output().find("the skin folder \"" + skins.string() + "\" is open in another panel of this user on "
                                    "the display " + Display()),
              std::string::npos)
        << refused.Output();

    PanelProcess second(other.Display(), folder_, {}, {}, "second");
    ASSERT_TRUE(second.Started());
    const auto own = TitledOn(other.Display(), second, "Kavro DJ");
    ASSERT_TRUE(own) << "a panel of its own on the second display\n" << second.Output();
    EXPECT_FALSE(second.Poll().has_value()) << second.Output();

    PanelProcess third(Display(), folder_, {"hello there"}, {}, "third");
    ASSERT_TRUE(third.Started());
    EXPECT_EQ(third.WaitForExit(), 0) << third.Output();
    EXPECT_NE(third.Output().find("the panel already runs on the display " + Display() + ":"), std::string::npos)
        << third.Output();
    EXPECT_TRUE(WaitFor([&] { return first.Output().find("\"hello there\"") != std::string::npos; })) << first.Output();
    EXPECT_EQ(second.Output().find("hello there"), std::string::npos) << second.Output();

    ASSERT_TRUE(X11Desktop::RequestClose(other.Display(), own->id));
    EXPECT_EQ(second.WaitForExit(), 0) << second.Output();
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitForExit(), 0) << first.Output();
}

TEST_F(PanelProgramScreenTest, ATerminationSignalEndsTheProgramAsClosingItsWindowDoes)
{
    // Idle, or with a message box holding the UI thread (the device-control library's box when
    // the registry does not name it).
    for (const bool box : {false, true}) {
        for (const int number : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(std::string(box ? "box " : "idle ") + (number == SIGINT ? "SIGINT" : "SIGTERM"));
            std::filesystem::remove(folder_ / "registry");
            if (!box)
                Install();
            PanelProcess panel(Display(), folder_);
            ASSERT_TRUE(panel.Started());
            const auto window = WaitForPanelWindow(panel);
            ASSERT_TRUE(window) << panel.Output();
            if (box) {
                ASSERT_TRUE(WaitFor([&] {
                    for (const auto& shown : X11Desktop::MappedWindows(Display()))
                        if (shown.title == "ZQ5100 Control Panel")
                            return true;
                    return false;
                })) << panel.Output();
            } else {
                ExpectPanelPicture(WaitForPicture(*window, "panel-before-signal"), window->width);
            }
            std::filesystem::remove(folder_ / "registry");
            panel.Signal(number);
            EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
            // The window's placement is kept, as at every orderly end.
            EXPECT_NE(PanelTesting::ReadWholeFile(folder_ / "registry").find("WP"), std::string::npos);
        }
    }
}

TEST_F(PanelProgramScreenTest, WithoutTheJsonDescriptorTheXmlSkinComesUp)
{
    PanelProcess panel(Display(), folder_, {}, "HYJSON:APPLICATION_DSC");
    const auto window = WaitForPanelWindow(panel);
    ASSERT_TRUE(window) << panel.Output();
    EXPECT_EQ(window->width, 324);
    EXPECT_EQ(window->height, 200);
    ExpectPanelPicture(WaitForPicture(*window, "panel-xml-fallback"), window->width);
    ASSERT_TRUE(X11Desktop::RequestClose(Display(), window->id));
    EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
}

// Where there is no display to show the panel on, the program ends with exit code 1 and says
// which display and why: DISPLAY empty, a display where no X server runs, or one whose server
// refuses the program (the authority it was shown, none here, does not let it in). It used to ask
// only whether DISPLAY was set.
TEST_F(PanelProgramScreenTest, WithoutAUsableDisplayTheProgramSaysWhichAndWhy)
{
    // An X authority file with one cookie (FamilyLocal, this host, display 0): the server started
    // with it lets in only a client that shows the cookie.
    const std::filesystem::path authority = folder_ / "server-authority";
    {
        const std::string host = "zq-test", number = "0", name = "MIT-MAGIC-COOKIE-1", cookie(16, '\x5A');
        std::string entry = {'\x01', '\x00'};
        for (const std::string* field : {&host, &number, &name, &cookie}) {
            entry += static_cast<char>(field->size() >> 8);
            entry += static_cast<char>(field->size() & 0xFF);
            entry += *field;
        }
        std::ofstream(authority, std::ios::binary) << entry;
    }
    Platform::Ui::VirtualXServer guarded("640x480x24", {}, authority.string());
    ASSERT_FALSE(guarded.Display().empty()) << "Xvfb with an authority file did not start";
    // The programs started show no authority (a file that is not there), whatever the test's was.
    struct Authority {
        std::optional<std::string> was;
        explicit Authority(const std::string& file)
        {
            if (const char* value = std::getenv("XAUTHORITY"))
                was = value;
            ::setenv("XAUTHORITY", file.c_str(), 1);
        }
        ~Authority()
        {
            if (was)
                ::setenv("XAUTHORITY", was->c_str(), 1);
            else
                ::unsetenv("XAUTHORITY");
        }
    } none((folder_ / "no-authority").string());
    const struct {
        std::string display;
        std::string said;
    } cases[] = {{"", "no display to show the panel on: DISPLAY is not set"},
                 {":64999", "no display to show the panel on: the display DISPLAY=:64999 cannot be reached: no X server "
                            "runs there (nothing listens at /tmp/.X11-unix/X64999)"},
                 {guarded.Display(), "no display to show the panel on: the display DISPLAY=" + guarded.Display() +
                                         " refused this program (its X server says: Authorization required"}};
    for (const auto& c : cases) {
        SCOPED_TRACE("DISPLAY=" + c.display);
        PanelProcess panel(c.display, folder_, {}, {}, "display" + c.display);
        ASSERT_TRUE(panel.Started());
        EXPECT_EQ(panel.WaitForExit(), 1) << panel.Output();
        EXPECT_NE(panel.Output().find(c.said), std::string::npos) << panel.Output();
    }
}

TEST_F(PanelProgramScreenTest, WithoutAnySkinTheStartupErrorBoxAppearsAndTheExitCodeIsZero)
{
    PanelProcess panel(Display(), folder_, {},
                       "HYJSON:APPLICATION_DSC,HYXML:APP_SKINS,HYXML:APP_STRINGS,HYXML:FRAMEWORK_STRINGS");
    std::optional<X11Desktop::TopLevelWindow> box;
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& window : X11Desktop::MappedWindows(Display()))
            if (window.title == "Error")
                box = window;
        return box.has_value() || panel.Poll().has_value();
    }));
    ASSERT_TRUE(box) << panel.Output();
    EXPECT_TRUE(PanelWindows().empty()) << "no main window";
    EXPECT_FALSE(panel.Poll()) << "the box waits for the user";
    ASSERT_TRUE(X11Desktop::RequestClose(Display(), box->id));
    EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
}

// The designer's first export into an empty skin folder, as a person makes it: File > Export
// Skin Files in the application editor. The folder then holds a whole skin (before, that export
// wrote nothing: "could not be written"); the panel started again from it shows the same picture
// with nothing to say about the folder, and what it read exports again byte for byte.
TEST_F(PanelProgramScreenTest, TheDesignersFirstExportFillsAnEmptyFolderAndTheNextStartShowsTheSame)
{
    const std::filesystem::path skins = folder_ / "skins";
    std::filesystem::create_directories(skins);
    const std::vector<std::string> whole = {"AppSkins/Application.dsc", "SharedComponents/Skins/Framework.Skinning.appskin",
                                            "Images/KavroDJZQ5100.png", "AppSkins/Application.classes",
                                            "GeneratedCode/StringTables.h", "GeneratedCode/ControlClassRegistrations.h"};
    const auto exported = [&] {
        return std::all_of(whole.begin(), whole.end(),
                           [&](const std::string& file) { return std::filesystem::is_regular_file(skins / file); });
    };
    const auto designerWindow = [&](PanelProcess& panel) {
        std::optional<X11Desktop::TopLevelWindow> designer;
        WaitFor([&] {
            for (const auto& window : X11Desktop::MappedWindows(Display()))
                if (window.title.rfind("Edit Application: ", 0) == 0)
                    designer = window;
            return designer.has_value() || panel.Poll().has_value();
        });
        return designer;
    };
    // File, then its first entry, each waited for on the screen as a hand would.
    const auto exportThroughTheMenu = [&](const X11Desktop::TopLevelWindow& designer) {
        const auto pixel = [&](int x, int y) {
            const std::vector<uint32_t> read = X11Desktop::ReadScreen(Display(), designer.x + x, designer.y + y, 1, 1);
            return read.empty() ? 0u : read[0];
        };
        const auto click = [&](int x, int y) {
            X11Desktop::MovePointer(Display(), designer.x + x, designer.y + y);
            X11Desktop::PressButton(Display(), designer.x + x, designer.y + y);
            X11Desktop::ReleaseButton(Display(), designer.x + x, designer.y + y);
        };
        if (!WaitFor([&] { return pixel(4, 40) == 0xECEEF1u; }))
            return false;
        const uint32_t closed = pixel(60, 33);
        click(30, 10);
        if (!WaitFor([&] { return pixel(60, 33) != closed; }, std::chrono::seconds(10)))
            return false;
        click(60, 33);
        return true;
    };
    const auto snapshot = [&] {
        std::map<std::string, std::string> files;
        for (const std::string& file : whole)
            files[file] = PanelTesting::ReadWholeFile(skins / file);
        return files;
    };

    PictureTesting::ScreenPicture before;
    std::map<std::string, std::string> firstExport;
    {
        PanelProcess panel(Display(), folder_, {"-designer", "-skin_folder:" + skins.string()});
        const auto main = WaitForPanelWindow(panel);
        ASSERT_TRUE(main) << panel.Output();
        const auto designer = designerWindow(panel);
        ASSERT_TRUE(designer) << panel.Output();
        before = {main->width, main->height, WaitForPicture(*main, "panel-before-export")};
        ExpectPanelPicture(before.pixels, main->width);
        ASSERT_TRUE(exportThroughTheMenu(*designer)) << panel.Output();
        ASSERT_TRUE(WaitFor([&] { return exported(); }, std::chrono::seconds(30))) << panel.Output();
        firstExport = snapshot();
        ASSERT_TRUE(X11Desktop::RequestClose(Display(), main->id));
        EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
        EXPECT_EQ(panel.Output().find("skin folder"), std::string::npos) << panel.Output();
    }

    PanelProcess again(Display(), folder_, {"-designer", "-skin_folder:" + skins.string()}, {}, "second");
    const auto main = WaitForPanelWindow(again);
    ASSERT_TRUE(main) << again.Output();
    const auto designer = designerWindow(again);
    ASSERT_TRUE(designer) << again.Output();
    EXPECT_EQ(designer->title, "Edit Application: KavroDJZQ5100") << "no edits to save";
    // The rate and buffer-size fields show the device's state, which its first reports change in
    // their own time (enabled, values filled in) in either start: the skin is what is compared.
    const auto withoutTheDeviceFields = [](PictureTesting::ScreenPicture picture) {
        for (int y = 70; y < 148 && y < picture.height; ++y)
            for (int x = 12; x < 138 && x < picture.width; ++x)
                picture.pixels[static_cast<size_t>(y) * picture.width + x] = 0;
        return picture;
    };
    before = withoutTheDeviceFields(before);
    PictureTesting::ScreenPicture after{main->width, main->height, {}};
    PictureTesting::PictureComparison comparison;
    WaitFor([&] {
        after.pixels = WaitForPicture(*main, "panel-from-exported-folder");
        comparison = PictureTesting::ComparePictures(withoutTheDeviceFields(after), before,
                                                     {0, 0, before.width, before.height},
                                                     PictureTesting::PictureTolerance{40, 0});
        return comparison.matches;
    }, std::chrono::seconds(10));
    EXPECT_TRUE(comparison.matches) << comparison.report;
    for (const auto& window : X11Desktop::MappedWindows(Display()))
        EXPECT_NE(window.title, "Skin Folder") << "nothing to say about the folder";
    // What the second start read, exported again, is what the first exported. The documents go;
    // the image stays, as the panel shows it from there.
    for (const std::string& file : whole)
        if (file.rfind("Images/", 0) != 0)
            std::filesystem::remove(skins / file);
    ASSERT_TRUE(exportThroughTheMenu(*designer)) << again.Output();
    ASSERT_TRUE(WaitFor([&] { return exported(); }, std::chrono::seconds(30))) << again.Output();
    const auto secondExport = snapshot();
    for (const std::string& file : whole)
        EXPECT_TRUE(secondExport.at(file) == firstExport.at(file)) << file;
    ASSERT_TRUE(X11Desktop::RequestClose(Display(), main->id));
    EXPECT_EQ(again.WaitForExit(), 0) << again.Output();
}

// A skin folder whose descriptor is cut short: a box names the file and the reason, and once it
// is closed the designer opens on its own skin beside the panel's own skin, so that the author
// can export a whole folder again. With ZQ5100_SCREENSHOT_DIR set, the box's picture is written
// there as skin-folder-box.png.
TEST_F(PanelProgramScreenTest, ADamagedSkinFolderIsNamedInABoxAndTheDesignerStillOpens)
{
    const std::filesystem::path skins = folder_ / "damaged skins";
    std::filesystem::create_directories(skins);
    std::ofstream(skins / "Application.dsc") << "{\n\t\"version\": 1,\n\t\"name\": \"Kavro";
    PanelProcess panel(Display(), folder_, {"-designer", "-skin_folder:" + skins.string()});
    std::optional<X11Desktop::TopLevelWindow> box;
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& window : X11Desktop::MappedWindows(Display()))
            if (window.title == "Skin Folder")
                box = window;
        return box.has_value() || panel.Poll().has_value();
    }));
    ASSERT_TRUE(box) << panel.Output();
    // The file and the reason, on stderr as in the box.
    EXPECT_NE(panel.Output().find((skins / "Application.dsc").string() + ": [json.exception.parse_error"),
              std::string::npos)
        << panel.Output();
    const auto main = WaitForPanelWindow(panel);
    ASSERT_TRUE(main) << panel.Output();
    // The box holds the program's loop: the panel was drawn before it showed, not left black.
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::vector<uint32_t> header = X11Desktop::ReadScreen(Display(), main->x + 160, main->y + 3, 1, 1);
            return header.size() == 1 && header[0] == SkinGenerator::Palette::kHeader;
        },
        std::chrono::seconds(10)))
        << "the panel is drawn behind the box";
    if (const char* screenshots = std::getenv("ZQ5100_SCREENSHOT_DIR"); screenshots != nullptr) {
        // What shows of the box on the screen, once drawn (its pixels stop changing).
        const int left = std::max(box->x, 0), top = std::max(box->y, 0);
        const int width = std::min(box->x + box->width, 1024) - left, height = std::min(box->y + box->height, 768) - top;
        std::vector<uint32_t> pixels, last;
        WaitFor([&] {
            last = pixels;
            pixels = X11Desktop::ReadScreen(Display(), left, top, width, height);
            return !pixels.empty() && pixels == last;
        });
        for (uint32_t& p : pixels)
            p |= 0xFF000000u;
        std::vector<uint8_t> png;
        if (!pixels.empty() && Gdiplus::EncodePng(width, height, width * 4, pixels.data(), png) == Gdiplus::Ok)
            std::ofstream(std::string(screenshots) + "/skin-folder-box.png", std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    ASSERT_TRUE(X11Desktop::RequestClose(Display(), box->id));
    // The panel's own skin, where the box stood (centred on the panel it is about, over its middle).
    EXPECT_TRUE(WaitFor([&] {
        return X11Desktop::ReadScreen(Display(), main->x + 160, main->y + 100, 1, 1) ==
               std::vector<uint32_t>{SkinGenerator::Palette::kBody};
    })) << "the panel is drawn again where the box stood";
    ExpectPanelPicture(WaitForPicture(*main, "panel-after-skin-folder-box"), main->width);
    std::optional<X11Desktop::TopLevelWindow> designer;
    EXPECT_TRUE(WaitFor([&] {
        for (const auto& window : X11Desktop::MappedWindows(Display()))
            if (window.title.rfind("Edit Application: ", 0) == 0)
                designer = window;
        return designer.has_value() || panel.Poll().has_value();
    })) << panel.Output();
    ASSERT_TRUE(designer) << panel.Output();
    EXPECT_EQ(designer->title, "Edit Application: KavroDJZQ5100");
    ASSERT_TRUE(X11Desktop::RequestClose(Display(), main->id));
    EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
}

// RendererType 0: the panel draws through OpenGL into its window (Mesa's software GL on the
// virtual X server) without a word of falling back, and shows what GDI+ shows: the bands, fields
// and pictures in their places, the text in the same font. The glyphs are FreeType's there and
// Cairo's here and land two pixels apart, and the status icons, drawn at half their size, are
// filtered otherwise: about 3500 of the 64800 pixels differ.
TEST_F(PanelProgramScreenTest, WithRendererTypeZeroOpenGLDrawsThePanelAsGdiPlusDoes)
{
    const auto picture = [&](const char* name, const std::string& shouldNotSay, std::vector<std::string> arguments = {}) {
        PictureTesting::ScreenPicture shown;
        PanelProcess panel(Display(), folder_, std::move(arguments));
        const auto window = WaitForPanelWindow(panel);
        EXPECT_TRUE(window) << panel.Output();
        if (!window)
            return shown;
        shown = {window->width, window->height, WaitForPicture(*window, name)};
        ExpectPanelPicture(shown.pixels, window->width);
        for (const auto& other : X11Desktop::MappedWindows(Display()))
            EXPECT_EQ(other.title.find("OpenGL"), std::string::npos) << other.title;
        EXPECT_TRUE(X11Desktop::RequestClose(Display(), window->id));
        EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
        if (!shouldNotSay.empty())
            EXPECT_EQ(panel.Output().find(shouldNotSay), std::string::npos) << panel.Output();
        return shown;
    };
    // The first start draws with GDI+, and its option records that in the settings it shares.
    const PictureTesting::ScreenPicture gdiplus = picture("panel-gdiplus", {}, {"-renderer_gdi"});
    const std::filesystem::path settings =
        folder_ / "common" / "Kavro DJ" / "{8D61740A-65A6-442B-8519-347F21027D95}" / "AppSettings.ini";
    std::string text = PanelTesting::ReadWholeFile(settings);
    const std::string gdiplusSetting = "<key>RendererType</key><integer>1</integer>";
    const size_t at = text.find(gdiplusSetting);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, gdiplusSetting.size(), "<key>RendererType</key><integer>0</integer>");
    std::ofstream(settings, std::ios::binary | std::ios::trunc) << text;

    const PictureTesting::ScreenPicture opengl = picture("panel-opengl", "drawing with GDI+");
    ASSERT_EQ(opengl.pixels.size(), gdiplus.pixels.size());
    const PictureTesting::PictureComparison comparison = PictureTesting::ComparePictures(
        opengl, gdiplus, {0, 0, gdiplus.width, gdiplus.height}, PictureTesting::PictureTolerance{40, 5000});
    RecordProperty("pixels_differing_from_gdiplus", std::to_string(comparison.differingPixels));
    EXPECT_TRUE(comparison.matches) << comparison.report;
}

// The designer's windows open with a text field focused, whose caret blinks by the program's
// clock (shown 0.5 s, hidden 0.3 s), so every frame on the screen shows it in one of two states,
// and both are reviewed pictures. The window is read into `picture` until a frame matches the
// picture named `hidden` or the one named `shown`; returned is the comparison with the one it
// matched (with the hidden one, the frame written for review, when neither matched in the
// patience). While recording, two frames that differ are recorded, the one darker where they
// differ (a dark caret on a light field) as `shown`.
PictureTesting::PictureComparison CompareBlinkingWindow(const std::string& display, const X11Desktop::TopLevelWindow& window,
                                                        PictureTesting::ReferencePictures& references,
                                                        const std::string& hidden, const std::string& shown,
                                                        PictureTesting::ScreenPicture& picture)
{
    using namespace PictureTesting;
    const PictureTolerance tolerance{40, 12};
    picture = ScreenPicture{window.width, window.height, {}};
    const auto read = [&] {
        picture.pixels = X11Desktop::ReadScreen(display, window.x, window.y, window.width, window.height);
        return picture.pixels.size() == static_cast<size_t>(window.width) * window.height;
    };
    if (ReferencePictures::IsRecording()) {
        ScreenPicture first = picture;
        WaitFor([&] {
            if (!read())
                return false;
            if (first.pixels.empty())
                first = picture;
            return picture.pixels != first.pixels;
        }, std::chrono::seconds(10));
        const auto brightness = [](uint32_t p) { return ((p >> 16) & 0xFFu) + ((p >> 8) & 0xFFu) + (p & 0xFFu); };
        uint64_t firstSum = 0, secondSum = 0;
        for (size_t i = 0; i < first.pixels.size() && i < picture.pixels.size(); ++i)
            if (first.pixels[i] != picture.pixels[i]) {
                firstSum += brightness(first.pixels[i]);
                secondSum += brightness(picture.pixels[i]);
            }
        if (firstSum == secondSum)
            return PictureComparison{false, 0, 0, "the caret did not blink: nothing recorded"};
        const bool firstShows = firstSum < secondSum;
        references.Compare(firstShows ? first : picture, shown, tolerance);
        return references.Compare(firstShows ? picture : first, hidden, tolerance);
    }
    const PictureRegion whole{0, 0, window.width, window.height};
    std::string matched = hidden;
    WaitFor([&] {
        if (!read())
            return false;
        for (const std::string& name : {hidden, shown})
            if (references.RegionMatches(picture, name, whole, tolerance)) {
                matched = name;
                return true;
            }
        return false;
    });
    return references.Compare(picture, matched, tolerance);
}

TEST_F(PanelProgramScreenTest, DesignerOpensItsWindowFromTheDesignerSkinBesideThePanel)
{
    const std::filesystem::path skins = folder_ / "skins";
    std::filesystem::create_directories(skins);
    PanelProcess panel(Display(), folder_, {"-designer", "-skin_folder:" + skins.string()});
    ASSERT_TRUE(panel.Started());
    const auto main = WaitForPanelWindow(panel);
    ASSERT_TRUE(main) << panel.Output();
    std::optional<X11Desktop::TopLevelWindow> designer;
    WaitFor([&] {
        for (const auto& window : X11Desktop::MappedWindows(Display()))
            if (window.title.rfind("Edit Application: ", 0) == 0)
                designer = window;
        return designer.has_value() || panel.Poll().has_value();
    });
    ASSERT_TRUE(designer) << panel.Output();
    // The application editor over the panel's own descriptor: its name in the title, its skins
    // and the running skin's controls listed.
    EXPECT_EQ(designer->title, "Edit Application: KavroDJZQ5100");
    EXPECT_EQ(designer->width, 900);
    EXPECT_EQ(designer->height, 544);
    // Drawn once its background is on the screen; then compared whole with the reviewed picture.
    PictureTesting::ScreenPicture picture{designer->width, designer->height, {}};
    WaitFor([&] {
        picture.pixels = X11Desktop::ReadScreen(Display(), designer->x, designer->y, designer->width, designer->height);
        return picture.pixels.size() == static_cast<size_t>(designer->width) * designer->height &&
               picture.At(4, 40) == 0xECEEF1u;
    });
    // The application name is focused: its caret shown or hidden.
    PictureTesting::ReferencePictures references(PANEL_REFERENCE_FOLDER, PANEL_SCREENSHOT_MISMATCHES);
    const PictureTesting::PictureComparison comparison = CompareBlinkingWindow(
        Display(), *designer, references, "designer-app-editor", "designer-app-editor-caret-shown", picture);
    EXPECT_TRUE(comparison.matches) << comparison.report;

    // The Go menu opened with the pointer on its first entry: as tall as its two entries (its
    // rows were measured in a list shrunk to its frame, where the text wrapped), and only the
    // entry under the pointer marked (the one with a submenu wore the hovered look).
    const auto at = [&](int x, int y) { return X11Desktop::ReadScreen(Display(), designer->x + x, designer->y + y, 1, 1); };
    ASSERT_TRUE(X11Desktop::MovePointer(Display(), designer->x + 90, designer->y + 9));
    ASSERT_TRUE(X11Desktop::PressButton(Display(), designer->x + 90, designer->y + 9));
    ASSERT_TRUE(X11Desktop::ReleaseButton(Display(), designer->x + 90, designer->y + 9));
    ASSERT_TRUE(X11Desktop::MovePointer(Display(), designer->x + 80, designer->y + 33));
    const std::vector<uint32_t> marked{0x2F6FB0u};
    EXPECT_TRUE(WaitFor([&] { return at(210, 33) == marked; })) << "the entry under the pointer is marked";
    EXPECT_EQ(at(210, 100), std::vector<uint32_t>{picture.At(210, 100)}) << "nothing of the menu below its entries";
    EXPECT_NE(at(210, 55), marked) << "the other entry is not marked";
    // The panel shows itself as ever.
    ExpectPanelPicture(WaitForPicture(*main, "panel-beside-designer"), main->width);

    ASSERT_TRUE(X11Desktop::RequestClose(Display(), main->id));
    EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
}

TEST_F(PanelProgramScreenTest, TheDesignersGoToChildMenuOpensTheControlEditorOfAPanelControl)
{
    const std::filesystem::path skins = folder_ / "skins";
    std::filesystem::create_directories(skins);
    PanelProcess panel(Display(), folder_, {"-designer", "-skin_folder:" + skins.string()});
    ASSERT_TRUE(panel.Started());
    const auto main = WaitForPanelWindow(panel);
    ASSERT_TRUE(main) << panel.Output();
    const auto findWindow = [&](auto matches) {
        std::optional<X11Desktop::TopLevelWindow> found;
        WaitFor([&] {
            for (const auto& window : X11Desktop::MappedWindows(Display()))
                if (matches(window))
                    found = window;
            return found.has_value() || panel.Poll().has_value();
        });
        return found;
    };
    const auto designer = findWindow([](const auto& w) { return w.title.rfind("Edit Application: ", 0) == 0; });
    ASSERT_TRUE(designer) << panel.Output();
    constexpr uint32_t kBackground = 0xECEEF1u; // the designer windows' own colour
    const auto pixelAt = [&](const X11Desktop::TopLevelWindow& window, int x, int y) {
        const std::vector<uint32_t> pixel = X11Desktop::ReadScreen(Display(), window.x + x, window.y + y, 1, 1);
        return pixel.empty() ? 0u : pixel[0];
    };
    ASSERT_TRUE(WaitFor([&] { return pixelAt(*designer, 4, 40) == kBackground; }));

    // As a hand does it: Go on the menu bar, then Child Control, then the panel's main control
    // in the submenu, each waited for on the screen before the pointer moves on.
    const auto click = [&](const X11Desktop::TopLevelWindow& window, int x, int y) {
        X11Desktop::MovePointer(Display(), window.x + x, window.y + y);
        X11Desktop::PressButton(Display(), window.x + x, window.y + y);
        X11Desktop::ReleaseButton(Display(), window.x + x, window.y + y);
    };
    click(*designer, 90, 10);
    ASSERT_TRUE(WaitFor([&] { return pixelAt(*designer, 100, 54) != kBackground; })) << "the Go menu opens";
    X11Desktop::MovePointer(Display(), designer->x + 100, designer->y + 54);
    ASSERT_TRUE(WaitFor([&] { return pixelAt(*designer, 300, 54) != kBackground; })) << "its children show";
    X11Desktop::MovePointer(Display(), designer->x + 230, designer->y + 54);
    click(*designer, 300, 54);
    const auto editor = findWindow([&](const auto& w) {
        return w.id != main->id && w.id != designer->id && w.title.find(" : mainControl") != std::string::npos;
    });
    ASSERT_TRUE(editor) << panel.Output();
    EXPECT_GE(editor->width, 600);
    EXPECT_GE(editor->height, 500);
    // The class page of the main control: its class in the read-only box, its pages below.
    PictureTesting::ScreenPicture picture{editor->width, editor->height, {}};
    WaitFor([&] {
        picture.pixels = X11Desktop::ReadScreen(Display(), editor->x, editor->y, editor->width, editor->height);
        return picture.pixels.size() == static_cast<size_t>(editor->width) * editor->height &&
               picture.At(4, 40) == kBackground;
    });
    // The class name is focused: its caret shown or hidden.
    PictureTesting::ReferencePictures references(PANEL_REFERENCE_FOLDER, PANEL_SCREENSHOT_MISMATCHES);
    const PictureTesting::PictureComparison comparison = CompareBlinkingWindow(
        Display(), *editor, references, "designer-control-editor-caret-hidden", "designer-control-editor", picture);
    EXPECT_TRUE(comparison.matches) << comparison.report;

    ASSERT_TRUE(X11Desktop::RequestClose(Display(), main->id));
    EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
}

// The designer by the keyboard alone, as a person without a mouse goes: F10 and Escape, Alt+F and
// Return (File > Export Skin Files, which fills the folder), a lone Alt, the arrows to Go > Child
// Control > mainControl and Return (its control editor opens), then the editor's pages with
// Ctrl+Tab and Ctrl+PageDown. Then the menus close as on every desktop: on a second click on their
// title, a click on a list, on a blank place and on another window; and after the pointer rested
// on the bare desktop, one click on a title opens its menu. The screenshots' names start with
// `shots`.
void PanelProgramScreenTest::GoByTheKeyboardAlone(const std::string& shots)
{
    const std::filesystem::path skins = folder_ / "skins";
    std::filesystem::create_directories(skins);
    PanelProcess panel(Display(), folder_, {"-designer", "-skin_folder:" + skins.string()});
    ASSERT_TRUE(panel.Started());
    const auto main = WaitForPanelWindow(panel);
    ASSERT_TRUE(main) << panel.Output();
    const auto designer = WindowTitled(panel, "Edit Application: ");
    ASSERT_TRUE(designer) << panel.Output();
    const int dx = designer->x, dy = designer->y;
    constexpr uint32_t kBackground = 0xECEEF1u; // the designer windows' own colour
    const auto pixel = [&](int x, int y) {
        const std::vector<uint32_t> read = X11Desktop::ReadScreen(Display(), dx + x, dy + y, 1, 1);
        return read.empty() ? 0u : read[0];
    };
    ASSERT_TRUE(WaitFor([&] { return pixel(4, 40) == kBackground; })) << "the designer is drawn";
    const auto snap = [&](const std::string& name) { ShootScreen(Display(), shots + name); };
    const auto keys = [&](std::vector<std::string> names) { return X11Desktop::TypeKeys(Display(), names); };
    // A menu counts as open while its second entry shows on white where the window's background
    // was (File's at x 150, Go's further right).
    const auto fileOpen = [&] { return pixel(150, 54) == 0xFFFFFFu; };
    const auto goOpen = [&] { return pixel(200, 54) == 0xFFFFFFu && pixel(40, 54) != 0xFFFFFFu; };
    const auto closed = [&] { return !fileOpen() && pixel(200, 54) != 0xFFFFFFu; };
    const std::vector<std::string> whole = {"AppSkins/Application.dsc", "SharedComponents/Skins/Framework.Skinning.appskin"};
    const auto exported = [&] {
        return std::all_of(whole.begin(), whole.end(),
                           [&](const std::string& file) { return std::filesystem::is_regular_file(skins / file); });
    };

    ASSERT_TRUE(keys({"F10"}));
    ASSERT_TRUE(WaitFor([&] { return fileOpen(); }, std::chrono::seconds(10))) << "F10 opens File";
    snap("1-f10");
    ASSERT_TRUE(keys({"Escape"}));
    ASSERT_TRUE(WaitFor([&] { return closed(); }, std::chrono::seconds(10))) << "Escape closes it";
    ASSERT_TRUE(keys({"Alt_L+f"}));
    ASSERT_TRUE(WaitFor([&] { return fileOpen(); }, std::chrono::seconds(10))) << "Alt+F opens File";
    snap("2-alt-f");
    ASSERT_TRUE(keys({"Return"}));
    ASSERT_TRUE(WaitFor([&] { return exported(); }, std::chrono::seconds(30))) << "Return chose Export Skin Files\n"
                                                                                << panel.Output();
    ASSERT_TRUE(WaitFor([&] { return closed(); }, std::chrono::seconds(10)));

    // A lone Alt opens File; Right goes on to Go, Down to Child Control, Right into its submenu.
    ASSERT_TRUE(keys({"Alt_L"}));
    ASSERT_TRUE(WaitFor([&] { return fileOpen(); }, std::chrono::seconds(10))) << "a lone Alt opens File";
    ASSERT_TRUE(keys({"Right"}));
    ASSERT_TRUE(WaitFor([&] { return goOpen(); }, std::chrono::seconds(10))) << "Right goes on to Go";
    ASSERT_TRUE(keys({"Down", "Right"}));
    ASSERT_TRUE(WaitFor([&] { return pixel(300, 54) != kBackground; }, std::chrono::seconds(10))) << "the children show";
    snap("3-go-child-control");
    ASSERT_TRUE(keys({"Return"}));
    const auto editor = WindowTitled(panel, "", " : mainControl");
    ASSERT_TRUE(editor) << panel.Output();
    ASSERT_TRUE(WaitFor([&] {
        const auto corner = X11Desktop::ReadScreen(Display(), editor->x + 4, editor->y + 40, 1, 1);
        return corner == std::vector<uint32_t>{kBackground};
    })) << "the control editor is drawn";
    // The keys that follow go to the editor, which has the focus as they are read.
    ASSERT_TRUE(WaitFor([&] { return X11Desktop::KeyboardFocus(Display()) == editor->id; })) << "and has the keyboard";
    snap("4-control-editor");
    // Its pages by the keys, told apart by a row through their first fields (a caret, drawn in
    // black, counts as the field's white).
    const auto page = [&] {
        std::vector<uint32_t> row = X11Desktop::ReadScreen(Display(), editor->x, editor->y + 100, editor->width, 1);
        std::replace(row.begin(), row.end(), 0u, 0xFFFFFFu);
        return row;
    };
    const std::vector<uint32_t> classPage = page();
    ASSERT_TRUE(keys({"Control_L+Tab"}));
    ASSERT_TRUE(WaitFor([&] { return page() != classPage; }, std::chrono::seconds(10))) << "Ctrl+Tab: the layout page";
    const std::vector<uint32_t> layoutPage = page();
    snap("5-layout-page");
    ASSERT_TRUE(keys({"Control_L+Next"}));
    ASSERT_TRUE(WaitFor([&] { return page() != layoutPage && page() != classPage; }, std::chrono::seconds(10)))
        << "Ctrl+PageDown: the looks page";
    snap("6-looks-page");

    // The menus close on a click elsewhere.
    struct Case {
        const char* what;
        int x, y; // in the designer, or on the panel's window with onPanel
        bool onPanel;
    };
    const Case cases[] = {
        {"a second click on the title", 30, 10, false},
        {"a click on a list", 60, 111, false},
        {"a click on a blank place", 880, 520, false},
        {"a click on another window", 150, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Click(dx + 30, dy + 10);
        ASSERT_TRUE(WaitFor([&] { return fileOpen(); }, std::chrono::seconds(10))) << "a click opens File";
        Click(c.onPanel ? main->x + c.x : dx + c.x, c.onPanel ? main->y + c.y : dy + c.y);
        EXPECT_TRUE(WaitFor([&] { return closed(); }, std::chrono::seconds(10)));
        snap(std::string("7-closed-by-") + c.what);
    }
    // After the pointer rested on the bare desktop, one click on the title opens its menu.
    X11Desktop::MovePointer(Display(), 1000, 100);
    X11Desktop::MovePointer(Display(), 1010, 110);
    Click(dx + 30, dy + 10);
    EXPECT_TRUE(WaitFor([&] { return fileOpen(); }, std::chrono::seconds(10))) << "one click after the desktop";

    ASSERT_TRUE(X11Desktop::RequestClose(Display(), main->id));
    EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
}

TEST_F(PanelProgramScreenTest, TheDesignerGoesByTheKeyboardAloneAndItsMenusCloseOnAClickElsewhere)
{
    GoByTheKeyboardAlone("keyboard-");
}

// The same road on a German keyboard.
TEST_F(GermanKeyboardScreenTest, TheDesignerGoesByTheKeyboardAloneAndItsMenusCloseOnAClickElsewhere)
{
    GoByTheKeyboardAlone("keyboard-de-");
}

// AltGr types what the German layout puts on the keys' third level into a field of the designer
// (the application's name): @, the euro sign, the brackets and braces, the backslash, | and ~. A
// lone AltGr opens no menu: what is typed after it still goes into the field.
TEST_F(GermanKeyboardScreenTest, AltGrTypesTheLayoutsCharactersIntoTheDesignersFieldsAndOpensNoMenu)
{
    const std::filesystem::path skins = folder_ / "skins";
    std::filesystem::create_directories(skins);
    PanelProcess panel(Display(), folder_, {"-designer", "-skin_folder:" + skins.string()});
    ASSERT_TRUE(panel.Started());
    const auto designer = DrawnDesigner(panel);
    ASSERT_TRUE(designer) << panel.Output();
    Click(designer->x + 200, designer->y + 42);
    ASSERT_TRUE(X11Desktop::TypeKeys(Display(), {"End"}));
    ASSERT_TRUE(X11Desktop::TypeKeyCodes(Display(), {{kAltGr, kQ}, {kAltGr, kE}, {kAltGr, kSeven}, {kAltGr, kEight},
                                                     {kAltGr, kNine}, {kAltGr, kZero}, {kAltGr, kRightOfZero},
                                                     {kAltGr, kLessGreater}, {kAltGr, kPlus}, {kAltGr}, {kX}, {kReturn}}));
    EXPECT_TRUE(WindowTitled(panel, "Edit Application: KavroDJZQ5100@\xE2\x82\xAC{[]}\\|~x (*)").has_value())
        << panel.Output();
    ShootScreen(Display(), "altgr-typed");
    EXPECT_TRUE(HoldsNothingButTheMark(skins)) << "no menu took the Return";
}

// The window manager's Alt+drag moves the designer: the Alt held for it opens no menu, so what is
// typed next goes into the focused field and a Return exports nothing. The hand rests the pointer
// on the window before it holds Alt, so the designer sees nothing of the drag but the window
// manager taking the pointer. A lone Alt after it still opens the File menu.
TEST_F(WindowManagerScreenTest, MovingTheDesignerWithAltAndTheMouseOpensNoMenu)
{
    const std::filesystem::path skins = folder_ / "skins";
    std::filesystem::create_directories(skins);
    PanelProcess panel(Display(), folder_, {"-designer", "-skin_folder:" + skins.string()});
    ASSERT_TRUE(panel.Started());
    ASSERT_TRUE(DrawnDesigner(panel)) << panel.Output();
    const auto designer = SettledWindow(panel, "Edit Application: ");
    ASSERT_TRUE(designer) << panel.Output();
    ASSERT_TRUE(WaitFor([&] { return X11Desktop::KeyboardFocus(Display()) == designer->id; })) << "it has the keyboard";
    // Held on a blank place of the window, dragged by 60 right and 40 up in steps as a hand drags:
    // each step once the window manager has moved the window to the last (it starts the move on
    // the first step past its threshold), else a moment later.
    const int x = designer->x + 880, y = designer->y + 520;
    ASSERT_TRUE(X11Desktop::MovePointer(Display(), x, y));
    ASSERT_TRUE(X11Desktop::WaitForProgram(Display()));
    ASSERT_TRUE(X11Desktop::KeyCodeEvent(Display(), kLeftAlt, true));
    ASSERT_TRUE(X11Desktop::PressButton(Display(), x, y));
    std::optional<X11Desktop::TopLevelWindow> moved;
    const auto movedBy = [&](int dx, int dy) {
        moved = WindowTitled(panel, "Edit Application: ");
        return moved && moved->x == designer->x + dx && moved->y == designer->y + dy;
    };
    for (int step = 1; step <= 4; ++step) {
        X11Desktop::MovePointer(Display(), x + 15 * step, y - 10 * step);
        WaitFor([&] { return movedBy(15 * step, -10 * step); }, std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(X11Desktop::ReleaseButton(Display(), x + 60, y - 40));
    ASSERT_TRUE(X11Desktop::KeyCodeEvent(Display(), kLeftAlt, false));
    ASSERT_TRUE(WaitFor([&] { return movedBy(60, -40); }))
        << "the window manager moved it: from " << designer->x << "," << designer->y << " to "
        << (moved ? std::to_string(moved->x) + "," + std::to_string(moved->y) : std::string("nowhere"));
    ShootScreen(Display(), "alt-drag-moved");

    ASSERT_TRUE(X11Desktop::TypeKeyCodes(Display(), {{kX}, {kReturn}}));
    EXPECT_TRUE(WindowTitled(panel, "Edit Application: ", " (*)").has_value()) << "the x went into the name";
    EXPECT_TRUE(HoldsNothingButTheMark(skins)) << "nothing exported";

    const auto fileOpen = [&] {
        return X11Desktop::ReadScreen(Display(), moved->x + 150, moved->y + 54, 1, 1) == std::vector<uint32_t>{0xFFFFFFu};
    };
    ASSERT_TRUE(X11Desktop::TypeKeyCodes(Display(), {{kLeftAlt}}));
    EXPECT_TRUE(WaitFor([&] { return fileOpen(); }, std::chrono::seconds(10))) << "a lone Alt opens File";
    ShootScreen(Display(), "alt-drag-then-lone-alt");
    ASSERT_TRUE(X11Desktop::TypeKeys(Display(), {"Escape"}));
    panel.Signal(SIGTERM);
    panel.WaitForExit();
}

// An Alt held in the designer while something else happens opens no menu when it is let go, and
// is not taken as still held: the pointer moves over the window; another program's window takes
// the keyboard and gives it back (the Alt let go in the designer); the window manager's window
// menu (its Alt+Space) opens, the Alt is let go there and the menu closes with Escape. After
// each, a letter typed and Return go into the focused field (no menu took them: nothing is
// exported), and a lone Alt still opens the File menu.
TEST_F(WindowManagerScreenTest, AnAltHeldWhileSomethingElseHappensOpensNoMenu)
{
    const std::filesystem::path skins = folder_ / "skins";
    std::filesystem::create_directories(skins);
    PanelProcess panel(Display(), folder_, {"-designer", "-skin_folder:" + skins.string()});
    ASSERT_TRUE(panel.Started());
    ASSERT_TRUE(DrawnDesigner(panel)) << panel.Output();
    const auto designer = SettledWindow(panel, "Edit Application: ");
    ASSERT_TRUE(designer) << panel.Output();
    ASSERT_TRUE(WaitFor([&] { return X11Desktop::KeyboardFocus(Display()) == designer->id; })) << "it has the keyboard";
    // The click in the name. The window manager may hold a click on a window before it hands it
    // on, so a key typed at once may come first: where in the name the letters go is not what
    // this test is about, only that the name takes them.
    Click(designer->x + 200, designer->y + 42);
    ASSERT_TRUE(X11Desktop::WaitForProgram(Display()));
    ASSERT_TRUE(X11Desktop::TypeKeys(Display(), {"End"}));
    const auto hasKeyboard = [&] {
        return WaitFor([&] { return X11Desktop::KeyboardFocus(Display()) == designer->id; }) &&
               X11Desktop::WaitForProgram(Display());
    };
    constexpr unsigned kSpace = 65, kEscape = 9;
    struct Case {
        const char* what;
        std::function<void()> whileAltIsHeld;
        unsigned letter;
        const char* letters; // typed into the name so far
    };
    const Case cases[] = {
        {"the pointer moves over the window",
         [&] {
             for (int step = 1; step <= 3; ++step) {
                 ASSERT_TRUE(X11Desktop::MovePointer(Display(), designer->x + 300 + 20 * step, designer->y + 300));
                 ASSERT_TRUE(X11Desktop::WaitForProgram(Display()));
             }
             ASSERT_TRUE(X11Desktop::KeyCodeEvent(Display(), kLeftAlt, false));
         },
         kX, "x"},
        {"another program's window takes the keyboard and gives it back",
         [&] {
             X11Desktop::PlainWindow other(Display(), 20, 20, 100, 100, 0x336699);
             ASSERT_TRUE(other.IsShown());
             ASSERT_TRUE(X11Desktop::GiveKeyboard(Display(), other.Id()));
             ASSERT_TRUE(X11Desktop::WaitForProgram(Display()));
             ASSERT_TRUE(X11Desktop::GiveKeyboard(Display(), designer->id));
             ASSERT_TRUE(hasKeyboard()) << "the designer has the keyboard again";
             ASSERT_TRUE(X11Desktop::KeyCodeEvent(Display(), kLeftAlt, false));
         },
         kY, "xy"},
        {"the window manager's window menu opens and closes",
         [&] {
             const size_t before = X11Desktop::MappedWindows(Display()).size();
             ASSERT_TRUE(X11Desktop::KeyCodeEvent(Display(), kSpace, true));
             ASSERT_TRUE(WaitFor([&] { return X11Desktop::MappedWindows(Display()).size() > before; }))
                 << "the window menu shows";
             ShootScreen(Display(), "alt-space-window-menu");
             ASSERT_TRUE(X11Desktop::KeyCodeEvent(Display(), kLeftAlt, false));
             ASSERT_TRUE(X11Desktop::KeyCodeEvent(Display(), kSpace, false));
             ASSERT_TRUE(X11Desktop::KeyCodeEvent(Display(), kEscape, true));
             ASSERT_TRUE(X11Desktop::KeyCodeEvent(Display(), kEscape, false));
             ASSERT_TRUE(WaitFor([&] { return X11Desktop::MappedWindows(Display()).size() == before; }))
                 << "the window menu closes";
         },
         kZ, "xyz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(X11Desktop::KeyCodeEvent(Display(), kLeftAlt, true));
        c.whileAltIsHeld();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(hasKeyboard()) << "the designer has the keyboard";
        // The name takes the letter once Return commits it.
        ASSERT_TRUE(X11Desktop::TypeKeyCodes(Display(), {{c.letter}, {kReturn}}));
        std::string title;
        EXPECT_TRUE(WaitFor([&] {
            const auto shown = WindowTitled(panel, "Edit Application: ");
            title = shown ? shown->title : "";
            if (!title.starts_with("Edit Application: ") || !title.ends_with(" (*)"))
                return false;
            // The name is the old one with the letters typed so far, in their order.
            const std::string name = title.substr(18, title.size() - 18 - 4);
            std::string kept, typed;
            for (const char ch : name)
                (std::string_view("xyz").find(ch) != std::string_view::npos ? typed : kept) += ch;
            return kept == "KavroDJZQ5100" && typed == c.letters;
        }, std::chrono::seconds(10))) << "the letter went into the name: " << title;
    }
    ShootScreen(Display(), "alt-held-meanwhile");
    EXPECT_TRUE(HoldsNothingButTheMark(skins)) << "no menu took a Return";
    ASSERT_TRUE(X11Desktop::TypeKeyCodes(Display(), {{kLeftAlt}}));
    EXPECT_TRUE(WaitFor([&] {
        return X11Desktop::ReadScreen(Display(), designer->x + 150, designer->y + 54, 1, 1) ==
               std::vector<uint32_t>{0xFFFFFFu};
    }, std::chrono::seconds(10))) << "a lone Alt opens File";
    ASSERT_TRUE(X11Desktop::TypeKeys(Display(), {"Escape"}));
    panel.Signal(SIGTERM);
    panel.WaitForExit();
}

// With an input method (IBus on a D-Bus session of the test's own, with m17n's latn-post
// engine, which composes a letter with the mark typed after it): what it composes shows in the
// designer's field at the caret, underlined, until it commits. The session bus and IBus are the
// test's own, each waited for until it says it is ready (the bus prints its address once it
// listens, IBus writes its own last into its address file, and knows its engines once it has
// read what each component offers), as long as it keeps running and within the patience of a
// step; where they cannot be had, the test fails and says why.
class InputMethodScreenTest : public PanelProgramScreenTest {
protected:
    void SetUp() override
    {
        PanelProgramScreenTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const char* program : {"/usr/bin/dbus-daemon", "/usr/bin/ibus-daemon", "/usr/bin/ibus", "/usr/bin/setsid"})
            ASSERT_EQ(access(program, X_OK), 0)
                << program << " is missing (Scripts/setup installs dbus-daemon, ibus and ibus-m17n)";
        // The session bus, and IBus on it with the panel's settings folder, where SDL looks for
        // IBus's address; no panel, settings or emoji programs of IBus's own.
        std::vector<std::string> environment = PanelTesting::EnvironmentWithout([](std::string_view e) {
            return e.rfind("DISPLAY=", 0) == 0 || e.rfind("XDG_", 0) == 0 || e.rfind("HOME=", 0) == 0 ||
                   e.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 || e.rfind("IBUS_", 0) == 0;
        });
        environment.push_back("DISPLAY=" + Display());
        environment.push_back("HOME=" + (folder_ / "home").string());
        environment.push_back("XDG_CONFIG_HOME=" + (folder_ / "user").string());
        environment.push_back("XDG_CACHE_HOME=" + (folder_ / "cache").string());
        environment.push_back("XDG_RUNTIME_DIR=" + (folder_ / "runtime").string());
        std::filesystem::create_directories(folder_ / "home");
        std::filesystem::create_directories(folder_ / "runtime");
        std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
        // The bus prints its address once it listens.
        const std::string bus = "unix:path=" + (folder_ / "session-bus").string();
        sessionBus_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork",
                                                     "--address=" + bus, "--print-address=1"},
                            environment, folder_ / "dbus");
        ASSERT_TRUE(WaitFor([&] {
            return sessionBus_->StandardOutput().find('\n') != std::string::npos || sessionBus_->Poll().has_value();
        })) << "the session bus did not come up: " << sessionBus_->Output();
        ASSERT_FALSE(sessionBus_->Poll().has_value()) << "the session bus ended: " << sessionBus_->Output();
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
        // A desktop session starts IBus from a process of its own that lasts as long as the
        // session, and IBus takes a parent that is its PID namespace's first process for a
        // session that has ended: it quits at once, right after writing its address. The test
        // is that first process where a container or `unshare --pid` runs it as its command,
        // so IBus runs in a session of its own whose leader waits for it whatever the test's
        // process is, and tells its warnings (why it quits among them).
        inputMethod_.emplace(std::vector<std::string>{"/usr/bin/setsid", "--fork", "--wait", "/usr/bin/ibus-daemon",
                                                      "--panel=disable", "--config=disable",
                                                      "--emoji-extension=disable", "--verbose"},
                             environment, folder_ / "ibus");
        // IBus writes its address file once it listens, the daemon's process last.
        const std::filesystem::path addresses = folder_ / "user" / "ibus" / "bus";
        ASSERT_TRUE(WaitFor([&] {
            std::error_code error;
            for (const auto& file : std::filesystem::directory_iterator(addresses, error))
                if (PanelTesting::ReadWholeFile(file.path()).find("IBUS_DAEMON_PID=") != std::string::npos)
                    return true;
            return inputMethod_->Poll().has_value();
        })) << "IBus wrote no address: " << inputMethod_->Output();
        ASSERT_FALSE(inputMethod_->Poll().has_value()) << "IBus ended: " << inputMethod_->Output();
        // IBus knows its engines once it has read what each component offers (m17n's take a
        // moment). The command says it failed when it cannot keep the choice for later (there is
        // no settings program): the engine in use is asked for.
        std::string refusal;
        const bool engineSet = WaitFor([&] {
            PanelTesting::ChildProcess set({"/usr/bin/ibus", "engine", "m17n:t:latn-post"}, environment,
                                           folder_ / "engine-set");
            set.WaitForExit();
            PanelTesting::ChildProcess asked({"/usr/bin/ibus", "engine"}, environment, folder_ / "engine");
            asked.WaitForExit();
            refusal = set.Output() + asked.Output();
            return asked.StandardOutput().rfind("m17n:t:latn-post", 0) == 0 || inputMethod_->Poll().has_value();
        });
        ASSERT_FALSE(inputMethod_->Poll().has_value()) << "IBus ended: " << inputMethod_->Output();
        ASSERT_TRUE(engineSet) << "IBus took no m17n latn-post engine (Scripts/setup installs ibus-m17n): " << refusal
                               << "\nIBus: " << inputMethod_->Output();
        const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        savedBus_ = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        changedBus_ = true;
    }
    void TearDown() override
    {
        if (changedBus_) {
            if (savedBus_)
                ::setenv("DBUS_SESSION_BUS_ADDRESS", savedBus_->c_str(), 1);
            else
                ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        inputMethod_.reset();
        sessionBus_.reset();
        PanelProgramScreenTest::TearDown();
    }

    std::optional<PanelTesting::ChildProcess> sessionBus_;
    std::optional<PanelTesting::ChildProcess> inputMethod_;
    std::optional<std::string> savedBus_;
    bool changedBus_ = false;
};

// c, then a comma: the c shows after the name at the caret, underlined, before anything is typed,
// then the c with a cedilla in its place, still composed (the engine waits for a further mark);
// a Return commits it: it is typed into the name and the underline goes. (The engine lets the
// Return through before its commit, as it does any key that ends a composition under SDL, so
// the name takes the new letter with the next Return.)
TEST_F(InputMethodScreenTest, WhatTheInputMethodComposesShowsAtTheCaretUntilItCommits)
{
    const std::filesystem::path skins = folder_ / "skins";
    std::filesystem::create_directories(skins);
    PanelProcess panel(Display(), folder_, {"-designer", "-skin_folder:" + skins.string()});
    ASSERT_TRUE(panel.Started());
    const auto designer = DrawnDesigner(panel);
    ASSERT_TRUE(designer) << panel.Output();
    Click(designer->x + 200, designer->y + 42);
    ASSERT_TRUE(X11Desktop::TypeKeys(Display(), {"End"}));
    const int end = TextEnd(NameFieldText(Display(), *designer));
    // The longest line drawn across the rows below the text's baseline, right of the name: the
    // underline (a cedilla's tail is shorter).
    const auto underline = [&] {
        const std::vector<uint32_t> text = NameFieldText(Display(), *designer);
        int longest = 0;
        for (int row = 14; row < 18; ++row)
            for (int x = end + 1, run = 0; x < end + 10 && x < kNameFieldWidth; ++x) {
                run = text[static_cast<size_t>(row) * kNameFieldWidth + x] != 0xFFFFFFu ? run + 1 : 0;
                longest = std::max(longest, run);
            }
        return longest;
    };
    const auto letterAfterTheName = [&] { return TextEnd(NameFieldText(Display(), *designer)) > end + 3; };
    ASSERT_EQ(underline(), 0) << "nothing after the name";
    // An underline is a line of five pixels or more.

    ASSERT_TRUE(X11Desktop::TypeKeys(Display(), {"c"}));
    EXPECT_TRUE(WaitFor([&] { return letterAfterTheName() && underline() >= 5; }, std::chrono::seconds(10)))
        << "the c shows at the caret, underlined";
    ShootScreen(Display(), "input-method-c", designer->x, designer->y, 420, 80);
    const std::vector<uint32_t> composedC = NameFieldText(Display(), *designer);

    ASSERT_TRUE(X11Desktop::TypeKeys(Display(), {"comma"}));
    EXPECT_TRUE(WaitFor([&] { return NameFieldText(Display(), *designer) != composedC && underline() >= 5; },
                        std::chrono::seconds(10)))
        << "the c with a cedilla in its place, underlined";
    ShootScreen(Display(), "input-method-c-cedilla", designer->x, designer->y, 420, 80);
    EXPECT_EQ(WindowTitled(panel, "Edit Application: ")->title, "Edit Application: KavroDJZQ5100")
        << "nothing typed while it is composed";

    ASSERT_TRUE(X11Desktop::TypeKeys(Display(), {"Return"}));
    EXPECT_TRUE(WaitFor([&] { return underline() < 5 && letterAfterTheName(); }, std::chrono::seconds(10)))
        << "committed: the letter stands after the name without the underline";
    ShootScreen(Display(), "input-method-committed", designer->x, designer->y, 420, 80);
    ASSERT_TRUE(X11Desktop::TypeKeys(Display(), {"Return"}));
    EXPECT_TRUE(WindowTitled(panel, "Edit Application: KavroDJZQ5100\xC3\xA7 (*)").has_value())
        << "the c with a cedilla was typed: " << WindowTitled(panel, "Edit Application: ")->title;
    panel.Signal(SIGTERM);
    panel.WaitForExit();
}

// The window manager's Alt+F4 on the designer with an edit pending, by a hand that lets Alt go
// after F4 and by one that lets it go first (while the window manager holds the keyboard): the
// Alt opens no menu and is not taken as still held, so once the question the close asks is
// cancelled, what is typed goes into the designer's field.
TEST_F(WindowManagerScreenTest, AltF4OpensNoMenuAndWhatIsTypedAfterItArrives)
{
    const std::filesystem::path skins = folder_ / "skins";
    std::filesystem::create_directories(skins);
    PanelProcess panel(Display(), folder_, {"-designer", "-skin_folder:" + skins.string()});
    ASSERT_TRUE(panel.Started());
    ASSERT_TRUE(DrawnDesigner(panel)) << panel.Output();
    const auto designer = SettledWindow(panel, "Edit Application: ");
    ASSERT_TRUE(designer) << panel.Output();
    ASSERT_TRUE(WaitFor([&] { return X11Desktop::KeyboardFocus(Display()) == designer->id; })) << "it has the keyboard";
    // The window manager may hold a click on a window before it hands it on: the keys go once
    // it and then the program have handled the click, so that End moves the caret after it.
    Click(designer->x + 200, designer->y + 42);
    ASSERT_TRUE(X11Desktop::WaitForWindowManager(Display()));
    ASSERT_TRUE(X11Desktop::WaitForProgram(Display()));
    ASSERT_TRUE(X11Desktop::TypeKeys(Display(), {"End"}));
    ASSERT_TRUE(X11Desktop::TypeKeyCodes(Display(), {{kX}, {kReturn}}));
    ASSERT_TRUE(WindowTitled(panel, "Edit Application: KavroDJZQ5100x (*)")) << panel.Output();

    struct Case {
        const char* what;
        bool altFirst; // Alt let go before F4
        unsigned letter;
        const char* title;
    };
    const Case cases[] = {
        {"Alt let go after F4", false, kY, "Edit Application: KavroDJZQ5100xy (*)"},
        {"Alt let go before F4", true, kZ, "Edit Application: KavroDJZQ5100xyz (*)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(X11Desktop::KeyCodeEvent(Display(), kLeftAlt, true));
        ASSERT_TRUE(X11Desktop::KeyCodeEvent(Display(), kF4, true));
        ASSERT_TRUE(X11Desktop::KeyCodeEvent(Display(), c.altFirst ? kLeftAlt : kF4, false));
        ASSERT_TRUE(X11Desktop::KeyCodeEvent(Display(), c.altFirst ? kF4 : kLeftAlt, false));
        const auto question = WindowTitled(panel, "Save Changes");
        ASSERT_TRUE(question) << "the close asks about the edit\n" << panel.Output();
        // A hand answers once it sees the question ready for its keys.
        ASSERT_TRUE(WaitFor([&] { return X11Desktop::KeyboardFocus(Display()) == question->id; }))
            << "the question has the keyboard";
        ASSERT_TRUE(X11Desktop::TypeKeys(Display(), {"Escape"}));
        ASSERT_TRUE(WaitFor([&] {
            const auto windows = X11Desktop::MappedWindows(Display());
            return std::none_of(windows.begin(), windows.end(), [&](const auto& w) { return w.id == question->id; });
        })) << "Escape cancels the close";
        ASSERT_TRUE(WaitFor([&] { return X11Desktop::KeyboardFocus(Display()) == designer->id; }))
            << "the designer has the keyboard again";
        ASSERT_TRUE(X11Desktop::TypeKeyCodes(Display(), {{c.letter}, {kReturn}}));
        EXPECT_TRUE(WaitFor([&] {
            const auto shown = WindowTitled(panel, "Edit Application: ");
            return shown && shown->title == c.title;
        }, std::chrono::seconds(10))) << "the letter went into the name";
        ShootScreen(Display(), std::string("alt-f4-") + (c.altFirst ? "alt-first" : "f4-first"));
    }
    EXPECT_TRUE(HoldsNothingButTheMark(skins)) << "nothing exported";
    panel.Signal(SIGTERM);
    panel.WaitForExit();
}

// The road a person takes in the designer, with the mouse and the keyboard: a context menu opened
// and closed by a click elsewhere, Go > Child Control > mainControl in the application editor,
// Go > Child Control > viewDevice in that control editor, the layout tab, ten clicks on the "+"
// of the horizontal position's absolute offset, then 40 typed into that field.
TEST_F(PanelProgramScreenTest, ADesignerEditOfAChildControlShowsInThePanelAtOnce)
{
    const std::filesystem::path skins = folder_ / "skins";
    std::filesystem::create_directories(skins);
    PanelProcess panel(Display(), folder_, {"-designer", "-skin_folder:" + skins.string()});
    ASSERT_TRUE(panel.Started());
    const auto main = WaitForPanelWindow(panel);
    ASSERT_TRUE(main) << panel.Output();
    const auto designer = WindowTitled(panel, "Edit Application: ");
    ASSERT_TRUE(designer) << panel.Output();
    // A right click on the first top-level control opens its menu; a click on an empty place
    // of the window closes it again.
    {
        const int menuX = designer->x + 470, menuY = designer->y + 345;
        // Once drawn: the window's background, and the table's first row.
        ASSERT_TRUE(WaitFor([&] {
            const std::vector<uint32_t> corner = X11Desktop::ReadScreen(Display(), designer->x + 4, designer->y + 40, 1, 1);
            const std::vector<uint32_t> row = Area(designer->x + 60, designer->y + 321);
            return corner.size() == 1 && corner[0] == 0xECEEF1u && std::set<uint32_t>(row.begin(), row.end()).size() > 1;
        }));
        const std::vector<uint32_t> closed = Area(menuX, menuY);
        X11Desktop::MovePointer(Display(), designer->x + 210, designer->y + 321);
        X11Desktop::PressButton(Display(), designer->x + 210, designer->y + 321, 3);
        X11Desktop::ReleaseButton(Display(), designer->x + 210, designer->y + 321, 3);
        ASSERT_TRUE(WaitFor([&] { return Area(menuX, menuY) != closed; }, std::chrono::seconds(10)))
            << "the context menu opens";
        Click(designer->x + 880, designer->y + 270);
        EXPECT_TRUE(WaitFor([&] { return Area(menuX, menuY) == closed; }, std::chrono::seconds(10)))
            << "a click elsewhere closes it";
    }
    // Go, then Child Control, then the first child.
    ASSERT_TRUE(ClickAndWaitForChange(designer->x + 90, designer->y + 10, designer->x + 100, designer->y + 54));
    ASSERT_TRUE(ClickAndWaitForChange(designer->x + 100, designer->y + 54, designer->x + 300, designer->y + 54));
    Click(designer->x + 300, designer->y + 54);
    const auto mainEditor = WindowTitled(panel, "ControlPanel.MainControl:", " : mainControl");
    ASSERT_TRUE(mainEditor) << panel.Output();
    // The same in the control editor's own menu: its child, the device view.
    // Drawn: the menu bar's label shows.
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<uint32_t> label = Area(mainEditor->x + 90, mainEditor->y + 10);
        return std::set<uint32_t>(label.begin(), label.end()).size() > 1;
    }));
    ASSERT_TRUE(ClickAndWaitForChange(mainEditor->x + 90, mainEditor->y + 10, mainEditor->x + 100, mainEditor->y + 54));
    ASSERT_TRUE(ClickAndWaitForChange(mainEditor->x + 100, mainEditor->y + 54, mainEditor->x + 300, mainEditor->y + 54));
    Click(mainEditor->x + 300, mainEditor->y + 54);
    const auto viewEditor = WindowTitled(panel, "ControlPanel.View.Device:", " : viewDevice");
    ASSERT_TRUE(viewEditor) << panel.Output();
    EXPECT_EQ(viewEditor->title.rfind("(*", 0), std::string::npos) << "no edits yet";
    // The layout tab, then the "+" of the x position's absolute offset, ten times, watching the
    // digits at the start of its field.
    const int plusX = viewEditor->x + 314;
    const int plusY = viewEditor->y + 372;
    const int fieldX = plusX - 62;
    const int fieldY = plusY + 6;
    ASSERT_TRUE(ClickAndWaitForChange(viewEditor->x + 167, viewEditor->y + 61, fieldX, fieldY));
    // The panel's left part, where nothing of the designer lies.
    const int bandWidth = std::min(180, viewEditor->x - main->x - 10);
    const std::vector<uint32_t> before = X11Desktop::ReadScreen(Display(), main->x, main->y + 50, bandWidth, 100);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(ClickAndWaitForChange(plusX, plusY, fieldX, fieldY)) << "click " << i;
    const auto marked = WindowTitled(panel, "(*1) ControlPanel.View.Device:", " : viewDevice");
    ASSERT_TRUE(marked) << "the edit is marked in the title: " << panel.Output();
    // The view moved ten pixels to the right: what was at x now shows at x + 10 far more often
    // than it still shows at x.
    const auto shiftedBy = [&](int by) {
        int shifted = 0;
        int unmoved = 0;
        WaitFor(
            [&] {
                const std::vector<uint32_t> after =
                    X11Desktop::ReadScreen(Display(), main->x, main->y + 50, bandWidth, 100);
                if (after.size() != before.size())
                    return false;
                shifted = unmoved = 0;
                const size_t shift = static_cast<size_t>(by);
                for (size_t y = 0; y < 100; ++y) {
                    for (size_t x = 0; x + shift < static_cast<size_t>(bandWidth); ++x) {
                        const uint32_t was = before[y * bandWidth + x];
                        shifted += after[y * bandWidth + x + shift] == was;
                        unmoved += after[y * bandWidth + x] == was;
                    }
                }
                return shifted > unmoved + (bandWidth - by) * 100 / 20;
            },
            std::chrono::seconds(10));
        return shifted > unmoved + (bandWidth - by) * 100 / 20;
    };
    EXPECT_TRUE(shiftedBy(10)) << "the device view is drawn 10 pixels to the right";
    // Typed into the same field: a click into it, its digits deleted, 40 and Return.
    Click(fieldX, fieldY);
    ASSERT_TRUE(X11Desktop::TypeKeys(Display(), {"End", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "4", "0", "Return"}));
    EXPECT_TRUE(shiftedBy(40)) << "the typed offset moves the device view 40 pixels to the right";

    // Closing the program with the edit unsaved asks first.
    ASSERT_TRUE(X11Desktop::RequestClose(Display(), main->id));
    EXPECT_TRUE(WindowTitled(panel, "Save Changes")) << panel.Output();
}

// Every file below the folder, with its bytes; a running panel's mark aside.
std::map<std::filesystem::path, std::string> FolderContents(const std::filesystem::path& folder)
{
    std::map<std::filesystem::path, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && !IsPanelsMark(entry.path()))
            files[std::filesystem::relative(entry.path(), folder)] = PanelTesting::ReadWholeFile(entry.path());
    return files;
}

// A logout ends the program with one SIGTERM while the designer holds edits: the name typed in
// the application editor, and a position in a control editor. Nothing asks, the skin folder the
// designer exports into is left byte for byte as it was (no file added), stderr names both editors' edits, and
// the program ends with 0 in well under the patience given here (the time is recorded).
TEST_F(PanelProgramScreenTest, ASignalEndsTheDesignerWithoutAskingOrWritingAndNamesTheEdits)
{
    // Files that an export would rewrite, beside which it would add the descriptor.
    const std::filesystem::path skins = folder_ / "skins";
    std::filesystem::create_directories(skins / "AppSkins");
    std::filesystem::create_directories(skins / "GeneratedCode");
    std::ofstream(skins / "AppSkins" / "Application.classes", std::ios::binary) << "[]\n";
    std::ofstream(skins / "GeneratedCode" / "ControlClassRegistrations.h", std::ios::binary) << "// as it was\n";
    const auto before = FolderContents(skins);
    PanelProcess panel(Display(), folder_, {"-designer", "-skin_folder:" + skins.string()});
    ASSERT_TRUE(panel.Started());
    ASSERT_NO_FATAL_FAILURE(EditTheApplicationAndAControl(panel));
    ShootScreen(Display(), "designer-before-signal");

    const auto signalled = PanelTesting::Clock::now();
    panel.Signal(SIGTERM);
    const std::optional<int> exitCode = panel.WaitForExit(std::chrono::seconds(10));
    const auto took = PanelTesting::Clock::now() - signalled;
    RecordProperty("exit_after_signal_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    ASSERT_TRUE(exitCode) << "still running 10 s after the signal: " << panel.Output();
    EXPECT_EQ(*exitCode, 0) << panel.Output();
    for (const auto& window : X11Desktop::MappedWindows(Display()))
        EXPECT_EQ(window.title.find("Save Changes"), std::string::npos) << "nothing asks";
    EXPECT_TRUE(FolderContents(skins) == before) << "the skin folder is as it was";
    const std::string output = panel.Output();
    EXPECT_NE(output.find("Not saved, the program is ending: application \"KavroDJZQ5100x\""), std::string::npos) << output;
    EXPECT_NE(output.find("Not saved, the program is ending: control ControlPanel.MainControl"), std::string::npos) << output;
    EXPECT_NE(output.find("|mainControl\n"), std::string::npos) << output;
}

// A desktop of the test's own, which the test ends.
class DisplayGoesAwayScreenTest : public PanelProgramScreenTest {};

// The X server ends while the designer holds edits in the application editor and a control
// editor: the program ends by its exit status, saying which display went away and naming each
// edit that is lost, and writes nothing into the skin folder. It used to die by SIGSEGV: Xlib's
// own handler ended the process inside the event loop, and at the end of the process the open
// control editor, torn down last, used its colour panel's shared swatches, torn down before it.
TEST_F(DisplayGoesAwayScreenTest, TheDisplayGoingAwayEndsTheDesignerByItsExitStatusAndNamesTheEdits)
{
    const std::filesystem::path skins = folder_ / "skins";
    std::filesystem::create_directories(skins);
    PanelProcess panel(Display(), folder_, {"-designer", "-skin_folder:" + skins.string()});
    ASSERT_TRUE(panel.Started());
    ASSERT_NO_FATAL_FAILURE(EditTheApplicationAndAControl(panel));
    const std::string display = Display();
    delete server_;
    server_ = nullptr;
    const std::optional<int> exitCode = panel.WaitForExit(std::chrono::seconds(20));
    const std::string output = panel.Output();
    ASSERT_TRUE(exitCode) << "still running 20 s after the display went: " << output;
    EXPECT_EQ(*exitCode, 1) << "the exit status, not a signal (-1): " << output;
    EXPECT_NE(output.find("The display " + display + " went away"), std::string::npos) << output;
    EXPECT_NE(output.find("Not saved, the program is ending: application \"KavroDJZQ5100x\""), std::string::npos) << output;
    EXPECT_NE(output.find("Not saved, the program is ending: control ControlPanel.MainControl"), std::string::npos) << output;
    EXPECT_TRUE(std::filesystem::is_empty(skins)) << "nothing written";
}

// The designer's lists as a person uses them, with the mouse and the keyboard: a skin added
// through Add... makes three rows of Skins; a click on row 2 selects it, Down moves to row 3,
// and Rename... renames the skin of row 3 (its new suffix shows in that row alone). In the
// strings of the selected skin a click on row 2 and Down select row 3, and Edit... edits row 3's
// text (that row alone shows the change, and stays selected); a double click on row 1 opens its
// entry. With
// ZQ5100_SCREENSHOT_DIR set, the designer's window is written there after each step.
TEST_F(PanelProgramScreenTest, TheDesignersListsSelectByClickAndKeysAndEditTheRowPicked)
{
    const std::filesystem::path skins = folder_ / "skins";
    std::filesystem::create_directories(skins);
    PanelProcess panel(Display(), folder_, {"-designer", "-skin_folder:" + skins.string()});
    ASSERT_TRUE(panel.Started());
    const auto main = WaitForPanelWindow(panel);
    ASSERT_TRUE(main) << panel.Output();
    const auto windowTitled = [&](const std::string& title) {
        std::optional<X11Desktop::TopLevelWindow> found;
        WaitFor([&] {
            for (const auto& window : X11Desktop::MappedWindows(Display()))
                if (window.title.rfind(title, 0) == 0)
                    found = window;
            return found.has_value() || panel.Poll().has_value();
        });
        return found;
    };
    const auto designer = windowTitled("Edit Application: ");
    ASSERT_TRUE(designer) << panel.Output();
    const int dx = designer->x, dy = designer->y;
    const auto area = [&](int x, int y, int width, int height) {
        return X11Desktop::ReadScreen(Display(), dx + x, dy + y, width, height);
    };
    const auto click = [&](int x, int y) {
        X11Desktop::MovePointer(Display(), x, y);
        X11Desktop::PressButton(Display(), x, y);
        X11Desktop::ReleaseButton(Display(), x, y);
    };
    const auto snap = [&](const char* name) {
        ShootScreen(Display(), name, designer->x, designer->y, designer->width, designer->height);
    };
    // A row counts as selected when most of a strip of it above its text wears the selection's
    // colour (y is the row's middle).
    constexpr uint32_t kSelected = 0x2F6FB0u;
    const auto selected = [&](int x, int y) {
        const std::vector<uint32_t> strip = area(x, y - 6, 80, 1);
        return std::count(strip.begin(), strip.end(), kSelected) > 60;
    };
    // The rows of Skins and of the strings, in the window: skin row r at y = 111 + 20 (r - 1),
    // string row r at y = 358 + 18 (r - 1).
    const auto skinRow = [](int row) { return 111 + 20 * (row - 1); };
    const auto stringRow = [](int row) { return 358 + 18 * (row - 1); };
    const bool drawn = WaitFor([&] { return area(4, 40, 1, 1) == std::vector<uint32_t>{0xECEEF1u} && selected(16, skinRow(1)); }, std::chrono::seconds(10));
    snap("designer-lists-0-opened");
    ASSERT_TRUE(drawn) << "drawn, the running skin selected";

    // Add... with a name typed: a third skin, a copy of the running one.
    click(dx + 352, dy + 93);
    const auto add = windowTitled("Add Skin");
    ASSERT_TRUE(add) << panel.Output();
    click(add->x + 240, add->y + 23);
    ASSERT_TRUE(X11Desktop::TypeKeys(Display(), {"S", "e", "c", "o", "n", "d"}));
    click(add->x + 196, add->y + 112);
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<uint32_t> row = area(16, skinRow(3), 100, 1);
        return std::set<uint32_t>(row.begin(), row.end()).size() > 1;
    })) << "a third row";
    snap("designer-lists-1-added");

    // A click on row 2, then Down.
    click(dx + 60, dy + skinRow(2));
    EXPECT_TRUE(WaitFor([&] { return selected(16, skinRow(2)) && !selected(16, skinRow(1)); })) << "row 2 selected";
    ASSERT_TRUE(X11Desktop::TypeKeys(Display(), {"Down"}));
    EXPECT_TRUE(WaitFor([&] { return selected(16, skinRow(3)) && !selected(16, skinRow(2)); })) << "Down selects row 3";
    snap("designer-lists-2-skin-row-3");
    // Rename... acts on row 3: a suffix typed shows in that row, not in row 2 (the list then
    // marks the running skin's row again).
    const auto suffixOf = [&](int row) { return area(176, skinRow(row) - 8, 100, 16); };
    // The pointer off the rows, whose hover shows, until no row shows it.
    const auto pointerAway = [&] {
        constexpr uint32_t kHovered = 0xE3E8EFu;
        X11Desktop::MovePointer(Display(), dx + 880, dy + 270);
        WaitFor([&] {
            const std::vector<uint32_t> skinsRows = area(10, 101, 274, 60);
            const std::vector<uint32_t> stringRows = area(418, 349, 456, 54);
            return std::count(skinsRows.begin(), skinsRows.end(), kHovered) == 0 &&
                   std::count(stringRows.begin(), stringRows.end(), kHovered) == 0;
        });
    };
    pointerAway();
    const std::vector<uint32_t> row2Before = suffixOf(2);
    const std::vector<uint32_t> row3Before = suffixOf(3);
    click(dx + 352, dy + 123);
    const auto rename = windowTitled("Rename Skin");
    ASSERT_TRUE(rename) << panel.Output();
    click(rename->x + 240, rename->y + 55);
    ASSERT_TRUE(X11Desktop::TypeKeys(Display(), {"End", "W", "i", "d", "e"}));
    click(rename->x + 196, rename->y + 112);
    EXPECT_TRUE(WaitFor([&] {
        const std::vector<uint32_t> now = suffixOf(3);
        return now != row3Before && std::set<uint32_t>(now.begin(), now.end()).size() > 2;
    })) << "row 3 shows the new suffix";
    pointerAway();
    EXPECT_EQ(suffixOf(2), row2Before) << "row 2 unchanged";
    snap("designer-lists-3-renamed");

    // The strings of the selected skin: a click on row 2, then Down; Edit... edits row 3.
    click(dx + 470, dy + stringRow(2));
    EXPECT_TRUE(WaitFor([&] { return selected(430, stringRow(2)) && !selected(430, stringRow(1)); })) << "string row 2";
    ASSERT_TRUE(X11Desktop::TypeKeys(Display(), {"Down"}));
    EXPECT_TRUE(WaitFor([&] { return selected(430, stringRow(3)) && !selected(430, stringRow(2)); })) << "Down: row 3";
    snap("designer-lists-4-string-row-3");
    pointerAway();
    const std::vector<uint32_t> textsBefore = area(620, stringRow(1) - 7, 240, 50);
    click(dx + 548, dy + 309);
    const auto entry = windowTitled("Edit String Table Entry");
    ASSERT_TRUE(entry) << panel.Output();
    click(entry->x + 200, entry->y + 55);
    ASSERT_TRUE(X11Desktop::TypeKeys(Display(), {"End", "space", "X"}));
    click(entry->x + 300, entry->y + 216);
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<uint32_t> now = area(620, stringRow(1) - 7, 240, 50);
        return !std::equal(textsBefore.begin() + 240 * 36, textsBefore.end(), now.begin() + 240 * 36);
    })) << "row 3's text changed";
    pointerAway();
    const std::vector<uint32_t> textsAfter = area(620, stringRow(1) - 7, 240, 50);
    EXPECT_TRUE(std::equal(textsBefore.begin(), textsBefore.begin() + 240 * 36, textsAfter.begin())) << "rows 1 and 2 unchanged";
    snap("designer-lists-5-string-edited");

    // A double click on string row 1 opens its entry for editing; Cancel leaves it.
    X11Desktop::MovePointer(Display(), dx + 470, dy + stringRow(1));
    click(dx + 470, dy + stringRow(1));
    click(dx + 470, dy + stringRow(1));
    const auto opened = windowTitled("Edit String Table Entry");
    ASSERT_TRUE(opened) << "the double click edits the row";
    snap("designer-lists-6-double-click");
    click(opened->x + 388, opened->y + 216);
    EXPECT_TRUE(WaitFor([&] {
        for (const auto& window : X11Desktop::MappedWindows(Display()))
            if (window.title.rfind("Edit String Table Entry", 0) == 0)
                return false;
        return true;
    })) << "Cancel closes the entry";

    ASSERT_TRUE(X11Desktop::RequestClose(Display(), main->id));
}

// The file chooser is a program of its own that takes the keyboard focus while it asks. Once it
// has answered, one click on the designer's File menu opens it and one click on an item acts: the
// first press used to be lost (the menu it opened closed at once as the designer heard, too late,
// that the chooser had taken the focus). A termination signal while it asks ends it with the
// program. The chooser here is a stand-in first on PATH, a plain X window that takes the focus
// and answers the name of a file when it is closed.
class DesignerAfterTheFileChooserTest : public PanelProgramScreenTest {
protected:
    void SetUp() override
    {
        PanelProgramScreenTest::SetUp();
        if (IsSkipped())
            return;
        if (::access("/usr/bin/python3", X_OK) != 0)
            GTEST_SKIP() << "python3 is not installed: no chooser stand-in";
        std::filesystem::create_directories(folder_ / "bin");
        const std::filesystem::path chooser = folder_ / "bin" / "zenity";
        std::ofstream(chooser) << R"(#!/usr/bin/python3
import ctypes, ctypes.util
x = ctypes.CDLL(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
for name in ("XSelectInput", "XMapRaised", "XNextEvent", "XSetInputFocus", "XSync", "XStoreName", "XSetWMProtocols", "XDestroyWindow", "XCloseDisplay"):
    getattr(x, name).argtypes = None
d = x.XOpenDisplay(None)
w = x.XCreateSimpleWindow(d, x.XDefaultRootWindow(d), 0, 0, 1024, 768, 0, 0, 0xFFFFFF)
close = ctypes.c_ulong(x.XInternAtom(d, b"WM_DELETE_WINDOW", 0))
x.XSetWMProtocols(ctypes.c_void_p(d), ctypes.c_ulong(w), ctypes.byref(close), 1)
x.XSelectInput(ctypes.c_void_p(d), ctypes.c_ulong(w), ctypes.c_long(1 << 17))
x.XMapRaised(ctypes.c_void_p(d), ctypes.c_ulong(w))
event = (ctypes.c_long * 24)()
while True:
    x.XNextEvent(ctypes.c_void_p(d), event)
    if ctypes.c_int.from_buffer(event).value == 19:  # MapNotify
        break
# As a chooser does once it shows: the keys go to it; when it goes, to the desktop.
x.XSetInputFocus(ctypes.c_void_p(d), ctypes.c_ulong(w), 2, ctypes.c_ulong(0))
x.XStoreName(ctypes.c_void_p(d), ctypes.c_ulong(w), b"Chooser stand-in")
x.XSync(ctypes.c_void_p(d), 0)
while True:
    x.XNextEvent(ctypes.c_void_p(d), event)
    if ctypes.c_int.from_buffer(event).value == 33:  # ClientMessage: closed
        break
x.XDestroyWindow(ctypes.c_void_p(d), ctypes.c_ulong(w))
x.XCloseDisplay(ctypes.c_void_p(d))
with open(")" + (folder_ / "asked").string() + R"(", "a") as asked:
    asked.write("asked\n")
print(")" + Chosen().string() + R"(")
)";
        std::filesystem::permissions(chooser, std::filesystem::perms::owner_all);
        // The panel inherits the test's environment: the stand-in comes first, and no portal
        // on a session bus answers before it.
        const char* path = std::getenv("PATH");
        savedPath_ = path != nullptr ? path : "";
        ::setenv("PATH", ((folder_ / "bin").string() + ":" + savedPath_).c_str(), 1);
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        savedBus_ = bus != nullptr ? std::optional<std::string>(bus) : std::nullopt;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder_ / "no-bus").string()).c_str(), 1);
        changedEnvironment_ = true;
    }
    void TearDown() override
    {
        if (changedEnvironment_) {
            ::setenv("PATH", savedPath_.c_str(), 1);
            if (savedBus_)
                ::setenv("DBUS_SESSION_BUS_ADDRESS", savedBus_->c_str(), 1);
            else
                ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        PanelProgramScreenTest::TearDown();
    }
    std::filesystem::path Chosen() const { return folder_ / "tables.ts8"; }
    size_t TimesAsked() const
    {
        const std::string asked = PanelTesting::ReadWholeFile(folder_ / "asked");
        return static_cast<size_t>(std::count(asked.begin(), asked.end(), '\n'));
    }

    std::string savedPath_;
    std::optional<std::string> savedBus_;
    bool changedEnvironment_ = false;
};

TEST_F(DesignerAfterTheFileChooserTest, OneClickOpensTheFileMenuOneClickOnAnItemActsAndASignalEndsTheChooser)
{
    const std::filesystem::path skins = folder_ / "skins";
    std::filesystem::create_directories(skins);
    PanelProcess panel(Display(), folder_, {"-designer", "-skin_folder:" + skins.string()});
    ASSERT_TRUE(panel.Started());
    const auto main = WaitForPanelWindow(panel);
    ASSERT_TRUE(main) << panel.Output();
    const auto designer = WindowTitled(panel, "Edit Application: ");
    ASSERT_TRUE(designer) << panel.Output();
    const int dx = designer->x, dy = designer->y;
    constexpr uint32_t kBackground = 0xECEEF1u; // the designer windows' own colour
    const auto pixelAt = [&](int x, int y) {
        const std::vector<uint32_t> pixel = X11Desktop::ReadScreen(Display(), dx + x, dy + y, 1, 1);
        return pixel.empty() ? 0u : pixel[0];
    };
    ASSERT_TRUE(WaitFor([&] { return pixelAt(4, 40) == kBackground; })) << "the designer is drawn";
    const auto snap = [&](const char* name) { ShootScreen(Display(), name, dx, dy, designer->width, 120); };
    // File, then its item Export String Tables...: the chooser asks, and what it answers is written.
    // The menu counts as open while its item shows on white where the window's background was.
    const auto menuOpen = [&] { return pixelAt(150, 54) == 0xFFFFFFu; };
    const auto exportStringTables = [&] {
        Click(dx + 30, dy + 10);
        if (!WaitFor([&] { return menuOpen(); }, std::chrono::seconds(10)))
            return false;
        X11Desktop::MovePointer(Display(), dx + 70, dy + 54);
        Click(dx + 70, dy + 54);
        return true;
    };
    ASSERT_TRUE(exportStringTables()) << "the File menu opens";
    const auto chooser = WindowTitled(panel, "Chooser stand-in");
    ASSERT_TRUE(chooser) << panel.Output();
    // The hand goes to the File menu while the chooser still covers it, then the chooser closes.
    X11Desktop::MovePointer(Display(), dx + 30, dy + 10);
    ASSERT_TRUE(X11Desktop::RequestClose(Display(), chooser->id));
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(Chosen()) && !menuOpen(); })) << panel.Output();
    EXPECT_EQ(TimesAsked(), 1u);
    snap("designer-after-chooser-0-answered");

    // One press where the hand already is.
    X11Desktop::PressButton(Display(), dx + 30, dy + 10);
    X11Desktop::ReleaseButton(Display(), dx + 30, dy + 10);
    EXPECT_TRUE(WaitFor([&] { return menuOpen(); }, std::chrono::seconds(10))) << "one click opens the File menu";
    snap("designer-after-chooser-1-file-menu");
    // The item under the hand, then one click on it: the chooser asks again.
    X11Desktop::MovePointer(Display(), dx + 70, dy + 54);
    Click(dx + 70, dy + 54);
    const auto again = WindowTitled(panel, "Chooser stand-in");
    snap("designer-after-chooser-2-item-clicked");
    ASSERT_TRUE(again) << "one click on the item asks again\n" << panel.Output();

    // The session ends while the chooser asks (a logout, or a SIGTERM of the program alone): the
    // chooser is ended with the program, which neither waits for it nor writes what it would
    // have answered.
    panel.Signal(SIGTERM);
    const std::optional<int> exitCode = panel.WaitForExit(std::chrono::seconds(10));
    ASSERT_TRUE(exitCode) << "still running 10 s after the signal, the chooser open: " << panel.Output();
    EXPECT_EQ(*exitCode, 0) << panel.Output();
    EXPECT_TRUE(WaitFor([&] {
        const auto windows = X11Desktop::MappedWindows(Display());
        return std::none_of(windows.begin(), windows.end(),
                            [](const X11Desktop::TopLevelWindow& w) { return w.title == "Chooser stand-in"; });
    })) << "the chooser ends with the program";
    EXPECT_EQ(TimesAsked(), 1u) << "the chooser never answered";
}

} // namespace

namespace {

// The middles of a question box's buttons on the screen, left to right, as they show once the box
// is drawn: a row of buttons at the bottom of the box, whose lowest edge is the lowest row of
// pixels that differs from the box's background; a few rows above it each button is one run of
// its own pixels. None while the box is not drawn yet: a window mapped before the program drew
// into it shows what lay beneath it (here the designer's fields, whose runs would pass for
// buttons), which a person does not take for the box.
std::vector<std::pair<int, int>> BoxButtons(const std::string& display, const X11Desktop::TopLevelWindow& box)
{
    std::vector<std::pair<int, int>> buttons;
    const std::vector<uint32_t> pixels = X11Desktop::ReadScreen(display, box.x, box.y, box.width, box.height);
    if (pixels.size() != static_cast<size_t>(box.width) * box.height || box.height < 8)
        return buttons;
    const auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y) * box.width + x]; };
    // The box's white text area above its grey band of buttons, at both sides.
    constexpr uint32_t kTextArea = 0xFFFFFFu, kStrip = 0xF0F0F0u;
    for (const int x : {0, box.width - 1})
        if (at(x, 0) != kTextArea || at(x, box.height - 1) != kStrip)
            return buttons;
    const uint32_t background = at(0, box.height - 1);
    int edge = box.height - 1;
    while (edge > 6 && std::all_of(pixels.begin() + edge * box.width, pixels.begin() + (edge + 1) * box.width,
                                   [&](uint32_t p) { return p == background; }))
        --edge;
    const int y = edge - 6;
    int runStart = -1;
    for (int x = 0; y > 0 && x <= box.width; ++x) {
        const bool inside = x < box.width && at(x, y) != background;
        if (inside && runStart < 0)
            runStart = x;
        if (!inside && runStart >= 0) {
            if (x - runStart > 8) // a button, not its frame
                buttons.emplace_back(box.x + (runStart + x) / 2, box.y + y);
            runStart = -1;
        }
    }
    return buttons;
}

} // namespace

// The designer's road as a person takes it, every question answered by a click on its button:
// the first start on an empty skin folder exports a whole skin through File > Export Skin Files;
// the next start shows the application's name from there, and a letter typed at its end marks
// the application editor's title. Closing the panel then asks "Save Changes": Cancel keeps the
// program and the edit, No ends it and leaves the folder byte for byte as it was, and, after the
// same edit in a start of its own, Yes exports it and ends the program; the start after that
// shows the new name in the title and the field, as the descriptor holds it. There, "Remove Skin"
// and "Remove Control" keep their entry on No and remove it on Yes, as the lists on the screen
// show. On the way the control editor's pages, the look-list dialog and the rename dialog are
// opened and left. With ZQ5100_SCREENSHOT_DIR set, the screen is written there at each step.
TEST_F(PanelProgramScreenTest, TheDesignersRoadFromAnEmptyFolderThroughItsQuestions)
{
    const std::filesystem::path skins = folder_ / "skins";
    std::filesystem::create_directories(skins);
    const std::filesystem::path descriptor = skins / "AppSkins" / "Application.dsc";
    const auto shoot = [&](const std::string& name) { ShootScreen(Display(), "road-" + name); };
    const std::vector<std::string> arguments = {"-designer", "-skin_folder:" + skins.string()};
    // The application editor once drawn: its background and the first row of Skins.
    const auto designerOf = [&](PanelProcess& panel) -> std::optional<X11Desktop::TopLevelWindow> {
        const auto designer = WindowTitled(panel, "Edit Application: ");
        if (!designer)
            return designer;
        const bool drawn = WaitFor([&] {
            const std::vector<uint32_t> corner = X11Desktop::ReadScreen(Display(), designer->x + 4, designer->y + 40, 1, 1);
            const std::vector<uint32_t> row = Area(designer->x + 60, designer->y + 111);
            return corner == std::vector<uint32_t>{0xECEEF1u} && std::set<uint32_t>(row.begin(), row.end()).size() > 1;
        });
        return drawn ? designer : std::nullopt;
    };
    const auto titleOf = [&](unsigned long id) {
        for (const auto& window : X11Desktop::MappedWindows(Display()))
            if (window.id == id)
                return window.title;
        return std::string();
    };
    const auto gone = [&](unsigned long id) {
        return WaitFor([&] {
            const auto windows = X11Desktop::MappedWindows(Display());
            return std::none_of(windows.begin(), windows.end(), [&](const auto& w) { return w.id == id; });
        });
    };
    // The question titled `caption` with its `count` buttons drawn: its picture taken, then the
    // button at `index` (left to right) clicked, and the box gone.
    const auto answer = [&](PanelProcess& panel, const std::string& caption, size_t count, size_t index,
                            const std::string& picture) {
        const auto box = WindowTitled(panel, caption);
        if (!box)
            return false;
        std::vector<std::pair<int, int>> buttons;
        if (!WaitFor([&] { return (buttons = BoxButtons(Display(), *box)).size() == count; }, std::chrono::seconds(30)))
            return false;
        shoot(picture);
        const std::vector<uint32_t> shown = X11Desktop::ReadScreen(Display(), box->x, box->y, box->width, box->height);
        Click(buttons[index].first, buttons[index].second);
        if (!gone(box->id))
            return false;
        // Where the program goes on, its windows show again where the box stood.
        const auto showsTheBox = [&] {
            const std::vector<uint32_t> now = X11Desktop::ReadScreen(Display(), box->x, box->y, box->width, box->height);
            size_t same = 0;
            for (size_t i = 0; i < now.size() && i < shown.size(); ++i)
                same += now[i] == shown[i];
            return same > shown.size() / 2;
        };
        const bool cleared = WaitFor([&] { return !showsTheBox() || panel.Poll().has_value(); }, std::chrono::seconds(10));
        shoot(picture + "-answered");
        return cleared;
    };
    const auto nameField = [&](const X11Desktop::TopLevelWindow& designer) { return NameFieldText(Display(), designer); };
    const auto textEnd = TextEnd;
    // The application's name: one more letter typed at its end, and the title marks the edit.
    const auto editTheName = [&](PanelProcess& panel, const X11Desktop::TopLevelWindow& designer) {
        Click(designer.x + 200, designer.y + 42);
        return X11Desktop::TypeKeys(Display(), {"End", "x", "Return"}) &&
               WindowTitled(panel, "Edit Application: KavroDJZQ5100x (*)").has_value();
    };

    // 1. The first start on the empty folder: File > Export Skin Files fills it.
    const std::vector<std::string> whole = {"AppSkins/Application.dsc", "SharedComponents/Skins/Framework.Skinning.appskin",
                                            "Images/KavroDJZQ5100.png", "AppSkins/Application.classes"};
    {
        PanelProcess panel(Display(), folder_, arguments, {}, "first");
        const auto main = WaitForPanelWindow(panel);
        ASSERT_TRUE(main) << panel.Output();
        const auto designer = designerOf(panel);
        ASSERT_TRUE(designer) << panel.Output();
        shoot("1-app-editor");
        ASSERT_TRUE(ClickAndWaitForChange(designer->x + 30, designer->y + 10, designer->x + 60, designer->y + 33));
        shoot("1-file-menu");
        Click(designer->x + 60, designer->y + 33);
        ASSERT_TRUE(WaitFor([&] {
            return std::all_of(whole.begin(), whole.end(),
                               [&](const std::string& file) { return std::filesystem::is_regular_file(skins / file); });
        })) << panel.Output();
        ASSERT_TRUE(X11Desktop::RequestClose(Display(), main->id));
        EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
    }
    const auto exported = FolderContents(skins);

    // 2. From the folder: the name edited, then the panel closed. Cancel keeps all as it was; No
    // ends the program without a word to the folder.
    {
        PanelProcess panel(Display(), folder_, arguments, {}, "second");
        const auto main = WaitForPanelWindow(panel);
        ASSERT_TRUE(main) << panel.Output();
        const auto designer = designerOf(panel);
        ASSERT_TRUE(designer) << panel.Output();
        EXPECT_EQ(designer->title, "Edit Application: KavroDJZQ5100") << "no edits yet";
        ASSERT_TRUE(editTheName(panel, *designer)) << panel.Output();
        ASSERT_TRUE(X11Desktop::RequestClose(Display(), main->id));
        ASSERT_TRUE(answer(panel, "Save Changes", 3, 2, "2-save-changes")) << panel.Output();
        shoot("2-after-cancel");
        EXPECT_FALSE(panel.Poll()) << panel.Output();
        EXPECT_EQ(titleOf(designer->id), "Edit Application: KavroDJZQ5100x (*)") << "the edit still pending";
        EXPECT_FALSE(titleOf(main->id).empty()) << "the panel still shown";
        ASSERT_TRUE(X11Desktop::RequestClose(Display(), main->id));
        ASSERT_TRUE(answer(panel, "Save Changes", 3, 1, "2-save-changes-again")) << panel.Output();
        EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
        EXPECT_TRUE(FolderContents(skins) == exported) << "nothing written";
    }

    // 3. The same edit in a start of its own; Yes exports it and ends the program.
    std::vector<uint32_t> typedName;
    {
        PanelProcess panel(Display(), folder_, arguments, {}, "third");
        const auto main = WaitForPanelWindow(panel);
        ASSERT_TRUE(main) << panel.Output();
        const auto designer = designerOf(panel);
        ASSERT_TRUE(designer) << panel.Output();
        const std::vector<uint32_t> before = nameField(*designer);
        ASSERT_TRUE(editTheName(panel, *designer)) << panel.Output();
        ASSERT_TRUE(WaitFor([&] { return textEnd(typedName = nameField(*designer)) > textEnd(before); })) << "x shows";
        ASSERT_TRUE(X11Desktop::RequestClose(Display(), main->id));
        ASSERT_TRUE(answer(panel, "Save Changes", 3, 0, "3-save-changes")) << panel.Output();
        EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
    }
    EXPECT_NE(PanelTesting::ReadWholeFile(descriptor).find("\"KavroDJZQ5100x\""), std::string::npos)
        << PanelTesting::ReadWholeFile(descriptor).substr(0, 400);

    // 4. The next start shows the saved name; the designer's other windows and its two Yes/No
    // questions.
    PanelProcess panel(Display(), folder_, arguments, {}, "fourth");
    const auto main = WaitForPanelWindow(panel);
    ASSERT_TRUE(main) << panel.Output();
    const auto designer = designerOf(panel);
    ASSERT_TRUE(designer) << panel.Output();
    EXPECT_EQ(designer->title, "Edit Application: KavroDJZQ5100x") << "the saved name, nothing to save";
    shoot("4-app-editor");
    const int dx = designer->x, dy = designer->y;
    EXPECT_TRUE(WaitFor([&] { return nameField(*designer) == typedName; }, std::chrono::seconds(5)))
        << "the field shows the name as typed";
    // The control editor of the main control, each of its pages.
    ASSERT_TRUE(ClickAndWaitForChange(dx + 90, dy + 10, dx + 100, dy + 54));
    ASSERT_TRUE(ClickAndWaitForChange(dx + 100, dy + 54, dx + 300, dy + 54));
    Click(dx + 300, dy + 54);
    const auto editor = WindowTitled(panel, "ControlPanel.MainControl:", " : mainControl");
    ASSERT_TRUE(editor) << panel.Output();
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<uint32_t> corner = X11Desktop::ReadScreen(Display(), editor->x + 4, editor->y + 40, 1, 1);
        const std::vector<uint32_t> label = Area(editor->x + 90, editor->y + 10);
        return corner == std::vector<uint32_t>{0xECEEF1u} && std::set<uint32_t>(label.begin(), label.end()).size() > 1;
    }));
    shoot("4-control-editor-class");
    ASSERT_TRUE(ClickAndWaitForChange(editor->x + 167, editor->y + 61, editor->x + 252, editor->y + 378));
    shoot("4-control-editor-layout");
    ASSERT_TRUE(ClickAndWaitForChange(editor->x + 271, editor->y + 61, editor->x + 252, editor->y + 378));
    shoot("4-control-editor-looks");
    // A dialog of the editor once drawn: its picture taken, then left by its Cancel button (at
    // cancelX, cancelY in the dialog).
    const auto visit = [&](int x, int y, const std::string& title, int cancelX, int cancelY, const std::string& picture) {
        Click(x, y);
        const auto dialog = WindowTitled(panel, title);
        if (!dialog)
            return false;
        WaitFor([&] {
            const std::vector<uint32_t> corner = X11Desktop::ReadScreen(Display(), dialog->x + 4, dialog->y + dialog->height - 4, 1, 1);
            return corner == std::vector<uint32_t>{0xECEEF1u};
        }, std::chrono::seconds(10));
        shoot(picture);
        Click(dialog->x + cancelX, dialog->y + cancelY);
        return gone(dialog->id);
    };
    EXPECT_TRUE(visit(editor->x + 535, editor->y + 176, "Edit Look List", 368, 334, "4-look-list")) << panel.Output();
    EXPECT_TRUE(visit(editor->x + 367, editor->y + 94, "Rename", 370, 171, "4-rename-skin")) << panel.Output();
    ASSERT_TRUE(X11Desktop::RequestClose(Display(), editor->id));
    ASSERT_TRUE(gone(editor->id)) << "nothing edited there: " << panel.Output();

    // A row's text in a list of the application editor (y its middle), the pointer off the lists.
    const auto row = [&](int y) {
        X11Desktop::MovePointer(Display(), dx + 880, dy + 270);
        std::vector<uint32_t> strip;
        WaitFor([&] {
            strip = X11Desktop::ReadScreen(Display(), dx + 16, dy + y - 6, 150, 12);
            return std::count(strip.begin(), strip.end(), 0xE3E8EFu) == 0; // no row shows the hover
        }, std::chrono::seconds(10));
        return strip;
    };
    const auto empty = [](const std::vector<uint32_t>& strip) { return std::set<uint32_t>(strip.begin(), strip.end()).size() == 1; };
    // The row picked, Remove, and the question answered: No keeps the row, Yes takes it away.
    const auto removeRow = [&](int y, int removeY, const std::string& caption, const std::string& picture) {
        SCOPED_TRACE(caption);
        Click(dx + 60, dy + y);
        std::vector<uint32_t> picked;
        ASSERT_TRUE(WaitFor([&] {
            picked = row(y);
            return std::count(picked.begin(), picked.begin() + 150, 0x2F6FB0u) > 100;
        }, std::chrono::seconds(10))) << "the row is picked";
        Click(dx + 352, dy + removeY);
        ASSERT_TRUE(answer(panel, caption, 2, 1, picture + "-no")) << panel.Output();
        EXPECT_TRUE(WaitFor([&] { return row(y) == picked; }, std::chrono::seconds(10))) << "No keeps it";
        Click(dx + 352, dy + removeY);
        ASSERT_TRUE(answer(panel, caption, 2, 0, picture + "-yes")) << panel.Output();
        EXPECT_TRUE(WaitFor([&] { return empty(row(y)); }, std::chrono::seconds(10))) << "Yes removes it";
    };
    const auto saved = FolderContents(skins);
    // The running skin's last top-level control; then a skin added as a copy of the running one
    // (the designer's own skin is not to be removed).
    ASSERT_NO_FATAL_FAILURE(removeRow(361, 363, "Remove Control", "4-remove-control"));
    Click(dx + 352, dy + 93);
    const auto add = WindowTitled(panel, "Add Skin");
    ASSERT_TRUE(add) << panel.Output();
    Click(add->x + 240, add->y + 23);
    ASSERT_TRUE(X11Desktop::TypeKeys(Display(), {"s", "e", "c", "o", "n", "d"}));
    shoot("4-add-skin");
    Click(add->x + 196, add->y + 112);
    ASSERT_TRUE(gone(add->id));
    ASSERT_TRUE(WaitFor([&] { return !empty(row(151)); }, std::chrono::seconds(10))) << "a third skin";
    ASSERT_NO_FATAL_FAILURE(removeRow(151, 153, "Remove Skin", "4-remove-skin"));
    shoot("4-removed");

    // Those edits are not kept.
    ASSERT_TRUE(X11Desktop::RequestClose(Display(), main->id));
    ASSERT_TRUE(answer(panel, "Save Changes", 3, 1, "4-save-changes")) << panel.Output();
    EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
    EXPECT_TRUE(FolderContents(skins) == saved) << "nothing written";
}

namespace {

// The middles of the labels of a row of buttons at the bottom of another program's window (the
// desktop's question): dark letters in its lowest 48 rows, a label being the letters with less
// than 16 columns between them; left to right.
std::vector<std::pair<int, int>> ButtonLabels(const std::string& display, const X11Desktop::TopLevelWindow& window)
{
    std::vector<std::pair<int, int>> labels;
    const int top = std::max(0, window.height - 48), rows = window.height - top;
    const std::vector<uint32_t> pixels = X11Desktop::ReadScreen(display, window.x, window.y + top, window.width, rows);
    if (pixels.size() != static_cast<size_t>(window.width) * rows)
        return labels;
    const auto dark = [&](int x, int y) {
        const uint32_t p = pixels[static_cast<size_t>(y) * window.width + x];
        return ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 110;
    };
    int start = -1, end = -1, middleY = 0;
    for (int x = 0; x <= window.width; ++x) {
        int column = -1;
        for (int y = 0; x < window.width && y < rows && column < 0; ++y)
            if (dark(x, y))
                column = y;
        if (column >= 0) {
            if (start < 0)
                start = x;
            end = x;
            middleY = window.y + top + column + 4;
        } else if (start >= 0 && (x - end >= 16 || x == window.width)) {
            labels.emplace_back(window.x + (start + end) / 2, middleY);
            start = -1;
        }
    }
    return labels;
}

} // namespace

// A "Save Changes" question the program cannot show (here it finds no font for its own box: it
// runs with a font configuration of one monospaced face) is asked through the desktop's question
// (zenity, with the desktop's fonts), and the click there decides: Cancel keeps the program and
// the edit, Yes exports the edit and ends the program. Where nothing at all can ask, the close
// keeps the program and the edit, and stderr says why; never an unasked No that drops the edit.
TEST_F(PanelProgramScreenTest, ASaveQuestionThatCannotBeShownIsAskedAnotherWayAndNeverDropsTheEdits)
{
    const char* path = std::getenv("PATH");
    const std::string savedPath = path != nullptr ? path : "";
    std::string zenity;
    for (size_t at = 0; zenity.empty() && at <= savedPath.size();) {
        const size_t colon = std::min(savedPath.find(':', at), savedPath.size());
        const std::string candidate = savedPath.substr(at, colon - at) + "/zenity";
        if (colon > at && ::access(candidate.c_str(), X_OK) == 0)
            zenity = candidate;
        at = colon + 1;
    }
    if (zenity.empty())
        GTEST_SKIP() << "zenity is not installed";
    std::filesystem::create_directories(folder_ / "bin");
    std::filesystem::create_directories(folder_ / "nothing");
    std::ofstream(folder_ / "bin" / "zenity") << "#!/bin/sh\nunset FONTCONFIG_FILE\nexec '" << zenity << "' \"$@\"\n";
    std::filesystem::permissions(folder_ / "bin" / "zenity", std::filesystem::perms::owner_all);
    // The program's fonts: one monospaced face, none the box draws with.
    const std::filesystem::path mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    if (!std::filesystem::exists(mono))
        GTEST_SKIP() << "no " << mono;
    std::filesystem::create_directories(folder_ / "fonts");
    std::filesystem::create_symlink(mono, folder_ / "fonts" / mono.filename());
    std::ofstream(folder_ / "fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << (folder_ / "fonts").string()
                                          << "</dir><cachedir>" << (folder_ / "font-cache").string()
                                          << "</cachedir></fontconfig>\n";
    // The panel inherits the test's environment.
    struct Restore {
        std::string path;
        ~Restore()
        {
            ::setenv("PATH", path.c_str(), 1);
            ::unsetenv("FONTCONFIG_FILE");
        }
    } restore{savedPath};
    ::setenv("FONTCONFIG_FILE", (folder_ / "fonts.conf").c_str(), 1);
    ::setenv("PATH", ((folder_ / "bin").string() + ":" + savedPath).c_str(), 1);

    const std::filesystem::path skins = folder_ / "skins";
    std::filesystem::create_directories(skins);
    const std::vector<std::string> arguments = {"-designer", "-skin_folder:" + skins.string()};
    const auto shoot = [&](const std::string& name) { ShootScreen(Display(), "unshown-" + name); };
    const auto titled = [&](const std::string& title) {
        const auto windows = X11Desktop::MappedWindows(Display());
        return std::any_of(windows.begin(), windows.end(), [&](const auto& w) { return w.title == title; });
    };
    // The application's name edited: one more letter typed at its end, marked in the title.
    const auto editTheName = [&](PanelProcess& panel, const std::string& edited) {
        const auto designer = WindowTitled(panel, "Edit Application: ");
        if (!designer || !WaitFor([&] {
                const std::vector<uint32_t> corner = X11Desktop::ReadScreen(Display(), designer->x + 4, designer->y + 40, 1, 1);
                return corner == std::vector<uint32_t>{0xECEEF1u};
            }))
            return false;
        Click(designer->x + 200, designer->y + 42);
        return X11Desktop::TypeKeys(Display(), {"End", "x", "Return"}) &&
               WindowTitled(panel, "Edit Application: " + edited + " (*)").has_value();
    };
    // The desktop's question, its button at `index` (left to right: No, Cancel, Yes) clicked.
    const auto answer = [&](PanelProcess& panel, size_t index, const std::string& picture) {
        const auto box = WindowTitled(panel, "Save Changes");
        if (!box)
            return false;
        std::vector<std::pair<int, int>> labels;
        if (!WaitFor([&] { return (labels = ButtonLabels(Display(), *box)).size() == 3; }, std::chrono::seconds(30)))
            return false;
        shoot(picture);
        Click(labels[index].first, labels[index].second);
        return WaitFor([&] {
            const auto windows = X11Desktop::MappedWindows(Display());
            return std::none_of(windows.begin(), windows.end(), [&](const auto& w) { return w.id == box->id; });
        });
    };

    {
        PanelProcess panel(Display(), folder_, arguments, {}, "asked");
        const auto main = WaitForPanelWindow(panel);
        ASSERT_TRUE(main) << panel.Output();
        ASSERT_TRUE(editTheName(panel, "KavroDJZQ5100x")) << panel.Output();
        ASSERT_TRUE(X11Desktop::RequestClose(Display(), main->id));
        ASSERT_TRUE(answer(panel, 1, "cancel")) << panel.Output();
        EXPECT_FALSE(WaitFor([&] { return panel.Poll().has_value(); }, std::chrono::seconds(2))) << panel.Output();
        EXPECT_TRUE(titled("Edit Application: KavroDJZQ5100x (*)")) << "Cancel keeps the edit";
        ASSERT_TRUE(X11Desktop::RequestClose(Display(), main->id));
        ASSERT_TRUE(answer(panel, 2, "yes")) << panel.Output();
        EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
        EXPECT_NE(panel.Output().find("Save Changes: asked through zenity (no message box: no font to draw its text)"),
                  std::string::npos)
            << panel.Output();
    }
    EXPECT_NE(PanelTesting::ReadWholeFile(skins / "AppSkins" / "Application.dsc").find("\"KavroDJZQ5100x\""),
              std::string::npos)
        << "Yes exported the edit";

    // Nothing at all can ask: the close keeps the program and the edit, and says so.
    ::setenv("PATH", (folder_ / "nothing").c_str(), 1);
    const auto exported = FolderContents(skins);
    PanelProcess panel(Display(), folder_, arguments, {}, "unasked");
    const auto main = WaitForPanelWindow(panel);
    ASSERT_TRUE(main) << panel.Output();
    ASSERT_TRUE(editTheName(panel, "KavroDJZQ5100xx")) << panel.Output();
    ASSERT_TRUE(X11Desktop::RequestClose(Display(), main->id));
    ASSERT_TRUE(WaitFor([&] { return panel.Output().find("so the answer is Cancel") != std::string::npos; }))
        << panel.Output();
    EXPECT_FALSE(panel.Poll()) << panel.Output();
    EXPECT_TRUE(titled("Edit Application: KavroDJZQ5100xx (*)")) << "the edit is kept";
    shoot("unasked");
    panel.Signal(SIGTERM);
    EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
    EXPECT_TRUE(FolderContents(skins) == exported) << "nothing written unasked";
}

// On a desktop of 192 DPI whose display reports no physical size (Xft.dpi among its resources,
// as xrdb sets it) the panel comes up at twice its size, 648 x 400, and the box it shows over
// itself (the device-control library's, when the registry does not name it) is drawn at twice
// the size of the same box at 96 DPI.
TEST_F(PanelProgramScreenTest, AtTheDesktopsXftDpiOf192ThePanelAndItsBoxesAreTwiceAsLarge)
{
    struct Restore {
        std::string display;
        ~Restore() { X11Desktop::SetResources(display, ""); }
    } restore{Display()};
    std::optional<X11Desktop::TopLevelWindow> boxAt96;
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "192 DPI" : "96 DPI");
        ASSERT_TRUE(X11Desktop::SetResources(Display(), large ? "Xft.dpi:\t192\n" : ""));
        std::filesystem::remove(folder_ / "registry");
        PanelProcess panel(Display(), folder_, {}, {}, large ? "large" : "normal");
        const auto window = WaitForPanelWindow(panel);
        ASSERT_TRUE(window) << panel.Output();
        EXPECT_EQ(window->width, large ? 648 : 324);
        EXPECT_EQ(window->height, large ? 400 : 200);
        const auto box = WindowTitled(panel, "ZQ5100 Control Panel");
        ASSERT_TRUE(box) << panel.Output();
        ASSERT_TRUE(WaitFor([&] { return BoxButtons(Display(), *box).size() == 1; })) << "its OK drawn";
        ShootScreen(Display(), large ? "dpi-192-box" : "dpi-96-box");
        if (!large) {
            boxAt96 = box;
        } else if (boxAt96) {
            EXPECT_NEAR(static_cast<double>(box->height) / boxAt96->height, 2.0, 0.2) << box->height;
            EXPECT_GE(box->x, 0);
            EXPECT_LE(box->x + box->width, 1024) << "wholly on the screen";
        }
        panel.Signal(SIGTERM);
        EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
    }
}

// On a desktop of 192 DPI with a window manager (openbox) on a 1024 x 768 screen, the designer's
// windows stand wholly on the screen with their frames: the application editor (1800 x 1088 at
// 200 %, drawn smaller to fit) and two control editors opened one after the other from its Go
// menu, the second placed down and right of the first (its frame used to end 23 pixels below an
// 800-pixel screen: the window manager put the frame where the inside was asked to be).
TEST_F(PanelProgramScreenTest, AtTheDesktopsXftDpiOf192TheDesignersWindowsStandOnASmallScreen)
{
    Platform::Ui::VirtualXServer desktop("1024x768x24");
    if (desktop.Display().empty())
        GTEST_SKIP() << "no Xvfb";
    if (!desktop.StartWindowManager())
        GTEST_SKIP() << "no openbox";
    ASSERT_TRUE(X11Desktop::SetResources(desktop.Display(), "Xft.dpi:\t192\n"));
    const std::filesystem::path skins = folder_ / "skins";
    std::filesystem::create_directories(skins);
    PanelProcess panel(desktop.Display(), folder_, {"-designer", "-skin_folder:" + skins.string()});
    ASSERT_TRUE(panel.Started());
    // The window of that title, once it has stood still with its frame a while (a window manager
    // frames a new window, then it is placed again where its inside belongs).
    const auto settled = [&](const std::string& part) {
        std::optional<X11Desktop::TopLevelWindow> found;
        int still = 0;
        WaitFor([&] {
            std::optional<X11Desktop::TopLevelWindow> now;
            for (const auto& window : X11Desktop::ManagedWindows(desktop.Display()))
                if (window.title.find(part) != std::string::npos)
                    now = window;
            const bool same = now && found && now->frameX == found->frameX && now->frameY == found->frameY &&
                              now->frameWidth == found->frameWidth && now->frameHeight == found->frameHeight &&
                              now->frameHeight > now->height;
            still = same ? still + 1 : 0;
            found = now;
            if (!same)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return still >= 10 || panel.Poll().has_value();
        });
        return still >= 10 ? found : std::nullopt;
    };
    const auto expectOnTheScreen = [](const X11Desktop::TopLevelWindow& window) {
        EXPECT_GE(window.frameX, 0) << window.title;
        EXPECT_GE(window.frameY, 0) << window.title;
        EXPECT_LE(window.frameX + window.frameWidth, 1024) << window.title;
        EXPECT_LE(window.frameY + window.frameHeight, 768) << window.title;
    };
    const auto designer = settled("Edit Application: ");
    ASSERT_TRUE(designer) << panel.Output();
    expectOnTheScreen(*designer);
    // Smaller than 200 %, larger than 100 % (900 x 544).
    const double scale = designer->width / 900.0;
    EXPECT_GT(scale, 1.0);
    EXPECT_LT(scale, 2.0);
    constexpr uint32_t kBackground = 0xECEEF1u;
    const auto pixelAt = [&](int x, int y) {
        const std::vector<uint32_t> pixel = X11Desktop::ReadScreen(desktop.Display(), x, y, 1, 1);
        return pixel.empty() ? 0u : pixel[0];
    };
    ASSERT_TRUE(WaitFor([&] { return pixelAt(designer->x + 4, designer->y + 40) == kBackground; }));
    ShootScreen(desktop.Display(), "designer-192-dpi-application-editor");
    // Go, Child Control, then the child: the places of the menu at 100 %, at the editor's scale.
    const auto at = [&](double x, double y) {
        return std::pair<int, int>{designer->x + static_cast<int>(x * scale), designer->y + static_cast<int>(y * scale)};
    };
    const auto click = [&](std::pair<int, int> point) {
        X11Desktop::MovePointer(desktop.Display(), point.first, point.second);
        X11Desktop::PressButton(desktop.Display(), point.first, point.second);
        X11Desktop::ReleaseButton(desktop.Display(), point.first, point.second);
    };
    std::optional<X11Desktop::TopLevelWindow> first;
    for (const auto& [child, row] : {std::pair<const char*, double>{" : mainControl", 54}, {" : contextMenu", 76}}) {
        SCOPED_TRACE(child);
        const auto [goX, goY] = at(90, 10);
        click({goX, goY});
        const auto item = at(100, 54);
        ASSERT_TRUE(WaitFor([&] { return pixelAt(item.first, item.second) != kBackground; })) << "the Go menu opens";
        X11Desktop::MovePointer(desktop.Display(), item.first, item.second);
        const auto entry = at(300, row);
        ASSERT_TRUE(WaitFor([&] { return pixelAt(entry.first, entry.second) != kBackground; })) << "its children show";
        X11Desktop::MovePointer(desktop.Display(), at(230, 54).first, at(230, 54).second);
        click(entry);
        const auto editor = settled(child);
        ASSERT_TRUE(editor) << panel.Output();
        expectOnTheScreen(*editor);
        if (first) {
            EXPECT_GT(editor->x, first->x) << "down and right of the first";
        } else {
            first = editor;
        }
    }
    ShootScreen(desktop.Display(), "designer-192-dpi-control-editors");
    panel.Signal(SIGTERM);
    EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
}

// Under a tiling window manager (i3) told to tile every window, so that the application editor
// is given less than the smallest size it asks for (900 x 544): the window manager was told that
// size, and the editor scrolls what it holds, so the right-hand fields are reached (the font
// size's Relative, the string table's VALUE column): the wheel scrolls it, and Relative is
// pressed where it then shows.
TEST_F(PanelProgramScreenTest, AWindowGivenLessThanItsSmallestSizeScrollsToEveryField)
{
    Platform::Ui::VirtualXServer desktop("1024x768x24");
    if (desktop.Display().empty())
        GTEST_SKIP() << "no Xvfb";
    if (!desktop.StartTilingWindowManager("# i3 config file (v4)\n"
                                          "font pango:DejaVu Sans 8\n"
                                          "focus_follows_mouse no\n"
                                          "for_window [class=\".*\"] floating disable\n"))
        GTEST_SKIP() << "no i3 (Scripts/setup installs i3-wm)";
    const std::filesystem::path skins = folder_ / "skins";
    std::filesystem::create_directories(skins);
    PanelProcess panel(desktop.Display(), folder_, {"-designer", "-skin_folder:" + skins.string()});
    ASSERT_TRUE(panel.Started());
    // The editor once tiled and drawn: narrower than it asked to be.
    std::optional<X11Desktop::TopLevelWindow> editor;
    const auto pixel = [&](int x, int y) {
        const std::vector<uint32_t> read = X11Desktop::ReadScreen(desktop.Display(), editor->x + x, editor->y + y, 1, 1);
        return read.empty() ? 0u : read[0];
    };
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& window : X11Desktop::ManagedWindows(desktop.Display()))
            if (window.title.rfind("Edit Application: ", 0) == 0)
                editor = window;
        return (editor && editor->width < 900 && pixel(4, 40) == 0xECEEF1u) || panel.Poll().has_value();
    })) << panel.Output() << (editor ? editor->width : 0);
    ASSERT_TRUE(editor->hasSizeLimits) << "the window manager was told its smallest size";
    EXPECT_EQ(editor->minWidth, 900);
    EXPECT_EQ(editor->minHeight, 544);
    ShootScreen(desktop.Display(), "tiled-application-editor");
    // The bar along the bottom: its right step button stands in the last 14 pixels.
    const int width = editor->width;
    const std::vector<uint32_t> bar =
        X11Desktop::ReadScreen(desktop.Display(), editor->x, editor->y + editor->height - 14, width, 14);
    ASSERT_EQ(bar.size(), static_cast<size_t>(width) * 14);
    EXPECT_NE(bar[7 * width + width - 7], 0xECEEF1u) << "a scroll bar stands at the bottom";
    const auto barPixel = [&](int x) {
        const std::vector<uint32_t> read =
            X11Desktop::ReadScreen(desktop.Display(), editor->x + x, editor->y + editor->height - 7, 1, 1);
        return read.empty() ? 0u : read[0];
    };
    const uint32_t thumb = barPixel(22); // at the start of the channel: the content stands at its start

    // Where Relative stands once the content is scrolled to its right end.
    const int offset = 900 - width;
    const int relativeX = 720 - offset, relativeY = 387;
    const uint32_t before = pixel(relativeX - 30, relativeY);
    // A click on a blank place makes it the window with the keyboard, then the wheel over it.
    X11Desktop::MovePointer(desktop.Display(), editor->x + width / 2, editor->y + 600);
    X11Desktop::PressButton(desktop.Display(), editor->x + width / 2, editor->y + 600);
    X11Desktop::ReleaseButton(desktop.Display(), editor->x + width / 2, editor->y + 600);
    ASSERT_TRUE(WaitFor([&] { return X11Desktop::KeyboardFocus(desktop.Display()) == editor->id; }));
    for (int notch = 0; notch < 40; ++notch) {
        X11Desktop::PressButton(desktop.Display(), editor->x + width / 2, editor->y + 300, 5);
        X11Desktop::ReleaseButton(desktop.Display(), editor->x + width / 2, editor->y + 300, 5);
        ASSERT_TRUE(X11Desktop::WaitForProgram(desktop.Display()));
    }
    ShootScreen(desktop.Display(), "tiled-application-editor-scrolled");
    EXPECT_TRUE(WaitFor([&] { return pixel(relativeX - 30, relativeY) != before; }, std::chrono::seconds(10)))
        << "the right-hand fields came into view";
    EXPECT_EQ(barPixel(width - 50), thumb) << "the thumb moved to the end of the channel";
    EXPECT_NE(barPixel(22), thumb);
    const uint32_t relative = pixel(relativeX, relativeY);
    X11Desktop::MovePointer(desktop.Display(), editor->x + relativeX, editor->y + relativeY);
    X11Desktop::PressButton(desktop.Display(), editor->x + relativeX, editor->y + relativeY);
    X11Desktop::ReleaseButton(desktop.Display(), editor->x + relativeX, editor->y + relativeY);
    EXPECT_TRUE(WaitFor([&] { return pixel(relativeX, relativeY) != relative; }, std::chrono::seconds(10)))
        << "Relative was pressed";
    ShootScreen(desktop.Display(), "tiled-application-editor-relative");
    panel.Signal(SIGTERM);
    EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
}

namespace {

// Add Child Control filled in as the dialog offers it (the control's own class) in mainControl's
// editor, a name typed and OK clicked: a box refuses the child before anything is built, and once
// its OK is clicked the editor holds no edit, the panel still answers and a signal ends the
// program at once.
TEST_F(PanelProgramScreenTest, ADesignerChildThatWouldContainItselfIsRefusedInABox)
{
    const std::filesystem::path skins = folder_ / "skins";
    std::filesystem::create_directories(skins);
    PanelProcess panel(Display(), folder_, {"-designer", "-skin_folder:" + skins.string()});
    ASSERT_TRUE(panel.Started());
    const auto designer = WindowTitled(panel, "Edit Application: ");
    ASSERT_TRUE(designer) << panel.Output();
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<uint32_t> corner = X11Desktop::ReadScreen(Display(), designer->x + 4, designer->y + 40, 1, 1);
        return corner.size() == 1 && corner[0] == 0xECEEF1u;
    }));
    ASSERT_TRUE(ClickAndWaitForChange(designer->x + 90, designer->y + 10, designer->x + 100, designer->y + 54));
    ASSERT_TRUE(ClickAndWaitForChange(designer->x + 100, designer->y + 54, designer->x + 300, designer->y + 54));
    Click(designer->x + 300, designer->y + 54);
    const auto editor = WindowTitled(panel, "ControlPanel.MainControl:", " : mainControl");
    ASSERT_TRUE(editor) << panel.Output();
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<uint32_t> label = Area(editor->x + 90, editor->y + 10);
        return std::set<uint32_t>(label.begin(), label.end()).size() > 1;
    }));
    // Add... beside the children, the name typed, OK.
    Click(editor->x + 592, editor->y + 441);
    const auto dialog = WindowTitled(panel, "Add Child Control");
    ASSERT_TRUE(dialog) << panel.Output();
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<uint32_t> field = Area(dialog->x + 203, dialog->y + 54);
        return std::set<uint32_t>(field.begin(), field.end()).size() == 1;
    }));
    Click(dialog->x + 203, dialog->y + 54);
    ASSERT_TRUE(X11Desktop::TypeKeys(Display(), {"l", "o", "o", "p"}));
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<uint32_t> field = Area(dialog->x + 110, dialog->y + 54);
        return std::set<uint32_t>(field.begin(), field.end()).size() > 1;
    })) << "the name shows";
    Click(dialog->x + 280, dialog->y + 255);
    const auto box = WindowTitled(panel, "Add Control");
    ASSERT_TRUE(box) << "the refusal box: " << panel.Output();
    std::vector<std::pair<int, int>> buttons;
    ASSERT_TRUE(WaitFor([&] { return (buttons = BoxButtons(Display(), *box)).size() == 1; })) << "its OK drawn";
    ShootScreen(Display(), "designer-child-refused");
    Click(buttons[0].first, buttons[0].second);
    EXPECT_TRUE(WaitFor([&] {
        for (const auto& window : X11Desktop::MappedWindows(Display()))
            if (window.title == "Add Control")
                return false;
        return true;
    })) << "the box goes";
    for (const auto& window : X11Desktop::MappedWindows(Display()))
        if (window.title.find(" : mainControl") != std::string::npos)
            EXPECT_EQ(window.title.rfind("(*", 0), std::string::npos) << "nothing changed: " << window.title;

    const auto signalled = PanelTesting::Clock::now();
    panel.Signal(SIGTERM);
    const std::optional<int> exitCode = panel.WaitForExit(std::chrono::seconds(10));
    RecordProperty("exit_after_signal_ms",
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(PanelTesting::Clock::now() - signalled).count()));
    ASSERT_TRUE(exitCode) << "still running 10 s after the signal: " << panel.Output();
    EXPECT_EQ(*exitCode, 0) << panel.Output();
}

// A second start of the designer for another skin folder, while one runs: the running program
// opens nothing of it and says in a box which folder it edits and that the other was not
// opened; the second start ends at once, saying on stderr where its request went. The same
// folder again (written another way) just reaches the running designer, without a box.
TEST_F(PanelProgramScreenTest, ASecondStartForAnotherSkinFolderIsToldWhichFolderIsEdited)
{
    const std::filesystem::path skins = folder_ / "skins";
    const std::filesystem::path other = folder_ / "other";
    std::filesystem::create_directories(skins);
    std::filesystem::create_directories(other);
    PanelProcess first(Display(), folder_, {"-designer", "-skin_folder:" + skins.string()});
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(WindowTitled(first, "Edit Application: ")) << first.Output();

    PanelProcess second(Display(), folder_, {"-designer", "-skin_folder:" + other.string()}, {}, "second");
    ASSERT_TRUE(second.Started());
    EXPECT_EQ(second.WaitForExit(), 0) << second.Output();
    EXPECT_NE(second.Output().find("the panel already runs"), std::string::npos) << second.Output();
    const auto box = WindowTitled(first, "Skin Folder Not Opened");
    ASSERT_TRUE(box) << first.Output();
    std::vector<std::pair<int, int>> buttons;
    ASSERT_TRUE(WaitFor([&] { return (buttons = BoxButtons(Display(), *box)).size() == 1; })) << "its OK drawn";
    ShootScreen(Display(), "designer-other-folder-refused");
    EXPECT_NE(first.Output().find("another start asked for the skin folder \"" + other.string() + "\""), std::string::npos)
        << first.Output();
    Click(buttons[0].first, buttons[0].second);
    EXPECT_TRUE(WaitFor([&] {
        for (const auto& window : X11Desktop::MappedWindows(Display()))
            if (window.title == "Skin Folder Not Opened")
                return false;
        return true;
    })) << "the box goes";

    PanelProcess third(Display(), folder_, {"-designer", "-skin_folder:" + (folder_ / "other" / ".." / "skins").string() + "/"},
                       {}, "third");
    ASSERT_TRUE(third.Started());
    EXPECT_EQ(third.WaitForExit(), 0) << third.Output();
    EXPECT_TRUE(WaitFor([&] { return first.Output().find("command line of another start") != std::string::npos; }))
        << first.Output();
    for (const auto& window : X11Desktop::MappedWindows(Display()))
        EXPECT_NE(window.title, "Skin Folder Not Opened") << "the same folder asks nothing";
    EXPECT_TRUE(std::filesystem::is_empty(other)) << "nothing was written where nobody asked";

    const auto main = WaitForPanelWindow(first);
    ASSERT_TRUE(main);
    ASSERT_TRUE(X11Desktop::RequestClose(Display(), main->id));
    EXPECT_EQ(first.WaitForExit(), 0) << first.Output();
}

// The designer asked, as a person asks it (File > Export Skin Files), to export into a skin folder
// inside a folder every user may write: a box tells that nothing was exported, and nothing is
// written there, not even the skin folder. Before, the export made the folder and wrote through
// whatever another user had put in it. With ZQ5100_SCREENSHOT_DIR set, the box's screen is
// written there as export-refused.png.
TEST_F(PanelProgramScreenTest, AnExportIntoAFolderOtherUsersMayWriteShowsABoxAndWritesNothing)
{
    const std::filesystem::path shared = folder_ / "shared";
    std::filesystem::create_directories(shared);
    std::filesystem::permissions(shared, std::filesystem::perms::all);
    const std::filesystem::path skins = shared / "skins";
    PanelProcess panel(Display(), folder_, {"-designer", "-skin_folder:" + skins.string()});
    const auto designer = WindowTitled(panel, "Edit Application: ");
    ASSERT_TRUE(designer) << panel.Output();
    const auto pixel = [&](int x, int y) {
        const std::vector<uint32_t> read = X11Desktop::ReadScreen(Display(), designer->x + x, designer->y + y, 1, 1);
        return read.empty() ? 0u : read[0];
    };
    // File, then its first entry, each waited for on the screen as a hand would.
    ASSERT_TRUE(WaitFor([&] { return pixel(4, 40) == 0xECEEF1u; })) << panel.Output();
    const uint32_t closed = pixel(60, 33);
    Click(designer->x + 30, designer->y + 10);
    ASSERT_TRUE(WaitFor([&] { return pixel(60, 33) != closed; }, std::chrono::seconds(10))) << "the File menu opens";
    Click(designer->x + 60, designer->y + 33);

    std::optional<X11Desktop::TopLevelWindow> box;
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& window : X11Desktop::MappedWindows(Display()))
            if (window.title == "Export")
                box = window;
        return box.has_value() || panel.Poll().has_value();
    })) << panel.Output();
    ASSERT_TRUE(box) << panel.Output();
    std::vector<std::pair<int, int>> buttons;
    ASSERT_TRUE(WaitFor([&] { return (buttons = BoxButtons(Display(), *box)).size() == 1; })) << "its OK drawn";
    ShootScreen(Display(), "export-refused");
    EXPECT_TRUE(std::filesystem::is_empty(shared)) << "something was written into " << shared;
    Click(buttons[0].first, buttons[0].second);
    EXPECT_TRUE(WaitFor([&] {
        for (const auto& window : X11Desktop::MappedWindows(Display()))
            if (window.title == "Export")
                return false;
        return true;
    })) << "the box goes";
    const auto edited = WindowTitled(panel, "Edit Application: ");
    ASSERT_TRUE(edited) << "the designer stays open";
    EXPECT_TRUE(std::filesystem::is_empty(shared));

    const auto main = WaitForPanelWindow(panel);
    ASSERT_TRUE(main);
    ASSERT_TRUE(X11Desktop::RequestClose(Display(), main->id));
    EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
    EXPECT_TRUE(std::filesystem::is_empty(shared));
}

// Under fluxbox (Debian's default configuration), closing the application editor through the
// window manager (Alt+F4) with an edit pending asks about the edit every time, in a fresh program
// each time, and Escape keeps it: the question used to ask for the keyboard before fluxbox had
// shown it, and the server's refusal (BadMatch) ended the program, edit and all, in 2 or 3 of 10.
TEST_F(PanelProgramScreenTest, UnderFluxboxClosingTheDesignerWithAnEditAsksEveryTime)
{
    Platform::Ui::VirtualXServer desktop("1024x768x24");
    if (desktop.Display().empty())
        GTEST_SKIP() << "no Xvfb";
    if (!desktop.StartWindowManager("fluxbox"))
        GTEST_SKIP() << "no fluxbox (Scripts/setup installs it)";
    const std::string& display = desktop.Display();
    constexpr int kRuns = 20;
    int asked = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        const std::filesystem::path skins = folder_ / ("skins" + std::to_string(run));
        std::filesystem::create_directories(skins);
        PanelProcess panel(display, folder_, {"-designer", "-skin_folder:" + skins.string()}, {},
                           "run" + std::to_string(run));
        ASSERT_TRUE(panel.Started());
        const auto designer = EditTheApplicationName(display, panel);
        ASSERT_TRUE(designer) << panel.Output();
        ASSERT_TRUE(X11Desktop::TypeKeys(display, {"Alt_L+F4"}));
        const auto question = TitledOn(display, panel, "Save Changes");
        if (!question || panel.Poll().has_value()) {
            ADD_FAILURE() << "no question, the program ended: " << panel.Output();
            continue;
        }
        ++asked;
        ASSERT_TRUE(WaitFor([&] { return X11Desktop::KeyboardFocus(display) == question->id; })) << "it has the keyboard";
        ASSERT_TRUE(X11Desktop::TypeKeys(display, {"Escape"}));
        EXPECT_TRUE(WaitFor([&] { return !IsMapped(display, question->id); })) << "Escape cancels the close";
        EXPECT_TRUE(TitledOn(display, panel, "Edit Application: ", "x (*)")) << "the edit is kept";
        EXPECT_TRUE(HoldsNothingButTheMark(skins));
        panel.Signal(SIGTERM);
        EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
        EXPECT_TRUE(std::filesystem::is_empty(skins)) << "the panel's mark goes with it";
    }
    EXPECT_EQ(asked, kRuns);
}

// Under each window manager, the application editor's "Save Changes" question stands over the
// editor: transient for it and centred on it, and kept in front when the editor is clicked (it
// used to belong to the panel, and openbox and icewm raised the editor over it: the question's
// picture stayed, its clicks went to the editor, the program looked hung). While it waits,
// another program's window laid over the editor and taken away leaves the editor drawn again.
// Another program that destroys the editor under its question, once or ten times in quick
// succession, finds the question standing over the editor made again, the editor drawn whole,
// and the question asked once; a question minimised with its editor comes back with it on a
// click on the panel. Each check is made once the program, and the window manager, have handled
// everything before it.
class QuestionUnderAWindowManagerTest : public PanelProgramScreenTest,
                                        public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        PanelProgramScreenTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        desktop_.emplace("1024x768x24");
        ASSERT_FALSE(desktop_->Display().empty()) << "Xvfb did not start";
        ASSERT_TRUE(desktop_->StartWindowManager(GetParam())) << "no " << GetParam() << " (Scripts/setup installs it)";
    }
    void TearDown() override
    {
        desktop_.reset();
        PanelProgramScreenTest::TearDown();
    }
    const std::string& Desktop() const { return desktop_->Display(); }

    // The designer's application editor with an edit, and the question its close (the window
    // manager's Alt+F4) asks, or the program's end (the close of the panel's window).
    struct Asked {
        X11Desktop::TopLevelWindow designer, question;
    };
    std::optional<Asked> AskAboutTheEdit(PanelProcess& panel, bool programEnds = false)
    {
        const auto designer = EditTheApplicationName(Desktop(), panel);
        if (!designer)
            return std::nullopt;
        if (programEnds) {
            const auto main = TitledOn(Desktop(), panel, "Kavro DJ");
            if (!main || !X11Desktop::RequestClose(Desktop(), main->id))
                return std::nullopt;
        } else if (!X11Desktop::TypeKeys(Desktop(), {"Alt_L+F4"})) {
            return std::nullopt;
        }
        const auto question = TitledOn(Desktop(), panel, "Save Changes");
        if (!question)
            return std::nullopt;
        return Asked{*designer, *question};
    }
    // Until the window manager and the program have handled everything before, and what each did
    // in answer to the other: the window manager (a click it holds before it lets the program
    // have it), the program, the window manager (what the program asked of it), the program
    // (what the window manager did), the window manager.
    bool Settle() const
    {
        for (int round = 0; round < 2; ++round)
            if (!X11Desktop::WaitForWindowManager(Desktop()) || !X11Desktop::WaitForProgram(Desktop()))
                return false;
        return X11Desktop::WaitForWindowManager(Desktop());
    }
    // Whether the one window stands in front of the other on the screen (both mapped).
    bool InFront(unsigned long front, unsigned long back) const
    {
        const auto windows = X11Desktop::MappedWindows(Desktop());
        const auto at = [&](unsigned long id) {
            return std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.id == id; });
        };
        return at(front) != windows.end() && at(back) < at(front);
    }
    // The mapped windows whose title starts with prefix.
    std::vector<X11Desktop::TopLevelWindow> Titled(const std::string& prefix) const
    {
        std::vector<X11Desktop::TopLevelWindow> found;
        for (const auto& window : X11Desktop::MappedWindows(Desktop()))
            if (window.title.rfind(prefix, 0) == 0)
                found.push_back(window);
        return found;
    }
    // The window as it stands now (the window manager may have placed it since it was seen).
    X11Desktop::TopLevelWindow Now(const X11Desktop::TopLevelWindow& window) const
    {
        for (const auto& mapped : X11Desktop::MappedWindows(Desktop()))
            if (mapped.id == window.id)
                return mapped;
        return window;
    }
    // The question's frame, as the window manager put it around the question.
    X11Desktop::TopLevelWindow FrameOf(unsigned long question) const
    {
        X11Desktop::TopLevelWindow frame;
        for (const auto& window : X11Desktop::ManagedWindows(Desktop()))
            if (window.id == question)
                frame = window;
        return frame;
    }
    // Where two pictures of a window `width` wide differ: empty when they do not.
    static std::string Difference(const std::vector<uint32_t>& picture, const std::vector<uint32_t>& expected, int width)
    {
        if (picture.size() != expected.size())
            return std::to_string(picture.size()) + " pixels read, not " + std::to_string(expected.size());
        int count = 0, left = width, top = INT32_MAX, right = -1, bottom = -1;
        for (size_t i = 0; i < picture.size(); ++i)
            if (picture[i] != expected[i]) {
                const int x = static_cast<int>(i % width), y = static_cast<int>(i / width);
                ++count;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        if (count == 0)
            return {};
        return std::to_string(count) + " pixels differ, from " + std::to_string(left) + "," + std::to_string(top) +
               " to " + std::to_string(right) + "," + std::to_string(bottom);
    }
    // The editor's picture.
    std::vector<uint32_t> Picture(const X11Desktop::TopLevelWindow& editor) const
    {
        return X11Desktop::ReadScreen(Desktop(), editor.x, editor.y, editor.width, editor.height);
    }
    // The editor's picture without what lies under the question's frames (where the window
    // manager put the question, then and now) and the name field (whose caret blinks): those
    // pixels read 0.
    static std::vector<uint32_t> Around(std::vector<uint32_t> pixels, const X11Desktop::TopLevelWindow& editor,
                                        const std::vector<X11Desktop::TopLevelWindow>& frames)
    {
        if (pixels.size() != static_cast<size_t>(editor.width) * editor.height)
            return pixels;
        for (int y = 0; y < editor.height; ++y)
            for (int x = 0; x < editor.width; ++x) {
                const int screenX = editor.x + x, screenY = editor.y + y;
                const bool underQuestion = std::any_of(frames.begin(), frames.end(), [&](const auto& frame) {
                    return screenX >= frame.frameX && screenX < frame.frameX + frame.frameWidth &&
                           screenY >= frame.frameY && screenY < frame.frameY + frame.frameHeight;
                });
                const bool nameField = x >= 130 && x < 270 && y >= 30 && y < 54;
                if (underQuestion || nameField)
                    pixels[static_cast<size_t>(y) * editor.width + x] = 0;
            }
        return pixels;
    }

    std::optional<Platform::Ui::VirtualXServer> desktop_;
};

TEST_P(QuestionUnderAWindowManagerTest, AQuestionStaysOverTheWindowItIsAboutAndTheWindowsBeneathPaint)
{
    const std::string manager = GetParam();
    const std::string& display = Desktop();
    const std::filesystem::path skins = folder_ / "skins";
    std::filesystem::create_directories(skins);
    PanelProcess panel(display, folder_, {"-designer", "-skin_folder:" + skins.string()});
    ASSERT_TRUE(panel.Started());
    const auto asked = AskAboutTheEdit(panel);
    ASSERT_TRUE(asked) << panel.Output();
    const auto& [designer, question] = *asked;
    EXPECT_EQ(X11Desktop::TransientFor(display, question.id), designer.id);
    // Centred frame on frame: the insides as far apart as a title bar at most.
    EXPECT_NEAR(question.x + question.width / 2, designer.x + designer.width / 2, 8);
    EXPECT_NEAR(question.y + question.height / 2, designer.y + designer.height / 2, 24);

    // A click on the editor, away from the question: the question stays in front of it.
    const int clickX = designer.x + 60, clickY = designer.y + designer.height - 40;
    X11Desktop::MovePointer(display, clickX, clickY);
    X11Desktop::PressButton(display, clickX, clickY);
    X11Desktop::ReleaseButton(display, clickX, clickY);
    // However long the window manager takes with the click.
    for (int look = 0; look < 20; ++look) {
        ASSERT_TRUE(InFront(question.id, designer.id)) << "the editor came in front of its question";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Another program's window over the editor's top left corner, then taken away: once the
    // program has handled what the server told it, the editor is drawn there again.
    constexpr uint32_t kBackground = 0xECEEF1u;
    {
        X11Desktop::PlainWindow cover(display, designer.x, designer.y + 30, 80, 40, 0xFF00FF);
        ASSERT_TRUE(cover.IsShown());
        ASSERT_TRUE(WaitFor([&] {
            return X11Desktop::ReadScreen(display, designer.x + 4, designer.y + 40, 1, 1) ==
                   std::vector<uint32_t>{0xFF00FFu};
        }));
    }
    ASSERT_TRUE(X11Desktop::WaitForProgram(display));
    EXPECT_EQ(X11Desktop::ReadScreen(display, designer.x + 4, designer.y + 40, 1, 1), std::vector<uint32_t>{kBackground})
        << "the editor is drawn again while its question waits";
    ShootScreen(display, "question-over-its-editor-" + manager);

    ASSERT_TRUE(WaitFor([&] { return X11Desktop::KeyboardFocus(display) == question.id; })) << "it has the keyboard";
    ASSERT_TRUE(X11Desktop::TypeKeys(display, {"Escape"}));
    EXPECT_TRUE(WaitFor([&] { return !IsMapped(display, question.id); })) << "Escape cancels the close";
    EXPECT_TRUE(TitledOn(display, panel, "Edit Application: ", "x (*)")) << "the edit is kept";
    EXPECT_TRUE(HoldsNothingButTheMark(skins));
    panel.Signal(SIGTERM);
    EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
    EXPECT_TRUE(std::filesystem::is_empty(skins)) << "the panel's mark goes with it";
}

// Another program destroys the editor under its question (as `xdotool windowclose` does), once,
// and ten times in quick succession (each time the window the program made again), the question
// asked by the editor's close or by the program's end: the question is transient for the editor
// made again and stands in front of it with the keyboard, the editor is drawn whole, and once the
// question is cancelled nothing asks again; the edit is kept. The question used to keep naming
// the destroyed window, so that the editor made again was mapped over it, and every destruction
// asked once more. Moved by another program before each destruction, the editor made again
// stands where the window manager put it; it used to come back where the program first placed it.
TEST_P(QuestionUnderAWindowManagerTest, AQuestionStaysOverItsWindowDestroyedUnderItAndAsksOnce)
{
    const std::string manager = GetParam();
    const std::string& display = Desktop();
    const struct {
        const char* asking;
        bool programEnds;
        int destructions;
        bool moved; // the editor moved to another place before each destruction
    } cases[] = {{"the editor's close", false, 1, false},
                 {"the editor's close", false, 10, false},
                 {"the program's end", true, 10, false},
                 {"the editor's close", false, 3, true}};
    for (const auto& c : cases) {
        const int destructions = c.destructions;
        const std::string run = std::to_string(destructions) + (c.programEnds ? "-end" : "-close") + (c.moved ? "-moved" : "");
        SCOPED_TRACE(std::string(c.asking) + ", " + std::to_string(destructions) + " destructions" +
                     (c.moved ? ", moved before each" : ""));
        const std::filesystem::path skins = folder_ / ("skins" + run);
        std::filesystem::create_directories(skins);
        PanelProcess panel(display, folder_, {"-designer", "-skin_folder:" + skins.string()}, {}, "run" + run);
        ASSERT_TRUE(panel.Started());
        const auto asked = AskAboutTheEdit(panel, c.programEnds);
        ASSERT_TRUE(asked) << panel.Output();
        const auto& question = asked->question;
        ASSERT_TRUE(Settle());
        const X11Desktop::TopLevelWindow frame = FrameOf(question.id);
        const X11Desktop::TopLevelWindow designer = Now(asked->designer);
        const std::vector<uint32_t> drawn = Picture(designer);
        ASSERT_EQ(drawn.size(), static_cast<size_t>(designer.width) * designer.height);

        std::set<unsigned long> destroyed;
        X11Desktop::TopLevelWindow editor = asked->designer;
        for (int round = 0; round < destructions; ++round) {
            // Moved by another program, through the window manager, to a place of its own each
            // round; the window made again stands where the window manager put it.
            std::optional<X11Desktop::TopLevelWindow> standing;
            if (c.moved) {
                ASSERT_TRUE(Settle());
                const X11Desktop::TopLevelWindow before = Now(editor);
                ASSERT_TRUE(X11Desktop::MoveWindow(display, editor.id, 20 + 40 * round, 10 + 30 * (round % 2)));
                ASSERT_TRUE(WaitFor([&] { return Now(editor).x != before.x || Now(editor).y != before.y; }))
                    << "the window manager moved the editor from " << before.x << "," << before.y;
                ASSERT_TRUE(Settle());
                standing = Now(editor);
            }
            ASSERT_TRUE(X11Desktop::DestroyWindow(display, editor.id));
            destroyed.insert(editor.id);
            // The window the program makes again, as soon as it is there.
            std::optional<X11Desktop::TopLevelWindow> made;
            ASSERT_TRUE(WaitFor([&] {
                for (const auto& window : Titled("Edit Application: "))
                    if (destroyed.count(window.id) == 0)
                        made = window;
                return made.has_value() || panel.Poll().has_value();
            }));
            ASSERT_FALSE(panel.Poll().has_value()) << "the program ended (an X error may end it): " << panel.Output();
            ASSERT_TRUE(made) << "the editor is made again\n" << panel.Output();
            editor = *made;
            if (standing) {
                ASSERT_TRUE(Settle());
                editor = Now(editor);
                EXPECT_EQ(std::make_pair(editor.x, editor.y), std::make_pair(standing->x, standing->y))
                    << "the editor made again stands where it was moved to (round " << round << ")";
            }
        }
        ASSERT_TRUE(Settle());
        editor = Now(editor);
        ShootScreen(display, "question-over-its-editor-destroyed-" + run + "-" + manager);
        if (!c.moved)
            EXPECT_EQ(std::make_pair(editor.x, editor.y), std::make_pair(designer.x, designer.y))
                << "the editor made again stands where it stood";
        ASSERT_EQ(X11Desktop::TransientFor(display, question.id), editor.id)
            << "the question stands for the editor made again";
        EXPECT_TRUE(InFront(question.id, editor.id)) << "the editor made again came in front of its question";
        EXPECT_EQ(Titled("Save Changes").size(), 1u);
        const std::vector<X11Desktop::TopLevelWindow> frames{frame, FrameOf(question.id)};
        // The question's frames where they stood over the editor at either of its places (it may
        // have moved since it was drawn first), for the picture of the editor at `of`.
        const auto over = [&](const X11Desktop::TopLevelWindow& of) {
            std::vector<X11Desktop::TopLevelWindow> shifted;
            const X11Desktop::TopLevelWindow* const places[] = {&designer, &editor};
            for (const X11Desktop::TopLevelWindow& at : frames)
                for (const X11Desktop::TopLevelWindow* place : places) {
                    X11Desktop::TopLevelWindow moved = at;
                    moved.frameX += of.x - place->x;
                    moved.frameY += of.y - place->y;
                    shifted.push_back(moved);
                }
            return shifted;
        };
        EXPECT_EQ(Difference(Around(Picture(editor), editor, over(editor)), Around(drawn, designer, over(designer)),
                             editor.width),
                  "")
            << "the editor made again is drawn whole";
        ASSERT_TRUE(WaitFor([&] { return X11Desktop::KeyboardFocus(display) == question.id; }))
            << "the question has the keyboard";

        ASSERT_TRUE(X11Desktop::TypeKeys(display, {"Escape"}));
        ASSERT_TRUE(Settle());
        EXPECT_FALSE(IsMapped(display, question.id)) << "Escape cancels the close";
        EXPECT_TRUE(Titled("Save Changes").empty()) << "the close is asked once";
        EXPECT_EQ(Difference(Around(Picture(editor), editor, over(editor)), Around(drawn, designer, over(designer)),
                             editor.width),
                  "")
            << "the editor stays drawn whole once the question is gone";
        EXPECT_TRUE(TitledOn(display, panel, "Edit Application: ", "x (*)")) << "the edit is kept";
        EXPECT_TRUE(HoldsNothingButTheMark(skins));
        panel.Signal(SIGTERM);
        EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
        EXPECT_TRUE(std::filesystem::is_empty(skins)) << "the panel's mark goes with it";
    }
}

// The window manager minimises the question (with its editor, as the window managers minimise a
// modal window with the one it is for): a click on the panel's window brings the question and
// its editor back, the question in front with the keyboard. It used to be raised only, which
// shows nothing of a minimised window. Minimised again, and its editor destroyed by another
// program: the question comes back with the editor made again. It used to stay minimised, the
// editor shown without it, until a click.
TEST_P(QuestionUnderAWindowManagerTest, AMinimisedQuestionComesBackWithItsEditorOnAClickOnThePanel)
{
    const std::string& display = Desktop();
    const std::filesystem::path skins = folder_ / "skins";
    std::filesystem::create_directories(skins);
    PanelProcess panel(display, folder_, {"-designer", "-skin_folder:" + skins.string()});
    ASSERT_TRUE(panel.Started());
    const auto asked = AskAboutTheEdit(panel);
    ASSERT_TRUE(asked) << panel.Output();
    const auto& [designer, question] = *asked;
    const auto main = TitledOn(display, panel, "Kavro DJ");
    ASSERT_TRUE(main) << panel.Output();

    ASSERT_TRUE(X11Desktop::Minimise(display, question.id));
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(X11Desktop::IsMinimised(display, question.id)) << "the window manager minimised the question";
    ASSERT_TRUE(IsMapped(display, main->id)) << "the panel stays";

    // The panel's header, which does nothing while the question waits.
    const int headerX = main->x + 160, headerY = main->y + 3;
    X11Desktop::MovePointer(display, headerX, headerY);
    X11Desktop::PressButton(display, headerX, headerY);
    X11Desktop::ReleaseButton(display, headerX, headerY);
    ASSERT_TRUE(Settle());
    ShootScreen(display, std::string("minimised-question-back-") + GetParam());
    ASSERT_FALSE(X11Desktop::IsMinimised(display, question.id)) << "the question comes back";
    EXPECT_FALSE(X11Desktop::IsMinimised(display, designer.id)) << "with its editor";
    EXPECT_TRUE(IsMapped(display, designer.id));
    EXPECT_TRUE(InFront(question.id, designer.id)) << "the question in front";
    ASSERT_TRUE(WaitFor([&] { return X11Desktop::KeyboardFocus(display) == question.id; })) << "it has the keyboard";

    ASSERT_TRUE(X11Desktop::Minimise(display, question.id));
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(X11Desktop::IsMinimised(display, question.id)) << "the window manager minimised the question again";
    ASSERT_TRUE(X11Desktop::DestroyWindow(display, designer.id));
    std::optional<X11Desktop::TopLevelWindow> made;
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& window : Titled("Edit Application: "))
            if (window.id != designer.id)
                made = window;
        return made.has_value() || panel.Poll().has_value();
    }));
    ASSERT_TRUE(made) << "the editor is made again\n" << panel.Output();
    ASSERT_TRUE(Settle());
    ShootScreen(display, std::string("minimised-question-back-with-its-editor-made-again-") + GetParam());
    ASSERT_FALSE(X11Desktop::IsMinimised(display, question.id)) << "the question comes back with the editor made again";
    EXPECT_EQ(X11Desktop::TransientFor(display, question.id), made->id);
    EXPECT_TRUE(InFront(question.id, made->id)) << "the question in front";
    ASSERT_TRUE(WaitFor([&] { return X11Desktop::KeyboardFocus(display) == question.id; })) << "it has the keyboard";

    ASSERT_TRUE(X11Desktop::TypeKeys(display, {"Escape"}));
    EXPECT_TRUE(WaitFor([&] { return !IsMapped(display, question.id); })) << "Escape cancels the close";
    EXPECT_TRUE(TitledOn(display, panel, "Edit Application: ", "x (*)")) << "the edit is kept";
    panel.Signal(SIGTERM);
    EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, QuestionUnderAWindowManagerTest, testing::Values("openbox", "icewm", "fluxbox"));

// Another program destroys the designer's windows (as a careless desktop tool does): the program
// goes on, and each window is closed as its close button would close it. A control editor without
// edits goes; the application editor with an edit comes back and asks about it, and Escape keeps
// it. The program used to end at once (by SIGSEGV, or an X error).
TEST_F(PanelProgramScreenTest, ADesignerWindowAnotherProgramDestroysIsClosedAsItsCloseButtonWould)
{
    const std::filesystem::path skins = folder_ / "skins";
    std::filesystem::create_directories(skins);
    PanelProcess panel(Display(), folder_, {"-designer", "-skin_folder:" + skins.string()});
    ASSERT_TRUE(panel.Started());
    const auto designer = EditTheApplicationName(Display(), panel);
    ASSERT_TRUE(designer) << panel.Output();
    // Go > Child Control > mainControl, each step waited for on the screen.
    constexpr uint32_t kBackground = 0xECEEF1u;
    const auto pixelAt = [&](int x, int y) {
        const std::vector<uint32_t> pixel = X11Desktop::ReadScreen(Display(), designer->x + x, designer->y + y, 1, 1);
        return pixel.empty() ? 0u : pixel[0];
    };
    Click(designer->x + 90, designer->y + 10);
    ASSERT_TRUE(WaitFor([&] { return pixelAt(100, 54) != kBackground; })) << "the Go menu opens";
    X11Desktop::MovePointer(Display(), designer->x + 100, designer->y + 54);
    ASSERT_TRUE(WaitFor([&] { return pixelAt(300, 54) != kBackground; })) << "its children show";
    X11Desktop::MovePointer(Display(), designer->x + 230, designer->y + 54);
    Click(designer->x + 300, designer->y + 54);
    const auto editor = WindowTitled(panel, "ControlPanel.MainControl", " : mainControl");
    ASSERT_TRUE(editor) << panel.Output();

    ASSERT_TRUE(X11Desktop::DestroyWindow(Display(), editor->id));
    EXPECT_TRUE(WaitFor([&] {
        const auto windows = X11Desktop::MappedWindows(Display());
        return std::none_of(windows.begin(), windows.end(),
                            [](const auto& w) { return w.title.find(" : mainControl") != std::string::npos; });
    })) << "the control editor, which held no edit, is closed";
    ASSERT_FALSE(panel.Poll().has_value()) << panel.Output();

    ASSERT_TRUE(X11Desktop::DestroyWindow(Display(), designer->id));
    const auto question = WindowTitled(panel, "Save Changes");
    ASSERT_TRUE(question) << "the application editor asks about its edit\n" << panel.Output();
    const auto back = WindowTitled(panel, "Edit Application: ", "x (*)");
    ASSERT_TRUE(back) << "in a window of its own again";
    EXPECT_NE(back->id, designer->id);
    ShootScreen(Display(), "designer-destroyed-from-outside-asks");
    ASSERT_TRUE(WaitFor([&] { return X11Desktop::KeyboardFocus(Display()) == question->id; })) << "it has the keyboard";
    ASSERT_TRUE(X11Desktop::TypeKeys(Display(), {"Escape"}));
    EXPECT_TRUE(WaitFor([&] { return !IsMapped(Display(), question->id); }));
    EXPECT_TRUE(WindowTitled(panel, "Edit Application: ", "x (*)")) << "the edit is kept";
    EXPECT_TRUE(HoldsNothingButTheMark(skins));
    panel.Signal(SIGTERM);
    EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
    EXPECT_TRUE(std::filesystem::is_empty(skins)) << "the panel's mark goes with it";
}

// Under a window manager (openbox), where the screen has room the application editor opens beside
// the panel, not over its bottom row: at 100 % on 1280 x 800 and at 200 % (Xft.dpi 192) on
// 2560 x 1600. The frames, as the window manager drew them, do not overlap.
TEST_F(PanelProgramScreenTest, WhereTheScreenHasRoomTheDesignerOpensBesideThePanel)
{
    const struct {
        const char* screen;
        const char* resources;
    } cases[] = {{"1280x800x24", ""}, {"2560x1600x24", "Xft.dpi:\t192\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        Platform::Ui::VirtualXServer desktop(c.screen);
        if (desktop.Display().empty())
            GTEST_SKIP() << "no Xvfb";
        if (!desktop.StartWindowManager())
            GTEST_SKIP() << "no openbox";
        const std::string& display = desktop.Display();
        if (*c.resources != '\0')
            ASSERT_TRUE(X11Desktop::SetResources(display, c.resources));
        const std::filesystem::path skins = folder_ / "skins";
        std::filesystem::create_directories(skins);
        PanelProcess panel(display, folder_, {"-designer", "-skin_folder:" + skins.string()});
        ASSERT_TRUE(panel.Started());
        // A window once it has stood still with its frame a while (framed, then placed again).
        const auto settled = [&](const std::string& part) {
            std::optional<X11Desktop::TopLevelWindow> found;
            int still = 0;
            WaitFor([&] {
                std::optional<X11Desktop::TopLevelWindow> now;
                for (const auto& window : X11Desktop::ManagedWindows(display))
                    if (window.title.find(part) != std::string::npos)
                        now = window;
                const bool same = now && found && now->frameX == found->frameX && now->frameY == found->frameY &&
                                  now->frameWidth == found->frameWidth && now->frameHeight == found->frameHeight &&
                                  now->frameHeight > now->height;
                still = same ? still + 1 : 0;
                found = now;
                if (!same)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return still >= 10 || panel.Poll().has_value();
            });
            return still >= 10 ? found : std::nullopt;
        };
        const auto designer = settled("Edit Application: ");
        const auto main = settled("Kavro DJ");
        ASSERT_TRUE(designer && main) << panel.Output();
        const bool overlap = designer->frameX < main->frameX + main->frameWidth &&
                             main->frameX < designer->frameX + designer->frameWidth &&
                             designer->frameY < main->frameY + main->frameHeight &&
                             main->frameY < designer->frameY + designer->frameHeight;
        EXPECT_FALSE(overlap) << "the editor's frame at " << designer->frameX << "," << designer->frameY
                              << " lies over the panel's, which ends at " << main->frameX + main->frameWidth << ","
                              << main->frameY + main->frameHeight;
        ShootScreen(display, std::string("designer-beside-the-panel-") + c.screen, 0, 0, 1280, 800);
        panel.Signal(SIGTERM);
        EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
    }
}

// The panel started again stands exactly where it ended, run after run, with a window manager
// that frames it (openbox) and without one: it saves its window's rectangle (its frame's) as it
// ends and gives it back at the next start. Under openbox it stood a title bar higher and a
// border further left at each start, until it met the screen's edge.
TEST_F(PanelProgramScreenTest, ThePanelStartsWhereItEndedRunAfterRun)
{
    for (const bool framed : {true, false}) {
        SCOPED_TRACE(framed ? "openbox" : "no window manager");
        Platform::Ui::VirtualXServer desktop("1024x768x24");
        if (desktop.Display().empty())
            GTEST_SKIP() << "no Xvfb";
        if (framed)
            ASSERT_TRUE(desktop.StartWindowManager()) << "openbox";
        const std::string& display = desktop.Display();
        // The panel's window once it has stood still a while (under the window manager framed,
        // then placed again), with the place of its frame's corner (the window's own without one).
        struct Place {
            unsigned long id = 0;
            int x = 0, y = 0, width = 0, height = 0;
        };
        const auto settled = [&](PanelProcess& panel) -> std::optional<Place> {
            std::optional<Place> found;
            int still = 0;
            WaitFor([&] {
                std::optional<Place> now;
                for (const auto& w :
                     framed ? X11Desktop::ManagedWindows(display) : X11Desktop::MappedWindows(display))
                    if (framed ? w.title.find("Kavro DJ") != std::string::npos && w.frameHeight > w.height
                               : w.className == Identity() || w.instanceName == Identity())
                        now = framed ? Place{w.id, w.frameX, w.frameY, w.frameWidth, w.frameHeight}
                                     : Place{w.id, w.x, w.y, w.width, w.height};
                const bool same = now && found && now->x == found->x && now->y == found->y &&
                                  now->width == found->width && now->height == found->height;
                still = same ? still + 1 : 0;
                found = now;
                if (!same)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return still >= 10 || panel.Poll().has_value();
            });
            return still >= 10 ? found : std::nullopt;
        };
        const auto end = [&](PanelProcess& panel, const Place& place) {
            ASSERT_TRUE(X11Desktop::RequestClose(display, place.id));
            EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
        };
        std::optional<Place> ended;
        {
            // The user puts the panel somewhere.
            PanelProcess panel(display, folder_, {}, {}, "placed");
            const auto first = settled(panel);
            ASSERT_TRUE(first) << panel.Output();
            ASSERT_TRUE(X11Desktop::MoveWindow(display, first->id, framed ? 333 : 212, framed ? 222 : 111));
            ASSERT_TRUE(WaitFor([&] {
                ended = settled(panel);
                return ended && (ended->x != first->x || ended->y != first->y);
            })) << "the panel was moved";
            end(panel, *ended);
        }
        for (int run = 0; run < 5; ++run) {
            SCOPED_TRACE("start " + std::to_string(run + 1));
            PanelProcess panel(display, folder_, {}, {}, "again" + std::to_string(run));
            const auto place = settled(panel);
            ASSERT_TRUE(place) << panel.Output();
            EXPECT_EQ(place->x, ended->x);
            EXPECT_EQ(place->y, ended->y);
            EXPECT_EQ(place->width, ended->width);
            EXPECT_EQ(place->height, ended->height);
            end(panel, *place);
        }
    }
}

} // namespace

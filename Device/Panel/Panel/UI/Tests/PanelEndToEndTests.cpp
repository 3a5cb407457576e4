// The control panel as a person meets it beside the other programs of the suite, on an X server
// of the test's own and a driver service of its own (its own socket, registry, settings folders
// and window scope, the simulated ZQ5100): the panel, started from the software folder that
// quavix-install registers, shows the hardware connected; a buffer size set with zq5100-ctl shows
// in the panel at once; a rate chosen in the panel with the pointer (pressed on the rate combo,
// moved onto an item, released; or clicked open and then clicked on an item) is what zq5100-ctl
// then reports; while zq5100-asio-host streams the panel says so, and the rate it holds cannot be
// chosen. The main window is read back from the screen and compared with reviewed
// reference pictures (References/); a mismatch leaves the actual picture and a diff beside the
// build. The ASIO host's control-panel call starts the panel, and with the panel running brings
// its window to the front without starting a second one. Beneath its box about a standing
// service the panel shows the unit once the service answers, and a window another program
// destroys there ends the panel once the box is answered.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Device/Panel/Panel/UI/SkinGenerator/PanelSkinPalette.h"
#include "Device/Panel/Panel/UI/Tests/ChildProcess.h"
#include "Platform/Gdiplus/Testing/ReferencePictures.h"
#include "Device/Panel/Panel/UI/Tests/X11Desktop.h"
#include "Platform/Ui/Window/VirtualXServer.h"

namespace {

using namespace PanelTesting;
using namespace PictureTesting;
using std::chrono::milliseconds;

const std::string kIdentity = "{8D61740A-65A6-442B-8519-347F21027D95}_ControlPanel";

// How the screen may differ from a reference: anti-aliased edges that round the other way. A text
// that changes by one digit differs in more pixels than the whole picture may.
constexpr PictureTolerance kWholePicture{40, 12};
constexpr PictureTolerance kRegion{40, 4};

// Where the main window (324 x 200) shows each state.
constexpr PictureRegion kAttachedState{166, 52, 158, 24};
constexpr PictureRegion kStreamingState{166, 77, 158, 24};
constexpr PictureRegion kSampleRate{8, 68, 134, 30};
constexpr PictureRegion kBufferSize{8, 118, 134, 32};

// The combo box of the sample rate, where its list drops down, and its second item (48000), in
// window coordinates.
struct WindowPoint {
    int x, y;
};
constexpr WindowPoint kRateCombo{75, 83};
constexpr PictureRegion kRateList{12, 95, 126, 50};
constexpr WindowPoint kFirstRate{75, 106};
constexpr WindowPoint kSecondRate{75, 128};

// A panel's change that the user waits for should be there within a second; a sanitizer build
// runs several times slower.
#if defined(ZQ_ADDRESS_SANITIZER) || defined(__SANITIZE_THREAD__)
constexpr auto kPrompt = std::chrono::seconds(5);
#else
constexpr auto kPrompt = std::chrono::seconds(1);
#endif

// The process's children of one program, by their name in /proc (with the zombies among them):
// the test process is the subreaper of what its programs start, so a panel that an ASIO host
// started is the test's once the host has gone.
std::set<pid_t> ChildrenNamed(const std::string& name)
{
    std::set<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream statFile(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
            continue;
        // After the name: the state, then the parent.
        const pid_t parent = std::atoi(stat.c_str() + close + 4);
        if (parent == ::getpid() && stat.substr(open + 1, close - open - 1) == name)
            found.insert(std::stoi(pid));
    }
    return found;
}

// Ends a panel the test did not start itself: closed as a window manager closes it, killed when
// it does not go, reaped either way. Its exit code, the negated signal that ended it, or nothing
// when it had to be killed.
std::optional<int> ClosePanel(const std::string& display, unsigned long window, pid_t pid)
{
    X11Desktop::RequestClose(display, window);
    int status = 0;
    if (!WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return std::nullopt;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

class PanelEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = new Platform::Ui::VirtualXServer("1024x768x24");
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override
    {
        if (server_->Display().empty())
            GTEST_SKIP() << "no Xvfb";
        std::string pattern = (std::filesystem::temp_directory_path() / "zq-panel-e2e-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        // The software folder as an installation leaves it: the device-control library and the
        // panel program, named in the registry for the panel and the ASIO driver.
        const std::filesystem::path software = folder_ / "software";
        std::filesystem::create_directories(software);
        std::filesystem::create_symlink(TESSARC_LIBRARY, software / "libTessarc.so");
        std::filesystem::create_symlink(ZQ_PANEL_PROGRAM, software / "zq5100-panel");
        ChildProcess install({ZQ_QUAVIX_INSTALL, "--software-path", software.string(), "--panel", "zq5100-panel"},
                             Environment(), folder_ / "install");
        ASSERT_EQ(install.WaitForExit(), 0) << install.Output();

        service_.emplace(std::vector<std::string>{ZQ_DRIVERD}, Environment(), folder_ / "driverd");
        ASSERT_TRUE(WaitFor([&] {
            return service_->StandardOutput().find("zq5100-driverd: serving") != std::string::npos ||
                   service_->Poll().has_value();
        }));
        ASSERT_FALSE(service_->Poll()) << service_->Output();
    }
    void TearDown() override
    {
        if (service_) {
            service_->Signal(SIGTERM);
            EXPECT_EQ(service_->WaitForExit(), 0) << service_->Output();
            service_.reset();
        }
        std::error_code error;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, error);
    }

    const std::string& Display() const { return server_->Display(); }

    // What every program of the test sees: the display, its own settings folders, registry and
    // service, and the driver through the service. The window scope of the test process stays,
    // so that its programs find each other's windows and nobody else's.
    std::vector<std::string> Environment() const
    {
        std::vector<std::string> environment = EnvironmentWithout([](std::string_view e) {
            return e.rfind("DISPLAY=", 0) == 0 || e.rfind("XDG_CONFIG", 0) == 0 ||
                   (e.rfind("ZQ5100_", 0) == 0 && e.rfind("ZQ5100_WINDOW_SCOPE=", 0) != 0);
        });
        environment.push_back("DISPLAY=" + Display());
        environment.push_back("XDG_CONFIG_HOME=" + (folder_ / "user").string());
        environment.push_back("XDG_CONFIG_DIRS=" + (folder_ / "common").string());
        environment.push_back("ZQ5100_REGISTRY=" + (folder_ / "registry").string());
        environment.push_back("ZQ5100_DRIVER_SOCKET=" + (folder_ / "driver.sock").string());
        environment.push_back("ZQ5100_DRIVER_TRANSPORT=service");
        return environment;
    }

    // One run of a program of the suite, to its end; `name` names its output files.
    std::string Run(std::vector<std::string> arguments, const std::string& name, int expectedExit = 0)
    {
        ChildProcess program(std::move(arguments), Environment(), folder_ / name);
        const std::optional<int> exit = program.WaitForExit();
        EXPECT_EQ(exit, expectedExit) << name << ": " << program.Output();
        return program.StandardOutput();
    }
    // What a program run under `name` wrote, standard output first.
    std::string ReadOutput(const std::string& name) const
    {
        return ReadWholeFile(folder_ / (name + ".out")) + ReadWholeFile(folder_ / (name + ".err"));
    }
    nlohmann::json Ask(const std::string& command)
    {
        return nlohmann::json::parse(Run({ZQ_CTL, "--json", command}, "ctl-" + command), nullptr, false);
    }

    std::vector<X11Desktop::TopLevelWindow> PanelWindows() const
    {
        std::vector<X11Desktop::TopLevelWindow> windows;
        for (const auto& window : X11Desktop::MappedWindows(Display()))
            if (window.className == kIdentity)
                windows.push_back(window);
        return windows;
    }
    std::optional<X11Desktop::TopLevelWindow> WaitForPanelWindow()
    {
        std::optional<X11Desktop::TopLevelWindow> found;
        WaitFor([&] {
            const auto windows = PanelWindows();
            if (!windows.empty())
                found = windows.front();
            return found.has_value();
        });
        return found;
    }
    ScreenPicture Screen(const X11Desktop::TopLevelWindow& window) const
    {
        return {window.width, window.height,
                X11Desktop::ReadScreen(Display(), window.x, window.y, window.width, window.height)};
    }
    // The panel has drawn itself (its header band is on the screen).
    bool ShowsThePanel(const X11Desktop::TopLevelWindow& window) const
    {
        const ScreenPicture picture = Screen(window);
        return picture.pixels.size() == static_cast<size_t>(window.width) * window.height &&
               picture.At(160, 3) == SkinGenerator::Palette::kHeader;
    }

    // A panel started while the driver service stands (stopped: it takes the connection and
    // says nothing): its window, and the box over it that says so, moved aside (no window manager
    // keeps it there), as a person may, the pointer away from both.
    struct BoxOverThePanel {
        X11Desktop::TopLevelWindow window, box;
    };
    std::optional<BoxOverThePanel> StartBeneathTheBoxAboutTheService(std::optional<ChildProcess>& panel)
    {
        service_->Signal(SIGSTOP);
        panel.emplace(std::vector<std::string>{(folder_ / "software" / "zq5100-panel").string()}, Environment(),
                      folder_ / "panel");
        const auto window = panel->Started() ? WaitForPanelWindow() : std::nullopt;
        std::optional<X11Desktop::TopLevelWindow> box;
        WaitFor([&] {
            for (const auto& w : X11Desktop::MappedWindows(Display()))
                if (w.className == "MessageBox" && w.title == "ZQ5100 Control Panel")
                    box = w;
            return box.has_value() || panel->Poll().has_value();
        });
        if (!window || !box || !X11Desktop::MoveWindow(Display(), box->id, 1024 - box->width, 768 - box->height))
            return std::nullopt;
        X11Desktop::MovePointer(Display(), 1000, 700);
        return BoxOverThePanel{*window, *box};
    }

    // Waits until `region` of the window shows what the reference shows there; how long that took.
    // When it does not, the screen as it is goes beside the build for review.
    std::optional<Clock::duration> WaitForRegion(const X11Desktop::TopLevelWindow& window, const std::string& reference,
                                                 const PictureRegion& region, Clock::duration limit = kPatience)
    {
        const auto start = Clock::now();
        if (references_.Reference(reference) &&
            WaitFor([&] { return references_.RegionMatches(Screen(window), reference, region, kRegion); }, limit))
            return Clock::now() - start;
        ADD_FAILURE() << "the screen does not show what " << reference << " shows at x " << region.x << ", y "
                      << region.y << ": " << references_.Compare(Screen(window), reference, kWholePicture).report;
        return std::nullopt;
    }
    // The whole window against the reference, once the pointer is away from it (no hover looks).
    void ExpectScreenLike(const X11Desktop::TopLevelWindow& window, const std::string& reference)
    {
        const PictureComparison comparison = references_.Compare(Screen(window), reference, kWholePicture);
        EXPECT_TRUE(comparison.matches) << reference << ": " << comparison.report;
    }

    static Platform::Ui::VirtualXServer* server_;
    std::filesystem::path folder_;
    std::optional<ChildProcess> service_;
    ReferencePictures references_{PANEL_REFERENCE_FOLDER, PANEL_SCREENSHOT_MISMATCHES};
};

Platform::Ui::VirtualXServer* PanelEndToEndTest::server_ = nullptr;

TEST_F(PanelEndToEndTest, ThePanelShowsTheServicesDeviceFollowsItAndChangesIt)
{
    const std::vector<std::string> environment = Environment();
    ChildProcess panel({(folder_ / "software" / "zq5100-panel").string()}, environment, folder_ / "panel");
    ASSERT_TRUE(panel.Started());
    const auto window = WaitForPanelWindow();
    ASSERT_TRUE(window) << panel.Output();
    X11Desktop::MovePointer(Display(), 1000, 700);

    // The device as the service runs it.
    const unsigned startRate = Ask("rates").value("current", 0u);
    const nlohmann::json sizes = Ask("buffer-sizes");
    ASSERT_EQ(startRate, 44100u);
    ASSERT_EQ(sizes.value("current", 0u), 512u);
    ASSERT_TRUE(WaitForRegion(*window, "panel-connected", kAttachedState)) << panel.Output();
    ASSERT_TRUE(WaitForRegion(*window, "panel-connected", kBufferSize)) << panel.Output();
    ExpectScreenLike(*window, "panel-connected");

    // Another program sets the buffer size: the panel shows it at once.
    Run({ZQ_CTL, "set-buffer-size", "256"}, "ctl-set-buffer-size");
    const auto shown = WaitForRegion(*window, "panel-changed", kBufferSize);
    ASSERT_TRUE(shown) << "the panel does not show the new buffer size";
    RecordProperty("buffer_size_shown_ms", std::to_string(std::chrono::duration_cast<milliseconds>(*shown).count()));
    EXPECT_LE(*shown, kPrompt);
    EXPECT_EQ(Ask("buffer-sizes").value("current", 0u), 256u);

    // The user picks the other rate: pressed on the combo box, its list drops down below it (inside
    // the window); moved onto the second item and released there, that item is chosen.
    const ScreenPicture closed = Screen(*window);
    ASSERT_TRUE(X11Desktop::PressButton(Display(), window->x + kRateCombo.x, window->y + kRateCombo.y));
    ASSERT_TRUE(WaitFor([&] {
        return ComparePictures(Screen(*window), closed, kRateList, {kRegion.channel, 0}).differingPixels > 0;
    })) << "no list dropped down";
    const int itemX = window->x + kSecondRate.x, itemY = window->y + kSecondRate.y;
    ASSERT_TRUE(X11Desktop::MovePointer(Display(), itemX, itemY));
    ASSERT_TRUE(X11Desktop::ReleaseButton(Display(), itemX, itemY));
    X11Desktop::MovePointer(Display(), 1000, 700);
    EXPECT_TRUE(WaitFor([&] { return Ask("rates").value("current", 0u) == 48000u; }))
        << "the service runs at " << Ask("rates").value("current", 0u);
    ASSERT_TRUE(WaitForRegion(*window, "panel-changed", kSampleRate)) << panel.Output();
    ExpectScreenLike(*window, "panel-changed");

    // And back by two clicks: one on the combo box opens the list and leaves it open, one on the
    // first item (close enough to the first click to come as a double click) chooses it.
    const auto click = [&](WindowPoint at) {
        return X11Desktop::MovePointer(Display(), window->x + at.x, window->y + at.y) &&
               X11Desktop::PressButton(Display(), window->x + at.x, window->y + at.y) &&
               X11Desktop::ReleaseButton(Display(), window->x + at.x, window->y + at.y);
    };
    const ScreenPicture beforeClick = Screen(*window);
    ASSERT_TRUE(click(kRateCombo));
    ASSERT_TRUE(WaitFor([&] {
        return ComparePictures(Screen(*window), beforeClick, kRateList, {kRegion.channel, 0}).differingPixels > 0;
    })) << "the click opened no list";
    ASSERT_TRUE(click(kFirstRate));
    X11Desktop::MovePointer(Display(), 1000, 700);
    EXPECT_TRUE(WaitFor([&] { return Ask("rates").value("current", 0u) == 44100u; }))
        << "the service runs at " << Ask("rates").value("current", 0u);
    ASSERT_TRUE(WaitForRegion(*window, "panel-connected", kSampleRate)) << panel.Output();

    // While a host streams, the panel says so.
    ChildProcess host({ZQ_ASIO_HOST, "--rate", "48000", "--seconds", "3", "--quiet", "--json"}, environment,
                      folder_ / "host");
    ASSERT_TRUE(WaitForRegion(*window, "panel-streaming", kStreamingState)) << host.Output();
    // The rate box is held while a program streams: the panel hears that apart from the state, and
    // on a busy machine draws it a frame or more later.
    ASSERT_TRUE(WaitForRegion(*window, "panel-streaming", kSampleRate)) << host.Output();
    EXPECT_FALSE(host.Poll()) << host.Output();
    ExpectScreenLike(*window, "panel-streaming");
    EXPECT_EQ(host.WaitForExit(), 0) << host.Output();
    // And once it stops, that it no longer streams.
    EXPECT_TRUE(WaitForRegion(*window, "panel-changed", kStreamingState));

    ASSERT_TRUE(X11Desktop::RequestClose(Display(), window->id));
    EXPECT_EQ(panel.WaitForExit(), 0) << panel.Output();
}

TEST_F(PanelEndToEndTest, TheAsioHostsControlPanelCallStartsThePanelOrBringsItToTheFront)
{
    const std::string asked = Run({ZQ_ASIO_HOST, "--control-panel"}, "host-first");
    EXPECT_EQ(asked, "Asked \"ZQ5100 ASIO\" to show its control panel\n");
    const auto window = WaitForPanelWindow();
    ASSERT_TRUE(window) << "the driver started no panel";
    const pid_t pid = static_cast<pid_t>(window->processId);
    ASSERT_NE(pid, 0) << "the window names its program";
    EXPECT_EQ(ChildrenNamed("zq5100-panel"), std::set<pid_t>{pid}) << "the panel from the software folder";
    ASSERT_TRUE(WaitFor([&] { return ShowsThePanel(*window); }));

    // Another program's window covers it.
    X11Desktop::PlainWindow other(Display(), window->x, window->y, window->width + 40, window->height + 40, 0x336699);
    ASSERT_TRUE(other.IsShown());
    ASSERT_EQ(X11Desktop::MappedWindows(Display()).back().id, other.Id());
    ASSERT_FALSE(ShowsThePanel(*window));

    // The second call finds the running panel: its window comes to the front, nothing starts.
    EXPECT_EQ(Run({ZQ_ASIO_HOST, "--control-panel"}, "host-second"), asked);
    EXPECT_TRUE(WaitFor([&] { return X11Desktop::MappedWindows(Display()).back().id == window->id; }))
        << "the panel's window stays behind";
    EXPECT_TRUE(WaitFor([&] { return ShowsThePanel(*window); }));
    EXPECT_EQ(ChildrenNamed("zq5100-panel"), std::set<pid_t>{pid}) << "a second panel was started";
    EXPECT_EQ(PanelWindows().size(), 1u);
    // The panel writes where the first host wrote; it heard of no other start.
    const std::string said = ReadOutput("host-first");
    EXPECT_EQ(said.find("command line of another start"), std::string::npos) << said;

    EXPECT_EQ(ClosePanel(Display(), window->id, pid), 0) << ReadOutput("host-first");
}

// A panel started while the driver service stands (stopped: it takes the connection and says
// nothing) says so in a box; the service goes on while the box is left open (a person reading it,
// or away), and the panel beneath shows the unit and its buffer size within a few seconds, having
// shown no buffer size before. The box was shown before the panel ran, and until it was answered
// the panel beneath showed "Hardware Not Connected" and a buffer size of "0".
TEST_F(PanelEndToEndTest, BeneathTheBoxAboutAStandingServiceThePanelShowsTheUnitOnceTheServiceAnswers)
{
    std::optional<ChildProcess> panel;
    const auto started = StartBeneathTheBoxAboutTheService(panel);
    ASSERT_TRUE(started) << panel->Output();
    const X11Desktop::TopLevelWindow& window = started->window;
    const X11Desktop::TopLevelWindow& box = started->box;
    ASSERT_TRUE(WaitFor([&] { return ShowsThePanel(window); })) << "the panel paints beneath the box";
    // Where the buffer size's digits stand: nothing there but the panel's body before the unit
    // said a size.
    const PictureRegion digits{78, 124, 32, 20};
    const auto textPixels = [&] {
        const std::vector<uint32_t> pixels =
            X11Desktop::ReadScreen(Display(), window.x + digits.x, window.y + digits.y, digits.width, digits.height);
        return std::count_if(pixels.begin(), pixels.end(),
                             [](uint32_t p) { return (p & 0xFFFFFFu) != SkinGenerator::Palette::kBody; });
    };
    EXPECT_EQ(textPixels(), 0) << "a buffer size the unit never said";

    service_->Signal(SIGCONT);
    const auto shown = WaitForRegion(window, "panel-connected", kAttachedState);
    ASSERT_TRUE(shown) << panel->Output();
    RecordProperty("unit_shown_beneath_the_box_ms",
                   std::to_string(std::chrono::duration_cast<milliseconds>(*shown).count()));
    EXPECT_TRUE(WaitForRegion(window, "panel-connected", kBufferSize)) << panel->Output();
    EXPECT_GT(textPixels(), 0) << "the unit's buffer size";
    const auto windows = X11Desktop::MappedWindows(Display());
    EXPECT_TRUE(std::any_of(windows.begin(), windows.end(), [&](const auto& w) { return w.id == box.id; }))
        << "the box is still open";

    // The box answered, then the panel closed.
    ASSERT_TRUE(X11Desktop::RequestClose(Display(), box.id));
    ASSERT_TRUE(WaitFor([&] {
        const auto windows = X11Desktop::MappedWindows(Display());
        return std::none_of(windows.begin(), windows.end(), [&](const auto& w) { return w.id == box.id; });
    }));
    ASSERT_TRUE(X11Desktop::RequestClose(Display(), window.id));
    EXPECT_EQ(panel->WaitForExit(), 0) << panel->Output();
}

// Another program destroys the panel's window beneath the box about a standing service (as
// `xdotool windowclose` does): the panel lives on in a window made again while the box waits,
// and once the box is answered it ends, with status 0, as it ends when its window is destroyed
// without a box. It used to run on in the window made again: the box was a question about that
// window, and no close followed a destruction under any such question.
TEST_F(PanelEndToEndTest, ThePanelsWindowDestroyedBeneathTheBoxAboutTheServiceEndsThePanelOnceTheBoxIsAnswered)
{
    std::optional<ChildProcess> panel;
    const auto started = StartBeneathTheBoxAboutTheService(panel);
    ASSERT_TRUE(started) << panel->Output();
    const X11Desktop::TopLevelWindow& window = started->window;
    const X11Desktop::TopLevelWindow& box = started->box;

    ASSERT_TRUE(X11Desktop::DestroyWindow(Display(), window.id));
    std::optional<X11Desktop::TopLevelWindow> again;
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& w : PanelWindows())
            if (w.id != window.id)
                again = w;
        return again.has_value();
    })) << "the window made again while the box waits: " << panel->Output();
    // The panel goes on in it: it shows the unit once the service answers.
    service_->Signal(SIGCONT);
    ASSERT_TRUE(WaitForRegion(*again, "panel-connected", kAttachedState)) << panel->Output();
    EXPECT_FALSE(panel->Poll()) << panel->Output();

    ASSERT_TRUE(X11Desktop::RequestClose(Display(), box.id));
    EXPECT_EQ(panel->WaitForExit(), 0) << panel->Output();
}

} // namespace

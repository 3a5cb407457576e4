// A real window on a real (virtual) X server: the OS window over SDL2 paints a fixture through
// the GDI+ renderer, presents it, and the test reads the X server's screen back, not the
// renderer's buffer. The desktop finds the window by the identity class, and another program
// shows it and hands it its command line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/Application/Tests/X11ScreenReader.h"
#include "Device/ZIRurivarov/Renderer/Gdi/GDIRenderer.h"
#include "Platform/Gdiplus/PngCodec.h"
#include "Platform/Ui/Window/SdlWindowSystem.h"
#include "Platform/Ui/Window/VirtualXServer.h"
#include "Platform/Win32/Windows/WindowLookup.h"

// SDL's video opens a D-Bus connection whose library keeps a buffer for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

using namespace Platform::Ui;

namespace {

std::string CommandOutput(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        pclose(pipe);
    }
    return out;
}

void PaintFixture(HY::LRenderer& renderer)
{
    renderer.FillRect({0, 0, 200, 150}, HY::RGBAColor::FromARGB(0xFFFFFFFF), false);
    renderer.FillRect({10, 10, 40, 30}, HY::RGBAColor::FromARGB(0xFFFF0000), false);
    renderer.FillRect({60, 20, 30, 30}, HY::RGBAColor::FromARGB(0xFF0000FF), false);
    renderer.FillRect({100, 40, 50, 50}, HY::RGBAColor::FromARGB(0x8000FF00), true);
}

TEST(OSWindowScreenTest, PaintedFixtureReachesTheScreen)
{
    VirtualXServer server;
    if (server.Display().empty())
        GTEST_SKIP() << "no Xvfb";
    setenv("DISPLAY", server.Display().c_str(), 1);
    // The identity with this process's number, so that programs running beside the test do not
    // answer for it.
    const std::string identity = "{8D61740A-65A6-442B-8519-347F21027D95}_ControlPanel." + std::to_string(getpid());
    {
        SdlWindowSystem system(identity);
        ASSERT_TRUE(system.IsAvailable());
        HY::Testing::FakePlatformApplication app(system);
        app.identity = identity;
        app.rendererMaker = [](int32_t, const HY::RectL&, WindowHandle) {
            return HY::RCPtr<HY::LRenderer>(new HY::LGDIRenderer());
        };
        app.painter = PaintFixture;
        WindowCreateParams params;
        params.className = identity;
        params.title = u"ZQ5100";
        params.style = WS_CAPTION;
        params.rect = {50, 60, 250, 210};
        HY::OSWindow* window = app.CreateWindow(params);
        ASSERT_NE(window, nullptr);
        const WindowHandle handle = window->GetHandle();
        system.ShowWindow(handle, SW_SHOW_COMMAND);

        // Pump until the first paint has been presented (the frame timer wakes the wait).
        Message message;
        for (int i = 0; i < 200 && std::count(app.log.begin(), app.log.end(), "paint 0,0,200,150") == 0; ++i) {
            ASSERT_TRUE(system.GetMessage(message));
            system.DispatchMessage(message);
        }
        ASSERT_NE(std::count(app.log.begin(), app.log.end(), "paint 0,0,200,150"), 0);

        const WinPoint origin = system.ClientToScreen(handle, {0, 0});
        const std::vector<uint32_t> screen = ScreenReadback::ReadRootPixels(server.Display(), origin.x, origin.y, 200, 150);
        ASSERT_EQ(screen.size(), 200u * 150u);
        // ZQ5100_SCREENSHOT_DIR keeps what the screen showed, for a person to look at.
        if (const char* folder = std::getenv("ZQ5100_SCREENSHOT_DIR")) {
            std::vector<uint32_t> opaque(screen);
            for (uint32_t& p : opaque)
                p |= 0xFF000000u;
            std::vector<uint8_t> png;
            if (Gdiplus::EncodePng(200, 150, 200 * 4, opaque.data(), png) == Gdiplus::Ok)
                std::ofstream(std::string(folder) + "/os-window-fixture.png", std::ios::binary)
                    .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        }
        struct Probe {
            int px, py;
            uint32_t rgb;
        };
        const Probe probes[] = {
            {5, 5, 0xFFFFFF}, {11, 11, 0xFF0000}, {49, 39, 0xFF0000}, {50, 40, 0xFFFFFF},
            {75, 35, 0x0000FF}, {199, 149, 0xFFFFFF}, {120, 60, 0x7FFF7F},
        };
        for (const Probe& p : probes) {
            const uint32_t pixel = screen[static_cast<size_t>(p.py) * 200 + p.px];
            for (int shift : {0, 8, 16}) {
                const int got = (pixel >> shift) & 0xFF, want = (p.rgb >> shift) & 0xFF;
                EXPECT_LE(std::abs(got - want), 2) << "at " << p.px << "," << p.py << std::hex << " got " << pixel;
            }
        }

        // The desktop finds the window by its identity class.
        const std::string tree = CommandOutput("xwininfo -root -tree -display " + server.Display());
        EXPECT_NE(tree.find("(\"" + identity + "\" \"" + identity + "\")"), std::string::npos) << tree;

        // So does another program of the user, which may ask the hidden window to show itself.
        system.ShowWindow(handle, SW_HIDE_COMMAND);
        HWND found = FindWindowA(identity.c_str(), nullptr);
        ASSERT_NE(found, nullptr);
        EXPECT_TRUE(ShowWindow(found, SW_SHOW));
        for (int i = 0; i < 100 && !system.IsVisible(handle); ++i) {
            ASSERT_TRUE(system.GetMessage(message));
            system.DispatchMessage(message);
        }
        EXPECT_TRUE(system.IsVisible(handle));

        // A second start hands its command line over: it reaches the application as text on the
        // UI thread; data of another kind is not read.
        const char commandLine[] = "ZQ5100 -renderer_gdi Gr\xC3\xBC\xC3\x9F" "e";
        EXPECT_TRUE(SendCopyData(found, 7, "other", 6));
        EXPECT_TRUE(SendCopyData(found, 1125, commandLine, sizeof commandLine));
        for (int i = 0; i < 100 && app.copiedTexts.empty(); ++i) {
            ASSERT_TRUE(system.GetMessage(message));
            system.DispatchMessage(message);
        }
        EXPECT_EQ(app.copiedTexts, (std::vector<std::u16string>{u"ZQ5100 -renderer_gdi Grüße"}));

        // A size below the window's limits as they are now is held to them (the window layer
        // asks the window, as Windows does, and tells the window manager), and the root window
        // only ever sees the size within them.
        HY::Testing::RecordingRootWindow* root = app.RootOf(window);
        ASSERT_NE(root, nullptr);
        root->minimumSize = {200, 150};
        app.log.clear();
        WinRect rect;
        system.GetWindowRect(handle, rect);
        system.SetWindowRect(handle, {rect.left, rect.top, rect.left + 120, rect.top + 90});
        WinRect client{};
        for (int i = 0; i < 100 && std::count(app.log.begin(), app.log.end(), "client size 200x150") == 0; ++i) {
            ASSERT_TRUE(system.GetMessage(message));
            system.DispatchMessage(message);
        }
        system.GetClientRect(handle, client);
        EXPECT_EQ(client, (WinRect{0, 0, 200, 150}));
        EXPECT_EQ(std::count(app.log.begin(), app.log.end(), "client size 120x90"), 0);
    }
    unsetenv("DISPLAY");
}

} // namespace

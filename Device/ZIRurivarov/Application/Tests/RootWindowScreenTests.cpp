// The framework application's main window on a real (virtual) X server: its root window paints
// a control tree through the GDI+ renderer (a control drawn last on top of a later sibling), then
// repaints only what one control invalidates, and the test reads the screen back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Application/OSWindow.h"
#include "Device/ZIRurivarov/Application/Tests/X11ScreenReader.h"
#include "Device/ZIRurivarov/Renderer/Gdi/GDIRenderer.h"
#include "Device/ZIRurivarov/StringTable/FrameworkStringTable.h"
#include "Platform/Gdiplus/PngCodec.h"
#include "Platform/Ui/Window/SdlWindowSystem.h"
#include "Platform/Ui/Window/VirtualXServer.h"

using namespace Platform::Ui;

namespace {

// Controls that fill themselves with one colour and count their draws are placed so that each
// overlap shows at a known pixel. The test starts a virtual X server, points DISPLAY at it, builds
// the window and its tree, and pumps messages until a draw counter moves. It then reads the client
// area back from the server and compares single pixels, once after the first paint and once after
// a 10x10 invalidation. The counters tell who was drawn, the pixels tell what reached the screen.
class ColorControl : public HY::LControl {
public:
    ColorControl(const char16_t* name, const HY::RectD& bounds, uint32_t argb) : HY::LControl(nullptr, name), argb(argb)
    {
        SetBounds(bounds);
    }
    // Blended: a replacing fill writes surface pixels without origin or clip.
    HRESULT DrawContent(HY::LRenderer& renderer) override
    {
        ++draws;
        // The rectangle is in the control's own coordinates, so it starts at 0,0 wherever the
        // control sits; the renderer's origin and clip place and cut it.
        renderer.FillRect({0, 0, static_cast<int32_t>(GetWidth()), static_cast<int32_t>(GetHeight())},
                          HY::RGBAColor::FromARGB(argb), true);
        return 0;
    }
    // Read at each draw, so a new value shows only where a later paint reaches.
    uint32_t argb;
    int draws = 0;
};

void SaveScreenshot(const std::vector<uint32_t>& screen, int width, int height, const char* name)
{
    const char* folder = std::getenv("ZQ5100_SCREENSHOT_DIR");
    if (folder == nullptr)
        return;
    std::vector<uint32_t> opaque(screen);
    // Sets alpha to 255, so the PNG is opaque whatever the top byte of a screen pixel holds.
    for (uint32_t& p : opaque)
        p |= 0xFF000000u;
    std::vector<uint8_t> png;
    if (Gdiplus::EncodePng(width, height, width * 4, opaque.data(), png) == Gdiplus::Ok)
        std::ofstream(std::string(folder) + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

void ExpectPixels(const std::vector<uint32_t>& screen, int width,
                  std::initializer_list<std::tuple<int, int, uint32_t>> probes)
{
    for (const auto& [x, y, rgb] : probes) {
        // Rows follow one another: with width 200, probe 15,15 is element 3015.
        const uint32_t pixel = screen[static_cast<size_t>(y) * width + x];
        // Blue, green and red may each differ by up to 2 levels; alpha is ignored.
        for (int shift : {0, 8, 16})
            EXPECT_LE(std::abs(int((pixel >> shift) & 0xFF) - int((rgb >> shift) & 0xFF)), 2)
                << "at " << x << "," << y << std::hex << " got " << pixel;
    }
}

TEST(RootWindowScreenTest, ControlTreeAndADirtyRepaintReachTheScreen)
{
    VirtualXServer server;
    if (server.Display().empty())
        GTEST_SKIP() << "no Xvfb";
    // An X client finds its server through DISPLAY when it connects, so this must come before the
    // window system is created.
    setenv("DISPLAY", server.Display().c_str(), 1);
    const std::string identity = "{8D61740A-65A6-442B-8519-347F21027D95}_ControlPanel." + std::to_string(getpid());
    {
        SdlWindowSystem system(identity);
        ASSERT_TRUE(system.IsAvailable());
        HY::RCPtr<HY::LFrameworkApp> app(new HY::LFrameworkApp(system, HY::FillFrameworkStringTable(), nullptr, u""));
        app->SetWindowClassName(identity);
        app->SetRendererMaker([](int32_t, const HY::RectL&, WindowHandle) {
            return HY::RCPtr<HY::LRenderer>(new HY::LGDIRenderer());
        });
        ASSERT_EQ(app->CreateMainWindow(HY::kRendererGdiplus, {50, 60, 200, 150}), S_OK);
        HY::RCPtr<HY::LRootWindow> root = app->GetRootWindows()[0];
        const WindowHandle handle = root->GetOSWindow()->GetHandle();

        HY::RCPtr<ColorControl> top(new ColorControl(u"top", {0, 0, 0, 0}, 0xFFFFFFFF));
        HY::RCPtr<ColorControl> red(new ColorControl(u"red", {10, 10, 60, 40}, 0xFFFF0000));
        HY::RCPtr<ColorControl> popup(new ColorControl(u"popup", {40, 20, 60, 40}, 0xFF00A000));
        HY::RCPtr<ColorControl> blue(new ColorControl(u"blue", {80, 50, 60, 40}, 0xFF0000FF));
        HY::RCPtr<HY::LControl>(popup.Get())->SetParent(red);
        // Without the clip, popup waits for the last drawing pass and may reach beyond red: it
        // covers 50,30 to 110,70, while red ends at 70,50.
        popup->SetClip(false);
        HY::RCPtr<HY::LControl>(red.Get())->SetParent(top);
        HY::RCPtr<HY::LControl>(blue.Get())->SetParent(top);
        root->SetRootControl(HY::RCPtr<HY::LControl>(top.Get()));
        system.ShowWindow(handle, SW_SHOW_COMMAND);

        // Gives up after 200 messages; the ASSERT leaves only this lambda, so the checks after a
        // call still run.
        auto pumpUntil = [&](auto done) {
            Message message;
            for (int i = 0; i < 200 && !done(); ++i) {
                ASSERT_TRUE(system.GetMessage(message));
                system.DispatchMessage(message);
            }
        };
        // A frame is presented as its paint finishes.
        pumpUntil([&] { return popup->draws > 0; });

        // The pixels are read in screen coordinates, so the client area's top left corner is
        // translated first.
        const WinPoint origin = system.ClientToScreen(handle, {0, 0});
        std::vector<uint32_t> screen = ScreenReadback::ReadRootPixels(server.Display(), origin.x, origin.y, 200, 150);
        ASSERT_EQ(screen.size(), 200u * 150u);
        SaveScreenshot(screen, 200, 150, "root-window-tree.png");
        // The popup (red's child, drawn last) lies over blue although blue is drawn later.
        ExpectPixels(screen, 200, {{5, 5, 0xFFFFFF}, {15, 15, 0xFF0000}, {55, 35, 0x00A000}, {105, 65, 0x00A000},
                                   {120, 80, 0x0000FF}, {60, 75, 0xFFFFFF}});

        // Only what blue invalidates is repainted: red is not drawn again.
        const int redDraws = red->draws;
        const int blueDraws = blue->draws;
        blue->argb = 0xFFFFFF00;
        const HY::PointL p = blue->GetRootPosition().ToPoint();
        // Blue starts at 80,50, so this covers 130,80 to 140,90: 135,85 turns yellow, while 120,80
        // stays blue because the clip cuts blue's full-size fill.
        root->InvalidateRect({p.x + 50, p.y + 30, 10, 10}); // blue's bottom-right corner
        pumpUntil([&] { return blue->draws > blueDraws; });
        screen = ScreenReadback::ReadRootPixels(server.Display(), origin.x, origin.y, 200, 150);
        SaveScreenshot(screen, 200, 150, "root-window-dirty.png");
        EXPECT_EQ(red->draws, redDraws);
        ExpectPixels(screen, 200, {{135, 85, 0xFFFF00}, {120, 80, 0x0000FF}, {15, 15, 0xFF0000}, {105, 65, 0x00A000}});

        // The tree is detached, then the window and the app are released, while the system the app
        // was built on still exists.
        root->SetRootControl(nullptr);
        root = nullptr;
        app = nullptr;
    }
    unsetenv("DISPLAY");
}

} // namespace

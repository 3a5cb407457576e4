// Device contexts of desktop windows on a virtual X server of the test's own (skipped when Xvfb
// is missing): the context draws into the X11 window, read back from the server; a partial
// frame keeps the rest of the last one; the surface follows the window's size; and it goes with
// the window, before the X11 window does.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cstdint>
#include <optional>

#include "Platform/Gl/Wgl.h"
#include "Platform/Ui/Window/NativeWindows.h"
#include "Platform/Ui/Window/VirtualXServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace NativeWindows = Platform::Ui::NativeWindows;

int g_xErrors = 0;
int CountXError(::Display*, XErrorEvent*)
{
    ++g_xErrors;
    return 0;
}

class WglDesktopWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new Platform::Ui::VirtualXServer("320x240x24"); }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override
    {
        if (server_->Display().empty())
            GTEST_SKIP() << "no Xvfb";
        display_ = XOpenDisplay(server_->Display().c_str());
        ASSERT_NE(display_, nullptr);
        previousHandler_ = XSetErrorHandler(&CountXError);
        g_xErrors = 0;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 64, 32, 0, 0, 0);
        XMapWindow(display_, window_);
        XSync(display_, False);
        NativeWindows::Add(handle_, {display_, window_, XVisualIDFromVisual(DefaultVisual(display_, 0))});
    }
    void TearDown() override
    {
        if (display_ == nullptr)
            return;
        NativeWindows::Remove(handle_);
        XDestroyWindow(display_, window_);
        XSync(display_, False);
        EXPECT_EQ(g_xErrors, 0);
        XSetErrorHandler(previousHandler_);
        XCloseDisplay(display_);
    }

    // What the server shows at (x, y) of the window, as 0xRRGGBB.
    uint32_t At(int x, int y)
    {
        XImage* image = XGetImage(display_, window_, x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return 0xDEADBEEF;
        const auto pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
        XDestroyImage(image);
        return pixel;
    }

    // A context current on the window's device context, with a double buffer swapped by copy.
    HGLRC MakeCurrentContext(HDC dc)
    {
        PIXELFORMATDESCRIPTOR request{};
        request.nSize = sizeof(request);
        request.nVersion = 1;
        request.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER | PFD_SWAP_COPY;
        request.cColorBits = 32;
        const int format = ChoosePixelFormat(dc, &request);
        EXPECT_GT(format, 0);
        PIXELFORMATDESCRIPTOR described{};
        DescribePixelFormat(dc, format, sizeof(described), &described);
        EXPECT_EQ(described.dwFlags & (PFD_DOUBLEBUFFER | PFD_SWAP_COPY), PFD_DOUBLEBUFFER | PFD_SWAP_COPY);
        EXPECT_TRUE(SetPixelFormat(dc, format, &request));
        HGLRC context = wglCreateContext(dc);
        EXPECT_NE(context, nullptr);
        EXPECT_TRUE(wglMakeCurrent(dc, context));
        return context;
    }

    static void Clear(float r, float g, float b)
    {
        glClearColor(r, g, b, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    static Platform::Ui::VirtualXServer* server_;
    ::Display* display_ = nullptr;
    ::Window window_ = 0;
    int handleTag_ = 0;
    HWND handle_ = &handleTag_;
    XErrorHandler previousHandler_ = nullptr;
};

Platform::Ui::VirtualXServer* WglDesktopWindowTest::server_ = nullptr;

TEST_F(WglDesktopWindowTest, TheContextDrawsIntoTheX11WindowKeepsWhatAPartialFrameLeavesAndFollowsItsSize)
{
    HDC dc = GetDC(handle_);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDC(handle_), dc) << "one device context per window";
    HGLRC context = MakeCurrentContext(dc);
    ASSERT_NE(context, nullptr);
    Clear(1, 0, 0);
    ASSERT_TRUE(wglSwapLayerBuffers(dc, WGL_SWAP_MAIN_PLANE));
    EXPECT_EQ(At(10, 10), 0xFF0000u);
    EXPECT_EQ(At(63, 31), 0xFF0000u);

    // Only the bottom left corner is drawn again: the rest of the window stays as it was.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 4, 4);
    Clear(0, 1, 0);
    glDisable(GL_SCISSOR_TEST);
    ASSERT_TRUE(wglSwapLayerBuffers(dc, WGL_SWAP_MAIN_PLANE));
    EXPECT_EQ(At(1, 30), 0x00FF00u);
    EXPECT_EQ(At(10, 10), 0xFF0000u);
    EXPECT_EQ(At(63, 0), 0xFF0000u);

    // Larger: the next frame covers the new area.
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    XResizeWindow(display_, window_, 96, 48);
    XSync(display_, False);
    ASSERT_TRUE(wglMakeCurrent(dc, context));
    glViewport(0, 0, 96, 48);
    Clear(0, 0, 1);
    ASSERT_TRUE(wglSwapLayerBuffers(dc, WGL_SWAP_MAIN_PLANE));
    EXPECT_EQ(At(95, 47), 0x0000FFu);
    EXPECT_EQ(At(10, 10), 0x0000FFu);

    EXPECT_TRUE(wglMakeCurrent(nullptr, nullptr));
    EXPECT_TRUE(wglDeleteContext(context));
}

TEST_F(WglDesktopWindowTest, TheSurfaceGoesWithTheWindowBeforeItsX11WindowAndOffscreenWindowsWorkAgain)
{
    int otherTag = 0;
    EXPECT_EQ(GetDC(&otherTag), nullptr) << "a window the desktop layer does not know";

    HDC dc = GetDC(handle_);
    ASSERT_NE(dc, nullptr);
    HGLRC context = MakeCurrentContext(dc);
    ASSERT_NE(context, nullptr);
    Clear(1, 1, 0);
    ASSERT_TRUE(wglSwapLayerBuffers(dc, WGL_SWAP_MAIN_PLANE));

    // Removed while its context is current: nothing is current afterwards, and the X11 window
    // can go without an error from the server.
    NativeWindows::Remove(handle_);
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
    EXPECT_EQ(GetDC(handle_), nullptr);
    EXPECT_FALSE(wglMakeCurrent(dc, context));
    EXPECT_FALSE(wglSwapLayerBuffers(dc, WGL_SWAP_MAIN_PLANE));
    XDestroyWindow(display_, window_);
    XSync(display_, False);
    EXPECT_EQ(g_xErrors, 0);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 8, 8, 0, 0, 0);
    EXPECT_TRUE(wglDeleteContext(context));

    // With nothing left on the X11 display, the offscreen windows draw as before.
    HWND offscreen = Platform::Gl::CreateOffscreenWindow(4, 4);
    HDC offscreenDC = GetDC(offscreen);
    PIXELFORMATDESCRIPTOR request{};
    request.nSize = sizeof(request);
    request.cColorBits = 32;
    ASSERT_TRUE(SetPixelFormat(offscreenDC, ChoosePixelFormat(offscreenDC, &request), &request));
    HGLRC offscreenContext = wglCreateContext(offscreenDC);
    ASSERT_TRUE(wglMakeCurrent(offscreenDC, offscreenContext));
    Clear(0, 1, 1);
    uint8_t rgba[4 * 4 * 4] = {};
    ASSERT_TRUE(Platform::Gl::ReadWindowPixels(offscreen, rgba, sizeof rgba));
    EXPECT_EQ(rgba[0], 0);
    EXPECT_EQ(rgba[1], 255);
    wglDeleteContext(offscreenContext);
    Platform::Gl::DestroyOffscreenWindow(offscreen);
}

} // namespace

/*
 * Exercises the WGL calls on offscreen windows: drawing and reading back, the requests that must
 * fail, extension lookup and destroying a window in use. Contexts are set up in a fixed order:
 * device context, pixel format, context, make current. The format comes first because
 * wglCreateContext takes it from the window. Windows and contexts sit in process-wide registries
 * that outlast a test.
 */
#include "Platform/Gl/Wgl.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Depth and stencil bits stay zero, so the choice rests on the 32 colour bits alone.
PIXELFORMATDESCRIPTOR RgbaRequest()
{
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof(pfd);
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    return pfd;
}

// Destroys the window even when a failed ASSERT leaves the test early.
struct OffscreenWindow {
    explicit OffscreenWindow(int w, int h) : window(Platform::Gl::CreateOffscreenWindow(w, h)) {}
    ~OffscreenWindow() { Platform::Gl::DestroyOffscreenWindow(window); }
    HWND window;
};

TEST(WglTests, ContextDrawsIntoTheWindowItIsCurrentOn)
{
    OffscreenWindow w(8, 4);
    HDC dc = GetDC(w.window);
    const PIXELFORMATDESCRIPTOR request = RgbaRequest();
    const int format = ChoosePixelFormat(dc, &request);
    ASSERT_GT(format, 0);
    ASSERT_TRUE(SetPixelFormat(dc, format, &request));
    EXPECT_EQ(GetPixelFormat(dc), format);

    PIXELFORMATDESCRIPTOR described{};
    // The return value is the number of formats, not the one described; formats count from 1, so
    // it is at least the chosen one.
    ASSERT_GE(DescribePixelFormat(dc, format, sizeof(described), &described), format);
    EXPECT_EQ(described.cColorBits, 32);
    EXPECT_NE(described.dwFlags & PFD_SUPPORT_OPENGL, 0u);

    HGLRC context = wglCreateContext(dc);
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(wglMakeCurrent(dc, context));
    EXPECT_EQ(wglGetCurrentContext(), context);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // 8 by 4 pixels of 4 bytes make 128; a smaller buffer is refused, and so is a window that is
    // not current on this thread.
    std::vector<uint8_t> pixels(8 * 4 * 4);
    ASSERT_TRUE(Platform::Gl::ReadWindowPixels(w.window, pixels.data(), pixels.size()));
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[1], 255);
    EXPECT_EQ(pixels[pixels.size() - 1], 255);
    EXPECT_TRUE(wglSwapLayerBuffers(dc, WGL_SWAP_MAIN_PLANE));

    EXPECT_TRUE(wglMakeCurrent(nullptr, nullptr));
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
    EXPECT_TRUE(wglDeleteContext(context));
    // The handle is looked up among the live contexts before use, so a second delete fails.
    EXPECT_FALSE(wglDeleteContext(context));
}

TEST(WglTests, RefusesWhatWindowsRefuses)
{
    OffscreenWindow a(2, 2), b(2, 2);
    HDC dc = GetDC(a.window);
    const PIXELFORMATDESCRIPTOR request = RgbaRequest();
    EXPECT_EQ(wglCreateContext(dc), nullptr) << "no pixel format yet";
    const int format = ChoosePixelFormat(dc, &request);
    ASSERT_TRUE(SetPixelFormat(dc, format, &request));
    EXPECT_TRUE(SetPixelFormat(dc, format, &request)) << "the same format again";
    const int count = DescribePixelFormat(dc, format, 0, nullptr);
    if (count > 1) {
        EXPECT_FALSE(SetPixelFormat(dc, format == 1 ? 2 : 1, &request)) << "a window keeps its format";
    }
    EXPECT_FALSE(SetPixelFormat(dc, count + 1, &request));

    HGLRC context = wglCreateContext(dc);
    ASSERT_NE(context, nullptr);
    // A context needs a window of its own format, and b still has format 0.
    EXPECT_FALSE(wglMakeCurrent(GetDC(b.window), context)) << "window b has no pixel format";
    EXPECT_FALSE(wglMakeCurrent(GetDC(nullptr), context)) << "the screen cannot be drawn to";

    PIXELFORMATDESCRIPTOR greedy = request;
    greedy.cColorBits = 64;
    EXPECT_EQ(ChoosePixelFormat(dc, &greedy), 0);
    EXPECT_EQ(ChoosePixelFormat(dc, nullptr), 0);
    wglDeleteContext(context);
}

TEST(WglTests, ExtensionStringsComeThroughGetProcAddress)
{
    using GetExtensions = const char* (*)(HDC);
    auto get = reinterpret_cast<GetExtensions>(wglGetProcAddress("wglGetExtensionsStringARB"));
    ASSERT_NE(get, nullptr);
    EXPECT_NE(std::strstr(get(nullptr), "WGL_ARB_pixel_format"), nullptr);
    // Unknown names starting with wgl yield null instead of going on to EGL, which may return a
    // pointer even for names it does not know.
    EXPECT_EQ(wglGetProcAddress("wglNoSuchCallARB"), nullptr);
    EXPECT_EQ(wglGetProcAddress(nullptr), nullptr);
}

TEST(WglTests, DestroyingTheCurrentWindowLeavesNoContextCurrent)
{
    auto window = Platform::Gl::CreateOffscreenWindow(2, 2);
    HDC dc = GetDC(window);
    const PIXELFORMATDESCRIPTOR request = RgbaRequest();
    ASSERT_TRUE(SetPixelFormat(dc, ChoosePixelFormat(dc, &request), &request));
    HGLRC context = wglCreateContext(dc);
    ASSERT_TRUE(wglMakeCurrent(dc, context));
    Platform::Gl::DestroyOffscreenWindow(window);
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
    EXPECT_EQ(GetDC(window), nullptr);
    // The context outlives its window and still has to be deleted.
    wglDeleteContext(context);
}

} // namespace

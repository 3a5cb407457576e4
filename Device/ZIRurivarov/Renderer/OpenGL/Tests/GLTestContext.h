// A current GL context on an offscreen window for the OpenGL tests, and pixel
// reads with the top row first (as the renderer's coordinates run).
#pragma once

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "Platform/Gl/Wgl.h"

namespace HY::GLTest {

struct Pixel {
    uint8_t r, g, b, a;
    bool operator==(const Pixel&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Pixel& p)
{
    return out << "(" << int(p.r) << ", " << int(p.g) << ", " << int(p.b) << ", " << int(p.a) << ")";
}

// Each channel within `tolerance` of the expected one.
inline ::testing::AssertionResult Near(const Pixel& actual, const Pixel& expected, int tolerance = 2)
{
    const int d[4] = {actual.r - expected.r, actual.g - expected.g, actual.b - expected.b, actual.a - expected.a};
    for (int v : d) {
        if (v > tolerance || v < -tolerance)
            return ::testing::AssertionFailure() << actual << " is not within " << tolerance << " of " << expected;
    }
    return ::testing::AssertionSuccess();
}

class Window {
public:
    Window(int32_t width, int32_t height)
        : width_(width), height_(height), window_(Platform::Gl::CreateOffscreenWindow(width, height))
    {
    }
    ~Window() { Platform::Gl::DestroyOffscreenWindow(window_); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND Get() const { return window_; }
    // The pixel at (x, y), y from the top; the context drawing into the
    // window must be current.
    Pixel At(int32_t x, int32_t y) const
    {
        std::vector<uint8_t> rgba(static_cast<size_t>(width_) * height_ * 4);
        if (!Platform::Gl::ReadWindowPixels(window_, rgba.data(), rgba.size()))
            return Pixel{0, 0, 0, 0};
        const size_t at = (static_cast<size_t>(height_ - 1 - y) * width_ + x) * 4;
        return Pixel{rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
    }

private:
    int32_t width_, height_;
    HWND window_;
};

// A window with its own context made current, set up for drawing in pixels
// with y growing downwards.
class CurrentContext {
public:
    CurrentContext(int32_t width, int32_t height) : window_(width, height)
    {
        HDC dc = GetDC(window_.Get());
        PIXELFORMATDESCRIPTOR pfd{};
        pfd.nSize = sizeof(pfd);
        pfd.nVersion = 1;
        pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
        pfd.cColorBits = 32;
        SetPixelFormat(dc, ChoosePixelFormat(dc, &pfd), &pfd);
        context_ = wglCreateContext(dc);
        wglMakeCurrent(dc, context_);
        glViewport(0, 0, width, height);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, width, height, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    ~CurrentContext()
    {
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(context_);
    }
    bool Ready() const { return context_ != nullptr; }
    const Window& GetWindow() const { return window_; }
    Pixel At(int32_t x, int32_t y) const { return window_.At(x, y); }

private:
    Window window_;
    HGLRC context_ = nullptr;
};

} // namespace HY::GLTest

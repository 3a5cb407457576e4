#include "Platform/Gl/Wgl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

namespace {

struct Window {
    int32_t width = 1;
    int32_t height = 1;
    int format = 0;
    EGLSurface surface = EGL_NO_SURFACE;
};

struct Context {
    int format = 0;
    EGLContext context = EGL_NO_CONTEXT;
};

// The process-wide EGL display and its formats. Windows and contexts are
// created and destroyed on the UI thread, but a context may be made current
// on any thread, so the registries are locked.
struct Display {
    std::mutex lock;
    EGLDisplay display = EGL_NO_DISPLAY;
    bool initialised = false;
    std::vector<EGLConfig> formats;
    std::set<Window*> windows;
    std::set<Context*> contexts;
    Window screen;
    std::map<int, uint32_t> describedFlags; // scripted by tests
    std::set<int> refusedFormats;           // scripted by tests
};

// The surfaces are offscreen: presenting copies nothing, which is what a
// double buffer swapped by copy promises the renderer.
constexpr uint32_t kDefaultFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER | PFD_SWAP_COPY;

uint32_t FlagsOf(const Display& d, int format)
{
    const auto scripted = d.describedFlags.find(format);
    return scripted != d.describedFlags.end() ? scripted->second : kDefaultFlags;
}

Display& TheDisplay()
{
    static Display* display = new Display(); // lives until exit: contexts may outlive static destruction order
    return *display;
}

thread_local Context* t_current = nullptr;
thread_local Window* t_currentWindow = nullptr;

bool Initialise(Display& d)
{
    if (d.initialised)
        return d.display != EGL_NO_DISPLAY;
    d.initialised = true;
    // Surfaceless first: it needs no display server, which CI machines lack.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay display = EGL_NO_DISPLAY;
    if (getPlatformDisplay != nullptr)
        display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
            return false;
    }
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                 EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                 EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(display, attributes, nullptr, 0, &count) || count <= 0)
        return false;
    d.formats.resize(static_cast<size_t>(count));
    eglChooseConfig(display, attributes, d.formats.data(), count, &count);
    d.formats.resize(static_cast<size_t>(count));
    d.display = display;
    return true;
}

Window* WindowOf(Display& d, HDC dc)
{
    auto* window = static_cast<Window*>(dc);
    return d.windows.count(window) != 0 ? window : nullptr;
}

EGLint ConfigValue(Display& d, int format, EGLint attribute)
{
    EGLint value = 0;
    eglGetConfigAttrib(d.display, d.formats[static_cast<size_t>(format - 1)], attribute, &value);
    return value;
}

bool ValidFormat(const Display& d, int format) { return format >= 1 && static_cast<size_t>(format) <= d.formats.size(); }

} // namespace

int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* requested)
{
    Display& d = TheDisplay();
    std::lock_guard guard(d.lock);
    if (requested == nullptr || !Initialise(d) || (dc != &d.screen && WindowOf(d, dc) == nullptr))
        return 0;
    for (int format = 1; ValidFormat(d, format); ++format) {
        const EGLint bits = ConfigValue(d, format, EGL_RED_SIZE) + ConfigValue(d, format, EGL_GREEN_SIZE) +
                            ConfigValue(d, format, EGL_BLUE_SIZE) + ConfigValue(d, format, EGL_ALPHA_SIZE);
        if (bits >= requested->cColorBits && ConfigValue(d, format, EGL_DEPTH_SIZE) >= requested->cDepthBits &&
            ConfigValue(d, format, EGL_STENCIL_SIZE) >= requested->cStencilBits)
            return format;
    }
    return 0;
}

int DescribePixelFormat(HDC dc, int format, uint32_t bytes, PIXELFORMATDESCRIPTOR* descriptor)
{
    Display& d = TheDisplay();
    std::lock_guard guard(d.lock);
    (void)dc;
    if (!Initialise(d))
        return 0;
    if (descriptor != nullptr && bytes >= sizeof(PIXELFORMATDESCRIPTOR) && ValidFormat(d, format)) {
        PIXELFORMATDESCRIPTOR pfd{};
        pfd.nSize = sizeof(PIXELFORMATDESCRIPTOR);
        pfd.nVersion = 1;
        pfd.dwFlags = FlagsOf(d, format);
        pfd.iPixelType = PFD_TYPE_RGBA;
        pfd.cRedBits = static_cast<uint8_t>(ConfigValue(d, format, EGL_RED_SIZE));
        pfd.cGreenBits = static_cast<uint8_t>(ConfigValue(d, format, EGL_GREEN_SIZE));
        pfd.cBlueBits = static_cast<uint8_t>(ConfigValue(d, format, EGL_BLUE_SIZE));
        pfd.cAlphaBits = static_cast<uint8_t>(ConfigValue(d, format, EGL_ALPHA_SIZE));
        pfd.cColorBits = static_cast<uint8_t>(pfd.cRedBits + pfd.cGreenBits + pfd.cBlueBits + pfd.cAlphaBits);
        pfd.cRedShift = 16;
        pfd.cGreenShift = 8;
        pfd.cBlueShift = 0;
        pfd.cAlphaShift = 24;
        pfd.cDepthBits = static_cast<uint8_t>(ConfigValue(d, format, EGL_DEPTH_SIZE));
        pfd.cStencilBits = static_cast<uint8_t>(ConfigValue(d, format, EGL_STENCIL_SIZE));
        *descriptor = pfd;
    }
    return static_cast<int>(d.formats.size());
}

BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR*)
{
    Display& d = TheDisplay();
    std::lock_guard guard(d.lock);
    Window* window = WindowOf(d, dc);
    if (!Initialise(d) || window == nullptr || !ValidFormat(d, format) || d.refusedFormats.count(format) != 0)
        return FALSE;
    if (window->format != 0)
        return window->format == format ? TRUE : FALSE;
    const EGLint attributes[] = {EGL_WIDTH, window->width, EGL_HEIGHT, window->height, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(d.display, d.formats[static_cast<size_t>(format - 1)], attributes);
    if (surface == EGL_NO_SURFACE)
        return FALSE;
    window->surface = surface;
    window->format = format;
    return TRUE;
}

int GetPixelFormat(HDC dc)
{
    Display& d = TheDisplay();
    std::lock_guard guard(d.lock);
    Window* window = WindowOf(d, dc);
    return window != nullptr ? window->format : 0;
}

HGLRC wglCreateContext(HDC dc)
{
    Display& d = TheDisplay();
    std::lock_guard guard(d.lock);
    Window* window = WindowOf(d, dc);
    if (window == nullptr || window->format == 0)
        return nullptr;
    eglBindAPI(EGL_OPENGL_API);
    // No attributes: the default is a compatibility profile, whose
    // fixed-function calls the renderers use.
    EGLContext context = eglCreateContext(d.display, d.formats[static_cast<size_t>(window->format - 1)],
                                          EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT)
        return nullptr;
    auto* result = new Context{window->format, context};
    d.contexts.insert(result);
    return result;
}

BOOL wglDeleteContext(HGLRC handle)
{
    Display& d = TheDisplay();
    std::lock_guard guard(d.lock);
    auto* context = static_cast<Context*>(handle);
    if (d.contexts.count(context) == 0)
        return FALSE;
    if (t_current == context) {
        eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        t_current = nullptr;
        t_currentWindow = nullptr;
    }
    eglDestroyContext(d.display, context->context);
    d.contexts.erase(context);
    delete context;
    return TRUE;
}

BOOL wglMakeCurrent(HDC dc, HGLRC handle)
{
    Display& d = TheDisplay();
    std::lock_guard guard(d.lock);
    if (handle == nullptr) {
        if (d.display != EGL_NO_DISPLAY)
            eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        t_current = nullptr;
        t_currentWindow = nullptr;
        return TRUE;
    }
    auto* context = static_cast<Context*>(handle);
    Window* window = WindowOf(d, dc);
    if (d.contexts.count(context) == 0 || window == nullptr || window->format != context->format)
        return FALSE;
    eglBindAPI(EGL_OPENGL_API);
    if (!eglMakeCurrent(d.display, window->surface, window->surface, context->context))
        return FALSE;
    t_current = context;
    t_currentWindow = window;
    return TRUE;
}

HGLRC wglGetCurrentContext() { return t_current; }
HDC wglGetCurrentDC() { return t_currentWindow; }

const char* wglGetExtensionsStringARB(HDC) { return "WGL_ARB_extensions_string WGL_ARB_pixel_format"; }

BOOL wglChoosePixelFormatARB(HDC dc, const int* integerAttributes, const float*, uint32_t maxFormats, int* formats,
                             uint32_t* count)
{
    Display& d = TheDisplay();
    std::lock_guard guard(d.lock);
    if (count == nullptr || !Initialise(d) || (dc != &d.screen && WindowOf(d, dc) == nullptr))
        return FALSE;
    uint32_t wanted = 0;
    for (const int* a = integerAttributes; a != nullptr && a[0] != 0; a += 2) {
        if (a[0] == WGL_DRAW_TO_WINDOW_ARB && a[1] != 0)
            wanted |= PFD_DRAW_TO_WINDOW;
        else if (a[0] == WGL_DOUBLE_BUFFER_ARB && a[1] != 0)
            wanted |= PFD_DOUBLEBUFFER;
        else if (a[0] == WGL_SWAP_METHOD_ARB && a[1] == WGL_SWAP_COPY_ARB)
            wanted |= PFD_SWAP_COPY;
    }
    *count = 0;
    for (int format = 1; ValidFormat(d, format) && *count < maxFormats; ++format) {
        if ((FlagsOf(d, format) & wanted) == wanted && formats != nullptr)
            formats[(*count)++] = format;
    }
    return TRUE;
}

PROC wglGetProcAddress(const char* name)
{
    if (name == nullptr)
        return nullptr;
    if (std::string_view(name) == "wglGetExtensionsStringARB")
        return reinterpret_cast<PROC>(&wglGetExtensionsStringARB);
    if (std::string_view(name) == "wglChoosePixelFormatARB")
        return reinterpret_cast<PROC>(&wglChoosePixelFormatARB);
    if (std::string_view(name).substr(0, 3) == "wgl")
        return nullptr;
    return reinterpret_cast<PROC>(eglGetProcAddress(name));
}

BOOL wglSwapLayerBuffers(HDC dc, uint32_t planes)
{
    Display& d = TheDisplay();
    std::lock_guard guard(d.lock);
    Window* window = WindowOf(d, dc);
    if (window == nullptr || window->surface == EGL_NO_SURFACE || (planes & WGL_SWAP_MAIN_PLANE) == 0)
        return FALSE;
    // A pbuffer has one buffer: swapping only finishes the drawing.
    return eglSwapBuffers(d.display, window->surface) ? TRUE : FALSE;
}

HDC GetDC(HWND window)
{
    Display& d = TheDisplay();
    std::lock_guard guard(d.lock);
    if (window == nullptr)
        return &d.screen;
    return WindowOf(d, window);
}

int ReleaseDC(HWND, HDC) { return 1; }

namespace Platform::Gl {

HWND CreateOffscreenWindow(int32_t width, int32_t height)
{
    Display& d = TheDisplay();
    std::lock_guard guard(d.lock);
    auto* window = new Window{std::max(width, 1), std::max(height, 1), 0, EGL_NO_SURFACE};
    d.windows.insert(window);
    return window;
}

void DestroyOffscreenWindow(HWND handle)
{
    Display& d = TheDisplay();
    std::lock_guard guard(d.lock);
    Window* window = WindowOf(d, handle);
    if (window == nullptr)
        return;
    if (t_currentWindow == window) {
        eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        t_current = nullptr;
        t_currentWindow = nullptr;
    }
    if (window->surface != EGL_NO_SURFACE)
        eglDestroySurface(d.display, window->surface);
    d.windows.erase(window);
    delete window;
}

bool ReadWindowPixels(HWND handle, uint8_t* rgba, size_t bytes)
{
    Display& d = TheDisplay();
    Window* window = nullptr;
    {
        std::lock_guard guard(d.lock);
        window = WindowOf(d, handle);
    }
    if (window == nullptr || t_currentWindow != window ||
        bytes < size_t(window->width) * size_t(window->height) * 4)
        return false;
    while (glGetError() != GL_NO_ERROR) {
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, window->width, window->height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return glGetError() == GL_NO_ERROR;
}

void SetDescribedFlags(int format, uint32_t flags)
{
    Display& d = TheDisplay();
    std::lock_guard guard(d.lock);
    d.describedFlags[format] = flags;
}

void RefuseSetPixelFormat(int format)
{
    Display& d = TheDisplay();
    std::lock_guard guard(d.lock);
    d.refusedFormats.insert(format);
}

void ResetFormatScript()
{
    Display& d = TheDisplay();
    std::lock_guard guard(d.lock);
    d.describedFlags.clear();
    d.refusedFormats.clear();
}

int GetPixelFormatCount()
{
    Display& d = TheDisplay();
    std::lock_guard guard(d.lock);
    return Initialise(d) ? static_cast<int>(d.formats.size()) : 0;
}

} // namespace Platform::Gl

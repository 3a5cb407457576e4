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

#include "Platform/Ui/Window/NativeWindows.h"

namespace {

struct Window {
    int32_t width = 1;
    int32_t height = 1;
    int format = 0;
    EGLSurface surface = EGL_NO_SURFACE;
    // A window of the desktop layer (null for an offscreen one): its handle there, and its X11
    // window and visual, which the surface is made on and which a pixel format must match.
    HWND desktopWindow = nullptr;
    unsigned long x11Window = 0;
    unsigned long x11Visual = 0;
};

struct Context {
    int format = 0;
    EGLContext context = EGL_NO_CONTEXT;
};

// The process-wide EGL display and its formats. Windows and contexts are
// created and destroyed on the UI thread, but a context may be made current
// on any thread, so the registries are locked. Without desktop windows the
// display needs no display server; the first desktop window's device context
// opens it on that window's X11 display instead, and it is closed again once
// nothing made on it remains.
struct Display {
    std::mutex lock;
    EGLDisplay display = EGL_NO_DISPLAY;
    bool initialised = false;
    void* x11Display = nullptr; // the X11 display it was opened on; null for the surfaceless one
    std::vector<EGLConfig> formats;
    std::set<Window*> windows;
    std::map<HWND, Window*> desktopWindows;
    bool listening = false; // to the desktop layer's removals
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
    if (scripted != d.describedFlags.end())
        return scripted->second;
    // A window surface keeps its back buffer through a swap only where the format says so.
    EGLint surfaceType = 0;
    if (d.x11Display != nullptr)
        eglGetConfigAttrib(d.display, d.formats[static_cast<size_t>(format - 1)], EGL_SURFACE_TYPE, &surfaceType);
    if (d.x11Display != nullptr && (surfaceType & EGL_SWAP_BEHAVIOR_PRESERVED_BIT) == 0)
        return kDefaultFlags & ~PFD_SWAP_COPY;
    return kDefaultFlags;
}

Display& TheDisplay()
{
    static Display* display = new Display(); // lives until exit: contexts may outlive static destruction order
    return *display;
}

thread_local Context* t_current = nullptr;
thread_local Window* t_currentWindow = nullptr;

// The display on the X11 display given, or without a display server (null),
// initialised, with its formats; EGL_NO_DISPLAY when EGL cannot open it.
EGLDisplay Open(void* x11Display, std::vector<EGLConfig>& formats)
{
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLint major = 0, minor = 0;
    if (x11Display != nullptr) {
        if (getPlatformDisplay != nullptr)
            display = getPlatformDisplay(EGL_PLATFORM_X11_KHR, x11Display, nullptr);
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
            return EGL_NO_DISPLAY;
    } else {
        // Surfaceless first: it needs no display server, which CI machines lack.
        if (getPlatformDisplay != nullptr)
            display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
            display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
            if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
                return EGL_NO_DISPLAY;
        }
    }
    const EGLint surfaceType = x11Display != nullptr ? EGL_WINDOW_BIT | EGL_PBUFFER_BIT : EGL_PBUFFER_BIT;
    const EGLint attributes[] = {EGL_SURFACE_TYPE, surfaceType, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                 EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                 EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(display, attributes, nullptr, 0, &count) || count <= 0) {
        eglTerminate(display);
        return EGL_NO_DISPLAY;
    }
    formats.resize(static_cast<size_t>(count));
    eglChooseConfig(display, attributes, formats.data(), count, &count);
    formats.resize(static_cast<size_t>(count));
    return display;
}

// Nothing made on the display remains: no context, no surface.
bool Unused(const Display& d)
{
    return d.contexts.empty() &&
           std::none_of(d.windows.begin(), d.windows.end(), [](const Window* w) { return w->surface != EGL_NO_SURFACE; });
}

// Makes the display on x11Display (null: without a display server) the one in
// use, and only then terminates the one before: Mesa keeps driver-wide state in
// its driver module, which terminating the last display would unload. When the
// new one cannot be opened, the one in use stays.
bool SwitchTo(Display& d, void* x11Display)
{
    const EGLDisplay previous = d.display;
    std::vector<EGLConfig> formats;
    const EGLDisplay display = Open(x11Display, formats);
    if (display == EGL_NO_DISPLAY && previous != EGL_NO_DISPLAY)
        return false; // the one in use stays
    if (previous != EGL_NO_DISPLAY && previous != display) {
        eglMakeCurrent(previous, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglTerminate(previous);
    }
    d.initialised = true;
    d.display = display;
    d.x11Display = display != EGL_NO_DISPLAY ? x11Display : nullptr;
    d.formats = std::move(formats);
    return display != EGL_NO_DISPLAY;
}

// The display on an X11 display lives while a desktop window or anything made
// on it does; the desktop layer closes the X11 display when it ends.
void CloseWhenUnused(Display& d)
{
    if (d.x11Display != nullptr && d.desktopWindows.empty() && Unused(d))
        SwitchTo(d, nullptr);
}

bool Initialise(Display& d)
{
    if (d.initialised)
        return d.display != EGL_NO_DISPLAY;
    return SwitchTo(d, nullptr);
}

// The display on the X11 display: when another one is in use, it is switched
// only if nothing made on that one remains.
bool InitialiseOn(Display& d, void* x11Display)
{
    if (d.initialised && d.display != EGL_NO_DISPLAY && d.x11Display == x11Display)
        return true;
    if (!Unused(d))
        return false;
    return SwitchTo(d, x11Display);
}

void DestroySurface(Display& d, Window& window)
{
    if (t_currentWindow == &window) {
        eglMakeCurrent(d.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        t_current = nullptr;
        t_currentWindow = nullptr;
    }
    if (window.surface != EGL_NO_SURFACE)
        eglDestroySurface(d.display, window.surface);
    window.surface = EGL_NO_SURFACE;
}

// The desktop layer's window is going: its surface goes before its X11 window.
void ForgetDesktopWindow(HWND handle)
{
    Display& d = TheDisplay();
    std::lock_guard guard(d.lock);
    const auto found = d.desktopWindows.find(handle);
    if (found == d.desktopWindows.end())
        return;
    Window* window = found->second;
    DestroySurface(d, *window);
    d.windows.erase(window);
    d.desktopWindows.erase(found);
    delete window;
    CloseWhenUnused(d);
}

// The device context of a window of the desktop layer, made on first use; null
// when the window is not one, or the display cannot be opened on its X11 display.
Window* DesktopWindowOf(Display& d, HWND handle)
{
    const auto found = d.desktopWindows.find(handle);
    if (found != d.desktopWindows.end())
        return found->second;
    const auto native = Platform::Ui::NativeWindows::Find(handle);
    if (!native || native->x11Display == nullptr || !InitialiseOn(d, native->x11Display))
        return nullptr;
    if (!d.listening) {
        Platform::Ui::NativeWindows::AddRemovalListener(&ForgetDesktopWindow);
        d.listening = true;
    }
    auto* window = new Window{};
    window->desktopWindow = handle;
    window->x11Window = native->x11Window;
    window->x11Visual = native->x11Visual;
    d.windows.insert(window);
    d.desktopWindows[handle] = window;
    return window;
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
    const Window* window = WindowOf(d, dc);
    for (int format = 1; ValidFormat(d, format); ++format) {
        // A window's surface takes only a format of the window's own visual.
        if (window != nullptr && window->x11Visual != 0 &&
            static_cast<unsigned long>(ConfigValue(d, format, EGL_NATIVE_VISUAL_ID)) != window->x11Visual)
            continue;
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
    const EGLConfig config = d.formats[static_cast<size_t>(format - 1)];
    EGLSurface surface = EGL_NO_SURFACE;
    if (window->desktopWindow != nullptr) {
        auto createWindowSurface = reinterpret_cast<PFNEGLCREATEPLATFORMWINDOWSURFACEEXTPROC>(
            eglGetProcAddress("eglCreatePlatformWindowSurfaceEXT"));
        if (createWindowSurface != nullptr)
            surface = createWindowSurface(d.display, config, &window->x11Window, nullptr);
        // The renderer draws only what changed: the rest of the frame must survive the swap.
        if (surface != EGL_NO_SURFACE && (FlagsOf(d, format) & PFD_SWAP_COPY) != 0)
            eglSurfaceAttrib(d.display, surface, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED);
    } else {
        const EGLint attributes[] = {EGL_WIDTH, window->width, EGL_HEIGHT, window->height, EGL_NONE};
        surface = eglCreatePbufferSurface(d.display, config, attributes);
    }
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
    CloseWhenUnused(d);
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
    if (Window* offscreen = WindowOf(d, window))
        return offscreen;
    return DesktopWindowOf(d, window);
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
    if (window == nullptr || window->desktopWindow != nullptr)
        return;
    DestroySurface(d, *window);
    d.windows.erase(window);
    delete window;
    CloseWhenUnused(d);
}

bool ReadWindowPixels(HWND handle, uint8_t* rgba, size_t bytes)
{
    Display& d = TheDisplay();
    Window* window = nullptr;
    {
        std::lock_guard guard(d.lock);
        window = WindowOf(d, handle);
    }
    if (window == nullptr || t_currentWindow != window)
        return false;
    // A desktop window's surface has the window's size, which changes with it.
    EGLint width = window->width, height = window->height;
    eglQuerySurface(d.display, window->surface, EGL_WIDTH, &width);
    eglQuerySurface(d.display, window->surface, EGL_HEIGHT, &height);
    if (bytes < size_t(width) * size_t(height) * 4)
        return false;
    while (glGetError() != GL_NO_ERROR) {
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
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

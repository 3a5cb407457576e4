// The WGL calls the OpenGL renderer makes (pixel formats, rendering contexts,
// making a context current, extension strings, buffer swaps), kept under
// their Windows names over EGL. A device context is a window's drawable: an
// EGL window surface on the X11 window of a desktop window (one the desktop
// layer entered in Platform/Ui/Window/NativeWindows), or a pbuffer of a fixed
// size for an offscreen window. A pixel format is an EGL configuration with
// 8-bit red, green, blue and alpha that supports desktop OpenGL with the
// fixed-function pipeline (a compatibility context). Mesa's software
// rasteriser serves when no display is present.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Base/BaseTypes.h"

using HWND = void*;
using HDC = void*;
using HGLRC = void*;
using PROC = void (*)();

struct PIXELFORMATDESCRIPTOR {
    uint16_t nSize;
    uint16_t nVersion;
    uint32_t dwFlags;
    uint8_t iPixelType;
    uint8_t cColorBits;
    uint8_t cRedBits;
    uint8_t cRedShift;
    uint8_t cGreenBits;
    uint8_t cGreenShift;
    uint8_t cBlueBits;
    uint8_t cBlueShift;
    uint8_t cAlphaBits;
    uint8_t cAlphaShift;
    uint8_t cAccumBits;
    uint8_t cAccumRedBits;
    uint8_t cAccumGreenBits;
    uint8_t cAccumBlueBits;
    uint8_t cAccumAlphaBits;
    uint8_t cDepthBits;
    uint8_t cStencilBits;
    uint8_t cAuxBuffers;
    uint8_t iLayerType;
    uint8_t bReserved;
    uint32_t dwLayerMask;
    uint32_t dwVisibleMask;
    uint32_t dwDamageMask;
};
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40);
static_assert(offsetof(PIXELFORMATDESCRIPTOR, dwFlags) == 4);
static_assert(offsetof(PIXELFORMATDESCRIPTOR, cStencilBits) == 24);
static_assert(offsetof(PIXELFORMATDESCRIPTOR, dwLayerMask) == 28);

constexpr uint32_t PFD_DOUBLEBUFFER = 0x00000001;
constexpr uint32_t PFD_DRAW_TO_WINDOW = 0x00000004;
constexpr uint32_t PFD_SUPPORT_OPENGL = 0x00000020;
constexpr uint32_t PFD_GENERIC_FORMAT = 0x00000040;
constexpr uint32_t PFD_SWAP_COPY = 0x00000400;
constexpr uint32_t PFD_SUPPORT_COMPOSITION = 0x00008000;
constexpr uint8_t PFD_TYPE_RGBA = 0;
constexpr uint32_t WGL_SWAP_MAIN_PLANE = 0x00000001;

// The integer attributes of "wglChoosePixelFormatARB" (WGL_ARB_pixel_format).
constexpr int WGL_DRAW_TO_WINDOW_ARB = 0x2001;
constexpr int WGL_SWAP_METHOD_ARB = 0x2007;
constexpr int WGL_DOUBLE_BUFFER_ARB = 0x2011;
constexpr int WGL_PIXEL_TYPE_ARB = 0x2013;
constexpr int WGL_SWAP_COPY_ARB = 0x2029;
constexpr int WGL_TYPE_RGBA_ARB = 0x202B;
using PFNWGLCHOOSEPIXELFORMATARBPROC = BOOL (*)(HDC dc, const int* integerAttributes, const float* floatAttributes,
                                                uint32_t maxFormats, int* formats, uint32_t* count);

// Fails (0) when no configuration has at least the requested colour bits (and,
// for a desktop window, the window's visual).
int ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* requested);
// A window takes one pixel format for its life: setting another one fails,
// setting the same one again succeeds. The window's surface is made here; a
// desktop window's keeps its back buffer through a swap when the format is
// described as swapped by copy.
BOOL SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR* descriptor);
// Returns the number of formats; fills the descriptor when the index is one
// of them (1-based) and the descriptor is given.
int DescribePixelFormat(HDC dc, int format, uint32_t bytes, PIXELFORMATDESCRIPTOR* descriptor);
int GetPixelFormat(HDC dc);

// Null until the device context's window has a pixel format.
HGLRC wglCreateContext(HDC dc);
BOOL wglDeleteContext(HGLRC context);
// (null, null) makes no context current. A context is current on one
// thread at a time, and only on a window of its own pixel format.
BOOL wglMakeCurrent(HDC dc, HGLRC context);
HGLRC wglGetCurrentContext();
HDC wglGetCurrentDC();
// The WGL extension entry points ("wglGetExtensionsStringARB",
// "wglChoosePixelFormatARB") and the GL ones EGL knows; null for anything else.
PROC wglGetProcAddress(const char* name);
// What "wglGetExtensionsStringARB" answers: blank-separated names.
const char* wglGetExtensionsStringARB(HDC dc);
// The formats, in index order, whose description has every flag the
// attributes ask for (drawing to a window, a double buffer, swapping by copy);
// attributes it does not know, and the float attributes, are ignored.
BOOL wglChoosePixelFormatARB(HDC dc, const int* integerAttributes, const float* floatAttributes, uint32_t maxFormats,
                             int* formats, uint32_t* count);
BOOL wglSwapLayerBuffers(HDC dc, uint32_t planes);

// The device context of a window is the window's drawable; GetDC (null)
// answers the screen's, a 1 x 1 surface that cannot be drawn to. Null for a
// window that is neither offscreen nor a desktop window on X11, and for a
// desktop window while EGL is busy on another display. A desktop window's
// surface follows its size and goes when the desktop layer removes it.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);

namespace Platform::Gl {

// An offscreen window of the given size (at least 1 x 1). Destroying it
// while a context is current on it makes no context current.
HWND CreateOffscreenWindow(int32_t width, int32_t height);
void DestroyOffscreenWindow(HWND window);

// For tests: the window's pixels, bottom row first, RGBA bytes (the context
// current on the window must be the calling thread's).
bool ReadWindowPixels(HWND window, uint8_t* rgba, size_t bytes);

// For tests: the flags DescribePixelFormat reports for a format in place of
// a double buffer swapped by copy, and formats SetPixelFormat refuses, so
// that a driver's poorer formats and its failures can be played.
// ResetFormatScript goes back to the defaults.
void SetDescribedFlags(int format, uint32_t flags);
void RefuseSetPixelFormat(int format);
void ResetFormatScript();
int GetPixelFormatCount();


} // namespace Platform::Gl

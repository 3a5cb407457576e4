// The 24 services (and the frame ticks and the caret for the input method since) through which a root window reaches the native window that hosts it. The
// order of the operations is part of the interface. Rectangles are (x, y, width, height).
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Renderer/RenderContextInfo.h"
#include "Device/ZIRurivarov/Utilities/Storage/Geometry.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"
#include "Platform/Base/BaseTypes.h"

namespace HY {

using CursorHandle = void*;

class IWindowOSServices {
public:
    virtual HRESULT SetTitle(const WideString& title) = 0;
    virtual HRESULT InvalidateAll() = 0;
    virtual HRESULT InvalidateRect(const RectL& rect) = 0;
    // Left unchanged when the system's rectangle is inverted.
    virtual HRESULT GetClientRect(RectL& rect) = 0;
    virtual PointL ScreenToClient(const PointL& point) = 0;
    virtual PointL ClientToScreen(const PointL& point) = 0;
    // Screen coordinates for a top-level window; for a child, relative to the parent's window
    // rectangle.
    virtual HRESULT SetClientRect(const RectL& rect) = 0;
    // 1 when the window was visible before.
    virtual int32_t Show(int32_t command) = 0;
    virtual HRESULT UpdateNow() = 0;
    virtual HRESULT BringToTop() = 0;
    virtual HRESULT SetTopMost(bool topMost) = 0;
    virtual HRESULT EndModal(int32_t result) = 0;
    virtual int32_t RunModal() = 0;
    virtual bool IsModal() = 0;
    virtual bool IsActive() = 0;
    virtual bool HasFocus() = 0;
    virtual HRESULT SetFocus() = 0;
    // Returns the cursor set before.
    virtual CursorHandle SetCursor(CursorHandle cursor) = 0;
    virtual PointL GetMousePosition() = 0;
    virtual int32_t GetMouseButtons() = 0;
    virtual WindowHandle GetHandle() = 0;
    virtual WindowHandle GetParentHandle() = 0;
    virtual void SetTextInput(bool active, bool multiline, int32_t flags) = 0;
    // The effective DPI of the window's monitor; 96 where the system reports none.
    virtual HRESULT GetDpi(uint32_t& x, uint32_t& y) = 0;
    // Runs the window's frame ticks (the frame timer) at the period, or stops them (0).
    virtual void SetFramePeriod(uint32_t milliseconds) { (void)milliseconds; }
    // Where the focused text box's caret is (client coordinates), for the input method.
    virtual void SetTextInputCaret(const RectL& caret) { (void)caret; }
    // Whether the window is on the desktop (shown), where the desktop decides its size.
    virtual bool IsShown() { return true; }

protected:
    ~IWindowOSServices() = default;
};

} // namespace HY

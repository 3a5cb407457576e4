// What an OS window needs of the root window it hosts (IOSWindowClient) and of the application
// that owns it (IOSWindowApplication). The framework's root window and application implement
// them; the window test kit has recording stand-ins.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Renderer/Renderer.h"
#include "Device/ZIRurivarov/System/KeyParam.h"
#include "Device/ZIRurivarov/Utilities/Graphics/RectRegion.h"
#include "Device/ZIRurivarov/Application/WindowOSServices.h"
#include "Platform/Ui/Window/WindowSystem.h"

namespace HY {

class OSWindow;

// Mouse-button event kinds.
enum MouseButtonKind : int32_t { kMouseDown = 0, kMouseUp = 1, kMouseDoubleClick = 2 };
// Wheel directions: vertical down/up, horizontal left/right.
enum WheelDirection : int32_t { kWheelDown = 0, kWheelUp = 1, kWheelLeft = 2, kWheelRight = 3 };

class IOSWindowClient : public virtual LRefCountedObject {
public:
    virtual void HandleKey(const RCPtr<LKeyParam>& key) = 0;
    virtual void HandleMouseButton(int32_t kind, int32_t button, uint32_t modifiers, const PointL& position) = 0;
    virtual void HandleMouseMove(const PointL& position, uint32_t modifiers) = 0;
    virtual void HandleMouseWheel(const PointL& position, uint32_t modifiers, int32_t direction) = 0;
    virtual void RestoreFocusControl() = 0;
    virtual bool HasFocusControl() = 0;
    // Something the window saw nothing of came between two of its inputs (another program took
    // the pointer or the keyboard, the focus moved): it drops what it was in the middle of.
    virtual void CancelMode() {}
    // The input method's composition in the window changed (empty: it ended); the caret in
    // UTF-16 units of the text.
    virtual void HandleComposition(const std::u16string& text, int32_t caret)
    {
        (void)text;
        (void)caret;
    }
    virtual void OnCaptureLost() = 0;
    virtual void ClearHoverAndFocus() = 0;
    virtual void OnClientSize(int32_t width, int32_t height) = 0;
    virtual void SetFullRepaint() = 0;
    // true when the size was changed to fit the window's limits.
    virtual bool ConstrainClientSize(SizeL& size) = 0;
    virtual void SetMonitorRect(const RectL& windowRect, const RectL& monitorRect) = 0;
    virtual void OnDpiChanged(uint32_t x, uint32_t y) = 0;
    virtual void InvalidateAll() = 0;
    virtual void Close() = 0;
    // Moves the dirty region out (the root window's is empty afterwards).
    virtual void TakeDirtyRegion(RectRegion& region) = 0;
    virtual void Paint(const RectRegion& region) = 0;
    virtual void SetDropFiles(const std::vector<WideString>& files) = 0;
    // Whether a control under the point takes the drop files.
    virtual bool DragOver(const PointL& point) = 0;
    virtual void DragLeave() = 0;
    // 0 when a control took the files.
    virtual HRESULT DropFiles(const PointL& point) = 0;
};

class IOSWindowApplication {
public:
    // The identity text: the window class of the main window and the profile section of its
    // placement.
    virtual std::string GetWindowClassName() = 0;
    // The renderer of the kind for a window (LRenderer::Create in the program).
    virtual RCPtr<LRenderer> CreateRenderer(int32_t kind, const RectL& clientRect, WindowHandle window) = 0;
    virtual RCPtr<IOSWindowClient> CreateRootWindow(const RCPtr<LRenderer>& renderer, IWindowOSServices& services) = 0;
    virtual void AddRootWindow(IOSWindowClient* root) = 0;
    virtual void RemoveRootWindow(IOSWindowClient* root) = 0;
    virtual bool IsFirstRootWindow(const IOSWindowClient* root) = 0;
    // Posts "NID_APP_EXIT_REQ" to the application center's queue.
    virtual void PostExitRequest() = 0;
    virtual HRESULT OnCopyData(const WideString& text) = 0;
    virtual bool ProcessIdle(bool firstPass) = 0;
    // Called once the idle passes are done, before the UI thread blocks for the next message.
    virtual void UpdateFrameTicks() {}
    virtual Platform::Ui::LRESULT OnPowerBroadcast(Platform::Ui::WPARAM wParam, Platform::Ui::LPARAM lParam) = 0;
    virtual RectL GetVirtualScreenRect() = 0;
    // The clipboard object is given an empty object to hold.
    virtual void ClearClipboardContents() = 0;
    virtual void WriteProfileBinary(const std::string& section, const std::string& entry,
                                    const std::vector<uint8_t>& bytes) = 0;
    // The window list that owns every OS window.
    virtual class OSWindowList& GetWindows() = 0;

protected:
    ~IOSWindowApplication() = default;
};

} // namespace HY

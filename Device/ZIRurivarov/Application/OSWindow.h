// The native window that hosts one root window: it turns the window layer's messages into calls
// on its root window (keys, buttons with capture, wheel notches, sizes, moves, DPI, paint),
// implements the root window's window services, keeps the window's renderer and render context,
// runs a modal loop on request and saves the main window's placement when it goes. The
// application's window list owns it; a window that closes (WM_CLOSE, a modal run ending, an
// end-modal request of a modeless window) hands itself back to the list, which frees it after
// the message has returned. File drops reach it through its drop target, a separate counted
// object that outlives it harmlessly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Application/OSWindowHost.h"
#include "Device/ZIRurivarov/Application/WindowOSServices.h"
#include "Platform/Ui/Window/WindowSystem.h"

namespace HY {

class OSWindowDropTarget;

// The data of a drag: the file names when it offers the file-drop format.
struct DropData {
    bool hasFiles = false;
    std::vector<std::u16string> files;
};

constexpr uint32_t kDropEffectNone = 0;
constexpr uint32_t kDropEffectCopy = 1;
constexpr uint32_t kCopyDataTextKind = 1125;
constexpr uintptr_t kFrameTimerId = 1;
constexpr uint32_t kFrameTimerMs = 33;

class OSWindow : public IWindowOSServices, private Platform::Ui::WindowProcedure {
public:
    OSWindow(Platform::Ui::WindowSystem& system, IOSWindowApplication& application);
    ~OSWindow();
    OSWindow(const OSWindow&) = delete;
    OSWindow& operator=(const OSWindow&) = delete;

    // Creates the native window. A class name equal to the application's identity text is
    // registered once under that name; any other is replaced by a generated class.
    bool Create(const Platform::Ui::WindowCreateParams& params);
    // Creates a renderer of the kind for the window, starts the 33 ms frame timer and attaches
    // the renderer.
    HRESULT CreateRenderer(int32_t kind);
    // Makes the window's render context and its root window, and registers the root window.
    HRESULT AttachRenderer(const RCPtr<LRenderer>& renderer);
    // Saves the main window's placement, then destroys the native window.
    bool DestroyWindow();
    // Proposed window rectangle (edges), adjusted in place to the root window's size limits.
    void AdjustSizingRect(Platform::Ui::WinRect& rect);
    // The smallest and largest window sizes the root window's limits allow (WM_GETMINMAXINFO):
    // the desktop tells them to the window manager.
    void GetSizeLimits(Platform::Ui::MinMaxInfo& info);

    const RCPtr<IOSWindowClient>& GetRootWindow() const { return root_; }
    const RCPtr<LRenderer>& GetRenderer() const { return renderer_; }
    const RCPtr<LRenderContextInfo>& GetRenderContext() const { return context_; }
    const RCPtr<OSWindowDropTarget>& GetDropTarget() const { return dropTarget_; }
    bool HasCapture() const { return captureFlag_; }
    int32_t GetPressedCount() const { return pressedCount_; }
    int32_t GetWheelResidue(bool horizontal) const { return wheelResidue_[horizontal ? 1 : 0]; }

    // Drop target operations (called through OSWindowDropTarget).
    HRESULT DragEnter(const DropData& data, uint32_t* effect);
    HRESULT DragOver(const PointL& screenPoint, uint32_t* effect);
    HRESULT DragLeave();
    HRESULT Drop(const PointL& screenPoint, uint32_t* effect);

    // IWindowOSServices
    HRESULT SetTitle(const WideString& title) override;
    HRESULT InvalidateAll() override;
    HRESULT InvalidateRect(const RectL& rect) override;
    HRESULT GetClientRect(RectL& rect) override;
    PointL ScreenToClient(const PointL& point) override;
    PointL ClientToScreen(const PointL& point) override;
    HRESULT SetClientRect(const RectL& rect) override;
    int32_t Show(int32_t command) override;
    HRESULT UpdateNow() override;
    HRESULT BringToTop() override;
    HRESULT SetTopMost(bool topMost) override;
    HRESULT EndModal(int32_t result) override;
    int32_t RunModal() override;
    bool IsModal() override { return modal_; }
    bool IsActive() override;
    bool HasFocus() override;
    HRESULT SetFocus() override;
    CursorHandle SetCursor(CursorHandle cursor) override;
    PointL GetMousePosition() override;
    int32_t GetMouseButtons() override;
    WindowHandle GetHandle() override { return handle_; }
    WindowHandle GetParentHandle() override;
    void SetTextInput(bool, bool, int32_t) override {}
    void SetTextInputCaret(const RectL& caret) override;
    bool IsShown() override { return handle_ != nullptr && system_.IsVisible(handle_); }
    HRESULT GetDpi(uint32_t& x, uint32_t& y) override;
    void SetFramePeriod(uint32_t milliseconds) override;

private:
    using WPARAM = Platform::Ui::WPARAM;
    using LPARAM = Platform::Ui::LPARAM;
    using LRESULT = Platform::Ui::LRESULT;

    LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override;
    LRESULT Default(uint32_t message, WPARAM wParam, LPARAM lParam);
    void OnPaint();
    void OnKey(KeyMessage kind, WPARAM wParam, LPARAM lParam);
    void OnButtonDown(int32_t button, int32_t kind, WPARAM keyFlags, LPARAM lParam);
    void OnButtonUp(int32_t button, WPARAM keyFlags, LPARAM lParam);
    void OnMouseMove(WPARAM keyFlags, LPARAM lParam);
    void OnWheel(bool horizontal, WPARAM wParam, LPARAM lParam);
    void OnSize(WPARAM type, int32_t width, int32_t height);
    void OnMove();
    void OnCopyData(LPARAM lParam);
    LRESULT OnKickIdle(WPARAM idleCount);
    void OnClose();
    bool IsInNonClientArea(const Platform::Ui::WinPoint& screenPoint) const;
    bool AnyButtonDown() const;
    uint32_t MouseModifiers(WPARAM keyFlags) const;
    ModifierKeyState KeyState() const;
    void DestroyAndRelease();

    Platform::Ui::WindowSystem& system_;
    IOSWindowApplication& application_;
    WindowHandle handle_ = nullptr;
    RCPtr<IOSWindowClient> root_;
    RCPtr<LRenderer> renderer_;
    RCPtr<LRenderContextInfo> context_;
    RCPtr<OSWindowDropTarget> dropTarget_;
    PointL mouse_{};
    int32_t buttons_ = 0;
    int32_t pressedCount_ = 0;
    int32_t wheelResidue_[2] = {0, 0};
    bool captureFlag_ = false;
    bool modal_ = false;
    bool modalEnded_ = false;
    int32_t modalResult_ = 0;
    bool offScreen_ = false;
    uint32_t framePeriodMs_ = 0; // the frame timer's period; 0 while it is stopped
    bool released_ = false;
    CursorHandle cursor_ = nullptr;
    bool dropAccepted_ = false;
    // The input method's composition as the window system last told it (kept: its room is reused).
    std::u16string composition_;
};

// The drop-target object of an OS window. It is counted on its own; the window detaches it when
// it goes, after which every call answers with no effect.
class OSWindowDropTarget : public LRefCountedObject {
public:
    explicit OSWindowDropTarget(OSWindow* window) : window_(window) {}
    void Detach() { window_ = nullptr; }

    HRESULT DragEnter(const DropData& data, uint32_t* effect);
    HRESULT DragOver(const PointL& screenPoint, uint32_t* effect);
    HRESULT DragLeave();
    HRESULT Drop(const PointL& screenPoint, uint32_t* effect);

private:
    OSWindow* window_;
};

} // namespace HY

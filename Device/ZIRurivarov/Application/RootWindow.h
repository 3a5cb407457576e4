// The top of one control tree, hosted by one OS window: the root control, the renderer shared
// with the window, the dirty region that invalidation collects (from any thread, under its
// lock), painting with the deferred pass of controls drawn last, layouts waiting for idle time,
// its own notification queue, the deferred end of a modal run, the scale factor, and the routing
// of mouse, wheel, key and file-drop input to the controls.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "Device/ZIRurivarov/Application/OSWindowHost.h"
#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/Notification/NotificationDistributor.h"
#include "Device/ZIRurivarov/Notification/NotificationQueue.h"
#include "Device/ZIRurivarov/System/GlobalHotKeyManager.h"
#include "Device/ZIRurivarov/Utilities/Graphics/RectRegion.h"
#include "Device/ZIRurivarov/Utilities/Storage/Synchronization.h"

namespace HY {

class LRootWindow : public LNotificationDistributor, public LNotificationQueue, public IOSWindowClient {
public:
    // A root window whose queue delivers through its own distributor.
    static RCPtr<LRootWindow> Create(const RCPtr<LRenderer>& renderer, IWindowOSServices* window);

    HRESULT ReleaseInternalReferences() override;

    IWindowOSServices* GetOSWindow() const { return window_; }
    // The period the window's frame ticks need: every frame while a control steps something on
    // the idle notification (an animation, a repeat, a pending close) or notifications wait in
    // its queue; the shortest interval of the controls whose idle work falls due only now and
    // then (IIdleInterval); 0 when nothing needs ticks.
    uint32_t GetFramePeriodMs(uint32_t everyFrameMs) const;
    const RCPtr<LRenderer>& GetRenderer() const { return renderer_; }
    const RCPtr<LControl>& GetRootControl() const { return root_; }

    // --- geometry and scale -------------------------------------------------------------------
    // (screen x, screen y, width, height), refreshed from the OS window when there is one.
    RectL GetClientRect();
    PointL GetClientSize();
    // The application's scale at the window's monitor's DPI, no larger than the limit set.
    float GetScaleFactor();
    // The largest scale the window is drawn at (0: none), for a window its work area cannot
    // hold at its monitor's scale; set before the root control is made.
    void SetScaleLimit(float limit) { scaleLimit_ = limit; }
    void OnDpiChanged(uint32_t x, uint32_t y) override;
    void SetWindowRect(const RectL& rect);
    bool ConstrainClientSize(SizeL& size) override;
    void SetMonitorRect(const RectL& windowRect, const RectL& monitorRect) override;
    const RectL& GetMonitorRect() const { return monitorRect_; }
    RCPtr<LRootWindow> FindTopLevelOwner();
    void OnClientSize(int32_t width, int32_t height) override;
    // The client size the desktop gave the shown window last (OnClientSize); 0 x 0 before it gave
    // one.
    PointL GetGivenClientSize() const { return givenClientSize_; }
    CursorHandle SetCursor(CursorHandle cursor);
    // Text boxes gaining (only while they hold the keyboard focus) or losing it.
    void SetTextInput(bool focused, const LControl* control, int32_t value);
    // The caret of the text box that holds the focus (in the window), for the input method;
    // false when the control does not hold it.
    bool SetTextInputCaret(const LControl* control, const RectL& caret);
    // The input method's composition goes to the focused text box.
    void HandleComposition(const std::u16string& text, int32_t caret) override;

    // --- root control -------------------------------------------------------------------------
    // The root control built by the application's factory from the descriptor of that name in
    // the current skin (an empty name, or one no descriptor has, installs none); the answer of
    // SetRootControl. An unregistered class raises the factory's runtime error.
    HRESULT CreateRootControl(const WideString& name);
    // Installs the control (empty: none) to fill the client area; the window's hot keys become
    // the "GHK" entries of its string table.
    HRESULT SetRootControl(const RCPtr<LControl>& control);
    const RCPtr<LGlobalHotKeyManager>& GetHotKeys() const { return hotKeys_; }

    // --- painting and invalidation ------------------------------------------------------------
    // Safe from any thread.
    void InvalidateRect(const RectL& rect);
    void InvalidateAll() override;
    void SetFullRepaint() override { fullRepaint_ = true; }
    bool IsFullRepaintPending() const { return fullRepaint_; }
    void TakeDirtyRegion(RectRegion& region) override;
    void Paint(const RectRegion& region) override;
    void PaintControlTree(const RCPtr<LControl>& control, const RectRegion& region, bool deferredPass);

    // --- layouts, queues, modal end -----------------------------------------------------------
    // E_INVALIDARG for null; otherwise the count of waiting layouts.
    int32_t QueueLayout(const RCPtr<LControl>& control);
    int32_t ProcessPendingLayouts(uint32_t maximum = UINT32_MAX);
    const RCPtrArray<LControl>& GetPendingLayouts() const { return pendingLayouts_; }
    bool ProcessQueues(bool firstPass);
    HRESULT EndModal(int32_t result);
    bool IsModalEndPending() const { return modalEndPending_; }
    void Close() override;
    void ActivateNextWindow(const RCPtr<LKeyParam>& key);
    void SetModalWindow(const RCPtr<LRootWindow>& window) { modalWindow_ = window; }

    // --- input --------------------------------------------------------------------------------
    virtual RCPtr<LControl> GetControlAtPoint(const PointL& point, PointL& local, bool updateHover);
    void UpdateHoverControl(const RCPtr<LControl>& control);
    static RCPtr<LControl> FindToolTipSource(const RCPtr<LControl>& control);
    void HandleMouseButton(int32_t kind, int32_t button, uint32_t modifiers, const PointL& point) override
    {
        HandleMouseButton(kind, button, modifiers, point, 0);
    }
    void HandleMouseButton(int32_t kind, int32_t button, uint32_t modifiers, const PointL& point, int32_t index);
    void HandleMouseMove(const PointL& point, uint32_t modifiers) override { HandleMouseMove(point, modifiers, 0); }
    void HandleMouseMove(const PointL& point, uint32_t modifiers, int32_t index);
    void HandleMouseWheel(const PointL& point, uint32_t modifiers, int32_t direction) override;
    // The focused control and its containers translate a key first (a tab control's Ctrl+Tab),
    // then a menu key goes to the window's menu bars (the TranslateAccelerator of its showing
    // controls), then the focused control has it.
    void HandleKey(const RCPtr<LKeyParam>& key) override;
    // A key that reached the top of the tree unhandled: the window's hot keys, then the
    // application's.
    void HandleUnhandledKey(const RCPtr<LKeyParam>& key);
    // Whether the key is one a menu bar answers: F10 or Alt with another key pressed, or the
    // release of an Alt (pressed as one: with the Alt context) with nothing else between its press
    // and its release: no other key, no press or move of the pointer, no CancelMode.
    bool IsMenuKey(const LKeyParam& key) const;
    // The window's focus moved, or another program took its pointer or keyboard (a window
    // manager's Alt+drag or Alt+F4): an Alt held meanwhile opens no menu.
    void CancelMode() override { altAlone_ = false; }
    HRESULT SetCaptureControl(const RCPtr<LControl>& control);
    HRESULT ReleaseCaptureControl();
    void OnCaptureLost() override;
    void SetFocusControl(const RCPtr<LControl>& control) { focus_ = control; }
    void KillFocusControl();
    void RestoreFocusControl() override;
    bool HasFocusControl() override { return static_cast<bool>(focus_); }
    void ClearHoverAndFocus() override;
    int32_t GetModifierKeys();
    int32_t GetMouseButtons();
    PointL GetMousePosition();
    const RCPtr<LControl>& GetFocusControl() const { return focus_; }
    const RCPtr<LControl>& GetHoverControl() const { return hover_; }
    const RCPtr<LControl>& GetCaptureControl() const { return capture_; }
    const RCPtr<LControl>& GetToolTipControl() const { return toolTip_; }
    void SetDropFiles(const std::vector<WideString>& files) override;
    bool DragOver(const PointL& point) override;
    void DragLeave() override;
    HRESULT DropFiles(const PointL& point) override;

protected:
    LRootWindow(const RCPtr<LRenderer>& renderer, IWindowOSServices* window);
    ~LRootWindow() override;

private:
    RCPtr<LControl> CaptureTarget(const PointL& point, PointL& local) const;
    // A press on target outside every menu takes the focus out of the menu that holds it.
    void LeaveMenuFocusOutside(const LControl& target);
    // Offers a menu key to the TranslateAccelerator of the showing controls, depth first, until
    // one takes it: 0 taken, else 1.
    HRESULT OfferMenuKey(const RCPtr<LKeyParam>& key);

    RCPtr<LRenderer> renderer_;
    // Cleared on the UI thread when the window goes; invalidating threads read it.
    std::atomic<IWindowOSServices*> window_;
    // Written and read under dirtyLock_: InvalidateRect clips against it from any thread.
    RectL clientRect_{0, 0, 1024, 768};
    RCPtr<LControl> root_;
    RectRegion dirty_;
    Mutex dirtyLock_;
    bool fullRepaint_ = false;
    int32_t doubleClickBits_ = 0;
    RCPtr<LGlobalHotKeyManager> hotKeys_;
    RCPtr<LControl> focus_;
    RCPtr<LControl> previousFocus_;
    RCPtr<LControl> hover_;
    RCPtr<LControl> dropTarget_;
    RCPtr<LControl> toolTip_;
    RCPtr<LControl> capture_;
    bool modalEndPending_ = false;
    int32_t modalResult_ = 0;
    int32_t pressed_[10] = {};
    // Alt went down and nothing else since: its release opens the menu bar.
    bool altAlone_ = false;
    // Where the pointer last moved to, in the window.
    PointL lastMove_{INT32_MIN, INT32_MIN};
    PointL givenClientSize_{0, 0};
    std::vector<WideString> dropFiles_;
    bool dropAccepted_ = false;
    RCPtr<LRootWindow> modalWindow_;
    RectL monitorRect_{};
    float scaleLimit_ = 0;
    uint32_t dpiX_ = 0;
    uint32_t dpiY_ = 0;
    RCPtrArray<LControl> pendingLayouts_;
};

} // namespace HY

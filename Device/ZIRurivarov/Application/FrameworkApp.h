// The one application object of a framework program: its string tables, the list of root
// windows (index 0 is the main window), the UI scale, hot keys and the clipboard service, the
// answers to the application-wide exit request, the idle drain and Run. The operating-system
// operations (cursors, clocks, key state, message boxes, the virtual screen, the message loop,
// the OS windows that host root windows) are answered by the window layer of Platform/Ui it is
// given; it owns those windows through its window list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Device/ZIRurivarov/Application/OSWindowList.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Clipboard/Clipboard.h"
#include "Device/ZIRurivarov/Controls/StatusBar.h"
#include "Device/ZIRurivarov/Notification/NotificationCenter.h"
#include "Device/ZIRurivarov/Notification/NotificationClient.h"
#include "Device/ZIRurivarov/StringTable/StringTable.h"
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrArray.h"
#include "Platform/Ui/Window/WindowSystem.h"

namespace HY {

// Whether the main window's frame may be resized for a main control with these layout rules:
// not when a non-zero minimum equals the maximum on both axes, nor when all four limits are
// relative. An empty layout is resizable.
bool IsMainWindowResizable(const RCPtr<LLayoutDescriptor>& layout);

// Places a top-level control before its native window exists, against the references the
// layout pass uses for top-level controls: the desktop (the virtual screen) as parent box, the
// client area of the active (else the main) root window as client box, the mouse as sibling
// point, that window's scale factor. out is (x, y, width, height) in screen coordinates.
// E_FAIL without an application or a root window, E_INVALIDARG without a layout; out is then
// unchanged.
HRESULT ComputeMainWindowRect(const RCPtr<LLayoutDescriptor>& layout, RectL& out);

class LFrameworkApp : public LNotificationClient, public IOSWindowApplication, private IClipboardApplication {
public:
    LFrameworkApp(Platform::Ui::WindowSystem& system, const RCPtr<LStringTable>& frameworkStrings,
                  const RCPtr<LStringTable>& applicationStrings, const WideString& commandLine);
    ~LFrameworkApp() override;

    static LFrameworkApp* GetApplication();
    static RCPtr<LNotificationCenter> GetApplicationCenter();

    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    virtual int32_t Run();
    virtual bool IsExiting() const { return exiting_; }

    // --- platform operations ------------------------------------------------------------------
    virtual CursorHandle GetCursor(const char16_t* name);
    virtual uint32_t GetTickCount();
    virtual double GetElapsedSeconds();
    virtual HRESULT GetKeyState(uint32_t virtualKey, bool& pressed, bool& toggled);
    virtual int32_t ShowMessageBox(const WideString& text, const WideString& caption, uint32_t flags);
    RectL GetVirtualScreenRect() override;
    virtual void ShowCursor(bool show);
    virtual HRESULT SetCursorPosition(int32_t x, int32_t y);
    virtual PointL GetMousePosition();
    virtual int32_t GetMouseButtons();
    virtual void OnBeforeMessageLoop() {}
    virtual void RunMessageLoop();
    // The measurement renderer of the first root window; before any window, the process-wide one
    // (SetMeasurementRenderer); empty when there is neither.
    virtual RCPtr<LMeasurementRenderer> GetMeasurementRenderer();
    static void SetMeasurementRenderer(const RCPtr<LMeasurementRenderer>& renderer);
    virtual HRESULT OnMonitorRectChanged(const RCPtr<LRootWindow>&, const RectL&, const RectL&) { return 0; }

    // --- OS windows ---------------------------------------------------------------------------
    // Makes the renderer of each OS window (LRenderer::Create in the program).
    using RendererMaker = std::function<RCPtr<LRenderer>(int32_t kind, const RectL& clientRect, WindowHandle window)>;
    void SetRendererMaker(RendererMaker maker) { rendererMaker_ = std::move(maker); }
    // The main window: an OS window of the identity class with a renderer of the kind and its
    // root window as element 0 of the list; E_FAIL when the window or its renderer fails.
    virtual HRESULT CreateMainWindow(int32_t rendererType, const RectL& windowRect);
    void SetWindowClassName(const std::string& name) { windowClassName_ = name; }
    std::string GetWindowClassName() override { return windowClassName_; }
    RCPtr<LRenderer> CreateRenderer(int32_t kind, const RectL& clientRect, WindowHandle window) override;
    RCPtr<IOSWindowClient> CreateRootWindow(const RCPtr<LRenderer>& renderer, IWindowOSServices& services) override;
    void AddRootWindow(IOSWindowClient* root) override;
    void RemoveRootWindow(IOSWindowClient* root) override;
    bool IsFirstRootWindow(const IOSWindowClient* root) override;
    void PostExitRequest() override;
    HRESULT OnCopyData(const WideString&) override { return 0; }
    Platform::Ui::LRESULT OnPowerBroadcast(Platform::Ui::WPARAM, Platform::Ui::LPARAM) override { return 1; }
    void ClearClipboardContents() override {}
    void WriteProfileBinary(const std::string&, const std::string&, const std::vector<uint8_t>&) override {}
    OSWindowList& GetWindows() override { return windows_; }

    // --- root windows, idle -------------------------------------------------------------------
    void AddRootWindow(const RCPtr<LRootWindow>& root);
    void RemoveRootWindow(const LRootWindow* root);
    const RCPtrArray<LRootWindow>& GetRootWindows() const { return rootWindows_; }
    RCPtr<LRootWindow> GetActiveRootWindow() const;
    // Whether an open application editor (not the main window's root control) lets the program
    // close: the last opened editor is asked to close and decides.
    bool CanCloseEditors();

    // --- status bar ---------------------------------------------------------------------------
    // The process-wide application status bar; empty until the application sets one.
    virtual RCPtr<LStatusBar> GetStatusBar();
    static void SetStatusBar(const RCPtr<LStatusBar>& statusBar);
    // E_FAIL without a root window or a status bar; otherwise the status bar's answer, at once
    // (immediate) or posted.
    HRESULT SetStatusText(const WideString& text, bool immediate);
    // Puts the status bar's own label text back.
    HRESULT RestoreStatusText(bool immediate);
    bool ProcessIdle(bool sendIdle) override;

    float GetUIScale() const { return uiScale_; }
    HRESULT SetUIScale(float scale)
    {
        uiScale_ = scale;
        return 0;
    }

    RCPtr<LStringTable> frameworkStrings;
    RCPtr<LStringTable> applicationStrings;
    RCPtr<LGlobalHotKeyManager> hotKeys;
    RCPtr<LClipboard> clipboard;

protected:
    Platform::Ui::WindowSystem& system_;

private:
    void* GetFirstRootWindowHandle() override;
    IEditTarget* GetActiveEditTarget() override { return nullptr; }
    NotificationDistributorRCPtr GetApplicationNotificationCenter() override;

    NarrowString commandLine_;
    RendererMaker rendererMaker_;
    std::string windowClassName_ = "ZIRurivarovWindow";
    RCPtrArray<LRootWindow> rootWindows_;
    bool exiting_ = false;
    float uiScale_ = 1.0f;
    uint32_t lastTick_ = 0;
    double elapsed_ = 0;
    bool elapsedStarted_ = false;
    // Last: its windows go first, while the root-window list they leave still exists.
    OSWindowList windows_;
};

} // namespace HY

// The framework's desktop layer of a program's application object, between LFrameworkApp and the
// program's own application: the main window of the identity class (style from the main control's
// size rules, titled with the company name, its saved placement restored and held on the screen),
// the windows of controls (modal or top-level), the exit request that ends the message loop
// (refused while an editor or the program says no), Alt+F4 bound to it, the program's cursors and
// icon from its resources, and the command line another start of the program hands over.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Application/OSWindow.h"

namespace HY {

// The style of the main window for the main control's layout: a fixed size gives a caption,
// the system menu and the minimize box; a resizable one also the sizing frame, and the maximize
// box when neither axis has a maximum.
uint32_t GetMainWindowStyle(const RCPtr<LLayoutDescriptor>& layout);

// Moves a window rectangle back inside the bound: a left edge left of the bound to the bound's
// left edge, a right edge beyond it so that it ends there; the same vertically. A rectangle
// wider (higher) than the bound keeps its size and starts at the bound's left (top) edge, so it
// lies on the bound's monitors whatever their coordinates.
RectL KeepInsideBound(const RectL& rect, const RectL& bound);

class LApplicationBase : public LFrameworkApp {
public:
    // frameworkStrings: the factory's built-in string table (the start-up messages); the
    // application's own table is taken from the factory's descriptor.
    LApplicationBase(Platform::Ui::WindowSystem& system, const RCPtr<LControlFactory>& factory,
                     const RCPtr<LStringTable>& frameworkStrings, const WideString& commandLine);
    ~LApplicationBase() override;

    // "NID_APP_EXIT_REQ": when the designer's editors and CanExit agree, the framework's exit
    // (root windows closed, last first), WM_CLOSE posted to the main window and the message loop
    // told to end; otherwise the request is dropped.
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    virtual bool CanExit() { return true; }

    // The framework's start-up, then the exit request registered with the application center
    // and Alt+F4 bound to it unless a saved hot key holds that key. E_FAIL when the framework's
    // part fails.
    HRESULT RunApplicationStartup() override;

    // The message loop as the desktop's applications run it: messages dispatched as they come;
    // when none waits, idle passes (OnIdle with a count from 0) until they report no more work,
    // then the loop blocks. A message other than a paint starts the idle passes again. Ends with
    // WM_QUIT.
    void RunMessageLoop() override;
    // One idle pass: the framework's drain (the first pass of a series also sends "NID_IDLE");
    // true while it reports more work, for at most three passes. False while exiting.
    virtual bool OnIdle(int32_t count);

    // The main window for the main control's descriptor: identity class, company name as title,
    // the descriptor's position and size, the program's icon, the saved placement restored (or
    // the work area as bound), a renderer of the kind with its root window. Raises the runtime
    // error "Null Pointer : Invalid Control Name" without the descriptor; E_FAIL when the window
    // cannot be made (nothing is left behind). The root control is the caller's to create.
    virtual HRESULT CreateMainWindow(int32_t rendererType);
    using LFrameworkApp::CreateMainWindow;
    // The main window while it exists.
    OSWindow* GetMainWindow() const;
    // Places the main window: the saved "WP" placement applied, the window held to the bound
    // (the virtual screen, or the work area when nothing was saved) and to the root window's
    // size rules.
    void RestoreMainWindowPlacement();

    // The window of a control, owned by the active (else the main) root window and sharing its
    // renderer: modal (the result it ends with, or E_FAIL when there is no owner or window), or
    // top-level (the new root window's index, or E_FAIL).
    int32_t RunModalRootWindow(const RCPtr<LControl>& control, bool systemMenu);
    int32_t CreateTopLevelRootWindow(const RCPtr<LControl>& control, bool systemMenu, bool minimize, bool maximize);

    // The program's cursor resource of that number, made once; null when it has none or it is
    // not a cursor file.
    CursorHandle GetResourceCursor(int32_t id);

    // Another start of the program handed over its command line: it is logged and read as a
    // command line of this run.
    HRESULT OnCopyData(const WideString& text) override;
    // Every command line another start handed over, oldest first.
    const std::vector<WideString>& GetReceivedCommandLines() const { return received_; }

protected:
    // The window of a control (see RunModalRootWindow); its index, or E_FAIL.
    int32_t CreateControlWindow(const RCPtr<LControl>& control, bool topLevel, bool systemMenu, bool minimize,
                                bool maximize, OSWindow** made);
    // Applies the program's icon (resource ICON 128) to a window; nothing when it has none.
    void SetProgramIcon(OSWindow& window);

private:
    OSWindow* mainWindow_ = nullptr;
    std::map<int32_t, CursorHandle> resourceCursors_;
    std::vector<WideString> received_;
};

} // namespace HY

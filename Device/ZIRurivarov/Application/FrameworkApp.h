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
#include <vector>

#include "Device/ZIRurivarov/Application/OSWindowList.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Clipboard/Clipboard.h"
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/Controls/StatusBar.h"
#include "Device/ZIRurivarov/Notification/NotificationCenter.h"
#include "Device/ZIRurivarov/Notification/NotificationClient.h"
#include "Device/ZIRurivarov/Settings/IniFileManager.h"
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
// The same at the given scale factor.
HRESULT ComputeMainWindowRect(const RCPtr<LLayoutDescriptor>& layout, RectL& out, double scale);

class LFrameworkApp : public LNotificationClient, public IOSWindowApplication, private IClipboardApplication {
public:
    LFrameworkApp(Platform::Ui::WindowSystem& system, const RCPtr<LStringTable>& frameworkStrings,
                  const RCPtr<LStringTable>& applicationStrings, const WideString& commandLine);
    ~LFrameworkApp() override;

    static LFrameworkApp* GetApplication();
    static RCPtr<LNotificationCenter> GetApplicationCenter();

    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    // Called before start-up and after a successful one with GetCommandLine; 0 in the framework.
    virtual HRESULT ParseCommandLine(const WideString&) { return 0; }
    virtual HRESULT ProcessCommandLine(const WideString&) { return 0; }
    // The command line the application was made with.
    WideString GetCommandLine() const { return WideString(commandLine_.GetBuffer()); }
    // The message loop; once it ended, the settings are saved (SaveSettingsAtExit).
    virtual int32_t Run();
    // Saves every changed settings file and the registry. What cannot be written is said in a
    // box that names each file and why, with Retry (once there is room, say) and Cancel (the
    // program ends without them); a session that ends the program leaves it to stderr.
    void SaveSettingsAtExit();
    virtual bool IsExiting() const { return exiting_; }
    // The session is ending the program (a termination signal): the designer's editors close
    // without asking or writing, and name what was not saved on stderr.
    bool IsEnding() const { return system_.IsEnding(); }
    // A program showing a dialog for this one while the UI thread waits (0 once it ended).
    void NoteDialogProcess(pid_t process) { system_.NoteDialogProcess(process); }
    // What the program would lose if the session ended it while it is busy (lines for stderr).
    void NoteUnsavedWork(const std::string& lines) { system_.NoteUnsavedWork(lines); }
    // Whether the window closes is being decided (its questions are about closing), until false.
    void NoteClosing(WindowHandle window, bool deciding) { system_.NoteClosing(window, deciding); }

    // --- product and settings -----------------------------------------------------------------
    // What the program's version information says, and the folder name of its settings below
    // the company's; the program sets them at start-up.
    struct ProductInfo {
        WideString company;
        WideString product;
        WideString productVersion;
        // The format version of the settings files, their section text.
        WideString settingsVersion = u"1_0_0";
        // Empty: the product name.
        WideString settingsFolderName;
        // The control descriptor of the main window.
        WideString mainControlName = u"mainControl";
    };
    void SetProductInfo(const ProductInfo& info) { product_ = info; }
    virtual void GetCompanyName(WideString& name) { name = product_.company; }
    virtual void GetProductName(WideString& name) { name = product_.product; }
    virtual void GetProductVersion(WideString& version) { version = product_.productVersion; }
    virtual void GetVersionString(WideString& version) { version = product_.settingsVersion; }
    virtual void GetApplicationName(WideString& name) { GetProductName(name); }
    virtual void GetMainControlName(WideString& name) { name = product_.mainControlName; }
    // The user's language (a Windows locale identifier), captured when the application was made.
    virtual uint32_t GetUserLanguage() const { return userLanguage_; }
    // Settings folder kinds: the settings shared by all users, and the user's own.
    static constexpr int32_t kCommonSettingsFolder = 2;
    static constexpr int32_t kUserSettingsFolder = 3;
    // The folder of a kind (company, then the settings folder name, each made a valid file
    // name); the user's is created with its missing parents, the machine-wide one never in
    // passing. E_INVALIDARG for another kind, path empty; E_FAIL when the user's folder cannot
    // be created (the path is still given: saving will report it).
    virtual HRESULT GetSettingsFolder(WideString& path, int32_t kind);
    IIniFileManager& GetSettingsManager() { return GetIniFileManager(); }
    virtual IIniFileManager& GetIniFileManager() { return *settings_; }
    // Settings file kinds: "AppSettings.ini" in the common folder, "UserSettings.ini" in the
    // user's. Opened on first use (a missing file starts empty) and kept open; 0 for another kind
    // or when the file cannot be opened. A user who may not write the machine-wide file (an
    // ordinary user, as a rule) reads it, and what the program changes in it stays in memory.
    static constexpr int32_t kAppSettingsFile = 0;
    static constexpr int32_t kUserSettingsFile = 1;
    virtual IniFileHandle GetSettingsFile(int32_t kind);

    // --- platform operations ------------------------------------------------------------------
    // The desktop's interface font: family, size in points, style bits (1 bold, 2 italic,
    // 4 underline, 8 strike-out); E_FAIL when the system cannot tell.
    virtual HRESULT GetDefaultFont(WideString& family, float& size, int32_t& style);
    // Year, month, day of week (0 Sunday), day, hour, minute, second, millisecond of local time.
    virtual HRESULT GetLocalTime(int32_t (&fields)[8]);
    virtual CursorHandle GetCursor(const char16_t* name);
    virtual uint32_t GetTickCount();
    virtual double GetElapsedSeconds();
    virtual HRESULT GetKeyState(uint32_t virtualKey, bool& pressed, bool& toggled);
    // The box is transient for, centred on and kept above the window it is about: the window
    // of `about` where the caller names a control, else the active window, else the main one.
    virtual int32_t ShowMessageBox(const WideString& text, const WideString& caption, uint32_t flags,
                                   const LControl* about = nullptr);
    // The designer's name for it: its dialogs and pages ask the user through the application.
    int32_t MessageBox(const WideString& text, const WideString& caption, uint32_t flags,
                       const LControl* about = nullptr)
    {
        return ShowMessageBox(text, caption, flags, about);
    }
    RectL GetVirtualScreenRect() override;
    // The work area (the screen less task bars and docks) of the monitor that holds most of the
    // rectangle, in screen coordinates; empty when the system knows no monitor.
    virtual RectL GetWorkArea(const RectL& rect);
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

    // Drops the hot keys and the clipboard service before the application itself goes.
    virtual HRESULT ReleaseFrameworkObjects()
    {
        hotKeys = nullptr;
        clipboard = nullptr;
        return 0;
    }

    // --- OS windows ---------------------------------------------------------------------------
    // Makes the renderer of each OS window (LRenderer::Create in the program).
    using RendererMaker = std::function<RCPtr<LRenderer>(int32_t kind, const RectL& clientRect, WindowHandle window)>;
    void SetRendererMaker(RendererMaker maker) { rendererMaker_ = std::move(maker); }
    // The main window: an OS window of the identity class with a renderer of the kind and its
    // root window as element 0 of the list, whose root control is the control named by
    // GetMainControlName in the current skin (none when the factory has no such descriptor);
    // E_FAIL when the window or its renderer fails.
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
    // The program's profile in the registry: HKEY_CURRENT_USER\Software\<company>\<application
    // name>\<section>, entry as a binary value (the main window's placement is one).
    void WriteProfileBinary(const std::string& section, const std::string& entry,
                            const std::vector<uint8_t>& bytes) override;
    // Empty when the entry is missing or not binary.
    std::vector<uint8_t> GetProfileBinary(const std::string& section, const std::string& entry);
    OSWindowList& GetWindows() override { return windows_; }

    // --- root windows, idle -------------------------------------------------------------------
    void AddRootWindow(const RCPtr<LRootWindow>& root);
    void RemoveRootWindow(const LRootWindow* root);
    const RCPtrArray<LRootWindow>& GetRootWindows() const { return rootWindows_; }
    RCPtr<LRootWindow> GetActiveRootWindow() const;
    // Whether the designer's open editors let the program close: the last opened application
    // editor (not the main window's root control) is asked to close, and closes the control
    // editors first; without one, the control editors are asked. A refusal keeps the program.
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
    // Before the UI thread blocks: each window's frame ticks run at the period its root window
    // needs (every frame while something animates) and stop otherwise, so an idle panel sleeps.
    void UpdateFrameTicks() override;

    float GetUIScale() const { return uiScale_; }
    HRESULT SetUIScale(float scale)
    {
        uiScale_ = scale;
        return 0;
    }

    // --- control factory ----------------------------------------------------------------------
    // The application owns the program's factory; it also answers the skin pools' questions
    // about stored descriptions while the application holds it.
    const RCPtr<LControlFactory>& GetControlFactory() const { return factory_; }
    void SetControlFactory(const RCPtr<LControlFactory>& factory);

    // --- start-up and skins -------------------------------------------------------------------
    // The framework's part of start-up, once, before the main window exists: notification
    // pooling on; every framework control class registered with the factory (the source names
    // of the ordinary ones listed in frameworkClassNames); the application's "GHK" hot keys; the
    // clipboard service; the application editor's window; the saved skin made current, held to
    // the skins that exist. S_OK, or E_FAIL when anything in it throws (what was done stays).
    virtual HRESULT RunApplicationStartup();
    // The saved "CurrentSkinIndex" of the user settings as stored (it is a user-editable file:
    // not checked here), else max(0, the factory's index); the factory's index when there is no
    // user settings file.
    virtual int32_t GetCurrentSkinIndex();
    // Makes the skin current: the application font becomes the system font with the skin's font
    // over it, the skin's descriptors are applied to the root control of every root window but
    // the designer's editors, and the index is saved. An index without a skin is stored as it is
    // and changes no control. Throws a failed result when the system cannot tell its font.
    virtual HRESULT SetSkin(int32_t index);
    // Whether the index names a skin the program can run: one of the factory's skins, and not
    // the designer's own ("Framework.Skinning"), which holds only the designer's windows.
    bool IsRunnableSkin(int32_t index) const;
    static constexpr const char16_t* kDesignerSkinName = u"Framework.Skinning";
    // The application font: the base that top-level controls derive their fonts from. Empty
    // before the first skin selection.
    const RCPtr<LFont>& GetFont() const { return font_; }
    // The application skin whose display text is the name; empty when none.
    RCPtr<LAppSkin> FindSkin(const WideString& name) const;

    // The style of a root window made for a descriptor: a top-level window has no owner window
    // (it still shares the renderer of the active or main window); a system menu, minimize and
    // maximize boxes.
    struct RootWindowFlags {
        bool topLevel = false;
        bool systemMenu = true;
        bool minimize = false;
        bool maximize = false;
    };
    // A new OS window whose root window's root control is created from the descriptor, placed by
    // ComputeMainWindowRect at the scale of the owner's monitor and wholly on the work area with
    // a frame as large as the owner's (title bar first); one that the work area cannot hold at
    // that scale is drawn at the largest scale it holds (LRootWindow::SetScaleLimit). Resizable
    // only when top-level and IsMainWindowResizable allows,
    // titled with the descriptor's "LABEL" text, not shown yet. E_INVALIDARG without a
    // descriptor; E_FAIL without a root window to take the renderer from, when the window cannot
    // be made, or when the descriptor makes no control (the new window then ends). out is empty
    // on failure. An unregistered class raises the factory's runtime error.
    virtual HRESULT CreateRootWindow(RCPtr<LRootWindow>& out, const RCPtr<LControlDescriptor>& descriptor,
                                     const RootWindowFlags& flags);
    // The same for the top-level descriptor of that name in the skin (empty: the current skin);
    // E_FAIL when the skin has no such descriptor.
    HRESULT CreateRootWindowForSkin(RCPtr<LRootWindow>& out, const WideString& controlName,
                                    const RCPtr<LAppSkin>& skin, const RootWindowFlags& flags);
    HRESULT CreateNamedRootWindow(RCPtr<LRootWindow>& out, const WideString& controlName,
                                  const RootWindowFlags& flags)
    {
        return CreateRootWindowForSkin(out, controlName, nullptr, flags);
    }

    // The source-code names of the framework's ordinary control classes ("LButton"), appended
    // by start-up as it registers them; the code generator tells framework classes by them.
    std::vector<WideString> frameworkClassNames;

    RCPtr<LStringTable> frameworkStrings;
    RCPtr<LStringTable> applicationStrings;
    RCPtr<LGlobalHotKeyManager> hotKeys;
    RCPtr<LClipboard> clipboard;

protected:
    Platform::Ui::WindowSystem& system_;

private:
    void* GetFirstRootWindowHandle() override;
    std::shared_ptr<IEditTarget> GetActiveEditTarget() override;
    NotificationDistributorRCPtr GetApplicationNotificationCenter() override;

    // The rectangle (x, y, width, height) of a new window for the layout, owned by or beside
    // `owner`, at `scale` or, where the work area cannot hold it with a frame like the owner's,
    // at the largest scale it can; that scale. Placed wholly on the work area, title bar first;
    // besideOwner: where it would cover the owner and the work area has room beside the owner,
    // there instead.
    float FitOnWorkArea(const RCPtr<LRootWindow>& owner, const RCPtr<LLayoutDescriptor>& layout, float scale,
                        RectL& rect, bool besideOwner);
    // SetSkin's work; the index is saved only when save is true. A system font that cannot be
    // told is raised at where.
    HRESULT SelectSkin(int32_t index, bool save, const SourceLocation& where);
    // GetDefaultFont; a failure is raised as a failed result at the caller's place.
    void GetSystemFont(WideString& family, float& size, int32_t& style,
                       const SourceLocation& where = SourceLocation::current());

    RCPtr<LControlFactory> factory_;
    RCPtr<LFont> font_;
    std::string ProfileKey(const std::string& section);

    NarrowString commandLine_;
    ProductInfo product_;
    uint32_t userLanguage_;
    RCPtr<LIniFileManager> settings_;
    IniFileHandle settingsFiles_[2] = {0, 0};
    bool noUserSettingsFolderSaid_ = false; // the user has no home: said once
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

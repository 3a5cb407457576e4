// The control panel's process from its entry to its exit code, which is always 0: the start-up
// before any framework object (the version information, the control factory with the skins and
// string tables of the program's resources, the splash when the resources give one), the
// single-instance guard (one panel per user and display: a second start on the display hands its
// command line to the running panel, brings it to the front and ends without a window, saying on
// which display; a start whose skin folder another panel of the user holds ends after a box
// naming the folder and the display that panel runs on), the debug output options, the run of
// the application object with its main window and message loop, the tear-down, and the start-up
// error box.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Device/Panel/Panel/UI/PanelApplication.h"
#include "Device/ZIRurivarov/Application/SplashController.h"

namespace Platform {
class FolderMark;
}
namespace Platform::Win32 {
class TopLevelWindowAnnouncement;
}

namespace HY {

// The copy-data kind of a command line handed from a second start to the first.
inline constexpr uint32_t kCommandLineCopyDataKind = 1125;

class PanelProgram {
public:
    // identity: the panel's identity text (tests give one of their own, so that programs
    // running beside them do not answer).
    explicit PanelProgram(Platform::Ui::WindowSystem& system, std::string identity = kPanelIdentityText);
    virtual ~PanelProgram();
    PanelProgram(const PanelProgram&) = delete;
    PanelProgram& operator=(const PanelProgram&) = delete;

    // The whole run on the recorded command line (GetCommandLineW): start-up, instance, run,
    // tear-down. Always 0.
    int Main();

    // The steps, in the order Main takes them. InitApplication is false after a start-up error
    // (the box has been shown) and in a second start; Run's failures leave it as exceptions.
    bool InitApplication();
    bool InitInstance();
    void Run();
    void TearDown();
    // Once the main window shows (unless the run ends at once), says in a message box why
    // the panel cannot reach the device when it never can: the device-control library did not
    // load (the loader's words), or the driver files go to a driver in this process, where no
    // unit is (the panel needs the driver service). The controls that write to the device stay
    // disabled either way.
    void ReportUnreachableDevice(LApplication& app);
    // Once the main window shows, says in a message box which files of the skin folder could
    // not be read, why, and what became of them (the program's own skin or the designer's stood
    // in, or a skin was left out and exports keep its document).
    void ReportSkinFolderProblems(LApplication& app);
    // What the start-up found wrong in the skin folder ("file: reason" each; also on stderr).
    const std::vector<std::string>& GetSkinFolderProblems() const { return skinFolderProblems_; }

    // Folders: 0 the program's, 1 "::" (the program's resources), 2 and 3 the shared and the
    // user's settings folder of the company and product (created), 4 the user's documents.
    // Raises "Out of Range" ("Unknown Path ID.") for another id.
    WideString GetFolder(int32_t id);
    // "::" and the splash file name when the resources hold its image ("SPLASH_PNG" of type
    // "GDIPLUS"); empty otherwise.
    WideString GetSplashImagePath();
    void ShowSplash();
    void CloseSplash();

    bool IsFirstInstance() const { return firstInstance_; }
    uint32_t GetLanguage() const { return language_; }
    const RCPtr<LControlFactory>& GetControlFactory() const { return factory_; }
    const RCPtr<LStringTable>& GetStartupStrings() const { return startupStrings_; }

    // Called once the main window shows, before the message loop (tests and measurements).
    std::function<void(LApplication&)> onMainWindowShown;
    // Called as each step of the start-up ends ("skins", "application", "window", "frame"), for
    // start-up measurements.
    std::function<void(const char* step)> onStartupStep;

    // The main window's renderer of the kind asked for; one that cannot start here (Direct3D 9
    // does not exist on this system, OpenGL may fail to start) is replaced by the GDI+ renderer
    // after one message, so the panel always runs. With `application`, the message that
    // Direct3D 9 is not available comes once, not at every start (its settings remember it).
    static RCPtr<LRenderer> CreateRenderer(Platform::Ui::WindowSystem& system, int32_t kind, const RectL& clientRect,
                                           WindowHandle window, LApplication* application = nullptr);
    // Whether the run tells, after onMainWindowShown, why the device can never be reached (off
    // for runs that end at once).
    bool reportUnreachableDevice = true;

protected:
    // The application object of the run.
    virtual RCPtr<LApplication> CreateApplication(const WideString& commandLine);

private:
    void Step(const char* name);
    // false when another start of the panel runs on this display (it got this start's command
    // line), or ClaimSkinFolder refused.
    bool GuardSingleInstance();
    // false, after a box naming it and where that panel runs (the display it said with its claim
    // or its mark), when the skin folder of this start is open in another panel of this user,
    // through whatever view of the folder; else the folder is held for the run.
    bool ClaimSkinFolder();

    Platform::Ui::WindowSystem& system_;
    std::string identity_;
    RCPtr<LControlFactory> factory_;
    RCPtr<LStringTable> startupStrings_;
    std::unique_ptr<SplashController> splash_;
    bool firstInstance_ = true;
    uint32_t language_ = 0x0409;
    WideString splashFileName_ = u"Splash.png";
    std::vector<std::string> skinFolderProblems_;
    std::unique_ptr<Platform::Win32::TopLevelWindowAnnouncement> skinFolderClaim_;
    std::unique_ptr<Platform::FolderMark> skinFolderMark_; // the claim seen through every view
};

} // namespace HY

#include "Device/Panel/Panel/UI/PanelProgram.h"

#include <climits>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>
#include <system_error>

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleEngine.h"
#include "Device/ZIRurivarov/Application/StartupError.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerCommandLine.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Application/Version.h"
#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/Settings/SettingsFolders.h"
#include "Device/ZIRurivarov/SkinStorage/JsonSkinStorageBackend.h"
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Device/ZIRurivarov/SkinStorage/XmlSkinStorageBackend.h"
#include "Device/ZIRurivarov/System/DebugOutput.h"
#include "Device/ZIRurivarov/Utilities/Graphics/Bitmap.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"
#include "Platform/Base/TextWrap.h"
#include "Platform/Base/Utf.h"
#include "Platform/DriverService/Client/ServiceClient.h"
#include "Platform/Files/FileSetReplacement.h"
#include "Platform/Files/FolderMark.h"
#include "Platform/Files/OwnedPaths.h"
#include "Platform/Files/UserFolders.h"
#include "Platform/Loader/Loader.h"
#include "Platform/Resources/Resources.h"
#include "Platform/Win32/Files/PathMapping.h"
#include "Platform/Win32/Locale/Locale.h"
#include "Platform/Win32/Process/CommandLine.h"
#include "Platform/Win32/Transport/DriverTransport.h"
#include "Platform/Win32/Windows/WindowLookup.h"

namespace HY {

namespace {

using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;

// How long the panel, once it is ending, still waits for a driver service
// that does not answer.
constexpr int kEndingServiceWaitMs = 1000;

constexpr int32_t kProgramFolder = 0;
constexpr int32_t kResourceFolder = 1;
constexpr int32_t kCommonDataFolder = 2;
constexpr int32_t kLocalDataFolder = 3;
constexpr int32_t kDocumentsFolder = 4;

// A path as the file system names it, for a message.
std::string NameBytes(const WideString& text)
{
    const std::u16string_view wide(text.GetBuffer(), static_cast<size_t>(text.GetLength()));
    return Platform::NameToBytes(wide).value_or(Utf16ToUtf8(wide));
}

WideString Wide(const std::string& text)
{
    const std::u16string wide = Utf8ToUtf16(text);
    return WideString(wide.c_str(), static_cast<int32_t>(wide.size()));
}

// A name as one component of a path: the characters that would split it or that shells and
// other systems treat specially become "_".
WideString ValidFileName(const WideString& name)
{
    std::u16string text(name.GetBuffer(), name.GetLength());
    for (char16_t& c : text)
        if (std::u16string_view(u"\\/:*?\"<>|&;,^()").find(c) != std::u16string_view::npos)
            c = u'_';
    return WideString(text.c_str(), static_cast<int32_t>(text.size()));
}

bool CreateFolder(const WideString& path)
{
    const std::optional<std::string> bytes =
        Platform::NameToBytes(std::u16string_view(path.GetBuffer(), static_cast<size_t>(path.GetLength())));
    std::error_code error;
    if (!bytes || bytes->empty())
        return false;
    std::filesystem::create_directories(*bytes, error);
    return !error;
}

} // namespace

PanelProgram::PanelProgram(Platform::Ui::WindowSystem& system, std::string identity)
    : system_(system), identity_(std::move(identity))
{
}

PanelProgram::~PanelProgram()
{
    TearDown();
}

int PanelProgram::Main()
{
    language_ = GetUserDefaultLCID() & 0xFFFF;
    splashFileName_ = u"Splash.png";
    try {
        if (InitApplication() && InitInstance())
            Run();
    } catch (const std::exception& error) {
        // Nothing of the panel's own catches what leaves the run: it ends in order, and says why.
        const std::string reason = StartupFailureReason(error);
        std::cerr << "zq5100-panel: " << reason << "\n";
        CloseSplash();
        ShowStartupErrorMessage(system_, startupStrings_.Get(), reason);
    }
    TearDown();
    return 0;
}

bool PanelProgram::InitApplication()
{
    try {
        ShowSplash();
        const Version version;
        const WideString product = version.QueryString(u"ProductName");
        factory_ = LControlFactory::Create(GetFolder(kResourceFolder), std::make_unique<XmlSkinStorageBackend>(product),
                                           std::make_unique<JsonSkinStorageBackend>());
        // The designer's skin folder: the designer exports into it (a new folder is made), and
        // once it holds an application descriptor the program is built from that descriptor.
        const WideString skinFolder = DesignerCommandLine::GetConfiguredSkinFolder(WideString(GetCommandLineW()));
        SkinUtils::SetConfiguredPath(skinFolder);
        factory_->SetConfiguredPath(skinFolder);
        // What an export killed while it put its files in place left is finished before the
        // folder is read, so that the program is built from whole files of one export.
        if (const std::optional<std::string> folder = Platform::Win32::ToLinuxPath(
                std::u16string_view(skinFolder.GetBuffer(), skinFolder.GetLength()));
            folder && !skinFolder.IsEmpty())
            for (const std::string& note : Platform::FileSetReplacement::FinishInterrupted(*folder))
                std::cerr << "zq5100-panel: the skin folder: " << note << "\n";
        ThrowIfFailed(factory_->LoadSkinsAndStringTables(GetFolder(kResourceFolder), static_cast<int32_t>(language_)));
        skinFolderProblems_ = factory_->GetLoadProblems();
        for (const std::string& problem : skinFolderProblems_)
            std::cerr << "zq5100-panel: the skin folder: " << problem << "\n";
        Step("skins");
        LControlFactory::GetFrameworkStringTable(startupStrings_);
        return GuardSingleInstance();
    } catch (const std::exception& error) {
        const std::string reason = StartupFailureReason(error);
        std::cerr << "zq5100-panel: " << reason << "\n";
        CloseSplash();
        ShowStartupErrorMessage(system_, startupStrings_.Get(), reason);
        return false;
    }
}

bool PanelProgram::GuardSingleInstance()
{
    // The running panel is the one whose main window is announced under the identity on this
    // display (a start on another display gets a panel of its own); a panel still starting has
    // none yet, and then both run, each as the first.
    const std::string display = Platform::Win32::WindowDisplay();
    HWND running = FindWindowA(identity_.c_str(), nullptr);
    if (running == nullptr)
        return ClaimSkinFolder();
    firstInstance_ = false;
    ShowWindow(running, SW_RESTORE);
    SetForegroundWindow(running);
    const char16_t* line = GetCommandLineW();
    if (line != nullptr && *line != 0) {
        // UTF-8 with its terminating zero, as the running panel reads it; a skin folder this start
        // was given goes with it, so that the running panel can tell whether it is its own.
        const WideString handed = DesignerCommandLine::WithAbsoluteSkinFolder(WideString(line));
        const std::u16string_view wide(handed.GetBuffer(), handed.GetLength());
        // Whole: a name in it arrives as this start holds it (its bytes that were not UTF-8, its "\",
        // and apart from its twins), as OSWindow reads it.
        const std::string text = Platform::Utf16ToWtf8(wide);
        SendCopyData(running, kCommandLineCopyDataKind, text.c_str(), static_cast<uint32_t>(text.size() + 1));
    }
    std::cerr << "zq5100-panel: the panel already runs on the display " << (display.empty() ? "(none)" : display)
              << ": this start handed its command line to it and ends";
    if (const WideString folder = DesignerCommandLine::GetConfiguredSkinFolder(WideString(line != nullptr ? line : u""));
        !folder.IsEmpty())
        std::cerr << "; the running panel keeps the skin folder it started with, and says so in a box when that is not \""
                  << NameBytes(folder) << "\"";
    std::cerr << ".\n";
    return false;
}

bool PanelProgram::ClaimSkinFolder()
{
    // One panel per user and display, but one skin folder has one designer: a panel of this user
    // that holds the folder keeps it, and this start ends, saying where that panel runs. The claim
    // is the user's whatever the display, and it is made before the main window: the holder may
    // be on another display, or on this one still starting (its window not announced yet, so
    // GuardSingleInstance did not find it). It says its display with the claim.
    const WideString folder = SkinUtils::GetConfiguredPath();
    const std::string resolved = DesignerCommandLine::ResolvedSkinFolder(folder);
    if (resolved.empty())
        return true;
    // The folder's identity, not its path's spelling: through a bind mount or a link it is the
    // same folder. (Another view of it, and another machine sharing the home, meet the mark below.)
    const std::string identity = DesignerCommandLine::SkinFolderIdentity(folder);
    uint64_t hash = 0xCBF29CE484222325ull; // FNV-1a of the identity's bytes
    for (const char c : identity)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    char hex[17] = {};
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    const std::string display = Platform::Win32::WindowDisplay();
    skinFolderClaim_ = std::make_unique<Platform::Win32::TopLevelWindowAnnouncement>(
        identity_ + "_SkinFolder_" + hex, [](Platform::Win32::WindowRequest, int) {}, nullptr,
        Platform::Win32::WindowReach::User, display);
    std::string holder, host;
    if (skinFolderClaim_->IsHeldByAnotherProgram()) {
        holder = skinFolderClaim_->HolderNote();
    } else {
        // A FUSE view of the folder (bindfs) shows it under a device and inode of its own, so that
        // the claim above does not meet a panel that holds the folder through another view. A mark
        // in the folder, kept while this panel runs, is seen through every view (FolderMark.h). A
        // folder not made yet, or one where no mark can be made, has the claim above alone.
        std::string why;
        const Platform::OwnedFolder owned = Platform::OpenOwnedFolder(resolved, false, why);
        auto mark = std::make_unique<Platform::FolderMark>();
        Platform::FolderMarkHolder marked;
        if (!owned || mark->Place(owned.Fd(), owned.Path(), ".designer-holder", display, marked, why) !=
                          Platform::FolderMark::Placed::Held) {
            skinFolderMark_ = std::move(mark);
            return true;
        }
        holder = marked.note;
        host = marked.here ? std::string() : marked.host;
    }
    skinFolderClaim_.reset();
    firstInstance_ = false;
    // Where the holder runs, as it said: this display, another one, another machine, or (a holder
    // that said nothing) not known.
    std::string where = "another panel of this user";
    if (!host.empty())
        where += " on " + host + (holder.empty() ? std::string() : " (display " + holder + ")");
    else if (holder == display && !holder.empty())
        where += " on this display (" + holder + "), which is still starting or does not answer";
    else if (!holder.empty())
        where += " on the display " + holder;
    std::cerr << "zq5100-panel: the skin folder \"" << resolved << "\" is open in " << where
              << ": not opened here; this start ends.\n";
    CloseSplash();
    system_.MessageBox(nullptr,
                       u"The skin folder \"" + std::u16string(folder.GetBuffer(), size_t(folder.GetLength())) +
                           u"\" is open in " + Utf8ToUtf16(where) +
                           u", where it may be edited.\n\nIt was not opened here: end that panel first, or start this "
                           u"one with another skin folder.",
                       u"Skin Folder Not Opened", Platform::Ui::MB_ICONWARNING);
    return false;
}

bool PanelProgram::InitInstance()
{
    // Options are found whatever their case.
    std::string line = Utf16ToUtf8(GetCommandLineW());
    for (char& c : line)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (line.find("-DEBUG_CONSOLE") != std::string::npos)
        DebugOutput::Global().ApplyCommandLine(line);
    return true;
}

RCPtr<LApplication> PanelProgram::CreateApplication(const WideString& commandLine)
{
    RCPtr<LApplication> app(new LApplication(system_, factory_, startupStrings_, commandLine));
    app->SetWindowClassName(identity_);
    // The application owns the maker: it outlives none of its calls.
    app->SetRendererMaker([this, application = app.Get()](int32_t kind, const RectL& clientRect, WindowHandle window) {
        return CreateRenderer(system_, kind, clientRect, window, application);
    });
    return app;
}

RCPtr<LRenderer> PanelProgram::CreateRenderer(Platform::Ui::WindowSystem& system, int32_t kind, const RectL& clientRect,
                                              WindowHandle window, LApplication* application)
{
    RCPtr<LRenderer> renderer;
    kind = RendererTypeFromSetting(kind);
    if (kind == kRendererDirect3D9) {
        if (application == nullptr || application->TellRendererUnavailable(kind))
            system.MessageBox(nullptr,
                              u"Direct3D 9 is not available on this system: the panel draws with GDI+ (this is "
                              u"not said again at later starts).",
                              u"Renderer", Platform::Ui::MB_ICONWARNING);
        kind = kRendererGdiplus;
    }
    try {
        LRenderer::Create(renderer, kind, clientRect, window, &system);
    } catch (const std::exception& error) {
        // The renderer has told the user why it could not start.
        std::cerr << "zq5100-panel: " << error.what() << "; drawing with GDI+\n";
        renderer = nullptr;
        LRenderer::Create(renderer, kRendererGdiplus, clientRect, window, &system);
    }
    return renderer;
}

void PanelProgram::Run()
{
    RCPtr<LApplication> app = CreateApplication(WideString(GetCommandLineW()));
    LApplication::SetCurrent(app);
    // Text measures before the first window exists, through a renderer of its own.
    RCPtr<LRenderer> measuring;
    LRenderer::Create(measuring, kRendererGdiplus, RectL{}, nullptr);
    LFrameworkApp::SetMeasurementRenderer(RCPtr<LMeasurementRenderer>(measuring.Get()));
    LFont::SetMeasuringRendererSource([] {
        LFrameworkApp* current = LFrameworkApp::GetApplication();
        return current != nullptr ? current->GetMeasurementRenderer().Get() : nullptr;
    });
    struct Ending {
        RCPtr<LApplication>& app;
        ~Ending()
        {
            // The engine's thread may be waiting for a service that stopped
            // answering: the end waits for it no longer than this.
            Platform::DriverService::CutServiceWaits(kEndingServiceWaitMs);
            LFont::SetMeasuringRendererSource(nullptr);
            LFrameworkApp::SetMeasurementRenderer(nullptr);
            if (app)
                app->ReleaseFrameworkObjects();
            LApplication::SetCurrent(nullptr);
            app = nullptr;
        }
    } ending{app};

    DesignerPages::InstallDesignerClasses();
    app->ParseCommandLine(app->GetCommandLine());
    ThrowIfFailed(app->RunApplicationStartup());
    Step("application");
    ThrowIfFailed(app->CreateMainWindow(app->GetRendererType()));
    Step("window");
    OSWindow* main = app->GetMainWindow();
    main->Show(Platform::Ui::SW_SHOW_COMMAND);
    main->UpdateNow();
    Step("frame");
    CloseSplash();
    if (onMainWindowShown)
        onMainWindowShown(*app);
    if (!skinFolderProblems_.empty() && !app->IsExiting())
        ReportSkinFolderProblems(*app);
    // A run that ends at once (a start-up measurement) is not held up by a box. The panel goes on
    // beneath a box (its engine's news, timers and paints), so the unit shows there once the
    // service answers, the box still open.
    if (reportUnreachableDevice && !app->IsExiting())
        ReportUnreachableDevice(*app);
    app->Run();
}

void PanelProgram::Step(const char* name)
{
    if (onStartupStep)
        onStartupStep(name);
}

void PanelProgram::ReportUnreachableDevice(LApplication& app)
{
    const RCPtr<LRootModuleEngine>& engine = app.GetEngine();
    const RCPtr<LDeviceCommunication> communication = engine ? engine->GetDeviceCommunication() : nullptr;
    const std::string problem = communication ? communication->GetLibraryProblem() : std::string("no engine");
    auto text = [&](const char16_t* id) {
        WideString found;
        if (app.applicationStrings)
            app.applicationStrings->GetString(id, found);
        return found;
    };
    if (!problem.empty()) {
        app.ShowMessageBox(text(u"DEVICE_LIBRARY_MISSING_MESSAGE") + WideString(u"\n\n") + Wide(problem),
                           text(u"DEVICE_ACCESS_TITLE"), Platform::Ui::MB_ICONERROR);
        return;
    }
    // In this process no driver runs: each program that chooses the in-process driver starts its
    // own on a simulated unit of its own, which a panel could never share with the programs it
    // serves.
    if (!Platform::Win32::DriverServiceSelected()) {
        app.ShowMessageBox(text(u"DRIVER_SERVICE_NEEDED_MESSAGE"), text(u"DEVICE_ACCESS_TITLE"),
                           Platform::Ui::MB_ICONWARNING);
        return;
    }
    // No unit was found because the service could not be reached (it does not answer, none runs,
    // it turned the panel away): said with its reason, as the engine keeps looking and shows the
    // unit once the service answers. The panel's start already asked; it is not asked again.
    VariantBase selected;
    if (engine)
        engine->GetSelectedDevice(selected);
    const NTSTATUS status = Platform::DriverService::LastConnectionStatus();
    if (!selected.IsEmpty() || status == STATUS_SUCCESS)
        return;
    // Where no service runs at all (none was started), standard error says so and the window
    // shows the unit once one starts: a box there would stand before every start of the panel
    // and its designer on a machine that runs no service. A service that runs but does not
    // answer, or turns the panel away, is said in a box.
    if (status == STATUS_DEVICE_NOT_CONNECTED) {
        std::cerr << "zq5100-panel: " << Platform::DriverService::DescribeServiceFailure(status)
                  << "; the panel shows the unit as soon as a service answers\n";
        return;
    }
    app.ShowMessageBox(text(u"DRIVER_SERVICE_UNREACHABLE_MESSAGE") + WideString(u"\n\n") +
                               Wide(Platform::WrapText(Platform::DriverService::DescribeServiceFailure(status), 72)),
                           text(u"DEVICE_ACCESS_TITLE"), Platform::Ui::MB_ICONWARNING);
}

void PanelProgram::ReportSkinFolderProblems(LApplication& app)
{
    // Each file on a line of its own, then why and what stands in for it.
    std::string text = "Files of the skin folder could not be read:\n";
    for (const std::string& problem : skinFolderProblems_) {
        const size_t colon = problem.find(": ");
        text += "\n" + problem.substr(0, colon == std::string::npos ? problem.size() : colon + 1);
        if (colon != std::string::npos)
            text += "\n" + Platform::WrapText(problem.substr(colon + 2), 72);
        text += "\n";
    }
    text.pop_back();
    app.ShowMessageBox(Wide(text), u"Skin Folder", Platform::Ui::MB_ICONWARNING);
}

void PanelProgram::TearDown()
{
    CloseSplash();
    skinFolderClaim_.reset();
    skinFolderMark_.reset();
    factory_ = nullptr;
    startupStrings_ = nullptr;
}

WideString PanelProgram::GetFolder(int32_t id)
{
    switch (id) {
    case kProgramFolder: {
        // Room for the longest path the file system takes: a folder is never cut to another one.
        std::u16string text(PATH_MAX + 1, u'\0');
        text.resize(GetModuleFileNameW(nullptr, text.data(), PATH_MAX + 1));
        const size_t slash = text.find_last_of(u"\\/");
        return slash == std::u16string::npos ? WideString() : WideString(text.c_str(), static_cast<int32_t>(slash));
    }
    case kResourceFolder:
        return u"::";
    case kCommonDataFolder:
    case kLocalDataFolder: {
        const Version version;
        const WideString company = ValidFileName(version.QueryString(u"CompanyName"));
        const WideString product = ValidFileName(version.QueryString(u"ProductName"));
        const auto folder = [&](const WideString& below) {
            return id == kCommonDataFolder ? GetCommonSettingsFolder(below) : GetUserSettingsFolder(below);
        };
        if (!CreateFolder(folder(company)))
            return WideString();
        const WideString path = folder(company + WideString(u"/") + product);
        return CreateFolder(path) ? path : WideString();
    }
    case kDocumentsFolder: {
        const std::string path = Platform::DocumentsFolder().path;
        const std::u16string wide = Platform::NameToUtf16(path);
        const WideString folder(wide.c_str(), static_cast<int32_t>(wide.size()));
        if (path.empty() || !CreateFolder(folder))
            return WideString();
        return folder;
    }
    default:
        ThrowError<std::out_of_range>({"Unknown Path ID."});
    }
}

WideString PanelProgram::GetSplashImagePath()
{
    const WideString folder = GetFolder(kResourceFolder);
    std::u16string name(splashFileName_.GetBuffer(), splashFileName_.GetLength());
    for (char16_t& c : name) {
        if (c == u'.' || c == u' ')
            c = u'_';
        else if (c < 0x80)
            c = static_cast<char16_t>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (FindResourceW(nullptr, name.c_str(), u"GDIPLUS") == nullptr)
        return WideString();
    return folder + splashFileName_;
}

void PanelProgram::ShowSplash()
{
    const WideString path = GetSplashImagePath();
    if (path.IsEmpty())
        return;
    const RCPtr<LBitmap> bitmap = LBitmap::LoadNamedBitmap(path);
    if (!bitmap || splash_)
        return;
    splash_ = std::make_unique<SplashController>(system_);
    splash_->SetImage(bitmap);
    splash_->Start();
    splash_->SetProgress(0, 100, 8);
}

void PanelProgram::CloseSplash()
{
    if (!splash_)
        return;
    splash_->PostCommand(100);
    splash_->Close();
    splash_.reset();
}

} // namespace HY

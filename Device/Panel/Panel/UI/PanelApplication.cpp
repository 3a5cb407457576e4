/*
 * Sets the panel's identity and product data, brings up the framework, the control classes and the
 * device engine in that order, and answers questions about renderer, cursors and exit.
 * PanelProgram makes the object current, lets ParseCommandLine store a renderer choice, runs
 * RunApplicationStartup and only then asks GetRendererType, so a choice on the command line counts
 * in the same run. The renderer setting and the notice about it share one settings file, and both
 * work without it when it cannot be had.
 */
#include "Device/Panel/Panel/UI/PanelApplication.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>

#include "Device/Panel/Panel/UI/Common/BufferSizePanel.h"
#include "Device/Panel/Panel/UI/Common/DriverStandardPropertiesPanel.h"
#include "Device/Panel/Panel/UI/Common/MainControl.h"
#include "Device/Panel/Panel/UI/Common/SampleRatePanel.h"
#include "Device/Panel/Panel/UI/DeviceView.h"
#include "Device/Panel/Panel/UI/PanelCommandLine.h"
#include "Device/ZIRurivarov/Application/OSWindow.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerCommandLine.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Application/Version.h"
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Platform/Base/Utf.h"

namespace HY {

namespace {

// Read and written under the same settings file handle kind by ParseCommandLine and
// GetRendererType, so the two must keep using one key.
constexpr const char16_t* kRendererTypeKey = u"RendererType";
constexpr int32_t kDefaultRendererType = 1; // GDI+
// The renderer kind the user was told cannot start here.
constexpr const char16_t* kRendererNoticeKey = u"RendererTypeNotice";

constexpr LApplication::PanelClass kPanelClasses[] = {
    {u"ControlPanel.MainControl", &LControl::Create<LMainControl>},
    {u"ControlPanel.Panel.DriverStandardProperties", &LControl::Create<LDriverStandardPropertiesPanel>},
    {u"ControlPanel.View.Device", &LControl::Create<LDeviceView>},
    {u"ControlPanel.Panel.SampleRate", &LControl::Create<LSampleRatePanel>},
    {u"ControlPanel.Panel.BufferSize", &LControl::Create<LBufferSizePanel>},
};

// The holder is allocated once and never deleted, so no destructor of it runs during static
// destruction at process exit. The application it refers to is therefore released only by
// SetCurrent, which PanelProgram calls with null when the run ends.
RCPtr<LApplication>& CurrentApplication()
{
    static RCPtr<LApplication>& current = *new RCPtr<LApplication>;
    return current;
}

// A null name matches nothing, so GetCursor passes it on to the base class. The texts are
// compared, not the pointers.
bool Is(const char16_t* name, const char16_t* expected)
{
    return name != nullptr && WideString(name) == WideString(expected);
}

} // namespace

LApplication::LApplication(Platform::Ui::WindowSystem& system, const RCPtr<LControlFactory>& factory,
                           const RCPtr<LStringTable>& frameworkStrings, const WideString& commandLine)
    : LApplicationBase(system, factory, frameworkStrings, commandLine)
{
    const Version version;
    ProductInfo info;
    info.company = version.QueryString(u"CompanyName");
    info.product = version.QueryString(u"ProductName");
    info.productVersion = version.QueryString(u"ProductVersion");
    // A fixed text, unlike the three values above, which follow the version resource.
    info.settingsVersion = u"1_0_0";
    info.settingsFolderName = kPanelFamilyClassId;
    info.mainControlName = u"mainControl";
    SetProductInfo(info);
    // Only the initial value: PanelProgram::CreateApplication sets its own identity over it before
    // the main window is created.
    SetWindowClassName(kPanelIdentityText);
}

LApplication::~LApplication()
{
    // The engine's threads post to the application center: they end before the application.
    engine_ = nullptr;
}

const RCPtr<LApplication>& LApplication::GetCurrent()
{
    return CurrentApplication();
}

void LApplication::SetCurrent(const RCPtr<LApplication>& application)
{
    CurrentApplication() = application;
}

std::span<const LApplication::PanelClass> LApplication::GetPanelClasses()
{
    return kPanelClasses;
}

// Must run before the first GetRendererType call. That method caches its answer, so a value stored
// later counts only from the next run.
HRESULT LApplication::ParseCommandLine(const WideString& commandLine)
{
    // "-designer": the designer opens once start-up is done, as its hot key would open it.
    if (DesignerCommandLine::HasDesignerSwitch(commandLine)) {
        // Posted rather than handled here, because this runs before start-up has registered the
        // control classes or made a window.
        ConstNotificationRCPtr request;
        LNotification::Create(request, u"NID_OPEN_APP_EDITOR_REQ");
        GetApplicationCenter()->PostNotification(request);
    }
    // The options arrive lower-cased, so one plain comparison covers "/Renderer_GDI" and
    // "-renderer_gdi" alike. Without a settings file the option has no effect.
    for (const std::u16string& option : PanelCommandLineOptions({commandLine.GetBuffer(), size_t(commandLine.GetLength())}))
        if (option == u"renderer_gdi")
            if (const IniFileHandle file = GetSettingsFile(kAppSettingsFile); file != 0)
                GetSettingsManager().SetInt(file, kRendererTypeKey, kDefaultRendererType);
    return 0;
}

HRESULT LApplication::OnCopyData(const WideString& text)
{
    const WideString asked = DesignerCommandLine::GetSkinFolderOption(text);
    const WideString own = SkinUtils::GetConfiguredPath();
    // A start that names no folder, or names this run's own, is an ordinary command line for the
    // framework.
    if (asked.IsEmpty() || DesignerCommandLine::IsSameSkinFolder(asked, own))
        return LApplicationBase::OnCopyData(text);
    // Bytes for standard error: the name's own bytes where it has them, otherwise its UTF-8 form,
    // so the message is written even for a name that cannot be converted back.
    const auto narrow = [](const WideString& wide) {
        const std::u16string_view text(wide.GetBuffer(), wide.GetLength());
        return Platform::NameToBytes(text).value_or(Platform::Utf16ToUtf8(text));
    };
    std::cerr << "zq5100-panel: another start asked for the skin folder \"" << narrow(asked)
              << "\", which this run does not edit: not opened.\n";
    // Each name as the box can draw it: a byte that is not UTF-8 or a private character escaped.
    const auto shown = [](const WideString& name) {
        const std::u16string text = Platform::NameToShown({name.GetBuffer(), size_t(name.GetLength())});
        return WideString(text.c_str(), static_cast<int32_t>(text.size()));
    };
    const WideString edits = own.IsEmpty() ? WideString(u"This program runs without a skin folder.")
                                           : WideString(u"This program edits the skin folder \"") + shown(own) + u"\".";
    MessageBox(edits + u"\n\n\"" + shown(asked) +
                   u"\" was not opened: end this program first, then start it with that folder.",
               WideString(u"Skin Folder Not Opened"), 0x30);
    // A success code distinct from S_OK, so declining the folder does not count as a failure.
    return S_FALSE;
}

int32_t LApplication::GetRendererType()
{
    // -1 marks "not read yet"; after the first call the settings are not consulted again.
    if (rendererType_ < 0) {
        int32_t value = kDefaultRendererType;
        if (const IniFileHandle file = GetSettingsFile(kAppSettingsFile); file != 0) {
            IIniFileManager& settings = GetSettingsManager();
            // Reading writes nothing: the machine-wide file is not made in passing (a missing
            // value is the default).
            // Only a whole number that names a renderer counts; anything else ("abc", 99) gives
            // the default.
            WideString text;
            // Read as text first, since a number read alone could not tell "abc" from a valid
            // value.
            settings.GetString(file, kRendererTypeKey, WideString(), text);
            const std::u16string digits(text.GetBuffer(), static_cast<size_t>(text.GetLength()));
            const size_t start = !digits.empty() && digits[0] == u'-' ? 1 : 0;
            // At most nine characters, sign included, so the value fits an int32_t and stol cannot
            // throw: "999999999" passes, the ten characters of "1000000000" do not. A lone "-"
            // fails because no digit follows the sign.
            const bool whole = digits.size() > start && digits.size() < 10 &&
                               std::all_of(digits.begin() + static_cast<std::ptrdiff_t>(start), digits.end(),
                                           [](char16_t c) { return c >= u'0' && c <= u'9'; });
            if (whole)
                value = static_cast<int32_t>(std::stol(std::string(digits.begin(), digits.end())));
            else if (digits.empty())
                settings.GetInt(file, kRendererTypeKey, kDefaultRendererType, value);
            else
                value = kDefaultRendererType;
            // A whole number need not name a renderer, so "99" passes the digit test and is sorted
            // out here.
            value = RendererTypeFromSetting(value);
        }
        rendererType_ = value;
    }
    return rendererType_;
}

// Remembers one kind only. With kind 2 the first call finds -1, stores 2 and returns true; the
// next finds 2 and returns false. A different kind replaces it and is told again.
bool LApplication::TellRendererUnavailable(int32_t kind)
{
    const IniFileHandle file = GetSettingsFile(kAppSettingsFile);
    // With nowhere to remember the answer, the user is told each time.
    if (file == 0)
        return true;
    IIniFileManager& settings = GetSettingsManager();
    int32_t told = -1;
    settings.GetInt(file, kRendererNoticeKey, -1, told);
    if (told == kind)
        return false;
    settings.SetInt(file, kRendererNoticeKey, kind);
    return true;
}

HRESULT LApplication::RunApplicationStartup()
{
    const HRESULT result = LApplicationBase::RunApplicationStartup();
    // Stops before the engine exists, so engine_ stays null after a failed start-up and callers of
    // GetEngine must allow for that.
    if (result < 0)
        return result;
    // A class that cannot be registered shows up when the skin asks for it.
    if (const RCPtr<LControlFactory>& factory = GetControlFactory())
        for (const PanelClass& panelClass : kPanelClasses)
            factory->RegisterControlClass(panelClass.name, panelClass.creator);
    // Comes after the base start-up and the class registration. The result may be null, as the
    // method is virtual and an override may supply no engine.
    engine_ = CreateDeviceControlEngine();
    // A unit that cannot be reached yet (the driver service does not answer, or has none) is
    // shown once it can, as one that comes back after a restart of the service is.
    if (engine_)
        engine_->AwaitFirstDevice();
    return result;
}

// Never returns null itself: after a failed Initialize the engine is still handed out, so that
// PanelProgram can ask it for the library's problem and show it.
RCPtr<LRootModuleEngine> LApplication::CreateDeviceControlEngine()
{
    RCPtr<LRootModuleEngine> engine(new LRootModuleEngine(GetApplicationCenter()));
    // A device-control library that is missing or fails leaves the engine reporting so.
    try {
        engine->Initialize(0);
    } catch (const std::exception&) {
    }
    return engine;
}

CursorHandle LApplication::GetCursor(const char16_t* name)
{
    if (Is(name, u"UI_CURSOR_DROP_MOVE"))
        return GetResourceCursor(102);
    if (Is(name, u"UI_CURSOR_DROP_COPY"))
        return GetResourceCursor(103);
    // These end here with a null handle instead of reaching the base class, which is asked only
    // for names not listed.
    for (const char16_t* none : {u"UI_CURSOR_SPLIT_V", u"UI_CURSOR_SPLIT_H", u"UI_CURSOR_ROTATE", u"UI_CURSOR_MAG",
                                 u"UI_CURSOR_MAG_PLUS", u"UI_CURSOR_MAG_MINUS"})
        if (Is(name, none))
            return nullptr;
    return LApplicationBase::GetCursor(name);
}

// Walks from the main window to its root window to the root control. A missing window or another
// type at any step leaves main null, and then exit is allowed, so the method also works before a
// window exists.
bool LApplication::CanExit()
{
    const OSWindow* window = GetMainWindow();
    const auto* root = window != nullptr ? dynamic_cast<const LRootWindow*>(window->GetRootWindow().Get()) : nullptr;
    const auto* main = root != nullptr ? dynamic_cast<const LMainControl*>(root->GetRootControl().Get()) : nullptr;
    return main == nullptr || main->CanExit();
}

} // namespace HY

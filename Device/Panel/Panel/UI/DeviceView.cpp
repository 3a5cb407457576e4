#include "Device/Panel/Panel/UI/DeviceView.h"

#include <stdexcept>

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleEngine.h"
#include "Device/Panel/Panel/UI/Common/DriverStandardPropertiesPanel.h"
#include "Device/Panel/Panel/UI/PanelApplication.h"
#include "Device/ZIRurivarov/Application/ShellOpen.h"
#include "Device/ZIRurivarov/Application/WaitCursor.h"
#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/Label.h"
#include "Device/ZIRurivarov/Controls/StatusBar.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/System/RegistryKey.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"
#include "Platform/Win32/Process/Wow64.h"

namespace HY {

namespace {

constexpr const char16_t* kLeftClick = u"NID_LEFT_CLICK";

// When the last automatic device check ran, and how long until the next: the process's, not a
// view's, so that a view made again (a skin change) does not check at once.
double g_lastConnectionCheck = 0.0;
double g_connectionCheckInterval = LDeviceView::kFirstCheckInterval;

// The text of an ID in the application's string table; empty when it has none.
WideString AppString(const char16_t* id)
{
    WideString text;
    if (LFrameworkApp* application = LFrameworkApp::GetApplication())
        if (application->applicationStrings)
            application->applicationStrings->GetString(id, text);
    return text;
}

template <class T>
RCPtr<T> ChildAs(const LControl& parent, const char16_t* name)
{
    return RCPtr<T>(dynamic_cast<T*>(parent.GetChild(name).Get()));
}

// The child of the first name, else of the second.
RCPtr<LControl> EitherChild(const LControl& parent, const char16_t* first, const char16_t* second)
{
    RCPtr<LControl> child = parent.GetChild(first);
    return child ? child : parent.GetChild(second);
}

// Whether this process is a 32-bit program on a 64-bit system, asked the way a program that must
// also run where the question does not exist asks it.
bool RunsUnderWow64()
{
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) != FALSE && wow64 != FALSE;
}

WideString TextOf(const VariantEx& value)
{
    const char* text = value.GetType() == VariantKind::Text ? value.GetText() : nullptr;
    return WideString(text != nullptr ? text : "");
}

} // namespace

LDeviceView::LDeviceView(const RCPtr<LControl>& parent, const WideString& name) : LScrollView(parent, name) {}

LDeviceView::~LDeviceView() = default;

void LDeviceView::ResetConnectionCheck()
{
    g_lastConnectionCheck = 0.0;
    g_connectionCheckInterval = kFirstCheckInterval;
}

void LDeviceView::OnSkinApplied()
{
    LScrollView::OnSkinApplied();
    for (const RCPtr<LControl>& status : {streamingStatus_, attachedState_})
        if (status)
            status->SetEnabled(false);
}

int32_t LDeviceView::Initialize()
{
    if (LScrollView::Initialize() >= 0) {
        handlers_ = RCPtr<LNotificationHandler<LDeviceView>>(new LNotificationHandler<LDeviceView>(this));
        if (handlers_) {
            try {
                FindChildren();
            } catch (const std::runtime_error&) {
                // The view works with what it found; the support link has no handler then.
            }
        }
    }
    versions_ = LVersions::Create();
    audioStatus_ = LAudioStatus::Create();
    AddIdleRequest();
    return ReadInstalledVersion();
}

void LDeviceView::FindChildren()
{
    propertiesPanel_ = ChildAs<LDriverStandardPropertiesPanel>(*this, u"panelDriverStandardProperties");
    if (!propertiesPanel_)
        ThrowError<std::runtime_error>({"Null Pointer : LDeviceView couldn't find panelDriverStandardProperties"});
    productName_ = ChildAs<LLabel>(*this, u"labelProductName");
    if (!productName_)
        ThrowError<std::runtime_error>({"Null Pointer : LDeviceView couldn't find labelProductName"});
    streamingStatus_ = EitherChild(*this, u"labelStreamingStatus", u"buttonStreamingStatus");
    if (!streamingStatus_)
        ThrowError<std::runtime_error>({"Null Pointer : LDeviceView couldn't find StreamingStatus control"});
    streamingStatus_->SetEnabled(false);
    attachedState_ = EitherChild(*this, u"labelAttachedState", u"buttonHardwareAttachedState");
    if (!attachedState_)
        ThrowError<std::runtime_error>({"Null Pointer : LDeviceView couldn't find HardwareAttachedState control"});
    attachedState_->SetEnabled(false);
    versionNumber_ = ChildAs<LLabel>(*this, u"labelVersionNumber");
    if (!versionNumber_)
        ThrowError<std::runtime_error>({"Null Pointer : LDeviceView couldn't find labelVersionNumber"});
    supportButton_ = ChildAs<LButton>(*this, u"buttonSupport");
    if (!supportButton_)
        ThrowError<std::runtime_error>({"Null Pointer : LSupportPanel couldn't find buttonSupport"});
    // A failed registration is a "Failed Result", which leaves Initialize.
    ThrowIfFailed(handlers_->RegisterForNotification(&LDeviceView::OnSupportClick,
                                                     NotificationDistributorRCPtr(supportButton_.Get()), kLeftClick));
    supportButton_->SetMouseCursor(GetCursorHandle(u"UI_CURSOR_HAND"));
    RCPtrArray<LControl> captions;
    if (FindDescendantsByName(u"labelSampleRate", captions) != 1)
        ThrowError<std::runtime_error>({"Null Pointer : LDeviceView couldn't find labelSampleRate"});
    sampleRateCaption_ = captions[0];
}

HRESULT LDeviceView::ReadInstalledVersion()
{
    LRegistryKey family(LRegistryKey::kLocalMachine, kFamilyKey, 0);
    VariantEx productCode;
    const HRESULT result = family.GetValue(u"ProductCode", productCode);
    if (result < 0)
        return result;
    // A 32-bit program on a 64-bit system reads the family key through the 32-bit view (its
    // default), while the package's uninstall entry lives in the 64-bit view.
    const WideString entry = WideString(kUninstallKey) + u"\\" + TextOf(productCode);
    LRegistryKey uninstall(LRegistryKey::kLocalMachine, entry, RunsUnderWow64() ? 1 : 0);
    VariantEx version;
    if (uninstall.GetValue(u"DisplayVersion", version) >= 0 && versionNumber_)
        versionNumber_->SetText(TextOf(version));
    return result;
}

NHRESULT LDeviceView::HandleNotification(const NotificationDistributorRCPtr& sender,
                                         const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LScrollView>(*this, handlers_, sender, notification);
}

HRESULT LDeviceView::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LScrollView>(*this, handlers_, distributor, id);
}

HRESULT LDeviceView::ReleaseInternalReferences()
{
    handlers_ = nullptr;
    propertiesPanel_ = nullptr;
    versions_ = nullptr;
    audioStatus_ = nullptr;
    productName_ = nullptr;
    streamingStatus_ = nullptr;
    sampleRateCaption_ = nullptr;
    attachedState_ = nullptr;
    versionNumber_ = nullptr;
    supportButton_ = nullptr;
    return LScrollView::ReleaseInternalReferences();
}

uint32_t LDeviceView::GetIdleIntervalMs() const
{
    const double due = g_lastConnectionCheck + g_connectionCheckInterval - ClockSeconds();
    // Just past the moment, as the check wants more than the interval to have passed.
    return due <= 0 ? 0 : static_cast<uint32_t>(due * 1000.0) + 1;
}

void LDeviceView::OnIdle()
{
    const double now = ClockSeconds();
    if (now - g_lastConnectionCheck <= g_connectionCheckInterval)
        return;
    g_lastConnectionCheck = now;
    const RCPtr<LApplication>& application = LApplication::GetCurrent();
    const RCPtr<LRootModuleEngine> engine = application ? application->GetEngine() : nullptr;
    // While the engine looks for a first unit, the search is its (a driver service that does not
    // answer holds a search for seconds, which would hold the window up).
    if (!engine || engine->IsAwaitingFirstDevice())
        return;
    Array<VariantBase> devices;
    if (engine->FindDevices(devices) < 0 || devices.GetCount() < 2)
        return;
    g_connectionCheckInterval = kShortCheckInterval;
    VariantBase current;
    engine->GetSelectedDevice(current);
    if (!current.IsEqual(devices.GetAt(0)))
        engine->SelectDevice(devices.GetAt(0), false);
}

void LDeviceView::SetAttachedState(bool attached)
{
    if (attachedState_) {
        attachedState_->SetText(AppString(attached ? u"ATTACHED_STATE_ATTACHED" : u"ATTACHED_STATE_NOT_ATTACHED"));
        attachedState_->SetValue(attached ? 1.0 : 0.0);
    }
    if (propertiesPanel_)
        propertiesPanel_->SetDeviceAttached(attached);
}

RCPtr<LStatusBar> LDeviceView::GetStatusView() const
{
    const LControl* parent = LScrollView::GetParent();
    return parent != nullptr ? ChildAs<LStatusBar>(*parent, u"viewStatus") : nullptr;
}

void LDeviceView::ShowStatus(const WideString& text)
{
    if (const RCPtr<LStatusBar> status = GetStatusView())
        status->PostText(text);
}

int32_t LDeviceView::SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value, bool)
{
    switch (descriptor.id - GetFirstParamID()) {
    case kAudioStatusOffset: {
        const bool streaming = value.ToBool();
        if (streamingStatus_) {
            streamingStatus_->SetText(
                AppString(streaming ? u"STREAMING_STATUS_STREAMING" : u"STREAMING_STATUS_NOT_STREAMING"));
            streamingStatus_->SetValue(streaming ? 1.0 : 0.0);
        }
        if (sampleRateCaption_)
            sampleRateCaption_->SetText(
                AppString(streaming ? u"SAMPLE_RATE_LABEL_STREAMING" : u"SAMPLE_RATE_LABEL_NOT_STREAMING"));
        return 0;
    }
    case kVersionsOffset:
    case kVersionsOffset + 1:
    case kAudioStatusOffset + 1:
        return 0;
    default:
        ThrowError<std::logic_error>();
    }
}

RCPtr<IVersions> LDeviceView::GetVersions()
{
    return versions_;
}

RCPtr<IDriverStandardProperties> LDeviceView::GetDriverStandardProperties()
{
    return propertiesPanel_ ? RCPtr<IDriverStandardProperties>(propertiesPanel_.Get()) : nullptr;
}

RCPtr<IAudioStatus> LDeviceView::GetAudioStatus()
{
    return audioStatus_;
}

NHRESULT LDeviceView::OnSupportClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    if (supportButton_ && sender.Get() == static_cast<LNotificationDistributor*>(supportButton_.Get()))
        ShellOpen(AppString(u"URL_SUPPORT"));
    return 1;
}

} // namespace HY

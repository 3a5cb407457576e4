/*
 * Passes parameter values between the engine and the panels. Changes reach
 * OnParamModuleStateChange through the application's notification center, and ApplyValue hands
 * each one to the device view or to the module that owns its ID. In the other direction
 * SendParamValue gives a panel's value to the engine, unless it belongs to the parameter held in
 * current_, which ApplyValue sets while it works. Initialize has to register the handler and link
 * the module IDs before values can find their way.
 */
#include "Device/Panel/Panel/UI/Common/MainControl.h"

#include <stdexcept>

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleEngine.h"
#include "Device/Panel/Panel/UI/DeviceView.h"
#include "Device/Panel/Panel/UI/PanelApplication.h"
#include "Device/ZIRurivarov/Controls/Panel.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"
#include "Device/ZIRurivarov/Utilities/Storage/Wrapper.h"
#include "Platform/Ui/Window/WindowSystem.h"

namespace HY {

namespace {

constexpr const char16_t* kAppExitRequest = u"NID_APP_EXIT_REQ";

using ReportedValue = LRootModuleEngine::ParamChangeRequest;
using ReportedValues = LWrapper<ParamValuesEx, LRefCountedObject>;

// Compares the ID and the descriptor but not the value. While a parameter is being applied, a
// write to it is therefore held back even if it carries a different value.
bool SameParam(const ParamDescriptor& a, const ParamDescriptor& b)
{
    return a.id == b.id && a.descriptor.IsEqual(b.descriptor);
}

// Restores the current parameter to "none" however the application of a value ends.
class CurrentParamScope {
public:
    CurrentParamScope(ParamDescriptor& current, const ParamDescriptor& applied) : current_(current)
    {
        current_ = applied;
    }
    // Resets to ID -1 and does not bring back an earlier parameter, so once a scope ends, writes
    // to every real parameter pass again.
    ~CurrentParamScope() { current_ = ParamDescriptor{-1, VariantFast()}; }
    CurrentParamScope(const CurrentParamScope&) = delete;
    CurrentParamScope& operator=(const CurrentParamScope&) = delete;

private:
    ParamDescriptor& current_;
};

} // namespace

LMainControl::LMainControl(const RCPtr<LControl>& parent, const WideString& name) : LControl(parent, name) {}

LMainControl::~LMainControl() = default;

// Null when there is no application, so the callers test the result before using it.
RCPtr<LRootModuleEngine> LMainControl::Engine()
{
    const RCPtr<LApplication>& application = LApplication::GetCurrent();
    return application ? application->GetEngine() : nullptr;
}

int32_t LMainControl::Initialize()
{
    const int32_t result = LControl::Initialize();
    if (result < 0)
        return result;
    handlers_ = RCPtr<LNotificationHandler<LMainControl>>(new LNotificationHandler<LMainControl>(this));
    try {
        deviceView_ = RCPtr<LDeviceView>(dynamic_cast<LDeviceView*>(GetChild(u"viewDevice").Get()));
        if (!deviceView_)
            ThrowError<std::runtime_error>({"Null Pointer : LMainControl couldn't find viewDevice"});
        // Unlike the device view, these two are optional: a missing one leaves a null pointer and
        // does not stop the registration.
        statusView_ = RCPtr<LPanel>(dynamic_cast<LPanel*>(GetChild(u"viewStatus").Get()));
        deviceSelector_ = RCPtr<LPanel>(dynamic_cast<LPanel*>(GetChild(u"panelDeviceSelector").Get()));
        // Starts as a failure so that a missing notification center takes the same path as a
        // refused registration.
        HRESULT registered = E_INVALIDARG;
        if (const RCPtr<LNotificationCenter> center = LFrameworkApp::GetApplicationCenter())
            registered = handlers_->RegisterForNotification(&LMainControl::OnParamModuleStateChange,
                                                            NotificationDistributorRCPtr(center.Get()),
                                                            kParamModuleStateChange);
        ThrowIfFailed(registered);
    } catch (const std::runtime_error&) {
        // Without the device view or the registration no value reaches the panels; the module
        // tree is still linked and the engine enabled below.
    } catch (const FailedResultException&) {
    }
    const RCPtr<LRootModuleEngine> engine = Engine();
    // The IDs are linked before discovery is switched on, because ApplyValue finds the module for
    // a value by its ID. Without an engine the numbering starts at 0.
    IRootModule::SetFirstParamID(nullptr, engine ? engine->GetFirstParamID() : 0, 0);
    if (engine)
        engine->EnableRemoteDiscovery(true);
    return result;
}

NHRESULT LMainControl::HandleNotification(const NotificationDistributorRCPtr& sender,
                                          const ConstNotificationRCPtr& notification)
{
    if (handlers_ && IsCreated()) {
        const NHRESULT handled = handlers_->Handle(sender, notification);
        // A result of NH_FORWARD_TO_BASE or 0 from the own table lets the base class have the
        // notification; any other result ends the handling here.
        if (handled != NH_FORWARD_TO_BASE && handled != 0)
            return handled;
    }
    return LControl::HandleNotification(sender, notification);
}

HRESULT LMainControl::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    if (handlers_)
        handlers_->UnregisterForNotification(distributor, id);
    return LControl::RemoveNotificationHandler(distributor, id);
}

HRESULT LMainControl::ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor)
{
    // Read before the base call, so it tells whether the control existed before this descriptor.
    // The first application thus does not count as a change of look.
    const bool reapplied = IsCreated();
    const HRESULT result = LControl::ApplyDescriptor(descriptor);
    if (reapplied && result >= 0)
        OnLookChanged();
    return result;
}

HRESULT LMainControl::OnLookChanged()
{
    if (const RCPtr<LRootModuleEngine> engine = Engine())
        engine->EnableRemoteDiscovery(true);
    return 0;
}

HRESULT LMainControl::ReleaseInternalReferences()
{
    handlers_ = nullptr;
    deviceView_ = nullptr;
    statusView_ = nullptr;
    deviceSelector_ = nullptr;
    return LControl::ReleaseInternalReferences();
}

NHRESULT LMainControl::OnParamModuleStateChange(const NotificationDistributorRCPtr&,
                                                const ConstNotificationRCPtr& notification)
{
    // The panels may close the program while a value is applied: the control stays whole
    // until the notification is handled.
    const RCPtr<LMainControl> self(this);
    const LRefCountedObject* parameter = notification->GetParameter().Get();
    // A notification carries either one change as a pair or several as a list; any other payload
    // is ignored.
    if (const auto* pair = dynamic_cast<const ReportedValue*>(parameter)) {
        ApplyValue(pair->GetKey(), pair->GetValue());
    } else if (const auto* list = dynamic_cast<const ReportedValues*>(parameter)) {
        const ParamValuesEx& values = list->GetValue();
        for (uint32_t i = 0; i < values.GetElementCount(); ++i) {
            // Each entry is (value, parameter ID, descriptor value).
            const VariantFast entry = values.GetAt(i);
            // An entry of the wrong shape is skipped and the rest are still applied. A well-formed
            // (256, 40, empty) sets parameter 40 to 256.
            if (!entry.IsArray() || entry.GetElementCount() != 3)
                continue;
            ApplyValue(ParamDescriptor{entry.GetAt(1).ToInt32(), entry.GetAt(2)}, entry.GetAt(0));
        }
    }
    return 1;
}

// Handles the pseudo parameters itself and returns without looking for a module. For all other IDs
// the owning module gets the full descriptor and works out its own index.
void LMainControl::ApplyValue(const ParamDescriptor& descriptor, const VariantFast& value)
{
    const CurrentParamScope applying(current_, descriptor);
    // The device view is missing only when Initialize failed, and then the handler is not
    // registered; a value handed in directly still finds nothing to break.
    switch (descriptor.id) {
    case PseudoParam::kLoopBack:
        if (deviceView_)
            deviceView_->SetAttachedState(value.ToBool());
        return;
    case PseudoParam::kReady:
        if (deviceView_)
            deviceView_->SetAttachedState(value.ToBool());
        // An empty value also triggers a query for the remote devices. Only a missing engine or a
        // failed query leads to the error message; a query that succeeds with no devices does not.
        if (value.GetType() == VariantKind::Empty) {
            const RCPtr<LRootModuleEngine> engine = Engine();
            Array<VariantBase> devices;
            if (!engine || engine->GetRemoteDevices(devices) < 0)
                ShowHardwareConfigError();
        }
        return;
    case PseudoParam::kConnectState:
        if (value.GetType() == VariantKind::Text && deviceView_) {
            const char* text = value.GetText();
            deviceView_->ShowStatus(WideString(text != nullptr ? text : ""));
        }
        return;
    default:
        break;
    }
    // This test stands after the switch because an empty value has a meaning for kReady. For the
    // module parameters it carries nothing to show.
    if (value.IsEmpty())
        return;
    const RCPtr<LParameterizedModule> module = FindParamModule(descriptor.id);
    if (module)
        module->SetParamValueLocal(descriptor, value, true);
}

// The exit request is posted even when there is no application object to show the message box.
void LMainControl::ShowHardwareConfigError()
{
    const WideString title = GetString(u"HARDWARE_CONFIG_ERROR_TITLE");
    const WideString message = GetString(u"HARDWARE_CONFIG_ERROR_MESSAGE");
    if (LFrameworkApp* application = LFrameworkApp::GetApplication())
        application->ShowMessageBox(message, title, Platform::Ui::MB_ICONERROR);
    if (const RCPtr<LNotificationCenter> center = LFrameworkApp::GetApplicationCenter()) {
        ConstRCPtr<LNotification> exit;
        LNotification::Create(exit, kAppExitRequest, nullptr);
        if (exit)
            center->PostNotification(exit);
    }
}

void LMainControl::SendParamValue(const ParamDescriptor& record, const VariantFast& value, int32_t)
{
    // A panel that reacts to the value being applied does not send that value back.
    if (SameParam(record, current_))
        return;
    // Without an engine the value is dropped and the caller is not told.
    if (const RCPtr<LRootModuleEngine> engine = Engine())
        engine->SetParamValue(record, value);
}

// Returns 0 even when SendParamValue held the value back, so the result does not prove that the
// engine received it.
int32_t LMainControl::ChangeParamValue(const ParamDescriptor& descriptor, const VariantFast& value)
{
    SendParamValue(descriptor, value, 0);
    return 0;
}

int32_t LMainControl::ReadParamValue(const ParamDescriptor& descriptor, VariantFast& out)
{
    // Cleared first, so a caller does not find an old value in it when there is no engine.
    out.Clear();
    const RCPtr<LRootModuleEngine> engine = Engine();
    return engine ? engine->GetParamValue(descriptor, out) : E_FAIL;
}

// The device view itself serves as the device. The result is null until Initialize has found the
// view and again after the references are released.
RCPtr<IDevice> LMainControl::GetDevice()
{
    return deviceView_ ? RCPtr<IDevice>(deviceView_.Get()) : nullptr;
}

} // namespace HY

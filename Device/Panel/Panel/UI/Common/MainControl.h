// The panel's root control "mainControl" and the root of its parameter mirror. As a control it
// holds the device view (and, in skins that have them, a status view and a device selector); as
// the root module it links the panel-side module tree to the engine's first parameter ID, hands
// every value the engine reports to the module that owns it, and sends the panels' changes to the
// engine, never one that merely echoes the value being applied. A missing driver interface ends
// the program with the hardware-configuration error.
#pragma once

#include <cstdint>

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModule.h"
#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/Notification/NotificationHandler.h"

namespace HY {

class LDeviceView;
class LPanel;
class LRootModuleEngine;

class LMainControl : public LControl, public IRootModule {
public:
    explicit LMainControl(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // --- the control --------------------------------------------------------------------------
    // The control's set-up, then the children and the state-change handler (missing children
    // and a failed registration are caught: no value reaches the panels then), the module tree
    // linked at the engine's first parameter ID, and the engine enabled. The control base's result.
    int32_t Initialize() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    // A skin change re-applies the descriptor; the looks changed, so the engine is enabled again.
    HRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override;
    // Enables the engine again. 0.
    HRESULT OnLookChanged();
    // An exit request is never refused here.
    bool CanExit() const { return true; }
    HRESULT ReleaseInternalReferences() override;

    // --- the root module ----------------------------------------------------------------------
    // A change from a panel towards the device; dropped while the same parameter is being applied.
    void SendParamValue(const ParamDescriptor& record, const VariantFast& value, int32_t flags);
    // The device view's device module, or none.
    RCPtr<IDevice> GetDevice() override;
    // The engine's current value (negative when unavailable).
    int32_t ReadParamValue(const ParamDescriptor& descriptor, VariantFast& out) override;
    // A module's own change goes the way of the panels' changes.
    int32_t ChangeParamValue(const ParamDescriptor& descriptor, const VariantFast& value) override;
    // Values reach the panels through the engine's notifications; nothing is kept here.
    void NotifyParamValue(const ParamDescriptor&, const VariantFast&, int32_t) override {}

    // The value being applied (ID -1 when none).
    const ParamDescriptor& GetCurrentParam() const { return current_; }
    const RCPtr<LDeviceView>& GetDeviceView() const { return deviceView_; }

    // The state-change handler: one (descriptor, value) pair or a list of values. 1.
    NHRESULT OnParamModuleStateChange(const NotificationDistributorRCPtr& sender,
                                      const ConstNotificationRCPtr& notification);

protected:
    ~LMainControl() override;

private:
    void ApplyValue(const ParamDescriptor& descriptor, const VariantFast& value);
    // The message box of the main control's texts, then the exit request.
    void ShowHardwareConfigError();
    static RCPtr<LRootModuleEngine> Engine();

    RCPtr<LNotificationHandler<LMainControl>> handlers_;
    ParamDescriptor current_{-1, VariantFast()};
    RCPtr<LDeviceView> deviceView_;
    RCPtr<LPanel> statusView_;
    RCPtr<LPanel> deviceSelector_;
};

} // namespace HY

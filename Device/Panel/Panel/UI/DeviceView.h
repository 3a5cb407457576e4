// The panel's main page: the product, whether the hardware is attached and streaming, the
// installed driver package's version, the support link, and the driver standard properties panel.
// It is also the device module of the panel's parameter mirror: it hands out the versions module,
// the driver standard properties panel and the audio-status module, and shows the streaming state
// they pass up. While it exists it keeps the engine connected to the first device found.
#pragma once

#include <cstdint>

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/Device.h"
#include "Device/ZIRurivarov/Application/IdleInterval.h"
#include "Device/ZIRurivarov/Controls/ScrollView.h"
#include "Device/ZIRurivarov/Notification/NotificationHandler.h"

namespace HY {

class LButton;
class LDriverStandardPropertiesPanel;
class LLabel;
class LStatusBar;

class LDeviceView : public LScrollView, public IDevice, public IIdleInterval {
public:
    // The driver family's key below HKEY_LOCAL_MACHINE, and where installed packages keep their
    // uninstall entries.
    static constexpr const char16_t* kFamilyKey =
        u"Software\\Velmora\\Audio\\Drivers\\{8D61740A-65A6-442B-8519-347F21027D95}";
    static constexpr const char16_t* kUninstallKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    // The automatic connection: the first check once the application clock passes this, and
    // the interval once a list of two or more devices was seen.
    static constexpr double kFirstCheckInterval = 10.0;
    static constexpr double kShortCheckInterval = 2.0;

    explicit LDeviceView(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});
    // The connection check is the view's only idle work: the time until it falls due, so the
    // window wakes for it and not every frame.
    uint32_t GetIdleIntervalMs() const override;

    // --- the control --------------------------------------------------------------------------
    // The scroll view's set-up, the children (a missing one is caught and ends the search), the
    // modules, the idle request and the version label. The result of reading the family key's
    // "ProductCode" (0, or the registry's failure).
    int32_t Initialize() override;
    // A new skin: the two status indicators are display only again (disabled).
    void OnSkinApplied() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    // The automatic connection, at most once per interval of the application clock.
    void OnIdle() override;

    // The device came or went: the attached-state text and value, and the properties panel.
    void SetAttachedState(bool attached);
    // The control "viewStatus" beside the view, when it is a status bar; else none.
    RCPtr<LStatusBar> GetStatusView() const;
    // Hands the text to the status view (none in the shipped skin).
    void ShowStatus(const WideString& text);

    // --- the device module --------------------------------------------------------------------
    // A module child passes its value up: the streaming state (block index 9) is shown, the
    // versions and the second audio-status value are not; any other index raises "Logic Error".
    int32_t SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value, bool local) override;
    RCPtr<IVersions> GetVersions() override;
    RCPtr<IDriverStandardProperties> GetDriverStandardProperties() override;
    RCPtr<IAudioStatus> GetAudioStatus() override;
    // The view has no hardware-configuration module.
    RCPtr<IHardwareConfig> GetHardwareConfig() override { return nullptr; }

    NHRESULT OnSupportClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);

    // The automatic connection's times are the process's, not a view's; a new run starts them
    // again (tests).
    static void ResetConnectionCheck();

protected:
    ~LDeviceView() override;

private:
    void FindChildren();
    // The installed package's version into the version label; the family key's result.
    HRESULT ReadInstalledVersion();

    RCPtr<LNotificationHandler<LDeviceView>> handlers_;
    RCPtr<LDriverStandardPropertiesPanel> propertiesPanel_;
    RCPtr<IVersions> versions_;
    RCPtr<IAudioStatus> audioStatus_;
    RCPtr<LLabel> productName_;
    RCPtr<LControl> streamingStatus_;
    RCPtr<LControl> sampleRateCaption_;
    RCPtr<LControl> attachedState_;
    RCPtr<LLabel> versionNumber_;
    RCPtr<LButton> supportButton_;
};

} // namespace HY

// The panel that mirrors the driver-standard-properties block of the device's parameters (buffer
// size and its range, sample rate and its list, clock source and its list, clock status). As the
// block's module it receives every value the device reports and hands it to the sample-rate and
// buffer-size panels, the clock-source combo box and the clock and latency labels; the user's
// choices there leave as parameter writes through the main control. Values that arrive before
// the list or range they index wait for it. Applying a reported value never writes one back.
#pragma once

#include <cstdint>

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleInterface.h"
#include "Device/ZIRurivarov/Controls/Panel.h"
#include "Device/ZIRurivarov/Notification/NotificationHandler.h"
#include "Device/ZIRurivarov/Utilities/Storage/Array.h"

namespace HY {

class LBufferSizePanel;
class LComboBox;
class LLabel;
class LSampleRatePanel;

namespace DeviceValue {

// A clock source's 32-bit type code: 0 the device's internal clock, four characters (read from
// the most significant byte) for an external one.
using ClockSourceType = uint32_t;

struct ClockSourceInstance {
    uint32_t index = 0;
    ClockSourceType type = 0;
    int32_t value = 0;
};

} // namespace DeviceValue

class LDriverStandardPropertiesPanel : public LPanel, public IDriverStandardProperties {
public:
    // The block's parameters by index.
    enum ParamIndex : int32_t {
        kBufferSize = 0,
        kBufferSizeRange = 1,
        kSampleRate = 2,
        kSampleRateList = 3,
        kClockSource = 4,
        kClockSourceList = 5,
        kClockStatus = 6,
        kParamCount = 7,
    };
    // The engine's pseudo parameter of the input and output latency (8 bytes, two signed 32-bit
    // integers).
    static constexpr int32_t kLatencyParamID = static_cast<int32_t>(0xFFFFFF0C);

    explicit LDriverStandardPropertiesPanel(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // --- the control --------------------------------------------------------------------------
    // The panel's set-up, the children (a missing one is caught), the three handlers, the
    // latency labels hidden.
    int32_t Initialize() override;
    // The clock status the engine holds (once the module's IDs are known), the buffer note shown.
    HRESULT UpdateLayout() override;
    // A new skin: the settings take the enabled state the device and the clock give them again.
    void OnSkinApplied() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;

    // --- the module ---------------------------------------------------------------------------
    // A value the device reported for one of the block's seven IDs; 0. Another ID raises
    // "Logic Error".
    int32_t SetParamValueLocal(const ParamDescriptor& descriptor, const VariantFast& value, bool local) override;
    void SetFirstParamID(LParameterizedModule* parent, int32_t first, int32_t flags) override;

    // The device came or went: the controls that write to it take input only while it is there
    // (the rate's also only on the internal clock). The panel starts without a device.
    void SetDeviceAttached(bool attached);

    // The combo box's items from a clock-source list; E_FAIL at an entry whose type has no name
    // (it and those after it get no text and no type).
    HRESULT SetClockSources(const VariantFast& list);
    // Selects the entry and lets the sample-rate panel follow its clock; an index without a
    // recorded type selects nothing more than the item.
    void SelectClockSource(int32_t index);
    // 0 external clock absent, 1 no warning, 2 rate mismatch; others change nothing.
    void SetClockStatus(int32_t status);
    void UpdateLatencyLabels();

    const Array<DeviceValue::ClockSourceType>& GetClockSourceTypes() const { return clockSourceTypes_; }
    bool IsDeviceAttached() const { return deviceAttached_; }

    NHRESULT OnBufferSizeChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnSampleRateChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnClockSourceSelection(const NotificationDistributorRCPtr& sender,
                                    const ConstNotificationRCPtr& notification);

protected:
    ~LDriverStandardPropertiesPanel() override;
    void BuildDefault(VariantFast& out, int32_t index) override;

private:
    void FindChildren();
    void HideLatencyLabels();
    // Writes the block's parameter through the main control's root module.
    void WriteParam(int32_t index, const VariantFast& value);
    void SetSampleRateList(const VariantFast& list);
    static RCPtr<LLabel> FindLabel(const LControl& parent, const char16_t* name);

    RCPtr<LNotificationHandler<LDriverStandardPropertiesPanel>> handlers_;
    RCPtr<LComboBox> clockSourceCombo_;
    RCPtr<LLabel> bufferInfo_;
    RCPtr<LLabel> clockExternalAbsent_;
    RCPtr<LLabel> clockRateMismatch_;
    RCPtr<LLabel> inputLatencyLabel_;
    RCPtr<LLabel> inputLatency_;
    RCPtr<LLabel> outputLatencyLabel_;
    RCPtr<LLabel> outputLatency_;
    RCPtr<LLabel> roundTripLatencyLabel_;
    RCPtr<LLabel> roundTripLatency_;
    RCPtr<LSampleRatePanel> sampleRatePanel_;
    RCPtr<LBufferSizePanel> bufferSizePanel_;
    int32_t pendingBufferSize_ = 0;
    bool bufferSizeRangeReceived_ = false;
    // The source the device last reported, -1 none yet.
    int32_t reportedClockSource_ = -1;
    bool clockSourceListReceived_ = false;
    bool deviceAttached_ = false;
    // Whether a unit was ever attached: until then no size is shown.
    bool everAttached_ = false;
    // Set while the panel applies a reported clock source, so that the combo box's selection
    // notification is not taken for the user's choice.
    bool applyingClockSource_ = false;
    // The module's IDs are known once the device view has linked it.
    bool paramIDsSet_ = false;
    Array<DeviceValue::ClockSourceType> clockSourceTypes_;
};

} // namespace HY

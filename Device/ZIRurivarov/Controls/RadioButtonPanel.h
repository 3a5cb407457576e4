// The radio button panel: a panel whose direct button children, taken in tab order when it is
// created, form one group of radio buttons. The first of them is on from the start; whenever
// another member turns on (a click, or SetOn from code) the panel reports its index in the
// group with "NID_SELECTION_CHANGE". Buttons inside nested panels, and buttons added later,
// are not members.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/Panel.h"

namespace HY {

class LRadioButtonPanel : public LPanel {
public:
    // The index "NID_SELECTION_CHANGE" reports when no member is on.
    static constexpr uint32_t kNoSelection = 0xFFFFFFFFu;

    explicit LRadioButtonPanel(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // The panel's set-up, then the group: every direct button child in tab order becomes a
    // radio button with auto value set, and the first one is turned on without a report. 0.
    int32_t Initialize() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;

    // The members in group order; the position is the index the panel reports.
    const RCPtrArray<LButton>& GetButtons() const { return buttons_; }
    // The index of the first member that is on, or kNoSelection.
    uint32_t GetSelectedIndex() const;

private:
    NHRESULT OnButtonValueChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);

    RCPtr<LNotificationHandler<LRadioButtonPanel>> handlers_;
    RCPtrArray<LButton> buttons_;
    bool initialising_ = false;
};

} // namespace HY

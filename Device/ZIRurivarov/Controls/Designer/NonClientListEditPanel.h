// The designer page that edits one non-client list ("Framework.NonClientListPanel"): choose a
// named list or none, step through its docked parts, add and remove them, edit the chosen one's
// docking values and visual part (an embedded part page), and rename the list. Every edit yields
// a pooled list, anonymous once its docked parts changed. In override mode a button says whether
// a look-list entry overrides its look's list at all.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/ComboBox.h"
#include "Device/ZIRurivarov/Controls/Designer/PartEditPanel.h"
#include "Device/ZIRurivarov/Controls/Label.h"
#include "Device/ZIRurivarov/Controls/NumericUpDown.h"
#include "Device/ZIRurivarov/Controls/Panel.h"
#include "Device/ZIRurivarov/Skin/NonClientList.h"

namespace HY {

class LNonClientListEditPanel : public LPanel {
public:
    explicit LNonClientListEditPanel(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // Shows the list (null, a pooled list, or the no-list value) without notifying. A list
    // without docked parts shows as no list; in override mode it is held as the no-list value.
    // hasOverride sets the override button in override mode. 0.
    HRESULT SetNonClientList(const ConstRCPtr<LNonClientList>& list, bool overrideMode, bool hasOverride);
    // The list the page shows; null in override mode while the override button is off. S_OK.
    HRESULT GetNonClientList(ConstRCPtr<LNonClientList>& list) const;
    // A second reference to the last docked part is appended: the list draws nothing new until
    // that entry is edited, so the owner is not told. Nothing without a shown docked part.
    virtual HRESULT AddDockedPart();
    // Removes the chosen docked part and tells the owner; nothing unless the list keeps at
    // least one docked part.
    virtual HRESULT RemoveDockedPart();

    // --- LPanel -----------------------------------------------------------------------------
    // Finds the children, sets the ranges, listens to them and gives the name box its
    // "Rename NonClientList..." menu. E_FAIL when a child is missing or of another class.
    int32_t Initialize() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;

private:
    // One docking value: its switch, its up-down and (for the edges) its caption.
    struct DockingValue {
        RCPtr<LButton> enabled;
        RCPtr<LNumericUpDown> value;
        const char16_t* caption;
    };
    enum : uint32_t { kTop, kLeft, kBottom, kRight, kWidth, kHeight, kDockingValueCount };

    void InitializeChildren();
    void FillNameBox();
    int32_t GetDockedPartCount() const;
    bool IsOverrideOn() const { return override_->IsOn(); }
    NHRESULT OnOverrideChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnNameSelectionChange(const NotificationDistributorRCPtr& sender,
                                   const ConstNotificationRCPtr& notification);
    NHRESULT OnDockedPartSelectionChange(const NotificationDistributorRCPtr& sender,
                                         const ConstNotificationRCPtr& notification);
    NHRESULT OnDockingValueChange(const NotificationDistributorRCPtr& sender,
                                  const ConstNotificationRCPtr& notification);
    NHRESULT OnButtonClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnRenameComponent(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    bool IsReady() const { return handlers_ && partPage_; }

    RCPtr<LNotificationHandler<LNonClientListEditPanel>> handlers_;
    RCPtr<LPanel> header_;
    RCPtr<LPanel> namePanel_;
    RCPtr<LPanel> editPanel_;
    RCPtr<LPanel> selectionPanel_;
    RCPtr<LButton> override_;
    RCPtr<LButton> expand_;
    RCPtr<LComboBox> nameBox_;
    RCPtr<LButton> add_;
    RCPtr<LComboBox> dockedPartBox_;
    RCPtr<LLabel> countLabel_;
    RCPtr<LButton> remove_;
    RCPtr<LPanel> dockingPanel_;
    RCPtr<LPartEditPanel> partPage_;
    DockingValue docking_[kDockingValueCount] = {};
    bool overrideMode_ = false;
    ConstRCPtr<LNonClientList> list_;
    // The name box's menu hands its commands to this page; that reference is counted as one of
    // the page's own.
    bool menuReceiverCounted_ = false;
    // Set while the page fills its own controls: their notifications do no work.
    bool updating_ = false;
    // The part page has been given a docked part's visual part.
    bool partShown_ = false;
};

} // namespace HY

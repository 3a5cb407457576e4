// The application editor's page of an application skin's top-level controls: one row per child
// (class, name) in the skin's order. Adds a child and edits one where it stands (an OK with
// nothing changed changes nothing) through the add/edit child dialog, removes one after a Yes;
// its context menu, opened by a right click that first selects the row, opens the child's control
// editor (in the editor's window, or in a window of the child's own). Tells its owner
// "NID_VALUE_CHANGE" after a change.
#pragma once

#include "Device/ZIRurivarov/ControlBase/AppSkin.h"
#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/MultiColumnListBox.h"
#include "Device/ZIRurivarov/Controls/Panel.h"

namespace HY {

class LAppChildrenPanel : public LPanel {
public:
    explicit LAppChildrenPanel(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // Shows the skin's children and edits them from then on: a row is selected whenever there
    // is one. E_INVALIDARG for none, nothing changed.
    HRESULT SetAppSkin(const RCPtr<LAppSkin>& skin);
    const RCPtr<LAppSkin>& GetAppSkin() const { return skin_; }

    int32_t Initialize() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;

private:
    NHRESULT OnButtonClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnSelectionChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    // A double click on a row edits that child, as the Edit button does.
    NHRESULT OnItemDoubleClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnItemRightClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnMenuCommand(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    void AskAndRemoveSelectedChild();
    // Add (edit false, or a selected child without a name) or edit the selected child.
    void AddOrEditChild(bool edit);
    void UpdateButtons();
    WideString GetSelectedName() const;

    RCPtr<LNotificationHandler<LAppChildrenPanel>> handlers_;
    RCPtr<LMultiColumnListBox> list_;
    RCPtr<LButton> addButton_;
    RCPtr<LButton> editButton_;
    RCPtr<LButton> removeButton_;
    RCPtr<LAppSkin> skin_;
};

} // namespace HY

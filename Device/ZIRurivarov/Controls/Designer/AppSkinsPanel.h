// The application editor's page of skins: one row per skin of the edited application descriptor
// (name, suffixes shown as ".a.b"), the running skin's row in the alternate look. Adds (a copy of
// the selected skin under a new name), renames, removes (after a Yes) and loads skins; the
// designer's own skin can be none of these. Tells its owner "NID_VALUE_CHANGE" after a change and
// passes the list's selection changes on as its own "NID_SELECTION_CHANGE".
#pragma once

#include "Device/ZIRurivarov/ControlBase/ApplicationDescriptor.h"
#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/MultiColumnListBox.h"
#include "Device/ZIRurivarov/Controls/Panel.h"

namespace HY {

class LAppSkinsPanel : public LPanel {
public:
    explicit LAppSkinsPanel(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // Shows the descriptor's skins and edits them from then on. 0.
    HRESULT SetApplicationDescriptor(const RCPtr<LApplicationDescriptor>& descriptor);
    int32_t GetSelectedIndex() const;
    // Empty when no row is selected.
    RCPtr<LAppSkin> GetSelectedSkin() const;
    // One shared empty name when no row is selected.
    const AppSkinName& GetSelectedSkinName() const;
    // E_FAIL past the skins or for the last skin. A skin removed above the running one keeps the
    // same skin running: its index (and the saved "CurrentSkinIndex") goes down by one.
    HRESULT RemoveSkin(int32_t index);

    int32_t Initialize() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;

private:
    NHRESULT OnButtonClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnSelectionChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    // A double click on a row renames that skin, as the Edit button does.
    NHRESULT OnItemDoubleClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    void AddOrEditSkin(bool edit);
    void LoadSelectedSkin();
    void AskAndRemoveSelectedSkin();
    void SelectRow(int32_t row);
    void Notify(const char16_t* id, const ConstRCPtr<LRefCountedObject>& parameter = {});

    RCPtr<LNotificationHandler<LAppSkinsPanel>> handlers_;
    bool refilling_ = false;
    RCPtr<LMultiColumnListBox> list_;
    RCPtr<LButton> addButton_;
    RCPtr<LButton> editButton_;
    RCPtr<LButton> removeButton_;
    RCPtr<LButton> loadButton_;
    RCPtr<LApplicationDescriptor> descriptor_;
};

} // namespace HY

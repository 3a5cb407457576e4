// The designer's look-list editor ("dialogEditLookList"): a modal dialog that edits a copy of one
// control skin's look list as rows of (look index, pooled look name), with insert, remove and
// copy through its buttons and the list's context menu. It only collects the answer: its caller
// hands it the list and stores what GetLookList gives back after OK.
#pragma once

#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/Dialog.h"
#include "Device/ZIRurivarov/Controls/MultiColumnListBox.h"
#include "Device/ZIRurivarov/Skin/MenuDescriptor.h"
#include "Device/ZIRurivarov/Skin/SkinDescriptor.h"

namespace HY {

class LEditLookListDlg : public LDialog {
public:
    // The choice that stands for an empty entry of the list (no look at that index).
    static constexpr const char16_t* kNoLookDefined = u"< No Look Defined >";

    explicit LEditLookListDlg(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // Refills the rows from lookList (entries may be null); editedControl, when set, names the
    // rows by its look names. Row 0 is selected. Answers 0.
    HRESULT SetLookList(const RCPtr<LLookDescriptorList>& lookList, const RCPtr<LControl>& editedControl);
    // Clears lookList (made when empty) and refills it from the rows: a row whose look name is
    // the one it was given keeps its entry's overrides (as a copy of its own), any other row gets
    // a new entry for the pooled look of that name, or an empty entry when no look has it.
    HRESULT GetLookList(RCPtr<LLookDescriptorList>& lookList) const;

    // A copy of the selected row below it; the selected row stays selected. E_FAIL without one.
    HRESULT InsertLook();
    // Removes the selected row and selects the one that took its place (row 0 past the end).
    // E_FAIL without a selected row.
    HRESULT RemoveLook();
    // The look of row source onto row destination; the selection stays where it was.
    HRESULT CopyLook(uint32_t source, uint32_t destination);
    // The context menu of the selected row; empty without one.
    void CreateContextMenu(RCPtr<LMenuDescriptor>& menu) const;

    const RCPtr<LMultiColumnListBox>& GetList() const { return list_; }

    // --- LDialog ----------------------------------------------------------------------------
    int32_t Initialize() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;

private:
    NHRESULT OnButtonClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnItemRightClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnMenuCommand(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);

    // The name of row i: the edited control's look name, else "Look Index %02u:".
    WideString GetRowName(uint32_t i) const;
    void SelectRow(uint32_t row);

    RCPtr<LNotificationHandler<LEditLookListDlg>> handlers_;
    RCPtr<LButton> addButton_;
    RCPtr<LButton> removeButton_;
    RCPtr<LMultiColumnListBox> list_;
    RCPtr<LControl> editedControl_;
};

} // namespace HY

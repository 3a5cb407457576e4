// The panel: a scroll view that takes part in keyboard navigation between the panels of a
// window. Keys its parent offers to its siblings reach its own children; keys nobody takes climb
// from panel to panel before any hot key sees them; Tab and Shift+Tab move the focus in tab
// order through its children and out of it to the next sibling (only the top-level panel wraps
// round), and Ctrl+Tab leaves it at once. Every page, dialog and composite control builds on it.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Controls/ScrollView.h"

namespace HY {

class LPanel : public LScrollView {
public:
    explicit LPanel(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // The scroll view's set-up, then (for a panel with a parent) the parent's sibling keys.
    // A failed registration raises "Failed Result".
    int32_t Initialize() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    // A nested panel never wraps round: past its last child the walk ends.
    RCPtr<LControl> GetNextFocusableChild(const LControl* child, bool backward) const override;
    // The children first; then the parent panel, up to the top, which hands the key to the hot keys.
    HRESULT DispatchKey(const RCPtr<LKeyParam>& key) override;
    void MoveFocus(const RCPtr<LKeyParam>& key) override;

    // The parent offers a key to its children: it goes on to this panel's children.
    NHRESULT OnParentSiblingKey(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);

private:
    RCPtr<LNotificationHandler<LPanel>> handlers_;
};

} // namespace HY

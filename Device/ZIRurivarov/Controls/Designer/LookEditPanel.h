// The designer page that edits one look ("Framework.LookEditorPanel"): the client part with its
// four offsets, the non-client list around it, and the text placement with its colour and font.
// The control editor holds two: one edits a look-list entry's pooled look (GetLook builds the
// edited entry), the other the entry's overrides of it (ApplyOverrides writes them). Every user
// edit sends "NID_VALUE_CHANGE"; "buttonCopyToAllOtherLooks" asks the owner, with
// "NID_COPY_TEXT_DESCRIPTOR_REQ", to give every look this text placement.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/Designer/ColorizerColorSelectorPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/FontSelectionPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/NonClientListEditPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/PartEditPanel.h"
#include "Device/ZIRurivarov/Controls/NumericUpDown.h"
#include "Device/ZIRurivarov/Controls/Panel.h"
#include "Device/ZIRurivarov/Skin/LookDescriptor.h"

namespace HY {

class LLookEditPanel : public LPanel {
public:
    explicit LLookEditPanel(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // Shows the entry's pooled look (overrideMode false) or its overrides, with the look's own
    // values where it overrides nothing (true); inheritedFont is what the font page shows as
    // the reference. A null entry shows an empty look. Notifies nobody. 0.
    HRESULT SetLook(const RCPtr<LLookDescriptor>& entry, bool overrideMode, const RCPtr<LFontDescriptor>& inheritedFont);
    // A new entry, without overrides, over the pooled look the page shows (null without a
    // client part). E_INVALIDARG, leaving entry alone, in override mode.
    HRESULT GetLook(RCPtr<LLookDescriptor>& entry) const;
    // Writes the page's three overrides into the entry. E_INVALIDARG for a null entry or in
    // base-look mode.
    HRESULT ApplyOverrides(const RCPtr<LLookDescriptor>& entry) const;

    // --- LPanel -----------------------------------------------------------------------------
    // Finds the children, sets the ranges and listens to them. E_FAIL when a child is missing
    // or of another class: the page then does nothing.
    int32_t Initialize() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;

private:
    // The up-downs of one text-rectangle edge.
    struct TextEdge {
        RCPtr<LNumericUpDown> absolute;
        RCPtr<LNumericUpDown> relative;
    };
    enum : uint32_t { kTop, kLeft, kBottom, kRight, kEdgeCount };

    void InitializeChildren();
    // The ten placement values into the up-downs.
    void ShowPlacement(const LLookTextDescriptor::Placement& placement);
    NHRESULT OnOverrideChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnValueChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnCopyToAllOtherLooks(const NotificationDistributorRCPtr& sender,
                                   const ConstNotificationRCPtr& notification);
    bool IsReady() const { return handlers_ && listPage_; }

    RCPtr<LNotificationHandler<LLookEditPanel>> handlers_;
    ConstRCPtr<LDockedPart> clientPart_;
    ConstRCPtr<LNonClientList> nonClientList_;
    ConstRCPtr<LLookTextDescriptor> text_;
    bool overrideMode_ = false;
    RCPtr<LControl> clientAreaPanel_;
    RCPtr<LControl> clientPositionPanel_;
    RCPtr<LPartEditPanel> partPage_;
    RCPtr<LControl> clientAreaHeader_;
    RCPtr<LButton> clientOverride_;
    // Left, top, right, bottom.
    RCPtr<LNumericUpDown> clientOffsets_[4];
    RCPtr<LNonClientListEditPanel> listPage_;
    RCPtr<LButton> textOverride_;
    RCPtr<LButton> textEnabled_;
    RCPtr<LButton> copyButton_;
    RCPtr<LControl> textPanel_;
    RCPtr<LPanel> textHeader_;
    RCPtr<LPanel> textEditPanel_;
    RCPtr<LColorizerColorSelectorPanel> textColor_;
    RCPtr<LFontSelectionPanel> fontPage_;
    TextEdge edges_[kEdgeCount];
    RCPtr<LNumericUpDown> hAlignment_;
    RCPtr<LNumericUpDown> vAlignment_;
    // Set while SetLook fills the controls: their notifications write nothing back.
    bool updating_ = false;
};

} // namespace HY

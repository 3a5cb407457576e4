// The designer page that edits one visual part ("Framework.PartPanel"): its size, whether it is
// cut from an image and where (held inside the image), how it is resized, its colour fill
// (an embedded colorizer page) and its name. Every edit yields a pooled anonymous part and sends
// "NID_VALUE_CHANGE"; giving a part a name of its own is the name box's "Rename Part...".
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/ComboBox.h"
#include "Device/ZIRurivarov/Controls/Designer/ColorizerEditPanel.h"
#include "Device/ZIRurivarov/Controls/NumericUpDown.h"
#include "Device/ZIRurivarov/Controls/Panel.h"
#include "Device/ZIRurivarov/Skin/VisualPartDescriptor.h"

namespace HY {

class LPartEditPanel : public LPanel {
public:
    explicit LPartEditPanel(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // Shows the part (null: a 16 x 16 tiled part filled opaque black) with the editor folded
    // away. Sends nothing.
    HRESULT SetPart(const ConstRCPtr<LVisualPartDescriptor>& part);
    // The pooled anonymous part the controls describe; its name goes into the name box. The
    // mask of the part last shown is kept: the page does not edit masks.
    HRESULT GetPart(RCPtr<LVisualPartDescriptor>& part);
    // Folds the whole page away, or shows its header and name row again.
    HRESULT SetHidden(bool hidden);
    const RCPtr<LColorizerEditPanel>& GetColorizerPage() const { return colorizer_; }

    // --- LPanel -----------------------------------------------------------------------------
    // Finds the children, sets the ranges, fills the image box from the skin storage, listens to
    // the children and gives the name box its "Rename Part..." menu. E_FAIL when a child is
    // missing or of another class: the page then does nothing.
    int32_t Initialize() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;

private:
    void InitializeChildren();
    void UpdateSections(bool expanded);
    // Keeps the offsets and the size inside the chosen image. An image that does not load
    // leaves the ranges as they were.
    void UpdateImageRanges();
    WideString GetImagePath() const;
    void FillNameBox(const WideString& select);
    NHRESULT OnExpandCollapse(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnPartValueChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnRenameComponent(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    void OnImageChosen();
    bool IsReady() const { return handlers_ && colorizer_; }

    RCPtr<LNotificationHandler<LPartEditPanel>> handlers_;
    RCPtr<LPanel> header_;
    RCPtr<LPanel> nameRow_;
    RCPtr<LButton> expand_;
    RCPtr<LComboBox> nameBox_;
    RCPtr<LPanel> partEditor_;
    RCPtr<LPanel> alphaMaskHeader_;
    RCPtr<LPanel> alphaMaskEditor_;
    RCPtr<LButton> usesAlphaMask_;
    RCPtr<LColorizerEditPanel> colorizer_;
    RCPtr<LPanel> imageHeader_;
    RCPtr<LPanel> imageEditor_;
    RCPtr<LButton> usesImage_;
    RCPtr<LNumericUpDown> offsetX_;
    RCPtr<LNumericUpDown> offsetY_;
    RCPtr<LPanel> sizePanel_;
    RCPtr<LNumericUpDown> width_;
    RCPtr<LNumericUpDown> height_;
    RCPtr<LPanel> resizePanel_;
    RCPtr<LComboBox> resizeBox_;
    RCPtr<LComboBox> imageBox_;
    LVisualPartDescriptor::ImageSlice mask_;
    // The name box's menu hands its commands to this page; that reference is counted as one of
    // the page's own.
    bool menuReceiverCounted_ = false;
    // Set while the page writes its own controls: their notifications do no work.
    bool updating_ = false;
};

} // namespace HY

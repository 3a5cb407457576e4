// The status bar: a control that shows one line of text, either at once (repainted before the
// call returns) or posted through its root window's queue, so that any code on the UI thread may
// set it without repainting in the middle of its own work. Its label text, the string-table entry
// "LABEL", is what RestoreStatusText puts back. The skinned status bar of the standard controls
// builds on this class.
#pragma once

#include "Device/ZIRurivarov/ControlBase/Control.h"

namespace HY {

class LStatusBar : public LControl {
public:
    explicit LStatusBar(const RCPtr<LControl>& parent = nullptr, const WideString& name = {}) : LControl(parent, name) {}

    // Copies the label text; read when the status bar is initialised from its string table.
    void SetLabelText(const WideString& label) { label_ = label; }
    const WideString& GetLabelText() const { return label_; }

    // Posts "NID_SET_STATUS_TEXT" with the text to the root window's queue, which hands it back
    // to this status bar when the application idles; E_FAIL without a root window.
    HRESULT PostText(const WideString& text);
    // Shows the text and repaints at once; S_OK, or 1 when the text was shown already.
    HRESULT SetTextImmediate(const WideString& text);

    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;

private:
    WideString label_;
};

} // namespace HY

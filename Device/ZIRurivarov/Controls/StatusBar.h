// The status bar: one line of status text shown in its label child "label1". A text is either
// posted, from any thread, into the bar's own queue and shown when the UI thread next idles, or
// set at once with an immediate repaint of the whole window, for long operations that block the
// message loop. Posted texts are shown in posting order, and an immediate text first shows what
// was posted before it, so no older text replaces it later. The default text is the label's
// string "LABEL", which RestoreStatusText puts back. A bar without a label shows the text itself.
#pragma once

#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/Notification/NotificationQueue.h"

namespace HY {

class LStatusBar : public LControl {
public:
    explicit LStatusBar(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // The text "LABEL" of the label's string table, read when the bar is initialised; an
    // application without one may set it.
    WideString GetDefaultText() const { return defaultText_; }
    void SetDefaultText(const WideString& text) { defaultText_ = text; }

    // Safe from any thread: queues the text; the label changes when the UI thread next idles.
    // S_OK, or the queue's failure (E_FAIL before the bar is initialised or after it is gone).
    HRESULT PostText(const WideString& text);
    // UI thread: shows what was posted before, then the text, and repaints the window at once. 0.
    HRESULT SetTextImmediate(const WideString& text);
    // The text the bar shows now.
    const WideString& GetStatusText() const;

    int32_t Initialize() override;
    void ApplyCreateParams() override;
    HRESULT UpdateLayout() override { return 0; }
    // The idle pass drains the posted texts.
    void OnIdle() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    // Lets go of the queue, whose binding refers back to the bar, then disposes as any control.
    HRESULT ReleaseInternalReferences() override;

private:
    NHRESULT OnSetStatusText(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    void ShowText(const WideString& text);
    void ReleaseQueue();

    // Made with the bar and never replaced, so that posting threads may use it at any time; bound
    // to the bar's own distributor by Initialize, unbound when the bar goes.
    const RCPtr<LNotificationQueue> queue_;
    bool queueBound_ = false;
    RCPtr<LNotificationHandler<LStatusBar>> handlers_;
    RCPtr<LControl> label_;
    WideString defaultText_;
};

} // namespace HY

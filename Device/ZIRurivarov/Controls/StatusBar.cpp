/*
 * Carries status text from any posting thread to the label by way of the bar's own notification
 * queue. PostText wraps the text in a notification and queues it; the idle pass processes the
 * queue, whose distributor is the bar itself, and the handler table leads from there to
 * OnSetStatusText. Initialize has to bind the queue first, and ReleaseQueue undoes that binding.
 */
#include "Device/ZIRurivarov/Controls/StatusBar.h"

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Utilities/Storage/Wrapper.h"

namespace HY {

namespace {

constexpr const char16_t* kSetStatusText = u"NID_SET_STATUS_TEXT";

} // namespace

LStatusBar::LStatusBar(const RCPtr<LControl>& parent, const WideString& name)
    : LControl(parent, name), queue_(new LNotificationQueue())
{
}

int32_t LStatusBar::Initialize()
{
    const int32_t result = LControl::Initialize();
    RCPtr<LControl> self(this);
    const NotificationDistributorRCPtr own(this);
    if (!handlers_)
        handlers_ = RCPtr<LNotificationHandler<LStatusBar>>(new LNotificationHandler<LStatusBar>(this));
    ThrowIfFailed(handlers_->RegisterForNotification(&LStatusBar::OnSetStatusText, own, kSetStatusText));
    // The flag keeps a repeated Initialize from binding again and counting a second internal
    // reference, since ReleaseQueue drops just one.
    if (!queueBound_ && queue_->SetDistributor(own) == 0) {
        // The queue's binding refers back to the bar.
        AddInternalReference();
        queueBound_ = true;
        AddIdleRequest();
    }
    label_ = GetChild(u"label1");
    // Cleared first, so that initialising again without a label does not keep the earlier default.
    defaultText_ = WideString();
    if (label_)
        defaultText_ = label_->GetString(u"LABEL");
    return result;
}

void LStatusBar::ApplyCreateParams()
{
    LControl::ApplyCreateParams();
    SetNotFocusable(true);
}

HRESULT LStatusBar::PostText(const WideString& text)
{
    ConstNotificationRCPtr notification;
    // The text travels as an LStringItem, the type OnSetStatusText casts the parameter back to.
    LNotification::Create(notification, kSetStatusText, ConstRCPtr<LRefCountedObject>(LStringItem::Create(text).Get()));
    if (!notification)
        return E_FAIL;
    const HRESULT posted = queue_->PostNotification(notification);
    return posted < 0 ? posted : S_OK;
}

HRESULT LStatusBar::SetTextImmediate(const WideString& text)
{
    // Processing the queue runs handlers, so this reference keeps the bar alive until the method
    // ends.
    RCPtr<LControl> self(this);
    // What was posted before shows first, so that it cannot replace this text later.
    queue_->ProcessQueue(false);
    ShowText(text);
    // Without a root window the text is still set; there is just nothing to repaint.
    LRootWindow* root = GetRootWindow();
    if (root == nullptr)
        return 0;
    const RCPtr<LRootWindow> window(root);
    if (IWindowOSServices* os = window->GetOSWindow()) {
        const RectL client = window->GetClientRect();
        window->InvalidateRect({0, 0, client.width, client.height});
        os->UpdateNow();
    }
    return 0;
}

const WideString& LStatusBar::GetStatusText() const
{
    return label_ ? label_->GetText() : GetText();
}

void LStatusBar::ShowText(const WideString& text)
{
    // The copied pointer holds the label during SetText, even if label_ is cleared meanwhile.
    if (label_)
        RCPtr<LControl>(label_)->SetText(text);
    else
        SetText(text);
}

void LStatusBar::OnIdle()
{
    RCPtr<LControl> self(this);
    queue_->ProcessQueue(false);
}

NHRESULT LStatusBar::OnSetStatusText(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    if (const auto* text = dynamic_cast<const LStringItem*>(notification->GetParameter().Get()))
        ShowText(text->GetValue());
    return NH_HANDLED;
}

NHRESULT LStatusBar::HandleNotification(const NotificationDistributorRCPtr& sender,
                                        const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LControl>(*this, handlers_, sender, notification);
}

HRESULT LStatusBar::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LControl>(*this, handlers_, distributor, id);
}

void LStatusBar::ReleaseQueue()
{
    if (!queueBound_)
        return;
    // Cleared before the releases below, so a nested call returns at the check above.
    queueBound_ = false;
    // Uncounted before the queue gives its reference back.
    DropInternalReference();
    queue_->Detach();
}

HRESULT LStatusBar::ReleaseInternalReferences()
{
    ReleaseQueue();
    return LControl::ReleaseInternalReferences();
}

} // namespace HY

#include "Device/ZIRurivarov/Controls/StatusBar.h"

#include "Device/ZIRurivarov/Application/RootWindow.h"

namespace HY {

namespace {

// The posted text and the status bar it is for: several status bars may share a window. The
// target is compared, never followed.
class LStatusTextParam : public virtual LRefCountedObject {
public:
    LStatusTextParam(const WideString& text, const LStatusBar* target) : text(text), target(target) {}
    const WideString text;
    const LStatusBar* const target;
};

constexpr const char16_t* kSetStatusText = u"NID_SET_STATUS_TEXT";

} // namespace

HRESULT LStatusBar::PostText(const WideString& text)
{
    LRootWindow* root = GetRootWindow();
    if (root == nullptr)
        return E_FAIL;
    // Registering again keeps one registration; it goes with the status bar's others when the
    // status bar is disposed.
    RegisterForNotification(NotificationDistributorRCPtr(root), kSetStatusText);
    ConstNotificationRCPtr notification;
    LNotification::CreateNew(notification, kSetStatusText,
                             ConstRCPtr<LRefCountedObject>(RCPtr<LStatusTextParam>(new LStatusTextParam(text, this)).Get()));
    // The queue answers its count; a full queue refuses.
    const HRESULT posted = root->PostNotification(notification);
    return posted < 0 ? posted : S_OK;
}

HRESULT LStatusBar::SetTextImmediate(const WideString& text)
{
    if (SetText(text) != S_OK)
        return 1;
    LRootWindow* root = GetRootWindow();
    if (root == nullptr)
        return S_OK;
    const PointL origin = GetRootPosition().ToPoint();
    root->InvalidateRect({origin.x, origin.y, RoundToInt32(GetWidth()), RoundToInt32(GetHeight())});
    if (IWindowOSServices* window = root->GetOSWindow())
        window->UpdateNow();
    return S_OK;
}

NHRESULT LStatusBar::HandleNotification(const NotificationDistributorRCPtr& sender,
                                        const ConstNotificationRCPtr& notification)
{
    if (notification && notification->GetID() == LNotification::InternID(kSetStatusText)) {
        const auto* param = dynamic_cast<const LStatusTextParam*>(notification->GetParameter().Get());
        if (param != nullptr && param->target == this)
            SetTextImmediate(param->text);
        return NH_HANDLED;
    }
    return LControl::HandleNotification(sender, notification);
}

} // namespace HY

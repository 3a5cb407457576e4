#include "Device/ZIRurivarov/Controls/Dialog.h"

#include "Device/ZIRurivarov/Application/RootWindow.h"

namespace HY {

bool LDialog::Close(int32_t result)
{
    // Held: a client of the closing notification may drop the last outside reference.
    RCPtr<LDialog> self(this);
    result_ = result;
    if (!CanClose(result))
        return false;
    RCPtr<LDialogCloseParam> closing(new LDialogCloseParam(result));
    ConstNotificationRCPtr notification;
    LNotification::CreateNew(notification, u"NID_DIALOG_CLOSING", ConstRCPtr<LRefCountedObject>(closing.Get()));
    SendNotification(notification);
    if (closing->cancel)
        return false;
    LRootWindow* root = GetRootWindow();
    if (root == nullptr || root->EndModal(result) < 0)
        return false;
    ConstNotificationRCPtr closed;
    LNotification::CreateNew(closed, u"NID_DIALOG_CLOSED",
                             ConstRCPtr<LRefCountedObject>(RCPtr<LDialogCloseParam>(new LDialogCloseParam(result)).Get()));
    root->PostNotification(closed);
    return true;
}

} // namespace HY

#include "Device/ZIRurivarov/Controls/Dialog.h"

#include <algorithm>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"

namespace HY {

namespace {

// While it lives, the window layer knows that whether the dialog's window closes is being
// decided: a question asked meanwhile (whether to save the edits) is about closing, and another
// program that destroys the window meanwhile asks for no close of it, which would only ask again.
class ClosingDecided {
public:
    explicit ClosingDecided(LRootWindow* root)
        : app_(LFrameworkApp::GetApplication()),
          window_(root != nullptr && root->GetOSWindow() != nullptr ? root->GetOSWindow()->GetHandle() : nullptr)
    {
        if (app_ != nullptr && window_ != nullptr)
            app_->NoteClosing(window_, true);
    }
    ~ClosingDecided()
    {
        if (app_ != nullptr && window_ != nullptr)
            app_->NoteClosing(window_, false);
    }
    ClosingDecided(const ClosingDecided&) = delete;
    ClosingDecided& operator=(const ClosingDecided&) = delete;

private:
    LFrameworkApp* app_;
    WindowHandle window_;
};

} // namespace

LDialog::LDialog(const RCPtr<LControl>& parent, const WideString& name) : LScrollView(parent, name) {}

int32_t LDialog::Initialize()
{
    // The buttons are bound even when the scroll view reported a problem: the dialog must still
    // be closable.
    const int32_t result = LScrollView::Initialize();
    RCPtr<LControl> self(this);
    handlers_ = RCPtr<LNotificationHandler<LDialog>>(new LNotificationHandler<LDialog>(this));
    for (auto it = kStandardButtons.rbegin(); it != kStandardButtons.rend(); ++it) {
        if (const RCPtr<LControl>& button = GetChild(it->name))
            handlers_->RegisterForNotification(&LDialog::OnStandardButtonClick, NotificationDistributorRCPtr(button.Get()),
                                               u"NID_LEFT_CLICK");
    }
    return result;
}

NHRESULT LDialog::OnStandardButtonClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    auto* button = dynamic_cast<LControl*>(sender.Get());
    if (button == nullptr)
        return 1;
    const auto found = std::find_if(kStandardButtons.begin(), kStandardButtons.end(),
                                    [&](const StandardButton& b) { return button->GetName() == b.name; });
    if (found == kStandardButtons.end())
        return 1;
    RCPtr<LControl> self(this);
    // OK and Close take the focus first, so that a field being edited gives up its text (or
    // refuses to, and the dialog stays open).
    if (found->result == 1 && RCPtr<LControl>(button)->SetFocus(true) < 0)
        return 1;
    Close(found->result);
    return 1;
}

bool LDialog::Close(int32_t result)
{
    // Held: a client of the closing notification may drop the last outside reference.
    RCPtr<LDialog> self(this);
    result_ = result;
    {
        // The dialog and its clients have their say (they may ask the user about its edits).
        const ClosingDecided deciding(GetRootWindow());
        if (!CanClose(result))
            return false;
        RCPtr<LDialogCloseParam> closing(new LDialogCloseParam(result));
        ConstNotificationRCPtr notification;
        LNotification::Create(notification, u"NID_DIALOG_CLOSING", ConstRCPtr<LRefCountedObject>(closing.Get()));
        SendNotification(notification);
        if (closing->cancel)
            return false;
    }
    LRootWindow* root = GetRootWindow();
    if (root == nullptr || root->EndModal(result) < 0)
        return false;
    RCPtr<LRootWindow> heldRoot(root);
    ConstNotificationRCPtr closed;
    LNotification::Create(closed, u"NID_DIALOG_CLOSED");
    SendNotification(closed);
    // The window's clients hear of it when the window drains its queue.
    ConstNotificationRCPtr posted;
    LNotification::Create(posted, u"NID_DIALOG_CLOSED",
                             ConstRCPtr<LRefCountedObject>(RCPtr<LDialogCloseParam>(new LDialogCloseParam(result)).Get()));
    heldRoot->PostNotification(posted);
    OnClosed();
    return true;
}

int32_t LDialog::RunModal()
{
    LRootWindow* root = GetRootWindow();
    if (root == nullptr || root->GetRootControl().Get() != this || root->GetOSWindow() == nullptr)
        return E_FAIL;
    RCPtr<LDialog> self(this);
    RCPtr<LRootWindow> held(root);
    if (RCPtr<LRootWindow> owner = held->FindTopLevelOwner()) {
        // Inside the owner's client area; the right and bottom edges win, so a dialog larger
        // than its owner lines up with the owner's right and bottom edges.
        const RectL limit = owner->GetClientRect();
        RectL rect = held->GetClientRect();
        rect.x = std::max(rect.x, limit.x);
        rect.y = std::max(rect.y, limit.y);
        if (static_cast<int64_t>(rect.x) + rect.width > static_cast<int64_t>(limit.x) + limit.width)
            rect.x = limit.x + limit.width - rect.width;
        if (static_cast<int64_t>(rect.y) + rect.height > static_cast<int64_t>(limit.y) + limit.height)
            rect.y = limit.y + limit.height - rect.height;
        held->SetWindowRect(rect);
    }
    IWindowOSServices* window = held->GetOSWindow();
    return window != nullptr ? window->RunModal() : E_FAIL;
}

NHRESULT LDialog::HandleNotification(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LScrollView>(*this, handlers_, sender, notification);
}

HRESULT LDialog::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LScrollView>(*this, handlers_, distributor, id);
}

HRESULT LDialog::ReleaseInternalReferences()
{
    handlers_ = nullptr;
    return LScrollView::ReleaseInternalReferences();
}

} // namespace HY

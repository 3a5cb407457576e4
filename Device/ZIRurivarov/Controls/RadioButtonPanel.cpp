#include "Device/ZIRurivarov/Controls/RadioButtonPanel.h"

#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Utilities/Storage/Holder.h"

namespace HY {

namespace {

constexpr const char16_t* kValueChange = u"NID_VALUE_CHANGE";
constexpr const char16_t* kSelectionChange = u"NID_SELECTION_CHANGE";

} // namespace

LRadioButtonPanel::LRadioButtonPanel(const RCPtr<LControl>& parent, const WideString& name) : LPanel(parent, name) {}

int32_t LRadioButtonPanel::Initialize()
{
    // The group is formed even when the panel's own set-up reported a problem: a panel without
    // a parent distributor still groups its buttons.
    LPanel::Initialize();
    RCPtr<LControl> self(this);
    handlers_ = RCPtr<LNotificationHandler<LRadioButtonPanel>>(new LNotificationHandler<LRadioButtonPanel>(this));
    buttons_.Clear();
    const ChildControlList& children = GetChildren();
    for (uint32_t i = 0; i < children.GetCount(); ++i) {
        auto* button = dynamic_cast<LButton*>(children.GetAt(i, 2).Get());
        if (button == nullptr)
            continue;
        button->SetIsRadio(true);
        button->SetAutoValueSet(true);
        buttons_.Add(RCPtr<LButton>(button));
        handlers_->RegisterForNotification(&LRadioButtonPanel::OnButtonValueChange,
                                           NotificationDistributorRCPtr(button), kValueChange);
    }
    if (buttons_.GetCount() != 0) {
        // The radio behaviour turns every other radio sibling off; none of it is reported.
        initialising_ = true;
        RCPtr<LButton>(buttons_[0])->SetOn(true);
        initialising_ = false;
    }
    return 0;
}

uint32_t LRadioButtonPanel::GetSelectedIndex() const
{
    for (uint32_t i = 0; i < buttons_.GetCount(); ++i) {
        if (buttons_[i] && buttons_[i]->IsOn())
            return i;
    }
    return kNoSelection;
}

NHRESULT LRadioButtonPanel::OnButtonValueChange(const NotificationDistributorRCPtr& sender,
                                                const ConstNotificationRCPtr&)
{
    // The button's own value hook has already turned its radio siblings off when this arrives,
    // so the first member that is on is the one that just turned on. A member turning off is
    // only the other half of that change.
    auto* button = dynamic_cast<LButton*>(sender.Get());
    if (initialising_ || button == nullptr || !button->IsOn())
        return 0;
    RCPtr<LControl> self(this);
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, kSelectionChange,
                          ConstRCPtr<LRefCountedObject>(LHolder<uint32_t>::Create(GetSelectedIndex()).Get()));
    if (notification)
        SendNotification(notification);
    return 0;
}

NHRESULT LRadioButtonPanel::HandleNotification(const NotificationDistributorRCPtr& sender,
                                               const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LPanel>(*this, handlers_, sender, notification);
}

HRESULT LRadioButtonPanel::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LPanel>(*this, handlers_, distributor, id);
}

HRESULT LRadioButtonPanel::ReleaseInternalReferences()
{
    handlers_ = nullptr;
    buttons_.Clear();
    return LPanel::ReleaseInternalReferences();
}

} // namespace HY

// What the designer's pages and dialogs share: finding a named child of a given class, and telling
// the host of a user change with the page's own "NID_VALUE_CHANGE".
#pragma once

#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/Notification/Notification.h"

namespace HY::DesignerPages {

inline constexpr const char16_t* kValueChange = u"NID_VALUE_CHANGE";
inline constexpr const char16_t* kSelectionChange = u"NID_SELECTION_CHANGE";

// The parent's child of that name when it is a T; null without a parent or such a child.
template <class T>
RCPtr<T> ChildAs(const LControl* parent, const char16_t* name)
{
    return parent ? RCPtr<T>(dynamic_cast<T*>(parent->GetChild(name).Get())) : RCPtr<T>();
}

template <class T>
RCPtr<T> ChildAs(const LControl& parent, const char16_t* name)
{
    return ChildAs<T>(&parent, name);
}

// "NID_VALUE_CHANGE" with no parameter, delivered at once by the page's own distributor.
inline void SendValueChange(LControl& page)
{
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, kValueChange, {});
    if (notification)
        page.SendNotification(notification);
}

} // namespace HY::DesignerPages

// What the designer's pages share: finding the children their layouts give them (by name in a
// given parent, as the class they need; a missing child, or one of another class, raises
// "Failed Result", which the page's Initialize turns into E_FAIL), and folding their sections
// open and shut with the animated vertical size.
#pragma once

#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"

namespace HY::DesignerPages {

template <class T>
RCPtr<T> RequireChild(const LControl* parent, const char16_t* name)
{
    T* child = parent != nullptr ? dynamic_cast<T*>(parent->GetChild(name).Get()) : nullptr;
    if (child == nullptr)
        ThrowIfFailed(E_FAIL);
    return RCPtr<T>(child);
}

// The section grows to its maximum height, or shrinks to nothing, one unit per millisecond.
inline void ExpandSection(const RCPtr<LControl>& section)
{
    if (section)
        section->StartGrow(1);
}

inline void CollapseSection(const RCPtr<LControl>& section)
{
    if (section)
        section->StartShrink(1);
}

// "NID_VALUE_CHANGE" without a parameter, from the page itself.
inline void SendPageValueChange(LControl& page)
{
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, u"NID_VALUE_CHANGE", {});
    if (notification)
        page.SendNotification(notification);
}

} // namespace HY::DesignerPages

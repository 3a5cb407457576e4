// What the designer's pages and dialogs share: finding a named child of a given class (or
// requiring it), telling the host of a user change with the page's own "NID_VALUE_CHANGE",
// folding their sections open and shut with the animated vertical size, and the double click on
// a row of a list that does what the page's Edit button does.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Notification/Notification.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"

namespace HY::DesignerPages {

inline constexpr const char16_t* kValueChange = u"NID_VALUE_CHANGE";
inline constexpr const char16_t* kSelectionChange = u"NID_SELECTION_CHANGE";
// What a list of a page reports for a double click on a row.
inline constexpr const char16_t* kItemDoubleClicked = u"NID_ITEM_DOUBLE_CLICKED";
// The command of the "Rename ..." item of a page's name box menu.
inline constexpr const char16_t* kRenameComponent = u"NID_RENAME_COMPONENT";

// Whether the notification came from that control.
inline bool IsFrom(const NotificationDistributorRCPtr& sender, const LControl* control)
{
    return control != nullptr && sender.Get() == static_cast<const LNotificationDistributor*>(control);
}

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

// The same for a child the page cannot do without: a missing one, or one of another class,
// raises "Failed Result", which the page's Initialize turns into E_FAIL.
template <class T>
RCPtr<T> RequireChild(const LControl* parent, const char16_t* name)
{
    RCPtr<T> child = ChildAs<T>(parent, name);
    if (!child)
        ThrowIfFailed(E_FAIL);
    return child;
}

// Half away from zero, as the pages read every whole number from an up-down.
inline int32_t Rounded(double value)
{
    return static_cast<int32_t>(value >= 0 ? value + 0.5 : value - 0.5);
}

template <class UpDown>
int32_t ReadRounded(const RCPtr<UpDown>& upDown)
{
    return Rounded(upDown->GetCurrentValue());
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

// "NID_VALUE_CHANGE" with no parameter, delivered at once by the page's own distributor.
inline void SendValueChange(LControl& page)
{
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, kValueChange, {});
    if (notification)
        page.SendNotification(notification);
}

// A double click on a row presses the page's Edit button, as a person would: the press shows
// and the click follows once the press time is over, after the mouse is let go; a disabled (or
// missing) button does nothing.
inline void PressForDoubleClick(const RCPtr<LButton>& button)
{
    if (button && button->IsEnabledWithAncestors())
        button->SimulateClick();
}

} // namespace HY::DesignerPages

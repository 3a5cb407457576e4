// The handler table a standard control keeps for its own class (LNotificationHandler<Self>,
// made in Initialize) beside the tables of its bases. Every such control answers notifications
// and removes handlers the same way, through these two steps:
//
//     NHRESULT LSlider::HandleNotification(const NotificationDistributorRCPtr& s, const ConstNotificationRCPtr& n)
//     {
//         return HandleThroughOwnTable<LPanel>(*this, handlers_, s, n);
//     }
#pragma once

#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/Notification/NotificationHandler.h"

namespace HY {

// Once the control is created, its own table answers first; what the table leaves (no table,
// no entry, or NH_FORWARD_TO_BASE) goes to Base, the class the control derives from.
template <class Base, class Self>
NHRESULT HandleThroughOwnTable(Self& self, const RCPtr<LNotificationHandler<Self>>& table,
                               const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification)
{
    if (self.IsCreated() && table) {
        const NHRESULT result = table->Handle(sender, notification);
        if (result != NH_FORWARD_TO_BASE)
            return result;
    }
    return self.Base::HandleNotification(sender, notification);
}

// Drops the pair from the control's own table, then lets Base drop it from its tables and
// registrations.
template <class Base, class Self>
HRESULT RemoveFromOwnTable(Self& self, const RCPtr<LNotificationHandler<Self>>& table,
                           const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    if (table)
        table->UnregisterForNotification(distributor, id);
    return self.Base::RemoveNotificationHandler(distributor, id);
}

} // namespace HY

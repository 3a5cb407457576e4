/*
 * Keeps a client's own record of its registrations in step with the distributors it registers
 * with. Each registration stands for one internal reference and one step of the counter, and a
 * distributor is listed once however many identifiers it serves. Registering adds to all three,
 * and the two ways of unregistering take the same amounts away again.
 */
#include "Device/ZIRurivarov/Notification/NotificationClient.h"

#include "Device/ZIRurivarov/Notification/NotificationDistributor.h"

namespace HY {

NHRESULT LNotificationClient::HandleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    // A class that does not override this lets every notification pass on unhandled.
    return NH_FORWARD_TO_BASE;
}

NotificationID LNotificationClient::RegisterForNotification(const NotificationDistributorRCPtr& distributor,
                                                            const char16_t* text, uint32_t flags)
{
    if (!distributor)
        return nullptr;
    const NotificationID id = LNotification::InternID(text);
    if (id == nullptr)
        return nullptr;
    const HRESULT added = distributor->AddClient(RCPtr<LNotificationClient>(this), id, flags);
    if (added < 0)
        return id;
    // AddClient answers 0 only for a new registration; 1 means that only the flags may have
    // changed, and counting it again would leave an internal reference that no removal drops.
    if (added == 0) {
        // The registration's reference to this client counts as internal.
        AddInternalReference();
        ++registrationCount_;
    }
    if (distributors_.IndexOf(distributor.Get()) == Array<LNotificationDistributor*>::kNotFound)
        distributors_.Add(distributor.Get());
    return id;
}

HRESULT LNotificationClient::UnregisterForNotification(const NotificationDistributorRCPtr& distributor,
                                                       const char16_t* text)
{
    // Tested before the arguments, so a client without registrations gets 1 whatever it passes.
    if (registrationCount_ == 0)
        return 1;
    if (!distributor || text == nullptr)
        return E_INVALIDARG;
    // Held for the whole call: the registration's reference goes before its
    // internal count does, and without this one the gap would look like the
    // last outside reference going.
    const RCPtr<LNotificationClient> self(this);
    const HRESULT removed = distributor->RemoveClient(self, text);
    if (removed == 0) {
        DropInternalReference();
        --registrationCount_;
        // The distributor may still serve this client for another identifier; it is forgotten only
        // with the last one.
        if (!distributor->IsClientRegistered(self)) {
            const uint32_t index = distributors_.IndexOf(distributor.Get());
            if (index != Array<LNotificationDistributor*>::kNotFound)
                distributors_.RemoveItems(index, 1);
        }
    }
    return removed;
}

int32_t LNotificationClient::UnregisterAllNotifications()
{
    const int32_t registrations = registrationCount_;
    if (registrations < 1)
        return 0;
    for (int32_t i = 0; i < registrations; ++i)
        DropInternalReference();
    const RCPtr<LNotificationClient> self(this);
    int32_t removed = 0;
    // Runs backwards, so that removing an entry does not shift those still to be visited.
    for (int32_t i = static_cast<int32_t>(distributors_.GetCount()) - 1; i >= 0; --i) {
        // The registrations about to go may be all that keeps the distributor alive, and the list
        // holds only a plain pointer.
        const NotificationDistributorRCPtr distributor(distributors_.GetAt(static_cast<uint32_t>(i)));
        removed += distributor->RemoveClientFromAll(self);
        distributors_.RemoveItems(static_cast<uint32_t>(i), 1);
    }
    registrationCount_ = 0;
    return removed;
}

HRESULT LNotificationClient::ReleaseInternalReferences()
{
    UnregisterAllNotifications();
    // Succeeds only when no internal reference is left and a single reference remains.
    return GetInternalRefCount() == 0 && GetRefCount() == 1 ? S_OK : E_FAIL;
}

} // namespace HY

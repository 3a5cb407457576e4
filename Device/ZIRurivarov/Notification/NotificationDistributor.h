// A publishing point of notifications: clients register with a distributor
// per identifier, and sending a notification calls, on the sender's thread,
// every client registered for its identifier, the most recent first. The list
// of one identifier's clients survives change during the delivery: a client
// removed before its turn is not called, one added is called from the next
// send on, and one that removes itself does not disturb the order.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Notification/Notification.h"
#include "Device/ZIRurivarov/Notification/NotificationClient.h"
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrArray.h"
#include "Device/ZIRurivarov/Utilities/Storage/Synchronization.h"

namespace HY {

class LNotificationDistributor : public virtual LRefCountedObject {
public:
    // One registration of a client for one identifier.
    class LNotificationRegisteredClientInfo : public LTaggableObject {
    public:
        LNotificationRegisteredClientInfo(const RCPtr<LNotificationClient>& client, uint32_t flags)
            : client(client), flags(flags)
        {
        }

        const RCPtr<LNotificationClient> client;
        // For a latest-only registration, the instance posted last and not yet
        // delivered; guarded by the pool's lock.
        ConstNotificationRCPtr latest;
        uint32_t flags;
    };
    using ClientInfoRCPtr = RCPtr<LNotificationRegisteredClientInfo>;

    // The registrations for one identifier, in registration order.
    class LNotificationClientPool : public LRefCountedObject {
    public:
        explicit LNotificationClientPool(NotificationID id) : id_(id) {}

        // Calls every registered client, the last registered first; 1 when
        // nobody is registered, else 0.
        HRESULT Dispatch(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
        // Delivers to the one registration at index; returns the cursor after
        // the call (index itself when a latest-only client was skipped), or
        // the registration count when index is not below it.
        int32_t DispatchFromIndex(const NotificationDistributorRCPtr& sender, int32_t index,
                                  const ConstNotificationRCPtr& notification);

        NotificationID GetID() const noexcept { return id_; }
        uint32_t GetFlags() const;
        uint32_t GetRegistrationCount() const;
        // The registration at index, or null past the end.
        ClientInfoRCPtr GetRegistration(uint32_t index) const;
        // Makes notification the latest of every latest-only registration.
        void SetLatest(const ConstNotificationRCPtr& notification);

    private:
        friend class LNotificationDistributor;

        // The registration at i for a call, with the cursor set to i, or null
        // to skip it (a latest-only registration not waiting for this
        // notification). Its latest moves to delivered. Under the lock, which
        // a post on another thread takes to set the latest.
        ClientInfoRCPtr TakeForCallLocked(int32_t i, const ConstNotificationRCPtr& notification,
                                          ConstNotificationRCPtr& delivered);
        int32_t FindLocked(const LNotificationClient* client) const;
        void RecomputeFlagsLocked();

        mutable Mutex lock_;
        uint32_t flags_ = 0;
        const NotificationID id_;
        RCPtrArray<LNotificationRegisteredClientInfo, 1, 0> registrations_;
        // The registration being called; removals below it move it down.
        int32_t cursor_ = 0;
    };
    using ClientPoolRCPtr = RCPtr<LNotificationClientPool>;

    // 0 a new registration; 1 already registered (flags updated) or an empty
    // text; E_INVALIDARG for a null client.
    HRESULT AddClient(const RCPtr<LNotificationClient>& client, const char16_t* text, uint32_t flags = 0);
    // 0 removed; 1 no such registration; E_INVALIDARG for a null client or an
    // empty text.
    HRESULT RemoveClient(const RCPtr<LNotificationClient>& client, const char16_t* text);
    // Returns the number of registrations removed.
    int32_t RemoveClientFromAll(const RCPtr<LNotificationClient>& client);
    bool IsClientRegistered(const RCPtr<LNotificationClient>& client) const;
    // Asks every registered client to unregister, the last pool and the last
    // registration first. The only call into clients under this distributor's
    // lock, which their removal takes again on this thread.
    HRESULT DetachAllClients();
    // 0 and the registration's flags; E_FAIL when there is none.
    HRESULT GetClientData(const RCPtr<LNotificationClient>& client, const char16_t* text, uint32_t& flags) const;
    ClientPoolRCPtr FindClientPool(NotificationID id) const;
    // Delivers at once on this thread: E_INVALIDARG for a null notification,
    // 1 when nobody is registered for it, else 0.
    HRESULT SendNotification(const ConstNotificationRCPtr& notification);

    int32_t GetRegistrationCount() const;

    // Every distributor that holds registrations, once; it keeps them alive.
    static uint32_t GetDistributorListCount();

private:
    ClientPoolRCPtr FindPoolLocked(NotificationID id) const;
    // The bookkeeping of one removed registration, under lock_.
    void OnRegistrationRemovedLocked();

    // Guards the pools and the registration count; before any pool's lock.
    mutable Mutex lock_;
    RCPtrArray<LNotificationClientPool, 1, 0> pools_;
    int32_t registrationCount_ = 0;
};

} // namespace HY

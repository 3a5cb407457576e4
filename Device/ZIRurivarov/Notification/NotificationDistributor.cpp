/*
 * Holds one pool of registered clients per identifier and hands a sent notification to the clients
 * in the matching pool. Registering finds or creates the pool; each registration keeps both its
 * client and the distributor alive until it is removed. Locks are taken in one order, the
 * distributor's first and then a pool's or the global list's. SendNotification holds neither of
 * its locks while a handler runs, so handlers may register and unregister; a cursor in the pool,
 * corrected by each removal, tells a dispatch where to go on.
 */
#include "Device/ZIRurivarov/Notification/NotificationDistributor.h"

#include <vector>

#include "Device/ZIRurivarov/Utilities/Storage/RegistryMembership.h"

namespace HY {

namespace {

// Every distributor with at least one registration, holding a reference that
// the distributor counts as internal. Nothing reads it; its lock is a leaf,
// taken under a distributor's lock. Never destroyed, like the identifiers.
struct DistributorList {
    Mutex lock;
    RCPtrArray<LNotificationDistributor, 1, 0> list;
};

DistributorList& Distributors()
{
    static DistributorList& distributors = *new DistributorList;
    return distributors;
}

// Creates the list during static initialization, before main runs.
[[maybe_unused]] const bool kDistributorListCreated = (Distributors(), true);

} // namespace

// ---- Client pool ----

uint32_t LNotificationDistributor::LNotificationClientPool::GetFlags() const
{
    MutexLock lock(&lock_);
    return flags_;
}

uint32_t LNotificationDistributor::LNotificationClientPool::GetRegistrationCount() const
{
    MutexLock lock(&lock_);
    return registrations_.GetCount();
}

LNotificationDistributor::ClientInfoRCPtr LNotificationDistributor::LNotificationClientPool::GetRegistration(
    uint32_t index) const
{
    MutexLock lock(&lock_);
    // An index past the end gives null, because registrations may have gone since the caller read
    // the count.
    return index < registrations_.GetCount() ? registrations_.GetAt(index) : ClientInfoRCPtr();
}

// The caller holds the pool's lock, and the index is good only while it does. -1 means not
// registered; AddClient relies on that to keep one registration per client in a pool.
int32_t LNotificationDistributor::LNotificationClientPool::FindLocked(const LNotificationClient* client) const
{
    for (int32_t i = static_cast<int32_t>(registrations_.GetCount()) - 1; i >= 0; --i) {
        if (registrations_.GetAt(static_cast<uint32_t>(i))->client.Get() == client)
            return i;
    }
    return -1;
}

// Rebuilds the union of the registrations' flags. Removing a registration or replacing its flags
// may clear a bit that no other one has: with flags 1 and 0 the union is 1, and once the first is
// gone it must be 0.
void LNotificationDistributor::LNotificationClientPool::RecomputeFlagsLocked()
{
    uint32_t flags = 0;
    for (uint32_t i = 0; i < registrations_.GetCount(); ++i)
        flags |= registrations_.GetAt(i)->flags;
    flags_ = flags;
}

// Records the notification in each latest-only registration, for TakeForCallLocked to compare
// with. After A and then B are recorded, a dispatch of A skips such a registration and a dispatch
// of B calls it.
void LNotificationDistributor::LNotificationClientPool::SetLatest(const ConstNotificationRCPtr& notification)
{
    // The replaced notifications are released after the lock: a release may
    // destroy one, and with it its parameter.
    std::vector<ConstNotificationRCPtr> replaced;
    MutexLock lock(&lock_);
    // The union of flags spares the walk when no registration wants only the latest.
    if ((flags_ & kNotifyLatestOnly) == 0)
        return;
    for (uint32_t i = 0; i < registrations_.GetCount(); ++i) {
        LNotificationRegisteredClientInfo& info = *registrations_.GetAt(i);
        if ((info.flags & kNotifyLatestOnly) == 0)
            continue;
        ConstNotificationRCPtr old = std::move(info.latest);
        info.latest = notification;
        if (old)
            replaced.push_back(std::move(old));
    }
}

// Decides, under the caller's lock, whether registration i is to be called. Null means skip it,
// and then the cursor is left as it was; i must be a valid index.
LNotificationDistributor::ClientInfoRCPtr LNotificationDistributor::LNotificationClientPool::TakeForCallLocked(
    int32_t i, const ConstNotificationRCPtr& notification, ConstNotificationRCPtr& delivered)
{
    ClientInfoRCPtr info = registrations_.GetAt(static_cast<uint32_t>(i));
    if ((info->flags & kNotifyLatestOnly) != 0) {
        // A latest-only registration is called only for the instance posted
        // last, once; another thread may be posting a newer one right now.
        if (info->latest.Get() != notification.Get())
            return nullptr;
        // Moved to the caller's variable, which outlives the lock, so that a last reference is not
        // released under it.
        delivered = std::move(info->latest);
    }
    // Set before the handler runs, so that a removal at a lower index during the call can pull it
    // down.
    cursor_ = i;
    return info;
}

// Calls the registrations from the last to the first. With three of them, index 2 is called first;
// if its handler removes index 0, the cursor drops from 2 to 1 and the next step takes index 0,
// which is the former index 1. Clients added meanwhile go to the end and are not called in this
// round. The result is 1 only when the pool was empty at the start.
HRESULT LNotificationDistributor::LNotificationClientPool::Dispatch(const NotificationDistributorRCPtr& sender,
                                                                    const ConstNotificationRCPtr& notification)
{
    // One lock per registration: it finds the next one to call, reading the
    // cursor that removals during the previous call have moved.
    int32_t i = -1;
    bool called = false;
    for (bool first = true;; first = false) {
        ClientInfoRCPtr info;
        ConstNotificationRCPtr delivered; // released after the lock
        {
            MutexLock lock(&lock_);
            const int32_t count = static_cast<int32_t>(registrations_.GetCount());
            if (first) {
                if (count == 0)
                    return 1;
                // One past the end, since the step below subtracts one before use.
                i = count;
            } else if (called) {
                // The cursor counts only after a call; after a skipped registration the local
                // index is still the right place.
                i = cursor_;
            }
            --i;
            // Registrations removed meanwhile: go on from the last one.
            if (i >= count)
                i = count - 1;
            if (i < 0)
                break;
            info = TakeForCallLocked(i, notification, delivered);
        }
        called = static_cast<bool>(info);
        if (called) {
            // The handler may unregister its own client; this reference keeps the client alive
            // until the handler returns.
            const RCPtr<LNotificationClient> client = info->client;
            client->HandleNotification(sender, notification);
        }
    }
    return 0;
}

// A single step of the walk, for a caller that keeps the position itself. An index out of range
// calls nobody and returns the count; a skipped registration returns the index unchanged. After a
// call the result is where that registration's place is now: index 2 becomes 1 if the handler
// removed index 0.
int32_t LNotificationDistributor::LNotificationClientPool::DispatchFromIndex(const NotificationDistributorRCPtr& sender,
                                                                             int32_t index,
                                                                             const ConstNotificationRCPtr& notification)
{
    ClientInfoRCPtr info;
    ConstNotificationRCPtr delivered; // released after the lock
    {
        MutexLock lock(&lock_);
        const int32_t count = static_cast<int32_t>(registrations_.GetCount());
        if (index < 0 || index >= count)
            return count;
        info = TakeForCallLocked(index, notification, delivered);
    }
    if (!info)
        return index;
    const RCPtr<LNotificationClient> client = info->client;
    client->HandleNotification(sender, notification);
    // Locked again because removals on other threads write the cursor too.
    MutexLock lock(&lock_);
    return cursor_;
}

// ---- Distributor ----

LNotificationDistributor::ClientPoolRCPtr LNotificationDistributor::FindPoolLocked(NotificationID id) const
{
    for (int32_t i = static_cast<int32_t>(pools_.GetCount()) - 1; i >= 0; --i) {
        const ClientPoolRCPtr& pool = pools_.GetAt(static_cast<uint32_t>(i));
        // Compares pointers, so the identifier must be an interned one; equal characters at
        // another address do not match.
        if (pool->GetID() == id)
            return pool;
    }
    return nullptr;
}

LNotificationDistributor::ClientPoolRCPtr LNotificationDistributor::FindClientPool(NotificationID id) const
{
    // The returned reference keeps the pool usable after this lock is released.
    MutexLock lock(&lock_);
    return FindPoolLocked(id);
}

// Returns 0 for a new registration, 1 for an existing one or an empty text, and E_INVALIDARG for a
// null client. LNotificationClient counts a registration only on 0.
HRESULT LNotificationDistributor::AddClient(const RCPtr<LNotificationClient>& client, const char16_t* text,
                                            uint32_t flags)
{
    if (!client)
        return E_INVALIDARG;
    const NotificationID id = LNotification::InternID(text);
    if (id == nullptr)
        return 1;
    // Held to the end, so that no other thread can add or remove a registration between the first
    // search and the second one below.
    MutexLock lock(&lock_);
    ClientPoolRCPtr pool = FindPoolLocked(id);
    bool registered = false;
    if (pool) {
        MutexLock poolLock(&pool->lock_);
        registered = pool->FindLocked(client.Get()) >= 0;
    }
    if (!registered) {
        // The registration holds a reference to this distributor, counted as
        // internal: a distributor lives while it has registrations.
        AddRef();
        AddInternalReference();
        // The first registration puts the distributor on the global list;
        // OnRegistrationRemovedLocked takes it off with the last.
        if (++registrationCount_ == 1) {
            DistributorList& distributors = Distributors();
            MutexLock listLock(&distributors.lock);
            AddToRegistry(distributors.list, this);
        }
    }
    if (!pool) {
        pool = ClientPoolRCPtr(new LNotificationClientPool(id));
        pools_.Add(pool);
    }
    MutexLock poolLock(&pool->lock_);
    const int32_t index = pool->FindLocked(client.Get());
    if (index < 0) {
        pool->registrations_.Add(ClientInfoRCPtr(new LNotificationRegisteredClientInfo(client, flags)));
        // A new registration can only add bits, so the union needs no rebuilding.
        pool->flags_ |= flags;
    } else if (LNotificationRegisteredClientInfo& info = *pool->registrations_.GetAt(static_cast<uint32_t>(index));
               info.flags != flags) {
        info.flags = flags;
        pool->RecomputeFlagsLocked();
    }
    return registered ? 1 : 0;
}

// Undoes what AddClient did for one registration: the count, the list entry when the count reaches
// 0, the internal mark and the reference. It must run once per removed registration, with the
// distributor's lock held.
void LNotificationDistributor::OnRegistrationRemovedLocked()
{
    if (--registrationCount_ == 0) {
        DistributorList& distributors = Distributors();
        MutexLock listLock(&distributors.lock);
        RemoveFromRegistry(distributors.list, this);
    }
    // The callers hold a reference of their own, so this never destroys the
    // distributor under its lock.
    DropInternalReference();
    Release();
}

// Returns 0 when a registration was removed and 1 when there was none. A pool that becomes empty
// stays in place for the next client of its identifier.
HRESULT LNotificationDistributor::RemoveClient(const RCPtr<LNotificationClient>& client, const char16_t* text)
{
    if (!client || text == nullptr || text[0] == 0)
        return E_INVALIDARG;
    const NotificationID id = LNotification::InternID(text);
    // Declared before the locks, so released after them: the registration's
    // client and this distributor may die with their last references.
    ClientInfoRCPtr removed;
    const NotificationDistributorRCPtr self(this);
    MutexLock lock(&lock_);
    const ClientPoolRCPtr pool = FindPoolLocked(id);
    if (!pool)
        return 1;
    {
        MutexLock poolLock(&pool->lock_);
        const int32_t index = pool->FindLocked(client.Get());
        if (index < 0)
            return 1;
        pool->registrations_.RemoveItem(static_cast<uint32_t>(index), removed);
        // Entries above the removed one slide down by one, and a running dispatch must follow:
        // with the cursor at 2, removing index 0 makes it 1. Removing index 2 itself leaves it at
        // 2, and the next step goes to 1 as it should.
        if (index < pool->cursor_)
            --pool->cursor_;
        pool->RecomputeFlagsLocked();
    }
    OnRegistrationRemovedLocked();
    return 0;
}

int32_t LNotificationDistributor::RemoveClientFromAll(const RCPtr<LNotificationClient>& client)
{
    if (!client)
        return 0;
    // Collects the registrations so that their clients are released after the locks, as in
    // RemoveClient.
    RCPtrArray<LNotificationRegisteredClientInfo, 1, 0> removed;
    const NotificationDistributorRCPtr self(this);
    MutexLock lock(&lock_);
    int32_t count = 0;
    for (uint32_t p = 0; p < pools_.GetCount(); ++p) {
        LNotificationClientPool& pool = *pools_.GetAt(p);
        MutexLock poolLock(&pool.lock_);
        // Searches anew after each removal, since the indices have shifted, until the client is no
        // longer found.
        for (int32_t index = pool.FindLocked(client.Get()); index >= 0; index = pool.FindLocked(client.Get())) {
            ClientInfoRCPtr info;
            pool.registrations_.RemoveItem(static_cast<uint32_t>(index), info);
            removed.Add(info);
            if (index < pool.cursor_)
                --pool.cursor_;
            ++count;
        }
        pool.RecomputeFlagsLocked();
    }
    // Each registration held its own reference to the distributor, so three removed registrations
    // need three releases.
    for (int32_t i = 0; i < count; ++i)
        OnRegistrationRemovedLocked();
    return count;
}

// A client asks this after a removal, to learn whether it can forget the distributor.
bool LNotificationDistributor::IsClientRegistered(const RCPtr<LNotificationClient>& client) const
{
    MutexLock lock(&lock_);
    for (uint32_t p = 0; p < pools_.GetCount(); ++p) {
        LNotificationClientPool& pool = *pools_.GetAt(p);
        MutexLock poolLock(&pool.lock_);
        if (pool.FindLocked(client.Get()) >= 0)
            return true;
    }
    return false;
}

// Asks each client to unregister itself instead of dropping the registrations here, so that the
// client's own count and list stay correct. The request comes back into RemoveClient on this
// thread while the distributor's lock is held, so that lock must allow its owner to enter again.
HRESULT LNotificationDistributor::DetachAllClients()
{
    // Keeps the distributor alive past the unlock, as the leaving clients may take its last other
    // references.
    const NotificationDistributorRCPtr self(this);
    MutexLock lock(&lock_);
    for (int32_t p = static_cast<int32_t>(pools_.GetCount()) - 1; p >= 0; --p) {
        const ClientPoolRCPtr pool = pools_.GetAt(static_cast<uint32_t>(p));
        for (int32_t i = static_cast<int32_t>(pool->GetRegistrationCount()) - 1; i >= 0; --i) {
            RCPtr<LNotificationClient> client;
            {
                MutexLock poolLock(&pool->lock_);
                // One client's leaving may remove several registrations; the index then falls back
                // to the last one left.
                if (i >= static_cast<int32_t>(pool->registrations_.GetCount()))
                    i = static_cast<int32_t>(pool->registrations_.GetCount()) - 1;
                if (i < 0)
                    break;
                client = pool->registrations_.GetAt(static_cast<uint32_t>(i))->client;
            }
            // Called without the pool's lock, and with the reference taken above, since the
            // registration that held the client goes during the call.
            client->UnregisterForNotification(self, pool->GetID());
        }
    }
    return 0;
}

// Writes flags only on success; on E_FAIL the caller's value is unchanged.
HRESULT LNotificationDistributor::GetClientData(const RCPtr<LNotificationClient>& client, const char16_t* text,
                                                uint32_t& flags) const
{
    const NotificationID id = LNotification::InternID(text);
    if (id == nullptr || !client)
        return E_FAIL;
    MutexLock lock(&lock_);
    const ClientPoolRCPtr pool = FindPoolLocked(id);
    if (!pool)
        return E_FAIL;
    MutexLock poolLock(&pool->lock_);
    const int32_t index = pool->FindLocked(client.Get());
    if (index < 0)
        return E_FAIL;
    flags = pool->registrations_.GetAt(static_cast<uint32_t>(index))->flags;
    return 0;
}

HRESULT LNotificationDistributor::SendNotification(const ConstNotificationRCPtr& notification)
{
    if (!notification)
        return E_INVALIDARG;
    const ClientPoolRCPtr pool = FindClientPool(notification->GetID());
    // Gives 1 when the identifier never had a client here, the same answer Dispatch gives for an
    // emptied pool.
    if (!pool)
        return 1;
    return pool->Dispatch(NotificationDistributorRCPtr(this), notification);
}

int32_t LNotificationDistributor::GetRegistrationCount() const
{
    MutexLock lock(&lock_);
    return registrationCount_;
}

// Counts distributors, not registrations: one with five clients adds 1.
uint32_t LNotificationDistributor::GetDistributorListCount()
{
    DistributorList& distributors = Distributors();
    MutexLock lock(&distributors.lock);
    return distributors.list.GetCount();
}

} // namespace HY

// A class's table of notification handlers: (sender, identifier) to one of
// its member operations. The owner is the client that holds the distributor
// registrations; its HandleNotification asks the table first and passes what
// the table leaves (no entry, or NH_FORWARD_TO_BASE) to its base class:
//
//     NHRESULT r = mNotificationHandlerRCPtr->Handle(sender, notification);
//     return r != NH_FORWARD_TO_BASE ? r : Base::HandleNotification(sender, notification);
#pragma once

#include <cstdint>
#include <map>
#include <utility>

#include "Device/ZIRurivarov/Notification/NotificationClient.h"
#include "Device/ZIRurivarov/Notification/NotificationDistributor.h"

namespace HY {

template <class T>
class LNotificationHandler : public virtual LRefCountedObject {
public:
    using Handler = NHRESULT (T::*)(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);

    // The owner keeps the table, so the table does not keep the owner.
    explicit LNotificationHandler(T* owner) : owner_(owner) {}

    // Registers the owner with distributor and enters handler for the pair;
    // an existing entry for the pair is kept (the first handler wins).
    // 0; E_INVALIDARG for a null distributor; E_FAIL when the owner's
    // registration gives no identifier.
    HRESULT RegisterForNotification(Handler handler, const NotificationDistributorRCPtr& distributor,
                                    const char16_t* text, uint32_t flags = 0)
    {
        if (!distributor)
            return E_INVALIDARG;
        const NotificationID id = owner_->RegisterForNotification(distributor, text, flags);
        if (id == nullptr)
            return E_FAIL;
        handlers_.try_emplace(MakeKey(distributor.Get(), id), handler);
        return 0;
    }

    // For notifications handed to the owner without a distributor (hot-key
    // commands): an entry under a null sender, no registration.
    HRESULT RegisterForDirectNotification(Handler handler, const char16_t* text)
    {
        const NotificationID id = LNotification::InternID(text);
        if (id == nullptr)
            return E_FAIL;
        handlers_.try_emplace(MakeKey(nullptr, id), handler);
        return 0;
    }

    // Removes the entry; the owner's registration with distributor stays.
    bool UnregisterForNotification(const NotificationDistributorRCPtr& distributor, const char16_t* text)
    {
        const NotificationID id = LNotification::InternID(text);
        return id != nullptr && handlers_.erase(MakeKey(distributor.Get(), id)) > 0;
    }

    // Calls the handler entered for exactly (sender, identifier) and returns
    // its result; NH_FORWARD_TO_BASE when there is none.
    NHRESULT Handle(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification) const
    {
        if (!notification)
            return NH_FORWARD_TO_BASE;
        const auto found = handlers_.find(MakeKey(sender.Get(), notification->GetID()));
        if (found == handlers_.end())
            return NH_FORWARD_TO_BASE;
        return (owner_->*found->second)(sender, notification);
    }

    bool HasHandler(const LNotificationDistributor* sender, const char16_t* text) const
    {
        const NotificationID id = LNotification::InternID(text);
        return id != nullptr && handlers_.contains(MakeKey(sender, id));
    }

private:
    // Sender first, then identifier, both as unsigned numbers.
    using Key = std::pair<uintptr_t, uintptr_t>;
    static Key MakeKey(const LNotificationDistributor* sender, NotificationID id)
    {
        return {reinterpret_cast<uintptr_t>(sender), reinterpret_cast<uintptr_t>(id)};
    }

    T* owner_;
    std::map<Key, Handler> handlers_;
};

} // namespace HY

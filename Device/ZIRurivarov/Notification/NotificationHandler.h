// A class's table of notification handlers: (sender, identifier) to one of
// its member operations. The owner is the client that holds the distributor
// registrations; its HandleNotification asks the table first and passes what
// the table leaves (no entry, or NH_FORWARD_TO_BASE) to its base class:
//
//     NHRESULT r = mNotificationHandlerRCPtr->Handle(sender, notification);
//     return r != NH_FORWARD_TO_BASE ? r : Base::HandleNotification(sender, notification);
//
// CAutoNotificationDisabler suspends one entry of such a table, with its
// registration, for a scope: a control that changes a control it listens to
// does not hear its own change.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <utility>

#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"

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

    // The handler entered for (sender, text); false when there is none.
    bool FindHandler(const LNotificationDistributor* sender, const char16_t* text, Handler& handler) const
    {
        const NotificationID id = LNotification::InternID(text);
        const auto found = id != nullptr ? handlers_.find(MakeKey(sender, id)) : handlers_.end();
        if (found == handlers_.end())
            return false;
        handler = found->second;
        return true;
    }

    T* GetOwner() const noexcept { return owner_; }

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

// Takes one registration of a handler table's owner out for the life of the
// guard: the entry for (distributor, text) and the owner's registration with
// the distributor go, and both come back, with the same handler and flags,
// when the guard ends. A registration that cannot be taken out, or not put
// back, raises "Failed Result". The guard holds the table, the distributor
// and the owner, so none of them goes while the registration is out.
template <class T>
class CAutoNotificationDisabler {
public:
    CAutoNotificationDisabler(const RCPtr<LNotificationHandler<T>>& table, const NotificationDistributorRCPtr& distributor,
                              const char16_t* text)
        : table_(table), distributor_(distributor), id_(LNotification::InternID(text)),
          uncaught_(std::uncaught_exceptions())
    {
        if (!table_ || !distributor_ || id_ == nullptr || !table_->FindHandler(distributor_.Get(), id_, handler_))
            ThrowIfFailed(E_FAIL);
        owner_ = RCPtr<T>(table_->GetOwner());
        if (distributor_->GetClientData(owner_, id_, flags_) < 0)
            ThrowIfFailed(E_FAIL);
        // The owner's own unregistering may drop the entry itself; whatever
        // it does, the registration must be gone afterwards.
        const HRESULT removed = owner_->UnregisterForNotification(distributor_, id_);
        table_->UnregisterForNotification(distributor_, id_);
        uint32_t remaining = 0;
        if (removed != 0 || distributor_->GetClientData(owner_, id_, remaining) >= 0)
            ThrowIfFailed(removed < 0 ? removed : E_FAIL);
    }

    // Puts the registration back. A failure is raised unless the scope is
    // already being left by an exception, which then goes on alone.
    ~CAutoNotificationDisabler() noexcept(false)
    {
        const HRESULT restored = table_->RegisterForNotification(handler_, distributor_, id_, flags_);
        if (restored < 0 && std::uncaught_exceptions() == uncaught_)
            ThrowIfFailed(restored);
    }

    CAutoNotificationDisabler(const CAutoNotificationDisabler&) = delete;
    CAutoNotificationDisabler& operator=(const CAutoNotificationDisabler&) = delete;

private:
    RCPtr<LNotificationHandler<T>> table_;
    NotificationDistributorRCPtr distributor_;
    RCPtr<T> owner_;
    NotificationID id_;
    typename LNotificationHandler<T>::Handler handler_ = nullptr;
    uint32_t flags_ = 0;
    int uncaught_;
};

} // namespace HY

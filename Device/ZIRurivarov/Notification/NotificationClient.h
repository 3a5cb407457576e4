// The receiving side of notifications: LNotificationReceiver is anything a
// distributor or a queue can hand a notification to; LNotificationClient is a
// receiver that registers with distributors for one identifier at a time and
// leaves every one of them when its last outside reference goes.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Notification/Notification.h"
#include "Device/ZIRurivarov/Utilities/Storage/Array.h"

namespace HY {

class LNotificationDistributor;
using NotificationDistributorRCPtr = RCPtr<LNotificationDistributor>;

// The result of a notification handler: NH_FORWARD_TO_BASE passes the
// notification on to the base class's handling, anything else ends it.
using NHRESULT = int32_t;
inline constexpr NHRESULT NH_FORWARD_TO_BASE = 0;
inline constexpr NHRESULT NH_HANDLED = 1;

// Bit 0 of a registration's flags: the client wants only the instance of its
// identifier that was posted last (a burst of status texts shows the last).
inline constexpr uint32_t kNotifyLatestOnly = 1;

class LNotificationReceiver : public virtual LRefCountedObject {
public:
    // sender may be null (a notification handed over without a distributor).
    // Distributors ignore the result.
    virtual NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                        const ConstNotificationRCPtr& notification) = 0;
    virtual HRESULT UnregisterForNotification(const NotificationDistributorRCPtr& distributor,
                                              const char16_t* text) = 0;
};

// A client and its registrations belong to one thread (the UI thread in the
// panel); only posting crosses threads.
class LNotificationClient : public LNotificationReceiver {
public:
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;

    // Registers with distributor for text; returns the identifier, or null for
    // a null distributor or an empty text. A second registration for the same
    // identifier keeps one, with the new flags.
    NotificationID RegisterForNotification(const NotificationDistributorRCPtr& distributor, const char16_t* text,
                                           uint32_t flags = 0);
    // 0 removed; 1 nothing to remove; E_INVALIDARG for a null distributor or text.
    HRESULT UnregisterForNotification(const NotificationDistributorRCPtr& distributor, const char16_t* text) override;
    // Leaves every distributor; returns the number of registrations removed.
    int32_t UnregisterAllNotifications();

    // The registrations count as internal references of the client: when
    // only they remain, the client unregisters everywhere and can die.
    HRESULT ReleaseInternalReferences() override;

    int32_t GetRegistrationCount() const noexcept { return registrationCount_; }

private:
    int32_t registrationCount_ = 0;
    // Each distributor holding at least one registration of this client,
    // once. Not counted: the registrations keep the distributors alive.
    Array<LNotificationDistributor*> distributors_;
};

} // namespace HY

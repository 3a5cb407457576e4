// The framework's one message type: an interned identifier, an optional
// parameter object and the flag a queue sets while it holds the notification.
// Identifiers are texts interned into one process-wide registry, so that
// everything downstream compares them by pointer. Notifications can be
// recycled through a process-wide pool while the application switches it on.
#pragma once

#include <atomic>
#include <cstdint>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"
#include "Device/ZIRurivarov/Utilities/Storage/Synchronization.h"

namespace HY {

// An interned identifier: the characters of one registry entry. Two
// identifiers name the same notification exactly when the pointers are equal.
using NotificationID = const char16_t*;

class LNotification : public virtual LRefCountedObject {
public:
    // The identifier of text (a literal, a string's characters or an earlier
    // identifier); null for a null or empty text. Callable from any thread.
    static NotificationID InternID(const char16_t* text);
    // A copy of the registry of every text interned so far, in the order of
    // first use, taken under the notification lock: other threads may intern
    // while the caller reads it. Entries are never removed, so identifiers
    // stay valid until exit; each entry's characters are its identifier.
    static StringArray GetIDRegistry();
    // The text of an identifier; empty for a pointer the registry does not hold.
    static WideString GetIDText(NotificationID id);

    // A notification for text and parameter, taken from the pool while
    // pooling is on; null for a null or empty text.
    static ConstRCPtr<LNotification>& Create(ConstRCPtr<LNotification>& out, const char16_t* text,
                                             const ConstRCPtr<LRefCountedObject>& parameter = nullptr);
    // Always a new notification; null for a null or empty text.
    static ConstRCPtr<LNotification>& CreateNew(ConstRCPtr<LNotification>& out, const char16_t* text,
                                                const ConstRCPtr<LRefCountedObject>& parameter = nullptr);
    // Switching pooling off destroys every parked notification.
    static void SetPoolingEnabled(bool enabled);
    static bool IsPoolingEnabled();
    // Parked notifications, for diagnostics and tests.
    static uint32_t GetPooledCount();

    NotificationID GetID() const noexcept { return id_; }
    const ConstRCPtr<LRefCountedObject>& GetParameter() const noexcept { return parameter_; }
    bool IsPosted() const noexcept { return posted_.load(std::memory_order_acquire); }
    // Written only by the queues: set by the posting thread before the queue
    // takes the notification, cleared on the draining thread after delivery.
    // A notification is never const itself, so the flag is writable through a
    // shared reference, which is how queues hold it.
    void SetPosted(bool posted) const noexcept { posted_.store(posted, std::memory_order_release); }
    // Marks the notification posted unless it already is; false when it was.
    bool TryMarkPosted() const noexcept { return !posted_.exchange(true, std::memory_order_acq_rel); }

    StringableText ToString() const override;
    // Parks the notification in the pool, parameter dropped, when the last
    // reference goes while pooling is on.
    int32_t Release() override;

protected:
    LNotification(NotificationID id, const ConstRCPtr<LRefCountedObject>& parameter) : id_(id), parameter_(parameter) {}
    ~LNotification() override = default;

private:
    NotificationID id_;
    ConstRCPtr<LRefCountedObject> parameter_;
    mutable std::atomic<bool> posted_{false};
    // Set while Release parks the notification, so that the pool's own
    // reference passing through Release does not park it again.
    std::atomic<bool> releasing_{false};
};

using ConstNotificationRCPtr = ConstRCPtr<LNotification>;

} // namespace HY

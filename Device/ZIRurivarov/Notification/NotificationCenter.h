// Named distributors with a queue of their own, and the process-wide set of
// them. The application's idle processing drains every center on the UI
// thread; other threads reach the user interface by posting into a center.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Notification/NotificationDistributor.h"
#include "Device/ZIRurivarov/Notification/NotificationQueue.h"
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrArray.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

class LNotificationCenter : public LNotificationDistributor, public LNotificationQueue {
public:
    const WideString& GetName() const noexcept { return name_; }

    // When only internal references remain: every client is asked to leave,
    // the queue is emptied and unbound, and the center can die.
    HRESULT ReleaseInternalReferences() override;

private:
    friend class LNotificationCenterManager;
    explicit LNotificationCenter(const WideString& name) : name_(name) {}
    // The center delivers its own queue: a binding counted as internal.
    void BindToItself();
    // One drain of the queue for the manager.
    void DrainQueue(bool sendIdle) { Drain(sendIdle); }

    WideString name_;
};

// Created on first use; the application releases it at its end, which lets
// every center that nobody else holds go (asking its clients to leave), and
// the next use creates a new one. Its centers are looked up and drained, and
// the manager released, on the UI thread only.
class LNotificationCenterManager : public virtual LRefCountedObject {
public:
    // The manager, created when there is none.
    static const RCPtr<LNotificationCenterManager>& GetInstance();
    // Drops the process's reference to the manager and sets it to none. A
    // drain in progress keeps the manager until it returns.
    static void ReleaseInstance();

    // The center named key (case-sensitive), created when missing; null for
    // an empty key.
    RCPtr<LNotificationCenter> GetNotificationCenter(const WideString& key);
    // Drains every center, the last created first; true when any queue still
    // holds notifications.
    bool ProcessQueues(bool sendIdle);
    uint32_t GetCenterCount() const { return centers_.GetCount(); }

private:
    LNotificationCenterManager() = default;

    RCPtrArray<LNotificationCenter, 1, 0> centers_;
};

} // namespace HY

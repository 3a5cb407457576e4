// Posting, the asynchronous half of notifications: any thread puts a
// notification into a queue, and the owning (UI) thread later drains the
// queue through its distributor. Every queue shares one process-wide lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "Device/ZIRurivarov/Notification/NotificationClient.h"
#include "Device/ZIRurivarov/Notification/NotificationDistributor.h"
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrQueue.h"
#include "Device/ZIRurivarov/Utilities/Storage/Synchronization.h"

namespace HY {

class LNotificationQueue : public virtual LRefCountedObject {
public:
    // A receiver that posts a copy of whatever it is handed into its queue.
    // Its binding to the queue counts as an internal reference of the queue.
    class LPostingReceiver : public LNotificationReceiver {
    public:
        NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                    const ConstNotificationRCPtr& notification) override;
        // A posting receiver is never registered as a client.
        HRESULT UnregisterForNotification(const NotificationDistributorRCPtr&, const char16_t*) override
        {
            return E_FAIL;
        }
        bool IsBound() const noexcept { return queue_.Get() != nullptr; }

    private:
        friend class LNotificationQueue;
        explicit LPostingReceiver(LNotificationQueue* queue);
        RCPtr<LNotificationQueue> TakeQueue() const;
        void Unbind();

        // Read by posting threads while the owner may unbind it; a reference
        // is taken from it only under the queue lock.
        RCPtr<LNotificationQueue, std::atomic<LNotificationQueue*>> queue_;
    };

    LNotificationQueue();
    ~LNotificationQueue() override;

    // The number queued after the post; E_INVALIDARG for a null notification
    // or one already posted, E_FAIL when no distributor is bound. A post wakes
    // the draining thread (SetPostWakeUp) unless a wake-up is already pending.
    HRESULT PostNotification(const ConstNotificationRCPtr& notification);
    // What wakes the thread that drains the queues (the UI thread blocked in
    // its message loop) when something is posted from any thread; none to stop.
    static void SetPostWakeUp(std::function<void()> wakeUp);
    // Called by the draining thread before it drains: later posts wake it again.
    static void TakePendingWakeUp();
    // Delivers what was queued when it began (unless a drain of this queue is
    // already running further up the stack), then sends "NID_IDLE" when asked.
    // Returns true when notifications are still queued.
    bool ProcessQueue(bool sendIdle);
    // Discards what is queued and unbinds the queue from its distributor and
    // its posting receiver, for good.
    HRESULT Detach();
    // Binds the queue once; E_FAIL when already bound or detached; a null
    // distributor changes nothing.
    HRESULT SetDistributor(const NotificationDistributorRCPtr& distributor);
    NotificationDistributorRCPtr GetDistributor() const;
    RCPtr<LPostingReceiver> GetPostingReceiver() const;

    uint32_t Enqueue(const ConstNotificationRCPtr& notification);
    ConstNotificationRCPtr Dequeue();
    uint32_t GetCount() const { return ring_.GetCount(); }
    uint32_t GetSlotCount() const { return ring_.GetSlotCount(); }
    // Dequeues everything unsent, posted flags cleared; true when something
    // arrived meanwhile.
    bool Flush();

    // A queue whose last outside reference goes detaches itself, which lets
    // the receiver's reference go.
    HRESULT ReleaseInternalReferences() override;

protected:
    // Binding the queue to the object it belongs to (a center to itself)
    // counts as an internal reference of the queue.
    HRESULT SetDistributor(const NotificationDistributorRCPtr& distributor, bool internal);
    // Steps of a drain without the final count.
    void Drain(bool sendIdle);

private:
    std::atomic<bool> processing_{false};
    RCPtrQueue<LNotification, 256, Mutex> ring_;
    // Guarded by the queue lock.
    NotificationDistributorRCPtr distributor_;
    bool distributorIsInternal_ = false;
    RCPtr<LPostingReceiver> postingReceiver_;
    ConstNotificationRCPtr idle_;
};

} // namespace HY

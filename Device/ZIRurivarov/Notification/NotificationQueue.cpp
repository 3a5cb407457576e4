#include "Device/ZIRurivarov/Notification/NotificationQueue.h"

#include <mutex>

#include <utility>

namespace HY {

namespace {

// Delivery runs on the owning thread only; the flag makes a drain entered
// again from a handler skip the delivery.
class ProcessingGuard {
public:
    explicit ProcessingGuard(std::atomic<bool>& flag) : flag_(flag)
    {
        bool idle = false;
        entered_ = flag_.compare_exchange_strong(idle, true, std::memory_order_acq_rel);
    }
    ~ProcessingGuard()
    {
        if (entered_)
            flag_.store(false, std::memory_order_release);
    }
    ProcessingGuard(const ProcessingGuard&) = delete;
    ProcessingGuard& operator=(const ProcessingGuard&) = delete;
    bool Entered() const noexcept { return entered_; }

private:
    std::atomic<bool>& flag_;
    bool entered_ = false;
};

// The latest-only registrations of the identifier learn of a post.
void MarkLatest(const NotificationDistributorRCPtr& distributor, const ConstNotificationRCPtr& notification)
{
    if (const auto pool = distributor->FindClientPool(notification->GetID()))
        pool->SetLatest(notification);
}

} // namespace

namespace {

// One lock for every queue's ring and bindings. Never destroyed: queues held
// by static objects may post or flush during exit.
Mutex& QueueLock()
{
    static Mutex& lock = *new Mutex;
    return lock;
}

[[maybe_unused]] const bool kQueueLockCreated = (QueueLock(), true);

} // namespace

// ---- Posting receiver ----

LNotificationQueue::LPostingReceiver::LPostingReceiver(LNotificationQueue* queue) : queue_(queue) {}

RCPtr<LNotificationQueue> LNotificationQueue::LPostingReceiver::TakeQueue() const
{
    MutexLock lock(&QueueLock());
    return RCPtr<LNotificationQueue>(queue_.Get());
}

void LNotificationQueue::LPostingReceiver::Unbind()
{
    RCPtr<LNotificationQueue> released;
    {
        MutexLock lock(&QueueLock());
        released = queue_;
        queue_ = nullptr;
    }
}

NHRESULT LNotificationQueue::LPostingReceiver::HandleNotification(const NotificationDistributorRCPtr&,
                                                                 const ConstNotificationRCPtr& notification)
{
    const RCPtr<LNotificationQueue> queue = TakeQueue();
    if (!queue || !notification)
        return NH_FORWARD_TO_BASE;
    ConstNotificationRCPtr copy;
    LNotification::Create(copy, notification->GetID(), notification->GetParameter());
    if (copy)
        queue->PostNotification(copy); // a copy that cannot be posted is dropped
    return NH_FORWARD_TO_BASE;
}

// ---- Queue ----

namespace {

// The draining thread's wake-up, and whether one is on its way already (so that a burst of
// posts wakes it once).
std::mutex wakeUpLock;
std::function<void()> postWakeUp;
std::atomic<bool> wakeUpPending{false};

void WakeAfterPost()
{
    if (wakeUpPending.exchange(true))
        return;
    std::lock_guard guard(wakeUpLock);
    if (postWakeUp)
        postWakeUp();
}

} // namespace

void LNotificationQueue::SetPostWakeUp(std::function<void()> wakeUp)
{
    std::lock_guard guard(wakeUpLock);
    postWakeUp = std::move(wakeUp);
    wakeUpPending = false;
}

void LNotificationQueue::TakePendingWakeUp() { wakeUpPending = false; }

LNotificationQueue::LNotificationQueue() : ring_(&QueueLock())
{
    postingReceiver_ = RCPtr<LPostingReceiver>(new LPostingReceiver(this));
    AddInternalReference();
    LNotification::Create(idle_, u"NID_IDLE");
}

LNotificationQueue::~LNotificationQueue()
{
    Flush();
}

HRESULT LNotificationQueue::SetDistributor(const NotificationDistributorRCPtr& distributor)
{
    return SetDistributor(distributor, false);
}

HRESULT LNotificationQueue::SetDistributor(const NotificationDistributorRCPtr& distributor, bool internal)
{
    if (!distributor)
        return 0;
    MutexLock lock(&QueueLock());
    if (distributor_ || !postingReceiver_)
        return E_FAIL;
    distributor_ = distributor;
    distributorIsInternal_ = internal;
    if (internal)
        AddInternalReference();
    return 0;
}

NotificationDistributorRCPtr LNotificationQueue::GetDistributor() const
{
    MutexLock lock(&QueueLock());
    return distributor_;
}

RCPtr<LNotificationQueue::LPostingReceiver> LNotificationQueue::GetPostingReceiver() const
{
    MutexLock lock(&QueueLock());
    return postingReceiver_;
}

HRESULT LNotificationQueue::PostNotification(const ConstNotificationRCPtr& notification)
{
    if (!notification || notification->IsPosted())
        return E_INVALIDARG;
    const NotificationDistributorRCPtr distributor = GetDistributor();
    if (!distributor)
        return E_FAIL;
    // Two threads posting one notification at once: one of them wins.
    if (!notification->TryMarkPosted())
        return E_INVALIDARG;
    MarkLatest(distributor, notification);
    const auto count = static_cast<HRESULT>(Enqueue(notification));
    WakeAfterPost();
    return count;
}

uint32_t LNotificationQueue::Enqueue(const ConstNotificationRCPtr& notification)
{
    // Notifications are never const objects; the ring holds them as they are.
    return ring_.Enqueue(RCPtr<LNotification>(const_cast<LNotification*>(notification.Get())));
}

ConstNotificationRCPtr LNotificationQueue::Dequeue()
{
    RCPtr<LNotification> out;
    ring_.Dequeue(out);
    return out;
}

bool LNotificationQueue::Flush()
{
    for (uint32_t n = GetCount(); n > 0 && GetCount() > 0; --n)
        Dequeue()->SetPosted(false);
    return GetCount() > 0;
}

void LNotificationQueue::Drain(bool sendIdle)
{
    const NotificationDistributorRCPtr distributor = GetDistributor();
    {
        ProcessingGuard guard(processing_);
        if (guard.Entered()) {
            // Only what is queued now: a handler that posts again cannot keep
            // the thread in this drain. A handler may also flush or detach
            // this queue, so the count is looked at before each item.
            for (uint32_t n = GetCount(); n > 0 && GetCount() > 0; --n) {
                const ConstNotificationRCPtr notification = Dequeue();
                if (distributor)
                    distributor->SendNotification(notification);
                notification->SetPosted(false);
            }
        }
    }
    if (sendIdle && distributor && idle_)
        distributor->SendNotification(idle_);
}

bool LNotificationQueue::ProcessQueue(bool sendIdle)
{
    Drain(sendIdle);
    return GetCount() > 0;
}

HRESULT LNotificationQueue::Detach()
{
    Flush();
    NotificationDistributorRCPtr distributor;
    RCPtr<LPostingReceiver> receiver;
    {
        MutexLock lock(&QueueLock());
        distributor = std::move(distributor_);
        receiver = std::move(postingReceiver_);
        // The internal counts go first: the references they stand for are
        // released below, and a count above the internal ones by exactly one
        // would otherwise look like the last outside reference going.
        if (distributor && distributorIsInternal_)
            DropInternalReference();
        distributorIsInternal_ = false;
        if (receiver)
            DropInternalReference();
    }
    if (receiver)
        receiver->Unbind();
    return 0;
}

HRESULT LNotificationQueue::ReleaseInternalReferences()
{
    Detach();
    return GetInternalRefCount() == 0 && GetRefCount() == 1 ? S_OK : E_FAIL;
}

} // namespace HY

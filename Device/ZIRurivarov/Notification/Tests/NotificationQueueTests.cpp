/*
 * Checks the path of a posted notification: PostNotification marks it and puts it into the ring of
 * a queue, and ProcessQueue later sends it through the bound distributor and clears the mark. The
 * fixture binds one queue to one distributor and records the values that arrive, in order, along
 * with the idle notifications. Handlers that post, drain again or detach from inside a delivery
 * test the limits of a running drain. The last tests do the same for notification centers, which
 * are found by name through a manager and drained together.
 */
#include "Device/ZIRurivarov/Notification/NotificationQueue.h"

#include <gtest/gtest.h>

#include <string>

#include "Device/ZIRurivarov/Notification/NotificationCenter.h"
#include "Device/ZIRurivarov/Notification/Tests/NotificationTestSupport.h"
#include "Device/ZIRurivarov/Utilities/Storage/Holder.h"

namespace {

using namespace HY;
using namespace NotificationTest;

// The value travels as the parameter of the notification, so that a test can tell apart instances
// with the same identifier.
ConstNotificationRCPtr Make(const char16_t* text, double value = 0)
{
    ConstNotificationRCPtr notification;
    return LNotification::CreateNew(notification, text, ConstRCPtr<LRefCountedObject>(new LHolder<double>(value)));
}

double ValueOf(const ConstNotificationRCPtr& notification)
{
    // Works for notifications made by Make above: casting to a reference throws std::bad_cast when
    // the parameter is of another type.
    return dynamic_cast<const LHolder<double>&>(*notification->GetParameter()).Get();
}

// A queue bound to a distributor of its own, as a root window keeps them,
// and a client that records the values it is sent.
class QueueFixture : public ::testing::Test {
protected:
    class ValueClient : public LNotificationClient {
    public:
        NHRESULT HandleNotification(const NotificationDistributorRCPtr&,
                                    const ConstNotificationRCPtr& notification) override
        {
            // Idle notifications are sorted out first because ValueOf needs a parameter of the
            // type that Make attaches.
            if (notification->GetID() == LNotification::InternID(u"NID_IDLE")) {
                ++idles;
            } else {
                values += (values.empty() ? "" : ",") + std::to_string(static_cast<int>(ValueOf(notification)));
                postedDuringCall += notification->IsPosted() ? 1 : 0;
            }
            if (onCall) {
                // The action is moved out and the member cleared before the call, so it runs once.
                // An action that drains again can lead back into this method, where it would
                // otherwise start itself over. The explicit null is needed because a moved-from
                // std::function is not guaranteed to be empty.
                auto action = std::move(onCall);
                onCall = nullptr;
                action();
            }
            return NH_HANDLED;
        }
        std::string values;
        int idles = 0;
        // The posted flag is cleared only after delivery.
        int postedDuringCall = 0;
        std::function<void()> onCall;
    };

    void SetUp() override
    {
        // Asserted here, because posting to a queue without a distributor fails and the tests
        // would then fail for the wrong reason.
        ASSERT_EQ(queue->SetDistributor(distributor), 0);
        client->RegisterForNotification(distributor, u"NID_VALUE_CHANGE");
        client->RegisterForNotification(distributor, u"NID_IDLE");
    }
    void TearDown() override
    {
        client->UnregisterAllNotifications();
        // Also runs after tests that have detached the queue themselves, so a second Detach must
        // do no harm.
        queue->Detach();
    }

    NotificationDistributorRCPtr distributor = MakeDistributor();
    RCPtr<LNotificationQueue> queue{new LNotificationQueue};
    RCPtr<ValueClient> client{new ValueClient};
};

TEST_F(QueueFixture, ThreeHundredPostsAreKeptAndDeliveredInOrder)
{
    // A post returns the number queued after it, so post number i returns i as long as nothing is
    // drained.
    for (int i = 1; i <= 300; ++i)
        ASSERT_EQ(queue->PostNotification(Make(u"NID_VALUE_CHANGE", i)), i);
    // One slot of the ring stays free, so 256 slots hold 255. Posts 256 to 300 are 45 more, and
    // 256 + 45 gives the 301 slots checked below.
    EXPECT_EQ(queue->GetCount(), 300u);
    // 255 fit into the first 256 slots; each later post added one.
    EXPECT_EQ(queue->GetSlotCount(), 301u);
    EXPECT_FALSE(queue->ProcessQueue(false));
    std::string expected;
    for (int i = 1; i <= 300; ++i) {
        if (i > 1)
            expected += ',';
        expected += std::to_string(i);
    }
    EXPECT_EQ(client->values, expected);
    EXPECT_EQ(client->postedDuringCall, 300);
    EXPECT_EQ(client->idles, 0);
}

TEST_F(QueueFixture, PostResults)
{
    const ConstNotificationRCPtr notification = Make(u"NID_VALUE_CHANGE", 1);
    EXPECT_EQ(queue->PostNotification(nullptr), E_INVALIDARG);
    EXPECT_EQ(queue->PostNotification(notification), 1);
    EXPECT_TRUE(notification->IsPosted());
    // The posted mark refuses an instance that is still waiting, and the count stays at 1. Once
    // delivered, the same instance could be posted again.
    EXPECT_EQ(queue->PostNotification(notification), E_INVALIDARG);
    EXPECT_EQ(queue->GetCount(), 1u);
    queue->ProcessQueue(false);
    EXPECT_FALSE(notification->IsPosted());
    // Neither the ring nor the drain keeps a reference after delivery; the local holder is the
    // last one.
    EXPECT_EQ(notification->GetRefCount(), 1);

    // Without a distributor nothing is queued or marked.
    const RCPtr<LNotificationQueue> unbound(new LNotificationQueue);
    EXPECT_EQ(unbound->PostNotification(notification), E_FAIL);
    EXPECT_FALSE(notification->IsPosted());
    // Binding null succeeds but does not use up the one binding a queue gets, so the real
    // distributor is still accepted next. The one after that is refused.
    EXPECT_EQ(unbound->SetDistributor(nullptr), 0);
    EXPECT_EQ(unbound->SetDistributor(distributor), 0);
    EXPECT_EQ(unbound->SetDistributor(MakeDistributor()), E_FAIL);
}

TEST_F(QueueFixture, HandlerPostsDuringADrainAreDeliveredByTheNext)
{
    queue->PostNotification(Make(u"NID_VALUE_CHANGE", 1));
    queue->PostNotification(Make(u"NID_VALUE_CHANGE", 2));
    // The drain begins with two queued and delivers two. The 3 arrives during the first call,
    // stays behind 2 in the ring and is left over, so the drain returns true. Without that limit,
    // a handler that posts on each call would keep a drain going forever.
    client->onCall = [&] { queue->PostNotification(Make(u"NID_VALUE_CHANGE", 3)); };
    EXPECT_TRUE(queue->ProcessQueue(true));
    EXPECT_EQ(client->values, "1,2");
    // Idle is sent when asked for even though a notification is still waiting.
    EXPECT_EQ(client->idles, 1);
    EXPECT_FALSE(queue->ProcessQueue(true));
    EXPECT_EQ(client->values, "1,2,3");
    EXPECT_EQ(client->idles, 2);
}

TEST_F(QueueFixture, IdleIsSentEvenWhenNothingIsQueued)
{
    EXPECT_FALSE(queue->ProcessQueue(true));
    EXPECT_EQ(client->idles, 1);
    EXPECT_FALSE(queue->ProcessQueue(false));
    EXPECT_EQ(client->idles, 1);
}

// A drain entered again from a handler skips the delivery (the outer one
// goes on) but still sends the idle notification.
TEST_F(QueueFixture, ReentrantDrainSkipsDeliveryAndTheOuterOneGoesOn)
{
    for (int i = 1; i <= 3; ++i)
        queue->PostNotification(Make(u"NID_VALUE_CHANGE", i));
    bool innerResult = false;
    // Runs while 1 is being delivered. The inner drain finds the queue already processing, leaves
    // 2 and 3 to the outer one and returns true because they are still there.
    client->onCall = [&] { innerResult = queue->ProcessQueue(true); };
    EXPECT_FALSE(queue->ProcessQueue(false));
    EXPECT_TRUE(innerResult); // 2 and 3 were still queued then
    EXPECT_EQ(client->values, "1,2,3");
    // This idle comes from the inner call, since the outer one did not ask for any.
    EXPECT_EQ(client->idles, 1);
}

TEST_F(QueueFixture, HandlerThatDetachesTheQueueEndsTheDrain)
{
    queue->PostNotification(Make(u"NID_VALUE_CHANGE", 1));
    // Held here so that its posted mark can be read after the queue has discarded it.
    const ConstNotificationRCPtr second = Make(u"NID_VALUE_CHANGE", 2);
    queue->PostNotification(second);
    client->onCall = [&] { queue->Detach(); };
    // Two were queued when the drain began, but the detach emptied the ring during the first call.
    // The drain has to notice this and not go on to dequeue, which throws on an empty ring.
    EXPECT_FALSE(queue->ProcessQueue(false));
    EXPECT_EQ(client->values, "1");
    EXPECT_FALSE(second->IsPosted());
    EXPECT_EQ(queue->PostNotification(second), E_FAIL);
    // Refused even for the distributor it had before: a detached queue cannot be bound again.
    EXPECT_EQ(queue->SetDistributor(distributor), E_FAIL);
    EXPECT_FALSE(queue->GetPostingReceiver());
}

TEST_F(QueueFixture, LatestOnlyClientSeesOnlyTheLastPostedInstance)
{
    const RCPtr<ValueClient> status(new ValueClient);
    // For this client the pool compares what is being sent with the latest instance posted. By the
    // time 1 is sent the latest is already 2, so 1 is skipped and 2 is delivered; the ordinary
    // client gets both.
    status->RegisterForNotification(distributor, u"NID_VALUE_CHANGE", kNotifyLatestOnly);
    queue->PostNotification(Make(u"NID_VALUE_CHANGE", 1));
    const ConstNotificationRCPtr last = Make(u"NID_VALUE_CHANGE", 2);
    queue->PostNotification(last);
    queue->ProcessQueue(false);
    EXPECT_EQ(status->values, "2");
    EXPECT_EQ(client->values, "1,2");
    // Delivered once: the latest is cleared, so sending the same instance
    // again does not reach the latest-only client.
    distributor->SendNotification(last);
    EXPECT_EQ(status->values, "2");
    EXPECT_EQ(client->values, "1,2,2");
    // The pool has let go of its latest instance as well, so only the local holder counts.
    EXPECT_EQ(last->GetRefCount(), 1);
    status->UnregisterAllNotifications();
}

TEST_F(QueueFixture, FlushDiscardsUnsentAndClearsTheFlags)
{
    const ConstNotificationRCPtr a = Make(u"NID_VALUE_CHANGE", 1);
    queue->PostNotification(a);
    queue->PostNotification(Make(u"NID_VALUE_CHANGE", 2));
    // False because nothing was posted while the flush ran, not because there was nothing to
    // discard.
    EXPECT_FALSE(queue->Flush());
    EXPECT_FALSE(a->IsPosted());
    EXPECT_EQ(queue->GetCount(), 0u);
    queue->ProcessQueue(false);
    EXPECT_EQ(client->values, "");
}

TEST_F(QueueFixture, DequeueOfAnEmptyRingIsABrokenCallingOrder)
{
    // Dequeue does not report an empty ring by returning null, so a caller must know that
    // something is queued.
    EXPECT_THROW(queue->Dequeue(), Exception<std::runtime_error>);
}

TEST_F(QueueFixture, PostingReceiverPostsACopyUntilDetached)
{
    const RCPtr<LNotificationQueue::LPostingReceiver> receiver = queue->GetPostingReceiver();
    ASSERT_TRUE(receiver);
    const ConstNotificationRCPtr original = Make(u"NID_VALUE_CHANGE", 5);
    receiver->HandleNotification(nullptr, original);
    // Posting marks the instance and refuses one already marked. With a copy the original stays
    // unmarked, so it can be handed to the receiver again below.
    EXPECT_FALSE(original->IsPosted()); // a copy went in
    EXPECT_EQ(queue->GetCount(), 1u);
    queue->ProcessQueue(false);
    EXPECT_EQ(client->values, "5");

    queue->Detach();
    EXPECT_FALSE(receiver->IsBound());
    // Handing something to an unbound receiver is allowed and queues nothing, so whoever still
    // holds the receiver need not know that the queue was detached.
    receiver->HandleNotification(nullptr, original);
    EXPECT_EQ(queue->GetCount(), 0u);
    EXPECT_EQ(receiver->UnregisterForNotification(distributor, u"NID_VALUE_CHANGE"), E_FAIL);
}

// The receiver's binding is the queue's internal reference: dropping the last
// outside reference detaches the queue and frees both (a leak is reported by
// the test build).
TEST(NotificationQueue, LastOutsideReferenceFreesTheQueueAndItsReceiver)
{
    RCPtr<LNotificationQueue> queue(new LNotificationQueue);
    EXPECT_EQ(queue->GetInternalRefCount(), 1);
    // The local holder and the binding of the receiver.
    EXPECT_EQ(queue->GetRefCount(), 2);
    // Holding the receiver does not keep the queue alive, because its binding counts as an
    // internal reference.
    const RCPtr<LNotificationQueue::LPostingReceiver> receiver = queue->GetPostingReceiver();
    const NotificationDistributorRCPtr distributor = MakeDistributor();
    queue->SetDistributor(distributor);
    const ConstNotificationRCPtr queued = Make(u"NID_VALUE_CHANGE");
    queue->PostNotification(queued);
    // Only the internal reference is left, so the queue detaches itself: it discards what is
    // queued, unbinds the receiver and lets the distributor go. The checks below look at each of
    // these in turn.
    queue = nullptr;
    EXPECT_FALSE(receiver->IsBound());
    EXPECT_FALSE(queued->IsPosted());
    EXPECT_EQ(queued->GetRefCount(), 1);
    EXPECT_EQ(distributor->GetRefCount(), 1);
}

// ---- Centers ----

// The application's notification center as the framework application will
// give it; the smallest stand-in for these tests.
RCPtr<LNotificationCenter> ApplicationCenter()
{
    // Asks the manager on each call and keeps nothing, so after the manager has been released this
    // gives a new center.
    return LNotificationCenterManager::GetInstance()->GetNotificationCenter(WideString(u"application"));
}

TEST(NotificationCenter, CentersAreFoundByExactName)
{
    const auto& manager = LNotificationCenterManager::GetInstance();
    EXPECT_EQ(manager.Get(), LNotificationCenterManager::GetInstance().Get());
    const RCPtr<LNotificationCenter> application = ApplicationCenter();
    ASSERT_TRUE(application);
    EXPECT_EQ(application->GetName(), WideString(u"application"));
    EXPECT_EQ(ApplicationCenter().Get(), application.Get());
    // Differs only in the case of the first letter, which is enough to make it another center.
    const RCPtr<LNotificationCenter> other = manager->GetNotificationCenter(WideString(u"Application"));
    EXPECT_NE(other.Get(), application.Get());
    EXPECT_FALSE(manager->GetNotificationCenter(WideString()));
    // A center delivers its own queue.
    EXPECT_EQ(application->GetDistributor().Get(), static_cast<LNotificationDistributor*>(application.Get()));
}

TEST(NotificationCenter, ProcessQueuesDrainsEveryCenterLastCreatedFirst)
{
    const auto& manager = LNotificationCenterManager::GetInstance();
    // The order of these two lines matters: the center created last is drained first.
    const RCPtr<LNotificationCenter> first = manager->GetNotificationCenter(WideString(u"drain-test-first"));
    const RCPtr<LNotificationCenter> second = manager->GetNotificationCenter(WideString(u"drain-test-second"));
    CallLog log;
    const RCPtr<LoggingClient> a = MakeClient("first", log);
    const RCPtr<LoggingClient> b = MakeClient("second", log);
    a->RegisterForNotification(first, u"NID_DEVICE_CONNECTION_STATE_CHANGE");
    b->RegisterForNotification(second, u"NID_DEVICE_CONNECTION_STATE_CHANGE");
    a->RegisterForNotification(first, u"NID_IDLE");
    first->PostNotification(Make(u"NID_DEVICE_CONNECTION_STATE_CHANGE"));
    second->PostNotification(Make(u"NID_DEVICE_CONNECTION_STATE_CHANGE"));
    b->onCall = [&](auto&, auto&) { second->PostNotification(Make(u"NID_DEVICE_CONNECTION_STATE_CHANGE")); };
    // True because second's handler posted again while its center was being drained, and that one
    // waits for the next round.
    EXPECT_TRUE(manager->ProcessQueues(true));
    EXPECT_EQ(log.Joined(), "second,first,first"); // the last is first's idle
    log.calls.clear();
    EXPECT_FALSE(manager->ProcessQueues(false));
    // The notification posted by the handler arrives now. The handler does not post a third, or
    // the drain would have returned true.
    EXPECT_EQ(log.Joined(), "second");
    a->UnregisterAllNotifications();
    b->UnregisterAllNotifications();
}


// The application releases the manager at its end: a center nobody else holds
// goes with it, discarding its queue and asking its clients to leave, and the
// next use makes a new manager with new centers.
TEST(NotificationCenter, ReleasingTheManagerLetsItsCentersGoAndTheNextUseStartsAfresh)
{
    CallLog log;
    int clientsDestroyed = 0;
    int paramsDestroyed = 0;
    RCPtr<LoggingClient> client = MakeClient("client", log, &clientsDestroyed);
    // The center is held here just for the length of the statement, so the manager remains its
    // only outside holder; the registration is an internal reference.
    client->RegisterForNotification(ApplicationCenter(), u"NID_APP_EXIT_REQ");
    ConstNotificationRCPtr exit;
    LNotification::CreateNew(exit, u"NID_APP_EXIT_REQ", ConstRCPtr<LRefCountedObject>(new CountedParam(paramsDestroyed)));
    ASSERT_EQ(ApplicationCenter()->PostNotification(exit), 1);
    // Leaves the queued reference as the last one, so that the destruction of the parameter shows
    // when the queue lets go.
    exit = nullptr;

    LNotificationCenterManager::ReleaseInstance();
    EXPECT_EQ(client->GetRegistrationCount(), 0);
    EXPECT_EQ(paramsDestroyed, 1) << "the queued notification was discarded with its center";
    EXPECT_TRUE(log.calls.empty());

    const RCPtr<LNotificationCenter> fresh = ApplicationCenter();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->GetRegistrationCount(), 0);
    EXPECT_EQ(fresh->GetCount(), 0u);
    EXPECT_FALSE(LNotificationCenterManager::GetInstance()->ProcessQueues(false));
    // Its registration went with the old center, so this was the last reference and the client is
    // destroyed at once.
    client = nullptr;
    EXPECT_EQ(clientsDestroyed, 1);
}

// A handler that releases the manager while it drains: the drain goes on
// through the remaining centers, and the manager goes when it is over.
TEST(NotificationCenter, ReleasingTheManagerDuringItsDrainFinishesTheDrain)
{
    const auto& manager = LNotificationCenterManager::GetInstance();
    const RCPtr<LNotificationCenter> first = manager->GetNotificationCenter(WideString(u"release-test-first"));
    const RCPtr<LNotificationCenter> second = manager->GetNotificationCenter(WideString(u"release-test-second"));
    CallLog log;
    const RCPtr<LoggingClient> a = MakeClient("first", log);
    const RCPtr<LoggingClient> b = MakeClient("second", log);
    a->RegisterForNotification(first, u"NID_APP_EXIT_REQ");
    b->RegisterForNotification(second, u"NID_APP_EXIT_REQ");
    // second was created last and is drained first, so the manager is released while first still
    // has its notification waiting.
    b->onCall = [](auto&, auto&) { LNotificationCenterManager::ReleaseInstance(); };
    first->PostNotification(Make(u"NID_APP_EXIT_REQ"));
    second->PostNotification(Make(u"NID_APP_EXIT_REQ"));
    // Both notifications were delivered, and nothing is left in either queue although the manager
    // was released halfway.
    EXPECT_FALSE(manager->ProcessQueues(false));
    EXPECT_EQ(log.Joined(), "second,first");
    // The centers held here outlive the manager; they still deliver.
    second->PostNotification(Make(u"NID_APP_EXIT_REQ"));
    second->ProcessQueue(false);
    EXPECT_EQ(log.Joined(), "second,first,second");
    a->UnregisterAllNotifications();
    b->UnregisterAllNotifications();
}

} // namespace

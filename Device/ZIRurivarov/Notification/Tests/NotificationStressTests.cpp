// Several threads interning, creating and posting notifications while the
// owning thread drains; meant to be run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Device/ZIRurivarov/Notification/NotificationCenter.h"
#include "Device/ZIRurivarov/Notification/NotificationClient.h"
#include "Device/ZIRurivarov/Notification/NotificationDistributor.h"
#include "Device/ZIRurivarov/Notification/NotificationQueue.h"

namespace {

using namespace HY;

constexpr int kPosters = 4;
constexpr int kPostsEach = 2000;

// The parameter of one post: which thread, which of its posts.
class Stamp : public virtual LRefCountedObject {
public:
    Stamp(int thread, int sequence) : thread(thread), sequence(sequence) {}
    const int thread;
    const int sequence;
};

// Checks that each thread's posts arrive complete and in order.
class OrderClient : public LNotificationClient {
public:
    NHRESULT HandleNotification(const NotificationDistributorRCPtr&,
                                const ConstNotificationRCPtr& notification) override
    {
        const auto& stamp = dynamic_cast<const Stamp&>(*notification->GetParameter());
        if (stamp.sequence != next[stamp.thread])
            ++outOfOrder;
        next[stamp.thread] = stamp.sequence + 1;
        ++received;
        return NH_HANDLED;
    }
    int next[kPosters] = {};
    int received = 0;
    int outOfOrder = 0;
};

class LatestClient : public LNotificationClient {
public:
    NHRESULT HandleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) override
    {
        ++received;
        return NH_HANDLED;
    }
    int received = 0;
};

class NotificationStress : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override { LNotification::SetPoolingEnabled(false); }
};

// Worker threads post into a center (as the engine posts into the
// application's) while the owning thread drains it, with and without pooled
// notifications; a latest-only client registered beside the ordinary one.
TEST_P(NotificationStress, PostsFromManyThreadsArriveCompleteAndInOrder)
{
    LNotification::SetPoolingEnabled(GetParam());
    const RCPtr<LNotificationCenter> center = LNotificationCenterManager::GetInstance()->GetNotificationCenter(
        WideString(GetParam() ? u"stress-pooled" : u"stress"));
    const RCPtr<OrderClient> client(new OrderClient);
    const RCPtr<LatestClient> latest(new LatestClient);
    client->RegisterForNotification(center, u"NID_PARAM_MODULE_STATE_CHANGE");
    latest->RegisterForNotification(center, u"NID_PARAM_MODULE_STATE_CHANGE", kNotifyLatestOnly);

    std::atomic<int> finished{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kPosters; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPostsEach; ++i) {
                // A literal at an address of its own each time: interning by text.
                const std::u16string text = u"NID_PARAM_MODULE_STATE_CHANGE";
                ConstNotificationRCPtr notification;
                LNotification::Create(notification, text.c_str(), ConstRCPtr<LRefCountedObject>(new Stamp(t, i)));
                EXPECT_GT(center->PostNotification(notification), 0);
            }
            finished.fetch_add(1);
        });
    }
    while (finished.load() < kPosters || center->GetCount() > 0)
        center->ProcessQueue(true);
    for (std::thread& poster : posters)
        poster.join();

    EXPECT_EQ(client->received, kPosters * kPostsEach);
    EXPECT_EQ(client->outOfOrder, 0);
    for (int t = 0; t < kPosters; ++t)
        EXPECT_EQ(client->next[t], kPostsEach);
    EXPECT_GE(latest->received, 1);
    EXPECT_LE(latest->received, kPosters * kPostsEach);
    client->UnregisterAllNotifications();
    latest->UnregisterAllNotifications();
}

INSTANTIATE_TEST_SUITE_P(Pooling, NotificationStress, ::testing::Bool());

// Threads interning the same new texts at once agree on every identifier.
TEST(NotificationIDStress, ConcurrentInterningAgrees)
{
    constexpr int kTexts = 64;
    std::vector<std::vector<NotificationID>> seen(kPosters, std::vector<NotificationID>(kTexts));
    std::vector<std::thread> threads;
    for (int t = 0; t < kPosters; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTexts; ++i) {
                const std::u16string text = u"NID_STRESS_" + std::u16string(1, char16_t(u'A' + i % 26)) +
                                            std::u16string(1, char16_t(u'a' + i / 26));
                seen[t][i] = LNotification::InternID(text.c_str());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 1; t < kPosters; ++t)
        EXPECT_EQ(seen[t], seen[0]);
}


// A reader of the registry while another thread interns new texts, which
// makes the registry grow: every copy the reader gets is whole, in first-use
// order, and each entry's characters are its identifier.
TEST(NotificationIDStress, RegistryReadWhileAnotherThreadInterns)
{
    constexpr int kTexts = 1500;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kTexts; ++i) {
            const std::string number = std::to_string(i);
            const std::u16string text = u"NID_REGISTRY_GROWTH_" + std::u16string(number.begin(), number.end());
            LNotification::InternID(text.c_str());
        }
        done.store(true);
    });
    uint32_t lastCount = 0;
    int reads = 0;
    int mismatches = 0;
    while (!done.load() || reads == 0) {
        const StringArray registry = LNotification::GetIDRegistry();
        EXPECT_GE(registry.GetCount(), lastCount);
        lastCount = registry.GetCount();
        for (uint32_t i = 0; i < registry.GetCount(); i += 37) {
            if (LNotification::InternID(registry.GetAt(i).GetBuffer()) != registry.GetAt(i).GetBuffer())
                ++mismatches;
        }
        ++reads;
    }
    writer.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_GE(LNotification::GetIDRegistry().GetCount(), static_cast<uint32_t>(kTexts));
}

} // namespace

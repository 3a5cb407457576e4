#include "Device/ZIRurivarov/Utilities/Storage/RCPtrQueue.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>

namespace Queued {

class Message : public virtual HY::LRefCountedObject {
public:
    explicit Message(int sequence) : sequence(sequence) {}
    const int sequence;
};

} // namespace Queued

namespace {

using namespace HY;
using Queued::Message;

RCPtr<Message> Make(int sequence)
{
    return RCPtr<Message>(new Message(sequence));
}

// The function as the compiler names it: clang leaves out the template arguments that are the
// defaults, g++ writes them all.
#if defined(__clang__)
constexpr const char* kDequeue = "HY::RCPtrQueue<Queued::Message>::Dequeue : ";
#else
constexpr const char* kDequeue = "HY::RCPtrQueue<Queued::Message, 256, HY::Mutex>::Dequeue : ";
#endif

TEST(RCPtrQueue, EmptyQueueRefusesADequeue)
{
    Mutex lock;
    RCPtrQueue<Message, 256, Mutex> queue(&lock);
    EXPECT_EQ(queue.GetCount(), 0u);
    RCPtr<Message> out = Make(1);
    try {
        queue.Dequeue(out);
        FAIL() << "an empty queue gave an item";
    } catch (const Exception<std::runtime_error>& error) {
        EXPECT_TRUE(std::string(error.what())
                        .starts_with(std::string("Runtime Error : ") + kDequeue +
                                     "Device/ZIRurivarov/Utilities/Storage/RCPtrQueue.h : Line "))
            << error.what();
    }
    EXPECT_FALSE(out);
    EXPECT_EQ(queue.GetCount(), 0u);
    EXPECT_EQ(queue.GetSlotCount(), 256u);
}

TEST(RCPtrQueue, FullRingGrowsByOneSlotAndKeepsTheOrder)
{
    FastMutex lock;
    RCPtrQueue<Message, 256, FastMutex> queue(&lock);
    for (int i = 1; i <= 255; ++i)
        EXPECT_EQ(queue.Enqueue(Make(i)), static_cast<uint32_t>(i));
    EXPECT_EQ(queue.GetSlotCount(), 256u);
    EXPECT_EQ(queue.Enqueue(Make(256)), 256u);
    EXPECT_EQ(queue.GetSlotCount(), 257u);
    RCPtr<Message> out;
    for (int i = 1; i <= 256; ++i)
        EXPECT_EQ(queue.Dequeue(out)->sequence, i);
    EXPECT_EQ(queue.GetCount(), 0u);
}

// The ring's slot count is what its users see: one more per item that finds
// it full, whether the items have wrapped round its end or not.
TEST(RCPtrQueue, WrappedFullRingAlsoGrowsByOneSlotPerItem)
{
    RCPtrQueue<Message, 4> queue;
    for (int i = 1; i <= 3; ++i)
        queue.Enqueue(Make(i));
    RCPtr<Message> out;
    queue.Dequeue(out);
    queue.Dequeue(out);
    queue.Enqueue(Make(4));
    queue.Enqueue(Make(5)); // full again, wrapped round the end
    EXPECT_EQ(queue.GetSlotCount(), 4u);
    for (int i = 6; i <= 9; ++i) {
        queue.Enqueue(Make(i));
        EXPECT_EQ(queue.GetSlotCount(), static_cast<uint32_t>(i - 1));
    }
    for (int i = 3; i <= 9; ++i)
        EXPECT_EQ(queue.Dequeue(out)->sequence, i);
    EXPECT_EQ(queue.GetCount(), 0u);
}

// Against a deque as the model: waves of enqueues and dequeues wrap the
// indices round the ring and make it grow with the oldest item anywhere in it.
TEST(RCPtrQueue, MatchesAFifoThroughWrapsAndGrowth)
{
    RCPtrQueue<Message, 4> queue; // no lock: one thread
    std::deque<int> model;
    std::mt19937 random(5100);
    int next = 0;
    for (int round = 0; round < 400; ++round) {
        const int enqueues = static_cast<int>(random() % 7);
        const int dequeues = static_cast<int>(random() % 6);
        for (int i = 0; i < enqueues; ++i) {
            model.push_back(next);
            ASSERT_EQ(queue.Enqueue(Make(next++)), model.size());
        }
        for (int i = 0; i < dequeues && !model.empty(); ++i) {
            RCPtr<Message> out;
            ASSERT_EQ(queue.Dequeue(out)->sequence, model.front());
            model.pop_front();
        }
        ASSERT_EQ(queue.GetCount(), model.size());
        ASSERT_GT(queue.GetSlotCount(), model.size());
    }
    EXPECT_GT(queue.GetSlotCount(), 4u);
}

TEST(RCPtrQueue, ReferencesPassThroughTheQueue)
{
    RCPtr<Message> kept = Make(1);
    RCPtr<Message> out;
    {
        RCPtrQueue<Message, 256> queue;
        queue.Enqueue(kept);
        EXPECT_EQ(kept->GetRefCount(), 2);
        queue.Enqueue(Make(2));
        queue.Dequeue(out);
        EXPECT_EQ(out.Get(), kept.Get());
        EXPECT_EQ(kept->GetRefCount(), 2);
        queue.Dequeue(out); // the queue held the only reference: now out does
        EXPECT_EQ(out->sequence, 2);
        EXPECT_EQ(out->GetRefCount(), 1);
        EXPECT_EQ(kept->GetRefCount(), 1);
        queue.Enqueue(kept);
    }
    // Destroying the queue released what it still held.
    EXPECT_EQ(kept->GetRefCount(), 1);
}

} // namespace

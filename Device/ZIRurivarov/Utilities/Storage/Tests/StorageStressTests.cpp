// Many threads on the foundation's shared objects at once; meant to be run
// under ThreadSanitizer as well as on its own.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrQueue.h"
#include "Device/ZIRurivarov/Utilities/Storage/ReuseAllocator.h"
#include "Device/ZIRurivarov/Utilities/Storage/Synchronization.h"
#include "Device/ZIRurivarov/Utilities/Storage/Tests/VariantTestSupport.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantFast.h"

namespace Stress {

class Item : public virtual HY::LRefCountedObject {
public:
    Item(int producer, int sequence) : producer(producer), sequence(sequence) {}
    const int producer;
    const int sequence;
};

// An object that a registry of its own refers to, counted as an internal
// reference; the registry hands out new references to it, as caches do.
class Cached;
class Registry {
public:
    void Add(Cached* object);
    HY::ConstRCPtr<Cached> Lookup()
    {
        std::lock_guard lock(mutex_);
        return entry_;
    }
    void Remove(Cached* object);

private:
    std::mutex mutex_;
    HY::ConstRCPtr<Cached> entry_;
};

class Cached : public HY::LRefCountedObject {
public:
    Cached(Registry* registry, std::atomic<int>* destroyed) : registry_(registry), destroyed_(destroyed) {}
    ~Cached() override { ++*destroyed_; }
    HRESULT ReleaseInternalReferences() override
    {
        registry_->Remove(this);
        return LRefCountedObject::ReleaseInternalReferences();
    }

private:
    Registry* registry_;
    std::atomic<int>* destroyed_;
};

void Registry::Add(Cached* object)
{
    std::lock_guard lock(mutex_);
    entry_ = HY::ConstRCPtr<Cached>(object);
    object->AddInternalReference();
}

void Registry::Remove(Cached* object)
{
    HY::ConstRCPtr<Cached> dropped;
    {
        std::lock_guard lock(mutex_);
        if (entry_.Get() != object)
            return;
        object->DropInternalReference();
        dropped = std::move(entry_);
    }
}

} // namespace Stress

namespace {

using namespace HY;

template <class Lock>
void CheckExclusion()
{
    Lock lock;
    constexpr int kThreads = 4;
    constexpr int kRounds = 50000;
    int counter = 0; // guarded by the lock alone
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                lock.Lock();
                if (inside.fetch_add(1) != 0)
                    overlapped = true;
                ++counter;
                inside.fetch_sub(1);
                lock.Unlock();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(counter, kThreads * kRounds);
}

TEST(FastMutexStress, ExcludesUnderContention)
{
    CheckExclusion<FastMutex>();
    CheckExclusion<Mutex>();
}

// Producers outrun the consumer, so the ring grows while it is in use; every
// item arrives once, in its producer's order.
template <class Lock>
void CheckQueue()
{
    Lock lock;
    RCPtrQueue<Stress::Item, 256, Lock> queue(&lock);
    constexpr int kProducers = 3;
    constexpr int kItems = 20000;
    std::atomic<int> started{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            ++started;
            for (int i = 0; i < kItems; ++i)
                queue.Enqueue(RCPtr<Stress::Item>(new Stress::Item(p, i)));
        });
    }
    // Let the ring fill past its first size before consuming.
    while (queue.GetCount() < 1000)
        std::this_thread::yield();

    std::vector<int> next(kProducers, 0);
    int received = 0;
    RCPtr<Stress::Item> out;
    while (received < kProducers * kItems) {
        if (queue.GetCount() == 0) {
            std::this_thread::yield();
            continue;
        }
        queue.Dequeue(out);
        ASSERT_EQ(out->sequence, next[out->producer]) << "producer " << out->producer;
        ++next[out->producer];
        ++received;
    }
    for (auto& producer : producers)
        producer.join();
    EXPECT_EQ(queue.GetCount(), 0u);
    EXPECT_GT(queue.GetSlotCount(), 256u);
}

TEST(RCPtrQueueStress, ManyProducersOneConsumer)
{
    CheckQueue<FastMutex>();
    CheckQueue<Mutex>();
}

// The last outside holder lets go while a lookup in the object's registry
// takes a new reference. However the two meet, the object must end up
// destroyed: a release that loses the race must not leave it marked as being
// released, or its internal references would never be dropped.
TEST(RefCountedObjectStress, ReleaseRacingANewReferenceStillDestroys)
{
    constexpr int kRounds = 100000;
    std::atomic<int> destroyed{0};
    std::atomic<int> round{0};
    std::atomic<int> lookedUp{0};
    Stress::Registry registry;

    // The two threads hand the rounds to each other. A short spin keeps the
    // looker on a processor of its own, so that its lookups meet the release;
    // after that it blocks on the counter: on a machine whose every core is
    // busy, a thread that only spins takes the time the other one needs.
    const auto waitFor = [](std::atomic<int>& counter, int value) {
        for (int spin = 0, seen = counter.load(); seen < value; ++spin, seen = counter.load()) {
            if (spin < 100)
                std::this_thread::yield();
            else
                counter.wait(seen);
        }
    };
    const auto set = [](std::atomic<int>& counter, int value) {
        counter.store(value);
        counter.notify_all();
    };
    std::thread looker([&] {
        for (int r = 1; r <= kRounds; ++r) {
            waitFor(round, r);
            for (int i = 0; i < 64; ++i) {
                if (!registry.Lookup())
                    break;
            }
            set(lookedUp, r);
        }
    });
    for (int r = 1; r <= kRounds; ++r) {
        auto* object = new Stress::Cached(&registry, &destroyed);
        ConstRCPtr<Stress::Cached> holder(object);
        registry.Add(object);
        set(round, r);
        holder = nullptr;
        waitFor(lookedUp, r);
        // Whatever reference the looker still took is gone by now.
        if (destroyed.load() != r) {
            ADD_FAILURE() << "round " << r << ": the object outlived its last reference";
            registry.Remove(object);
            break;
        }
    }
    set(round, kRounds);
    looker.join();
}

TEST(ReuseAllocatorStress, BlocksAreNeverHandedOutTwice)
{
    struct Slot {
        std::atomic<int> owner;
        char padding[24];
    };
    ReuseAllocator<Slot, 16> pool(true);
    constexpr int kThreads = 4;
    std::atomic<bool> doubleUse{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<Slot*> held;
            for (int i = 0; i < 20000; ++i) {
                if (held.size() < 8 && (i % 3 != 2 || held.empty())) {
                    auto* slot = static_cast<Slot*>(pool.Allocate(sizeof(Slot)));
                    new (slot) Slot{{t + 1}, {}};
                    held.push_back(slot);
                } else {
                    Slot* slot = held.back();
                    held.pop_back();
                    if (slot->owner.load() != t + 1)
                        doubleUse = true;
                    slot->~Slot();
                    pool.Free(slot);
                }
            }
            for (Slot* slot : held)
                pool.Free(slot);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(doubleUse.load());
    EXPECT_EQ(pool.GetFreeCount(), pool.GetBlockCount());
}

} // namespace

// Readers on several threads may be the first to ask a shared record node for its children
// at the same moment: all of them must see one child list.
TEST(VariantFastStress, ChildrenOfASharedRecordArrayAreMadeOnce)
{
    using namespace HY;
    using namespace HY::VariantTesting;
    using K = VariantKind;
    Bytes elements;
    for (int i = 0; i < 64; ++i)
        elements = Concat({elements, WholeRecord(1, K::Int32, LittleEndian(i, 4))});
    const Bytes record = WholeRecord(1, K::Array, elements);
    for (int round = 0; round < 20; ++round) {
        VariantFast shared;
        shared.SetFromAADIValue(record.data(), static_cast<uint32_t>(record.size()));
        std::vector<const LVariantContents*> seen(4);
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t) {
            readers.emplace_back([copy = shared, &first = seen[t]] {
                VariantFast element;
                copy.GetAt(5, element);
                first = element.GetContents();
                EXPECT_EQ(element.ToInt32(), 5);
            });
        }
        for (auto& reader : readers)
            reader.join();
        for (const LVariantContents* node : seen)
            EXPECT_EQ(node, seen[0]);
    }
}

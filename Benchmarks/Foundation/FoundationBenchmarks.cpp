// Speed of the framework foundation's hot operations, each timed in the same
// run as the standard facility it stands in for: reference counting against
// std::shared_ptr, FastMutex against std::mutex, the pooled allocator against
// malloc/free, the pointer queue against a mutex-guarded std::deque, and the
// identity map of the renderers' caches against std::unordered_map.
#include <benchmark/benchmark.h>

#include "Benchmarks/Common/AlternatingBaseline.h"

#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrMap.h"
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrQueue.h"
#include "Device/ZIRurivarov/Utilities/Storage/ReuseAllocator.h"
#include "Device/ZIRurivarov/Utilities/Storage/Synchronization.h"

namespace {

using namespace HY;

using BenchCommon::Against;

class Object : public virtual LRefCountedObject {
public:
    int value = 7;
};

struct Plain {
    int value = 7;
};

void AddRefRelease(benchmark::State& state)
{
    RCPtr<Object> object(new Object);
    auto shared = std::make_shared<Plain>();
    Against(
        state,
        [&] {
            object->AddRef();
            benchmark::DoNotOptimize(object->Release());
        },
        [&] {
            std::shared_ptr<Plain> copy = shared;
            benchmark::DoNotOptimize(copy);
        });
}
BENCHMARK(AddRefRelease)->UseManualTime();

void RCPtrCopy(benchmark::State& state)
{
    RCPtr<Object> object(new Object);
    auto shared = std::make_shared<Plain>();
    Against(
        state,
        [&] {
            RCPtr<Object> copy = object;
            benchmark::DoNotOptimize(copy);
        },
        [&] {
            std::shared_ptr<Plain> copy = shared;
            benchmark::DoNotOptimize(copy);
        });
}
BENCHMARK(RCPtrCopy)->UseManualTime();

void FastMutexUncontended(benchmark::State& state)
{
    FastMutex fast;
    std::mutex standard;
    int guarded = 0;
    Against(
        state,
        [&] {
            fast.Lock();
            benchmark::DoNotOptimize(++guarded);
            fast.Unlock();
        },
        [&] {
            standard.lock();
            benchmark::DoNotOptimize(++guarded);
            standard.unlock();
        });
}
BENCHMARK(FastMutexUncontended)->UseManualTime();

// The size of the framework's extended variant, the largest pooled object.
struct Payload {
    char bytes[112];
};

// Arg 0: one allocation and its release; arg N: N allocations, then their
// releases in reverse. Arg lock: whether the pool holds its FastMutex.
void ReuseAllocatorAllocateFree(benchmark::State& state)
{
    const int batch = std::max<int>(1, int(state.range(0)));
    ReuseAllocator<Payload, 2048> pool(state.range(1) != 0);
    std::vector<void*> blocks(batch);
    Against(
        state,
        [&] {
            for (int i = 0; i < batch; ++i)
                blocks[i] = pool.Allocate(sizeof(Payload));
            benchmark::DoNotOptimize(blocks.data());
            for (int i = batch; i-- > 0;)
                pool.Free(blocks[i]);
        },
        [&] {
            for (int i = 0; i < batch; ++i)
                blocks[i] = std::malloc(sizeof(Payload));
            benchmark::DoNotOptimize(blocks.data());
            for (int i = batch; i-- > 0;)
                std::free(blocks[i]);
        });
}
BENCHMARK(ReuseAllocatorAllocateFree)->UseManualTime()->ArgNames({"batch", "lock"})->Args({1, 0})->Args({1, 1})->Args({64, 1});

// The baseline queue: a std::deque of the same holders under a std::mutex.
class DequeQueue {
public:
    void Enqueue(const RCPtr<Object>& item)
    {
        std::lock_guard lock(mutex_);
        items_.push_back(item);
    }
    void Dequeue(RCPtr<Object>& out)
    {
        std::lock_guard lock(mutex_);
        out = std::move(items_.front());
        items_.pop_front();
    }

private:
    std::mutex mutex_;
    std::deque<RCPtr<Object>> items_;
};

// One item in and out: the ring stays small.
void RCPtrQueueSteady(benchmark::State& state)
{
    RCPtr<Object> item(new Object);
    RCPtr<Object> out;
    FastMutex lock;
    RCPtrQueue<Object, 256, FastMutex> queue(&lock);
    DequeQueue deque;
    Against(
        state,
        [&] {
            queue.Enqueue(item);
            queue.Dequeue(out);
        },
        [&] {
            deque.Enqueue(item);
            deque.Dequeue(out);
        });
}
BENCHMARK(RCPtrQueueSteady)->UseManualTime();

// A producer that outruns its consumer by N items: a new queue takes N items
// before the first is taken out, so the ring grows from 256 slots to N + 1.
// Each round builds and destroys its queue, so the heap's handling of the
// growing block (and of its release) is part of the cost.
void RCPtrQueueGrowth(benchmark::State& state)
{
    const int count = int(state.range(0));
    RCPtr<Object> item(new Object);
    RCPtr<Object> out;
    FastMutex lock;
    Against(
        state,
        [&] {
            RCPtrQueue<Object, 256, FastMutex> queue(&lock);
            for (int i = 0; i < count; ++i)
                queue.Enqueue(item);
            for (int i = 0; i < count; ++i)
                queue.Dequeue(out);
        },
        [&] {
            DequeQueue deque;
            for (int i = 0; i < count; ++i)
                deque.Enqueue(item);
            for (int i = 0; i < count; ++i)
                deque.Dequeue(out);
        },
        1);
}
BENCHMARK(RCPtrQueueGrowth)->UseManualTime()->Arg(200)->Arg(1000)->Arg(10000);

// The same bursts on one long-lived queue, whose ring has grown once.
void RCPtrQueueBurst(benchmark::State& state)
{
    const int count = int(state.range(0));
    RCPtr<Object> item(new Object);
    RCPtr<Object> out;
    FastMutex lock;
    RCPtrQueue<Object, 256, FastMutex> queue(&lock);
    DequeQueue deque;
    Against(
        state,
        [&] {
            for (int i = 0; i < count; ++i)
                queue.Enqueue(item);
            for (int i = 0; i < count; ++i)
                queue.Dequeue(out);
        },
        [&] {
            for (int i = 0; i < count; ++i)
                deque.Enqueue(item);
            for (int i = 0; i < count; ++i)
                deque.Dequeue(out);
        },
        1);
}
BENCHMARK(RCPtrQueueBurst)->UseManualTime()->Arg(10000);

// A cache lookup by object identity among `keys` cached objects (found and
// missed alternately), against std::unordered_map of the same pointers to
// std::shared_ptr values.
void RCPtrMapFind(benchmark::State& state)
{
    const int keys = static_cast<int>(state.range(0));
    std::vector<RCPtr<Object>> objects;
    RCPtrMap<Object, Object> map;
    std::unordered_map<const Object*, std::shared_ptr<Plain>> baseline;
    for (int i = 0; i < 2 * keys; ++i)
        objects.emplace_back(new Object);
    for (int i = 0; i < keys; ++i) {
        map.Add(objects[i].Get(), objects[i]);
        baseline.emplace(objects[i].Get(), std::make_shared<Plain>());
    }
    size_t next = 0;
    size_t nextBaseline = 0;
    Against(
        state,
        [&] {
            benchmark::DoNotOptimize(map.Find(objects[next].Get()));
            next = (next + keys + 1) % objects.size();
        },
        [&] {
            benchmark::DoNotOptimize(baseline.find(objects[nextBaseline].Get()));
            nextBaseline = (nextBaseline + keys + 1) % objects.size();
        });
}
BENCHMARK(RCPtrMapFind)->UseManualTime()->Arg(64)->Arg(1024);

} // namespace

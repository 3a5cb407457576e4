// An uncontended spin-lock acquire and release, in each of the kernel's forms, against a bare
// compare-exchange pair on an atomic word (one takes it, one frees it, as an owner-checked
// release would), and against the cheapest possible pair, a compare-exchange and a release
// store. "x_baseline" is the ratio of the two (1.0: no cost beyond the atomics).
#include "Benchmarks/Common/AlternatingBaseline.h"
#include "Platform/Kernel/SpinLock.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

namespace {

using BenchCommon::Against;

// Taking and freeing a word with two compare-exchanges.
struct BareCompareExchangePair {
    std::atomic<uintptr_t> word{0};
    void operator()()
    {
        uintptr_t expected = 0;
        word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
        benchmark::DoNotOptimize(expected);
        expected = 1;
        word.compare_exchange_strong(expected, 0, std::memory_order_release, std::memory_order_relaxed);
        benchmark::DoNotOptimize(expected);
    }
};

// Taking a word with a compare-exchange and freeing it with a plain release store.
struct BareCompareExchangeAndStore {
    std::atomic<uintptr_t> word{0};
    void operator()()
    {
        uintptr_t expected = 0;
        word.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
        benchmark::DoNotOptimize(expected);
        word.store(0, std::memory_order_release);
    }
};

void InStackQueued(benchmark::State& state)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    Against(
        state,
        [&] {
            KLOCK_QUEUE_HANDLE handle;
            KeAcquireInStackQueuedSpinLock(&lock, &handle);
            KeReleaseInStackQueuedSpinLock(&handle);
        },
        BareCompareExchangePair{}, 256);
}
BENCHMARK(InStackQueued)->UseManualTime();

void InStackQueuedAgainstExchangeAndStore(benchmark::State& state)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    Against(
        state,
        [&] {
            KLOCK_QUEUE_HANDLE handle;
            KeAcquireInStackQueuedSpinLock(&lock, &handle);
            KeReleaseInStackQueuedSpinLock(&handle);
        },
        BareCompareExchangeAndStore{}, 256);
}
BENCHMARK(InStackQueuedAgainstExchangeAndStore)->UseManualTime();

void RaiseToDispatch(benchmark::State& state)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    Against(
        state,
        [&] {
            KIRQL old;
            KeAcquireSpinLock(&lock, &old);
            KeReleaseSpinLock(&lock, old);
        },
        BareCompareExchangePair{}, 256);
}
BENCHMARK(RaiseToDispatch)->UseManualTime();

void AtDispatchLevel(benchmark::State& state)
{
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    const KIRQL old = KeRaiseIrqlToDpcLevel();
    Against(
        state,
        [&] {
            KLOCK_QUEUE_HANDLE handle;
            KeAcquireInStackQueuedSpinLockAtDpcLevel(&lock, &handle);
            KeReleaseInStackQueuedSpinLockFromDpcLevel(&handle);
        },
        BareCompareExchangePair{}, 256);
    KeLowerIrql(old);
}
BENCHMARK(AtDispatchLevel)->UseManualTime();

} // namespace

// Periods at DISPATCH_LEVEL on one thread while other threads create, start, reset, stop and
// destroy clients and change rates, free-running, routing and meters: the audio path's lock
// order holds (no deadlock), the running count stays exact, and nothing is touched after it
// was freed. Built and run under ThreadSanitizer as well.
#include "Device/Streaming/Streamer/Tests/StreamerHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace StreamerTest;

std::atomic<uint32_t> bufferCompletions{0};
std::atomic<uint32_t> buffersConsumed{0};
std::atomic<uint32_t> clientsServed{0};

// Hands its one buffer back at every completion and, for ASIO, plays one output chunk.
struct StressEndpointOwner final : EndpointOwner {
    StressEndpointOwner()
    {
        for (size_t c = 0; c < 32; ++c) {
            inputPlanes[c] = reinterpret_cast<uint8_t*>(input.data() + c * 256);
            outputPlanes[c] = reinterpret_cast<const uint8_t*>(output.data() + c * 256);
        }
    }
    void OnBufferComplete(ClientEndpoint* endpoint) override
    {
        ++bufferCompletions;
        endpoint->TransferBuffer(inputPlanes, 0);
        if (endpoint->IsAsio())
            endpoint->Service(outputPlanes);
    }
    void OnConfigurationMismatch(ClientEndpoint*, ULONG) override {}
    void OnEvent(ClientEndpoint*, ULONG) override {}

    std::vector<int32_t> input = std::vector<int32_t>(32 * 256);
    std::vector<int32_t> output = std::vector<int32_t>(32 * 256, 0x100);
    uint8_t* inputPlanes[32];
    const uint8_t* outputPlanes[32];
};

// Feeds its one buffer again when it was consumed, unless it is closing; its lock keeps the
// decision and the stop apart, as a render pin's stream lock does.
struct StressRenderOwner final : RenderStreamOwner {
    explicit StressRenderOwner(ClientEndpointManager& m) : manager(m) { KeInitializeSpinLock(&lock); }
    void OnBufferConsumed(ClientStream* stream) override
    {
        KLOCK_QUEUE_HANDLE handle;
        KeAcquireInStackQueuedSpinLock(&lock, &handle);
        if (!closing && stream->SetBuffer(pointers, 0) >= 0)
            manager.StartRenderStream(stream);
        KeReleaseInStackQueuedSpinLock(&handle);
        ++buffersConsumed;
    }
    void OnConfigurationMismatch(ClientStream*, ULONG) override {}
    void OnEvent(ClientStream*, ULONG) override {}
    void OnStateChanged(ULONG) override {}
    void Close(ClientStream* stream)
    {
        KLOCK_QUEUE_HANDLE handle;
        KeAcquireInStackQueuedSpinLock(&lock, &handle);
        closing = true;
        manager.StopRenderStream(stream);
        KeReleaseInStackQueuedSpinLock(&handle);
        manager.DestroyRenderStream(stream);
    }

    ClientEndpointManager& manager;
    KSPIN_LOCK lock = 0;
    bool closing = false;
    std::vector<int32_t> data = std::vector<int32_t>(128 * 2, 0x100);
    uint8_t* pointers[1] = {reinterpret_cast<uint8_t*>(data.data())};
};

// The progress of one of the test's threads: the steps it has taken, and whether it has ended.
struct Progress {
    const char* name;
    std::atomic<uint64_t> steps{0};
    std::atomic<bool> ended{false};
};

// Marks a thread's progress ended however the thread leaves (a failed assertion returns early).
struct EndsOnExit {
    Progress& progress;
    ~EndsOnExit() { progress.ended = true; }
};

// Aborts the process when a thread that has not ended takes no step for `stall`: a deadlock
// would hang the test otherwise. It watches progress, not the test's length, which a loaded
// machine (or ThreadSanitizer) stretches without anything being wrong.
class Watchdog {
public:
    Watchdog(std::initializer_list<Progress*> threads, std::chrono::seconds stall)
        : threads_(threads), thread_([this, stall] { Watch(stall); })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    void Watch(std::chrono::seconds stall)
    {
        using Steady = std::chrono::steady_clock;
        std::vector<uint64_t> seen(threads_.size());
        std::vector<Steady::time_point> since(threads_.size(), Steady::now());
        std::unique_lock lock(mutex_);
        while (!cv_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; })) {
            const Steady::time_point now = Steady::now();
            for (size_t i = 0; i < threads_.size(); ++i) {
                const uint64_t steps = threads_[i]->steps.load();
                if (steps != seen[i] || threads_[i]->ended.load()) {
                    seen[i] = steps;
                    since[i] = now;
                } else if (now - since[i] >= stall) {
                    std::fprintf(stderr,
                                 "audio path stress test: the %s thread took no step for %lld s (after %llu steps): "
                                 "it hangs, in a lock-order deadlock or a wait that nobody ends\n",
                                 threads_[i]->name,
                                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(stall).count()),
                                 static_cast<unsigned long long>(steps));
                    std::abort();
                }
            }
        }
    }

    std::vector<Progress*> threads_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

TEST(StreamerStress, PeriodsRunWhileClientsComeAndGoAndControlsChange)
{
    Progress periodsProgress{"periods"}, controlProgress{"control"};
    Progress clientProgress[2] = {{"first client"}, {"second client"}};
    Watchdog watchdog({&periodsProgress, &clientProgress[0], &clientProgress[1], &controlProgress},
                      std::chrono::seconds(60));
    StreamerHarness harness;
    AudioStreamer& streamer = harness.Streamer;
    ClientEndpointManager& manager = harness.Manager;
    streamer.SetPreRoll(0);
    harness.StartStream();
    AudioStreamerConfiguration caps;
    manager.GetStreamCaps(caps);

    std::atomic<bool> periodsDone{false};
    std::atomic<LONG> periodCount{0};
    // A client lives for a dozen periods, enough to complete a buffer, however the threads run.
    const auto livePeriods = [&] {
        const LONG until = periodCount + 12;
        while (periodCount < until && !periodsDone)
            std::this_thread::yield();
    };
    std::thread periods([&] {
        const EndsOnExit ends{periodsProgress};
        std::vector<uint8_t> capture(48 * 4 * 3, 0x11);
        const uint8_t* planes[1] = {capture.data()};
        // At least 20000 periods, and on until the other threads have really
        // met them: on a loaded machine the periods can otherwise all pass
        // before a client thread is first scheduled.
        const auto threadsMet = [&] {
            return clientsServed.load() > 20u && bufferCompletions.load() > 0u && buffersConsumed.load() > 0u;
        };
        for (LONG sequence = 1; sequence <= 20000 || !threadsMet(); ++sequence) {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            uint8_t* packet = nullptr;
            streamer.GetRenderPacket(sequence, 48, 0, &packet, sequence - 1, 48);
            streamer.ProcessPeriod(sequence, planes, 48, sequence % 500 == 0 ? PeriodFlagDiscontinuity : 0, 48, 150);
            KeLowerIrql(old);
            ++periodCount;
            ++periodsProgress.steps;
            if (sequence % 8 == 0)
                std::this_thread::yield();
        }
        periodsDone = true;
    });

    std::vector<std::thread> clients;
    for (int t = 0; t < 2; ++t) {
        clients.emplace_back([&, t] {
            const EndsOnExit ends{clientProgress[t]};
            for (int i = t; !periodsDone; ++i, ++clientsServed, ++clientProgress[t].steps) {
                if (i % 3 == 2) {
                    StressRenderOwner owner(manager);
                    ClientStream* stream = manager.CreateRenderStream(&owner);
                    ASSERT_NE(stream, nullptr);
                    stream->Configure(caps, 128, 4, 2, 2 * t);
                    stream->SetBuffer(owner.pointers, 0);
                    manager.StartRenderStream(stream);
                    livePeriods();
                    owner.Close(stream);
                    continue;
                }
                StressEndpointOwner owner;
                const bool asio = i % 3 == 1;
                ClientEndpoint* endpoint = asio ? manager.CreateAsioEndpoint(&owner) : manager.CreateCaptureEndpoint(&owner);
                ASSERT_NE(endpoint, nullptr);
                if (asio)
                    endpoint->SetOutputSink(&manager);
                endpoint->Configure(caps, 256, 4, asio ? 0 : 2, asio ? 0 : 2);
                endpoint->TransferBuffer(owner.inputPlanes, 0);
                manager.SetEndpointRunning(endpoint, true);
                livePeriods();
                if (asio) {
                    // The control client's restart after a discontinuity.
                    manager.NotifyEndpoint(endpoint);
                    endpoint->TransferBuffer(owner.inputPlanes, 0);
                    manager.SetEndpointRunning(endpoint, true);
                }
                if (asio)
                    manager.DestroyAsioEndpoint(endpoint);
                else
                    manager.DestroyCaptureEndpoint(endpoint);
            }
        });
    }

    std::thread control([&] {
        const EndsOnExit ends{controlProgress};
        ULONG peaks[16];
        for (int i = 0; !periodsDone; ++i) {
            // Rate changes through the manager and, as the device object may, straight at the
            // streamer, which then takes the free-run lock under its own.
            ULONG id = caps.ConfigurationID;
            manager.SelectSampleRate(id, ULONG(i % 2));
            streamer.SetFreeRun(i % 4 != 3);
            id = caps.ConfigurationID;
            streamer.SelectSampleRate(id, ULONG((i + 1) % 2));
            ULONG count = 16;
            streamer.GetInputPeaks(peaks, &count);
            count = 16;
            streamer.GetOutputPeaks(peaks, &count);
            const ULONGLONG gains[4] = {UnityGain, 0, UnityGain / 2, 0};
            streamer.SetMatrixRow(ULONG(i % 8), 0, 4, gains);
            AudioStreamerConfiguration copy;
            manager.GetStreamCaps(copy);
            ++controlProgress.steps;
            std::this_thread::yield();
        }
    });

    periods.join();
    for (std::thread& t : clients)
        t.join();
    control.join();
    streamer.SetFreeRun(false);
    EXPECT_EQ(manager.GetRunningCount(), 0);
    EXPECT_FALSE(manager.IsStreaming());
    // The threads really met: clients came and went, and were served while they ran.
    EXPECT_GT(clientsServed.load(), 20u);
    EXPECT_GT(bufferCompletions.load(), 0u);
    EXPECT_GT(buffersConsumed.load(), 0u);
}

} // namespace

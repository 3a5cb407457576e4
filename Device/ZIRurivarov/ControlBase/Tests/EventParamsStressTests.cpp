// The UI thread creates event parameters while other threads drop the last
// references to earlier ones, as happens when a notification carrying one is
// released where it was posted; meant to be run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "Device/ZIRurivarov/ControlBase/EventParams.h"

namespace {

using namespace HY;

TEST(EventParamsStress, PoolsTakeReleasesFromOtherThreads)
{
    constexpr int kReleasers = 3;
    constexpr int kCount = 3000;
    std::mutex lock;
    std::vector<RCPtr<LMouseButtonParam>> handedOver;
    std::atomic<bool> done{false};

    std::vector<std::thread> releasers;
    for (int i = 0; i < kReleasers; ++i) {
        releasers.emplace_back([&] {
            for (;;) {
                // Read before looking at the queue: a releaser may only quit
                // when the queue was empty after the producer had finished,
                // otherwise the last parameters pushed could stay behind.
                const bool producerFinished = done.load();
                RCPtr<LMouseButtonParam> param;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    if (!handedOver.empty()) {
                        param = std::move(handedOver.back());
                        handedOver.pop_back();
                    }
                }
                if (param == nullptr && producerFinished)
                    return;
                // The last reference goes here, on this thread.
                param = nullptr;
            }
        });
    }

    for (int i = 0; i < kCount; ++i) {
        RCPtr<LMouseButtonParam> param;
        LMouseButtonParam::Create(param, 1, i, -i, 0, true, 1, 0);
        ASSERT_EQ(param->x, i);
        std::lock_guard<std::mutex> guard(lock);
        handedOver.push_back(std::move(param));
    }
    done.store(true);
    for (std::thread& thread : releasers)
        thread.join();

    auto& pool = LMouseButtonParam::GetPool();
    EXPECT_EQ(pool.GetFreeCount(), pool.GetBlockCount());
}

} // namespace

#include "Device/ZIRurivarov/Utilities/Graphics/RectRegion.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace HY {
namespace {

// Regions of several threads share one node pool, as the UI thread's dirty
// regions and a worker's regions would. Between them they take more nodes
// than the pool holds, so pool and heap nodes are mixed; every node must come
// back and every region keep exactly its own pixels.
TEST(RegionNodePoolStress, ThreadsShareThePool)
{
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 40; ++round) {
                RectRegion region;
                // A row of 600 separate unit squares: more nodes than the
                // pool holds, even for one thread alone.
                for (int i = 0; i < 600; ++i)
                    region.AddRect(RegionRect{i * 2, t * 10 + round % 3, i * 2 + 1, t * 10 + round % 3 + 1});
                if (region.GetCount() != 600)
                    ++failures[t];
                region.SubtractRect(RegionRect{0, 0, 100, 100}); // removes the first 50 squares
                if (region.GetCount() != 550)
                    ++failures[t];
                region.Optimize();
                if (region.GetCount() != 550)
                    ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    const RegionNodePool::Statistics statistics = RegionNodePool::Instance().GetStatistics();
    EXPECT_EQ(statistics.liveNodes, 0u);
    EXPECT_EQ(statistics.freeSlots, RegionNodePool::kCapacity);
    EXPECT_GT(statistics.highWater, RegionNodePool::kCapacity);
}

} // namespace
} // namespace HY

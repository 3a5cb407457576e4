/*
 * Resizes a peak array up, through a failed allocation and to zero, checking that values restart
 * at zero and that no pool block outlives the array.
 */
#include "Device/Streaming/Audio/PeakArray.h"

#include "Platform/Kernel/Pool.h"

#include <gtest/gtest.h>

namespace {

using Platform::Kernel::PoolFailureRule;
using Platform::Kernel::PoolUsage;
using Platform::Kernel::ScopedPoolFailure;

TEST(PeakArray, ResizeGivesZeroedValuesAndReportsFailure)
{
    {
        PeakArray peaks;
        ASSERT_TRUE(peaks.Resize(3));
        // Left dirty so that a value carried over by the next resize would show.
        peaks.Values()[2] = 9;
        ASSERT_TRUE(peaks.Resize(5));
        ASSERT_EQ(peaks.Count(), 5u);
        for (uint32_t v : peaks.Span())
            EXPECT_EQ(v, 0u);
        {
            ScopedPoolFailure failure(PoolFailureRule::Nth(1));
            EXPECT_FALSE(peaks.Resize(4));
        }
        EXPECT_EQ(peaks.Count(), 0u);
        EXPECT_EQ(peaks.Values(), nullptr);
        EXPECT_TRUE(peaks.Resize(0));
        ASSERT_TRUE(peaks.Resize(2));
    }
    EXPECT_EQ(PoolUsage(PoolTag("PcNw")).Blocks, 0u);
}

} // namespace

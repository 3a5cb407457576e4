/*
 * Checks a gain matrix's size limits, element and block changes, per-row identity and zero flags,
 * and its state after a failed allocation. The fixture hands each test a fresh matrix and counts
 * the pool blocks left under its tag once the matrix is gone, so each test doubles as a leak
 * check. The flags are compared after each kind of change, because a flag that lags behind the
 * gains would misdescribe its row.
 */
#include "Device/Streaming/Audio/GainMatrix.h"

#include "Device/Streaming/Audio/SampleConversion.h"
#include "Platform/Kernel/Pool.h"

#include <gtest/gtest.h>

namespace {

using Platform::Kernel::PoolFailureRule;
using Platform::Kernel::PoolUsage;
using Platform::Kernel::ScopedPoolFailure;

class GainMatrixTest : public testing::Test {
protected:
    void TearDown() override
    {
        // Goes before the count, since blocks still held by a live matrix would read as a leak.
        matrix.reset();
        EXPECT_EQ(PoolUsage(PoolTag("PcNw")).Blocks, 0u);
    }
    std::unique_ptr<GainMatrix> matrix = std::make_unique<GainMatrix>();
};

TEST_F(GainMatrixTest, ResizeGivesTheIdentityWithItsMasks)
{
    ASSERT_TRUE(matrix->Resize(4, 2));
    // Rows 0 and 1 have a diagonal column; rows 2 and 3 lie past both columns, so their identity
    // is all zeros.
    EXPECT_EQ(matrix->IdentityRows(), 0b0011u);
    EXPECT_EQ(matrix->ZeroRows(), 0b1100u);
    EXPECT_EQ(matrix->Element(1, 1), UnityGain);
    EXPECT_EQ(matrix->Element(1, 0), 0u);
    EXPECT_EQ(matrix->RowPointers()[3][1], 0u);

    // A refused size leaves the previous matrix in place.
    EXPECT_FALSE(matrix->Resize(65, 2));
    EXPECT_EQ(matrix->Rows(), 4u);
    EXPECT_EQ(matrix->Element(0, 0), UnityGain);

    ASSERT_TRUE(matrix->Resize(3, 0));
    EXPECT_EQ(matrix->Rows(), 0u);
    EXPECT_EQ(matrix->RowPointers(), nullptr);

    // Rows from 32 on are flagged like the others.
    ASSERT_TRUE(matrix->Resize(64, 40));
    EXPECT_TRUE(matrix->IsIdentityRow(39));
    EXPECT_TRUE(matrix->IsZeroRow(63));
    EXPECT_FALSE(matrix->IsZeroRow(39));
    EXPECT_TRUE(matrix->SetElement(39, 0, 5));
    EXPECT_FALSE(matrix->IsIdentityRow(39));
}

TEST_F(GainMatrixTest, ChangesKeepTheMasksTrue)
{
    ASSERT_TRUE(matrix->Resize(3, 3));
    EXPECT_TRUE(matrix->SetElement(0, 0, 0));
    EXPECT_TRUE(matrix->IsZeroRow(0));
    EXPECT_FALSE(matrix->IsIdentityRow(0));
    EXPECT_TRUE(matrix->SetElement(0, 0, UnityGain));
    EXPECT_TRUE(matrix->IsIdentityRow(0));
    EXPECT_FALSE(matrix->SetElement(3, 0, 1));
    EXPECT_FALSE(matrix->SetElement(0, 3, 1));

    const uint64_t gains[] = {7, 8, 9};
    // Three gains from column 1 would end at column 4 of 3.
    EXPECT_EQ(matrix->SetRow(1, 1, gains, 3), E_FAIL);
    EXPECT_EQ(matrix->SetRow(3, 0, gains, 1), E_FAIL);
    EXPECT_EQ(matrix->SetRow(1, 1, gains, 2), S_OK);
    EXPECT_EQ(matrix->Element(1, 2), 8u);
    EXPECT_EQ(matrix->Element(1, 0), 0u);
    EXPECT_FALSE(matrix->IsIdentityRow(1));
    EXPECT_FALSE(matrix->IsZeroRow(1));

    // Kind 1 puts the gain on the block's own diagonal.
    EXPECT_TRUE(matrix->Fill(1, 2, 0, 2, 1, 5));
    EXPECT_EQ(matrix->Element(1, 0), 5u);
    EXPECT_EQ(matrix->Element(1, 1), 0u);
    EXPECT_EQ(matrix->Element(2, 1), 5u);
    EXPECT_EQ(matrix->Element(1, 2), 8u); // outside the block
    EXPECT_TRUE(matrix->Fill(0, 3, 0, 3, 0, 0));
    EXPECT_EQ(matrix->ZeroRows(), 0b111u);
    EXPECT_TRUE(matrix->Fill(0, 3, 0, 3, 1, UnityGain));
    EXPECT_EQ(matrix->IdentityRows(), 0b111u);
    EXPECT_FALSE(matrix->Fill(2, 2, 0, 1, 0, 1));
    EXPECT_FALSE(matrix->Fill(0, 1, 0, 1, 2, 1));
    EXPECT_EQ(matrix->IdentityRows(), 0b111u);
}

TEST_F(GainMatrixTest, AllocationFailureLeavesAnEmptyMatrix)
{
    ASSERT_TRUE(matrix->Resize(2, 2));
    // On the second pass the first allocation succeeds, so the failing call must give that block
    // back.
    for (uint64_t nth : {1u, 2u}) {
        ScopedPoolFailure failure(PoolFailureRule::Nth(nth));
        EXPECT_FALSE(matrix->Resize(4, 4));
        EXPECT_EQ(matrix->Rows(), 0u);
        EXPECT_EQ(matrix->Columns(), 0u);
        EXPECT_EQ(PoolUsage(PoolTag("PcNw")).Blocks, 0u);
    }
}

} // namespace

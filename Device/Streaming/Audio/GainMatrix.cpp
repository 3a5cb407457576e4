/*
 * Keeps the gains in one non-paged block, row after row, beside a second block of pointers to the
 * row starts. Resize builds both, and the setters write through the row pointers, then rescan each
 * touched row so the identity and zero masks match its gains. No lock is taken, and Resize frees
 * the old blocks, so row pointers fetched earlier must not be used across it.
 */
#include "Device/Streaming/Audio/GainMatrix.h"

#include "Device/Streaming/Audio/SampleConversion.h"
#include "Platform/Kernel/Pool.h"

#include <algorithm>

namespace {
constexpr ULONG MatrixTag = PoolTag("PcNw");
}

GainMatrix::~GainMatrix() { Free(); }

void GainMatrix::Free()
{
    if (elements_ != nullptr)
        ExFreePoolWithTag(elements_, MatrixTag);
    if (rowPointers_ != nullptr)
        ExFreePoolWithTag(rowPointers_, MatrixTag);
    elements_ = nullptr;
    rowPointers_ = nullptr;
    rows_ = columns_ = 0;
    identityRows_ = zeroRows_ = 0;
}

bool GainMatrix::Resize(uint64_t rows, uint64_t columns)
{
    // Each row owns one bit of the 64-bit masks. Checking before Free is what keeps the old matrix
    // on this failure.
    if (rows > MaxRows)
        return false;
    Free();
    if (rows == 0 || columns == 0)
        return true;

    uint64_t count = 0;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(rows, columns, &count) || __builtin_mul_overflow(count, sizeof(uint64_t), &bytes))
        return false;
    elements_ = static_cast<uint64_t*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, bytes, MatrixTag));
    rowPointers_ = static_cast<uint64_t**>(ExAllocatePool2(POOL_FLAG_NON_PAGED, rows * sizeof(uint64_t*), MatrixTag));
    if (elements_ == nullptr || rowPointers_ == nullptr) {
        Free();
        return false;
    }
    rows_ = rows;
    columns_ = columns;
    // ExAllocatePool2 returns zeroed memory, so only the diagonal needs writing. With 3 rows and 2
    // columns, row 2 stays zero: identityRows_ becomes 3 and zeroRows_ 4.
    for (uint64_t r = 0; r < rows; ++r) {
        rowPointers_[r] = elements_ + r * columns;
        if (r < columns)
            rowPointers_[r][r] = UnityGain;
        UpdateRowMasks(r);
    }
    return true;
}

void GainMatrix::UpdateRowMasks(uint64_t row)
{
    // The whole row is scanned even after a partial write, since untouched gains also decide both
    // bits.
    const uint64_t* gains = rowPointers_[row];
    bool zero = true;
    bool identity = row < columns_;
    for (uint64_t c = 0; c < columns_; ++c) {
        zero = zero && gains[c] == 0;
        identity = identity && gains[c] == (c == row ? UnityGain : 0);
    }
    const uint64_t bit = 1ull << row;
    zeroRows_ = zero ? zeroRows_ | bit : zeroRows_ & ~bit;
    identityRows_ = identity ? identityRows_ | bit : identityRows_ & ~bit;
}

bool GainMatrix::SetElement(uint64_t row, uint64_t column, uint64_t gain)
{
    if (row >= rows_ || column >= columns_)
        return false;
    rowPointers_[row][column] = gain;
    UpdateRowMasks(row);
    return true;
}

HRESULT GainMatrix::SetRow(uint64_t row, uint64_t firstColumn, const uint64_t* gains, uint64_t count)
{
    // Subtracting after the firstColumn check cannot wrap, whereas firstColumn + count could.
    if (row >= rows_ || firstColumn > columns_ || count > columns_ - firstColumn)
        return E_FAIL;
    std::copy(gains, gains + count, rowPointers_[row] + firstColumn);
    UpdateRowMasks(row);
    return S_OK;
}

bool GainMatrix::Fill(uint64_t firstRow, uint64_t rowCount, uint64_t firstColumn, uint64_t columnCount, uint32_t kind,
                      uint64_t gain)
{
    if (kind > 1 || firstRow > rows_ || rowCount > rows_ - firstRow || firstColumn > columns_ ||
        columnCount > columns_ - firstColumn)
        return false;
    for (uint64_t r = 0; r < rowCount; ++r) {
        uint64_t* gains = rowPointers_[firstRow + r] + firstColumn;
        // Kind 1 follows the block's own diagonal: a 2 by 2 block at row 2, column 0 sets (2,0)
        // and (3,1).
        for (uint64_t c = 0; c < columnCount; ++c)
            gains[c] = (kind == 0 || r == c) ? gain : 0;
        UpdateRowMasks(firstRow + r);
    }
    return true;
}

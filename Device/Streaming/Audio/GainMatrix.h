// The routing matrix of the audio path: one gain (32 fraction bits) for every pair of source
// channel (row) and ring channel (column), with masks that tell at a glance which rows are
// plain pass-through (identity) and which add nothing (zero).
#pragma once

#include "Platform/Base/BaseTypes.h"

#include <cstdint>

class GainMatrix {
public:
    static constexpr uint64_t MaxRows = 64;

    GainMatrix() = default;
    ~GainMatrix();
    GainMatrix(const GainMatrix&) = delete;
    GainMatrix& operator=(const GainMatrix&) = delete;

    // A new identity matrix (unity on the diagonal, rows beyond the last column all zero).
    // More than 64 rows fails and keeps the old matrix; 0 rows or columns leave it empty;
    // an allocation failure leaves it empty and returns false.
    bool Resize(uint64_t rows, uint64_t columns);
    // False when out of range.
    bool SetElement(uint64_t row, uint64_t column, uint64_t gain);
    // E_FAIL when the row or the columns [firstColumn, firstColumn + count) are out of range.
    HRESULT SetRow(uint64_t row, uint64_t firstColumn, const uint64_t* gains, uint64_t count);
    // Kind 0 sets every element of the block to the gain; kind 1 sets it where the block's row
    // index equals its column index and zero elsewhere. False, changing nothing, for a block
    // outside the matrix or another kind.
    bool Fill(uint64_t firstRow, uint64_t rowCount, uint64_t firstColumn, uint64_t columnCount, uint32_t kind,
              uint64_t gain);

    uint64_t Rows() const { return rows_; }
    uint64_t Columns() const { return columns_; }
    uint64_t Element(uint64_t row, uint64_t column) const { return rowPointers_[row][column]; }
    // Row pointers, one per row; callers step them to the first row they need.
    const uint64_t* const* RowPointers() const { return rowPointers_; }
    // Bit r: row r is an identity row / all zero. These cover all 64 rows.
    uint64_t IdentityRows() const { return identityRows_; }
    uint64_t ZeroRows() const { return zeroRows_; }
    bool IsIdentityRow(uint64_t row) const { return row < rows_ && (identityRows_ >> row & 1) != 0; }
    bool IsZeroRow(uint64_t row) const { return row < rows_ && (zeroRows_ >> row & 1) != 0; }

private:
    void Free();
    void UpdateRowMasks(uint64_t row);

    uint64_t* elements_ = nullptr;
    uint64_t** rowPointers_ = nullptr;
    uint64_t rows_ = 0;
    uint64_t columns_ = 0;
    uint64_t identityRows_ = 0;
    uint64_t zeroRows_ = 0;
};

// Binary records the audio device object fills for the control filter's
// property requests: the clock information, the clock-source list and the
// gain-matrix request block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Base/BaseTypes.h"

struct ClockInfo {
    ULONG First = 0;
    ULONG SourceCount = 0;
    ULONG Third = 0;
};

#pragma pack(push, 1)
struct ClockSourceEntry {
    LONG Index;
    LONG AssociatedChannel;
    LONG AssociatedGroup;
    LONG IsCurrent;
    char Name[32];
};
struct ClockSourceList {
    ULONG Count;
    ClockSourceEntry Entries[12];
};
#pragma pack(pop)
static_assert(sizeof(ClockSourceEntry) == 48);
static_assert(offsetof(ClockSourceList, Entries) == 4);
static_assert(sizeof(ClockSourceList) == 580);

// Gain-matrix request: first row, row count, first column, column count (32-bit
// each), then 64 rows of 64 gains of 8 bytes; row r, column c at 16 + 512r + 8c.
namespace GainMatrixRequest {
constexpr ULONG FirstRowOffset = 0;
constexpr ULONG RowCountOffset = 4;
constexpr ULONG FirstColumnOffset = 8;
constexpr ULONG ColumnCountOffset = 12;
constexpr ULONG TableOffset = 16;
constexpr ULONG Dimension = 64;
constexpr ULONG RowBytes = Dimension * 8;
constexpr ULONG Bytes = TableOffset + Dimension * RowBytes; // 32784
constexpr ULONG CellOffset(ULONG row, ULONG column) { return TableOffset + RowBytes * row + 8 * column; }
} // namespace GainMatrixRequest

// The sample rates an Audio Class 2 clock offers, from its RANGE reply: a
// 16-bit subrange count, then (minimum, maximum, resolution) triples of
// 32-bit values. The reply comes from the device, so the count is bounded by
// the bytes actually returned and the rates derived are capped.
#pragma once

#include "Platform/Base/BaseTypes.h"

// At most this many rates are derived from one reply.
constexpr ULONG MaxClockRangeRates = 64;

// Writes the rates, range by range (a single-rate range gives its minimum,
// any other minimum + k x resolution up to the maximum), to rates (room for
// capacity) and returns how many were written. Traces each range, the total
// and each rate to the debug output.
ULONG ClockRangeRates(const UCHAR* reply, ULONG length, ULONG* rates, ULONG capacity);

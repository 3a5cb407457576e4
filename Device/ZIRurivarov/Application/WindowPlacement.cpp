/*
 * Converts a window placement to and from a fixed 44-byte record of eleven 32-bit fields, the
 * first holding the record's own size. Writing and reading use the same offsets, so a change to
 * one side must be made to the other.
 */
#include "Device/ZIRurivarov/Application/WindowPlacement.h"

namespace HY {
namespace {

// Writes the lowest byte first whatever the host's byte order; the caller keeps offset + 4 within
// the record.
void Put(std::array<uint8_t, WindowPlacement::kSize>& bytes, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t Get(std::span<const uint8_t> bytes, size_t offset)
{
    uint32_t value = 0;
    // Widened to unsigned before the shift: a byte of 0x80 or more, promoted to int, would not fit
    // when moved up by 24.
    for (size_t i = 0; i < 4; ++i)
        value |= uint32_t{bytes[offset + i]} << (8 * i);
    return value;
}

// Brings back the sign: 0xFFFFFFF8 becomes -8.
int32_t GetInt(std::span<const uint8_t> bytes, size_t offset) { return static_cast<int32_t>(Get(bytes, offset)); }

} // namespace

std::array<uint8_t, WindowPlacement::kSize> WindowPlacement::ToBytes() const
{
    std::array<uint8_t, kSize> bytes{};
    Put(bytes, 0, kSize);
    Put(bytes, 4, flags);
    Put(bytes, 8, showCommand);
    Put(bytes, 12, static_cast<uint32_t>(minPosition.x));
    Put(bytes, 16, static_cast<uint32_t>(minPosition.y));
    Put(bytes, 20, static_cast<uint32_t>(maxPosition.x));
    Put(bytes, 24, static_cast<uint32_t>(maxPosition.y));
    Put(bytes, 28, static_cast<uint32_t>(normalPosition.left));
    Put(bytes, 32, static_cast<uint32_t>(normalPosition.top));
    Put(bytes, 36, static_cast<uint32_t>(normalPosition.right));
    Put(bytes, 40, static_cast<uint32_t>(normalPosition.bottom));
    return bytes;
}

std::optional<WindowPlacement> WindowPlacement::FromBytes(std::span<const uint8_t> bytes)
{
    // The length is tested first, so the size field is read only when its bytes exist, and the
    // offsets below stay in range.
    if (bytes.size() != kSize || Get(bytes, 0) != kSize)
        return std::nullopt;
    WindowPlacement p;
    p.flags = Get(bytes, 4);
    p.showCommand = Get(bytes, 8);
    p.minPosition = {GetInt(bytes, 12), GetInt(bytes, 16)};
    p.maxPosition = {GetInt(bytes, 20), GetInt(bytes, 24)};
    p.normalPosition = {GetInt(bytes, 28), GetInt(bytes, 32), GetInt(bytes, 36), GetInt(bytes, 40)};
    return p;
}

} // namespace HY

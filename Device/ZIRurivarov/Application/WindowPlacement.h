// The main window's placement as it is stored in the profile: the 44-byte WINDOWPLACEMENT record
// (length, flags, show command, minimised and maximised positions, normal rectangle), written
// and read at explicit little-endian offsets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "Platform/Ui/Window/WindowMessages.h"

namespace HY {

struct WindowPlacement {
    static constexpr size_t kSize = 44;

    uint32_t flags = 0;
    uint32_t showCommand = 0;
    Platform::Ui::WinPoint minPosition{};
    Platform::Ui::WinPoint maxPosition{};
    Platform::Ui::WinRect normalPosition{};

    std::array<uint8_t, kSize> ToBytes() const;
    // Empty unless the bytes are exactly one record whose length field says 44.
    static std::optional<WindowPlacement> FromBytes(std::span<const uint8_t> bytes);
    friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

} // namespace HY

// The panel's colours, one place for the pictures and the descriptor: a restrained dark theme
// with one accent. Values are 0xRRGGBB, opaque unless a name says otherwise.
#pragma once

#include <cstdint>

namespace SkinGenerator::Palette {

// Holds compile-time colour constants grouped by the surface they paint, with separate values for
// hovered, pressed and disabled states. Each value fills only the low 24 bits, which suits the
// model's Colorizer, where alpha is a field of its own. Being inline constexpr, the constants can
// be included by several sources without clashing definitions.
inline constexpr uint32_t kHeader = 0x15181D;
inline constexpr uint32_t kBody = 0x1E2228;
inline constexpr uint32_t kFooter = 0x181B20;
inline constexpr uint32_t kRule = 0x2C323B;

inline constexpr uint32_t kTextPrimary = 0xE4E8ED;
inline constexpr uint32_t kTextSecondary = 0x8E98A6;
inline constexpr uint32_t kTextDisabled = 0x5C6470;
inline constexpr uint32_t kTextOnAccent = 0xFFFFFF;

inline constexpr uint32_t kAccent = 0x4AA8DE;
inline constexpr uint32_t kAccentLight = 0x7CC2EC;
inline constexpr uint32_t kAccentDark = 0x2F86BA;
inline constexpr uint32_t kSelection = 0x2C76A6;
inline constexpr uint32_t kSelectionHover = 0x3584B6;

inline constexpr uint32_t kFieldFill = 0x2A2F37;
inline constexpr uint32_t kFieldFillHover = 0x31373F;
// A pressed field goes darker than its resting fill, while a hovered one goes lighter.
inline constexpr uint32_t kFieldFillPressed = 0x262A31;
inline constexpr uint32_t kFieldBorder = 0x3E4551;
inline constexpr uint32_t kFieldBorderHover = 0x535C6B;
inline constexpr uint32_t kFieldFillDisabled = 0x22262C;
inline constexpr uint32_t kFieldBorderDisabled = 0x2E333B;

inline constexpr uint32_t kPopupFill = 0x272C34;
inline constexpr uint32_t kPopupBorder = 0x4A5260;
inline constexpr uint32_t kItemHover = 0x343B45;

inline constexpr uint32_t kGlyph = 0xB9C1CC;
inline constexpr uint32_t kGlyphDisabled = 0x4E5561;

inline constexpr uint32_t kScrollTrack = 0x22262D;
// Equal to kPopupBorder but a constant of its own, so either can change alone. Unlike the fields,
// the thumb gets lighter from rest to hover to pressed.
inline constexpr uint32_t kScrollThumb = 0x4A5260;
inline constexpr uint32_t kScrollThumbHover = 0x5B6474;
inline constexpr uint32_t kScrollThumbPressed = 0x6C7686;

inline constexpr uint32_t kTooltipFill = 0x0F1114;

} // namespace SkinGenerator::Palette

// One key combination of the framework: a Windows virtual-key code or a character, plus the
// modifier keys, packed into one 32-bit key word so that combinations compare as numbers.
// Combinations are stored as text ("Ctrl+Shift+VKEY_F5") and parsed back with Parse; a second
// table gives the names shown to the user ("Page Up").
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

class KeyCode {
public:
    // Modifier flags, the input of the constructors.
    enum Modifier : uint32_t {
        kCtrl = 0x1, kLeftCtrl = 0x2, kRightCtrl = 0x4,
        kShift = 0x8, kLeftShift = 0x10, kRightShift = 0x20,
        kAlt = 0x40, kLeftAlt = 0x80, kRightAlt = 0x100,
        kCmd = 0x200, kLeftCmd = 0x400, kRightCmd = 0x800,
        kFifth = 0x1000, // stored, never printed or parsed
    };
    // Key word bits.
    static constexpr uint32_t kCharacterMask = 0x0000FFFF;
    static constexpr uint32_t kVirtualKeyMask = 0x00FF0000;
    static constexpr uint32_t kCtrlBit = 0x01000000;
    static constexpr uint32_t kShiftBit = 0x02000000;
    static constexpr uint32_t kAltBit = 0x04000000;
    static constexpr uint32_t kCmdBit = 0x08000000;
    static constexpr uint32_t kFifthBit = 0x10000000;
    static constexpr uint32_t kVirtualKeyFormBit = 0x20000000;
    static constexpr uint32_t kNoKey = 0x80000000;

    // No key: the default element of an array of key codes.
    constexpr KeyCode() = default;
    // The virtual-key form.
    KeyCode(uint32_t virtualKey, uint32_t modifiers);
    // The character form (what the window builds for a typed character).
    static KeyCode FromCharacter(char16_t character, uint32_t modifiers);
    // A key code from its three stored fields, as a key event carries them.
    static KeyCode FromWords(uint32_t keyWord, uint32_t sideWord, uint8_t extra);

    uint32_t GetKeyWord() const { return keyWord_; }
    uint32_t GetSideWord() const { return sideWord_; }
    uint8_t GetExtra() const { return extra_; }
    bool IsNoKey() const { return (keyWord_ & kNoKey) != 0; }

    bool Matches(const KeyCode& other) const { return Matches(keyWord_, other.keyWord_); }
    // Virtual-key forms and "no key" match exactly; two character forms match regardless of
    // Ctrl and Shift, which typing a character already implies.
    static bool Matches(uint32_t a, uint32_t b);

    // The text shown to the user ("Ctrl+Shift+F5").
    static WideString ToString(uint32_t keyWord);
    // The storable text that Parse reads back ("Ctrl+Shift+VKEY_F5", "[113]").
    static WideString ToNameString(uint32_t keyWord);
    // Reads a stored combination; an empty or blank text is no key.
    static KeyCode Parse(const WideString& text);
    // Fills the name and display tables; Parse does it when they are still empty.
    static void InitKeyNames();

    friend bool operator==(const KeyCode&, const KeyCode&) = default;

    // The key-word bits of modifier flags (Ctrl, Shift, Alt, Windows key, the fifth flag).
    static uint32_t ModifierBits(uint32_t modifiers);
    // The side word: one bit per side-specific modifier whose general flag is also present.
    static uint32_t SideBits(uint32_t modifiers);

private:

    uint32_t keyWord_ = kNoKey;
    uint32_t sideWord_ = 0;
    uint8_t extra_ = 0;
};

namespace KeyCodeTesting {
// Empties both tables again, as at program start.
void ClearKeyNames();
} // namespace KeyCodeTesting

} // namespace HY

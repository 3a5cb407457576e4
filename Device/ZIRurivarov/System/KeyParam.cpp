/*
 * Turns keyboard messages into key parameters. FromMessage first reduces the keyboard state to
 * modifier flags, finely for key messages and coarsely for characters. It then packs code and
 * flags with FromKey or FromCharacter and wraps the result with MakeKeyParam. The functions keep
 * no state; everything comes from the arguments.
 */
#include "Device/ZIRurivarov/System/KeyParam.h"

namespace HY {

// The form bit marks a pressed key, so a release does not equal a configured combination: Ctrl+Q
// is 0x21510000 going down and 0x01510000 going up.
KeyCode LKeyParam::FromKey(uint32_t virtualKey, bool keyDown, bool repeat, uint32_t modifierFlags)
{
    uint32_t word = ((virtualKey & 0xFF) << 16) | KeyCode::ModifierBits(modifierFlags);
    if (keyDown)
        word |= KeyCode::kVirtualKeyFormBit;
    return KeyCode::FromWords(word, GetModifierSet(modifierFlags), repeat ? 1 : 0);
}

KeyCode LKeyParam::FromCharacter(uint32_t character, uint32_t modifierFlags)
{
    return KeyCode::FromWords((character & 0xFFFF) | KeyCode::ModifierBits(modifierFlags),
                              GetModifierSet(modifierFlags), 0);
}

RCPtr<LKeyParam> LKeyParam::MakeKeyParam(const KeyCode& key, bool flag)
{
    return RCPtr<LKeyParam>(new LKeyParam(key, flag ? 1 : 0));
}

// A side flag is set only along with its general flag, as SideBits requires. Left Shift alone
// gives kShift | kLeftShift, that is 0x18.
uint32_t LKeyParam::KeyMessageModifiers(const ModifierKeyState& keys, uint32_t keyFlags)
{
    uint32_t flags = 0;
    if (keys.shift) {
        flags |= KeyCode::kShift;
        if (keys.leftShift)
            flags |= KeyCode::kLeftShift;
        if (keys.rightShift)
            flags |= KeyCode::kRightShift;
    }
    if (keys.control) {
        flags |= KeyCode::kCtrl;
        if (keys.leftControl)
            flags |= KeyCode::kLeftCtrl;
        if (keys.rightControl)
            flags |= KeyCode::kRightCtrl;
    }
    // Combined with OR: with both Windows keys down the general flag is there once, with both
    // side flags (adding them would carry into the fifth flag and lose the general one).
    if (keys.leftWindows)
        flags |= KeyCode::kCmd | KeyCode::kLeftCmd;
    if (keys.rightWindows)
        flags |= KeyCode::kCmd | KeyCode::kRightCmd;
    // Alt is taken from the message's flags, not from the keyboard state; leftAlt and rightAlt
    // only add the side.
    if (keyFlags & kAltContextFlag) {
        flags |= KeyCode::kAlt;
        if (keys.leftAlt)
            flags |= KeyCode::kLeftAlt;
        if (keys.rightAlt)
            flags |= KeyCode::kRightAlt;
    }
    return flags;
}

// Windows keys are not looked at, because FromMessage drops such characters before calling this.
uint32_t LKeyParam::CharacterMessageModifiers(const ModifierKeyState& keys, uint32_t keyFlags)
{
    uint32_t flags = 0;
    if (keys.shift)
        flags |= KeyCode::kShift;
    if (keys.control)
        flags |= KeyCode::kCtrl;
    if (keyFlags & kAltContextFlag)
        flags |= KeyCode::kAlt;
    return flags;
}

// The mouse flags have no bit for Alt, so the caller passes its state separately.
uint32_t LKeyParam::ModifiersFromMouseFlags(uint32_t mouseKeyFlags, bool altDown)
{
    uint32_t flags = 0;
    if (mouseKeyFlags & kMouseControl)
        flags |= KeyCode::kCtrl;
    if (mouseKeyFlags & kMouseShift)
        flags |= KeyCode::kShift;
    if (altDown)
        flags |= KeyCode::kAlt;
    return flags;
}

RCPtr<LKeyParam> LKeyParam::FromMessage(KeyMessage message, uint32_t code, uint32_t keyFlags,
                                        const ModifierKeyState& keys)
{
    if (message == KeyMessage::Char) {
        // A character typed with a Windows key down makes no parameter, so callers must expect an
        // empty result.
        if (keys.leftWindows || keys.rightWindows)
            return {};
        return MakeKeyParam(FromCharacter(code, CharacterMessageModifiers(keys, keyFlags)), true);
    }
    const uint32_t flags = KeyMessageModifiers(keys, keyFlags);
    const bool keyDown = message == KeyMessage::KeyDown || message == KeyMessage::SysKeyDown;
    const bool system = message == KeyMessage::SysKeyDown || message == KeyMessage::SysKeyUp;
    if (code != 0) {
        // A release is always marked as a repeat, so IsRepeat tells something only for a key going
        // down.
        const bool repeat = keyDown ? (keyFlags & kRepeatFlag) != 0 : true;
        return MakeKeyParam(FromKey(code, keyDown, repeat, flags), true);
    }
    // A key message without a virtual key (as some layouts send for Ctrl+Alt combinations) is
    // passed on as character 0, always for system keys, for others only with Control and Alt.
    const uint32_t controlAlt = KeyCode::kCtrl | KeyCode::kAlt;
    // Control and Alt without a code give key word 0x05000000. The flags come from
    // KeyMessageModifiers, so unlike a typed character this one can carry side bits.
    if (system || (flags & controlAlt) == controlAlt)
        return MakeKeyParam(FromCharacter(0, flags), true);
    return {};
}

} // namespace HY

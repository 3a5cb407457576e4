// The parameter of keyboard notifications: one key combination (the three fields of a KeyCode:
// key word, modifier set and repeat), the flag the window sets on every key event it creates,
// and the controls the key has visited on its way from the focused control up to its root
// (empty when the key is created; each control that passes the key on appends itself). Hot-key
// commands carry one, so a handler of a command sees which key combination invoked it.
//
// The window turns each keyboard message into one with the functions below: the modifier flags
// come from the keyboard state at the message (side-specific for key messages, general only for
// characters), and the key word keeps the layout of KeyCode, so a key-down compares directly
// with a configured combination.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/System/KeyCode.h"
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrArray.h"

namespace HY {

// Which modifier keys are down, as the keyboard state reports them at a message.
struct ModifierKeyState {
    bool shift = false;
    bool leftShift = false;
    bool rightShift = false;
    bool control = false;
    bool leftControl = false;
    bool rightControl = false;
    bool leftAlt = false;
    bool rightAlt = false;
    bool leftWindows = false;
    bool rightWindows = false;
};

// The keyboard messages a window turns into key parameters.
enum class KeyMessage { KeyDown, KeyUp, SysKeyDown, SysKeyUp, Char };

class LKeyParam : public virtual LRefCountedObject {
public:
    // Bits of the message's key flags word (the high word of a key message's lParam).
    static constexpr uint32_t kAltContextFlag = 0x2000; // KF_ALTDOWN
    static constexpr uint32_t kRepeatFlag = 0x4000;     // KF_REPEAT: the key was down already
    // Mouse-message key flags.
    static constexpr uint32_t kMouseShift = 0x0004;   // MK_SHIFT
    static constexpr uint32_t kMouseControl = 0x0008; // MK_CONTROL

    LKeyParam(const KeyCode& key, uint32_t flag) : key(key), flag(flag) {}

    // The storable text of the key word ("Ctrl+VKEY_Q"), which KeyCode::Parse reads back.
    StringableText ToString() const override { return KeyCode::ToNameString(key.GetKeyWord()); }

    uint32_t GetKeyWord() const { return key.GetKeyWord(); }
    uint32_t GetModifierSetBits() const { return key.GetSideWord(); }
    bool IsRepeat() const { return key.GetExtra() != 0; }

    // The modifier set of modifier flags: a side bit only where the general flag is present too.
    static uint32_t GetModifierSet(uint32_t modifierFlags) { return KeyCode::SideBits(modifierFlags); }
    // The key form: bit 29 only for a key that is down.
    static KeyCode FromKey(uint32_t virtualKey, bool keyDown, bool repeat, uint32_t modifierFlags);
    // The character form: no virtual key, no key-down bit, never a repeat.
    static KeyCode FromCharacter(uint32_t character, uint32_t modifierFlags);
    static RCPtr<LKeyParam> MakeKeyParam(const KeyCode& key, bool flag);

    // The modifier flags of a key message (side bits included; Alt only when the message's own
    // flags say it is held).
    static uint32_t KeyMessageModifiers(const ModifierKeyState& keys, uint32_t keyFlags);
    // The coarser flags of a character message: no side bits.
    static uint32_t CharacterMessageModifiers(const ModifierKeyState& keys, uint32_t keyFlags);
    // The reduced flags of mouse events: Control, Shift and, when Alt is down now, Alt.
    static uint32_t ModifiersFromMouseFlags(uint32_t mouseKeyFlags, bool altDown);

    // The parameter a keyboard message makes, or empty when it makes none. code is the
    // virtual-key code of key messages and the UTF-16 unit of a character.
    static RCPtr<LKeyParam> FromMessage(KeyMessage message, uint32_t code, uint32_t keyFlags,
                                        const ModifierKeyState& keys);

    KeyCode key;
    // 1 for every parameter made by a window or the hot-key manager.
    uint32_t flag;
    RCPtrArray<LControl, 1, 0> targetControls;
};

} // namespace HY

/*
 * Turns keyboard messages with a modifier state into key parameters and checks the resulting key
 * word, the left and right modifier bits and the repeat mark. Here bit 29 of the word is set for a
 * key going down and clear for one going up or for a character. Some messages give no object,
 * which the tests see as a null pointer. The later tests call the flag conversions directly,
 * without a message.
 */
#include "Device/ZIRurivarov/System/KeyParam.h"

#include <gtest/gtest.h>

using HY::KeyMessage;
using HY::LKeyParam;
using HY::ModifierKeyState;

namespace {

constexpr uint32_t kVkA = 0x41;

// Sets the general and the left flag together, because a side counts only along with its general
// modifier.
ModifierKeyState LeftShift()
{
    ModifierKeyState keys;
    keys.shift = keys.leftShift = true;
    return keys;
}

TEST(KeyParamTest, KeyMessagesBecomeKeyWords)
{
    struct Case {
        const char* name;
        KeyMessage message;
        uint32_t code;
        uint32_t keyFlags;
        ModifierKeyState keys;
        uint32_t word;
        uint32_t modifierSet;
        bool repeat;
    };
    ModifierKeyState altGr; // right Alt with left Control, as AltGr reports it
    altGr.control = altGr.leftControl = altGr.rightAlt = true;
    // Alt enters the word through the context flag, not the held keys alone. AltGr with A gives
    // 0x20000000 + 0x01000000 + 0x04000000 + 0x00410000 = 0x25410000; without the context flag
    // both the Alt bit and the right Alt side bit 0x20 vanish. Key-up reports repeat even with no
    // repeat flag, and characters carry no side bits.
    const Case cases[] = {
        {"shift A down", KeyMessage::KeyDown, kVkA, 0, LeftShift(), 0x22410000, 0x01, false},
        {"shift A held", KeyMessage::KeyDown, kVkA, LKeyParam::kRepeatFlag, LeftShift(), 0x22410000, 0x01, true},
        {"shift A up", KeyMessage::KeyUp, kVkA, 0, LeftShift(), 0x02410000, 0x01, true},
        {"AltGr A", KeyMessage::KeyDown, kVkA, LKeyParam::kAltContextFlag, altGr, 0x25410000, 0x04 | 0x20, false},
        {"AltGr without Alt context", KeyMessage::KeyDown, kVkA, 0, altGr, 0x21410000, 0x04, false},
        {"system F10 up", KeyMessage::SysKeyUp, 0x79, 0, {}, 0x00790000, 0, true},
        {"character with shift", KeyMessage::Char, u'A', 0, LeftShift(), 0x02000041, 0, false},
        {"character with Alt context", KeyMessage::Char, u'a', LKeyParam::kAltContextFlag, altGr, 0x05000061, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HY::RCPtr<LKeyParam> key = LKeyParam::FromMessage(c.message, c.code, c.keyFlags, c.keys);
        // Must be an ASSERT: the following lines dereference the pointer, which can be null for
        // some messages.
        ASSERT_TRUE(key);
        EXPECT_EQ(key->GetKeyWord(), c.word);
        EXPECT_EQ(key->GetModifierSetBits(), c.modifierSet);
        EXPECT_EQ(key->IsRepeat(), c.repeat);
        EXPECT_EQ(key->flag, 1u);
        EXPECT_EQ(key->targetControls.GetCount(), 0u);
    }
}

TEST(KeyParamTest, KeyMessagesWithoutVirtualKey)
{
    ModifierKeyState controlAlt;
    controlAlt.control = controlAlt.leftControl = controlAlt.leftAlt = true;
    const uint32_t alt = LKeyParam::kAltContextFlag;

    // With code 0 the word holds only Ctrl (0x01000000) and Alt (0x04000000); bit 29 stays clear
    // although this is a key-down message.
    const HY::RCPtr<LKeyParam> both = LKeyParam::FromMessage(KeyMessage::KeyDown, 0, alt, controlAlt);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->GetKeyWord(), 0x05000000u);
    EXPECT_FALSE(both->IsRepeat());

    EXPECT_FALSE(LKeyParam::FromMessage(KeyMessage::KeyDown, 0, 0, controlAlt)); // no Alt context
    EXPECT_FALSE(LKeyParam::FromMessage(KeyMessage::KeyUp, 0, alt, {}));
    const HY::RCPtr<LKeyParam> system = LKeyParam::FromMessage(KeyMessage::SysKeyDown, 0, 0, {});
    ASSERT_TRUE(system);
    EXPECT_EQ(system->GetKeyWord(), 0u);
}

TEST(KeyParamTest, WindowsKeys)
{
    ModifierKeyState both;
    both.leftWindows = both.rightWindows = true;
    // Both keys: the general flag once and both side flags, never the fifth flag.
    EXPECT_EQ(LKeyParam::KeyMessageModifiers(both, 0), 0xE00u);
    // 0x08000000 for the Windows modifier joins 0x20410000; the left and right keys become 0x40
    // and 0x80 of the side bits.
    const HY::RCPtr<LKeyParam> key = LKeyParam::FromMessage(KeyMessage::KeyDown, kVkA, 0, both);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->GetKeyWord(), 0x28410000u);
    EXPECT_EQ(key->GetModifierSetBits(), 0xC0u);

    ModifierKeyState right;
    right.rightWindows = true;
    EXPECT_EQ(LKeyParam::KeyMessageModifiers(right, 0), 0xA00u);
    // A character typed with a Windows key down makes nothing.
    EXPECT_FALSE(LKeyParam::FromMessage(KeyMessage::Char, u'x', 0, right));
}

TEST(KeyParamTest, FlagsToWordsAndMouseModifiers)
{
    // The fifth flag is carried to bit 28; side flags without their general flag give no set bit.
    EXPECT_EQ(LKeyParam::FromKey(0x74, true, false, 0x1000).GetKeyWord(), 0x30740000u);
    // Message flags come in threes, general, left, right, starting at 0x01, 0x08, 0x40 and 0x200.
    // These four are all side flags, so nothing results, while 0xFFF has every general flag and
    // yields all eight side bits.
    EXPECT_EQ(LKeyParam::GetModifierSet(0x10 | 0x02 | 0x80 | 0x400), 0u);
    EXPECT_EQ(LKeyParam::GetModifierSet(0xFFF), 0xFFu);
    // The character is cut to 16 bits; bit 16 of 0x1F600 would otherwise land in the key code
    // field.
    EXPECT_EQ(LKeyParam::FromCharacter(0x1F600 & 0x1FFFF, 0).GetKeyWord(), 0xF600u);

    // Mouse flags tell no side, so only the general flags 0x01 and 0x08 appear, and the unrelated
    // bit 0x1 is dropped. The second argument adds Alt, 0x40.
    EXPECT_EQ(LKeyParam::ModifiersFromMouseFlags(LKeyParam::kMouseControl | LKeyParam::kMouseShift | 0x1, false),
              0x09u);
    EXPECT_EQ(LKeyParam::ModifiersFromMouseFlags(0, true), 0x40u);
}

} // namespace

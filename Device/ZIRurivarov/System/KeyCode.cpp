/*
 * Packs a key and its modifier flags into a key word and a side word, compares key words, and
 * converts them to and from text. Names live in two process-wide tables behind one mutex. Parse
 * fills them on first need. ToString and ToNameString read them without filling them, so until
 * then a virtual key prints as its modifier prefixes alone. Character forms need no table in
 * either direction.
 */
#include "Device/ZIRurivarov/System/KeyCode.h"

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "Device/ZIRurivarov/Utilities/Storage/DecimalText.h"

namespace HY {
namespace {

// Several names may share one code, as the three names of 21 do, so parsing accepts each of them
// while printing has to pick one.
struct KeyName {
    // Must be upper case: Parse looks names up in the upper-cased text, so an entry with a small
    // letter would not be found.
    std::u16string_view name;
    uint8_t code;
};

// The storable names: Windows virtual-key names with "VKEY_" for "VK_"; PRIOR and NEXT are
// called PAGEUP and PAGEDN. Digits, letters, numpad keys and function keys are added in loops.
constexpr KeyName kNames[] = {
    {u"VKEY_BACK", 8}, {u"VKEY_TAB", 9}, {u"VKEY_CLEAR", 12}, {u"VKEY_RETURN", 13},
    {u"VKEY_SHIFT", 16}, {u"VKEY_CONTROL", 17}, {u"VKEY_MENU", 18}, {u"VKEY_PAUSE", 19},
    {u"VKEY_CAPITAL", 20}, {u"VKEY_KANA", 21}, {u"VKEY_HANGEUL", 21}, {u"VKEY_HANGUL", 21},
    {u"VKEY_JUNJA", 23}, {u"VKEY_FINAL", 24}, {u"VKEY_HANJA", 25}, {u"VKEY_KANJI", 25},
    {u"VKEY_ESCAPE", 27}, {u"VKEY_CONVERT", 28}, {u"VKEY_NONCONVERT", 29}, {u"VKEY_ACCEPT", 30},
    {u"VKEY_MODECHANGE", 31}, {u"VKEY_SPACE", 32}, {u"VKEY_PAGEUP", 33}, {u"VKEY_PAGEDN", 34},
    {u"VKEY_END", 35}, {u"VKEY_HOME", 36}, {u"VKEY_LEFT", 37}, {u"VKEY_UP", 38},
    {u"VKEY_RIGHT", 39}, {u"VKEY_DOWN", 40}, {u"VKEY_SELECT", 41}, {u"VKEY_PRINT", 42},
    {u"VKEY_EXECUTE", 43}, {u"VKEY_SNAPSHOT", 44}, {u"VKEY_INSERT", 45}, {u"VKEY_DELETE", 46},
    {u"VKEY_HELP", 47}, {u"VKEY_LWIN", 91}, {u"VKEY_RWIN", 92}, {u"VKEY_APPS", 93},
    {u"VKEY_SLEEP", 95}, {u"VKEY_MULTIPLY", 106}, {u"VKEY_ADD", 107}, {u"VKEY_SEPARATOR", 108},
    {u"VKEY_SUBTRACT", 109}, {u"VKEY_DECIMAL", 110}, {u"VKEY_DIVIDE", 111},
    {u"VKEY_NUMLOCK", 144}, {u"VKEY_SCROLL", 145}, {u"VKEY_OEM_NEC_EQUAL", 146},
    {u"VKEY_OEM_FJ_JISHO", 146}, {u"VKEY_OEM_FJ_MASSHOU", 147}, {u"VKEY_OEM_FJ_TOUROKU", 148},
    {u"VKEY_OEM_FJ_LOYA", 149}, {u"VKEY_OEM_FJ_ROYA", 150}, {u"VKEY_LSHIFT", 160},
    {u"VKEY_RSHIFT", 161}, {u"VKEY_LCONTROL", 162}, {u"VKEY_RCONTROL", 163}, {u"VKEY_LMENU", 164},
    {u"VKEY_RMENU", 165}, {u"VKEY_BROWSER_BACK", 166}, {u"VKEY_BROWSER_FORWARD", 167},
    {u"VKEY_BROWSER_REFRESH", 168}, {u"VKEY_BROWSER_STOP", 169}, {u"VKEY_BROWSER_SEARCH", 170},
    {u"VKEY_BROWSER_FAVORITES", 171}, {u"VKEY_BROWSER_HOME", 172}, {u"VKEY_VOLUME_MUTE", 173},
    {u"VKEY_VOLUME_DOWN", 174}, {u"VKEY_VOLUME_UP", 175}, {u"VKEY_MEDIA_NEXT_TRACK", 176},
    {u"VKEY_MEDIA_PREV_TRACK", 177}, {u"VKEY_MEDIA_STOP", 178}, {u"VKEY_MEDIA_PLAY_PAUSE", 179},
    {u"VKEY_LAUNCH_MAIL", 180}, {u"VKEY_LAUNCH_MEDIA_SELECT", 181}, {u"VKEY_LAUNCH_APP1", 182},
    {u"VKEY_LAUNCH_APP2", 183},
};

// One text per code, used for display only; Parse does not read these texts.
struct KeyDisplay {
    uint8_t code;
    std::u16string_view text;
};

// The names shown to the user. Backspace and Tab (8, 9) have none.
constexpr KeyDisplay kDisplays[] = {
    {12, u"Clear"}, {13, u"Return"}, {16, u"Shift"}, {17, u"Control"}, {18, u"Menu"},
    {19, u"Pause"}, {20, u"Capital"}, {21, u"Kana"}, {23, u"Junja"}, {24, u"Final"},
    {25, u"Hanja"}, {27, u"Escape"}, {28, u"Convert"}, {29, u"Non-convert"}, {30, u"Accept"},
    {31, u"Mode Change"}, {32, u"Space"}, {33, u"Page Up"}, {34, u"Page Down"}, {35, u"End"},
    {36, u"Home"}, {37, u"Left Arrow"}, {38, u"Up Arrow"}, {39, u"Right Arrow"},
    {40, u"Down Arrow"}, {41, u"Select"}, {42, u"Print"}, {43, u"Execute"}, {44, u"Snapshot"},
    {45, u"Insert"}, {46, u"Del"}, {47, u"Help"}, {91, u"Left Win"}, {92, u"Right Win"},
    {93, u"Apps"}, {95, u"Sleep"}, {106, u"*"}, {107, u"+"}, {108, u"Separator"}, {109, u"-"},
    {110, u"."}, {111, u"/"}, {144, u"Numlock"}, {145, u"Scroll"}, {146, u"NEC Equal"},
    {147, u"Masshou"}, {148, u"Touroku"}, {149, u"Loya"}, {150, u"Roya"}, {160, u"Left Shift"},
    {161, u"Right Shift"}, {162, u"Left Control"}, {163, u"Right Control"}, {164, u"Left Menu"},
    {165, u"Right Menu"}, {166, u"Browser Back"}, {167, u"Browser Forward"},
    {168, u"Browser Refresh"}, {169, u"Browser Stop"}, {170, u"Browser Search"},
    {171, u"Browser Favorites"}, {172, u"Browser Home"}, {173, u"Volume Mute"},
    {174, u"Volume Down"}, {175, u"Volume Up"}, {176, u"Media Next Track"},
    {177, u"Media Prev Track"}, {178, u"Media Stop"}, {179, u"Media Play Pause"},
    {180, u"Launch Mail"}, {181, u"Launch Media Select"}, {182, u"Launch App 1"},
    {183, u"Launch App 2"},
};

// Both tables are empty until the first Parse (or InitKeyNames) fills them. The name table is
// ordered by code unit, so the first name of a shared code is the one printed.
struct KeyTables {
    // Guards both maps. It is not recursive, so code that holds it must not call InitKeyNames or
    // another function that takes it.
    std::mutex lock;
    std::map<std::u16string, uint8_t> names;
    std::map<uint8_t, std::u16string> displays;
};

// The first call creates the tables; C++ makes the initialization of a local static thread-safe,
// so no lock is needed to reach them.
KeyTables& Tables()
{
    static KeyTables* tables = new KeyTables; // never destroyed: keys may be printed at exit
    return *tables;
}

// The caller must hold tables.lock. Both maps are filled in one go, because InitKeyNames judges by
// the name map alone whether the work is done.
void FillLocked(KeyTables& tables)
{
    for (const KeyName& entry : kNames)
        tables.names.emplace(entry.name, entry.code);
    // For digits and capital letters the virtual-key code equals the character code, so the
    // character serves as both: VKEY_0 is 48 and VKEY_A is 65.
    for (char16_t c = u'0'; c <= u'9'; ++c)
        tables.names.emplace(std::u16string(u"VKEY_") + c, static_cast<uint8_t>(c));
    for (char16_t c = u'A'; c <= u'Z'; ++c)
        tables.names.emplace(std::u16string(u"VKEY_") + c, static_cast<uint8_t>(c));
    // Codes 96 to 105, so VKEY_NUMPAD5 is 101.
    for (int i = 0; i <= 9; ++i)
        tables.names.emplace(u"VKEY_NUMPAD" + std::u16string(1, static_cast<char16_t>(u'0' + i)),
                             static_cast<uint8_t>(96 + i));
    // Codes 112 to 135: F1 is 111 + 1 and F24 is 111 + 24. Name and display text are added
    // together here, so kDisplays needs no function keys.
    for (int i = 1; i <= 24; ++i) {
        std::u16string number;
        for (char c : std::to_string(i))
            number += static_cast<char16_t>(c);
        tables.names.emplace(u"VKEY_F" + number, static_cast<uint8_t>(111 + i));
        tables.displays.emplace(static_cast<uint8_t>(111 + i), u"F" + number);
    }

    // emplace keeps the first text offered for a code.
    for (const KeyDisplay& entry : kDisplays)
        tables.displays.emplace(entry.code, entry.text);
    for (char16_t c = u'0'; c <= u'9'; ++c)
        tables.displays.emplace(static_cast<uint8_t>(c), std::u16string(1, c));
    for (char16_t c = u'A'; c <= u'Z'; ++c)
        tables.displays.emplace(static_cast<uint8_t>(c), std::u16string(1, c));
    for (int i = 0; i <= 9; ++i)
        tables.displays.emplace(static_cast<uint8_t>(96 + i),
                                u"Numpad " + std::u16string(1, static_cast<char16_t>(u'0' + i)));
}

// The order of the prefixes is fixed, so equal key words give equal text whatever order the user
// wrote them in. The result always ends in "+" or is unchanged, ready for the key's name to
// follow.
void AppendPrefixes(std::u16string& text, uint32_t keyWord)
{
    if (keyWord & KeyCode::kCtrlBit)
        text += u"Ctrl+";
    if (keyWord & KeyCode::kAltBit)
        text += u"Alt+";
    if (keyWord & KeyCode::kShiftBit)
        text += u"Shift+";
    if (keyWord & KeyCode::kCmdBit)
        text += u"Cmd+";
}

WideString ToWide(const std::u16string& text)
{
    return WideString(text.c_str());
}

bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

} // namespace

// Looks at the general flags only. A side flag alone adds nothing: kLeftCtrl gives 0, while kCtrl
// | kShift gives 0x03000000.
uint32_t KeyCode::ModifierBits(uint32_t modifiers)
{
    uint32_t bits = 0;
    if (modifiers & kCtrl)
        bits |= kCtrlBit;
    if (modifiers & kShift)
        bits |= kShiftBit;
    if (modifiers & kAlt)
        bits |= kAltBit;
    if (modifiers & kCmd)
        bits |= kCmdBit;
    if (modifiers & kFifth)
        bits |= kFifthBit;
    return bits;
}

uint32_t KeyCode::SideBits(uint32_t modifiers)
{
    struct Side {
        uint32_t both;
        uint32_t bit;
    };
    // Each mask pairs a side flag with its general flag, and the bit is the place of that side in
    // the side word.
    static constexpr Side kSides[] = {
        {kShift | kLeftShift, 0x01}, {kShift | kRightShift, 0x02}, {kCtrl | kLeftCtrl, 0x04},
        {kCtrl | kRightCtrl, 0x08},  {kAlt | kLeftAlt, 0x10},       {kAlt | kRightAlt, 0x20},
        {kCmd | kLeftCmd, 0x40},     {kCmd | kRightCmd, 0x80},
    };
    uint32_t bits = 0;
    for (const Side& side : kSides) {
        // Both flags must be present, hence the comparison with the whole mask. A test for
        // non-zero would report both sides for a plain kShift. With kShift | kLeftShift (0x18)
        // only the first row matches and the result is 0x01.
        if ((modifiers & side.both) == side.both)
            bits |= side.bit;
    }
    return bits;
}

// Only the low 8 bits of the code are kept. Ctrl with Q (0x51) gives 0x00510000 | 0x20000000 |
// 0x01000000 = 0x21510000. Code 0 gives a word without a key that is still not "no key", since
// kNoKey stays clear.
KeyCode::KeyCode(uint32_t virtualKey, uint32_t modifiers)
    : keyWord_(((virtualKey & 0xFF) << 16) | kVirtualKeyFormBit | ModifierBits(modifiers)),
      sideWord_(SideBits(modifiers))
{
}

// The default object starts as kNoKey; assigning the whole word, not OR-ing into it, clears that
// bit. The letter q with Alt gives 0x04000071.
KeyCode KeyCode::FromCharacter(char16_t character, uint32_t modifiers)
{
    KeyCode key;
    key.keyWord_ = static_cast<uint32_t>(character) | ModifierBits(modifiers);
    key.sideWord_ = SideBits(modifiers);
    return key;
}

// Takes the fields as they are, without masking or checking, so the caller is responsible for a
// well-formed key word.
KeyCode KeyCode::FromWords(uint32_t keyWord, uint32_t sideWord, uint8_t extra)
{
    KeyCode key;
    key.keyWord_ = keyWord;
    key.sideWord_ = sideWord;
    key.extra_ = extra;
    return key;
}

bool KeyCode::Matches(uint32_t a, uint32_t b)
{
    // One virtual key or one "no key" on either side is enough to demand equality, so a character
    // form cannot match a virtual-key form.
    const bool exact = (a & kVirtualKeyMask) != 0 || (b & kVirtualKeyMask) != 0 || (a & kNoKey) != 0 ||
                       (b & kNoKey) != 0;
    if (exact)
        return a == b;
    // Alt, Cmd, the fifth flag and the form bit still count. So 0x01000071 (Ctrl and q) matches
    // 0x00000071, but 0x04000071 (Alt and q) does not.
    const uint32_t ignored = kCtrlBit | kShiftBit;
    return (a & ~ignored) == (b & ~ignored);
}

WideString KeyCode::ToString(uint32_t keyWord)
{
    std::u16string text;
    AppendPrefixes(text, keyWord);
    // Without a key the text is just the prefixes, which is empty for a default KeyCode.
    if (keyWord & kNoKey)
        return ToWide(text);
    const uint32_t virtualKey = (keyWord & kVirtualKeyMask) >> 16;
    if (virtualKey != 0) {
        KeyTables& tables = Tables();
        std::lock_guard guard(tables.lock);
        // A code without a display text, such as 8 or 9, leaves only the prefixes.
        const auto found = tables.displays.find(static_cast<uint8_t>(virtualKey));
        if (found != tables.displays.end())
            text += found->second;
        return ToWide(text);
    }
    const uint32_t c = keyWord & kCharacterMask;
    // Codes 1 to 26 are the control characters typed with Ctrl and a letter; adding 64 gives the
    // letter back, so 17 becomes "Ctrl+Q". Printable characters from 33 to 126 stand for
    // themselves. Others, the space included, add nothing.
    if (c >= 1 && c <= 26) {
        text += u"Ctrl+";
        text += static_cast<char16_t>(c + 64);
    } else if (c >= 33 && c <= 126) {
        text += static_cast<char16_t>(c);
    }
    return ToWide(text);
}

WideString KeyCode::ToNameString(uint32_t keyWord)
{
    std::u16string text;
    AppendPrefixes(text, keyWord);
    if (keyWord & kNoKey)
        return ToWide(text);
    const uint32_t virtualKey = (keyWord & kVirtualKeyMask) >> 16;
    if (virtualKey != 0) {
        KeyTables& tables = Tables();
        std::lock_guard guard(tables.lock);
        // The map is keyed by name, so finding a code takes a walk through it. The walk stops at
        // the first name in order: 21 prints as VKEY_HANGEUL, not VKEY_KANA.
        for (const auto& [name, code] : tables.names) {
            if (code == virtualKey) {
                text += name;
                break;
            }
        }
        return ToWide(text);
    }
    // Characters are written as decimal numbers, so blanks, brackets and control characters
    // survive storage: q becomes "[113]". A Ctrl or Shift prefix written here is dropped by Parse,
    // and Matches ignores both bits between character forms.
    text += u'[';
    for (char c : std::to_string(keyWord & kCharacterMask))
        text += static_cast<char16_t>(c);
    text += u']';
    return ToWide(text);
}

void KeyCode::InitKeyNames()
{
    KeyTables& tables = Tables();
    std::lock_guard guard(tables.lock);
    // Tested under the lock, so of two threads arriving together only one fills the tables.
    if (tables.names.empty())
        FillLocked(tables);
}

// Tries the forms in a fixed order: a VKEY_ name, a number in brackets, then the last character of
// the text. For "Ctrl+Shift+VKEY_F5" the flags are kCtrl | kShift, the name gives 116 (0x74), and
// the key word is 0x23740000.
KeyCode KeyCode::Parse(const WideString& text)
{
    const std::u16string_view original(text.GetBuffer(), text.GetLength());
    // Taking "the last character" of an empty or blank text would read before it or bind a
    // blank; both mean that no key is configured.
    size_t last = original.size();
    while (last > 0 && IsBlank(original[last - 1]))
        --last;
    if (last == 0)
        return KeyCode();

    const WideString upperText = text.ToUpper();
    const std::u16string_view upper(upperText.GetBuffer(), upperText.GetLength());
    uint32_t modifiers = 0;
    // Modifier words are searched in the upper-cased text, so neither their case, their order nor
    // the separator between them matters.
    if (upper.find(u"CTRL") != std::u16string_view::npos)
        modifiers |= kCtrl;
    if (upper.find(u"ALT") != std::u16string_view::npos)
        modifiers |= kAlt;
    if (upper.find(u"SHIFT") != std::u16string_view::npos)
        modifiers |= kShift;
    if (upper.find(u"COMMAND") != std::u16string_view::npos)
        modifiers |= kCmd;

    // The name runs from VKEY_ to the end of the text, so modifiers have to stand before it.
    const size_t nameAt = upper.find(u"VKEY_");
    if (nameAt != std::u16string_view::npos) {
        // Must come before the lock below is taken, because InitKeyNames locks the same mutex.
        InitKeyNames();
        uint32_t virtualKey = 0;
        {
            KeyTables& tables = Tables();
            std::lock_guard guard(tables.lock);
            const auto found = tables.names.find(std::u16string(upper.substr(nameAt)));
            if (found != tables.names.end())
                virtualKey = found->second;
        }
        // An unknown name arrives here as code 0 and yields a virtual-key form without a key; it
        // does not yield "no key".
        return KeyCode(virtualKey, modifiers);
    }

    // Character forms carry Alt only: Ctrl and Shift are part of the typed character.
    const uint32_t characterModifiers = modifiers & kAlt;
    const size_t open = upper.find(u'[');
    // Taken from the original text, not the upper-cased one, so that case is kept: "Alt+q" gives
    // 0x04000071. The blank check above guarantees at least one character.
    if (open == std::u16string_view::npos)
        return FromCharacter(original[original.size() - 1], characterModifiers);
    const size_t close = upper.find(u']', open + 1);
    if (close == std::u16string_view::npos) {
        KeyCode unknown;
        // An unclosed bracket gives the form bit alone. This is not "no key", and it matches
        // nothing FromCharacter builds, because Matches compares that bit.
        unknown.keyWord_ = kVirtualKeyFormBit;
        return unknown;
    }
    const int32_t number = ReadDecimalText(upper.substr(open + 1, close - open - 1));
    // The cast keeps the low 16 bits. "Alt+[113]" reads 113 and gives 0x04000071.
    return FromCharacter(static_cast<char16_t>(number), characterModifiers);
}

namespace KeyCodeTesting {

// Both tables are cleared together: InitKeyNames checks only the names, so it refills both on the
// next Parse of a VKEY_ text.
void ClearKeyNames()
{
    KeyTables& tables = Tables();
    std::lock_guard guard(tables.lock);
    tables.names.clear();
    tables.displays.clear();
}

} // namespace KeyCodeTesting

} // namespace HY

/*
 * Checks the 32-bit key word against literal values, and the text forms made from it and read back
 * into it. In a word, the virtual key code sits in bits 16 to 23, a character in the low 16 bits,
 * Ctrl, Shift, Alt, Cmd and a fifth flag in bits 24 to 28, and bit 29 marks the virtual key form.
 * Printing and parsing rely on name tables shared by the whole process, so the fixture empties
 * them around each test, and a test that needs names must first parse something or call
 * InitKeyNames.
 */
#include "Device/ZIRurivarov/System/KeyCode.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using HY::KeyCode;
using HY::WideString;

namespace {

// Copies by explicit length, so a NUL inside the string would show up as a difference instead of
// cutting the comparison short.
std::u16string Text(const WideString& s)
{
    return std::u16string(s.GetBuffer(), s.GetLength());
}

// Widens char by char without decoding, which is right for ASCII input only.
std::u16string Ascii(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

class KeyCodeTest : public testing::Test {
protected:
    // The tables outlive a test, so without this the test that expects bare prefixes would depend
    // on which tests ran before it.
    void SetUp() override { HY::KeyCodeTesting::ClearKeyNames(); }
    void TearDown() override { HY::KeyCodeTesting::ClearKeyNames(); }
};

TEST_F(KeyCodeTest, VirtualKeyFormLayoutAndSides)
{
    // Traced: 0x74 moves up to 0x00740000, Ctrl adds 0x01000000, Shift 0x02000000 and the virtual
    // key mark 0x20000000, giving 0x23740000. No left or right flag was passed, so the side word
    // stays 0.
    const KeyCode f5(0x74, KeyCode::kCtrl | KeyCode::kShift);
    EXPECT_EQ(f5.GetKeyWord(), 0x23740000u);
    EXPECT_EQ(f5.GetSideWord(), 0u);
    EXPECT_EQ(f5.GetExtra(), 0);

    struct Case {
        uint32_t flags;
        uint32_t keyBits;
        uint32_t side;
    };
    // The side word keeps two bits per modifier, left below right: Shift 0x01 and 0x02, Ctrl 0x04
    // and 0x08, Alt 0x10 and 0x20, Cmd 0x40 and 0x80. Both Ctrl sides thus give 0x0C. The fifth
    // flag has no sides and shows only in the key word.
    const Case cases[] = {
        {KeyCode::kShift | KeyCode::kLeftShift, 0x02000000, 0x01},
        {KeyCode::kShift | KeyCode::kRightShift, 0x02000000, 0x02},
        {KeyCode::kLeftShift, 0, 0}, // a side without its modifier counts for nothing
        {KeyCode::kCtrl | KeyCode::kLeftCtrl | KeyCode::kRightCtrl, 0x01000000, 0x0C},
        {KeyCode::kAlt | KeyCode::kLeftAlt | KeyCode::kRightAlt, 0x04000000, 0x30},
        {KeyCode::kCmd | KeyCode::kLeftCmd | KeyCode::kRightCmd, 0x08000000, 0xC0},
        {KeyCode::kFifth, 0x10000000, 0},
    };
    for (const Case& c : cases) {
        const KeyCode key(0x41, c.flags);
        EXPECT_EQ(key.GetKeyWord(), 0x20410000u | c.keyBits) << std::hex << c.flags;
        EXPECT_EQ(key.GetSideWord(), c.side) << std::hex << c.flags;
    }
    // A default key has just the top bit set, which keeps "no key" apart from character 0, whose
    // word is 0.
    EXPECT_EQ(KeyCode().GetKeyWord(), 0x80000000u);
}

TEST_F(KeyCodeTest, BeforeTheTablesAreFilledOnlyPrefixesPrint)
{
    // Composing the word needs no table; only turning its code into a name does. The two checks
    // before the parse must stay before it, because the parse changes what the same word prints.
    const uint32_t word = KeyCode(0x74, KeyCode::kCtrl | KeyCode::kShift).GetKeyWord();
    EXPECT_EQ(Text(KeyCode::ToString(word)), u"Ctrl+Shift+");
    EXPECT_EQ(Text(KeyCode::ToNameString(word)), u"Ctrl+Shift+");
    KeyCode::Parse(u"VKEY_A"); // the first parse fills both tables
    EXPECT_EQ(Text(KeyCode::ToString(word)), u"Ctrl+Shift+F5");
    EXPECT_EQ(Text(KeyCode::ToNameString(word)), u"Ctrl+Shift+VKEY_F5");
}

TEST_F(KeyCodeTest, ParseCases)
{
    struct Case {
        const char16_t* text;
        uint32_t keyWord;
    };
    // VKEY_LSHIFT is code 160, or 0xA0, giving 0x20A00000, and the Shift found in its name adds
    // 0x02000000. An unknown name keeps its modifiers with code 0, so Ctrl leaves 0x21000000. In
    // brackets the number is decimal, leading blanks are skipped and reading stops at the first
    // other character, so "[ 7x]" is 7.
    const Case cases[] = {
        {u"ctrl+shift+vkey_f5", 0x23740000},
        {u"Alt+VKEY_F4", 0x24730000},
        {u"VKEY_LSHIFT", 0x22A00000},     // "SHIFT" inside the name sets Shift too
        {u"Ctrl+VKEY_NOSUCHKEY", 0x21000000},
        {u"Command+VKEY_Q", 0x28510000},
        {u"Cmd+VKEY_Q", 0x20510000},      // the printed "Cmd+" is not read back
        {u"[65]", 65},
        {u"q", 113},
        {u"Ctrl+Shift+q", 113},           // characters carry Alt only
        {u"Ctrl+Alt+[65]", 0x04000041},
        {u"[ 7x]", 7},
        {u"[]", 0},
        {u"[65", 0x20000000},             // no closing bracket: nothing read
        {u"", 0x80000000},                // no key, rather than the character before the text
        {u" \t ", 0x80000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyCode::Parse(c.text).GetKeyWord(), c.keyWord) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
}

TEST_F(KeyCodeTest, DisplayTextCases)
{
    // Fills the tables without parsing; the fixture has just emptied them, so the named keys below
    // would otherwise print no name.
    KeyCode::InitKeyNames();
    struct Case {
        uint32_t keyWord;
        const char16_t* display;
        const char16_t* name;
    };
    // Characters 1 to 26 display as Ctrl with the letter 64 places higher: 1 becomes A (65) and 26
    // becomes Z (90). Space, 127 and Tab have no display text, yet their stored form is still
    // complete. Where several names share a code, one is printed: 21 gives HANGEUL although KANA
    // and HANGUL parse to it too. Prefixes come out as Ctrl, Alt, Shift, Cmd whatever order the
    // flags were written in.
    const Case cases[] = {
        {KeyCode::FromCharacter(1, 0).GetKeyWord(), u"Ctrl+A", u"[1]"},
        {KeyCode::FromCharacter(26, 0).GetKeyWord(), u"Ctrl+Z", u"[26]"},
        {KeyCode::FromCharacter(u' ', 0).GetKeyWord(), u"", u"[32]"},
        {KeyCode::FromCharacter(u'~', KeyCode::kAlt).GetKeyWord(), u"Alt+~", u"Alt+[126]"},
        {KeyCode::FromCharacter(127, 0).GetKeyWord(), u"", u"[127]"},
        {KeyCode(9, 0).GetKeyWord(), u"", u"VKEY_TAB"},
        {KeyCode(21, 0).GetKeyWord(), u"Kana", u"VKEY_HANGEUL"},
        {KeyCode(25, 0).GetKeyWord(), u"Hanja", u"VKEY_HANJA"},
        {KeyCode(146, 0).GetKeyWord(), u"NEC Equal", u"VKEY_OEM_FJ_JISHO"},
        {KeyCode(33, KeyCode::kAlt | KeyCode::kCtrl | KeyCode::kShift | KeyCode::kCmd).GetKeyWord(),
         u"Ctrl+Alt+Shift+Cmd+Page Up", u"Ctrl+Alt+Shift+Cmd+VKEY_PAGEUP"},
        {KeyCode(0xFF, 0).GetKeyWord(), u"", u""},
        {KeyCode().GetKeyWord(), u"", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(KeyCode::ToString(c.keyWord)), c.display) << std::hex << c.keyWord;
        EXPECT_EQ(Text(KeyCode::ToNameString(c.keyWord)), c.name) << std::hex << c.keyWord;
    }
}

TEST_F(KeyCodeTest, MatchesIgnoresCtrlAndShiftOfCharactersOnly)
{
    // For two characters, Ctrl and Shift may differ on either side, but Alt and the character
    // itself must agree. Virtual keys compare with their modifiers, as the 0x41 cases show.
    EXPECT_TRUE(KeyCode::FromCharacter(u'a', 0).Matches(KeyCode::FromCharacter(u'a', KeyCode::kShift)));
    EXPECT_TRUE(KeyCode::FromCharacter(u'a', KeyCode::kCtrl).Matches(KeyCode::FromCharacter(u'a', 0)));
    EXPECT_FALSE(KeyCode::FromCharacter(u'a', KeyCode::kAlt).Matches(KeyCode::FromCharacter(u'a', 0)));
    EXPECT_FALSE(KeyCode::FromCharacter(u'a', 0).Matches(KeyCode::FromCharacter(u'b', 0)));
    EXPECT_FALSE(KeyCode(0x41, 0).Matches(KeyCode(0x41, KeyCode::kShift)));
    EXPECT_TRUE(KeyCode(0x41, KeyCode::kShift).Matches(KeyCode(0x41, KeyCode::kShift)));
    // An empty key equals another empty key but not character 0, so an unset shortcut cannot be
    // hit by a zero character.
    EXPECT_FALSE(KeyCode().Matches(KeyCode::FromCharacter(0, 0)));
    EXPECT_TRUE(KeyCode().Matches(KeyCode()));
}

// Every name of the stored form, written out independently of the implementation's table:
// each parses to its code, and the stored text of every code parses back to the same key.
TEST_F(KeyCodeTest, EveryNameParsesAndEveryCodeRoundTrips)
{
    std::vector<std::pair<std::u16string, uint32_t>> names = {
        {u"BACK", 8}, {u"TAB", 9}, {u"CLEAR", 12}, {u"RETURN", 13}, {u"SHIFT", 16}, {u"CONTROL", 17},
        {u"MENU", 18}, {u"PAUSE", 19}, {u"CAPITAL", 20}, {u"KANA", 21}, {u"HANGEUL", 21},
        {u"HANGUL", 21}, {u"JUNJA", 23}, {u"FINAL", 24}, {u"HANJA", 25}, {u"KANJI", 25},
        {u"ESCAPE", 27}, {u"CONVERT", 28}, {u"NONCONVERT", 29}, {u"ACCEPT", 30}, {u"MODECHANGE", 31},
        {u"SPACE", 32}, {u"PAGEUP", 33}, {u"PAGEDN", 34}, {u"END", 35}, {u"HOME", 36}, {u"LEFT", 37},
        {u"UP", 38}, {u"RIGHT", 39}, {u"DOWN", 40}, {u"SELECT", 41}, {u"PRINT", 42}, {u"EXECUTE", 43},
        {u"SNAPSHOT", 44}, {u"INSERT", 45}, {u"DELETE", 46}, {u"HELP", 47}, {u"LWIN", 91},
        {u"RWIN", 92}, {u"APPS", 93}, {u"SLEEP", 95}, {u"MULTIPLY", 106}, {u"ADD", 107},
        {u"SEPARATOR", 108}, {u"SUBTRACT", 109}, {u"DECIMAL", 110}, {u"DIVIDE", 111},
        {u"NUMLOCK", 144}, {u"SCROLL", 145}, {u"OEM_NEC_EQUAL", 146}, {u"OEM_FJ_JISHO", 146},
        {u"OEM_FJ_MASSHOU", 147}, {u"OEM_FJ_TOUROKU", 148}, {u"OEM_FJ_LOYA", 149},
        {u"OEM_FJ_ROYA", 150}, {u"LSHIFT", 160}, {u"RSHIFT", 161}, {u"LCONTROL", 162},
        {u"RCONTROL", 163}, {u"LMENU", 164}, {u"RMENU", 165}, {u"BROWSER_BACK", 166},
        {u"BROWSER_FORWARD", 167}, {u"BROWSER_REFRESH", 168}, {u"BROWSER_STOP", 169},
        {u"BROWSER_SEARCH", 170}, {u"BROWSER_FAVORITES", 171}, {u"BROWSER_HOME", 172},
        {u"VOLUME_MUTE", 173}, {u"VOLUME_DOWN", 174}, {u"VOLUME_UP", 175},
        {u"MEDIA_NEXT_TRACK", 176}, {u"MEDIA_PREV_TRACK", 177}, {u"MEDIA_STOP", 178},
        {u"MEDIA_PLAY_PAUSE", 179}, {u"LAUNCH_MAIL", 180}, {u"LAUNCH_MEDIA_SELECT", 181},
        {u"LAUNCH_APP1", 182}, {u"LAUNCH_APP2", 183},
    };
    // Virtual key codes of digits and letters equal their ASCII codes, so the character serves as
    // both name and code.
    for (uint32_t c = '0'; c <= '9'; ++c)
        names.push_back({std::u16string(1, static_cast<char16_t>(c)), c});
    for (uint32_t c = 'A'; c <= 'Z'; ++c)
        names.push_back({std::u16string(1, static_cast<char16_t>(c)), c});
    // NUMPAD0 to NUMPAD9 are codes 96 to 105; the next loop makes F1 to F24 codes 112 to 135.
    for (uint32_t i = 0; i <= 9; ++i)
        names.push_back({Ascii("NUMPAD").append(Ascii(std::to_string(i))), 96 + i});
    for (uint32_t i = 1; i <= 24; ++i)
        names.push_back({Ascii("F").append(Ascii(std::to_string(i))), 111 + i});
    // 79 names written out, plus 10 digits, 26 letters, 10 numpad keys and 24 function keys. A
    // name dropped from the list by accident stops the test here.
    ASSERT_EQ(names.size(), 149u);

    std::set<uint32_t> codes;
    for (const auto& [name, code] : names) {
        const std::u16string text = u"VKEY_" + name;
        // SHIFT, LSHIFT and RSHIFT contain the word that also reads as a modifier, so code 16 is
        // expected as 0x22100000, not 0x20100000.
        const uint32_t shift = name.find(u"SHIFT") != std::u16string::npos ? KeyCode::kShiftBit : 0;
        EXPECT_EQ(KeyCode::Parse(text.c_str()).GetKeyWord(), 0x20000000u | shift | (code << 16)) << std::string(name.begin(), name.end());
        codes.insert(code);
    }
    // Four fewer than the names, since code 21 has three names and codes 25 and 146 have two each;
    // the set keeps one of each.
    EXPECT_EQ(codes.size(), 145u);

    size_t displayed = 0;
    for (uint32_t code : codes) {
        // The stored form writes "Cmd+" but reads "COMMAND", and a name holding "SHIFT" reads
        // back with Shift: both as the stored texts have always been read.
        for (uint32_t flags : {0u, KeyCode::kCtrl | KeyCode::kAlt, uint32_t{KeyCode::kShift}}) {
            const KeyCode key(code, flags);
            const WideString stored = KeyCode::ToNameString(key.GetKeyWord());
            // The search is case-sensitive: the printed prefix "Shift+" does not match, only a key
            // name in capitals does. Code 160 without flags is stored as VKEY_LSHIFT and comes
            // back with the Shift bit added.
            const bool namedShift = Text(stored).find(u"SHIFT") != std::u16string::npos;
            EXPECT_EQ(KeyCode::Parse(stored).GetKeyWord(), key.GetKeyWord() | (namedShift ? KeyCode::kShiftBit : 0)) << code;
        }
        if (!KeyCode::ToString(KeyCode(code, 0).GetKeyWord()).IsEmpty())
            ++displayed;
    }
    EXPECT_EQ(displayed, 143u); // every named code but Backspace and Tab
    EXPECT_EQ(Text(KeyCode::ToString(KeyCode(95, 0).GetKeyWord())), u"Sleep");
    EXPECT_EQ(Text(KeyCode::ToString(KeyCode(101, 0).GetKeyWord())), u"Numpad 5");
    EXPECT_EQ(Text(KeyCode::ToString(KeyCode(135, 0).GetKeyWord())), u"F24");

    // Character forms round-trip through "[n]".
    for (char16_t c : {u'\x01', u'q', u'\xE9', u'\xFFFF'}) {
        // Alt is the one modifier a parsed character keeps, so it is the one used here. 0xFFFF
        // fills the whole character field and must come back as 0x0400FFFF.
        const KeyCode key = KeyCode::FromCharacter(c, KeyCode::kAlt);
        EXPECT_EQ(KeyCode::Parse(KeyCode::ToNameString(key.GetKeyWord())).GetKeyWord(), key.GetKeyWord());
    }
}

} // namespace

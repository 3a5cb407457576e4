#include "Platform/Ui/Window/SdlEventMapping.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

using namespace Platform::Ui;

namespace {

WindowHandle const kWindow = reinterpret_cast<WindowHandle>(0x40);

SDL_Event KeyEvent(bool down, SDL_Keycode key, SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN, bool repeat = false)
{
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = scancode;
    e.key.repeat = repeat ? 1 : 0;
    return e;
}

std::string Describe(const std::vector<Message>& messages)
{
    std::string text;
    char line[64];
    for (const Message& m : messages) {
        std::snprintf(line, sizeof line, "%s%04x:%x:%08x", text.empty() ? "" : " ", m.message,
                      static_cast<unsigned>(m.wParam), static_cast<unsigned>(static_cast<uint32_t>(m.lParam)));
        text += line;
    }
    return text;
}

TEST(SdlEventMappingTest, VirtualKeyCodes)
{
    struct Case {
        SDL_Keycode key;
        uint32_t virtualKey;
    };
    const Case cases[] = {
        {SDLK_a, 0x41},      {SDLK_z, 0x5A},       {SDLK_0, 0x30},        {SDLK_F1, 0x70},
        {SDLK_F12, 0x7B},    {SDLK_F13, 0x7C},     {SDLK_LEFT, 0x25},     {SDLK_DELETE, 0x2E},
        {SDLK_KP_5, 0x65},   {SDLK_KP_ENTER, 0x0D}, {SDLK_MINUS, 0xBD},   {SDLK_QUOTE, 0xDE},
        {SDLK_RSHIFT, 0x10}, {SDLK_LALT, 0x12},    {SDLK_RGUI, 0x5C},     {SDLK_UNKNOWN, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VirtualKeyFromSdl(c.key, SDL_SCANCODE_UNKNOWN), c.virtualKey) << c.key;
    EXPECT_EQ(SidedVirtualKeyFromSdl(SDL_SCANCODE_RCTRL), VK_RCONTROL);
    EXPECT_EQ(SidedVirtualKeyFromSdl(SDL_SCANCODE_A), 0u);
}

TEST(SdlEventMappingTest, KeysBecomeKeyMessagesWithTranslatedCharacters)
{
    struct Step {
        SDL_Event event;
        const char* messages;
    };
    const Step steps[] = {
        // Left Shift, then A held (the repeat has the previous-state bit), then both released.
        {KeyEvent(true, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT), "0100:10:00000001"},
        {KeyEvent(true, SDLK_a), "0100:41:00000001"},
        {KeyEvent(true, SDLK_a, SDL_SCANCODE_UNKNOWN, true), "0100:41:40000001"},
        {KeyEvent(false, SDLK_a), "0101:41:c0000001"},
        {KeyEvent(false, SDLK_LSHIFT, SDL_SCANCODE_LSHIFT), "0101:10:c0000001"},
        // Keys that give SDL no text get the characters Windows translates them to.
        {KeyEvent(true, SDLK_TAB), "0100:9:00000001 0102:9:00000001"},
        {KeyEvent(true, SDLK_BACKSPACE), "0100:8:00000001 0102:8:00000001"},
        {KeyEvent(true, SDLK_RETURN), "0100:d:00000001 0102:d:00000001"},
        {KeyEvent(true, SDLK_ESCAPE), "0100:1b:00000001 0102:1b:00000001"},
        {KeyEvent(true, SDLK_LCTRL, SDL_SCANCODE_LCTRL), "0100:11:00000001"},
        {KeyEvent(true, SDLK_c), "0100:43:00000001 0102:3:00000001"},
        {KeyEvent(true, SDLK_TAB), "0100:9:40000001"}, // Ctrl+Tab: no character
        {KeyEvent(false, SDLK_LCTRL, SDL_SCANCODE_LCTRL), "0101:11:c0000001"},
        // Alt makes system keys with the Alt context bit, and no translated characters.
        {KeyEvent(true, SDLK_LALT, SDL_SCANCODE_LALT), "0104:12:20000001"},
        {KeyEvent(true, SDLK_F4), "0104:73:20000001"},
        {KeyEvent(false, SDLK_LALT, SDL_SCANCODE_LALT), "0105:12:c0000001"},
        {KeyEvent(true, SDLK_F10), "0104:79:00000001"},
        {KeyEvent(true, SDLK_UNKNOWN), ""},
    };
    SdlEventMapping mapping;
    for (const Step& step : steps) {
        std::vector<Message> out;
        mapping.Translate(step.event, kWindow, {}, out);
        EXPECT_EQ(Describe(out), step.messages) << "key " << step.event.key.keysym.sym;
    }
}

TEST(SdlEventMappingTest, SidedModifierState)
{
    SdlEventMapping mapping;
    std::vector<Message> out;
    mapping.Translate(KeyEvent(true, SDLK_RCTRL, SDL_SCANCODE_RCTRL), kWindow, {}, out);
    mapping.Translate(KeyEvent(true, SDLK_RALT, SDL_SCANCODE_RALT), kWindow, {}, out);
    EXPECT_TRUE(mapping.IsKeyDown(VK_CONTROL));
    EXPECT_TRUE(mapping.IsKeyDown(VK_RCONTROL));
    EXPECT_FALSE(mapping.IsKeyDown(VK_LCONTROL));
    EXPECT_TRUE(mapping.IsKeyDown(VK_RMENU));
    // AltGr (Control with Alt) types characters: key messages, not system keys.
    EXPECT_EQ(out.back().message, WM_KEYDOWN);
    mapping.Reset();
    EXPECT_FALSE(mapping.IsKeyDown(VK_MENU));
}

TEST(SdlEventMappingTest, TextInputBecomesUtf16Characters)
{
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strcpy(e.text.text, "\xC3\xA9\xF0\x9F\x8E\xB9"); // e-acute and a keyboard emoji
    SdlEventMapping mapping;
    std::vector<Message> out;
    mapping.Translate(e, kWindow, {}, out);
    EXPECT_EQ(Describe(out), "0102:e9:00000001 0102:d83c:00000001 0102:dfb9:00000001");
}

// What an input method composes (IBus with an m17n engine, as SDL hands it over: the whole text
// with its caret in code points, an empty text between its updates) is the composition, told
// with the composition messages; its commit ends the composition and types the characters.
TEST(SdlEventMappingTest, TextEditingIsTheCompositionUntilTheInputMethodCommits)
{
    const auto editing = [](const char* text, int32_t start) {
        SDL_Event e{};
        e.type = SDL_TEXTEDITING;
        std::strcpy(e.edit.text, text);
        e.edit.start = start;
        e.edit.length = -1;
        return e;
    };
    SDL_Event commit{};
    commit.type = SDL_TEXTINPUT;
    std::strcpy(commit.text.text, "\xC3\xA7");
    struct Step {
        SDL_Event event;
        const char* messages;
        std::u16string composition;
        int32_t caret;
    };
    const Step steps[] = {
        {editing("", 0), "", u"", 0},
        {editing("c", 1), "010d:0:00000000 010f:0:00000088", u"c", 1},
        {editing("", 0), "010e:0:00000000", u"", 0},
        {editing("c", 1), "010d:0:00000000 010f:0:00000088", u"c", 1},
        {editing("\xC3\xA7", 1), "010f:0:00000088", u"\u00E7", 1},
        {commit, "010e:0:00000000 0102:e7:00000001", u"", 0},
        {editing("", 0), "", u"", 0},
        // A pair of surrogates is one code point; without a caret it stands at the end.
        {editing("a\xF0\x9F\x8E\xB9" "b", 2), "010d:0:00000000 010f:0:00000088", u"a\U0001F3B9b", 3},
        {editing("ab", -1), "010f:0:00000088", u"ab", 2},
    };
    SdlEventMapping mapping;
    for (const Step& step : steps) {
        std::vector<Message> out;
        mapping.Translate(step.event, kWindow, {}, out);
        EXPECT_EQ(Describe(out), step.messages) << Describe(out);
        EXPECT_EQ(mapping.GetComposition(), step.composition);
        EXPECT_EQ(mapping.GetCompositionCaret(), step.caret);
    }
    // A long composition comes as SDL's extended event, whose text the window layer frees.
    std::string text(40, 'x');
    SDL_Event extended{};
    extended.type = SDL_TEXTEDITING_EXT;
    extended.editExt.text = text.data();
    extended.editExt.start = 40;
    std::vector<Message> out;
    mapping.Translate(extended, kWindow, {}, out);
    EXPECT_EQ(Describe(out), "010f:0:00000088");
    EXPECT_EQ(mapping.GetComposition(), std::u16string(40, u'x'));
    EXPECT_EQ(mapping.GetCompositionCaret(), 40);
}

SDL_Event TextEvent(const char* text)
{
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::strcpy(e.text.text, text);
    return e;
}

// Keys with an Alt as SDL reports them on X11 (by the key's place: a German AltGr is the right
// Alt), each with what the layout makes of it as the desktop says it beside SDL's event. Text
// typed with an Alt held as a plain modifier is a system character, which no field types; a
// level shift (AltGr) and an Alt that picked the character type it, and Control with Alt (AltGr
// as Windows reports it) only picks other characters. A level shift alone makes no system key.
TEST(SdlEventMappingTest, WhatTheLayoutMakesOfAKeyDecidesBetweenSystemKeysAndTypedText)
{
    struct Step {
        SDL_Event event;
        std::optional<KeyLayoutNote> layout;
        const char* messages;
    };
    // What the desktop says of the Alt keys, of keys pressed with an Alt held and without one, and
    // of a key whose character the Alt held picked.
    const KeyLayoutNote alt{true, false, false}, levelShift{false, false, false}, withAlt{true, true, false},
        plain{true, false, false}, picked{true, true, true};
    const std::optional<KeyLayoutNote> none;
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"left Alt and F",
         {{KeyEvent(true, SDLK_LALT, SDL_SCANCODE_LALT), alt, "0104:12:20000001"},
          {KeyEvent(true, SDLK_f, SDL_SCANCODE_F), withAlt, "0104:46:20000001"},
          {TextEvent("f"), none, "0106:66:20000001"},
          {KeyEvent(false, SDLK_LALT, SDL_SCANCODE_LALT), alt, "0105:12:c0000001"}}},
        {"a right Alt the layout makes an Alt, and G",
         {{KeyEvent(true, SDLK_RALT, SDL_SCANCODE_RALT), alt, "0104:12:20000001"},
          {KeyEvent(true, SDLK_g, SDL_SCANCODE_G), withAlt, "0104:47:20000001"},
          {TextEvent("g"), none, "0106:67:20000001"}}},
        {"German AltGr (SDL's right Alt) and Q, E, 7, the key right of 0, and <",
         {{KeyEvent(true, SDLK_RALT, SDL_SCANCODE_RALT), levelShift, "0100:12:00000001"},
          {KeyEvent(true, SDLK_q, SDL_SCANCODE_Q), plain, "0100:51:00000001"},
          {TextEvent("@"), none, "0102:40:00000001"},
          {KeyEvent(true, SDLK_e, SDL_SCANCODE_E), plain, "0100:45:00000001"},
          {TextEvent("\xE2\x82\xAC"), none, "0102:20ac:00000001"},
          {KeyEvent(true, SDLK_7, SDL_SCANCODE_7), plain, "0100:37:00000001"},
          {TextEvent("{"), none, "0102:7b:00000001"},
          {KeyEvent(true, 0xDF, SDL_SCANCODE_MINUS), plain, ""},
          {TextEvent("\\"), none, "0102:5c:00000001"},
          {KeyEvent(true, SDLK_LESS, SDL_SCANCODE_NONUSBACKSLASH), plain, ""},
          {TextEvent("|"), none, "0102:7c:00000001"},
          {KeyEvent(false, SDLK_RALT, SDL_SCANCODE_RALT), levelShift, "0101:12:c0000001"}}},
        {"German AltGr alone",
         {{KeyEvent(true, SDLK_RALT, SDL_SCANCODE_RALT), levelShift, "0100:12:00000001"},
          {KeyEvent(false, SDLK_RALT, SDL_SCANCODE_RALT), levelShift, "0101:12:c0000001"}}},
        {"an Alt that picked the key's character",
         {{KeyEvent(true, SDLK_LALT, SDL_SCANCODE_LALT), alt, "0104:12:20000001"},
          {KeyEvent(true, SDLK_s, SDL_SCANCODE_S), picked, "0100:53:00000001"},
          {TextEvent("\xC3\x9F"), none, "0102:df:00000001"}}},
        {"Control and Alt",
         {{KeyEvent(true, SDLK_LCTRL, SDL_SCANCODE_LCTRL), plain, "0100:11:00000001"},
          {KeyEvent(true, SDLK_LALT, SDL_SCANCODE_LALT), alt, "0100:12:20000001"},
          {KeyEvent(true, SDLK_f, SDL_SCANCODE_F), withAlt, "0100:46:20000001"},
          {TextEvent("@"), none, "0102:40:20000001"}}},
        {"an Alt let go while another program held the keyboard (SDL saw it go down only), then Y",
         {{KeyEvent(true, SDLK_LALT, SDL_SCANCODE_LALT), alt, "0104:12:20000001"},
          {KeyEvent(true, SDLK_y, SDL_SCANCODE_Z), plain, "0100:59:00000001"},
          {TextEvent("y"), none, "0102:79:00000001"}}},
        {"an Alt let go while another program held the keyboard, then pressed again: a new press, "
         "not a repeat (a lone Alt opens the menu again)",
         {{KeyEvent(true, SDLK_LALT, SDL_SCANCODE_LALT), alt, "0104:12:20000001"},
          {KeyEvent(true, SDLK_LALT, SDL_SCANCODE_LALT), alt, "0104:12:20000001"}}},
        {"without a word from the desktop, SDL's right Alt is an Alt",
         {{KeyEvent(true, SDLK_RALT, SDL_SCANCODE_RALT), none, "0104:12:20000001"},
          {KeyEvent(true, SDLK_q, SDL_SCANCODE_Q), none, "0104:51:20000001"},
          {TextEvent("q"), none, "0106:71:20000001"}}},
        {"nothing held", {{KeyEvent(true, SDLK_f, SDL_SCANCODE_F), none, "0100:46:00000001"}, {TextEvent("f"), none, "0102:66:00000001"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SdlEventMapping mapping;
        for (const Step& step : c.steps) {
            if (step.layout)
                mapping.NoteKeyLayout(*step.layout);
            std::vector<Message> out;
            mapping.Translate(step.event, kWindow, {}, out);
            EXPECT_EQ(Describe(out), step.messages) << "event " << step.event.type;
        }
    }
}

TEST(SdlEventMappingTest, ButtonsAndDoubleClicks)
{
    SdlEventMapping mapping;
    std::vector<Message> out;
    auto button = [&](bool down, uint8_t which, uint8_t clicks) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = which;
        e.button.clicks = clicks;
        e.button.x = 5;
        e.button.y = -3;
        mapping.Translate(e, kWindow, {}, out);
    };
    button(true, SDL_BUTTON_LEFT, 1);
    button(false, SDL_BUTTON_LEFT, 1);
    button(true, SDL_BUTTON_LEFT, 2);
    button(false, SDL_BUTTON_LEFT, 2);
    button(true, SDL_BUTTON_LEFT, 3); // a third click starts a new pair
    button(true, SDL_BUTTON_RIGHT, 2);
    button(true, SDL_BUTTON_X1, 1); // no Windows message for extra buttons here
    EXPECT_EQ(Describe(out), "0201:1:fffd0005 0202:0:fffd0005 0203:1:fffd0005 0202:0:fffd0005 "
                             "0201:1:fffd0005 0206:3:fffd0005");
    EXPECT_TRUE(mapping.IsKeyDown(VK_RBUTTON));
}

TEST(SdlEventMappingTest, WheelInTwelfthsOfTenNotches)
{
    struct Case {
        float x, y;
        uint32_t direction;
        const char* messages;
    };
    // The wheel's point is on the screen: the client origin (100, 200) is added.
    const Case cases[] = {
        {0, 1, SDL_MOUSEWHEEL_NORMAL, "020a:780000:00cc006e"},
        {0, -3, SDL_MOUSEWHEEL_NORMAL, "020a:fe980000:00cc006e"},
        {0, 0.5f, SDL_MOUSEWHEEL_NORMAL, "020a:3c0000:00cc006e"},
        {0, 1, SDL_MOUSEWHEEL_FLIPPED, "020a:ff880000:00cc006e"},
        {2, 0, SDL_MOUSEWHEEL_NORMAL, "020e:f00000:00cc006e"},
        {0.001f, 0, SDL_MOUSEWHEEL_NORMAL, ""},
    };
    for (const Case& c : cases) {
        SDL_Event e{};
        e.type = SDL_MOUSEWHEEL;
        e.wheel.preciseX = c.x;
        e.wheel.preciseY = c.y;
        e.wheel.direction = c.direction;
        e.wheel.mouseX = 10;
        e.wheel.mouseY = 4;
        SdlEventMapping mapping;
        std::vector<Message> out;
        mapping.Translate(e, kWindow, {100, 200}, out);
        // The high word is the signed delta.
        for (Message& m : out)
            m.wParam &= 0xFFFFFFFFu;
        EXPECT_EQ(Describe(out), c.messages) << c.x << "," << c.y;
    }
}

TEST(SdlEventMappingTest, WindowEvents)
{
    struct Case {
        uint8_t event;
        int32_t data1, data2;
        const char* messages;
    };
    const Case cases[] = {
        {SDL_WINDOWEVENT_SIZE_CHANGED, 640, 480, "0005:0:01e00280"},
        {SDL_WINDOWEVENT_MINIMIZED, 0, 0, "0005:1:00000000"},
        {SDL_WINDOWEVENT_MOVED, 30, 40, "0003:0:0028001e"},
        {SDL_WINDOWEVENT_FOCUS_GAINED, 0, 0, "0007:0:00000000"},
        {SDL_WINDOWEVENT_FOCUS_LOST, 0, 0, "0008:0:00000000"},
        {SDL_WINDOWEVENT_EXPOSED, 0, 0, "7fff0001:0:00000000"},
        {SDL_WINDOWEVENT_CLOSE, 0, 0, "0112:f060:00000000"},
        {SDL_WINDOWEVENT_ENTER, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.event = c.event;
        e.window.data1 = c.data1;
        e.window.data2 = c.data2;
        SdlEventMapping mapping;
        std::vector<Message> out;
        mapping.Translate(e, kWindow, {}, out);
        EXPECT_EQ(Describe(out), c.messages) << int(c.event);
    }
}

} // namespace

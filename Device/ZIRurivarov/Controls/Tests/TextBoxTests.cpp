// Text boxes: the key table, typing through the filter and the maximum length, word boundaries,
// editing a multi-line text at its end and in its middle, hit testing and mouse selection, cue
// text and looks, the caret's blink in virtual time and its colour.
#include <gtest/gtest.h>

#include <string>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/Controls/FontText.h"
#include "Device/ZIRurivarov/Controls/Tests/TextBoxFixture.h"
#include "Device/ZIRurivarov/Utilities/Graphics/RectRegion.h"

namespace HY::ControlsTesting {
namespace {

// Whether the region holds the unit square at (x, y).
bool Covers(const RectRegion& region, double x, double y)
{
    // The whole unit square is tested, so callers pick points at least a unit away from an edge.
    // With an edge at 28, the square at 26 is inside and the one at 29 outside.
    return region.IntersectsRect(RectD{x, y, 1, 1}, PointD{0, 0});
}

// Puts the caret at position with the selection running from anchor to it (none when equal).
void Place(LTextBox& b, int32_t anchor, int32_t position)
{
    // Begins without a selection so that nothing of the previous case is left. Place(b, 4, 1) ends
    // with the caret at 1, the anchor at 4 and the selection "1+3".
    b.ClearSelection();
    b.SetCaretPosition(anchor, true);
    if (anchor != position)
        b.ExtendSelection(position);
}

// Runs every row on one box that is set up afresh each time, and compares the key's result, the
// caret, the selection and the text.
TEST_F(TextBoxTest, KeyTable)
{
    // "ab  cd ef": words at 0, 4 and 7, two spaces after "ab".
    struct Case {
        const char* what;
        // Anchor and caret differ only in rows that start with a selection; an anchor greater than
        // the caret means it was made leftwards.
        int32_t anchor;
        int32_t caret;
        bool multiLine;
        uint32_t key;
        uint32_t modifiers;
        // 0 means that the box keeps the key, also when nothing changed; 1 lets it go on to
        // others.
        HRESULT result;
        int32_t caretAfter;
        // Written as start+length. No selection reads "0+0" wherever the caret stands.
        const char* selectionAfter;
        const char* textAfter;
    };
    // With a selection, Left moves from the caret and not to the selection's edge: 2 to 5 gives 4.
    // Ctrl+Right goes from 0 to 4, the next word's start, but from the blank at 2 it passes "cd"
    // and stops at 7. Ctrl+Delete removes everything up to the end of the text, not just a word.
    // Ctrl+A does its work and still returns 1, with the caret left at 4.
    const Case cases[] = {
        {"Left", 3, 3, false, kLeft, 0, 0, 2, "0+0", "ab  cd ef"},
        {"Left at the start", 0, 0, false, kLeft, 0, 0, 0, "0+0", "ab  cd ef"},
        {"Left drops the selection", 2, 5, false, kLeft, 0, 0, 4, "0+0", "ab  cd ef"},
        {"Right", 8, 8, false, kRight, 0, 0, 9, "0+0", "ab  cd ef"},
        {"Right at the end", 9, 9, false, kRight, 0, 0, 9, "0+0", "ab  cd ef"},
        {"Home", 5, 5, false, kHome, 0, 0, 0, "0+0", "ab  cd ef"},
        {"End", 5, 5, false, kEnd, 0, 0, 9, "0+0", "ab  cd ef"},
        {"Shift+Right starts a selection", 1, 1, false, kRight, kShiftKey, 0, 2, "1+1", "ab  cd ef"},
        {"Shift+Left starts a selection", 5, 5, false, kLeft, kShiftKey, 0, 4, "4+1", "ab  cd ef"},
        {"Shift+Left shrinks a selection to the right", 1, 4, false, kLeft, kShiftKey, 0, 3, "1+2", "ab  cd ef"},
        {"Shift+Left grows a selection to the left", 4, 2, false, kLeft, kShiftKey, 0, 1, "1+3", "ab  cd ef"},
        {"Shift+Right shrinks a selection to the left", 4, 2, false, kRight, kShiftKey, 0, 3, "3+1", "ab  cd ef"},
        {"Ctrl+Right from a word", 0, 0, false, kRight, kCtrlKey, 0, 4, "0+0", "ab  cd ef"},
        {"Ctrl+Right from white space", 2, 2, false, kRight, kCtrlKey, 0, 7, "0+0", "ab  cd ef"},
        {"Ctrl+Right in the last word", 8, 8, false, kRight, kCtrlKey, 0, 9, "0+0", "ab  cd ef"},
        {"Ctrl+Left from the end", 9, 9, false, kLeft, kCtrlKey, 0, 7, "0+0", "ab  cd ef"},
        {"Ctrl+Left from a word start", 4, 4, false, kLeft, kCtrlKey, 0, 0, "0+0", "ab  cd ef"},
        {"Ctrl+Shift+Right", 0, 0, false, kRight, kCtrlKey | kShiftKey, 0, 4, "0+4", "ab  cd ef"},
        {"Ctrl+Shift+Left", 9, 9, false, kLeft, kCtrlKey | kShiftKey, 0, 7, "7+2", "ab  cd ef"},
        {"Shift+Home", 5, 5, false, kHome, kShiftKey, 0, 0, "0+5", "ab  cd ef"},
        {"Shift+End", 5, 5, false, kEnd, kShiftKey, 0, 9, "5+4", "ab  cd ef"},
        {"Shift+Home at the start", 0, 0, false, kHome, kShiftKey, 0, 0, "0+0", "ab  cd ef"},
        {"Backspace", 5, 5, false, kBack, 0, 0, 4, "0+0", "ab  d ef"},
        {"Backspace at the start", 0, 0, false, kBack, 0, 0, 0, "0+0", "ab  cd ef"},
        {"Backspace removes the selection", 0, 4, false, kBack, 0, 0, 0, "0+0", "cd ef"},
        {"Shift+Delete deletes backwards", 5, 5, false, kDelete, kShiftKey, 0, 4, "0+0", "ab  d ef"},
        {"Delete", 4, 4, false, kDelete, 0, 0, 4, "0+0", "ab  d ef"},
        {"Delete at the end", 9, 9, false, kDelete, 0, 0, 9, "0+0", "ab  cd ef"},
        {"Ctrl+Delete to the end", 4, 4, false, kDelete, kCtrlKey, 0, 4, "0+0", "ab  "},
        {"Up in a single-line box goes on", 4, 4, false, kUp, 0, 1, 4, "0+0", "ab  cd ef"},
        {"Shift+Down in a single-line box goes on", 4, 4, false, kDown, kShiftKey, 1, 4, "0+0", "ab  cd ef"},
        {"Up in a multi-line box is kept", 4, 4, true, kUp, 0, 0, 4, "0+0", "ab  cd ef"},
        {"Ctrl+Shift+Down in a multi-line box is kept", 4, 4, true, kDown, kCtrlKey | kShiftKey, 0, 4, "0+0",
         "ab  cd ef"},
        {"Alt+Left goes on", 4, 4, false, kLeft, kAltKey, 1, 4, "0+0", "ab  cd ef"},
        {"a letter's key is kept for its character", 4, 4, false, 'Q', 0, 0, 4, "0+0", "ab  cd ef"},
        {"a digit's key too", 4, 4, false, '5', kShiftKey, 0, 4, "0+0", "ab  cd ef"},
        {"Ctrl with a letter goes on", 4, 4, false, 'B', kCtrlKey, 1, 4, "0+0", "ab  cd ef"},
        {"F5 goes on", 4, 4, false, 0x74, 0, 1, 4, "0+0", "ab  cd ef"},
        {"Ctrl+A selects everything and goes on", 4, 4, false, 'A', kCtrlKey, 1, 4, "0+9", "ab  cd ef"},
    };
    RCPtr<LTextBox> b = MakeBox();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b->SetMultiLine(c.multiLine);
        // Puts back what the row before may have deleted.
        b->SetText(u"ab  cd ef");
        // Has to follow SetText, which moves the caret when the text changes.
        Place(*b, c.anchor, c.caret);
        EXPECT_EQ(Key(*b, c.key, c.modifiers), c.result);
        EXPECT_EQ(b->GetCaretPosition(), c.caretAfter);
        EXPECT_EQ(Selection(*b), c.selectionAfter);
        EXPECT_EQ(Text(*b), c.textAfter);
    }
    // A key released, and a word without the key-down bit, change nothing and are kept.
    b->SetCaretPosition(4, true);
    // The fixture's KeyDown passes true where the second argument is false here. A real press of
    // Left would have taken the caret from 4 to 3.
    EXPECT_EQ(b->HandleKey(LKeyParam::MakeKeyParam(LKeyParam::FromKey(kLeft, false, false, 0), true)), 0);
    EXPECT_EQ(b->GetCaretPosition(), 4);
}

// A character outside the basic plane is two code units and one character: the caret, the
// selection and deletion step over both, and typing inserts both halves or neither.
TEST_F(TextBoxTest, CharactersOutsideTheBasicPlaneAreNeverSplit)
{
    const std::u16string smile = u"\U0001F600";
    // Positions count UTF-16 units, so "a" and the smile are 3 long. The key's result is not part
    // of this table.
    struct Case {
        const char* what;
        std::u16string text;
        int32_t anchor;
        int32_t caret;
        uint32_t key;
        uint32_t modifiers;
        int32_t caretAfter;
        const char* selectionAfter;
        std::u16string textAfter;
    };
    // In the last row position 1 falls inside the pair and is moved back to 0. Shift+End then
    // shows where the caret really stood: "0+3" and not "1+2". When a selection of 0 to 3 shrinks,
    // the caret steps from 3 to 1 and leaves "0+1".
    const Case cases[] = {
        {"Backspace after the pair", u"a" + smile, 3, 3, kBack, 0, 1, "0+0", u"a"},
        {"Delete before the pair", smile + u"b", 0, 0, kDelete, 0, 0, "0+0", u"b"},
        {"Right over the pair", smile + u"b", 0, 0, kRight, 0, 2, "0+0", smile + u"b"},
        {"Left over the pair", u"a" + smile, 3, 3, kLeft, 0, 1, "0+0", u"a" + smile},
        {"Shift+Right selects the pair", smile + u"b", 0, 0, kRight, kShiftKey, 2, "0+2", smile + u"b"},
        {"Shift+Left selects the pair", u"a" + smile, 3, 3, kLeft, kShiftKey, 1, "1+2", u"a" + smile},
        {"Shift+Left shrinks by the pair", u"a" + smile, 0, 3, kLeft, kShiftKey, 1, "0+1", u"a" + smile},
        {"a caret asked between the halves stands before the pair", smile + u"b", 1, 1, kEnd, kShiftKey, 3, "0+3",
         smile + u"b"},
    };
    RCPtr<LTextBox> b = MakeBox();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b->SetText(WideString(c.text.c_str()));
        Place(*b, c.anchor, c.caret);
        Key(*b, c.key, c.modifiers);
        EXPECT_EQ(b->GetCaretPosition(), c.caretAfter);
        EXPECT_EQ(Selection(*b), c.selectionAfter);
        // Unit by unit, since a narrow copy would lose the halves of the pair.
        EXPECT_EQ(std::u16string(b->GetText().GetBuffer()), c.textAfter);
    }

    // Type sends every unit as an event of its own, so a pair arrives in two parts and the box can
    // insert it only when the second one comes.
    struct Typed {
        const char* what;
        std::u16string typed;
        std::u16string textAfter;
        int32_t caretAfter;
    };
    // A first half without its partner is dropped when the letter arrives, and the letter itself
    // is still typed; a second half alone is dropped at once. Both leave "x" with the caret at 1.
    for (const Typed& t : {Typed{"a whole pair", u"a" + smile, u"a" + smile, 3},
                           Typed{"a first half followed by a letter", std::u16string(1, smile[0]) + u"x", u"x", 1},
                           Typed{"a second half alone", std::u16string(1, smile[1]) + u"x", u"x", 1}}) {
        SCOPED_TRACE(t.what);
        b->SetText(u"");
        b->SetCaretPosition(0, true);
        Type(*b, t.typed);
        EXPECT_EQ(std::u16string(b->GetText().GetBuffer()), t.textAfter);
        EXPECT_EQ(b->GetCaretPosition(), t.caretAfter);
    }
    // A maximum length with room for one unit takes no pair.
    b->SetText(u"ab");
    // Two units and a pair make 4. The first half alone would fit into 3, yet it must not go in
    // without the second.
    b->SetMaxLength(3);
    b->SetCaretPosition(2, true);
    Type(*b, smile);
    EXPECT_EQ(std::u16string(b->GetText().GetBuffer()), u"ab");
}

TEST_F(TextBoxTest, ShiftArrowsGrowAndShrinkFromTheAnchor)
{
    RCPtr<LTextBox> b = MakeBox(u"abcdef");
    b->SetCaretPosition(1, false);
    for (int i = 0; i < 3; ++i)
        Key(*b, kRight, kShiftKey);
    // The caret went from 1 to 4 and the anchor stayed at 1.
    EXPECT_EQ(Selection(*b), "1+3");
    Key(*b, kLeft, kShiftKey);
    EXPECT_EQ(Selection(*b), "1+2");
    // Shrinking moves the caret to 3 and leaves the anchor alone, and that is what lets the
    // selection turn round below.
    EXPECT_EQ(b->GetSelectionAnchor(), 1);
    // Past the anchor the selection turns round it.
    for (int i = 0; i < 3; ++i)
        Key(*b, kLeft, kShiftKey);
    // Three steps from 3 lead over the anchor at 1, where the selection is empty for a moment, to
    // 0. The anchor is now the selection's right end.
    EXPECT_EQ(Selection(*b), "0+1");
    EXPECT_EQ(b->GetCaretPosition(), 0);
}

TEST_F(TextBoxTest, TypingGoesThroughTheFilterTheMaximumLengthAndTheSelection)
{
    RCPtr<LTextBox> b = MakeBox();
    // Listening starts after the box was made, so the count holds only what typing causes.
    counter->Listen(*b, u"NID_TEXTBOX_TEXT_CHANGE");
    EXPECT_EQ(Type(*b, u"a"), 0);
    EXPECT_EQ(counter->Count(u"NID_TEXTBOX_TEXT_CHANGE"), 1);
    EXPECT_EQ(b->GetCaretPosition(), 1);
    // The change notification carries the box itself as its parameter; the cast makes both sides
    // the same pointer type.
    EXPECT_EQ(counter->lastParameter.Get(), static_cast<LRefCountedObject*>(b.Get()));

    struct Case {
        const char* what;
        const char16_t* filter;
        // With 1 only the filter's characters may be typed, with 0 exactly those are refused. The
        // rows with an empty filter use 1 and are not restricted.
        uint8_t mode;
        // 0 stands for no limit.
        int32_t maxLength;
        bool readOnly;
        const char16_t* text;
        int32_t anchor;
        int32_t caret;
        char16_t typed;
        HRESULT result;
        const char* textAfter;
        int32_t caretAfter;
    };
    // A full box still takes a character that replaces a selection, because the length is counted
    // without the selected part: 3 - 1 + 1 = 3. Refused characters return 0 all the same, so they
    // do not travel on as keys; only the tab and the control character do. The accented letter's
    // bytes are a literal of their own, as the "b" behind them would otherwise be read as another
    // hex digit.
    const Case cases[] = {
        {"a digit passes a digit filter", u"0123456789", 1, 0, false, u"12", 2, 2, u'7', 0, "127", 3},
        {"a letter does not", u"0123456789", 1, 0, false, u"12", 2, 2, u'x', 0, "12", 2},
        {"a refusing filter refuses its digits", u"0123456789", 0, 0, false, u"ab", 1, 1, u'7', 0, "ab", 1},
        {"and lets letters through", u"0123456789", 0, 0, false, u"ab", 1, 1, u'x', 0, "axb", 2},
        {"a full box drops the character", u"", 1, 3, false, u"abc", 3, 3, u'd', 0, "abc", 3},
        {"a full box with a selection replaces it", u"", 1, 3, false, u"abc", 1, 2, u'X', 0, "aXc", 2},
        {"typing replaces the selection", u"", 1, 0, false, u"abcdef", 4, 1, u'X', 0, "aXef", 2},
        {"a read-only box keeps its text", u"", 1, 0, true, u"abc", 1, 1, u'X', 0, "abc", 1},
        {"a letter of another script", u"", 1, 0, false, u"ab", 1, 1, u'\u00E9', 0, "a\xC3\xA9"
                                                                                       "b", 2},
        {"a tab goes on", u"", 1, 0, false, u"ab", 1, 1, u'\t', 1, "ab", 1},
        {"the Backspace character is kept (its key deleted)", u"", 1, 0, false, u"ab", 1, 1, u'\b', 0, "ab", 1},
        {"another control character goes on", u"", 1, 0, false, u"ab", 1, 1, u'\x01', 1, "ab", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b->SetCharacterFilter(c.filter, c.mode);
        // Read-only and the limit are lifted before the text is set and applied after it, so a row
        // does not depend on what the row before left in the box.
        b->SetReadOnly(false);
        b->SetMaxLength(0);
        b->SetText(c.text);
        b->SetMaxLength(c.maxLength);
        b->SetReadOnly(c.readOnly);
        // The caret can be placed in a read-only box too; only its text is fixed.
        Place(*b, c.anchor, c.caret);
        EXPECT_EQ(Type(*b, std::u16string(1, c.typed)), c.result);
        // ToNarrow gives UTF-8, where the accented letter is two bytes. The caret still counts it
        // as one.
        EXPECT_EQ(b->GetText().ToNarrow(), c.textAfter);
        EXPECT_EQ(b->GetCaretPosition(), c.caretAfter);
    }
}

TEST_F(TextBoxTest, TextSettersAndRangeChecks)
{
    RCPtr<LTextBox> b = MakeBox(u"abcde");
    counter->Listen(*b, u"NID_TEXTBOX_TEXT_CHANGE");
    // The result 1 means that nothing changed, and no notification goes out.
    EXPECT_EQ(b->SetText(u"abcde"), 1) << "the same text";
    EXPECT_EQ(counter->Count(u"NID_TEXTBOX_TEXT_CHANGE"), 0);
    b->SetCaretPosition(1, false);
    // A lower limit cuts the text that is already there, and the caret goes to the new end, 2,
    // although it stood at 1.
    b->SetMaxLength(2);
    EXPECT_EQ(Text(*b), "ab");
    EXPECT_EQ(b->GetCaretPosition(), 2);
    b->SetMaxLength(0);

    // The caret keeps its distance from the end when the text is set from outside.
    b->SetCaretPosition(1, false);
    // In "ab" the caret at 1 has one character behind it; in a text of five that is position 4.
    b->SetText(u"xyzab");
    EXPECT_EQ(b->GetCaretPosition(), 4);
    // Setting the text from outside also commits it, unlike SetEditText below.
    EXPECT_EQ(b->GetCommittedText(), u"xyzab");
    b->SetEditText(u"edited", false);
    EXPECT_EQ(b->GetCommittedText(), u"xyzab") << "an edit is not committed";

    EXPECT_EQ(b->SetCaretPosition(-1, false), E_INVALIDARG);
    // The text "edited" has six characters, so 0 to 6 are positions, 6 being the one behind the
    // last character.
    EXPECT_EQ(b->SetCaretPosition(7, false), E_INVALIDARG);
    EXPECT_EQ(b->SetCaretPosition(6, false), 0);
    // 1 again means that nothing moved, whichever value the second argument has.
    EXPECT_EQ(b->SetCaretPosition(6, false), 1);
    EXPECT_EQ(b->SetCaretPosition(6, true), 1);

    struct Range {
        int32_t first;
        int32_t last;
        const char* selection;
    };
    // First and last are character indexes with both included, so 5 is the highest. Ends in the
    // wrong order are swapped: 4 and 2 select 2 to 4, three characters. The four rows with an end
    // outside the text select all of it, while -1 with 0 leaves no selection.
    const Range ranges[] = {{1, 3, "1+3"}, {4, 2, "2+3"}, {0, -1, "0+6"}, {-2, 3, "0+6"}, {6, 6, "0+6"},
                            {2, 6, "0+6"}, {-1, 0, "0+0"}};
    for (const Range& r : ranges) {
        SCOPED_TRACE(std::to_string(r.first) + "," + std::to_string(r.last));
        b->SelectRange(r.first, r.last);
        EXPECT_EQ(Selection(*b), r.selection);
    }
    b->SetReadOnly(true);
    // A refused deletion reports 1, as a setter does when it changes nothing.
    EXPECT_EQ(b->DeleteRange(0, 2), 1);
    EXPECT_EQ(Text(*b), "edited");
}

// Line feeds are in the text but not in the layout: editing at the end and in the middle of a
// multi-line text must hit the characters the caret stands between, and End must reach the end.
TEST_F(TextBoxTest, MultiLineTextIsEditedAtItsEndAndInItsMiddle)
{
    // Eight units with the two line feeds: the lines begin at 0, 3 and 6.
    RCPtr<LTextBox> b = MakeBox(u"ab\ncd\nef", true);
    // The caret is as high as a line, so its height serves below as the measure for y.
    const float line = b->GetCaretRect().height;
    ASSERT_GT(line, 0.0f);

    Key(*b, kEnd);
    // End goes to the end of the whole text, not of the first line.
    EXPECT_EQ(b->GetCaretPosition(), 8);
    // The text begins 4 units in, and two characters of 8 units stand before the caret.
    EXPECT_EQ(b->GetCaretRect().x, 4 + 16) << "after \"ef\"";
    EXPECT_EQ(b->GetCaretRect().y, 2 * line) << "on the third line";
    Type(*b, u"!");
    EXPECT_EQ(Text(*b), "ab\ncd\nef!");
    Key(*b, kBack);
    // The first Backspace takes the "!" and the second the "f".
    Key(*b, kBack);
    EXPECT_EQ(Text(*b), "ab\ncd\ne");

    // The end of the middle line, before its line feed.
    b->SetCaretPosition(5, false);
    EXPECT_EQ(b->GetCaretRect().x, 4 + 16);
    EXPECT_EQ(b->GetCaretRect().y, line);
    // The "X" goes in at 5 and pushes the line feed to 6. Two steps left from 6 lead to 4, where
    // Delete takes the "d".
    Type(*b, u"X");
    EXPECT_EQ(Text(*b), "ab\ncdX\ne");
    Key(*b, kLeft);
    Key(*b, kLeft);
    Key(*b, kDelete);
    EXPECT_EQ(Text(*b), "ab\ncX\ne");
    // The start of the middle line: Backspace joins it to the first.
    b->SetCaretPosition(3, false);
    // Position 3 is the start of the second line, not the end of the first, which is position 2.
    EXPECT_EQ(b->GetCaretRect().x, 4);
    Key(*b, kBack);
    EXPECT_EQ(Text(*b), "abcX\ne");
    EXPECT_EQ(b->GetCaretPosition(), 2);

    // A word selected across a line feed, and a click on the last line.
    b->SetText(u"one\ntwo three");
    b->SetCaretPosition(4, false);
    Key(*b, kRight, kCtrlKey);
    EXPECT_EQ(b->GetCaretPosition(), 8) << "from \"two\" to \"three\"";
    // The fifth character after the line's start at 4 is index 9. A position taken from the layout
    // alone would be one too small, as the line feed has no width there.
    EXPECT_EQ(b->GetCharIndexAtPoint(PointD{4 + 8 * 5 + 1, 1.5 * line}), 9) << "left half of \"h\"";
    EXPECT_EQ(b->GetCharIndexAtPoint(PointD{150, 1.5 * line}), 13) << "past the end of the line";
    // A click beyond the first line's end stays on that line: 3 and not 4, where the second line
    // starts.
    EXPECT_EQ(b->GetCharIndexAtPoint(PointD{150, 0.5 * line}), 3) << "before the line feed";
}

TEST_F(TextBoxTest, TheCaretStaysInViewAsTheTextOutgrowsTheBox)
{
    // 192 units of text room: 24 characters.
    RCPtr<LTextBox> b = MakeBox();
    b->SetFocus(true);
    // Thirty characters are 240 units wide, 48 more than the room for them.
    Type(*b, u"abcdefghijklmnopqrstuvwxyz0123");
    const double right = 4 + 192;
    // The caret's left edge is at 4 + 240 = 244 and it is 1 wide, so 245 - 196 = 49 units have to
    // be scrolled.
    EXPECT_EQ(b->GetScrollOffset().x, 4 + 8 * 30 + 1 - right) << "the caret just inside the right edge";
    // The extent is the width of the text alone, without the caret's unit or the inset.
    EXPECT_EQ(b->GetClientExtentSize().x, 8 * 30);
    Key(*b, kHome);
    EXPECT_EQ(b->GetScrollOffset().x, 0);
    Key(*b, kEnd);
    EXPECT_GT(b->GetScrollOffset().x, 0);
    // A click lands on the character under the pointer in the scrolled text.
    const double scroll = b->GetScrollOffset().x;
    // A point in the box is 4 + 160 + 1 - 49 = 116 here; adding the scroll offset again gives
    // character 20.
    EXPECT_EQ(b->GetCharIndexAtPoint(PointD{4 + 8 * 20 + 1 - scroll, 10}), 20);
    RCPtr<InputTesting::Probe> other = Add(top, "other", {10, 100, 50, 20});
    other->SetFocus(true);
    EXPECT_EQ(b->GetScrollOffset().x, 0) << "back to the start when the focus leaves";
}

TEST_F(TextBoxTest, MouseSetsTheCaretAndSelects)
{
    RCPtr<LTextBox> b = MakeBox(u"ab cd  ef");
    // The text starts 4 units into the box, which sits at (10, 10) in the window.
    struct Hit {
        double x;
        int32_t index;
    };
    // A character's left half gives its own index and its right half the next one, the exact
    // middle included: 3 units into the first gives 0, and 4 gives 1. Points beside the text go to
    // its nearer end.
    const Hit hits[] = {{0, 0}, {4 + 3, 0}, {4 + 4, 1}, {4 + 8 * 3 + 5, 4}, {4 + 8 * 9, 9}, {199, 9}};
    for (const Hit& h : hits) {
        SCOPED_TRACE(h.x);
        EXPECT_EQ(b->GetCharIndexAtPoint(PointD{h.x, 10}), h.index);
    }
    // Window coordinate for the left part of a character: box at 10, text 4 further in, 8 for each
    // character and 2 into it. Those 2 stay below half a character, so the hit gives the index
    // itself.
    const auto at = [](int32_t index) { return 10 + 4 + 8 * index + 2; };
    Press(at(1), 15);
    Release(at(1), 15);
    EXPECT_EQ(Focus(), static_cast<LControl*>(b.Get()));
    EXPECT_EQ(b->GetCaretPosition(), 1);
    EXPECT_EQ(b->GetSelectionLength(), 0);

    // A drag selects from the press.
    Press(at(1), 15);
    Move(at(5), 15);
    Release(at(5), 15);
    // The press at 1 sets the anchor and the caret follows the pointer to 5.
    EXPECT_EQ(Selection(*b), "1+4");
    EXPECT_EQ(b->GetCaretPosition(), 5);

    // Shift extends the selection from its anchor.
    const auto button = [&](int32_t kind, uint32_t modifiers, int32_t x) {
        // The scripted window has to show the same pointer and buttons as the event sent to the
        // root. A double click counts as a button held down, as a press does.
        window.mouse = {x, 15};
        window.buttons = kind == kMouseUp ? 0 : 1;
        root->HandleMouseButton(kind, 1, modifiers, {x, 15});
    };
    button(kMouseDown, KeyCode::kShift, at(7));
    button(kMouseUp, KeyCode::kShift, at(7));
    // The anchor is still the 1 of the drag before, so the click at 7 makes the selection six
    // long.
    EXPECT_EQ(Selection(*b), "1+6");

    // A double click in "cd" selects the word without the spaces after it; so does a click
    // with Ctrl, also on the word's first character.
    button(kMouseDown, 0, at(4));
    button(kMouseUp, 0, at(4));
    button(kMouseDoubleClick, 0, at(4));
    button(kMouseUp, 0, at(4));
    // "cd" is at 3 and 4; the two spaces after it stay out, though Ctrl+Right would step over such
    // spaces.
    EXPECT_EQ(Selection(*b), "3+2");
    button(kMouseDown, KeyCode::kCtrl, at(7));
    button(kMouseUp, KeyCode::kCtrl, at(7));
    EXPECT_EQ(Selection(*b), "7+2");
}

TEST_F(TextBoxTest, CueTextFocusHoverSelectionAndDisabledLooks)
{
    DescriptorBuilder d = BoxDescriptor();
    d.Text(u"LABEL", u"Search");
    RCPtr<LTextBox> b = MakeBox(d);
    EXPECT_EQ(Text(*b), "") << "LABEL is the cue, not the text";
    EXPECT_EQ(b->GetCueText(), u"Search");
    // The cue is the label of a look of its own, drawn over the active look while its weight is 1.
    EXPECT_EQ(b->GetLook(LTextBox::kLookCueTextText)->GetLabelText()->GetRawText(), u"Search");
    EXPECT_EQ(b->GetActiveLookIndex(), LTextBox::kLookCueText);
    EXPECT_EQ(b->GetLookWeight(LTextBox::kLookCueTextText), 1.0f);

    b->SetFocus(true);
    // The focus alone takes the cue away, even while the box is still empty.
    EXPECT_EQ(b->GetActiveLookIndex(), LTextBox::kLookFocused);
    EXPECT_EQ(b->GetLookWeight(LTextBox::kLookCueTextText), 0.0f) << "no cue while focused";
    Type(*b, u"abcd");
    EXPECT_EQ(b->GetLook(LTextBox::kLookCueTextText)->GetLabelText()->GetRawText(), u"Search")
        << "the cue look keeps its text";

    // A selection while focused: an overlay over exactly the selected characters.
    b->SelectRange(1, 2);
    // The selection does not change the active look; it adds another one on top and limits it to
    // the selected part.
    EXPECT_EQ(b->GetActiveLookIndex(), LTextBox::kLookFocused);
    EXPECT_EQ(b->GetLookWeight(LTextBox::kLookSelectedFocused), 1.0f);
    RectRegion& overlay = b->GetLook(LTextBox::kLookSelectedFocused)->GetClipRegion();
    // Characters 1 and 2 reach from x = 4 + 8 = 12 to 4 + 24 = 28. The points tested are just
    // inside both edges and just outside the right one.
    EXPECT_TRUE(Covers(overlay, 4 + 8 + 1, 2));
    EXPECT_TRUE(Covers(overlay, 4 + 24 - 2, 2));
    EXPECT_FALSE(Covers(overlay, 4 + 24 + 1, 2));
    // The plain look is cut out where the selection is, so the two do not draw over each other.
    EXPECT_FALSE(Covers(b->GetLook(LTextBox::kLookFocused)->GetClipRegion(), 4 + 8 + 1, 2));
    b->SetHoverCondition(true);
    // Hovering changes both looks together, the one below and the one for the selection.
    EXPECT_EQ(b->GetActiveLookIndex(), LTextBox::kLookFocusedHover);
    EXPECT_EQ(b->GetLookWeight(LTextBox::kLookSelectedFocusedHover), 1.0f);

    // Another control takes the focus: the plain looks, no selection shown.
    RCPtr<InputTesting::Probe> other = Add(top, "other", {10, 100, 50, 20});
    other->SetFocus(true);
    // Hover and not normal, because the hover condition is still set when the focus goes.
    EXPECT_EQ(b->GetActiveLookIndex(), LTextBox::kLookHover);
    EXPECT_EQ(b->GetLookWeight(LTextBox::kLookSelectedFocusedHover), 0.0f);
    b->SetHoverCondition(false);
    EXPECT_EQ(b->GetActiveLookIndex(), LTextBox::kLookNormal);
    b->SetEnabled(false);
    EXPECT_EQ(b->GetActiveLookIndex(), LTextBox::kLookDisabled);

    EXPECT_EQ(b->GetLookName(0), u"TEXTBOX_LOOK_NORMAL");
    EXPECT_EQ(b->GetLookName(9), u"TEXTBOX_LOOK_CUE_TEXT_TEXT");
    EXPECT_EQ(b->GetLookName(13), u"TEXTBOX_LOOK_SELECTED_DISABLED");
    // The fourteen looks are 0 to 13. An index past them gives a text with the number in it
    // instead of an error.
    EXPECT_EQ(b->GetLookName(14), u"Undefined Look Index 14:");
}

TEST_F(TextBoxTest, CaretBlinksOnTheApplicationClock)
{
    RCPtr<LTextBox> b = MakeBox(u"abc");
    b->SetFocus(true);
    ASSERT_TRUE(b->IsCaretShown());
    // The blink runs on idle calls, which the box asks for once while it has the focus.
    EXPECT_EQ(b->GetIdleRequestCount(), 1);
    std::vector<uint32_t> flips;
    bool shown = true;
    // 170 steps are 1700 ms. The four phases take 1600 and the next change is due at 2100, so
    // exactly four flips are seen even if each comes a step late.
    for (int step = 0; step < 170; ++step) {
        RunIdle(10ms);
        if (b->IsCaretShown() != shown) {
            shown = b->IsCaretShown();
            flips.push_back(Now());
        }
    }
    // Shown 0.5 s, hidden 0.3 s, at the first 10 ms idle step that reaches the time (the clock
    // sums its steps in floating point, so that step may be one later).
    const uint32_t phases[] = {500, 300, 500, 300};
    ASSERT_EQ(flips.size(), std::size(phases));
    for (size_t i = 0; i < flips.size(); ++i) {
        // The first phase is measured from 0, so the virtual clock must not have run before the
        // box got the focus.
        const uint32_t phase = flips[i] - (i == 0 ? 0 : flips[i - 1]);
        EXPECT_GE(phase, phases[i]) << i;
        EXPECT_LE(phase, phases[i] + 10) << i;
    }

    // A caret move shows it at once and starts the shown phase again.
    RunIdle(500ms);
    ASSERT_FALSE(b->IsCaretShown()) << "in the hidden phase after the shown one";
    Key(*b, kLeft);
    EXPECT_TRUE(b->IsCaretShown());
    // 10 ms short of a full shown phase counted from the key.
    RunIdle(490ms);
    EXPECT_TRUE(b->IsCaretShown());

    RCPtr<InputTesting::Probe> other = Add(top, "other", {10, 100, 50, 20});
    other->SetFocus(true);
    EXPECT_FALSE(b->IsCaretShown());
    // The idle request must be given back with the focus, or a box without a caret would go on
    // being called.
    EXPECT_EQ(b->GetIdleRequestCount(), 0);
}

TEST_F(TextBoxTest, CaretContrastsWithTheLookUnderIt)
{
    struct Case {
        uint32_t face;
        // The fill colour and then the frame colour, as the recording renderer writes them: the
        // fill partly transparent (cc), the frame opaque (ff).
        const char* caret;
    };
    // Black on the light face, white on the dark one.
    const Case cases[] = {{0xFFE8E8E8, "#000000cc #000000ff"}, {0xFF202830, "#ffffffcc #ffffffff"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caret);
        // All other looks are the same grey, so only the focused look's face can decide the
        // colour.
        std::vector<uint32_t> faces(LTextBox::kTextBoxLookCount, 0xFF808080u);
        faces[LTextBox::kLookFocused] = c.face;
        RCPtr<LTextBox> b = MakeBox(BoxDescriptor(), {10, 10, 200, 20}, faces);
        b->SetText(u"ab");
        // The focus makes that look the active one and shows the caret; without it there would be
        // none to draw.
        b->SetFocus(true);
        RCPtr<Testing::RecordingRenderer> renderer(new Testing::RecordingRenderer);
        b->DrawOverlay(*renderer);
        // The overlay draws the caret and nothing else here, since there is no selection to show.
        ASSERT_EQ(renderer->log.size(), 1u);
        // The log line must begin with x = 4 + 2 * 8 = 20 behind "ab", y 0 and width 1; the height
        // is left open.
        EXPECT_EQ(renderer->log[0].rfind("fill+frame 20,0,1,", 0), 0u) << renderer->log[0];
        EXPECT_NE(renderer->log[0].find(c.caret), std::string::npos) << renderer->log[0];
        // Takes the box away before the next case puts another one in the same place.
        b->Detach();
    }
}

} // namespace
} // namespace HY::ControlsTesting

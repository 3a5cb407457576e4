// The text box's editing half: text setting, caret, selection, keys, typing, the mouse, word
// boundaries, looks, cue text, blinking and the caret's drawing. Clipboard, menu and validation
// are in TextBoxEditing.cpp.
#include "Device/ZIRurivarov/Controls/TextBox.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Application/WaitCursor.h"
#include "Device/ZIRurivarov/Controls/FontText.h"
#include "Device/ZIRurivarov/Renderer/Renderer.h"
#include "Device/ZIRurivarov/System/KeyParam.h"
#include "Device/ZIRurivarov/Utilities/Graphics/RectRegion.h"
#include "Device/ZIRurivarov/Utilities/Storage/ConvertUTF.h"

namespace HY {

namespace {

// Windows virtual-key codes of the keys the box handles.
constexpr uint32_t kVkBack = 0x08;
constexpr uint32_t kVkReturn = 0x0D;
constexpr uint32_t kVkSpace = 0x20;
constexpr uint32_t kVkEnd = 0x23;
constexpr uint32_t kVkHome = 0x24;
constexpr uint32_t kVkLeft = 0x25;
constexpr uint32_t kVkUp = 0x26;
constexpr uint32_t kVkRight = 0x27;
constexpr uint32_t kVkDown = 0x28;
constexpr uint32_t kVkDelete = 0x2E;

// Key words and mouse events carry their modifiers in different bits, so these constants must not
// be tested against the modifiers of a mouse parameter.
constexpr uint32_t kKeyCtrl = KeyCode::kCtrlBit;
constexpr uint32_t kKeyShift = KeyCode::kShiftBit;
constexpr uint32_t kKeyAlt = KeyCode::kAltBit;
constexpr uint32_t kKeyCmd = KeyCode::kCmdBit;

// Modifier bits of mouse events.
constexpr int32_t kMouseCtrl = 0x1;
constexpr int32_t kMouseShift = 0x8;

// Indexed directly by look number in GetLookName, so the order has to follow the look constants.
// The cue text look, for instance, is entry 9 counted from 0. An added look needs its name at the
// matching place.
const char16_t* const kTextBoxLookNames[LTextBox::kTextBoxLookCount] = {
    u"TEXTBOX_LOOK_NORMAL",
    u"TEXTBOX_LOOK_HOVER",
    u"TEXTBOX_LOOK_CUE_TEXT",
    u"TEXTBOX_LOOK_FOCUSED",
    u"TEXTBOX_LOOK_FOCUSED_HOVER",
    u"TEXTBOX_LOOK_UNDEFINED1",
    u"TEXTBOX_LOOK_DISABLED",
    u"TEXTBOX_LOOK_SELECTED",
    u"TEXTBOX_LOOK_SELECTED_HOVER",
    u"TEXTBOX_LOOK_CUE_TEXT_TEXT",
    u"TEXTBOX_LOOK_SELECTED_FOCUSED",
    u"TEXTBOX_LOOK_SELECTED_FOCUSED_HOVER",
    u"TEXTBOX_LOOK_UNDEFINED2",
    u"TEXTBOX_LOOK_SELECTED_DISABLED",
};

// White space for word boundaries: the ASCII spaces and the Unicode space separators, so that
// the answer does not depend on the process locale.
bool IsSpace(char16_t c)
{
    switch (c) {
    case u' ': case u'\t': case u'\n': case u'\v': case u'\f': case u'\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        // The range ends before U+200B, so a zero-width space counts as part of a word and does
        // not break it.
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Characters that typing inserts: everything but the C0 and C1 controls and DEL; the space
// counts. Independent of the process locale, so letters of every script can be typed.
bool IsPrintable(char16_t c) { return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0); }

// What the layout drops at a wrap point besides line feeds.
bool IsWrapBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r'; }

// Start of a style escape in the control text. PrepareLayout takes the escape to run from here
// through the next 'm'.
constexpr std::u16string_view kEscapeMarker = u"\x1B[";

} // namespace

LTextBox::LTextBox(const RCPtr<LControl>& parent, const WideString& name) : LScrollView(parent, name) {}

// --- text ----------------------------------------------------------------------------------------

HRESULT LTextBox::SetText(const WideString& text)
{
    // SetEditText leaves committedText_ alone, and that is the difference between the two setters.
    // The assignment comes first, so the committed text is updated even when the call below
    // returns 1.
    committedText_ = text;
    return SetTextAndNotify(text, true);
}

HRESULT LTextBox::SetEditText(const WideString& text, bool keepCaretFromEnd)
{
    return SetTextAndNotify(text, keepCaretFromEnd);
}

// Common path of the text changes made in the box. It returns 1 without touching caret, selection
// or looks when SetTextInternal reports false, and 0 once the new text is in place and the
// notification is sent.
HRESULT LTextBox::SetTextAndNotify(const WideString& text, bool keepCaretFromEnd)
{
    // Both values describe the old text and must be read before it is replaced. The caret's
    // distance from the end is worked out from them below.
    const int32_t oldLength = GetTextLength();
    const int32_t oldCaret = caret_;
    if (!SetTextInternal(text, true))
        return 1;
    // Holds a reference for the rest of the call, because a handler of the notification may
    // release the box.
    RCPtr<LControl> self(this);
    ApplyCueText();
    // The scrollable extent follows the new layout and must be set before the caret is placed,
    // since ScrollCaretIntoView limits scrolling by it. Rounding up keeps a fractional last pixel
    // reachable.
    if (LFontText* layout = PrepareLayout()) {
        const RectF& extent = layout->GetParsedText().rectangle;
        SetClientExtent(PointD{static_cast<double>(RoundToInt32(std::ceil(extent.width))),
                               static_cast<double>(RoundToInt32(std::ceil(extent.height)))});
    }
    // The stored range indexes the old text, so it is dropped before anything measures or draws
    // with the new one. The anchor is kept for the moment and corrected in the branches below.
    StoreSelection(0, 0, anchor_);
    const int32_t length = GetTextLength();
    if (keepCaretFromEnd) {
        // Keeps the caret's distance from the end. With the caret at 2 of 4 characters and a new
        // text of 6, it goes to 6 + 2 - 4 = 4. A result outside the new text is clamped. The move
        // is forced because the same index can lie elsewhere on the screen now.
        SetCaretPosition(std::clamp(length + oldCaret - oldLength, 0, length), true);
    } else {
        // Here caret and anchor are just brought back into range. The editing methods that pass
        // false place the caret themselves after this returns, so a notification handler still
        // sees the clamped position.
        caret_ = std::min(caret_, length);
        anchor_ = std::min(anchor_, length);
        UpdateCaretRect();
    }
    // StoreSelection refreshes the looks when the selection changed, but the cue may have to
    // appear or vanish without that, when the text became empty or stopped being so.
    UpdateLooks();
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, u"NID_TEXTBOX_TEXT_CHANGE", ConstRCPtr<LRefCountedObject>(this));
    SendNotification(notification);
    return 0;
}

// --- settings ------------------------------------------------------------------------------------

HRESULT LTextBox::SetReadOnly(bool readOnly)
{
    readOnly_ = readOnly;
    return 0;
}

HRESULT LTextBox::SetMultiLine(bool multiLine)
{
    multiLine_ = multiLine;
    return 0;
}

void LTextBox::SetMaxLength(int32_t maxLength)
{
    // A limit of 0 means no limit, and negative values are turned into it. The length is counted
    // in char16_t units, so a character outside the basic plane takes two.
    maxLength_ = std::max(maxLength, 0);
    if (maxLength_ == 0 || GetTextLength() <= maxLength_)
        return;
    const WideString cut(GetText().GetBuffer(), maxLength_);
    if (SetTextAndNotify(cut, false) == 0)
        SetCaretPosition(GetTextLength(), true);
}

void LTextBox::SetCharacterFilter(const WideString& filter, uint8_t mode)
{
    // Typing consults the filter in TypeCharacter. Mode 1 lets through the listed characters,
    // another mode refuses them, and an empty filter accepts everything. Text that is already in
    // the box is not checked again.
    filter_ = filter;
    filterMode_ = mode;
}

void LTextBox::SetCueText(const WideString& cue)
{
    cueText_ = cue;
    ApplyCueText();
    UpdateLooks();
}

void LTextBox::ApplyCueText()
{
    // A skin with fewer looks has no place for the cue. SetTextAndNotify repeats this call after a
    // text change, so that look 9 holds the cue whatever the change did to the labels of the
    // looks.
    if (cueText_.IsEmpty() || GetLookCount() <= kLookCueTextText)
        return;
    if (const RCPtr<LLook>& look = GetLook(kLookCueTextText))
        look->SetLabelText(cueText_);
}

bool LTextBox::IsCueShowing() const { return !HasFocus() && GetText().IsEmpty() && !cueText_.IsEmpty(); }

// --- the layout map ------------------------------------------------------------------------------

LFontText* LTextBox::GetLayoutText() const
{
    // Takes the first look that has a label text as the source of the layout. GetTextRect searches
    // in the same order, so the lines and the box they are placed in come from the same look.
    const uint32_t count = GetLookCount();
    for (uint32_t i = 0; i < count; ++i) {
        // Look 9 shows the cue text, never the control text.
        if (i == kLookCueTextText)
            continue;
        if (const RCPtr<LLook>& look = GetLook(static_cast<int32_t>(i)); look && look->GetLabelText())
            return look->GetLabelText().Get();
    }
    return nullptr;
}

// Rebuilds lines_ and, when there are style escapes, rawOfVisible_ from the current layout.
// LocatePosition, RawToVisible and VisibleToRaw read these tables, so this has to run after a text
// or layout change and before they are used. The returned text still belongs to its look.
LFontText* LTextBox::PrepareLayout()
{
    LFontText* text = GetLayoutText();
    // The tables are emptied before the null check, so a box without a label text ends up with no
    // lines instead of stale ones. Callers test for that.
    lines_.clear();
    rawOfVisible_.clear();
    hasEscapes_ = false;
    if (text == nullptr)
        return nullptr;
    if (text->GetLines().empty())
        text->LayoutLines();

    // The layout's lines are pieces of the visible text in order. Between two of them the layout
    // dropped either the one line feed that ended the first, or the blanks at a wrap point.
    const WideString& visible = text->GetParsedText().text;
    const char16_t* chars = visible.GetBuffer();
    const uint32_t length = visible.GetLength();
    uint32_t position = 0;
    const std::vector<LFontText::ParsedLine>& lines = text->GetLines();
    for (size_t i = 0; i < lines.size(); ++i) {
        const uint32_t lineLength = lines[i].text.GetLength();
        // For the visible text "ab cd\nef", wrapped after "ab", the lines are "ab", "cd" and "ef".
        // The blank at 2 is skipped as a wrap blank and the line feed at 5 as a separator, which
        // gives the spans {0, 2}, {3, 2} and {6, 2}.
        if (i > 0 && position < length) {
            if (chars[position] == LFontText::kLineSeparator) {
                ++position;
            } else {
                const char16_t first = lineLength > 0 ? lines[i].text.GetBuffer()[0] : 0;
                // Skipping stops at a character equal to the first one of the next line. A blank
                // that the layout kept at the start of that line is therefore counted as part of
                // it.
                while (position < length && IsWrapBlank(chars[position]) && chars[position] != first)
                    ++position;
            }
        }
        lines_.push_back(LineSpan{position, lineLength});
        position = std::min(position + lineLength, length);
    }

    // Style escapes are in the control text but not in the layout: map each visible character
    // back, the way the styled text drops them (an unterminated escape ends the visible text).
    const WideString& raw = GetText();
    const std::u16string_view rawView(raw.GetBuffer(), raw.GetLength());
    // Without an escape the raw and the visible index are the same, and the table stays empty.
    // hasEscapes_ tells the two mapping methods which case holds.
    if (rawView.find(kEscapeMarker) != std::u16string_view::npos) {
        hasEscapes_ = true;
        rawOfVisible_.reserve(length);
        for (size_t i = 0; i < rawView.size() && rawOfVisible_.size() < length;) {
            if (rawView.substr(i, kEscapeMarker.size()) == kEscapeMarker) {
                const size_t final = rawView.find(u'm', i);
                if (final == std::u16string_view::npos)
                    break;
                // The text "a", ESC, "[1mb" has 'a' at 0, the escape at 1 to 4 and 'b' at 5. The
                // scan jumps from 1 to 5, and rawOfVisible_ becomes {0, 5}.
                i = final + 1;
                continue;
            }
            rawOfVisible_.push_back(static_cast<int32_t>(i++));
        }
    }
    return text;
}

uint32_t LTextBox::RawToVisible(int32_t raw) const
{
    if (raw <= 0)
        return 0;
    if (!hasEscapes_)
        return static_cast<uint32_t>(raw);
    // Finds the first visible character at or after the raw position, so a position inside an
    // escape counts as standing before the character that follows it. With the table {0, 5}, raw 1
    // to 5 give 1, and raw 6, the end of the text, gives 2.
    return static_cast<uint32_t>(std::lower_bound(rawOfVisible_.begin(), rawOfVisible_.end(), raw) -
                                 rawOfVisible_.begin());
}

int32_t LTextBox::VisibleToRaw(uint32_t visible) const
{
    if (!hasEscapes_)
        return std::min(static_cast<int32_t>(visible), GetTextLength());
    // One past the last visible character maps to the end of the control text. Going to visible
    // and back is not exact: with the table {0, 5}, raw 1 becomes visible 1 and returns as 5,
    // behind the escape.
    return visible < rawOfVisible_.size() ? rawOfVisible_[visible] : GetTextLength();
}

void LTextBox::LocatePosition(int32_t position, uint32_t& line, uint32_t& column) const
{
    line = 0;
    column = 0;
    if (lines_.empty())
        return;
    const uint32_t visible = RawToVisible(position);
    const auto after = std::upper_bound(lines_.begin(), lines_.end(), visible,
                                        [](uint32_t v, const LineSpan& span) { return v < span.visibleStart; });
    line = after == lines_.begin() ? 0 : static_cast<uint32_t>(after - lines_.begin() - 1);
    const LineSpan& span = lines_[line];
    // A position among the blanks dropped at a wrap point lies past the end of its line. The
    // column is limited to the line's length, so the caret stands right after the last character
    // there.
    column = std::min(visible > span.visibleStart ? visible - span.visibleStart : 0u, span.length);
}

float LTextBox::MeasureColumn(LFontText& text, uint32_t line, uint32_t column) const
{
    // The x is relative to the line, so callers add the x of the line's rectangle.
    return text.GetCaretPosition(line, column).x;
}

RectF LTextBox::GetTextRect() const
{
    // The result is in the box's own coordinates, without the scroll offset. A box whose looks
    // carry no label text uses its whole area.
    for (uint32_t i = 0; i < GetLookCount(); ++i) {
        if (i == kLookCueTextText)
            continue;
        if (const RCPtr<LLook>& look = GetLook(static_cast<int32_t>(i)); look && look->GetLabelText()) {
            const LFontText& text = *look->GetLabelText();
            return RectF{static_cast<float>(look->GetTextOrigin().x), static_cast<float>(look->GetTextOrigin().y),
                         text.GetBoxWidth(), text.GetBoxHeight()};
        }
    }
    return RectF{0, 0, static_cast<float>(GetWidth()), static_cast<float>(GetHeight())};
}

// --- caret ---------------------------------------------------------------------------------------

int32_t LTextBox::WholeCharacterStart(int32_t position) const
{
    // A position between the two halves of a surrogate pair moves back to the first half, and
    // other positions stay. With a pair at 3 and 4, position 4 becomes 3.
    const WideString& text = GetText();
    return SplitsSurrogatePair(text.GetBuffer(), text.GetLength(), static_cast<size_t>(std::max(position, 0)))
               ? position - 1
               : position;
}

int32_t LTextBox::PreviousCharacter(int32_t position) const
{
    // Steps back one unit and then off the middle of a pair. With a pair at 3 and 4, position 5
    // gives 4 and then 3, so the whole character is passed.
    return position <= 0 ? 0 : WholeCharacterStart(position - 1);
}

int32_t LTextBox::NextCharacter(int32_t position) const
{
    const WideString& text = GetText();
    const int32_t length = GetTextLength();
    if (position >= length)
        return length;
    // Mirrors PreviousCharacter: with a pair at 3 and 4, position 3 gives 4, which splits the
    // pair, and so 5. A start at or past the end has already returned the text's length.
    const int32_t next = position + 1;
    return SplitsSurrogatePair(text.GetBuffer(), text.GetLength(), static_cast<size_t>(next)) ? next + 1 : next;
}

// Returns E_INVALIDARG for a position outside the text, 1 when the caret already stood there and 0
// when it moved. With force the geometry, scrolling and blinking are redone even for an unchanged
// index, which is needed after the text around it changed.
HRESULT LTextBox::SetCaretPosition(int32_t position, bool force)
{
    if (position < 0 || position > GetTextLength())
        return E_INVALIDARG;
    position = WholeCharacterStart(position);
    if (position == caret_ && !force) {
        // While nothing is selected the anchor goes along with the caret, so that a selection
        // started later begins where the caret is.
        if (selectionLength_ == 0)
            anchor_ = caret_;
        return 1;
    }
    const HRESULT result = position == caret_ ? 1 : 0;
    // The area is invalidated twice: here for the old place, before caretRect_ is overwritten, and
    // again below for the new place, after scrolling has settled. Without the first call the old
    // caret could stay on the screen.
    InvalidateCaret();
    caret_ = position;
    if (selectionLength_ == 0)
        anchor_ = caret_;
    UpdateCaretRect();
    // The blink cycle restarts in its visible phase, so the caret does not disappear while it is
    // being moved or while text is typed.
    caretShown_ = true;
    nextBlink_ = ClockSeconds() + kCaretShownTime;
    ScrollCaretIntoView();
    InvalidateCaret();
    // Comes last because the reported place depends on both caretRect_ and the scroll offset.
    TellCaretPlace();
    return result;
}

// Works out caretRect_ from the caret's index, in the box's coordinates before scrolling. Drawing,
// invalidating and reporting subtract the scroll offset themselves. It also refreshes the layout
// tables through PrepareLayout.
void LTextBox::UpdateCaretRect()
{
    const RectF box = GetTextRect();
    const RCPtr<LFont>& font = GetFontReference();
    const float height = font ? static_cast<float>(std::max(font->GetLineHeight(), 0)) : 0.0f;
    // The caret gets thicker with the scale but is at least one pixel wide.
    const float width = static_cast<float>(std::max<int32_t>(RoundToInt32(GetEffectiveScale()), 1));
    LFontText* text = PrepareLayout();
    if (text == nullptr || lines_.empty()) {
        // With no lines to measure, the caret goes where the alignment would put an empty text. A
        // horizontal alignment of 0.5 in a box 101 wide gives an offset of floor(50.5) = 50.
        const float h = text ? text->GetHorizontalAlignment() : 0.0f;
        const float v = text ? text->GetVerticalAlignment() : 0.0f;
        caretRect_ = RectF{box.x + std::floor(box.width * h), box.y + std::floor((box.height - height) * v), width,
                           height};
        return;
    }
    uint32_t line = 0;
    uint32_t column = 0;
    LocatePosition(caret_, line, column);
    // GDI+ measures a prefix one pixel short of where the next glyph starts.
    LMeasurementRenderer* measurer = LFont::GetMeasuringRenderer();
    const auto* renderer = dynamic_cast<LRenderer*>(measurer);
    const float lead = renderer != nullptr && renderer->GetType() == kRendererGdiplus ? 1.0f : 0.0f;
    const RectF& lineRect = text->GetLines()[line].rectangle;
    const float before = MeasureColumn(*text, line, column);
    caretRect_ = RectF{box.x + lineRect.x + std::ceil(before + lead), box.y + lineRect.y, width, height};
}

void LTextBox::ScrollCaretIntoView()
{
    // A box without focus is left where it is. OnConditionsChanged sets its scroll offset back to
    // the start when the focus goes.
    if (!HasFocus())
        return;
    const RectF box = GetTextRect();
    PointD offset = GetScrollOffset();
    const PointD extent = GetClientExtentSize();
    for (int axis = 0; axis < 2; ++axis) {
        // A single-line box never scrolls vertically.
        if (axis == 1 && !multiLine_)
            continue;
        const double start = axis == 0 ? caretRect_.x : caretRect_.y;
        const double size = axis == 0 ? caretRect_.width : caretRect_.height;
        const double viewStart = axis == 0 ? box.x : box.y;
        const double view = axis == 0 ? box.width : box.height;
        double& scroll = axis == 0 ? offset.x : offset.y;
        // Scrolls by the least amount that brings the caret to the nearer edge. In a view from 0
        // to 100 with no scrolling, a caret at 130 that is 1 wide ends at 131, so the offset
        // becomes 31.
        if (start - scroll < viewStart)
            scroll = start - viewStart;
        else if (start + size - scroll > viewStart + view)
            scroll = start + size - (viewStart + view);
        // No scrolling past the content (and the caret after it).
        const double content = (axis == 0 ? extent.x : extent.y) + size;
        // The caret's size is added to the extent so that a caret behind the last character still
        // fits. An extent of 130 with a caret 1 wide in a view of 100 allows offsets up to 31.
        // Content smaller than the view gives 0.
        scroll = std::clamp(scroll, 0.0, std::max(0.0, content - view));
    }
    // An unchanged offset is not set again, since setting it also refreshes the looks or, during a
    // drag, extends the selection.
    if (!(offset == GetScrollOffset()))
        SetScrollOffset(offset);
}

void LTextBox::InvalidateCaret()
{
    // While the input method composes, the caret stands inside the composition.
    if (!composition_.IsEmpty()) {
        // The composition is drawn to the right of caretRect_ and can be much wider, so the whole
        // box is redrawn instead of the caret's rectangle.
        InvalidateBounds(RectD{0, 0, GetWidth(), GetHeight()}, GetClip());
        return;
    }
    const PointD scroll = GetScrollOffset();
    InvalidateBounds(RectD{caretRect_.x - scroll.x, caretRect_.y - scroll.y, caretRect_.width, caretRect_.height},
                     GetClip());
}

// --- selection -----------------------------------------------------------------------------------

void LTextBox::StoreSelection(int32_t start, int32_t length, int32_t anchor)
{
    // The looks show start and length but not the anchor, so a change of the anchor alone causes
    // no refresh. Nothing is checked here: callers have to pass a range that lies inside the text
    // and does not cut a surrogate pair.
    const bool changed = start != selectionStart_ || length != selectionLength_;
    selectionStart_ = start;
    selectionLength_ = length;
    anchor_ = anchor;
    if (changed)
        UpdateLooks();
}

void LTextBox::SetSelectionBetween(int32_t anchor, int32_t position)
{
    // The start is the smaller end whichever way the selection was made. Anchor 5 and position 2
    // give start 2 and length 3, with the anchor still at 5.
    StoreSelection(std::min(anchor, position), std::abs(position - anchor), anchor);
}

// Both ends are inclusive and may come in either order. A first of -1 clears the selection, and 0
// with -1 selects everything. Other values outside the text leave the selection as it was. The
// caret is not moved.
void LTextBox::SelectRange(int32_t first, int32_t last)
{
    const int32_t length = GetTextLength();
    if (first == -1) {
        ClearSelection();
        return;
    }
    if (first == 0 && last == -1) {
        if (length > 0)
            StoreSelection(0, length, 0);
        return;
    }
    if (first < 0 || first >= length || last < 0 || last >= length)
        return;
    // Whole characters: the range takes both halves of a pair it cuts.
    const int32_t start = WholeCharacterStart(std::min(first, last));
    // NextCharacter turns the inclusive last index into an exclusive end. SelectRange(4, 2) on
    // plain characters gives start 2, end 5 and length 3.
    const int32_t end = NextCharacter(WholeCharacterStart(std::max(first, last)));
    StoreSelection(start, end - start, start);
}

void LTextBox::ExtendSelection(int32_t position)
{
    if (position < 0 || position > GetTextLength())
        return;
    position = WholeCharacterStart(position);
    // Without a selection the new one starts at the caret.
    if (selectionLength_ == 0)
        anchor_ = caret_;
    // The selection is stored before the caret moves, because SetCaretPosition resets the anchor
    // while nothing is selected. In the other order the first step of a new selection would lose
    // its anchor.
    SetSelectionBetween(anchor_, position);
    SetCaretPosition(position, false);
}

// The caret stays where it is and becomes the anchor of the next selection.
void LTextBox::ClearSelection() { StoreSelection(0, 0, caret_); }

WideString LTextBox::GetSelectedText() const
{
    if (selectionLength_ <= 0)
        return WideString();
    return WideString(GetText().GetBuffer() + selectionStart_, selectionLength_);
}

HRESULT LTextBox::DeleteRange(int32_t start, int32_t count)
{
    if (readOnly_)
        return 1;
    const int32_t length = GetTextLength();
    // An empty range or one that starts past the end is refused with 1 and sends no notification.
    // A count that runs over the end is cut to what is there.
    if (start < 0 || count <= 0 || start >= length)
        return 1;
    WideString copy = GetText();
    copy.Delete(static_cast<uint32_t>(start), static_cast<uint32_t>(std::min(count, length - start)));
    const HRESULT result = SetTextAndNotify(copy, false);
    // The text call just clamps the caret, so it is put at the start of the gap here. The move is
    // forced because the index can be unchanged, as after the Delete key.
    if (result == 0)
        SetCaretPosition(start, true);
    return result;
}

void LTextBox::DeleteSelection()
{
    if (selectionLength_ <= 0)
        return;
    // Copied first, because SetTextAndNotify resets selectionStart_ before the caret is placed.
    const int32_t start = selectionStart_;
    WideString copy = GetText();
    copy.Delete(static_cast<uint32_t>(start), static_cast<uint32_t>(selectionLength_));
    if (SetTextAndNotify(copy, false) == 0)
        SetCaretPosition(start, true);
}

// --- word boundaries -----------------------------------------------------------------------------

int32_t LTextBox::FindPreviousWordStart(int32_t position) const
{
    // Goes back over white space and then over the word before it. In "ab cd", position 4 gives 3,
    // the start of its own word, while position 3 gives 0, the start of the word before.
    const char16_t* text = GetText().GetBuffer();
    int32_t i = std::min(position, GetTextLength()) - 1;
    while (i >= 0 && IsSpace(text[i]))
        --i;
    while (i >= 0 && !IsSpace(text[i]))
        --i;
    return i + 1;
}

int32_t LTextBox::FindNextWordStart(int32_t position) const
{
    const char16_t* text = GetText().GetBuffer();
    const int32_t length = GetTextLength();
    // Passes leading white space, one word and the white space behind it. In "ab  cd", position 0
    // gives 4. From position 2, which is white space, the blanks and "cd" are passed, and the
    // result is 6.
    int32_t i = std::max(position, 0);
    while (i < length && IsSpace(text[i]))
        ++i;
    while (i < length && !IsSpace(text[i]))
        ++i;
    while (i < length && IsSpace(text[i]))
        ++i;
    return std::min(i, length);
}

// --- hit testing ---------------------------------------------------------------------------------

int32_t LTextBox::GetCharIndexAtPoint(const PointD& point)
{
    LFontText* text = PrepareLayout();
    if (text == nullptr || lines_.empty())
        return 0;
    const RectF box = GetTextRect();
    const PointD scroll = GetScrollOffset();
    // The point is clamped to the text's box before scrolling is added, so a drag outside the box
    // selects up to the visible edge and not to a far part of the text.
    const double x = std::clamp(point.x, static_cast<double>(box.x), static_cast<double>(box.x + box.width)) -
                     box.x + scroll.x;
    const double y = std::clamp(point.y, static_cast<double>(box.y), static_cast<double>(box.y + box.height)) -
                     box.y + scroll.y;
    const std::vector<LFontText::ParsedLine>& lines = text->GetLines();
    // The last line is the default and catches points below the text. Otherwise the first line
    // whose lower edge lies below the point is taken, so a point above the first line belongs to
    // that line.
    uint32_t line = static_cast<uint32_t>(lines.size() - 1);
    for (uint32_t i = 0; i < lines.size(); ++i) {
        if (y < lines[i].rectangle.y + lines[i].rectangle.height) {
            line = i;
            break;
        }
    }
    // Bisection over the characters of the line: left of a character searches left, right of it
    // searches right; on it, its own index or, from its middle on, the next one.
    const double lineX = x - lines[line].rectangle.x;
    const int32_t count = static_cast<int32_t>(lines_[line].length);
    int32_t low = 0;
    int32_t high = count - 1;
    // Stays -1 when no character contains the point, which means it lies before the first or after
    // the last one, or the line is empty.
    int32_t column = -1;
    while (low <= high) {
        const int32_t middle = low + (high - low) / 2;
        const double left = MeasureColumn(*text, line, static_cast<uint32_t>(middle));
        const double right = MeasureColumn(*text, line, static_cast<uint32_t>(middle + 1));
        if (lineX > right) {
            low = middle + 1;
        } else if (lineX < left) {
            high = middle - 1;
        } else {
            // For a character that reaches from 10 to 20, x = 14 gives its own index and x = 15
            // the next one, so the caret goes to the nearer side.
            column = lineX >= (left + right) / 2 ? middle + 1 : middle;
            break;
        }
    }
    // When the search ran off the right side, low has reached count and the column is the line's
    // end. Otherwise the point was left of the line and the column is 0. An empty line has count 0
    // and gives 0 too.
    if (column < 0)
        column = low >= count ? count : 0;
    return WholeCharacterStart(VisibleToRaw(lines_[line].visibleStart + static_cast<uint32_t>(column)));
}

// --- keys ----------------------------------------------------------------------------------------

HRESULT LTextBox::HandleKey(const RCPtr<LKeyParam>& key)
{
    if (!key)
        return 1;
    // Keeps the box alive while deleting or typing sends notifications from inside this call.
    RCPtr<LControl> self(this);
    const uint32_t word = key->GetKeyWord();
    if ((word & KeyCode::kNoKey) != 0)
        return 0;
    const uint32_t virtualKey = (word & KeyCode::kVirtualKeyMask) >> 16;
    if (virtualKey == 0)
        return TypeCharacter(static_cast<int32_t>(word & KeyCode::kCharacterMask));
    if ((word & KeyCode::kVirtualKeyFormBit) == 0)
        return 0;
    const uint32_t modifiers = word & (kKeyCtrl | kKeyShift | kKeyAlt | kKeyCmd);
    const int32_t length = GetTextLength();

    if (virtualKey == 'A' && modifiers == kKeyCtrl) {
        // Select all, then on to the last row: a Ctrl key is passed on.
        if (length > 0)
            StoreSelection(0, length, 0);
    } else if (modifiers == 0 && virtualKey == kVkLeft) {
        // ClearSelection leaves the caret alone, so with text selected the arrow moves one
        // character from the caret and not to an edge of the selection.
        ClearSelection();
        if (caret_ > 0)
            SetCaretPosition(PreviousCharacter(caret_), false);
        return 0;
    } else if (modifiers == 0 && virtualKey == kVkRight) {
        ClearSelection();
        if (caret_ < length)
            SetCaretPosition(NextCharacter(caret_), false);
        return 0;
    } else if ((virtualKey == kVkUp || virtualKey == kVkDown) && (modifiers & (kKeyAlt | kKeyCmd)) == 0) {
        // A single-line box has no use for the vertical arrows and passes them on, while a
        // multi-line box keeps them.
        return multiLine_ ? 0 : 1;
    } else if (modifiers == kKeyShift && virtualKey == kVkLeft) {
        if (caret_ > 0) {
            // The step is 1, or 2 over a surrogate pair. The three cases rely on the caret being
            // the end of the selection opposite the anchor. From caret 3 with nothing selected,
            // two presses store {2, 1} and then {1, 2} with the anchor at 3. With the caret right
            // of the anchor the selection shrinks instead.
            const int32_t step = caret_ - PreviousCharacter(caret_);
            if (selectionLength_ == 0)
                StoreSelection(caret_ - step, step, caret_);
            else if (caret_ > anchor_)
                StoreSelection(selectionStart_, selectionLength_ - step, anchor_);
            else
                StoreSelection(selectionStart_ - step, selectionLength_ + step, anchor_);
            SetCaretPosition(caret_ - step, false);
        }
        return 0;
    } else if (modifiers == kKeyShift && virtualKey == kVkRight) {
        if (caret_ < length) {
            // The mirror of Shift+Left. With the anchor at 3 and the caret at 1, the selection 1
            // to 3 becomes start 2, length 1, and the caret goes to 2.
            const int32_t step = NextCharacter(caret_) - caret_;
            if (selectionLength_ == 0)
                StoreSelection(caret_, step, caret_);
            else if (caret_ >= anchor_)
                StoreSelection(selectionStart_, selectionLength_ + step, anchor_);
            else
                StoreSelection(selectionStart_ + step, selectionLength_ - step, anchor_);
            SetCaretPosition(caret_ + step, false);
        }
        return 0;
    } else if (modifiers == kKeyCtrl && (virtualKey == kVkLeft || virtualKey == kVkRight)) {
        ClearSelection();
        SetCaretPosition(virtualKey == kVkLeft ? FindPreviousWordStart(caret_) : FindNextWordStart(caret_), false);
        return 0;
    } else if (modifiers == (kKeyCtrl | kKeyShift) && (virtualKey == kVkLeft || virtualKey == kVkRight)) {
        ExtendSelection(virtualKey == kVkLeft ? FindPreviousWordStart(caret_) : FindNextWordStart(caret_));
        return 0;
    } else if (modifiers == 0 && virtualKey == kVkHome) {
        ClearSelection();
        SetCaretPosition(0, false);
        return 0;
    } else if (modifiers == 0 && virtualKey == kVkEnd) {
        ClearSelection();
        SetCaretPosition(length, false);
        return 0;
    } else if (modifiers == kKeyShift && virtualKey == kVkHome) {
        if (caret_ > 0) {
            // Selects from the start to the anchor, so a part selected to the right of the anchor
            // is given up. With anchor 2 and caret 5 the selection becomes 0 to 2, and its length
            // equals the anchor.
            const int32_t anchor = selectionLength_ == 0 ? caret_ : anchor_;
            StoreSelection(0, anchor, anchor);
            SetCaretPosition(0, false);
        }
        return 0;
    } else if (modifiers == kKeyShift && virtualKey == kVkEnd) {
        if (caret_ < length) {
            // The selection runs from the anchor to the end. With anchor 2 in a text of 6
            // characters it gets start 2 and length 4, even if the caret was left of the anchor.
            const int32_t anchor = selectionLength_ == 0 ? caret_ : anchor_;
            StoreSelection(anchor, length - anchor, anchor);
            SetCaretPosition(length, false);
        }
        return 0;
    } else if ((modifiers == 0 && virtualKey == kVkBack) || (modifiers == kKeyShift && virtualKey == kVkDelete)) {
        if (selectionLength_ > 0)
            DeleteRange(selectionStart_, selectionLength_);
        else if (caret_ > 0)
            DeleteRange(PreviousCharacter(caret_), caret_ - PreviousCharacter(caret_));
        return 0;
    } else if (modifiers == 0 && virtualKey == kVkDelete) {
        if (selectionLength_ > 0)
            DeleteRange(selectionStart_, selectionLength_);
        else if (caret_ < length)
            DeleteRange(caret_, NextCharacter(caret_) - caret_);
        return 0;
    } else if (modifiers == kKeyCtrl && virtualKey == kVkDelete) {
        // Without a selection this deletes from the caret to the end of the text. At the end the
        // count is 0 and DeleteRange does nothing.
        if (selectionLength_ > 0)
            DeleteRange(selectionStart_, selectionLength_);
        else
            DeleteRange(caret_, length - caret_);
        return 0;
    } else if (modifiers == 0 && virtualKey == kVkReturn) {
        // Return goes on to others when the text is valid and is kept here when it is not.
        return Validate()->valid ? 1 : 0;
    }
    // Any other key: the keys whose characters follow are kept; the rest go on.
    const bool typed = virtualKey == kVkSpace || (virtualKey >= '0' && virtualKey <= '9') ||
                       (virtualKey >= 'A' && virtualKey <= 'Z');
    return typed && (modifiers & (kKeyCtrl | kKeyAlt | kKeyCmd)) == 0 ? 0 : 1;
}

// Inserts one typed UTF-16 unit, replacing the selection. It returns 1 for characters that are
// passed on, such as a tab, and 0 for those the box keeps, including the ones it refuses. A
// pending high half is given up if something other than its low half comes next.
HRESULT LTextBox::TypeCharacter(int32_t code)
{
    if (code < 0)
        return 0;
    const char16_t c = static_cast<char16_t>(code);
    // A character outside the basic plane arrives as its two halves: it goes in whole or not at
    // all, so that the text never holds half of one.
    const char16_t high = std::exchange(pendingHighSurrogate_, char16_t{0});
    if (c == u'\t')
        return 1;
    // The Backspace key is handled by its virtual key in HandleKey, so its character is swallowed
    // here without a second deletion. Other control characters are passed on.
    if (!IsPrintable(c))
        return c == u'\b' ? 0 : 1;
    if (!filter_.IsEmpty()) {
        const bool listed = std::u16string_view(filter_.GetBuffer(), filter_.GetLength()).find(c) !=
                            std::u16string_view::npos;
        // Listed and mode 1, or not listed and another mode, let the character through. The two
        // mixed cases refuse it.
        if (listed != (filterMode_ == 1))
            return 0;
    }
    if (readOnly_)
        return 0;
    // The first half of a pair waits for the second, and the text stays unchanged until then. It
    // is stored after the filter and read-only checks, so a refused half leaves nothing pending
    // and its partner is dropped below.
    if (IsHighSurrogate(c)) {
        pendingHighSurrogate_ = c;
        return 0;
    }
    if (IsLowSurrogate(c) && high == 0)
        return 0;
    const char16_t units[2] = {high, c};
    // The units are right-aligned in the array: a plain character is inserted from units + 1 with
    // count 1, a pair from units + 0 with count 2.
    const int32_t count = IsLowSurrogate(c) ? 2 : 1;
    WideString copy = GetText();
    int32_t caret = caret_;
    if (selectionLength_ > 0) {
        copy.Delete(static_cast<uint32_t>(selectionStart_), static_cast<uint32_t>(selectionLength_));
        caret = selectionStart_;
    }
    // The limit is checked after the selection has been taken out, so typing over a selection
    // works in a full box. With a limit of 5 and two characters of "hello" selected, 3 + 1 still
    // fits.
    const bool inserted = maxLength_ == 0 || static_cast<int32_t>(copy.GetLength()) + count <= maxLength_;
    if (inserted)
        copy.Insert(static_cast<uint32_t>(caret), units + 2 - count, static_cast<uint32_t>(count));
    // The selection and its caret are replaced in one text change, so a handler is notified once
    // and not for the deletion and the insertion separately.
    if (SetTextAndNotify(copy, false) == 0)
        SetCaretPosition(caret + (inserted ? count : 0), true);
    return 0;
}

// --- mouse ---------------------------------------------------------------------------------------

HRESULT LTextBox::OnMouseDown(const RCPtr<LMouseButtonParam>& param)
{
    RCPtr<LControl> self(this);
    const HRESULT result = LScrollView::OnMouseDown(param);
    if (result != 0 || param->button != 1)
        return result;
    const int32_t position = GetCharIndexAtPoint(PointD{static_cast<double>(param->x), static_cast<double>(param->y)});
    // With Shift held the anchor stays and the selection grows or shrinks to the clicked place.
    // Without it a new selection can start there.
    if ((param->modifiers & kMouseShift) != 0) {
        ExtendSelection(position);
    } else {
        ClearSelection();
        SetCaretPosition(position, false);
        // This is the fixed end for the drag that OnMouseMove and SetScrollOffset continue through
        // ExtendSelection.
        anchor_ = position;
    }
    return result;
}

HRESULT LTextBox::OnMouseMove(const RCPtr<LPointWithModifiersParam>& param)
{
    RCPtr<LControl> self(this);
    const HRESULT result = LScrollView::OnMouseMove(param);
    // The press must have begun in this box. Moving with the button down then drags the caret's
    // end of the selection along.
    if (param && IsPressed() && (IsButtonDown(1) || IsButtonDragging(1)))
        ExtendSelection(GetCharIndexAtPoint(PointD{static_cast<double>(param->x), static_cast<double>(param->y)}));
    return result;
}

void LTextBox::BeforeLeftClick(const RCPtr<LMouseButtonParam>& param)
{
    if (!param || !(param->pressed || (param->modifiers & kMouseCtrl) != 0))
        return;
    // The word under the caret, without the white space after it. A caret at a word's first
    // character is in that word.
    const char16_t* text = GetText().GetBuffer();
    const int32_t length = GetTextLength();
    // In "ab cd " with the caret at 4, the start goes back to 3. FindNextWordStart gives 6, the
    // trailing blank is taken off again, and 3 to 5 is selected.
    int32_t start = caret_;
    if (start < length && !IsSpace(text[start])) {
        while (start > 0 && !IsSpace(text[start - 1]))
            --start;
    } else {
        // The caret is in white space or at the end of the text, so the word before it is taken.
        start = FindPreviousWordStart(caret_);
    }
    int32_t end = FindNextWordStart(start);
    while (end > start && IsSpace(text[end - 1]))
        --end;
    ClearSelection();
    // The caret has to stand at the word's start before ExtendSelection runs, because with nothing
    // selected that method takes the caret as its anchor.
    SetCaretPosition(start, true);
    ExtendSelection(end);
}

PointD LTextBox::SetScrollOffset(const PointD& offset)
{
    // Extending the selection below moves the caret, and ScrollCaretIntoView can then call this
    // method again. The guard sends that inner call straight to the base class and so ends the
    // recursion.
    if (scrollGuard_)
        return LScrollView::SetScrollOffset(offset);
    RCPtr<LControl> self(this);
    scrollGuard_ = true;
    const PointD result = LScrollView::SetScrollOffset(offset);
    if (IsAutoScrolling(0)) {
        const RectF box = GetTextRect();
        const double width = GetClientExtentSize().x;
        // Automatic scrolling stops at either end, with 3 pixels of room behind the text. Content
        // 300 wide in a box of 200 gives a limit of 103. Content that fits gives 0, which stops it
        // at once.
        const double limit = width > box.width ? width - box.width + 3 : 0;
        if (result.x <= 0 || result.x >= limit)
            StopAutoScroll(0);
    }
    // During a drag the text moves under a mouse that may be standing still, so no move event
    // would update the selection. The mouse position is taken from the root window and brought
    // into the box's coordinates.
    if (IsPressed() && IsButtonDown(1)) {
        if (LRootWindow* root = GetRootWindow()) {
            const PointL mouse = root->GetMousePosition();
            const PointD origin = GetRootPosition();
            ExtendSelection(GetCharIndexAtPoint(PointD{mouse.x - origin.x, mouse.y - origin.y}));
        }
    } else {
        // The regions of the selection are stored with the scroll offset already subtracted, so
        // they have to be rebuilt after scrolling.
        UpdateLooks();
    }
    scrollGuard_ = false;
    return result;
}

// --- focus, conditions, looks --------------------------------------------------------------------

void LTextBox::TellRootWindow(bool focused)
{
    if (LRootWindow* root = GetRootWindow())
        root->SetTextInput(focused, this, focused ? 1 : 0);
}

// --- the input method's composition --------------------------------------------------------------

void LTextBox::SetComposition(const std::u16string& text, int32_t caret)
{
    // A box that cannot be edited drops what it was showing. If it showed nothing, there is
    // nothing to redraw or report.
    if (!HasFocus() || readOnly_ || !IsEnabled(true)) {
        if (composition_.IsEmpty())
            return;
        composition_.Assign(u"");
    } else {
        // Kept locked with room of its own, so that the input method's steps allocate nothing.
        if (!composition_.IsLocked())
            composition_.Lock(64);
        composition_.Assign(text.c_str(), static_cast<uint32_t>(text.size()));
    }
    // The caret counts units inside the composition, not in the control text, and must not lie
    // outside it, since widths are measured up to it.
    compositionCaret_ = std::clamp(caret, 0, static_cast<int32_t>(composition_.GetLength()));
    // The caret shows, at the composition's caret.
    caretShown_ = true;
    nextBlink_ = ClockSeconds() + kCaretShownTime;
    InvalidateBounds(RectD{0, 0, GetWidth(), GetHeight()}, GetClip());
    TellCaretPlace();
}

float LTextBox::CompositionWidth(LRenderer& renderer, uint32_t count) const
{
    const RCPtr<LFont>& font = GetFontReference();
    // An empty range, an empty composition or a box without a font has no width, and nothing is
    // measured.
    if (count == 0 || composition_.IsEmpty() || !font)
        return 0;
    RectF bounds{};
    renderer.MeasureTextRange(bounds, composition_, ConstRCPtr<LFont>(font.Get()), 0,
                              std::min<uint32_t>(count, composition_.GetLength()));
    return bounds.width;
}

// Reports the caret's rectangle in the root window's coordinates for text input. It does nothing
// without a root window or without focus.
void LTextBox::TellCaretPlace()
{
    LRootWindow* root = GetRootWindow();

    if (root == nullptr || !HasFocus())
        return;
    // The caret of what is being composed, else the box's own.
    float x = caretRect_.x;
    // The offset inside the composition is added to the box's own caret, which stays at the place
    // where the composition begins.
    if (!composition_.IsEmpty())
        if (auto* renderer = dynamic_cast<LRenderer*>(LFont::GetMeasuringRenderer()))
            x += CompositionWidth(*renderer, static_cast<uint32_t>(compositionCaret_));
    const PointD origin = GetRootPosition();
    const PointD scroll = GetScrollOffset();
    const RectL place{RoundToInt32(origin.x + x - scroll.x), RoundToInt32(origin.y + caretRect_.y - scroll.y),
                      RoundToInt32(caretRect_.width), RoundToInt32(caretRect_.height)};
    // DrawOverlay calls this on each caret drawing, so an unchanged place is not sent again.
    if (caretTold_ && place.x == toldCaret_.x && place.y == toldCaret_.y && place.width == toldCaret_.width &&
        place.height == toldCaret_.height)
        return;
    // The result is kept as the flag, so a place the root window did not accept is sent again next
    // time, even if it is the same.
    caretTold_ = root->SetTextInputCaret(this, place);
    toldCaret_ = place;
}

void LTextBox::OnConditionsChanged(const RCPtr<LConditionsParam>& param)
{
    if (!param)
        return;
    RCPtr<LControl> self(this);
    const uint32_t before = static_cast<uint32_t>(param->previousConditions);
    const uint32_t now = static_cast<uint32_t>(param->conditions);
    const uint32_t changed = before ^ now;
    // True at the moment the captured condition is lost.
    const bool released = (before & kConditionCaptured) != 0 && (now & kConditionCaptured) == 0;
    if ((changed & kConditionHasFocus) != 0) {
        if ((now & kConditionHasFocus) != 0) {
            TellRootWindow(true);
            nextBlink_ = ClockSeconds() + kCaretShownTime;
            // The flag pairs one AddIdleRequest with one RemoveIdleRequest. The idle calls drive
            // the blinking and are needed just while the box has the focus.
            if (!idleRequested_) {
                idleRequested_ = true;
                AddIdleRequest();
            }
            // The layout may have changed while the box was without focus, so the rectangle is
            // renewed before it is scrolled into view.
            UpdateCaretRect();
            ScrollCaretIntoView();
            // Forgets the last reported place, so that the call below reports it anew even if the
            // rectangle is the same as before the focus was lost.
            caretTold_ = false;
            TellCaretPlace();
        } else {
            // What an input method was composing here stays with the input method.
            if (!composition_.IsEmpty())
                composition_.Assign(u"");
            TellRootWindow(false);
            if (idleRequested_) {
                idleRequested_ = false;
                RemoveIdleRequest();
            }
            caretShown_ = false;
            // The text goes back to its start. HasFocus is false by then, so caret moves no longer
            // scroll it away again.
            SetScrollOffset(PointD{0, 0});
        }
        InvalidateBounds(RectD{0, 0, GetWidth(), GetHeight()}, GetClip());
    } else if ((changed & kConditionHover) != 0 && (now & kConditionHover) != 0) {
        SetMouseCursor(GetCursorHandle(u"UI_CURSOR_IBEAM"));
    } else if (released) {
        // Automatic scrolling belongs to a drag and ends on both axes when the capture is lost.
        StopAutoScroll(0);
        StopAutoScroll(1);
    }
    if ((changed & (kConditionHasFocus | kConditionHover | kConditionEnabled)) != 0 || released)
        UpdateLooks();
}

// Chooses the looks from the box's state, in this order: disabled, empty with a cue, focused with
// a selection, and then the plain looks. The selection and the cue are shown by a second look
// limited to a region on top of a base look.
void LTextBox::UpdateLooks()
{
    const uint32_t count = GetLookCount();
    if (count == 0)
        return;
    const auto exists = [&](uint32_t index) { return index < count && GetLook(static_cast<int32_t>(index)); };
    if (!IsEnabled(true)) {
        ClearLookRegions();
        SetLookByIndex(kLookDisabled);
        return;
    }
    if (IsCueShowing()) {
        if (!exists(kLookCueTextText))
            return;
        const RCPtr<LLook>& cue = GetLook(kLookCueTextText);
        LFontText* text = cue->GetLabelText().Get();
        if (text == nullptr)
            return;
        // The line's rectangle is needed below, so the cue is laid out first.
        text->LayoutLines();
        const RectF line = text->GetLines().empty() ? RectF{} : text->GetLines().front().rectangle;
        RectRegion region;
        // The region spans the cue's first line in width and the whole text box in height, so look
        // 9 appears just there and look 2 elsewhere.
        region.AddRect(RectD{static_cast<double>(cue->GetTextOrigin().x + line.x),
                             static_cast<double>(cue->GetTextOrigin().y), std::ceil(line.width),
                             static_cast<double>(text->GetBoxHeight())});
        SetLookRegion(kLookCueTextText, region);
        CombineLookRegions(kLookCueText, kLookCueTextText);
        SetLookByIndex(kLookCueText);
        SetLookWeight(kLookCueTextText, 1.0f, false);
        return;
    }
    // Hovered (also as another control reports it) or pressed.
    const bool active = (GetConditions() & kConditionHover) != 0 || IsPressed();
    const bool focused = HasFocus();
    const uint32_t base = focused ? (active ? kLookFocusedHover : kLookFocused) : (active ? kLookHover : kLookNormal);
    const uint32_t overlay = active ? kLookSelectedFocusedHover : kLookSelectedFocused;
    // The layout is prepared only when a selection can be shown. A box without focus keeps its
    // stored selection but does not display it, and neither does a skin that lacks the overlay
    // look.
    LFontText* text = focused && selectionLength_ > 0 && exists(overlay) ? PrepareLayout() : nullptr;
    if (text == nullptr || lines_.empty()) {
        ClearLookRegions();
        SetLookByIndex(base);
        return;
    }
    // One rectangle per line the selection touches.
    const RectF box = GetTextRect();
    const PointD scroll = GetScrollOffset();
    uint32_t firstLine = 0, firstColumn = 0, lastLine = 0, lastColumn = 0;
    LocatePosition(selectionStart_, firstLine, firstColumn);
    LocatePosition(selectionStart_ + selectionLength_, lastLine, lastColumn);
    RectRegion region;
    for (uint32_t line = firstLine; line <= lastLine; ++line) {
        const uint32_t from = line == firstLine ? firstColumn : 0;
        const uint32_t to = line == lastLine ? lastColumn : lines_[line].length;
        if (to <= from)
            continue;
        const RectF& lineRect = text->GetLines()[line].rectangle;
        const double left = MeasureColumn(*text, line, from);
        const double right = MeasureColumn(*text, line, to);
        // Region rectangles are in the box's coordinates with scrolling applied, unlike
        // caretRect_. They become outdated with each change of offset or layout.
        region.AddRect(RectD{box.x + lineRect.x + left - scroll.x, box.y + lineRect.y - scroll.y, right - left,
                             lineRect.height});
    }
    SetLookRegion(static_cast<int32_t>(overlay), region);
    CombineLookRegions(static_cast<int32_t>(base), static_cast<int32_t>(overlay));
    SetLookByIndex(base);
    SetLookWeight(overlay, 1.0f, false);
}

WideString LTextBox::GetLookName(uint32_t index) const
{
    if (index < kTextBoxLookCount)
        return WideString(kTextBoxLookNames[index]);
    return LScrollView::GetLookName(index);
}

HRESULT LTextBox::ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor)
{
    // A copy of the text from before the base class applies the descriptor. If the string table
    // has a LABEL, that string becomes the cue and this text is put back.
    const WideString kept = GetText();
    const HRESULT result = LScrollView::ApplyDescriptor(descriptor);
    WideString label;
    if (const RCPtr<LStringTable> table = GetStringTable(); table && table->GetString(u"LABEL", label)) {
        // Uses SetTextInternal directly, so putting the text back sends no change notification and
        // leaves caret and selection alone.
        SetTextInternal(kept, false);
        cueText_ = label;
        if (!cueText_.IsEmpty()) {
            ApplyCueText();
            UpdateLooks();
        }
    }
    return result;
}

int32_t LTextBox::Initialize()
{
    const int32_t result = LScrollView::Initialize();
    // A negative result of the base class ends the setup and is handed on. Other results become 0.
    if (result < 0)
        return result;
    SetLabelTextScrolls(true);
    SetMouseCursor(GetCursorHandle(u"UI_CURSOR_IBEAM"));
    BuildContextMenu();
    // The caret needs a valid rectangle before the box first gets the focus, even if no text has
    // been set by then.
    UpdateCaretRect();
    UpdateLooks();
    return 0;
}

WideString LTextBox::GetToolTipText() const
{
    // A single-line box whose text is cut off shows the full text as its tooltip. Otherwise the
    // base class decides.
    return !multiLine_ && IsLabelTextCut() ? GetText() : LScrollView::GetToolTipText();
}

// --- blinking and drawing ------------------------------------------------------------------------

void LTextBox::OnIdle()
{
    LScrollView::OnIdle();
    if (!HasFocus())
        return;
    const double now = ClockSeconds();
    if (now < nextBlink_)
        return;
    caretShown_ = !caretShown_;
    // The next change is counted from now and not from the missed moment, so a late idle call
    // flips the caret once instead of catching up several times.
    nextBlink_ = now + (caretShown_ ? kCaretShownTime : kCaretHiddenTime);
    InvalidateCaret();
}

HRESULT LTextBox::DrawOverlay(LRenderer& renderer)
{
    // A hidden caret stops the drawing only when nothing is being composed, since the composition
    // must stay visible during both blink phases.
    if (!HasFocus() || (!caretShown_ && composition_.IsEmpty()))
        return 0;
    // The layout may have changed with the size or the font since the caret last moved.
    UpdateCaretRect();
    TellCaretPlace();
    const PointD scroll = GetScrollOffset();
    RectL rect{RoundToInt32(caretRect_.x - scroll.x), RoundToInt32(caretRect_.y - scroll.y),
               RoundToInt32(caretRect_.width), RoundToInt32(caretRect_.height)};
    // Takes the active look's colour at the caret's left edge, half way down, and drops the alpha.
    // It decides the caret's ink and later fills the ground behind a composition.
    const uint32_t colour =
        GetLookColor(PointL{rect.x, rect.y + rect.height / 2}, GetActiveLookIndex()) & 0x00FFFFFFu;
    // The plain average of the three channels decides between black and white ink. White ground
    // gives 255 and a black caret; pure red gives 255 / 3 = 85 and a white one.
    const uint32_t mean = (((colour >> 16) & 0xFF) + ((colour >> 8) & 0xFF) + (colour & 0xFF)) / 3;
    const uint32_t ink = mean > 128 ? 0x000000u : 0xFFFFFFu;
    if (!composition_.IsEmpty()) {
        // What the input method composes stands at the caret, over what follows it, in the
        // text's own font and colour, underlined; the caret stands at the composition's caret.
        const RCPtr<LFont>& font = GetFontReference();
        uint32_t textColour = 0xFF000000u | ink;
        // The colour of the first run stands for the whole text. An empty text has no run, and the
        // composition then uses the ink chosen against the background.
        if (LFontText* text = GetLayoutText(); text != nullptr && !text->GetLines().empty() &&
                                               !text->GetLines().front().runs.empty())
            textColour = text->GetLines().front().runs.front().colour;
        const int32_t width = static_cast<int32_t>(std::ceil(CompositionWidth(renderer, composition_.GetLength())));
        // Covers the text that follows the caret, with room for a caret at the composition's end.
        // It must come before the text and the underline, or it would hide them.
        renderer.FillRect(RectL{rect.x, rect.y, width + rect.width, rect.height},
                          RGBAColor::FromARGB(0xFF000000u | colour), true);
        if (font)
            renderer.DrawString(composition_, ConstRCPtr<LFont>(font.Get()), PointL{rect.x, rect.y},
                                RGBAColor::FromARGB(textColour));
        const int32_t thickness = std::max<int32_t>(RoundToInt32(GetEffectiveScale()), 1);
        renderer.FillRect(RectL{rect.x, rect.y + rect.height - thickness, width, thickness},
                          RGBAColor::FromARGB(textColour), true);
        // From here the rectangle is the caret's alone, moved behind the part of the composition
        // that lies before its caret. The drawing above needed the unmoved start.
        rect.x += static_cast<int32_t>(
            std::ceil(CompositionWidth(renderer, static_cast<uint32_t>(compositionCaret_))));
        if (!caretShown_)
            return 0;
    }
    renderer.FillAndDrawRect(rect, RGBAColor::FromARGB(0xCC000000u | ink), RGBAColor::FromARGB(0xFF000000u | ink),
                             1.0f);
    return 0;
}

} // namespace HY

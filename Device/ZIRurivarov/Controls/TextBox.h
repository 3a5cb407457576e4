// The framework's editable text field, single-line or multi-line: caret, selection, keyboard and
// mouse editing, a character filter and a maximum length, cue text while it is empty, the
// clipboard's edit operations with their command state and context menu, and validation through
// which an owner accepts, corrects or rejects the text before it is committed or the focus moves
// on. It draws through its looks and the styled-text layout of its first look.
//
// Positions (caret, selection, anchor) are indexes into the control text itself. The layout drops
// characters (line feeds, whitespace at wrap points, style escapes), so positions are mapped to
// layout lines only to measure and draw, never to edit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Controls/ScrollView.h"
#include "Device/ZIRurivarov/Skin/MenuDescriptor.h"

namespace HY {

class LFontText;

// The parameter of "NID_TEXTBOX_VALIDATING" and "NID_TEXTBOX_VALIDATED". Handlers of the first
// may write a corrected text or clear valid to reject the text.
class LTextValidationParams : public virtual LRefCountedObject {
public:
    LTextValidationParams(const WideString& text, const WideString& committedText)
        : text(text), committedText(committedText)
    {
    }

    WideString text;
    // What the box held as accepted before this validation.
    WideString committedText;
    bool valid = true;

protected:
    ~LTextValidationParams() override = default;
};

class LTextBox : public LScrollView {
public:
    enum LookIndex : uint32_t {
        kLookNormal = 0,
        kLookHover = 1,
        kLookCueText = 2,
        kLookFocused = 3,
        kLookFocusedHover = 4,
        kLookUndefined1 = 5,
        kLookDisabled = 6,
        kLookSelected = 7,
        kLookSelectedHover = 8,
        kLookCueTextText = 9,
        kLookSelectedFocused = 10,
        kLookSelectedFocusedHover = 11,
        kLookUndefined2 = 12,
        kLookSelectedDisabled = 13,
        kTextBoxLookCount = 14,
    };

    // Blink phases of the caret, in seconds of the application clock.
    static constexpr double kCaretShownTime = 0.5;
    static constexpr double kCaretHiddenTime = 0.3;

    explicit LTextBox(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // --- text -----------------------------------------------------------------------------
    // The text set from outside: it becomes the committed text, then SetTextAndNotify keeping
    // the caret's distance from the end. 0 when the text changed, 1 when it was equal.
    HRESULT SetText(const WideString& text) override;
    // SetTextAndNotify without touching the committed text.
    virtual HRESULT SetEditText(const WideString& text, bool keepCaretFromEnd);
    // Sets the control text, follows the laid-out size with the client extent, clears the
    // selection, keeps the caret's distance from the end when asked, shows the cue text and
    // sends "NID_TEXTBOX_TEXT_CHANGE". 0 changed, 1 equal (nothing else happens then).
    HRESULT SetTextAndNotify(const WideString& text, bool keepCaretFromEnd);
    const WideString& GetCommittedText() const { return committedText_; }
    int32_t GetTextLength() const { return static_cast<int32_t>(GetText().GetLength()); }

    // --- settings ---------------------------------------------------------------------------
    HRESULT SetReadOnly(bool readOnly);
    bool IsReadOnly() const { return readOnly_; }
    HRESULT SetMultiLine(bool multiLine);
    bool IsMultiLine() const { return multiLine_; }
    // 0 unlimited. A longer text is cut to its first n characters and the caret goes to the end.
    void SetMaxLength(int32_t maxLength);
    int32_t GetMaxLength() const { return maxLength_; }
    // Typed characters are compared with the filter: mode 1 accepts only characters in it,
    // mode 0 refuses them. An empty filter accepts everything.
    void SetCharacterFilter(const WideString& filter, uint8_t mode);
    const WideString& GetCharacterFilter() const { return filter_; }
    uint8_t GetFilterMode() const { return filterMode_; }
    // The text shown while the box is empty and not focused (the string table's "LABEL").
    void SetCueText(const WideString& cue);
    const WideString& GetCueText() const { return cueText_; }

    // --- caret and selection ------------------------------------------------------------------
    // E_INVALIDARG for a position outside 0..length; 1 when it is the caret already and force is
    // false (the anchor follows the caret when nothing is selected); else 0 (1 when forced onto
    // the same place). The caret shows and its blink starts again.
    HRESULT SetCaretPosition(int32_t position, bool force);
    int32_t GetCaretPosition() const { return caret_; }
    // Inclusive indexes: (-1, any) clears the selection, (0, -1) selects everything; other
    // out-of-range requests are ignored.
    void SelectRange(int32_t first, int32_t last);
    // Selects between the anchor and the position, and moves the caret there.
    void ExtendSelection(int32_t position);
    void ClearSelection();
    int32_t GetSelectionStart() const { return selectionStart_; }
    int32_t GetSelectionLength() const { return selectionLength_; }
    int32_t GetSelectionAnchor() const { return anchor_; }
    WideString GetSelectedText() const;
    // 1 while read-only; else removes the characters and, when the text changed, puts the caret
    // at start: 0.
    HRESULT DeleteRange(int32_t start, int32_t count);
    // The selected characters go; the caret moves to where they began.
    void DeleteSelection();

    // --- the input method's composition ---------------------------------------------------------
    // The text an input method is composing (not yet typed: the value does not change until it
    // commits, which types the characters) and its caret in UTF-16 units; empty ends it. A
    // focused box that can be edited shows it at its caret, underlined, over what follows.
    void SetComposition(const std::u16string& text, int32_t caret);
    const WideString& GetComposition() const { return composition_; }

    // Word starts as Ctrl+Left and Ctrl+Right find them from a position.
    int32_t FindPreviousWordStart(int32_t position) const;
    int32_t FindNextWordStart(int32_t position) const;
    // The caret position nearest to a point in the control's coordinates.
    int32_t GetCharIndexAtPoint(const PointD& point);
    // x, y, width, height of the caret in content coordinates.
    const RectF& GetCaretRect() const { return caretRect_; }
    bool IsCaretShown() const { return caretShown_; }
    double GetNextBlinkTime() const { return nextBlink_; }
    // Chooses the looks for the state: disabled, cue text, focus, hover and the selection.
    void UpdateLooks();

    // --- validation, edit operations, context menu (TextBoxEditing.cpp) -----------------------
    // Sends "NID_TEXTBOX_VALIDATING"; an accepted correction becomes the text; an accepted text
    // becomes the committed text and "NID_TEXTBOX_VALIDATED" follows.
    RCPtr<LTextValidationParams> Validate();
    bool IsEditTarget() const override { return true; }
    // Delete, cut and copy need a selection; paste needs text on the clipboard that fits the
    // maximum length. A read-only box can only copy.
    bool CanPerformEdit(int32_t kind) override;
    HRESULT PerformEdit(int32_t kind) override;
    // For "NID_EDIT_CUT_REQ", "NID_EDIT_COPY_REQ", "NID_EDIT_PASTE_REQ" and "NID_EDIT_DELETE_REQ":
    // 0 with enabled set; 1 for any other command (enabled untouched).
    HRESULT QueryCommandState(const char16_t* command, bool& enabled);
    // Cut, copy, paste and delete with their texts from the application's string table; nothing
    // without an application string table.
    void BuildContextMenu();
    const RCPtr<LMenuDescriptor>& GetContextMenuDescriptor() const { return menu_; }
    // The focus leaves only a box whose text validates.
    bool CanReleaseFocus() override;
    // A focused box validates first (the result does not stop the call).
    HRESULT SetFocus(bool forward) override;

    // --- LControl -------------------------------------------------------------------------------
    PointD SetScrollOffset(const PointD& offset) override;
    void OnConditionsChanged(const RCPtr<LConditionsParam>& param) override;
    // "TEXTBOX_LOOK_NORMAL" ... "TEXTBOX_LOOK_SELECTED_DISABLED".
    WideString GetLookName(uint32_t index) const override;
    // Keeps the text, takes the string table's "LABEL" as cue text.
    HRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override;
    HRESULT OnMouseDown(const RCPtr<LMouseButtonParam>& param) override;
    HRESULT OnMouseMove(const RCPtr<LPointWithModifiersParam>& param) override;
    // A double click, or a click with Ctrl, selects the word under the caret.
    void BeforeLeftClick(const RCPtr<LMouseButtonParam>& param) override;
    // 0 consumes the key, 1 passes it on.
    HRESULT HandleKey(const RCPtr<LKeyParam>& key) override;
    void OnIdle() override;
    // The caret.
    HRESULT DrawOverlay(LRenderer& renderer) override;
    int32_t Initialize() override;
    // The whole text while a single-line box cuts it off, else the tooltip text.
    WideString GetToolTipText() const override;

protected:
    ~LTextBox() override = default;

private:
    // One line of the layout: where it starts in the visible text and how many characters it
    // shows there.
    struct LineSpan {
        uint32_t visibleStart = 0;
        uint32_t length = 0;
    };
    // The styled text that positions are measured in: look 0's, else the first look's that has
    // one; null without any.
    LFontText* GetLayoutText() const;
    // Lays the text out when it is out of date and maps its lines onto the visible text.
    LFontText* PrepareLayout();
    uint32_t RawToVisible(int32_t raw) const;
    int32_t VisibleToRaw(uint32_t visible) const;
    // The layout line and the index in it of a text position.
    void LocatePosition(int32_t position, uint32_t& line, uint32_t& column) const;
    // x of the position before column on the line, from the line's start.
    float MeasureColumn(LFontText& text, uint32_t line, uint32_t column) const;
    // The label-text rectangle of the layout look at the control's size.
    RectF GetTextRect() const;
    void UpdateCaretRect();
    // Scrolls so that the caret stays inside the text rectangle.
    void ScrollCaretIntoView();
    void InvalidateCaret();
    // Typing one character (no virtual key). The first half of a surrogate pair waits for the
    // second; a half without its partner is dropped.
    HRESULT TypeCharacter(int32_t code);
    // The caret positions one character before and after a position: a surrogate pair is one
    // character. A position between the halves of a pair moves to the pair's start.
    int32_t PreviousCharacter(int32_t position) const;
    int32_t NextCharacter(int32_t position) const;
    int32_t WholeCharacterStart(int32_t position) const;
    // Gives look 9 the cue text again after the control text replaced it.
    void ApplyCueText();
    bool IsCueShowing() const;
    // The selection with start = min(anchor, position), length = |position - anchor|.
    void SetSelectionBetween(int32_t anchor, int32_t position);
    void StoreSelection(int32_t start, int32_t length, int32_t anchor);
    // The root window learns whether a text box holds the focus.
    void TellRootWindow(bool focused);
    // The input method learns where the caret (or the composition's caret) is, when it moved.
    void TellCaretPlace();
    // The composition's caret and end, measured from the caret: 0 without a composition.
    float CompositionWidth(LRenderer& renderer, uint32_t count) const;

    WideString filter_;
    uint8_t filterMode_ = 1;
    WideString cueText_;
    int32_t caret_ = 0;
    int32_t selectionStart_ = 0;
    int32_t selectionLength_ = 0;
    int32_t anchor_ = 0;
    int32_t maxLength_ = 0;
    bool readOnly_ = false;
    bool multiLine_ = false;
    RectF caretRect_{};
    bool scrollGuard_ = false;
    bool caretShown_ = true;
    double nextBlink_ = 0;
    WideString committedText_;
    RCPtr<LMenuDescriptor> menu_;
    bool idleRequested_ = false;
    // A typed first half of a surrogate pair, until the second arrives; 0 none.
    char16_t pendingHighSurrogate_ = 0;
    // The input method's composition and its caret; the caret rectangle it was told last (in the
    // window), none while the box has not told it.
    WideString composition_;
    int32_t compositionCaret_ = 0;
    RectL toldCaret_{};
    bool caretTold_ = false;

    // The layout map: the lines of the layout text over the visible text, and, only while the
    // text holds style escapes, the raw index of every visible character.
    std::vector<LineSpan> lines_;
    std::vector<int32_t> rawOfVisible_;
    bool hasEscapes_ = false;
};

} // namespace HY

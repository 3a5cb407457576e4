/*
 * Binds entry records to a reusable row control, derives the row's enabled state and look, and
 * runs in-place editing. Data comes in through SetItemData, which stores the record, hands value
 * and text to the base control and brings the editor in line. Editing needs UpdateLayout first: it
 * finds the editor, learns its kind and fills the handler table that leads the editor's
 * notification to EndEdit. From there focus drives the work: OnConditionsChanged shows or hides
 * the editor, while DispatchKey and BeginMouseTracking move the focus to cause such changes. A
 * finished edit goes out as a notification; the item does not write it into its own record.
 */
#include "Device/ZIRurivarov/Controls/ListBoxItem.h"

#include <array>
#include <cmath>
#include <cwchar>
#include <string>

#include "Device/ZIRurivarov/Application/WaitCursor.h"
#include "Device/ZIRurivarov/ControlBase/EventParams.h"
#include "Device/ZIRurivarov/Controls/CreateParams.h"
#include "Device/ZIRurivarov/Controls/ListBox.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Skin/CreateParamTable.h"
#include "Device/ZIRurivarov/System/KeyCode.h"
#include "Device/ZIRurivarov/System/KeyParam.h"
#include "Device/ZIRurivarov/Utilities/Storage/DecimalText.h"

namespace HY {

namespace {

constexpr const char16_t* kEditorName = u"editable";
constexpr const char16_t* kParamPrefix = u"LIST_ITEM_";
// Mixes tall brackets with letters that reach below the baseline, so the height measured with it
// leaves room for both.
constexpr const char16_t* kMeasuringText = u"{WXyg|}";

// The virtual key code sits in bits 16 to 23 and no modifier bit is set. DispatchKey compares
// whole words, so Enter with Shift or Ctrl held does not match.
constexpr uint32_t kItemEnterKeyWord = KeyCode::kVirtualKeyFormBit | (0x0Du << 16);
constexpr uint32_t kItemEscapeKeyWord = KeyCode::kVirtualKeyFormBit | (0x1Bu << 16);

// Indexed by LookIndex: the order here must stay that of the enum, or a skin's looks would be
// bound under the wrong names.
constexpr std::array<const char16_t*, LListBoxItem::kItemLookCount> kItemLookNames = {
    u"LB_ITEM_UNSELECTED",
    u"LB_ITEM_UNSELECTED_HOVER",
    u"LB_ITEM_UNSELECTED_PRESSED",
    u"LB_ITEM_UNSELECTED_ALT",
    u"LB_ITEM_UNSELECTED_ALT_HOVER",
    u"LB_ITEM_UNSELECTED_ALT_PRESSED",
    u"LB_ITEM_UNSELECTED_DISABLED",
    u"LB_ITEM_SELECTED",
    u"LB_ITEM_SELECTED_HOVER",
    u"LB_ITEM_SELECTED_PRESSED",
    u"LB_ITEM_SELECTED_ALT",
    u"LB_ITEM_SELECTED_ALT_HOVER",
    u"LB_ITEM_SELECTED_ALT_PRESSED",
    u"LB_ITEM_SELECTED_DISABLED",
};

// Widens the text unit by unit for the wide C functions and stops at the first zero, so the buffer
// has to be zero-terminated.
std::wstring Wide(const WideString& text)
{
    std::wstring out;
    for (const char16_t* c = text.GetBuffer(); *c != 0; ++c)
        out.push_back(static_cast<wchar_t>(*c));
    return out;
}

// The standard conversions of texts that are no number: 0; a real number in the C locale.
double ToDouble(const WideString& text)
{
    return ReadFloatingText(std::u16string_view(text.GetBuffer(), text.GetLength()));
}
int32_t ToInt(const WideString& text)
{
    // Parsing stops at the first character that is no decimal digit, so "12px" gives 12.
    const long long v = std::wcstoll(Wide(text).c_str(), nullptr, 10);
    // Saturates instead of wrapping: "3000000000" becomes 2147483647.
    return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

int32_t RoundItemPixels(double v)
{
    // A NaN is the one value unequal to itself. It is turned into 0 here because converting it to
    // an integer is undefined.
    if (!(v == v))
        return 0;
    // The clamp comes before the cast, since casting a double outside the int32 range is
    // undefined. Halves round away from zero: 13.5 gives 14 and -2.5 gives -3.
    return static_cast<int32_t>(std::round(std::clamp(v, double(INT32_MIN), double(INT32_MAX))));
}

// True on the change from clear to set, not while the bit stays set: before 0 and now 1 is a rise,
// before 1 and now 1 is not.
bool BitRose(uint32_t before, uint32_t now, uint32_t bit) { return (now & bit) != 0 && (before & bit) == 0; }

// Null both for an empty reference and for a plain text control without the interface, so callers
// test the result or rely on the kind being kText.
IListItemEditor* EditorInterface(const RCPtr<LControl>& editor) { return dynamic_cast<IListItemEditor*>(editor.Get()); }

} // namespace

LListBoxItem::LListBoxItem(const RCPtr<LControl>& parent, const WideString& name) : LControl(parent, name) {}

LListBox* LListBoxItem::GetListBox() const { return dynamic_cast<LListBox*>(GetParent()); }

// --- record and looks -----------------------------------------------------------------------

WideString LListBoxItem::GetItemText() const
{
    if (record_.disabledLook || !record_.item)
        return {};
    return record_.item->ToString();
}

// Tests run from strongest to weakest: separator, disabled, held by the mouse, hovered, resting.
// For a selected alternate row, a left press with the pointer on it gives 12; dragging off while
// still captured gives 11, the hover look; releasing away from the row gives 10.
uint32_t LListBoxItem::GetLookIndex() const
{
    const uint32_t conditions = GetConditions();
    const bool hovered = (conditions & kConditionHover) != 0;
    // The control's value doubles as the selection flag, with 0.5 as the threshold.
    const bool selected = GetValue() >= 0.5;
    const bool captured = (conditions & kConditionCaptured) != 0;
    // Held with the left button, whether it moved yet or not.
    const bool leftHeld = (conditions & (kConditionLeftPressed | kConditionLeftDrag)) != 0;
    const bool alt = record_.alternateLook;
    if (record_.disabledLook)
        return kLookSelectedDisabled;
    if (!IsEnabledWithAncestors())
        return selected ? kLookSelectedDisabled : kLookUnselectedDisabled;
    const uint32_t hoverLook =
        selected ? (alt ? kLookSelectedAltHover : kLookSelectedHover) : (alt ? kLookUnselectedAltHover : kLookUnselectedHover);
    if (captured && leftHeld) {
        if (!hovered)
            return hoverLook;
        return selected ? (alt ? kLookSelectedAltPressed : kLookSelectedPressed)
                        : (alt ? kLookUnselectedAltPressed : kLookUnselectedPressed);
    }
    // A capture without the left button held skips the hover look and falls through to the resting
    // one.
    if (hovered && !captured)
        return hoverLook;
    return selected ? (alt ? kLookSelectedAlt : kLookSelected) : (alt ? kLookUnselectedAlt : kLookUnselected);
}

// The enabled state is set before the look is chosen, because GetLookIndex reads it back through
// IsEnabledWithAncestors. Without looks in the skin that step is left out and the repaint still
// happens.
void LListBoxItem::UpdateItemState()
{
    LControl::SetEnabled(IsRecordEnabled());
    if (GetLookCount() != 0)
        SetLookWeight(GetLookIndex(), 1.0f, true);
    InvalidateBounds({0, 0, GetWidth(), GetHeight()}, GetClip());
}

WideString LListBoxItem::GetLookName(uint32_t index) const
{
    // Indices from 14 up are not item looks and get their names from the base class.
    if (index < kItemLookCount)
        return WideString(kItemLookNames[index]);
    return LControl::GetLookName(index);
}

HRESULT LListBoxItem::SetText(const WideString&) { return E_FAIL; }

WideString LListBoxItem::GetToolTipText() const
{
    return IsLabelTextCut() ? GetText() : LControl::GetToolTipText();
}

// Selection is read from the value, so a new value can call for another look.
void LListBoxItem::OnValueChanged() { UpdateItemState(); }

HRESULT LListBoxItem::SetItemData(const LListItemRecord& record, bool refresh)
{
    // Keeps the item alive to the end of the call, as setting value and text may run code that
    // drops other references to it.
    RCPtr<LControl> self(this);
    // The differences and the old text are taken before record_ is overwritten; afterwards there
    // would be nothing to compare with.
    const bool flagsChanged =
        record.disabledLook != record_.disabledLook || record.alternateLook != record_.alternateLook;
    const WideString before = GetItemText();
    const bool itemChanged = record.item.Get() != record_.item.Get();
    // Stored ahead of SetValue, so that an OnValueChanged raised by it picks the look from the new
    // record.
    record_ = record;
    SetValue(record.value);
    const WideString text = GetItemText();
    if (flagsChanged) {
        UpdateItemState();
        // With the text unchanged, the new look's size is applied here. When the text differs,
        // SetTextInternal below gets the refresh request instead.
        if (text == before && refresh)
            RecalculateBounds();
    }
    if (itemChanged && editor_) {
        if (editorKind_ == IListItemEditor::Kind::kChoice) {
            IListItemEditor* combo = EditorInterface(editor_);
            // A list of choices is not loaded while rows are being bound. It is marked as pending,
            // and OnConditionsChanged loads it when the item gains focus and shows its editor.
            if (dynamic_cast<const LItemList*>(record_.item.Get()) != nullptr) {
                choicesPending_ = true;
            } else if (combo != nullptr) {
                // A plain entry has no choices to offer: those left from the record bound before
                // are removed and the editor shows just the entry's text.
                combo->SetEditorSelectedIndex(-1);
                if (LListBox* choices = combo->GetEditorChoiceList())
                    choices->RemoveAllItems();
                editor_->SetText(text);
            }
        }
        CommitEditText(text);
    }
    SetTextInternal(text, refresh);
    // An entry gained or lost its item, or the look is not the one the state asks for: the
    // state follows even when neither flag nor value changed.
    const bool enabled = IsRecordEnabled();
    if (!flagsChanged && (IsEnabled(false) != enabled ||
                          (GetLookCount() != 0 && GetActiveLookIndex() != static_cast<int32_t>(GetLookIndex()))))
        UpdateItemState();
    return 0;
}

// Uses the live control as its own ruler: sets a text, lets the layout follow, reads the size. It
// goes through SetTextInternal because SetText refuses, and puts the former text back on the
// failure path too.
HRESULT LListBoxItem::MeasureItemMetrics(int32_t& textMargin, int32_t& rowHeight)
{
    const WideString previous = LControl::GetText();
    SetTextInternal(WideString(), true);
    textMargin = RoundItemPixels(GetWidth());
    SetTextInternal(WideString(kMeasuringText), true);
    rowHeight = RoundItemPixels(GetHeight());
    HRESULT result = 0;
    if (rowHeight <= 0) {
        rowHeight = 14;
        result = E_FAIL;
    }
    SetTextInternal(previous, true);
    return result;
}

// Turns the item into a separator, reads the laid-out height and restores the former flag. On an
// item that is a separator already, both switches change nothing.
double LListBoxItem::GetSeparatorHeight()
{
    const bool was = record_.disabledLook;
    SetSeparatorState(true);
    const double height = GetHeight();
    SetSeparatorState(was);
    return height;
}

HRESULT LListBoxItem::SetSeparatorState(bool separator)
{
    if (record_.disabledLook == separator)
        return 1;
    // The flag is changed in a copy. SetItemData compares the given record with record_, so
    // editing record_ in place would hide the change and skip the new look.
    LListItemRecord copy = record_;
    copy.disabledLook = separator;
    return SetItemData(copy, true);
}

// --- set-up and create parameters -------------------------------------------------------------

const char16_t* LListBoxItem::GetEditEndNotification() const
{
    // The answer follows editorKind_, so a registration must be taken back before the kind
    // changes; UpdateLayout keeps that order.
    switch (editorKind_) {
    case IListItemEditor::Kind::kChoice:
        return u"NID_SELECTION_CHANGE";
    case IListItemEditor::Kind::kNumeric:
        return u"NID_VALUE_CHANGE";
    default:
        return u"NID_TEXTBOX_VALIDATED";
    }
}

HRESULT LListBoxItem::UpdateLayout()
{
    // A skin applied again brings a new editor, or the same one again: the old registration goes.
    if (editor_ && handlers_ && handlers_->UnregisterForNotification(NotificationDistributorRCPtr(editor_.Get()),
                                                                     GetEditEndNotification()))
        UnregisterForNotification(NotificationDistributorRCPtr(editor_.Get()), GetEditEndNotification());
    // The table starts empty at each layout, so the editor found below has to be registered in it
    // again.
    handlers_ = RCPtr<LNotificationHandler<LListBoxItem>>(new LNotificationHandler<LListBoxItem>(this));
    editor_ = GetChild(kEditorName);
    const IListItemEditor* kind = EditorInterface(editor_);
    editorKind_ = kind != nullptr ? kind->GetItemEditorKind() : IListItemEditor::Kind::kText;
    const ChildControlList& children = GetChildren();
    for (uint32_t i = 0; i < children.GetCount(); ++i) {
        // Other children are kept out of the focus order, which leaves the item and its editor as
        // the places where focus can land.
        if (children[i].Get() != editor_.Get())
            children[i]->SetNotFocusable(true);
    }
    if (editor_) {
        ThrowIfFailed(handlers_->RegisterForNotification(&LListBoxItem::EndEdit,
                                                         NotificationDistributorRCPtr(editor_.Get()),
                                                         GetEditEndNotification()));
        editor_->SetVisible(false);
        // A numeric editor takes the list box's parameters now that it is known.
        ApplyCreateParams();
    }
    // Without an editor there is nothing to do with the focus, so the row does not take it.
    SetNotFocusable(!editor_);
    return 0;
}

void LListBoxItem::ApplyCreateParams()
{
    // The item's own descriptor parameters are not applied: the list box's are.
    const LControl* parent = GetParent();
    const LCreateParamTable* params = parent != nullptr ? CreateParamsOf(*parent) : nullptr;
    // Looked up by name instead of through editor_, so this also works before UpdateLayout has
    // bound the editor.
    const RCPtr<LControl> editor = GetChild(kEditorName);
    if (!params || !editor)
        return;
    const IListItemEditor* kind = EditorInterface(editor);
    if (kind == nullptr || kind->GetItemEditorKind() != IListItemEditor::Kind::kNumeric)
        return;
    LCreateParamTable::ParamMap stripped;
    const WideString prefix(kParamPrefix);
    for (const auto& [name, entry] : params->GetParams()) {
        if (name.StartsWith(prefix))
            stripped[name.SubString(static_cast<int32_t>(prefix.GetLength()))] = entry;
    }
    ApplyEditorCreateParams(LCreateParamTable::CreateFromMap(stripped), *editor);
}

// Parameters absent from the table leave the editor's setting as it is. The mapping is read again
// before each change because SetValueMapping takes all three parts: from 0 to 100, RANGE_MIN 10
// gives 10 to 100, then RANGE_MAX 50 gives 10 to 50.
HRESULT LListBoxItem::ApplyEditorCreateParams(const RCPtr<LCreateParamTable>& params, LControl& numericEditor)
{
    if (!params)
        return 1;
    auto* numeric = dynamic_cast<IListItemEditor*>(&numericEditor);
    WideString value;
    if (numeric != nullptr && params->GetValue(u"DECIMAL_PLACES", value))
        numeric->SetEditorDecimalPlaces(ToInt(value));
    if (numeric != nullptr && params->GetValue(u"INCREMENT", value))
        numeric->SetEditorStep(ToDouble(value));
    double minimum = 0;
    double maximum = 0;
    int32_t kind = 0;
    numericEditor.GetValueMapping(minimum, maximum, kind);
    if (params->GetValue(u"RANGE_MIN", value))
        numericEditor.SetValueMapping(ToDouble(value), maximum, kind);
    numericEditor.GetValueMapping(minimum, maximum, kind);
    if (params->GetValue(u"RANGE_MAX", value))
        numericEditor.SetValueMapping(minimum, ToDouble(value), kind);
    numericEditor.GetValueMapping(minimum, maximum, kind);
    if (params->GetValue(u"RANGE_TYPE", value)) {
        const int32_t type = ToInt(value);
        // Other type numbers are ignored and the present kind stays.
        if (type == 0 || type == 1)
            numericEditor.SetValueMapping(minimum, maximum, type);
    }
    return 0;
}

// --- editing ------------------------------------------------------------------------------------

void LListBoxItem::OnConditionsChanged(const RCPtr<LConditionsParam>& param)
{
    RCPtr<LControl> self(this);
    UpdateItemState();
    if (!editor_ || !param)
        return;
    const uint32_t before = static_cast<uint32_t>(param->previousConditions);
    const uint32_t now = static_cast<uint32_t>(param->conditions);
    const uint32_t focusBits = kConditionHasFocus | kConditionContainsFocus;
    // Hover and press changes end here, after the look was updated; the rest concerns focus.
    if (((before ^ now) & focusBits) == 0)
        return;
    const bool editorShowing = editor_->GetLayout().visible && editor_->GetWidth() > 0 && editor_->GetHeight() > 0;
    // Focus arriving on the item opens the editor. If the editor is showing already, as when
    // DispatchKey takes the focus back from it, the other branch decides and hides it.
    if (BitRose(before, now, kConditionHasFocus) && !editorShowing) {
        RCPtr<LControl> editor = editor_;
        // Undoes the block DispatchKey puts on the editor when an edit ends; without it the editor
        // could not take focus again.
        editor->SetNotFocusable(false);
        editor->SetVisible(true);
        IListItemEditor* combo = EditorInterface(editor);
        const RCPtr<LItemList> choices(dynamic_cast<LItemList*>(record_.item.Get()));
        if (editorKind_ == IListItemEditor::Kind::kChoice && choicesPending_ && choices && combo != nullptr) {
            CAutoWaitCursor wait(u"Loading Editable List Item...");
            // Loading selects a choice. With the handler off, that selection does not reach
            // EndEdit and pass for an edit by the user.
            CAutoNotificationDisabler<LListBoxItem> quiet(handlers_, NotificationDistributorRCPtr(editor.Get()),
                                                          u"NID_SELECTION_CHANGE");
            combo->SetEditorChoices(choices);
            // Cleared after loading, so opening the editor again for the same record does not load
            // the list twice.
            choicesPending_ = false;
        }
    } else if (!BitRose(before, now, kConditionContainsFocus)) {
        editor_->SetVisible(false);
    }
}

// Reads the result in the way that fits the editor's kind and sends it as text. A choice editor
// with nothing selected yields an empty text, which is sent as well.
NHRESULT LListBoxItem::EndEdit(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    if (!editor_)
        return 1;
    RCPtr<LControl> self(this);
    WideString text;
    IListItemEditor* editor = EditorInterface(editor_);
    switch (editorKind_) {
    case IListItemEditor::Kind::kChoice:
        if (editor != nullptr) {
            LListBox* choices = editor->GetEditorChoiceList();
            const int32_t selected = editor->GetEditorSelectedIndex();
            if (choices != nullptr && selected >= 0)
                text = choices->GetItemText(static_cast<uint32_t>(selected));
        }
        break;
    case IListItemEditor::Kind::kNumeric: {
        // As many decimals as the editor shows: a value of 2.75 with two places reads "2.75".
        const int32_t places = editor != nullptr ? std::clamp(editor->GetEditorDecimalPlaces(), 0, 15) : 0;
        // The control's value is normalized, so it is mapped back to the real number first;
        // CommitEditText does the reverse.
        text = WideString(editor_->NormalizedToValue(editor_->GetValue()), places);
        break;
    }
    default:
        text = editor_->GetText();
        break;
    }
    RCPtr<LStringItem> edited = LStringItem::Create(text);
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, u"NID_ITEM_EDITED", ConstRCPtr<LRefCountedObject>(edited.Get()));
    SendNotification(notification);
    return 1;
}

HRESULT LListBoxItem::CommitEditText(const WideString& text)
{
    if (!editor_)
        return E_FAIL;
    RCPtr<LControl> editor = editor_;
    const NotificationDistributorRCPtr source(editor.Get());
    // Must be the same id UpdateLayout registered, since the handler is looked up and silenced
    // under it.
    const char16_t* id = GetEditEndNotification();
    auto put = [&] {
        switch (editorKind_) {
        case IListItemEditor::Kind::kChoice:
            if (IListItemEditor* combo = EditorInterface(editor)) {
                LListBox* choices = combo->GetEditorChoiceList();
                combo->SetEditorSelectedIndex(choices != nullptr ? choices->SelectNextMatchingItem(text, -1, true) : -1);
            }
            break;
        case IListItemEditor::Kind::kNumeric:
            // An empty text holds no number, so the editor keeps its value instead of dropping to
            // 0.
            if (!text.IsEmpty())
                editor->SetValue(editor->ValueToNormalized(ToDouble(text)));
            break;
        default:
            editor->SetText(text);
            break;
        }
    };
    // The handler is switched off just while the text is put in, so binding a record does not come
    // back through EndEdit as an edit.
    if (handlers_ && handlers_->HasHandler(source.Get(), id)) {
        CAutoNotificationDisabler<LListBoxItem> quiet(handlers_, source, id);
        put();
    } else {
        put();
    }
    return 0;
}

// --- keys and mouse -----------------------------------------------------------------------------

HRESULT LListBoxItem::DispatchKey(const RCPtr<LKeyParam>& key)
{
    if (key && editor_) {
        const uint32_t word = key->GetKeyWord();
        if (word == kItemEnterKeyWord || word == kItemEscapeKeyWord) {
            RCPtr<LControl> self(this);
            // The editor is barred first, so that the focus request below settles on the item and
            // not on its child again. The resulting condition change hides the editor.
            editor_->SetNotFocusable(true);
            SetFocus(true);
            return 0;
        }
    }
    return LControl::DispatchKey(key);
}

// Returns 1 for keys it leaves to others and 0 once it has moved the focus out of the list.
HRESULT LListBoxItem::HandleKey(const RCPtr<LKeyParam>& key)
{
    if (!key)
        return 1;
    const uint32_t word = key->GetKeyWord();
    const bool tab = (word & KeyCode::kVirtualKeyFormBit) != 0 && ((word >> 16) & 0xFF) == 9;
    LControl* parent = GetParent();
    if (!tab || (word & KeyCode::kCtrlBit) != 0 || parent == nullptr)
        return 1;
    // Within the list Tab goes on to the next item; where it would wrap around it leaves the list.
    const bool backward = (word & KeyCode::kShiftBit) != 0;
    // Wrapping shows in the indices: from row 4 of rows 0 to 4, a forward Tab finds row 0, and 0
    // is not above 4, so focus leaves. No next row, or this same row, leaves too.
    const RCPtr<LControl> next = parent->GetNextFocusableChild(this, backward);
    const int32_t here = parent->GetChildIndex(this, 2);
    const int32_t there = next ? parent->GetChildIndex(next.Get(), 2) : -1;
    if (next && (backward ? there < here : there > here))
        return 1;
    RCPtr<LControl> self(this);
    // Leaving is asked for as Ctrl+Tab, with Shift kept for the direction. The check above passes
    // over keys with Ctrl, so this one would not be handled here a second time.
    RCPtr<LKeyParam> leave = LKeyParam::MakeKeyParam(
        KeyCode::FromWords(KeyCode::kVirtualKeyFormBit | (9u << 16) | KeyCode::kCtrlBit | (backward ? KeyCode::kShiftBit : 0u), 0, 0),
        false);
    leave->targetControls.Add(self);
    RCPtr<LControl>(parent)->MoveFocus(leave);
    return 0;
}

HRESULT LListBoxItem::BeginMouseTracking(int32_t button, int32_t x, int32_t y)
{
    LControl* parent = GetParent();
    if (dropDownMode_ && parent != nullptr) {
        const PointD scroll = parent->GetScrollOffset();
        const RectD& b = GetBounds();
        // Turns item coordinates into the list box's own: y 7 in a row at 120 with the list
        // scrolled by 100 becomes 27.
        return RCPtr<LControl>(parent)->BeginMouseTracking(button, RoundItemPixels(x + b.x - scroll.x),
                                                           RoundItemPixels(y + b.y - scroll.y));
    }
    if (editor_ && HasFocus()) {
        RCPtr<LControl> self(this);
        // Switching focusability off and on gives up the focus, so that SetFocus makes the focus
        // bit rise anew. OnConditionsChanged opens the editor on that rise, not on focus already
        // held.
        SetNotFocusable(true);
        SetNotFocusable(false);
        SetFocus(true);
    }
    return LControl::BeginMouseTracking(button, x, y);
}

// --- notifications --------------------------------------------------------------------------------

NHRESULT LListBoxItem::HandleNotification(const NotificationDistributorRCPtr& sender,
                                          const ConstNotificationRCPtr& notification)
{
    // Brings the editor's notification to EndEdit by way of handlers_, which is null before the
    // first UpdateLayout and after ReleaseInternalReferences.
    return HandleThroughOwnTable<LControl>(*this, handlers_, sender, notification);
}

HRESULT LListBoxItem::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LControl>(*this, handlers_, distributor, id);
}

// Drops the handler table, the editor and the record's item before the base class releases its
// own. Methods that test editor_ then return early.
HRESULT LListBoxItem::ReleaseInternalReferences()
{
    handlers_ = nullptr;
    editor_ = nullptr;
    record_ = LListItemRecord();
    return LControl::ReleaseInternalReferences();
}

} // namespace HY

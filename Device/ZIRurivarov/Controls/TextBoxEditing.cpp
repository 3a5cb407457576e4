// The text box's links to the rest of the framework: validation before the text is committed or
// the focus moves on, the clipboard's edit operations with their command state, and the context
// menu that offers them.
#include <cstdint>
#include <string>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Clipboard/Clipboard.h"
#include "Device/ZIRurivarov/Controls/TextBox.h"
#include "Device/ZIRurivarov/Utilities/Storage/ConvertUTF.h"

namespace HY {

namespace {

// Runs the cut, copy, paste and delete commands of a text box from one table of rows, which both
// the menu builder and the command-state query walk. A query ends in CanPerformEdit of the edit
// target, while PerformEdit tests the same conditions again, since the selection or the clipboard
// can change in between. Both measure a paste after PastedText has filtered it, so they agree on
// its length. Validation is a separate path: handlers write into a shared parameter object, and
// the committed text moves on only if they leave it valid.
struct EditCommand {
    const char16_t* textId;
    const char16_t* notificationId;
    int32_t kind;
};

// The context menu's rows in order, and the edit operation each command asks for.
constexpr EditCommand kEditCommands[] = {
    {u"EDIT_CUT", u"NID_EDIT_CUT_REQ", kEditCut},
    {u"EDIT_COPY", u"NID_EDIT_COPY_REQ", kEditCopy},
    {u"EDIT_PASTE", u"NID_EDIT_PASTE_REQ", kEditPaste},
    {u"EDIT_DELETE", u"NID_EDIT_DELETE_REQ", kEditDelete},
};

// The text on the clipboard; false when it holds none (or there is no clipboard service).
bool ReadClipboardText(WideString& text)
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    if (app == nullptr || !app->clipboard)
        return false;
    ConstRCPtr<LRefCountedObject> content;
    app->clipboard->GetText(content);
    // The clipboard hands back a general object, so the cast yields null both for no content and
    // for content of another type.
    const auto* wrapped = dynamic_cast<const ClipboardText*>(content.Get());
    if (wrapped == nullptr)
        return false;
    text = wrapped->GetValue();
    return true;
}

// A single-line box takes pasted text without its line breaks; half of a surrogate pair
// without its partner is never taken.
WideString PastedText(const WideString& text, bool multiLine)
{
    std::u16string kept;
    kept.reserve(text.GetLength());
    const char16_t* units = text.GetBuffer();
    const size_t length = text.GetLength();
    for (size_t i = 0; i < length; ++i) {
        const char16_t c = units[i];
        // "a\r\nb" becomes "ab" in a single-line box: the break is dropped, with no space in its
        // place.
        if (!multiLine && (c == u'\r' || c == u'\n'))
            continue;
        if (IsHighSurrogate(c) && i + 1 < length && IsLowSurrogate(units[i + 1])) {
            kept.append(units + i, 2);
            ++i;
            continue;
        }
        // A surrogate that gets this far has no partner, so a lone half between "a" and "b" leaves
        // "ab".
        if (!IsHighSurrogate(c) && !IsLowSurrogate(c))
            kept.push_back(c);
    }
    return WideString(kept.data(), static_cast<int32_t>(kept.size()));
}

} // namespace

// --- validation ----------------------------------------------------------------------------------

RCPtr<LTextValidationParams> LTextBox::Validate()
{
    // Handlers run inside this call and may drop the last outside reference, so the box holds
    // itself until the end.
    RCPtr<LControl> self(this);
    RCPtr<LTextValidationParams> params(new LTextValidationParams(GetText(), committedText_));
    // Both pointers share one object, which is how a handler's correction or refusal becomes
    // visible in params.
    const ConstRCPtr<LRefCountedObject> parameter(params.Get());
    ConstNotificationRCPtr validating;
    LNotification::Create(validating, u"NID_TEXTBOX_VALIDATING", parameter);
    SendNotification(validating);
    if (!params->valid)
        return params;
    if (!(params->text == GetText()))
        SetTextAndNotify(params->text, false);
    // Set before the second notification, so its handlers already read the new committed text from
    // the box, while the parameter's committedText still holds the earlier one.
    committedText_ = params->text;
    ConstNotificationRCPtr validated;
    LNotification::Create(validated, u"NID_TEXTBOX_VALIDATED", parameter);
    SendNotification(validated);
    return params;
}

// Asking is not a passive test: each call sends the notifications and may correct and commit the
// text.
bool LTextBox::CanReleaseFocus() { return Validate()->valid; }

HRESULT LTextBox::SetFocus(bool forward)
{
    RCPtr<LControl> self(this);
    if (HasFocus())
        Validate();
    return LScrollView::SetFocus(forward);
}

// --- edit operations -----------------------------------------------------------------------------

bool LTextBox::CanPerformEdit(int32_t kind)
{
    if (readOnly_ && kind != kEditCopy)
        return false;
    switch (kind) {
    case kEditDelete:
    case kEditCut:
    case kEditCopy:
        return selectionLength_ > 0;
    case kEditPaste: {
        WideString text;
        if (!ReadClipboardText(text))
            return false;
        // The selection is replaced, so it doesn't count: 10 characters with 4 selected and 5
        // pasted make 11, refused at a limit of 10 and accepted at 11.
        const int64_t length = int64_t{GetTextLength()} - selectionLength_ + PastedText(text, multiLine_).GetLength();
        return maxLength_ == 0 || length <= maxLength_;
    }
    default:
        return false;
    }
}

HRESULT LTextBox::PerformEdit(int32_t kind)
{
    RCPtr<LControl> self(this);
    if (readOnly_ && kind != kEditCopy)
        return E_FAIL;
    switch (kind) {
    case kEditCopy:
    case kEditCut: {
        if (selectionLength_ <= 0)
            return E_FAIL;
        LFrameworkApp* app = LFrameworkApp::GetApplication();
        if (app == nullptr || !app->clipboard)
            return E_FAIL;
        app->clipboard->SetText(ConstRCPtr<LRefCountedObject>(ClipboardText::Create(GetSelectedText())));
        // Deleting comes last because GetSelectedText needs the selection still in place.
        if (kind == kEditCut)
            DeleteSelection();
        return 0;
    }
    case kEditDelete:
        if (selectionLength_ <= 0)
            return E_FAIL;
        DeleteSelection();
        return 0;
    case kEditPaste: {
        WideString clipboard;
        if (!ReadClipboardText(clipboard))
            return E_FAIL;
        const WideString pasted = PastedText(clipboard, multiLine_);
        const int32_t pastedLength = static_cast<int32_t>(pasted.GetLength());
        const int64_t length = int64_t{GetTextLength()} - selectionLength_ + pastedLength;
        if (maxLength_ != 0 && length > maxLength_)
            return E_FAIL;
        WideString copy = GetText();
        if (selectionLength_ == 0) {
            // Saved first, since setting the text may move the caret. Pasting "XY" at 2 in "abcd"
            // gives "abXYcd" with the caret at 4.
            const int32_t caret = caret_;
            copy.Insert(static_cast<uint32_t>(caret), pasted);
            // A paste that filters down to nothing, such as line breaks alone in a single-line
            // box, leaves the text equal and fails here.
            if (SetTextAndNotify(copy, false) != 0)
                return E_FAIL;
            SetCaretPosition(caret + pastedLength, true);
            return 0;
        }
        // Saved because a text change clears the selection. With "ell" selected in "hello",
        // pasting "ey" gives "heyo" and the caret goes to 1 + 2 = 3.
        const int32_t start = selectionStart_;
        copy.Delete(static_cast<uint32_t>(start), static_cast<uint32_t>(selectionLength_));
        copy.Insert(static_cast<uint32_t>(start), pasted);
        const HRESULT result = SetTextAndNotify(copy, false);
        SetCaretPosition(start + pastedLength, true);
        // Pasting the very text that is selected changes nothing, so SetTextAndNotify returns 1
        // and leaves the selection for this call to clear.
        ClearSelection();
        return result;
    }
    default:
        return E_FAIL;
    }
}

HRESULT LTextBox::QueryCommandState(const char16_t* command, bool& enabled)
{
    if (command == nullptr)
        return 1;
    const std::u16string_view id(command);
    for (const EditCommand& row : kEditCommands) {
        // Compared by content, so the caller's string need not be the table's own pointer.
        if (id != row.notificationId)
            continue;
        // This box's read-only state decides first, even where the edit target is another control.
        if (readOnly_ && row.kind != kEditCopy) {
            enabled = false;
            return 0;
        }
        // The edit goes to the edit target of the focused control, this box or one above it.
        const RCPtr<LControl> target = GetEditTarget();
        // Without an edit target the command is still recognised, but disabled.
        enabled = target && target->CanPerformEdit(row.kind);
        return 0;
    }
    return 1;
}

// --- context menu --------------------------------------------------------------------------------

void LTextBox::BuildContextMenu()
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    if (app == nullptr || (!app->applicationStrings && !app->frameworkStrings))
        return;
    RCPtr<LMenuDescriptor> menu = LMenuDescriptor::Create();
    for (const EditCommand& row : kEditCommands) {
        // The application's text, else the framework's own; empty when neither has one.
        WideString text;
        // Looked up row by row, so an application may supply some of the texts and leave the rest
        // to the framework.
        if (!app->applicationStrings || !app->applicationStrings->GetString(row.textId, text)) {
            if (app->frameworkStrings)
                app->frameworkStrings->GetString(row.textId, text);
        }
        // Inserting at the current count appends, which keeps the rows in table order.
        menu->InsertNewItem(menu->GetItemCount(), text, WideString(row.notificationId), true, false);
    }
    menu_ = menu;
    SetContextMenu(RCPtr<IContextMenuDescriptor>(menu.Get()));
}

} // namespace HY

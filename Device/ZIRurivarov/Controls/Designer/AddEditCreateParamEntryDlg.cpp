/*
 * Edits one create parameter, whose value is kept as text, through a separate editor for each of
 * four types. SetParam parses the text into the editor of its type, and GetParam formats the
 * chosen editor's content back into text. The index in the type box is the type constant itself,
 * so the box's entries, kTypeCount and the editor array in OnTypeSelectionChange must keep the
 * same order. Initialize finds the editors and registers the handlers, so it has to run before
 * SetParam. The title and id rules are shared with the string table entry dialog through its
 * static helpers.
 */
#include "Device/ZIRurivarov/Controls/Designer/AddEditCreateParamEntryDlg.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Device/ZIRurivarov/Controls/Designer/AddEditStringTableEntryDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/PageSupport.h"
#include "Device/ZIRurivarov/Controls/ListItems.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Skin/CreateParamTable.h"
#include "Device/ZIRurivarov/Utilities/Storage/DecimalText.h"
#include "Platform/Base/Utf.h"

namespace HY {

using DesignerPages::ChildAs;

namespace {

std::string Narrow(const WideString& text)
{
    return Platform::Utf16ToUtf8(std::u16string_view(text.GetBuffer(), text.GetLength()));
}

WideString Widen(const char* text)
{
    const std::u16string wide = Platform::Utf8ToUtf16(text);
    return WideString(wide.c_str(), static_cast<int32_t>(wide.size()));
}

// The leading number of the text, in the C locale whatever the program's locale; 0 when it
// does not begin with one.
double LeadingInteger(const WideString& text)
{
    // Reading stops at the first character that is not part of a decimal integer: "12abc" gives 12
    // and "3.9" gives 3.
    return static_cast<double>(std::strtoll(Narrow(text).c_str(), nullptr, 10));
}

// The editor's value as the user sees it: the mapping through 0..1 may leave a last-bit error
// that must not turn 7 into 6.999999 or 0.5 into 0.499999.
double ShownValue(const LNumericUpDown& editor)
{
    // Rounds to the places the editor shows. With 4 places the scale is 10000, so 0.49999999
    // becomes 4999.9999, is rounded to 5000 and comes back as 0.5; with 0 places the scale is 1
    // and 6.9999999 becomes 7.
    const double scale = std::pow(10.0, editor.GetDecimalPlaces());
    return std::round(editor.GetCurrentValue() * scale) / scale;
}

// The types run from 0 to 3. A new type needs an entry in the editor array and a case in both
// SetParam and GetParam as well.
constexpr int32_t kTypeCount = 4;

} // namespace

HRESULT LAddEditCreateParamEntryDlg::SetParam(const WideString& name, const WideString& value, const int32_t* type)
{
    RCPtr<LControl> self(this);
    LAddEditStringTableEntryDlg::SetTitleFromString(*this, u"LABEL_EDIT_CREATE_PARAM");
    // An empty name or a null type leaves everything but the title as it was.
    if (name.IsEmpty() || type == nullptr)
        return E_FAIL;
    switch (*type) {
    case LCreateParamTable::kBoolean:
        // Case does not matter, so "true" and "True" both select item 1. Any other text, the empty
        // one included, selects item 0.
        if (booleanValue_)
            booleanValue_->SetSelectedIndex(value.ToUpper() == u"TRUE" ? 1 : 0);
        break;
    case LCreateParamTable::kInteger:
        if (integerValue_)
            integerValue_->SetScaledValue(LeadingInteger(value));
        break;
    case LCreateParamTable::kReal:
        if (realValue_)
            realValue_->SetScaledValue(ReadFloatingText(std::u16string_view(value.GetBuffer(), value.GetLength())));
        break;
    case LCreateParamTable::kString:
        if (textValue_)
            textValue_->SetText(value);
        break;
    default:
        // An unknown type leaves before the type and id boxes are touched, so the type can still
        // be chosen.
        return E_FAIL;
    }
    if (typeBox_) {
        // The value was put into its editor above, and the type is selected afterwards. The box is
        // then disabled, so the user can change an existing parameter's value but not its type.
        typeBox_->SetSelectedIndex(*type);
        typeBox_->SetEnabled(false);
    }
    if (idBox_)
        LAddEditStringTableEntryDlg::SelectOrAppend(*idBox_, name);
    return 0;
}

HRESULT LAddEditCreateParamEntryDlg::GetParam(WideString& name, WideString& value, int32_t& type) const
{
    // An id and a chosen type are required. This is checked before any result is written, so
    // E_FAIL leaves all three as they were.
    if (!idBox_ || idBox_->GetText().IsEmpty() || !typeBox_ || typeBox_->GetSelectedIndex() < 0)
        return E_FAIL;
    const int32_t chosen = typeBox_->GetSelectedIndex();
    char text[64] = "";
    switch (chosen) {
    case LCreateParamTable::kBoolean:
        // Index 0 stands for False, the same item SetParam selects for a text other than "TRUE".
        value = booleanValue_ && booleanValue_->GetSelectedIndex() == 0 ? WideString(u"False") : WideString(u"True");
        break;
    case LCreateParamTable::kInteger:
        // ShownValue rounds before trunc cuts, so an editor holding 6.9999999 gives "7" and not
        // "6". The longest result, "-2147483648", fits the buffer easily.
        std::snprintf(text, sizeof text, "%d",
                      integerValue_ ? static_cast<int>(std::trunc(ShownValue(*integerValue_))) : 0);
        value = Widen(text);
        break;
    case LCreateParamTable::kReal: {
        // "%f" in the C locale (the formatter's): a decimal point whatever the user's locale.
        value = WideString::Format(u"%f", realValue_ ? ShownValue(*realValue_) : 0.0);
        break;
    }
    case LCreateParamTable::kString:
        value = textValue_ ? textValue_->GetText() : WideString();
        break;
    default:
        value = WideString();
        break;
    }
    name = idBox_->GetText();
    type = chosen;
    return 0;
}

int32_t LAddEditCreateParamEntryDlg::Initialize()
{
    const int32_t base = LDialog::Initialize();
    RCPtr<LControl> self(this);
    handlers_ = RCPtr<LNotificationHandler<LAddEditCreateParamEntryDlg>>(
        new LNotificationHandler<LAddEditCreateParamEntryDlg>(this));
    if (!handlers_)
        return base;
    idBox_ = ChildAs<LComboBox>(*this, u"comboTextBoxParamID");
    if (idBox_) {
        if (idBox_->IsEditable())
            idBox_->SetAddTypedText(true);
        // The known names are offered as choices. In an editable box the user can also type
        // another one, which SetAddTypedText lets the box add.
        const Array<WideString>& known = LCreateParamTable::KnownNames();
        RCPtr<LTaggableObject> item;
        for (uint32_t i = 0; i < known.GetCount(); ++i)
            idBox_->InsertItem(static_cast<int32_t>(i), CreateStringItem(item, known[i]));
    }
    typeBox_ = ChildAs<LComboBox>(*this, u"comboBoxCreateParamType");
    textValue_ = ChildAs<LTextBox>(*this, u"textBoxParamValue");
    booleanValue_ = ChildAs<LComboBox>(*this, u"comboBoxParamValue");
    integerValue_ = ChildAs<LNumericUpDown>(*this, u"numericUpDownParamValueInt");
    realValue_ = ChildAs<LNumericUpDown>(*this, u"numericUpDownParamValueReal");
    if (typeBox_) {
        typeBox_->SetItemCount(kTypeCount);
        // Each type's text is stored at the index equal to its constant, which lets the other
        // methods use the selected index as the type without a table.
        for (int32_t type = 0; type < kTypeCount; ++type) {
            WideString text;
            LCreateParamTable::TypeToString(type, text);
            typeBox_->SetItemText(type, text);
        }
    }
    for (LNumericUpDown* editor : {integerValue_.Get(), realValue_.Get()}) {
        if (editor == nullptr)
            continue;
        // The limits are those of a 32-bit int, so the cast in GetParam stays in range for the
        // integer editor. The real editor has the same limits but shows 4 decimals: a current
        // value of 1.23456 is rounded to 1.2346 and written as "1.234600".
        editor->SetValueMapping(-2147483648.0, 2147483647.0, 0);
        if (editor == realValue_.Get())
            editor->SetDecimalPlaces(4);
        editor->SetScaledValue(0);
    }
    if (typeBox_)
        handlers_->RegisterForNotification(&LAddEditCreateParamEntryDlg::OnTypeSelectionChange,
                                           NotificationDistributorRCPtr(typeBox_.Get()), u"NID_SELECTION_CHANGE");
    if (idBox_)
        handlers_->RegisterForNotification(&LAddEditCreateParamEntryDlg::OnIdValidating,
                                           NotificationDistributorRCPtr(idBox_.Get()), u"NID_TEXTBOX_VALIDATING");
    handlers_->RegisterForNotification(&LAddEditCreateParamEntryDlg::OnDialogClosing, NotificationDistributorRCPtr(this),
                                       u"NID_DIALOG_CLOSING");
    // Selected after the handlers are registered, so that a change notification can reach
    // OnTypeSelectionChange, which is where one editor is shown and the others are hidden.
    if (typeBox_)
        typeBox_->SetSelectedIndex(LCreateParamTable::kBoolean);
    return 0;
}

NHRESULT LAddEditCreateParamEntryDlg::OnTypeSelectionChange(const NotificationDistributorRCPtr&,
                                                            const ConstNotificationRCPtr&)
{
    RCPtr<LControl> self(this);
    const int32_t type = typeBox_ ? typeBox_->GetSelectedIndex() : -1;
    if (type < 0 || type >= kTypeCount)
        return 1;
    // The position in this array is the type constant: type 1 shows the integer editor and hides
    // the other three. Hidden editors keep their content, so switching back to a type brings its
    // value back.
    LControl* editors[kTypeCount] = {booleanValue_.Get(), integerValue_.Get(), realValue_.Get(), textValue_.Get()};
    for (int32_t i = 0; i < kTypeCount; ++i)
        if (editors[i] != nullptr)
            editors[i]->SetVisible(i == type);
    return 1;
}

NHRESULT LAddEditCreateParamEntryDlg::OnIdValidating(const NotificationDistributorRCPtr&,
                                                     const ConstNotificationRCPtr& notification)
{
    LAddEditStringTableEntryDlg::ToUpperCase(notification);
    return 1;
}

// An empty id is handled by the shared helper, which gets the notification. The handler itself
// answers 1 in either case.
NHRESULT LAddEditCreateParamEntryDlg::OnDialogClosing(const NotificationDistributorRCPtr&,
                                                      const ConstNotificationRCPtr& notification)
{
    LAddEditStringTableEntryDlg::RefuseEmptyId(idBox_.Get(), notification);
    return 1;
}

NHRESULT LAddEditCreateParamEntryDlg::HandleNotification(const NotificationDistributorRCPtr& sender,
                                                         const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LDialog>(*this, handlers_, sender, notification);
}

HRESULT LAddEditCreateParamEntryDlg::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor,
                                                               const char16_t* id)
{
    return RemoveFromOwnTable<LDialog>(*this, handlers_, distributor, id);
}

// Once the editors are dropped, GetParam answers E_FAIL, because it needs the id and type boxes.
// The handler table goes before the base class releases its own references.
HRESULT LAddEditCreateParamEntryDlg::ReleaseInternalReferences()
{
    typeBox_ = nullptr;
    realValue_ = nullptr;
    integerValue_ = nullptr;
    booleanValue_ = nullptr;
    textValue_ = nullptr;
    idBox_ = nullptr;
    handlers_ = nullptr;
    return LDialog::ReleaseInternalReferences();
}

} // namespace HY

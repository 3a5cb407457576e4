/*
 * Edits one skin name as two texts, the name and its suffixes joined by ".", and refuses to close
 * with OK on a name that cannot be used. SetSkinNames stores all names with the edited index and
 * fills the boxes; CanClose later reads the boxes back through GetSkinName and compares the result
 * with the stored names. Initialize has to come before SetSkinNames, because it finds the boxes
 * that are filled.
 */
#include "Device/ZIRurivarov/Controls/Designer/AddEditAppSkinDlg.h"

#include "Device/ZIRurivarov/Controls/Designer/PageSupport.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"

namespace HY {

LAddEditAppSkinDlg::LAddEditAppSkinDlg(const RCPtr<LControl>& parent, const WideString& name) : LDialog(parent, name) {}

int32_t LAddEditAppSkinDlg::Initialize()
{
    LDialog::Initialize();
    handlers_ = RCPtr<LNotificationHandler<LAddEditAppSkinDlg>>(new LNotificationHandler<LAddEditAppSkinDlg>(this));
    nameBox_ = DesignerPages::ChildAs<LTextBox>(*this, u"textBoxSkinName");
    suffixBox_ = DesignerPages::ChildAs<LTextBox>(*this, u"textBoxSkinSuffixes");
    return 0;
}

NHRESULT LAddEditAppSkinDlg::HandleNotification(const NotificationDistributorRCPtr& sender,
                                                const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LDialog>(*this, handlers_, sender, notification);
}

HRESULT LAddEditAppSkinDlg::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LDialog>(*this, handlers_, distributor, id);
}

HRESULT LAddEditAppSkinDlg::SetSkinNames(const std::vector<AppSkinName>& names, int32_t index)
{
    // The names and the index are stored before any early return, so that adding, which leaves
    // with E_FAIL just below, still has the list IsNameInUse needs.
    names_ = names;
    editedIndex_ = index;
    if (index < 0)
        return E_FAIL;
    WideString title;
    if (const RCPtr<LStringTable>& table = GetStringTable())
        table->GetString(u"LABEL_EDIT_SKIN_DIALOG", title);
    SetText(title);
    if (static_cast<size_t>(index) >= names.size())
        return E_FAIL;
    if (nameBox_)
        nameBox_->SetText(names[static_cast<size_t>(index)].name);
    if (suffixBox_)
        suffixBox_->SetText(JoinSuffixes(names[static_cast<size_t>(index)].qualifiers));
    return 0;
}

HRESULT LAddEditAppSkinDlg::GetSkinName(AppSkinName& name) const
{
    // All checks come before the write, so the caller's name is unchanged on failure. Empty
    // suffixes are accepted.
    if (!nameBox_ || !suffixBox_ || nameBox_->GetText().IsEmpty())
        return E_FAIL;
    name = AppSkinName(nameBox_->GetText(), SplitSuffixes(suffixBox_->GetText()));
    return 0;
}

bool LAddEditAppSkinDlg::IsNameInUse(const AppSkinName& name) const
{
    for (size_t i = 0; i < names_.size(); ++i) {
        // The edited entry is skipped, so that OK works on a skin whose name was left as it was.
        // When adding, the index is -1 and matches no entry, so all names are compared.
        if (static_cast<int32_t>(i) == editedIndex_)
            continue;
        if (names_[i].IsEqual(name))
            return true;
    }
    return false;
}

bool LAddEditAppSkinDlg::CanClose(int32_t result)
{
    // Only result 1, the OK button's, is checked; with any other result the dialog closes whatever
    // was typed.
    if (result != 1)
        return true;
    AppSkinName typed;
    // No name, or a name another skin has: the dialog stays open so that it can be mended.
    return GetSkinName(typed) >= 0 && !IsNameInUse(typed);
}

// Each "." closes the current piece, even an empty one, while the end of the text closes only a
// non-empty one: "a..b" gives a, an empty piece and b.
std::vector<WideString> LAddEditAppSkinDlg::SplitSuffixes(const WideString& text)
{
    std::vector<WideString> pieces;
    std::u16string piece;
    for (uint32_t i = 0; i < text.GetLength(); ++i) {
        const char16_t c = text.GetBuffer()[i];
        if (c == u'.') {
            pieces.emplace_back(piece.c_str());
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    if (!piece.empty())
        pieces.emplace_back(piece.c_str());
    return pieces;
}

WideString LAddEditAppSkinDlg::JoinSuffixes(const std::vector<WideString>& suffixes)
{
    WideString text;
    for (size_t i = 0; i < suffixes.size(); ++i) {
        // The "." goes before every piece but the first, so a single suffix has none and an empty
        // list gives an empty text.
        if (i != 0)
            text.Append(WideString(u"."));
        text.Append(suffixes[i]);
    }
    return text;
}

} // namespace HY

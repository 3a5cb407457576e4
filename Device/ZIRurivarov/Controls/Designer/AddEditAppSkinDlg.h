// The small dialog of the skins page that asks for a skin's name and its suffixes, the suffixes
// typed as one text with "." between the pieces. OK with an empty name keeps it open; a name
// that another skin already has (ignoring case, suffixes included) is refused the same way.
#pragma once

#include <vector>

#include "Device/ZIRurivarov/ControlBase/AppSkin.h"
#include "Device/ZIRurivarov/Controls/Dialog.h"
#include "Device/ZIRurivarov/Controls/TextBox.h"

namespace HY {

class LAddEditAppSkinDlg : public LDialog {
public:
    explicit LAddEditAppSkinDlg(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // The names of all skins and the index being edited (-1: adding). Adding answers E_FAIL and
    // leaves the dialog as its descriptor made it; editing shows the entry ("LABEL_EDIT_SKIN_DIALOG"
    // as title), E_FAIL for an index past the names.
    HRESULT SetSkinNames(const std::vector<AppSkinName>& names, int32_t index);
    // The typed name with its suffixes; E_FAIL without the boxes or with an empty name.
    HRESULT GetSkinName(AppSkinName& name) const;

    // "a.b" gives a and b; every "." ends a piece, kept even when empty; a last empty piece is
    // dropped ("a." gives a, "" gives nothing).
    static std::vector<WideString> SplitSuffixes(const WideString& text);
    static WideString JoinSuffixes(const std::vector<WideString>& suffixes);

    int32_t Initialize() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;

protected:
    // The name must be typed and not be another skin's.
    bool CanClose(int32_t result) override;

private:
    bool IsNameInUse(const AppSkinName& name) const;

    RCPtr<LNotificationHandler<LAddEditAppSkinDlg>> handlers_;
    RCPtr<LTextBox> nameBox_;
    RCPtr<LTextBox> suffixBox_;
    std::vector<AppSkinName> names_;
    int32_t editedIndex_ = -1;
};

} // namespace HY

// How the designer's pages open the small dialogs of its own skin "Framework.Skinning": the
// named top-level layout made into an owned window with a system menu (no minimize or maximize
// box) and its dialog handed back as the class the caller runs it as. The window ends with the
// dialog's modal run; a dialog of another class is closed at once.
#pragma once

#include "Device/ZIRurivarov/Controls/Dialog.h"

namespace HY::Designer {

// The dialog of that name; empty when the designer skin, the layout or the window is missing.
RCPtr<LDialog> CreateDesignerDialog(const WideString& controlName);

template <class T>
RCPtr<T> CreateDesignerDialogAs(const WideString& controlName)
{
    RCPtr<LDialog> dialog = CreateDesignerDialog(controlName);
    RCPtr<T> typed(dynamic_cast<T*>(dialog.Get()));
    if (dialog && !typed)
        dialog->Close(2);
    return typed;
}

} // namespace HY::Designer

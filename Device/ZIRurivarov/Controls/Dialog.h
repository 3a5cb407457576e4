// The dialog control: the root control of a window that ends with a result. Closing asks its
// clients first ("NID_DIALOG_CLOSING" with a parameter they may cancel), then ends the window's
// modal run (or closes a window that runs none) between two messages, and tells the window's
// clients "NID_DIALOG_CLOSED" when the application next idles. Dialogs with buttons, default
// keys and their own looks build on this class.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ControlBase/Control.h"

namespace HY {

// The parameter of "NID_DIALOG_CLOSING" and "NID_DIALOG_CLOSED": the result the dialog closes
// with; a client of "NID_DIALOG_CLOSING" sets cancel to keep the dialog open.
class LDialogCloseParam : public virtual LRefCountedObject {
public:
    explicit LDialogCloseParam(int32_t result) : result(result) {}
    const int32_t result;
    bool cancel = false;
};

class LDialog : public LControl {
public:
    explicit LDialog(const RCPtr<LControl>& parent = nullptr, const WideString& name = {}) : LControl(parent, name) {}

    // Stores the result and closes unless the dialog or a client refuses; false when it stays open
    // (also when it has no window to end).
    virtual bool Close(int32_t result);
    int32_t GetResult() const { return result_; }

protected:
    // The dialog's own say before its clients are asked (unsaved changes, say); true closes.
    virtual bool CanClose(int32_t) { return true; }

private:
    int32_t result_ = 0;
};

} // namespace HY

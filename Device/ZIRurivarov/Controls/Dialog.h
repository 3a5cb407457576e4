// The dialog: the root control of a window of its own that runs modally over the window that
// owns it and ends with a result code. It knows eight standard buttons by name ("buttonOK" ...
// "buttonNo"), each closing it with its Windows dialog code. Closing asks the dialog itself
// and then its clients ("NID_DIALOG_CLOSING", which they may cancel), the window layer told
// meanwhile that the window's close is being decided, ends the window's modal
// run between two messages, tells its clients "NID_DIALOG_CLOSED" at once and the window's
// clients when the application next idles. The designer's dialogs build on it.
#pragma once

#include <array>
#include <cstdint>

#include "Device/ZIRurivarov/Controls/ScrollView.h"

namespace HY {

// The parameter of a request that its listeners may refuse.
class LCancelArgs : public virtual LRefCountedObject {
public:
    bool cancel = false;
};

// The parameter of "NID_DIALOG_CLOSING" and of the window's "NID_DIALOG_CLOSED": the result the
// dialog closes with; a client of "NID_DIALOG_CLOSING" sets cancel to keep the dialog open.
class LDialogCloseParam : public LCancelArgs {
public:
    explicit LDialogCloseParam(int32_t result) : result(result) {}
    const int32_t result;
};

class LDialog : public LScrollView {
public:
    // The standard buttons and the result each closes with (IDOK ... IDNO).
    struct StandardButton {
        const char16_t* name;
        int32_t result;
    };
    static constexpr std::array<StandardButton, 8> kStandardButtons = {{
        {u"buttonOK", 1},
        {u"buttonClose", 1},
        {u"buttonCancel", 2},
        {u"buttonAbort", 3},
        {u"buttonRetry", 4},
        {u"buttonIgnore", 5},
        {u"buttonYes", 6},
        {u"buttonNo", 7},
    }};

    explicit LDialog(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // Places the dialog's window inside the client area of the window that owns it and runs its
    // modal loop until the dialog closes: the result it closed with. E_FAIL unless the dialog
    // is the root control of a root window with a native window.
    virtual int32_t RunModal();
    // The name the designer runs its dialogs by.
    int32_t DoModal() { return RunModal(); }
    // Called at the end of a Close that closed the dialog.
    virtual void OnClosed() {}

    // Stores the result and closes unless the dialog or a client refuses; false when it stays
    // open (also when it has no window to end).
    virtual bool Close(int32_t result);
    int32_t GetResult() const { return result_; }

    // --- LControl ---------------------------------------------------------------------------
    // The scroll view's set-up, then the clicks of the standard buttons that exist now. The
    // scroll view's result.
    int32_t Initialize() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;

protected:
    // The dialog's own say before its clients are asked (unsaved changes, say); true closes.
    virtual bool CanClose(int32_t) { return true; }

private:
    NHRESULT OnStandardButtonClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);

    RCPtr<LNotificationHandler<LDialog>> handlers_;
    int32_t result_ = 0;
};

} // namespace HY

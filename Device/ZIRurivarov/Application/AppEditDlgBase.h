// The application editor as the application sees it: a dialog that at most one window hosts at a
// time. "NID_OPEN_APP_EDITOR_REQ" opens it (or brings the open one forward), and the program asks
// it before it exits. The designer's editor (LAppEditDlg) derives from this class; the window that
// hosts it comes from the window maker, which the application's start-up sets to the root window
// of the control "dialogAppSkinEditor" of the skin "Framework.Skinning". Without the designer the
// class itself stands in: an empty editor window.
#pragma once

#include <functional>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Controls/Dialog.h"

namespace HY {

class LAppEditDlgBase : public LDialog {
public:
    // Makes a new root window whose root control is the editor.
    using WindowMaker = std::function<HRESULT(RCPtr<LRootWindow>& window)>;
    static void SetWindowMaker(WindowMaker maker);
    // Closes the designer's other editors (the control editors), each with its say about its own
    // edits; false while one stays open. The designer sets it; without it there are none.
    using EditorsCloser = std::function<bool()>;
    static void SetOtherEditorsCloser(EditorsCloser closer);
    static bool CloseOtherEditors();

    explicit LAppEditDlgBase(const RCPtr<LControl>& parent = nullptr, const WideString& name = {}) : LDialog(parent, name) {}

    // The open editor brought to the top, else a new one from the window maker. Shows
    // "Loading App Edit Dialog..." on the status bar meanwhile. E_FAIL without an application or
    // a window maker, or when the maker fails or makes no editor.
    static HRESULT OpenEditor(RCPtr<LAppEditDlgBase>& editor);
    // The editor of the application's root windows, the last opened first; empty when none is open.
    static RCPtr<LAppEditDlgBase> FindOpenEditor();

    // A new editor's window is made and shown: the editor takes up what it edits.
    virtual void OnOpened() {}

    // Closes the editor with result 0 unless it refuses (unsaved changes, or a control editor
    // that stays open); a closed editor's window drains its queues once, so that its modal end
    // is carried out.
    virtual bool CloseForExit();
};

} // namespace HY

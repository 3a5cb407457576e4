/*
 * Finds, opens and closes the editor dialog through hooks installed at run time. OpenEditor
 * returns the editor already open or has the window maker build one, and fails when no maker is
 * set. Closing other editors is a separate step that OpenEditor does not take, so a caller that
 * needs it must ask for it.
 */
#include "Device/ZIRurivarov/Application/AppEditDlgBase.h"

#include "Device/ZIRurivarov/Application/FrameworkApp.h"

namespace HY {

namespace {

LAppEditDlgBase::WindowMaker& Maker()
{
    static LAppEditDlgBase::WindowMaker& maker = *new LAppEditDlgBase::WindowMaker;
    return maker;
}

LAppEditDlgBase::EditorsCloser& OtherEditorsCloser()
{
    // Never freed, like the maker above, so no destructor order can invalidate it.
    static LAppEditDlgBase::EditorsCloser& closer = *new LAppEditDlgBase::EditorsCloser;
    return closer;
}

} // namespace

void LAppEditDlgBase::SetWindowMaker(WindowMaker maker)
{
    Maker() = std::move(maker);
}

void LAppEditDlgBase::SetOtherEditorsCloser(EditorsCloser closer)
{
    OtherEditorsCloser() = std::move(closer);
}

bool LAppEditDlgBase::CloseOtherEditors()
{
    // With no closer installed there is nothing to close, which counts as success; otherwise the
    // closer's answer is passed on.
    return !OtherEditorsCloser() || OtherEditorsCloser()();
}

RCPtr<LAppEditDlgBase> LAppEditDlgBase::FindOpenEditor()
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    if (app == nullptr)
        return nullptr;
    const RCPtrArray<LRootWindow>& roots = app->GetRootWindows();
    // Counts down, so the match nearest the end of the array wins.
    for (uint32_t i = roots.GetCount(); i-- > 0;) {
        if (roots[i]) {
            if (auto* editor = dynamic_cast<LAppEditDlgBase*>(roots[i]->GetRootControl().Get()))
                return RCPtr<LAppEditDlgBase>(editor);
        }
    }
    return nullptr;
}

HRESULT LAppEditDlgBase::OpenEditor(RCPtr<LAppEditDlgBase>& editor)
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    if (app == nullptr)
        return E_FAIL;
    if (RCPtr<LAppEditDlgBase> open = FindOpenEditor()) {
        if (IWindowOSServices* window = open->GetRootWindow() != nullptr ? open->GetRootWindow()->GetOSWindow() : nullptr)
            window->BringToTop();
        editor = open;
        return S_OK;
    }
    if (!Maker())
        return E_FAIL;
    // Building the editor's window takes a moment: say so, and put the label back afterwards.
    const bool shown = app->SetStatusText(u"Loading App Edit Dialog...", true) >= 0;
    RCPtr<LRootWindow> window;
    const HRESULT made = Maker()(window);
    if (shown)
        app->RestoreStatusText(true);
    if (made < 0 || !window)
        return E_FAIL;
    auto* created = dynamic_cast<LAppEditDlgBase*>(window->GetRootControl().Get());
    if (created == nullptr)
        return E_FAIL;
    editor = RCPtr<LAppEditDlgBase>(created);
    // Runs only for a newly built editor, and after the caller's pointer is set; the reuse path
    // above returns without it.
    editor->OnOpened();
    return S_OK;
}

bool LAppEditDlgBase::CloseForExit()
{
    // Keeps the dialog alive through Close and the queue processing, either of which may release
    // other references.
    RCPtr<LAppEditDlgBase> self(this);
    // A refused close returns false before any queue is processed.
    if (!Close(0))
        return false;
    if (LRootWindow* root = GetRootWindow()) {
        RCPtr<LRootWindow> held(root);
        held->ProcessQueues(true);
    }
    return true;
}

} // namespace HY

/*
 * Finds, opens and closes the application's editor dialog. OpenEditor reuses an editor that is
 * already a root control and brings its window to the top; otherwise it calls the window maker,
 * which has to be set beforehand.
 */
#include "Device/ZIRurivarov/Application/AppEditDlg.h"

#include "Device/ZIRurivarov/Application/FrameworkApp.h"

namespace HY {

namespace {

LAppEditDlg::WindowMaker& Maker()
{
    // Allocated and never freed, so the maker stays usable while other static objects are being
    // destroyed.
    static LAppEditDlg::WindowMaker& maker = *new LAppEditDlg::WindowMaker;
    return maker;
}

} // namespace

void LAppEditDlg::SetWindowMaker(WindowMaker maker)
{
    Maker() = std::move(maker);
}

RCPtr<LAppEditDlg> LAppEditDlg::FindOpenEditor()
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    if (app == nullptr)
        return nullptr;
    const RCPtrArray<LRootWindow>& roots = app->GetRootWindows();
    // Searches from the last root window to the first; testing before decrementing keeps the
    // unsigned index valid for an empty array.
    for (uint32_t i = roots.GetCount(); i-- > 0;) {
        if (roots[i]) {
            if (auto* editor = dynamic_cast<LAppEditDlg*>(roots[i]->GetRootControl().Get()))
                return RCPtr<LAppEditDlg>(editor);
        }
    }
    return nullptr;
}

HRESULT LAppEditDlg::OpenEditor(RCPtr<LAppEditDlg>& editor)
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    if (app == nullptr)
        return E_FAIL;
    if (RCPtr<LAppEditDlg> open = FindOpenEditor()) {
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
    // Restored before the result is checked, so a failed build does not leave the loading text
    // behind.
    if (shown)
        app->RestoreStatusText(true);
    if (made < 0 || !window)
        return E_FAIL;
    auto* created = dynamic_cast<LAppEditDlg*>(window->GetRootControl().Get());
    if (created == nullptr)
        return E_FAIL;
    editor = RCPtr<LAppEditDlg>(created);
    return S_OK;
}

bool LAppEditDlg::RequestClose()
{
    // Holds a reference of its own, because closing may drop the last other one while this method
    // still uses the object.
    RCPtr<LAppEditDlg> self(this);
    if (!Close(0))
        return false;
    if (LRootWindow* root = GetRootWindow()) {
        RCPtr<LRootWindow> held(root);
        held->ProcessQueues(true);
    }
    return true;
}

} // namespace HY
